// What a sysop who installs the door from the README must be able to
// trust, through the real binary: data that callers typed cannot drive
// either terminal, positions from the settings always make well-formed
// sequences, every failure leaves one clear report, a signal ends the
// door once, and no special file where a file belongs can hold it up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/door_run.h"

namespace zevtest {
namespace {

constexpr const char* kFinish = "\r ";

// Every escape sequence the caller received, each as its bytes.
std::vector<std::string> Sequences(const std::string& bytes) {
  std::vector<std::string> found;
  for (size_t at = bytes.find('\x1b'); at != std::string::npos; at = bytes.find('\x1b', at + 1)) {
    size_t end = at + 1;
    if (end < bytes.size() && bytes[end] == '[') {
      ++end;
      while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) ++end;
    }
    found.push_back(bytes.substr(at, end - at + 1));
  }
  return found;
}

// True for the sequences the door itself sends: colours (ESC [ ... m),
// positions with both numbers at least 1 (ESC [ r ; c f) and the clear
// (ESC [2J, its home ESC [H taken with it by the caller's check). Nothing
// else may reach the caller.
bool DoorsOwn(const std::string& sequence) {
  if (sequence == "\x1b[2J") return true;
  if (sequence.size() < 4 || sequence[1] != '[') return false;
  const char final = sequence.back();
  const std::string params = sequence.substr(2, sequence.size() - 3);
  if (final == 'm') return params.find_first_not_of("0123456789;") == std::string::npos;
  if (final != 'f') return false;
  size_t semi = params.find(';');
  if (semi == std::string::npos || semi == 0 || semi + 1 == params.size()) return false;
  for (const std::string& n : {params.substr(0, semi), params.substr(semi + 1)})
    if (n.find_first_not_of("0123456789") != std::string::npos || std::stol(n) < 1) return false;
  return true;
}

std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s)
    out += c == 27 ? std::string("\\e") : std::string(1, static_cast<char>(c));
  return out;
}

testing::AssertionResult OnlyTheDoorsOwnSequences(const std::string& received) {
  // The home belongs to the clear right before it, and nowhere else.
  std::string seen = received;
  for (size_t at = seen.find("\x1b[2J\x1b[H"); at != std::string::npos;
       at = seen.find("\x1b[2J\x1b[H", at + 4))
    seen.erase(at + 4, 3);
  for (const std::string& s : Sequences(seen))
    if (!DoorsOwn(s)) return testing::AssertionFailure() << "the caller got " << Printable(s);
  for (unsigned char c : received)
    if (c < 32 && c != '\r' && c != '\n' && c != 27)
      return testing::AssertionFailure() << "the caller got control byte " << int(c);
  return testing::AssertionSuccess();
}

// Hostile names, handles and locations in LASTCALL.BBS, and hostile fields
// of the drop file shown through macros in the bottom line: none of them
// clears, moves the cursor, asks the terminal to answer or changes its
// modes, on either side; colour codes and glyphs in names still work.
using TrustE2eTest = BoardTest;

