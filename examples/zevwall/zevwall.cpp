// zevwall: a one-liner wall. The caller sees the newest lines of the wall,
// adds one of their own (or none), sees the wall again and leaves with a
// key. The wall is one file for every node (wall_file.h); the sysop's
// ALT-D takes its newest line away, and status page 9 shows the wall.
//
// Built on the door kit's public headers alone.
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <zevdoor/zevdoor.h>

#include "wall_file.h"
#include "wall_settings.h"

namespace {

using door::LString;
using door::operator""_cp;
namespace colour = door::colour;

constexpr int32_t kKeyAltD = 256 + 32;
constexpr int32_t kEnter = 13;
constexpr int32_t kLineFeed = 10;
constexpr int kExitUnusable = 1;

constexpr const char* kPrompt = "Your line (Enter alone adds nothing):";
constexpr const char* kLeave = "Press a key to leave the wall.";

// The wall's file, and what the status page last saw of it.
struct WallState {
  std::string path;
  zevwall::WallSettings settings;
  struct stat seen {};
  bool seenValid = false;
  LString page1, page2;
};
WallState gWall;

// "YYYY-MM-DD" of today, local time.
std::string Today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// A wall date as the screens show dates: DD/MM/YY.
LString ShownDate(const std::string& iso) {
  return LString(iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(2, 2));
}

// Bytes a caller typed, sent exactly as they are: colour codes, star
// codes and macros in them are shown, never turned.
void SendAsTyped(int32_t background, int32_t foreground, const std::string& text) {
  const bool codes = door::CodesEnabled();
  door::SetCodesEnabled(false);
  door::SendColoured(background, foreground, door::CallerText(LString(text), false));
  door::SetCodesEnabled(codes);
}

// Waits for the caller's key that leaves. The sysop's extended keys (the
// status pages, ALT-D) are the sysop's alone; after an Enter the LF of a
// terminal that sends CR LF is not that key either.
void WaitForLeaveKey(bool afterEnter) {
  bool lineFeedDue = afterEnter;
  for (;;) {
    const int32_t key = door::GetKey();
    if (key >= 256) continue;
    if (lineFeedDue && key == kLineFeed) {
      lineFeedDue = false;
      continue;
    }
    return;
  }
}

// Tells the sysop (console, standard error, the session log) and the
// caller that the wall cannot be used, and ends the door.
[[noreturn]] void Refuse(const std::string& why, const LString& ending) {
  door::ReportToSysop(LString("\xfe zevwall: " + why));
  door::SendColouredLine(colour::kBlack, colour::kLightRed,
                         "The wall cannot be used now; nothing was changed.");
  door::SendColouredLine(colour::kBlack, colour::kLightGrey, "Press a key.");
  WaitForLeaveKey(false);
  door::NoteEnding(door::SessionEnding::kStartUpError, ending);
  door::ExitProgram(kExitUnusable);
}

// The wall's file: ZEVWALL_FILE, else zevwall.cfg's WALLFILE.
void ReadSettings() {
  const std::string dir = door::ProgramDirectory().str();
  const std::string cfg = dir + "zevwall.cfg";
  const char* env = std::getenv("ZEVWALL_FILE");
  const bool fromEnv = env && *env;
  std::string text, why;
  bool missing = false;
  if (zevwall::ReadWholeFile(cfg, &text, &missing, &why)) {
    const std::string base = dir.empty() ? "" : dir.substr(0, dir.size() - 1);
    if (!zevwall::ParseSettings(text, cfg, base, &gWall.settings, &why)) Refuse(why, "zevwall.cfg");
  } else if (!missing) {
    Refuse(why, "zevwall.cfg");
  } else if (!fromEnv) {
    Refuse("no " + cfg + " and ZEVWALL_FILE is not set: nothing names the wall file",
           "no zevwall.cfg");
  }
  if (fromEnv) gWall.settings.wallFile = env;
  if (gWall.settings.wallFile.empty())
    Refuse(cfg + " names no WALLFILE and ZEVWALL_FILE is not set", "no wall file");
  gWall.path = gWall.settings.wallFile;
}

void NoteWall(const zevwall::Wall& wall) {
  gWall.page1 = LString("Wall: " + std::to_string(wall.lines.size()) + " line(s)  " + gWall.path);
  if (wall.lines.empty()) {
    gWall.page2 = "No line yet";
  } else {
    const zevwall::WallLine& last = wall.lines.back();
    gWall.page2 = "Last by " + door::CallerText(LString(last.handle), false) + " on " +
                  ShownDate(last.date);
  }
}

// Status page 9: the wall's count and its last writer, read again only
// when the file has changed (another node may add at any time).
void WallStatusPage(LString* line1, LString* line2) {
  struct stat now {};
  const bool there = ::stat(gWall.path.c_str(), &now) == 0;
  if (!gWall.seenValid || !there || now.st_ino != gWall.seen.st_ino ||
      now.st_size != gWall.seen.st_size || now.st_mtim.tv_nsec != gWall.seen.st_mtim.tv_nsec ||
      now.st_mtim.tv_sec != gWall.seen.st_mtim.tv_sec) {
    zevwall::Wall wall;
    std::string why;
    if (zevwall::ReadWall(gWall.path, &wall, &why)) {
      NoteWall(wall);
    } else {
      gWall.page1 = LString("Wall: cannot be read");
      gWall.page2 = LString(why);
    }
    gWall.seen = now;
    gWall.seenValid = there;
  }
  *line1 = gWall.page1;
  *line2 = gWall.page2;
}

// The sysop's ALT-D: the newest line goes, under the wall's lock.
void WallSysopKey(int32_t key) {
  if (key != kKeyAltD) return;
  zevwall::Wall wall;
  zevwall::WallLine removed;
  std::string why;
  if (!zevwall::RemoveNewest(gWall.path, &removed, &wall, &why)) {
    door::ReportToSysop(LString("\xfe zevwall: the newest line was not removed: " + why));
    return;
  }
  NoteWall(wall);
  gWall.seenValid = false;
  if (removed.text.empty())
    door::ReportToSysop(LString("zevwall: the wall " + gWall.path + " has no line to remove"));
  else
    door::ReportToSysop(LString("zevwall: removed the newest line, by " + removed.handle + ": " +
                                removed.text));
  door::DrawStatusPage(9);
}

// The wall's newest lines, under its heading.
void ShowWall(const zevwall::Wall& wall) {
  door::ClearScreen();
  door::SendColouredLine(colour::kBlue, colour::kWhite, door::PadCut(" The Wall", 79));
  const size_t show = static_cast<size_t>(gWall.settings.show);
  const size_t first = wall.lines.size() > show ? wall.lines.size() - show : 0;
  if (wall.lines.empty())
    door::SendColouredLine(colour::kBlack, colour::kLightGrey, "  Nobody has written yet.");
  for (size_t i = first; i < wall.lines.size(); ++i) {
    const zevwall::WallLine& line = wall.lines[i];
    SendAsTyped(colour::kBlack, colour::kLightCyan, "  " + line.handle);
    door::SendColouredLine(colour::kBlack, colour::kCyan, ", " + ShownDate(line.date));
    SendAsTyped(colour::kBlack, colour::kWhite, "    " + line.text);
    door::SendText("\r\n");
  }
}

// The caller's line: printable keys up to the wall's limit, echoed as
// typed; Backspace takes the last back; Enter (CR, or a lone LF) ends it.
std::string ReadLine() {
  std::string line;
  door::SendColoured(colour::kBlack, colour::kYellow, "> ");
  for (;;) {
    const int32_t key = door::GetKey();
    if (key == kEnter || key == kLineFeed) break;
    if ((key == 8 || key == 127) && !line.empty()) {
      line.pop_back();
      door::SendText("\b \b");
    } else if (key >= 32 && key < 256 && key != 127 && line.size() < zevwall::kMaxText) {
      line += static_cast<char>(key);
      SendAsTyped(colour::kBlack, colour::kWhite, std::string(1, static_cast<char>(key)));
    }
  }
  door::SendText("\r\n");
  return line;
}

void Run() {
  door::SetStatusTitles("ZEVRUN │"_cp, " WALL │"_cp);
  door::OpenDoorData();
  ReadSettings();
  door::SetStatusPageHook(WallStatusPage);
  door::SetSysopKeyHook(WallSysopKey);

  zevwall::Wall wall;
  std::string why;
  door::SetDoing("reading the wall");
  if (!zevwall::ReadWall(gWall.path, &wall, &why)) Refuse(why, "wall file");
  NoteWall(wall);
  ShowWall(wall);

  door::SetDoing("writing a line");
  door::SendColouredLine(colour::kBlack, colour::kYellow, kPrompt);
  const std::string text = zevwall::CleanText(ReadLine(), zevwall::kMaxText);
  if (!text.empty()) {
    std::string handle = zevwall::CleanText(door::CallerHandle().str(), zevwall::kMaxHandle);
    if (handle.empty()) handle = zevwall::CleanText(door::CallerName().str(), zevwall::kMaxHandle);
    if (handle.empty()) handle = "Anonymous";
    if (!zevwall::AddLine(gWall.path, {Today(), handle, text}, &wall, &why))
      Refuse("the caller's line was not added: " + why, "wall file");
    door::LogMessage(LString("zevwall: " + handle + " added a line to " + gWall.path));
    NoteWall(wall);
    gWall.seenValid = false;
  } else if (!zevwall::ReadWall(gWall.path, &wall, &why)) {
    Refuse(why, "wall file");
  }
  ShowWall(wall);
  door::SetDoing("leaving the wall");
  door::SendColoured(colour::kBlack, colour::kLightGrey, kLeave);
  WaitForLeaveKey(true);
  door::SendText("\r\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Installed, the settings are /etc/zevlc/zevwall.cfg (the kit's settings
  // directory for the board's programs); beside the program otherwise.
  door::DoorMain(argc, argv, {"zevlc", "zevwall.cfg"}, Run);
}
