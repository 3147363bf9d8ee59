// A failure of one libc call on the drop file or the session log, at the
// call's Nth use, injected into the real door through LD_PRELOAD (the
// fault shim): what the sysop is told, the exit code, and what the drop
// file and the log hold afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "door/frame/records.h"
#include "tests/support/door_run.h"

namespace zevtest {
namespace {

constexpr const char* kPgUp = "\x1b[5~";
constexpr const char* kAltE =
    "\x1b"
    "e";
constexpr const char* kAltF1 = "\x1b[1;3P";

// What the session does while the fault waits for it.
enum class Scenario {
  kWriteBack,    // PgUp, then the board ends the door: the drop file goes back
  kEditorSave,   // PgUp, ALT-E, an X added to the name, Esc and Y
  kEditorLevel,  // PgUp, ALT-E, the level 777 typed over 100, Esc and Y; then SIGTERM
  kProgram,      // PgUp, ALT-F1 (the program sets the level 120 in the drop file), SIGTERM
  kLog,          // the board ends the door with ZEVDOOR_LOG set
};

// What the drop file holds at the end.
enum class DropFile {
  kAsBefore,  // the board's file: neither the session's time nor the edit
  kSessions,  // the session's record: 5 minutes more, the level 100, the old name
  kEdited,    // the session's record with the editor's name
  kSaved,     // the session's record with the level the editor saved
};

struct Row {
  const char* what;
  Scenario scenario;
  const char* call;
  const char* path;  // a part of the path; "{node}" is the node directory
  int nth;
  const char* faults;
  int exitCode;
  std::string told;  // on standard output; the session log gets it too, without the mark
  DropFile file;
};

const std::string kMark = "\u25a0 ";
std::string NotSaved(const std::string& why) {
  return kMark + "Error writing {node}/EXITINFO.BBS (" + why +
         "): the caller's changes were not saved\n";
}
std::string RunTime(int code, const std::string& meaning) {
  return kMark + "Run-time error " + std::to_string(code) + " (" + meaning + "): EXITINFO.BBS\n";
}

std::string ReadBackAfterSave(const std::string& why) {
  return kMark + "Error reading {node}/EXITINFO.BBS (" + why +
         "): the session keeps the record the editor saved\n";
}

const Row kRows[] = {
    // The write-back at the end: the old file stays whole until the rename;
    // past it only the directory's sync can fail, and is told.
    {"write-back, full disk", Scenario::kWriteBack, "write", "EXITINFO.$$$", 1, "ENOSPC", 0,
     NotSaved("No space left on device"), DropFile::kAsBefore},
    {"write-back, rename refused", Scenario::kWriteBack, "rename", "EXITINFO", 1, "EXDEV", 0,
     NotSaved("Invalid cross-device link"), DropFile::kAsBefore},
    {"write-back, directory sync", Scenario::kWriteBack, "fsyncdir", "{node}", 1, "EIO", 0,
     NotSaved("Input/output error at the sync of its directory"), DropFile::kSessions},
    // The editor's save (the second write; the first is the hand-over):
    // each failure with its own DOS code, the handed-over file whole.
    {"save, full disk", Scenario::kEditorSave, "write", "EXITINFO.$$$", 2, "ENOSPC", 101,
     RunTime(101, "disk write error"), DropFile::kSessions},
    {"save, write fails", Scenario::kEditorSave, "write", "EXITINFO.$$$", 2, "EIO", 29,
     RunTime(29, "write fault"), DropFile::kSessions},
    {"save, close fails", Scenario::kEditorSave, "close", "EXITINFO.$$$", 2, "EIO", 29,
     RunTime(29, "write fault"), DropFile::kSessions},
    {"save, new file refused", Scenario::kEditorSave, "open", "EXITINFO.$$$", 2, "EACCES", 5,
     RunTime(5, "file access denied"), DropFile::kSessions},
    {"save, rename across devices", Scenario::kEditorSave, "rename", "EXITINFO", 2, "EXDEV", 17,
     RunTime(17, "not same device"), DropFile::kSessions},
    {"save, directory sync", Scenario::kEditorSave, "fsyncdir", "{node}", 2, "EIO", 29,
     RunTime(29, "write fault"), DropFile::kEdited},
    // After a save the saved record is the session's: a read back that
    // fails loses nothing, and the ending writes the saved level again.
    {"editor read back, open refused", Scenario::kEditorLevel, "open", "EXITINFO.BBS", 5, "EACCES",
     0, ReadBackAfterSave("Permission denied"), DropFile::kSaved},
    {"editor read back, no descriptor left", Scenario::kEditorLevel, "open", "EXITINFO.BBS", 5,
     "EMFILE", 0, ReadBackAfterSave("Too many open files"), DropFile::kSaved},
    {"editor read back, the file gone", Scenario::kEditorLevel, "open", "EXITINFO.BBS", 5, "ENOENT",
     0, ReadBackAfterSave("No such file or directory"), DropFile::kSaved},
    {"editor read back, read fails", Scenario::kEditorLevel, "read", "EXITINFO.BBS", 3, "EIO", 0,
     ReadBackAfterSave("Input/output error"), DropFile::kSaved},
    {"editor read back, read says no room", Scenario::kEditorLevel, "read", "EXITINFO.BBS", 3,
     "ENOSPC", 0, ReadBackAfterSave("No space left on device"), DropFile::kSaved},
    // Around a program the session's record is the one in memory: a failed
    // hand-over is not read back, and a file that is there but cannot be
    // read keeps the record and is told.
    {"program, hand-over fails", Scenario::kProgram, "write", "EXITINFO.$$$", 1, "ENOSPC", 0,
     kMark + "Error writing {node}/EXITINFO.BBS (No space left on device): the session keeps its "
             "own record and does not read the file back\n",
     DropFile::kSessions},
    {"program, read back fails", Scenario::kProgram, "read", "EXITINFO.BBS", 2, "EIO", 0,
     kMark + "Error reading {node}/EXITINFO.BBS (Input/output error): what was changed there was "
             "not taken; the session keeps its own record\n",
     DropFile::kSessions},
    // The log: a short write is completed, a torn line is ended, a failed
    // close is told.
    {"log, short write", Scenario::kLog, "write", "zev.log", 1, "SHORT", 0, "",
     DropFile::kSessions},
    {"log, short write and a full disk", Scenario::kLog, "write", "zev.log", 1, "SHORT,ENOSPC", 0,
     kMark + "ZEVDOOR_LOG: {log}: No space left on device (the door goes on without a log)\n",
     DropFile::kSessions},
    {"log, close fails", Scenario::kLog, "close", "zev.log", 1, "EIO", 0,
     kMark + "ZEVDOOR_LOG: {log}: Input/output error at the close (the door goes on without a "
             "log)\n",
     DropFile::kSessions},
};

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool Shows(const LocalScreen& screen, const std::string& text) {
  for (int row = 1; row <= 25; ++row)
    if (screen.Text(1, row, 80).find(text) != std::string::npos) return true;
  return false;
}

bool LocalShows(const DoorRun& run, const std::string& text) {
  return run.WaitUntilLocal([&](const LocalScreen& screen) { return Shows(screen, text); });
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One row: a board, the door run with the fault, and the checks.
void RunRow(const Row& row) {
  Board board;
  board.SetCallers({{.name = "First Caller"}, {.name = "Second Caller"}});
  door::RaConfigRecord config = DefaultRaConfig(board.RaDir() + "/TXT/");
  config.SetSysopKeyCommand(1, "printf x | dd of=EXITINFO.BBS bs=1 seek=691 conv=notrunc");
  board.SetRaConfig(config);
  const std::string log = board.Root() + "/zev.log";
  const std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";

  RunOptions options;
  options.env = {{"LD_PRELOAD", ZEV_FAULT_SHIM},
                 {"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"},
                 {"ZEV_FAULT_CALL", row.call},
                 {"ZEV_FAULT_PATH", ReplaceAll(row.path, "{node}", board.NodeDir())},
                 {"ZEV_FAULT_NTH", std::to_string(row.nth)},
                 {"ZEV_FAULT_ERRNO", row.faults},
                 {"ZEVDOOR_LOG", log},
                 {"COMSPEC", "/bin/sh"}};
  const std::string told =
      ReplaceAll(ReplaceAll(row.told, "{node}", board.NodeDir()), "{log}", log);
  DoorRun run(board, options);
  ASSERT_TRUE(run.WaitFor(kBottomLine));
  run.Type(kPgUp);
  ASSERT_TRUE(LocalShows(run, "TimeLeft: 65:"));

  switch (row.scenario) {
    case Scenario::kWriteBack:
    case Scenario::kLog:
      run.Signal(SIGTERM);
      break;
    case Scenario::kEditorSave:
      run.Type(kAltE);
      ASSERT_TRUE(LocalShows(run, "Edit user"));
      // The X in the name, and the tab taken: the cursor is in the next
      // field. Only then a lone Esc, which is no part of a key sequence.
      run.Type("X\t");
      ASSERT_TRUE(run.WaitUntilLocal([](const LocalScreen& screen) {
        return Shows(screen, "Test CallerX") && screen.CursorRow() == 3;
      })) << "the name and the tab";
      run.Type("\x1b");  // the save question
      ASSERT_TRUE(LocalShows(run, "SAVE Y/N"));
      run.Type("y");
      break;
    case Scenario::kEditorLevel:
      run.Type(kAltE);
      ASSERT_TRUE(LocalShows(run, "Edit user"));
      run.Type("\t\t\t\t\b\b\b777\t");  // Name, Handle, Location, Password: Security
      // Esc alone once the level is in, so that it is not read as the
      // start of a key sequence.
      ASSERT_TRUE(LocalShows(run, "Security : 777"));
      run.Type("\x1b");
      ASSERT_TRUE(LocalShows(run, "SAVE Y/N"));
      run.Type("y");
      ASSERT_TRUE(run.WaitForStdout(kMark + "Error reading "));
      // The session goes on after the editor: back at the totals.
      EXPECT_TRUE(run.WaitState("on", "totals")) << "the session goes on after the editor";
      EXPECT_TRUE(run.Running());
      run.Signal(SIGTERM);
      break;
    case Scenario::kProgram:
      run.Type(kAltF1);
      ASSERT_TRUE(run.WaitForStdout(told));
      // The session goes on after the program: back at the totals.
      EXPECT_TRUE(run.WaitState("on", "totals")) << "the session goes on after the program";
      EXPECT_TRUE(run.Running());
      run.Signal(SIGTERM);
      break;
  }
  EXPECT_EQ(run.WaitExit(), row.exitCode);

  if (!told.empty()) {
    EXPECT_EQ(Count(run.Stdout(), told), 1) << run.Stdout();
  } else {
    EXPECT_EQ(run.Stdout().find("ZEVDOOR_LOG"), std::string::npos) << run.Stdout();
  }

  // The drop file.
  door::ExitInfoRecord file;
  const std::string bytes = board.Read("node1/EXITINFO.BBS");
  ASSERT_EQ(bytes.size(), door::ExitInfoRecord::kSize);
  std::copy(bytes.begin(), bytes.end(), file.bytes.begin());
  const int minutes = file.TimeLimit() - file.DeductedTime();
  EXPECT_EQ(minutes, row.file == DropFile::kAsBefore ? 60 : 65);
  EXPECT_EQ(file.Security(), row.file == DropFile::kSaved ? 777 : 100)
      << "what the program wrote was taken, the file is old, or the editor's save was lost";
  EXPECT_EQ(file.UserName().str(), row.file == DropFile::kEdited ? "Test CallerX" : "Test Caller");
  EXPECT_FALSE(board.Exists("node1/EXITINFO.$$$"));

  // The log: whole lines only, each one of the door's; what the session
  // outlived is in it, and a run-time ending is its end line.
  const std::vector<std::string> lines = Lines(board.Read("zev.log"));
  int starts = 0, ends = 0, errors = 0;
  for (const std::string& line : lines) {
    EXPECT_EQ(Count(line, " node="), 1) << line;
    starts += line.ends_with(" start");
    ends += line.find(" end=\"") != std::string::npos;
    errors += line.find(" message=\"") != std::string::npos;
  }
  if (row.scenario == Scenario::kLog) {
    const bool torn = std::string(row.faults).find(',') != std::string::npos;
    EXPECT_EQ(starts, torn ? 0 : 1) << board.Read("zev.log");
    EXPECT_EQ(ends, 1) << board.Read("zev.log");
    EXPECT_EQ(lines.size(), 2u) << board.Read("zev.log");
  } else {
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(errors, row.exitCode == 0 ? 1 : 0) << board.Read("zev.log");
    const std::string logged = told.substr(kMark.size(), told.size() - kMark.size() - 1);
    EXPECT_NE(board.Read("zev.log").find(logged), std::string::npos) << board.Read("zev.log");
  }
}

TEST(FaultE2e, EachFailedCallIsToldAndLosesNothingUnsaid) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    RunRow(row);
  }
}

}  // namespace
}  // namespace zevtest