TEST_F(TrustE2eTest, CallersDataCannotDriveTheTerminals) {
  struct Case {
    const char* what;
    std::string typed;  // the caller's bytes
    std::string shown;  // what both screens show in their place
  };
  const Case cases[] = {
      {"a clear screen", "\x1b[2JWiper", "[2JWiper"},
      {"a cursor report request", "Ask\x1b[6n", "Ask[6n"},
      {"a window title", "\x1b]0;owned\x07Titler", "]0;ownedTitler"},
      {"a cursor move", "\x1b[1;1HMover", "[1;1HMover"},
      {"answer-back, bell and a shift out",
       "\x05\x07\x0e"
       "Quiet",
       "Quiet"},
      {"back space, tab, form feed",
       "Ba\b\t\x0c"
       "ck",
       "Back"},
      {"a DOS glyph", "Block\xb0\xdb", "Block\xb0\xdb"},
  };
  std::vector<Caller> callers;
  for (const Case& c : cases) callers.push_back({.name = c.typed, .location = c.typed});
  // A colour code in a name is a feature: yellow on blue.
  callers.push_back({.name = "@X1EYellow", .location = "Here"});
  board.SetCallers(callers);

  door::ExitInfoRecord info = DefaultExitInfo();
  info.SetUserName("\x1b[2JEvil \x1b[6nTwin");
  info.SetHandle("\x1b]2;x\x07Hd");
  info.SetLocation("\x1b[5;5HTown");
  info.SetDataPhone("\x1b[?25l555");
  board.SetExitInfo(info);
  Settings("BOTTOMLINE=@NAME@|@FIRST@|@LAST@|@HANDLE@|@LOCATION@|@DATA@|*F\r\n");

  DoorRun run(board);
  // The totals end what the door sends before it waits; the local screen
  // has them too.
  ASSERT_TRUE(run.WaitFor(kTotalsEnd));
  ASSERT_TRUE(run.WaitUntilLocal([](const LocalScreen& local) {
    return local.Text(1, 23, 80).find(kTotalsEnd) != std::string::npos;
  }));
  const std::string& got = run.Received();
  EXPECT_TRUE(OnlyTheDoorsOwnSequences(got));
  EXPECT_EQ(Count(got, "\x1b[2J"), 2) << "the door's own clears only";

  CallerScreen screen(got);
  std::vector<std::string> local = run.LocalRows();
  ASSERT_EQ(local.size(), 25u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const int row = 3 + static_cast<int>(i);
    const int n = static_cast<int>(cases[i].shown.size());
    EXPECT_EQ(screen.Text(2, row, n), cases[i].shown);
    EXPECT_EQ(screen.Text(30, row, n), cases[i].shown.substr(0, 22));
    EXPECT_EQ(local[static_cast<size_t>(row - 1)].substr(1, static_cast<size_t>(n)),
              cases[i].shown);
  }
  const int yellowRow = 3 + static_cast<int>(std::size(cases));
  EXPECT_EQ(screen.Text(2, yellowRow, 6), "Yellow");
  EXPECT_EQ(screen.Foreground(2, yellowRow), 14);
  EXPECT_EQ(run.Local().Attribute(2, yellowRow), 0x1E);

  // The macros: values with the escapes taken out, on the bottom line.
  const std::string bottom = "[2JEvil [6nTwin|[2JEvil|[6nTwin|]2;xHd|[5;5HTown|[?25l555|[2JEvil ";
  EXPECT_EQ(screen.Text(1, 22, static_cast<int>(bottom.size())), bottom);
  run.Send(" ");
  ASSERT_TRUE(run.WaitFor(kTotals));
  run.Send(kFinish);
  EXPECT_EQ(run.WaitExit(), 0);
}

// Positions from the settings below 1, or so large that they wrap on 16
// bits, still go out as positions: the number below 1 as 1.
TEST_F(TrustE2eTest, PositionsAlwaysMakeWellFormedSequences) {
  struct Case {
    const char* settings;
    int bottomColumn, bottomRow;  // where the caller sees the bottom line
  };
  const Case cases[] = {
      {"STARTPOS=999999999\r\n", 1, 22},
      {"POSXBOTTOM=-3\r\nPOSYBOTTOM=0\r\n", 1, 1},
      {"POSXBOTTOM=0\r\nPOSYBOTTOM=-70000\r\n", 1, 1},
      {"POSXTOTAL=-1\r\nPOSYTOTAL=0\r\n", 1, 22},
      {"NAME=0\r\nLOCATION=-2\r\nTIMES=-32768\r\nSTARTPOS=-5\r\n", 1, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Board fresh;
    fresh.SetCallers({{.name = "Only Caller"}});
    fresh.SetSettings(DefaultSettings() + c.settings);
    DoorRun run(fresh);
    ASSERT_TRUE(run.WaitFor(kTotalsEnd));
    EXPECT_TRUE(OnlyTheDoorsOwnSequences(run.Received()));
    CallerScreen screen(run.Received());
    EXPECT_EQ(screen.Text(c.bottomColumn, c.bottomRow, 11), kBottomLine);
    run.Send(kFinish);
    EXPECT_EQ(run.WaitExit(), 0);
  }
}

// A directory made read-only for the door: as root by the immutable flag
// (root ignores the mode bits), otherwise by taking away the write bits.
// Empty when neither can be done here, with the reason in *why.
class ReadOnlyDirectory {
 public:
  ReadOnlyDirectory(const std::string& dir, std::string* why) : dir_(dir) {
    if (geteuid() != 0) {
      done_ = chmod(dir.c_str(), 0555) == 0;
      mode_ = true;
    } else {
      int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
      int flags = 0;
      if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_IMMUTABLE_FL;
        done_ = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      }
      if (fd >= 0) close(fd);
    }
    if (!done_) *why = std::string("cannot make a directory read-only: ") + std::strerror(errno);
  }
  ~ReadOnlyDirectory() {
    if (!done_) return;
    if (mode_) {
      chmod(dir_.c_str(), 0755);
      return;
    }
    int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) close(fd);
  }
  bool Done() const { return done_; }

 private:
  std::string dir_;
  bool done_ = false, mode_ = false;
};

