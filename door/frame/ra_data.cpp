#include "door/frame/ra_data.h"

#include <memory>

#include "door/dropfile/drop_session.h"
#include "door/dropfile/quickbbs_exitinfo.h"
#include "door/frame/node_state.h"
#include "door/frame/pc_ops.h"
#include "door/frame/records.h"
#include "door/frame/runtime_error.h"
#include "door/frame/session.h"
#include "door/frame/session_log.h"
#include "door/frame/start.h"
#include "door/frame/text_helpers.h"
#include "door/input/status_bar.h"
#include "platform/host/cp437.h"
#include "platform/pc/pc.h"

namespace door {

namespace {

using platform::pc::OpenMode;
using platform::pc::ThePc;

// The drop file always lives in the current directory, without a path. The
// new image is written beside it first and then renamed over it, so the
// old file stays whole until the new one is complete.
constexpr const char* kExitInfoName = "EXITINFO.BBS";
constexpr const char* kExitInfoTemp = "EXITINFO.$$$";

// FILES.RA and MESSAGES.RA share the name's place; only FILES.RA has a path.
constexpr size_t kFileAreaSize = 168;
constexpr size_t kMsgAreaSize = 224;
constexpr size_t kAreaName = 4;
constexpr size_t kFileAreaPath = 46;
// FGROUPS.RA and MGROUPS.RA.
constexpr size_t kGroupSize = 153;
constexpr size_t kGroupName = 2;
constexpr int kAreaTextMax = 40;

// The RemoteAccess system directory as the sysop set it ("RA").
LString RaDirectory() {
  return LString(ThePc().Env("RA"));
}

// Reads exactly n bytes at the file's current position.
bool ReadWhole(int handle, void* buffer, uint32_t n) {
  uint32_t got = 0;
  return ThePc().Files().Read(handle, buffer, n, &got) == 0 && got == n;
}

// Opens path and reads its first n bytes into buffer; false when the file
// cannot be opened in that mode or is shorter.
bool ReadFront(const LString& path, OpenMode mode, void* buffer, uint32_t n) {
  auto& files = ThePc().Files();
  int handle = -1;
  if (files.Open(path.str(), mode, &handle) != 0) return false;
  bool ok = ReadWhole(handle, buffer, n);
  files.Close(handle);
  return ok;
}

// Record recordNo (from 0) of a file of fixed-size records, read only.
template <size_t Size>
bool ReadRecord(const LString& path, uint32_t recordNo, RecordImage<Size>* record) {
  auto& files = ThePc().Files();
  int handle = -1;
  if (files.Open(path.str(), OpenMode::kRead, &handle) != 0) return false;
  bool ok = files.Seek(handle, static_cast<int64_t>(recordNo) * static_cast<int64_t>(Size), 0,
                       nullptr) == 0 &&
            ReadWhole(handle, record->bytes.data(), static_cast<uint32_t>(Size));
  files.Close(handle);
  return ok;
}

// A record number as the door asks for it: the 1-based number from the drop
// file minus one, on 16 bits without sign, so 0 asks for record 65535.
uint32_t RecordIndex(uint16_t number) {
  return static_cast<uint16_t>(number - 1);
}

// The line under a board file's error: the path looked for, why it would
// not do, and where RA pointed, since a board that passes no environment
// leaves RA unset.
LString LookedFor(const LString& path, const std::string& why) {
  using platform::host::VisibleControls;
  const std::string ra =
      ThePc().HasEnv("RA") ? "RA=" + VisibleControls(ThePc().Env("RA")) : "RA is not set";
  return "■ Looked for "_cp + ShownPath(path) + ": " + LString(why) + "; " + LString(ra);
}

// Why the last read of a board file failed: the file system's reason, or
// a file that is too short.
std::string ReadFailure(uint32_t size) {
  const std::string& why = ThePc().Files().lastError;
  return why.empty() ? "shorter than " + std::to_string(size) + " bytes" : why;
}

// Ends the program because a file the door cannot run without is unusable.
// Nothing is written back.
// The log's ending names the file, where it was looked for and why.
[[noreturn]] void HaltMissing(const LString& message, const LString& where,
                              const LString& besides = LString()) {
  NoteEnding(SessionEnding::kStartUpError, message + " "_cp + where.Copy(3, LString::kMax));
  LocalTextAttr(15);
  LocalClear();
  LocalWriteLine(message);
  LocalWriteLine(where);
  if (!besides.empty()) LocalWriteLine(besides);
  Session.ExitInfo.reset();
  Session.RaConfig.reset();
  Session.DoorDataLoaded = false;
  ExitProgram(0);
}

void ReadRaConfig() {
  const LString path = RaFilePath("CONFIG.RA");
  if (!ReadFront(path, OpenMode::kRead, Session.RaConfig->bytes.data(), RaConfigRecord::kSize))
    HaltMissing("■ Error CONFIG.RA not found halting!"_cp,
                LookedFor(path, ReadFailure(RaConfigRecord::kSize)));
}

// The minutes of the caller's level: the last record whose level is not
// above the caller's, looked for up to the first record whose level reaches
// it. Only a file read to its end or to that record without an error may
// mark the time limit as different.
void CheckTimeLimit() {
  auto& files = ThePc().Files();
  int handle = -1;
  if (files.Open(RaFilePath("LIMITS.RA").str(), OpenMode::kRead, &handle) != 0) return;

  const uint16_t security = Session.ExitInfo->Security();
  int64_t size = 0;
  bool ok = files.Size(handle, &size) == 0;
  int64_t position = 0;
  LimitsRecord current, best;
  while (ok) {
    // A missing or partial record is a failed read, as is an empty file.
    if (!ReadWhole(handle, current.bytes.data(), static_cast<uint32_t>(current.bytes.size()))) {
      ok = false;
      break;
    }
    position += static_cast<int64_t>(current.bytes.size());
    if (current.Level() <= security) best = current;
    if (current.Level() >= security || position >= size) break;
  }
  files.Close(handle);
  if (ok && best.Minutes() != Session.ExitInfo->TimeLimit()) Session.TimeLimitDiffers = true;
}

// The area and group names of the caller's current areas; a name whose
// record cannot be read is empty.
void ReadAreaNames() {
  const ExitInfoRecord& info = *Session.ExitInfo;

  RecordImage<kFileAreaSize> fileArea;
  if (ReadRecord(RaFilePath("files.RA"), RecordIndex(info.FileArea()), &fileArea)) {
    Session.FileAreaName = fileArea.Text(kAreaName, kAreaTextMax);
    Session.FileAreaPath = fileArea.Text(kFileAreaPath, kAreaTextMax);
  } else {
    Session.FileAreaName = LString();  // the path keeps what it had
  }

  RecordImage<kGroupSize> group;
  Session.FileGroupName =
      ReadRecord(RaFilePath("FGROUPS.RA"), RecordIndex(info.FileGroup()), &group)
          ? group.Text(kGroupName, kAreaTextMax)
          : LString();

  RecordImage<kMsgAreaSize> msgArea;
  Session.MsgAreaName = ReadRecord(RaFilePath("MESSAGES.RA"), RecordIndex(info.MsgArea()), &msgArea)
                            ? msgArea.Text(kAreaName, kAreaTextMax)
                            : LString();

  Session.MsgGroupName = ReadRecord(RaFilePath("MGROUPS.RA"), RecordIndex(info.MsgGroup()), &group)
                             ? group.Text(kGroupName, kAreaTextMax)
                             : LString();
}

// FirstName is the caller's name up to the first blank, LastName the rest
// after it (further blanks included).
void SplitUserName() {
  LString name = Session.ExitInfo->UserName();
  Session.FirstName = name;
  Session.LastName = LString();
  int blank = name.Pos(' ');
  if (blank > 0) {
    Session.FirstName = name.Left(blank - 1);
    Session.LastName = name.Copy(blank + 1, LString::kMax);
  }
}

}  // namespace

LString RaFilePath(const LString& name) {
  return SingleSeparators(RaDirectory() + "\\" + name);
}

void OpenDoorData() {
  // A second open writes the previous image back and starts afresh.
  if (Session.DoorDataLoaded) CloseDoorData();
  StartFossil();

  Session.RaConfig = std::make_unique<RaConfigRecord>();
  Session.ExitInfo = std::make_unique<ExitInfoRecord>();
  ReadExitInfo();
  if (Session.ExitInfo->Language() == 0) Session.ExitInfo->SetLanguage(1);
  ReadRaConfig();

  // Another host's drop file gives the minutes left itself: RemoteAccess's
  // limits are no measure of them.
  if (DropIsRemoteAccess()) CheckTimeLimit();
  DrawStatusPage(Session.ExitInfo->StatusPage());
  ReadAreaNames();
  SplitUserName();
  Session.DoorDataLoaded = true;
  LogSessionStart();
  PublishNodeState(true);
}

void CloseDoorData() {
  WriteExitInfo();
  Session.RaConfig.reset();
  Session.ExitInfo.reset();
  Session.Drop = DropSource{};
  Session.DoorDataLoaded = false;
}

namespace {

// The drop file as the sysop finds it: the full path in the current
// directory.
LString ExitInfoShown() {
  LString where = CurrentDirectory();
  return where.empty() ? LString(kExitInfoName) : ShownPath(where + "/" + kExitInfoName);
}

// Why the last file call failed: the host's words when it gave any.
LString FailureReason(int error) {
  const std::string& why = ThePc().Files().lastError;
  return why.empty() ? RunTimeErrorMeaning(error) : LString(why);
}

// A failure with the drop file that the session outlives: told on the
// local screen, the console and standard error, and in the session log
// (the sysop's report carries it there).
void ReportDropFile(const LString& line) {
  ReportToSysop(line);
}

// Tells the sysop that the drop file could not be written: which file,
// why, and what that means for the caller's record.
void ReportNotWritten(int error, const LString& consequence) {
  ReportDropFile("■ Error writing "_cp + ExitInfoShown() + " (" + FailureReason(error) +
                 "): " + consequence);
}

}  // namespace

LString DropFileFailure(int error) {
  return FailureReason(error);
}

void ReportNotRead(const LString& why, const LString& consequence) {
  ReportToSysop("\xfe Error reading " + ExitInfoShown().str() + " (" + why.str() +
                "): " + consequence.str());
}

// Replaces the drop file with the bytes: the new file is written and
// committed beside the old one, renamed over it, and the directory is
// committed so that the rename outlasts a power cut. A drop file that may
// not be written is left alone; a failed write removes the new file and
// leaves the old one whole. Returns the DOS error number, 0 when done; the
// files' lastError then holds the reason of the step that failed.
int ReplaceExitInfo(const uint8_t* data, uint32_t size) {
  auto& files = ThePc().Files();
  int handle = -1;

  if (files.Exists(kExitInfoName)) {
    if (int error = files.Open(kExitInfoName, OpenMode::kReadWrite, &handle)) return error;
    files.Close(handle);
  }

  if (int error = files.Create(kExitInfoTemp, &handle)) return error;
  uint32_t wrote = 0;
  int error = files.Write(handle, data, size, &wrote);
  if (error == 0 && wrote != size) {
    error = kErrDiskWrite;  // DOS reports a full disk as a short write
    files.lastError = "no room for the whole file";
  }
  if (error == 0) error = files.Commit(handle);
  if (int closed = files.Close(handle); error == 0) error = closed;
  if (error == 0) error = files.Rename(kExitInfoTemp, kExitInfoName);
  // Past the rename the new file is the drop file; only its directory
  // entry may not be on the disk yet.
  if (error == 0) return files.CommitDirectoryOf(kExitInfoName);
  // The reason is that of the failed step, not of the clean-up.
  const std::string why = files.lastError;
  files.Delete(kExitInfoTemp);
  files.lastError = why;
  return error;
}

// The drop file in the layout it was read in. A QuickBBS file gets the
// fields the session changed since it last had them, in the bytes it had;
// a host's text file is never written: what the session changed is told.
int WriteExitInfoFile(const ExitInfoRecord& image) {
  if (DropIsText()) {
    TellUnwrittenChanges(image);
    return 0;
  }
  if (DropIsQuickBbs()) {
    dropfile::QuickBbsExitInfo file = Session.Drop.quickBbs;
    dropfile::PatchQuickBbs(Session.Drop.written, image, &file);
    const int error = ReplaceExitInfo(file.bytes.data(), dropfile::QuickBbsExitInfo::kSize);
    if (error == 0) {
      TellUnwrittenChanges(image);
      Session.Drop.quickBbs = file;
    }
    return error;
  }
  return ReplaceExitInfo(image.bytes.data(), ExitInfoRecord::kSize);
}

// The session's image goes back to the file; a failure is told to the
// sysop and the door carries on.
void WriteExitInfo() {
  if (!Session.ExitInfo) return;
  if (int error = WriteExitInfoFile(*Session.ExitInfo))
    ReportNotWritten(error, "the caller's changes were not saved"_cp);
}

bool HandOverExitInfo() {
  if (!Session.ExitInfo) return false;
  // A host's text file stays as the host wrote it, for the program as for
  // the host; the session keeps its record and reads nothing back.
  if (DropIsText()) {
    TellUnwrittenChanges(*Session.ExitInfo);
    return false;
  }
  const int error = WriteExitInfoFile(*Session.ExitInfo);
  if (error != 0)
    ReportNotWritten(error, "the session keeps its own record and does not read the file back"_cp);
  return error == 0;
}

namespace {

enum class Layout : uint8_t { kRemoteAccess, kQuickBbs, kEither };

// The drop file is opened for reading and writing, as RemoteAccess leaves
// it for the door: a read-only one is as unusable as a missing one. Its
// first record is read in the layout asked for (kEither: the QuickBBS one
// for a file of exactly its size); *quickBbs tells which one it was. The
// images change only when a whole record of that layout was read.
int ReadExitInfoLayout(Layout layout, ExitInfoRecord* image, dropfile::QuickBbsExitInfo* file,
                       bool* quickBbs) {
  using dropfile::QuickBbsExitInfo;
  auto& files = ThePc().Files();
  int handle = -1;
  *quickBbs = false;
  if (int error = files.Open(kExitInfoName, OpenMode::kReadWrite, &handle)) return error;
  auto read = std::make_unique<ExitInfoRecord>();
  uint32_t got = 0;
  int error = files.Read(handle, read->bytes.data(), ExitInfoRecord::kSize, &got);
  *quickBbs = error == 0 && layout != Layout::kRemoteAccess && got == QuickBbsExitInfo::kSize;
  if (error == 0 && layout == Layout::kQuickBbs && !*quickBbs) {
    error = kErrReadPastEnd;
    files.lastError = std::to_string(got) +
                      (got == ExitInfoRecord::kSize ? " bytes or more" : " bytes") + ", not the " +
                      std::to_string(QuickBbsExitInfo::kSize) +
                      " of the QuickBBS layout it was read in";
  } else if (error == 0 && !*quickBbs && got != ExitInfoRecord::kSize) {
    error = kErrReadPastEnd;
    files.lastError = "shorter than " + std::to_string(ExitInfoRecord::kSize) + " bytes";
  }
  files.Close(handle);
  if (error != 0) {
    *quickBbs = false;
  } else if (*quickBbs) {
    std::copy_n(read->bytes.begin(), QuickBbsExitInfo::kSize, file->bytes.begin());
  } else {
    *image = *read;
  }
  return error;
}

// Ends the program because the drop file cannot be used: which file, and
// the problem (where in it, which field, what was found).
[[noreturn]] void HaltUnusable(const std::string& name, const std::string& problem) {
  const LString message =
      "■ Error "_cp + LString(platform::host::VisibleControls(name)) + " unusable halting!";
  NoteEnding(SessionEnding::kStartUpError,
             message + " "_cp + LString(platform::host::VisibleControls(problem)));
  LocalTextAttr(15);
  LocalClear();
  LocalWriteLine(message);
  ReportToSysop("\xFE " + platform::host::VisibleControls(problem));
  Session.ExitInfo.reset();
  Session.RaConfig.reset();
  Session.DoorDataLoaded = false;
  ExitProgram(0);
}

// Under "EXITINFO.BBS not found" when the directory holds no drop file
// at all: the other hosts' files looked for, for a door started where its
// host did not leave one.
LString NoOtherDropFile() {
  LString names = "DOOR32.SYS, DOOR.SYS, "_cp;
  if (Session.Node >= 0 && Session.Node != 1)
    names += LString("DORINFO" + std::to_string(Session.Node) + ".DEF, ");
  names += Session.Node >= 0 ? "DORINFO1.DEF"_cp : "DORINFO1-9.DEF"_cp;
  return "■ Nor "_cp + names + " there; BBSDEV_DRP is not set";
}

// At the start: the drop file the directory holds, in the fixed order.
// Another host's text file is read into the session's record here, and
// EXITINFO.BBS in whichever layout it has; returns the DOS error number of
// that read (0 when done), which the caller tells as RemoteAccess's.
int ReadStartDropFile() {
  FindDropFile();
  std::string problem;
  if (DropIsText()) {
    if (!LoadTextDropFile(Session.ExitInfo.get(), &problem))
      HaltUnusable(Session.Drop.fileName, problem);
    Session.Drop.written = *Session.ExitInfo;
    return 0;
  }
  // No drop file at all: the read tells it as RemoteAccess's missing one.
  if (Session.Drop.format != DropFormat::kExitInfo) return ReadExitInfoFile(Session.ExitInfo.get());
  bool quickBbs = false;
  const int error = ReadExitInfoLayout(Layout::kEither, Session.ExitInfo.get(),
                                       &Session.Drop.quickBbs, &quickBbs);
  if (error != 0 || !quickBbs) {
    Session.Drop.format = DropFormat::kExitInfoRa;
    return error;
  }
  Session.Drop.format = DropFormat::kExitInfoQuickBbs;
  auto made = std::make_unique<ExitInfoRecord>();
  std::string badFile;
  if (!MakeQuickBbsRecord(Session.Drop.quickBbs, made.get(), &badFile, &problem))
    HaltUnusable(badFile, problem);
  *Session.ExitInfo = *made;
  Session.Drop.written = *made;
  return 0;
}

}  // namespace

bool DropIsRemoteAccess() {
  return !DropIsText() && !DropIsQuickBbs();
}

int ReadExitInfoFile(ExitInfoRecord* image) {
  // A host's text file is not where the record lives: the session's
  // record stands.
  if (DropIsText()) {
    if (Session.ExitInfo && image != Session.ExitInfo.get()) *image = *Session.ExitInfo;
    return 0;
  }
  bool quickBbs = false;
  if (!DropIsQuickBbs())
    return ReadExitInfoLayout(Layout::kRemoteAccess, image, nullptr, &quickBbs);
  // A QuickBBS file back from a program: what changed in it since the door
  // wrote it is taken; the fields it has no place for stay the session's.
  dropfile::QuickBbsExitInfo found;
  const int error = ReadExitInfoLayout(Layout::kQuickBbs, image, &found, &quickBbs);
  if (error != 0) return error;
  ExitInfoRecord merged =
      Session.ExitInfo && image != Session.ExitInfo.get() ? *Session.ExitInfo : *image;
  dropfile::MergeQuickBbs(Session.Drop.quickBbs, found, &merged);
  *image = merged;
  Session.Drop.quickBbs = found;
  Session.Drop.written = merged;
  return 0;
}

// At the start there is no record but the file's. After an outside
// activity the session's record is kept unless the file is really gone:
// a file that is there but cannot be read is told, and what was changed
// in it is not taken. A host's text file is read only at the start.
void ReadExitInfo() {
  if (!Session.ExitInfo) Session.ExitInfo = std::make_unique<ExitInfoRecord>();
  if (Session.DoorDataLoaded && DropIsText()) return;
  const int error =
      Session.DoorDataLoaded ? ReadExitInfoFile(Session.ExitInfo.get()) : ReadStartDropFile();
  if (error == 0) return;
  // The reasons are taken before the look for the file replaces them.
  const std::string readFailure = ReadFailure(ExitInfoRecord::kSize);
  const LString why = FailureReason(error);
  if (!Session.DoorDataLoaded || !ThePc().Files().Exists(kExitInfoName))
    HaltMissing("■ Error EXITINFO.BBS not found halting!"_cp,
                LookedFor(CurrentDirectory() + "/" + kExitInfoName, readFailure),
                Session.Drop.format == DropFormat::kNone ? NoOtherDropFile() : LString());
  ReportNotRead(why, "what was changed there was not taken; the session keeps its own record"_cp);
}

}  // namespace door
