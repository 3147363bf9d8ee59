// libFuzzer target for the files the door reads from the board. The first
// byte chooses what the rest is (its low bits) and whether a remote caller
// is on the line (its top bit):
//   0  the last-callers run: a settings file, the page background and
//      LASTCALL.BBS, through the counting pass and every list page;
//   1  the RemoteAccess data: EXITINFO.BBS, CONFIG.RA, LIMITS.RA and the
//      four area files, each a sound board file that the input cuts,
//      extends, leaves out or overwrites in places, then the status pages
//      and a display file found through CONFIG.RA's text-files path;
//   2  a display file alone.
// Whatever the bytes, the door ends only where it says it does: a partial
// LASTCALL.BBS record stops it with error 100, a missing or short drop file
// or CONFIG.RA with exit code 0, the list after its closing lines with 0;
// and a drop file read and written back keeps every byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/lastcall.h"
#include "app/list_pages.h"
#include "app/settings.h"
#include "door/frame/ra_data.h"
#include "door/frame/records.h"
#include "door/frame/session.h"
#include "door/input/status_bar.h"
#include "door/input/watch.h"
#include "door/text/text_file.h"
#include "tests/fuzz/fuzz_pc.h"

namespace {

using door::LString;
using zevfuzz::ExitCodeOf;
using zevfuzz::Finding;

constexpr uint8_t kRemoteBit = 0x80;
constexpr int kNotEnded = -1;
constexpr const char* kDisplayName = "FUZZ.ANS";

// The board's directories under the scratch root; the drop file lives in
// the node directory, which is the current directory.
struct Dirs {
  std::string root, node, ra, prog, txt, nodeMessages;
};

const Dirs& BoardDirs() {
  static const Dirs dirs = [] {
    Dirs d;
    d.root = zevfuzz::ScratchRoot();
    d.node = d.root + "/node1";
    d.ra = d.root + "/ra";
    d.prog = d.root + "/prog";
    d.txt = d.root + "/txt";
    d.nodeMessages = d.root + "/nodemsg";
    for (const std::string* p : {&d.node, &d.ra, &d.prog, &d.txt, &d.nodeMessages})
      std::filesystem::create_directories(*p);
    setenv("RA", d.ra.c_str(), 1);
    return d;
  }();
  return dirs;
}

// Takes the input front to back; past its end every value is 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t Word() {
    uint16_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }
  std::string Bytes(size_t n) {
    n = std::min(n, size_ - at_);
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }
  std::string Rest() { return Bytes(size_ - at_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

template <size_t Size>
std::string Image(const door::RecordImage<Size>& record) {
  return std::string(record.bytes.begin(), record.bytes.end());
}

// A text field as the door's tools write it.
template <size_t Size>
void PutText(door::RecordImage<Size>* record, size_t offset, int max, const std::string& text) {
  record->SetText(offset, max, LString(text));
}

// The sound board every input of kind 1 starts from.
struct Templates {
  std::string exitInfo, config, limits, fileAreas, msgAreas, fileGroups, msgGroups;
};

const Templates& BoardTemplates() {
  static const Templates t = [] {
    const Dirs& d = BoardDirs();
    Templates out;
    door::ExitInfoRecord info;
    info.SetUserName("Test Caller");
    info.SetHandle("Tester");
    info.SetLocation("Testville");
    info.SetSecurity(100);
    info.SetTimeLimit(60);
    info.SetCalls(12);
    info.SetLanguage(1);
    info.SetStatusPage(1);
    info.SetFileArea(1);
    info.SetMsgArea(2);
    info.SetFileGroup(2);
    info.SetMsgGroup(1);
    out.exitInfo = Image(info);

    door::RaConfigRecord config;
    config.SetTextFilesPath(LString(d.txt + "/"));
    config.SetInactivityTimeout(300);
    config.SetStatusBarForeground(15);
    config.SetStatusBarBackground(1);
    config.SetNodeMessagePath(LString(d.nodeMessages + "/"));
    out.config = Image(config);

    for (auto [level, minutes] : {std::pair{10, 30}, {100, 60}, {200, 90}}) {
      door::RecordImage<80> limit;
      limit.SetU16(0, static_cast<uint16_t>(level));
      limit.SetU16(2, static_cast<uint16_t>(minutes));
      out.limits += Image(limit);
    }
    for (int i = 1; i <= 2; ++i) {
      std::string n = std::to_string(i);
      door::RecordImage<168> files;
      PutText(&files, 4, 40, "File area " + n);
      PutText(&files, 46, 40, d.root + "/files" + n + "/");
      out.fileAreas += Image(files);
      door::RecordImage<224> messages;
      PutText(&messages, 4, 40, "Message area " + n);
      out.msgAreas += Image(messages);
      door::RecordImage<153> group;
      PutText(&group, 2, 40, "File group " + n);
      out.fileGroups += Image(group);
      PutText(&group, 2, 40, "Message group " + n);
      out.msgGroups += Image(group);
    }
    return out;
  }();
  return t;
}

// One board file from its template: a form byte says whether it is kept,
// cut short, left out or lengthened, and how many places the input
// overwrites. False when the file is left out.
bool ShapeFile(Input& in, const std::string& templ, std::string* file) {
  uint8_t form = in.Byte();
  *file = templ;
  switch (form & 3) {
    case 1:
      file->resize(in.Word() % (templ.size() + 1));
      break;
    case 2:
      return false;
    case 3:
      *file += in.Bytes(in.Byte());
      break;
    default:
      break;
  }
  int patches = (form >> 2) & 7;
  for (int i = 0; i < patches && !file->empty(); ++i) {
    size_t offset = in.Word() % file->size();
    std::string bytes = in.Bytes(in.Byte() % 16 + 1);
    file->replace(offset, std::min(bytes.size(), file->size() - offset), bytes);
  }
  return true;
}

void PlaceFile(const std::string& path, bool present, const std::string& bytes) {
  if (present)
    zevfuzz::WriteFile(path, bytes);
  else
    zevfuzz::RemoveFile(path);
}

// The session as the start-up leaves it: started now, active now.
void StartSession() {
  door::Session.ProgramDir = LString(BoardDirs().prog + "/");
  door::Session.SessionStart = door::SecondsOfDay();
  door::Session.LastActivity = door::Session.SessionStart;
}

void ResetApp() {
  app::Settings = app::ListSettings{};
  app::CallerCount = app::MinutesUsed = 0;
  app::BackgroundFile = LString();
  app::CurrentRow = 0;
}

// Settings, background and LASTCALL.BBS through the counting pass and the
// list pages.
void LastCallers(Input& in) {
  const Dirs& d = BoardDirs();
  std::string settings = in.Bytes(in.Word());
  std::string background = in.Bytes(in.Word());
  std::string records = in.Rest();
  zevfuzz::WriteFile(d.prog + "/zevlc.cfg", settings);
  zevfuzz::WriteFile(d.prog + "/LASTCALL1.ANS", background);
  zevfuzz::WriteFile(d.ra + "/LASTCALL.BBS", records);

  if (ExitCodeOf([] { app::ReadSettings(); }) != kNotEnded)
    Finding("reading the settings ended the program");
  static app::LastCallFile file;
  if (ExitCodeOf([] { app::OpenLastCallFile(door::RaFilePath("LASTCALL.BBS"), &file); }) !=
      kNotEnded)
    Finding("LASTCALL.BBS does not open");

  const size_t whole = records.size() / app::LastCallRecord::kSize;
  const bool partial = records.size() % app::LastCallRecord::kSize != 0;
  int32_t withSpeed = 0;
  for (size_t i = 0; i < whole; ++i) {
    const size_t baud = i * app::LastCallRecord::kSize + 99;
    if (records[baud] != 0 || records[baud + 1] != 0) ++withSpeed;
  }

  int code = ExitCodeOf([] { app::CountCallers(&file); });
  zevfuzz::Trace("counting pass ended with", code);
  if (partial) {
    if (code != 100) Finding("a partial record does not stop the counting pass with 100");
    app::CloseLastCallFile(&file);
    return;
  }
  if (code != kNotEnded) Finding("the counting pass ended the program");
  if (app::CallerCount != withSpeed) Finding("callers counted wrongly");
  if (app::MinutesUsed < 0 || app::MinutesUsed > 1439 * withSpeed)
    Finding("minutes used out of range");
  if (app::LastCallFileAtEnd(file) != (whole == 0)) Finding("the counting pass does not rewind");

  app::BackgroundFile = "LASTCALL1.ANS";
  code = ExitCodeOf([] { app::ShowList(&file); });
  zevfuzz::Trace("list pages ended with", code);
  if (code != (whole == 0 ? kNotEnded : 0)) Finding("the list pages end wrongly");
  app::CloseLastCallFile(&file);
}

// The RemoteAccess files through OpenDoorData, the status pages, a display
// file and the drop file written back.
void DoorData(Input& in) {
  const Dirs& d = BoardDirs();
  const Templates& t = BoardTemplates();
  struct Part {
    const std::string& templ;
    std::string path;
    std::string bytes;
    bool present;
  } parts[] = {
      {t.exitInfo, d.node + "/EXITINFO.BBS"}, {t.config, d.ra + "/CONFIG.RA"},
      {t.limits, d.ra + "/LIMITS.RA"},        {t.fileAreas, d.ra + "/FILES.RA"},
      {t.msgAreas, d.ra + "/MESSAGES.RA"},    {t.fileGroups, d.ra + "/FGROUPS.RA"},
      {t.msgGroups, d.ra + "/MGROUPS.RA"},
  };
  for (Part& p : parts) p.present = ShapeFile(in, p.templ, &p.bytes);
  // Where node messages are looked for stays inside the scratch board:
  // whatever the rest of CONFIG.RA says, the door must not go through the
  // host's files for them.
  std::string& config = parts[1].bytes;
  const std::string& pinned = t.config;
  constexpr size_t kNodeMessagePath = 3027;
  if (config.size() > kNodeMessagePath) {
    size_t n = std::min<size_t>(256, config.size() - kNodeMessagePath);
    config.replace(kNodeMessagePath, n, pinned, kNodeMessagePath, n);
  }
  for (const Part& p : parts) PlaceFile(p.path, p.present, p.bytes);
  zevfuzz::WriteFile(d.txt + "/" + kDisplayName, in.Rest());
  zevfuzz::RemoveFile(d.node + "/EXITINFO.$$$");

  const std::string& info = parts[0].bytes;
  // A file of exactly 903 bytes is the QuickBBS layout, usable with a name
  // (fuzz_dropfile.cpp checks that layout); this target checks RemoteAccess's.
  const bool quickBbs = parts[0].present && info.size() == 903 && info[241] != 0;
  const bool usable = parts[0].present &&
                      (info.size() >= door::ExitInfoRecord::kSize || quickBbs) &&
                      parts[1].present && config.size() >= door::RaConfigRecord::kSize;

  int code = ExitCodeOf([] { door::OpenDoorData(); });
  zevfuzz::Trace("door data loaded", door::Session.DoorDataLoaded);
  if (!usable) {
    if (code != 0 || door::Session.DoorDataLoaded)
      Finding("a missing or short drop file or CONFIG.RA does not halt with 0");
    return;
  }
  if (code != kNotEnded || !door::Session.DoorDataLoaded)
    Finding("sound RemoteAccess data do not load");
  if (quickBbs) return;

  // Every page is drawn, then the drop file's own page again: a page drawn
  // becomes the drop file's status page, and 1-10 are the pages there are.
  // The watch may end the session on the way (time up, inactivity): that is
  // an ending with 0, after which there is nothing more to check.
  constexpr size_t kStatusPage = 2263;
  static uint8_t page;
  page = static_cast<uint8_t>(info[kStatusPage]);
  code = ExitCodeOf([] {
    for (int n = 0; n <= 11; ++n) door::DrawStatusPage(n);
    door::DrawStatusPage(page);
    door::ShowTextFile(kDisplayName, LString());
  });
  zevfuzz::Trace("status pages and display file ended with", code);
  if (code != kNotEnded) {
    if (code != 0) Finding("the status pages or the display file end with an error");
    return;
  }
  door::CloseDoorData();
  zevfuzz::Trace("drop file written back");

  std::string expected = info.substr(0, door::ExitInfoRecord::kSize);
  constexpr size_t kLanguage = 1156;
  if (expected[kLanguage] == 0) expected[kLanguage] = 1;
  if (page < 1 || page > 10) expected[kStatusPage] = 10;
  std::string written = zevfuzz::ReadFile(d.node + "/EXITINFO.BBS");
  if (written != expected) {
    size_t at = 0;
    while (at < written.size() && at < expected.size() && written[at] == expected[at]) ++at;
    std::fprintf(stderr, "drop file: %zu bytes written, %zu read; first difference at %zu\n",
                 written.size(), expected.size(), at);
    Finding("the drop file written back differs from the one read");
  }
}

// A display file alone, without RemoteAccess data.
void DisplayFile(Input& in) {
  const Dirs& d = BoardDirs();
  zevfuzz::WriteFile(d.prog + "/" + kDisplayName, in.Rest());
  int code = ExitCodeOf([] { door::ShowTextFile(kDisplayName, LString()); });
  if (code != kNotEnded) Finding("showing a display file ended the program");
  if (door::Session.LastForeground != -1 || door::Session.LastBackground != -1)
    Finding("the colours are not sent again after a display file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  BoardDirs();
  BoardTemplates();
  const uint8_t control = data[0];
  Input in(data + 1, size - 1);

  zevfuzz::InDirectory inNode(BoardDirs().node);
  zevfuzz::FuzzPc fuzzPc((control & kRemoteBit) != 0);
  StartSession();
  ResetApp();
  switch ((control & 0x7F) % 3) {
    case 0:
      LastCallers(in);
      break;
    case 1:
      DoorData(in);
      break;
    default:
      DisplayFile(in);
      break;
  }
  ResetApp();
  return 0;
}