// A file system of one page mounted on a directory (root only), so that
// the drop file fills it and nothing more fits.
class FullDisk {
 public:
  FullDisk(const std::string& dir, std::string* why) : dir_(dir) {
    mounted_ = mount("zevfull", dir.c_str(), "tmpfs", 0, "size=4k") == 0;
    if (!mounted_)
      *why = std::string("cannot mount a small file system (needs root): ") + std::strerror(errno);
  }
  ~FullDisk() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool Done() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// The drop file cannot be written back: the sysop reads, on standard
// output and on standard error, which file, why, and that the caller's
// changes are lost; the old file stays whole and the exit code is the
// ending's own.
TEST(TrustE2e, DropFileThatCannotBeWrittenBackIsReported) {
  struct Case {
    const char* what;
    bool fullDisk;  // else the node directory goes read-only during the call
    std::string reason;
  };
  const Case cases[] = {
      {"a full disk", true, "No space left on device"},
      {"a read-only node directory", false,
       geteuid() == 0 ? "Operation not permitted" : "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.SetCallers({{.name = "First"}, {.name = "Second"}});
    board.SetSettings(DefaultSettings() + "LINES=4\r\n");
    door::ExitInfoRecord info = DefaultExitInfo();
    info.SetLanguage(0);  // the door writes it back as 1
    std::string why;
    std::unique_ptr<FullDisk> full;
    if (c.fullDisk) {
      full = std::make_unique<FullDisk>(board.NodeDir(), &why);
      if (!full->Done()) {
        std::cout << "[  SKIPPED ] " << c.what << ": " << why << "\n";
        continue;
      }
    }
    board.SetExitInfo(info);
    const std::string before = board.Read("node1/EXITINFO.BBS");

    DoorRun run(board);
    ASSERT_TRUE(run.WaitFor(kBottomLine));
    std::unique_ptr<ReadOnlyDirectory> readOnly;
    if (!c.fullDisk) {
      readOnly = std::make_unique<ReadOnlyDirectory>(board.NodeDir(), &why);
      if (!readOnly->Done()) {
        std::cout << "[  SKIPPED ] " << c.what << ": " << why << "\n";
        continue;
      }
    }
    run.Signal(SIGTERM);  // the board ends the door: the drop file goes back
    EXPECT_EQ(run.WaitExit(), 0);
    const std::string report = "\u25a0 Error writing " + board.NodeDir() + "/EXITINFO.BBS (" +
                               c.reason + "): the caller's changes were not saved\n";
    EXPECT_EQ(Count(run.Stdout(), report), 1) << run.Stdout();
    EXPECT_EQ(Count(run.Stderr(), report), 1) << run.Stderr();
    EXPECT_NE(run.Stdout().find("Error Carrier Lost"), std::string::npos);
    EXPECT_EQ(board.Read("node1/EXITINFO.BBS"), before);
    EXPECT_FALSE(board.Exists("node1/EXITINFO.$$$"));
  }
}

// A mirror that cannot be written, from the start or from some point on,
// is reported once on standard output and once on standard error however
// often the screen changes; the session goes on.
TEST(TrustE2e, MirrorThatCannotBeWrittenIsReportedOnce) {
  struct Case {
    const char* what;
    bool fromTheStart;
  };
  for (const Case& c : {Case{"no directory for it", true}, Case{"its directory goes", false}}) {
    SCOPED_TRACE(c.what);
    Board board;
    board.SetCallers({{.name = "First"}, {.name = "Second"}, {.name = "Third"}});
    board.SetSettings(DefaultSettings() + "LINES=4\r\n");
    const std::string dir = board.Root() + "/mirror";
    if (!c.fromTheStart) std::filesystem::create_directory(dir);
    RunOptions options;
    options.env = {{"ZEVDOOR_SCREEN", dir + "/screen.bin"}};
    DoorRun run(board, options);
    ASSERT_TRUE(run.WaitFor(kBottomLine));
    if (!c.fromTheStart) {
      ASSERT_TRUE(std::filesystem::exists(dir + "/screen.bin"));
      std::filesystem::rename(dir, dir + ".gone");
    }
    run.Send(" ");
    ASSERT_TRUE(run.WaitFor(kBottomLine, 2));
    run.Send(" ");
    ASSERT_TRUE(run.WaitFor(kTotals));
    run.Send(kFinish);
    EXPECT_EQ(run.WaitExit(), 0);
    EXPECT_EQ(Count(run.Stdout(), "ZEVDOOR_SCREEN: "), 1) << run.Stdout();
    EXPECT_EQ(Count(run.Stderr(), "ZEVDOOR_SCREEN: "), 1) << run.Stderr();
    EXPECT_NE(run.Stderr().find(dir + "/screen.bin"), std::string::npos) << run.Stderr();
  }
}

// A command line without /N puts the background's name in the fifth
// argument, so the door looks for 1.ANS: the sysop reads once, on standard
// error, the name and every place it was looked for.
TEST(TrustE2e, MissingBackgroundIsReportedOnceWithThePlacesSearched) {
  Board board;
  board.SetCallers({{.name = "First"}, {.name = "Second"}});
  board.SetSettings(DefaultSettings() + "LINES=4\r\n");
  board.Write("door/LASTCALL1.ANS", "ART");
  RunOptions options;
  options.args = {"/P1", "/B38400", "lastcall"};
  DoorRun run(board, options);
  ASSERT_TRUE(run.WaitFor(kBottomLine));
  run.Send(" ");
  ASSERT_TRUE(run.WaitFor(kTotals));
  run.Send(kFinish);
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(Count(run.Received(), "ART"), 0);
  const std::string& err = run.Stderr();
  EXPECT_EQ(Count(err, "\u25a0 Background 1.ANS not found"), 1) << err;
  for (const std::string& place :
       {board.RaDir() + "/TXT/1.ANS", board.DoorDir() + "/1.ANS", board.NodeDir() + "/1.ANS"})
    EXPECT_NE(err.find("\u25a0   " + place + "\n"), std::string::npos) << place << "\n" << err;
  EXPECT_NE(err.find("\u25a0   /1.ANS\n"), std::string::npos) << err;
  EXPECT_NE(err.find("fourth argument"), std::string::npos) << err;
  EXPECT_EQ(run.Stdout().find("Background"), std::string::npos) << "standard error only";
}

// The background found again after it appears between two pages: what is
// kept of a search never hides a change in the places searched.
TEST(TrustE2e, BackgroundThatAppearsIsShownOnTheNextPage) {
  Board board;
  board.SetCallers({{.name = "First"}, {.name = "Second"}, {.name = "Third"}});
  board.SetSettings(DefaultSettings() + "LINES=4\r\n");
  board.Write("door/LASTCALL1.ANS", "OLD-ART");
  DoorRun run(board);
  ASSERT_TRUE(run.WaitFor(kBottomLine));
  board.Write("node1/LASTCALL1.ANS", "NEW-ART");
  run.Send(" ");
  ASSERT_TRUE(run.WaitFor(kBottomLine, 2));
  board.Remove("node1/LASTCALL1.ANS");
  run.Send(" ");
  ASSERT_TRUE(run.WaitFor(kTotals));
  run.Send(kFinish);
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(Count(run.Received(), "OLD-ART"), 2);
  EXPECT_EQ(Count(run.Received(), "NEW-ART"), 1);
}

// A signal while listen: waits for a caller is one ending with one line:
// no driver message, no pause, no lost-carrier report, exit code 0.
TEST(TrustE2e, SignalWhileWaitingForACallerIsOneEnding) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    Board board;
    board.SetCallers({{.name = "First"}});
    RunOptions options;
    options.remote = false;
    const std::string listen = "listen:127.0.0.1:" + std::to_string(FreePort());
    options.env = {{"ZEVDOOR_PORT1", listen}};
    DoorRun run(board, options);
    ASSERT_TRUE(run.WaitState("waiting"));
    run.Signal(sig);
    EXPECT_EQ(run.WaitExit(), 0);
    EXPECT_EQ(run.Stdout(), "\u25a0 ZEVDOOR_PORT1: " + listen +
                                ": stopped waiting for a caller (signal " + std::to_string(sig) +
                                ")\n");
  }
}

// Ctrl-C (SIGINT) or a signal from the board in a local session: the
// lost-carrier report, as the README says, and the drop file goes back.
TEST(TrustE2e, SignalInALocalSessionEndsWithTheReportAndTheDropFile) {
  Board board;
  board.SetCallers({{.name = "First"}, {.name = "Second"}});
  board.SetSettings(DefaultSettings() + "LINES=4\r\n");
  door::ExitInfoRecord info = DefaultExitInfo();
  info.SetLanguage(0);
  board.SetExitInfo(info);
  RunOptions options;
  options.remote = false;
  options.args = {"/P0", "/N1", "/B0", "lastcall"};
  DoorRun run(board, options);
  ASSERT_TRUE(run.WaitLocal(1, 22, kBottomLine));
  run.Signal(SIGINT);
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(run.Stdout().rfind("\u25a0 Error Carrier Lost\n", 0), 0u) << run.Stdout();
  EXPECT_NE(run.Stdout().find("\u25a0 Local TRUE\n"), std::string::npos) << run.Stdout();
  door::ExitInfoRecord back = info;
  back.SetLanguage(1);
  EXPECT_EQ(board.Read("node1/EXITINFO.BBS"), std::string(back.bytes.begin(), back.bytes.end()));
}

// A FIFO or a device where the door expects a file gives that file's own
// report at once; nothing waits in open() for a writer that never comes.
TEST(TrustE2e, SpecialFilesWhereFilesBelongGiveTheFilesReport) {
  struct Case {
    const char* what;
    const char* file;  // below the board's root
    bool fifo;         // else a link to /dev/zero
    int exitCode;
    std::string (*says)(const Board&);
  };
  const Case cases[] = {
      {"EXITINFO.BBS a FIFO", "node1/EXITINFO.BBS", true, 0,
       [](const Board&) { return std::string("\u25a0 Error EXITINFO.BBS not found halting!\n"); }},
      {"CONFIG.RA a device", "RA/CONFIG.RA", false, 0,
       [](const Board&) { return std::string("\u25a0 Error CONFIG.RA not found halting!\n"); }},
      {"LASTCALL.BBS a FIFO", "RA/LASTCALL.BBS", true, 5,
       [](const Board& b) {
         return "\u25a0 Run-time error 5 (file access denied): " + b.RaDir() + "/LASTCALL.BBS\n";
       }},
      {"LASTCALL.BBS a device", "RA/LASTCALL.BBS", false, 5,
       [](const Board& b) {
         return "\u25a0 Run-time error 5 (file access denied): " + b.RaDir() + "/LASTCALL.BBS\n";
       }},
      {"zevlc.cfg a FIFO", "door/zevlc.cfg", true, 0,
       [](const Board&) { return std::string("hallooo ben je lomp ofzo\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.SetCallers({{.name = "First"}});
    const std::string path = board.Root() + "/" + c.file;
    board.Remove(c.file);
    if (c.fifo)
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    else
      std::filesystem::create_symlink("/dev/zero", path);
    DoorRun run(board);
    EXPECT_EQ(run.WaitExit(), c.exitCode);
    EXPECT_NE(run.Stdout().find(c.says(board)), std::string::npos) << run.Stdout();
    EXPECT_EQ(Count(run.Received(), kBottomLine), 0);
  }
}

// A ZEVDOOR_KEYS that cannot be opened is told once where standard error
// is standard output, and once on each where they differ.
TEST(TrustE2e, KeysFailureIsPrintedOnce) {
  Board board;
  board.SetCallers({{.name = "First"}});
  for (bool merged : {true, false}) {
    SCOPED_TRACE(merged ? "2>&1" : "apart");
    RunOptions options;
    options.env = {{"ZEVDOOR_KEYS", board.Root() + "/no/keys"}};
    options.stderrToStdout = merged;
    DoorRun run(board, options);
    ASSERT_TRUE(run.WaitFor(kTotals));
    run.Send(kFinish);
    EXPECT_EQ(run.WaitExit(), 0);
    EXPECT_EQ(Count(run.Stdout(), "ZEVDOOR_KEYS: cannot open"), 1) << run.Stdout();
    EXPECT_EQ(Count(run.Stderr(), "ZEVDOOR_KEYS: cannot open"), merged ? 0 : 1) << run.Stderr();
  }
}

}  // namespace
}  // namespace zevtest
