// Which endings hand the drop file back to the board, through the real
// binary, in a local and in a remote session: every ending of the
// README's table, driven as a sysop or a caller would, its ending told by
// the session log and its drop file judged by a byte only the door's own
// write changes (a Language of 0 is read as 1, so a written-back file
// holds 1).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/dir_watch.h"
#include "tests/support/door_run.h"

namespace zevtest {
namespace {

constexpr int kLanguage = 1156;  // offsets in the drop file
constexpr int kSecurity = 691;

constexpr const char* kAltH = "\x1bh";
constexpr const char* kAltL = "\x1bl";
constexpr const char* kAltF1 = "\x1b[1;3P";

// What the drop file holds after the door.
enum class DropFile {
  kAsLeft,       // as the board (or the program) left it: not written back
  kWrittenBack,  // the door's record
  kLockedOut,    // the door's record, with security 0
  kAbsent,       // there was none, and the door made none
};

const char* Name(DropFile f) {
  switch (f) {
    case DropFile::kAsLeft:
      return "as left";
    case DropFile::kWrittenBack:
      return "written back";
    case DropFile::kLockedOut:
      return "written back, security 0";
    case DropFile::kAbsent:
      return "absent";
  }
  return "?";
}

DropFile Judge(const Board& board) {
  if (!board.Exists("node1/EXITINFO.BBS")) return DropFile::kAbsent;
  const std::string bytes = board.Read("node1/EXITINFO.BBS");
  if (bytes.size() != door::ExitInfoRecord::kSize || bytes[kLanguage] == 0)
    return DropFile::kAsLeft;
  return bytes[kSecurity] == 0 && bytes[kSecurity + 1] == 0 ? DropFile::kLockedOut
                                                            : DropFile::kWrittenBack;
}

// The session as its caller meets it: the remote caller's line, or the
// local console (its keys through the FIFO, its screen in the mirror).
struct Session {
  DoorRun& run;
  const Board& board;
  bool local;
  // Waits until the caller's screen shows the text.
  testing::AssertionResult Shows(const std::string& text) {
    if (!local) return run.WaitFor(text);
    const bool shown = run.WaitUntilLocal([&](const zevtest::LocalScreen&) {
      for (const std::string& row : run.LocalRows())
        if (row.find(text) != std::string::npos) return true;
      return false;
    });
    if (shown) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the local screen never showed \"" << text << "\"";
  }
  // The caller's keys: the line's, or the local keyboard's.
  void Press(const std::string& keys) { local ? run.Type(keys) : run.Send(keys); }
};

// Two callers, one a page; the door waits at the first page's prompt.
void PrepareBoard(const zevtest::Board& board) {
  board.SetCallers({{.name = "First Caller"}, {.name = "Second Caller"}});
  board.SetSettings(DefaultSettings() + "LINES=4\r\n");
  // A drop file whose Language the door changes when it reads it.
  door::ExitInfoRecord info = DefaultExitInfo();
  info.SetLanguage(0);
  board.SetExitInfo(info);
  // An inactivity timeout that ends a row whose key went astray.
  board.SetInactivity(10);
}

// Each ending, whether it can happen in a local and in a remote session,
// and what the drop file holds after it: the README's table of endings.
TEST(WriteBackE2e, EachEndingHandsTheDropFileBackOrNot) {
  enum Sessions { kBoth, kRemoteOnly };
  struct Case {
    const char* ending;  // as the log's end= begins
    Sessions sessions;
    std::function<void(const zevtest::Board&)> prepare;
    std::vector<std::string> extraArgs;  // after the port and speed
    std::vector<std::pair<std::string, std::string>> env;
    std::function<void(Session&)> act;
    int exit;
    DropFile local, remote;
  } cases[] = {
      {"normal end",
       kBoth,
       nullptr,
       {},
       {},
       [](Session& s) {
         ASSERT_TRUE(s.Shows(kBottomLine));
         s.Press(" ");
         ASSERT_TRUE(s.Shows(kTotals));
         s.Press("\r");
       },
       0,
       DropFile::kAsLeft,
       DropFile::kAsLeft},
      {"normal end",
       kBoth,
       [](const zevtest::Board& b) { b.SetCallers({}); },
       {},
       {},
       nullptr,
       0,
       DropFile::kAsLeft,
       DropFile::kAsLeft},
      {"usage", kBoth, nullptr, {"/?"}, {}, nullptr, 0, DropFile::kAsLeft, DropFile::kAsLeft},
      {"start-up error: zevlc.cfg not found",
       kBoth,
       [](const zevtest::Board& b) { b.Remove("door/zevlc.cfg"); },
       {},
       {},
       nullptr,
       0,
       DropFile::kAsLeft,
       DropFile::kAsLeft},
      {"start-up error: Error CONFIG.RA not found halting!",
       kBoth,
       [](const zevtest::Board& b) { b.Remove("RA/CONFIG.RA"); },
       {},
       {},
       nullptr,
       0,
       DropFile::kAsLeft,
       DropFile::kAsLeft},
      {"start-up error: Error EXITINFO.BBS not found halting!",
       kBoth,
       [](const zevtest::Board& b) { b.Remove("node1/EXITINFO.BBS"); },
       {},
       {},
       nullptr,
       0,
       DropFile::kAbsent,
       DropFile::kAbsent},
      {"start-up error: Error initing fossil",
       kRemoteOnly,
       nullptr,
       {},
       {{"ZEVDOOR_PORT1", "nowhere"}},
       nullptr,
       0,
       DropFile::kAsLeft,
       DropFile::kAsLeft},
      {"time up",
       kBoth,
       [](const zevtest::Board& b) {
         door::ExitInfoRecord info = DefaultExitInfo();
         info.SetLanguage(0);
         info.SetDeductedTime(60);  // of its 60 minutes
         b.SetExitInfo(info);
       },
       {},
       {},
       nullptr,
       0,
       DropFile::kWrittenBack,
       DropFile::kAsLeft},
      {"inactivity",
       kBoth,
       [](const zevtest::Board& b) { b.SetInactivity(1); },
       {},
       {},
       nullptr,
       0,
       DropFile::kWrittenBack,
       DropFile::kAsLeft},
      // The door's state record says when it waits for its caller.
      {"signal",
       kRemoteOnly,
       nullptr,
       {},
       {{"ZEVDOOR_PORT1", "listen:127.0.0.1:" + std::to_string(FreePort())},
        {"ZEVDOOR_SCREEN", "../node1.scr"}},
       [](Session& s) {
         zevtest::DirWatch watch(s.board.Root());
         watch.WaitUntil(
             [&] {
               return !s.run.Running() ||
                      s.board.Read("node1.state").find("state=waiting") != std::string::npos;
             },
             10000);
         ASSERT_NE(s.board.Read("node1.state").find("state=waiting"), std::string::npos);
         s.run.Signal(SIGTERM);
       },
       0,
       DropFile::kAsLeft,
       DropFile::kAsLeft},
      {"carrier lost",
       kRemoteOnly,
       nullptr,
       {},
       {},
       [](Session& s) {
         ASSERT_TRUE(s.Shows(kBottomLine));
         s.run.HangUpCaller();
       },
       0,
       DropFile::kWrittenBack,
       DropFile::kWrittenBack},
      {"signal",
       kBoth,
       nullptr,
       {},
       {},
       [](Session& s) {
         ASSERT_TRUE(s.Shows(kBottomLine));
         s.run.Signal(SIGTERM);
       },
       0,
       DropFile::kWrittenBack,
       DropFile::kWrittenBack},
      {"sysop hang-up",
       kBoth,
       nullptr,
       {},
       {},
       [](Session& s) {
         ASSERT_TRUE(s.Shows(kBottomLine));
         s.run.Type(kAltH);
       },
       0,
       DropFile::kWrittenBack,
       DropFile::kWrittenBack},
      {"lock-out",
       kBoth,
       nullptr,
       {},
       {},
       [](Session& s) {
         ASSERT_TRUE(s.Shows(kBottomLine));
         s.run.Type(kAltL);
       },
       0,
       DropFile::kLockedOut,
       DropFile::kLockedOut},
      {"run-time error: Run-time error 2 (file not found)",
       kBoth,
       [](const zevtest::Board& b) { b.Remove("RA/LASTCALL.BBS"); },
       {},
       {},
       nullptr,
       2,
       DropFile::kAsLeft,
       DropFile::kAsLeft},
      // The sysop's program puts the drop file back as the board left it
      // (the hand-over wrote the door's record before it ran) and takes
      // the door's swapped memory away.
      {"swap-in failed",
       kBoth,
       [](const zevtest::Board& b) {
         std::filesystem::create_directories(b.Root() + "/temp");
         door::RaConfigRecord config = DefaultRaConfig(b.RaDir() + "/TXT/");
         config.SetInactivityTimeout(10);
         config.SetSysopKeyCommand(1, "sh cut.sh");
         b.SetRaConfig(config);
         b.Write(
             "node1/cut.sh",
             "head -c 1 /dev/zero | dd of=EXITINFO.BBS bs=1 seek=1156 conv=notrunc status=none\n"
             "find \"$TEMP\" -mindepth 1 -delete\n");
       },
       {},
       {{"COMSPEC", "/bin/sh"}},
       [](Session& s) {
         ASSERT_TRUE(s.Shows(kBottomLine));
         s.run.Type(kAltF1);
       },
       255,
       DropFile::kAsLeft,
       DropFile::kAsLeft},
  };
  for (const Case& c : cases) {
    for (bool local : {true, false}) {
      if (local && c.sessions == kRemoteOnly) continue;
      SCOPED_TRACE(std::string(c.ending) + (local ? ", local session" : ", remote session"));
      zevtest::Board board;
      PrepareBoard(board);
      if (c.prepare) c.prepare(board);
      RunOptions options;
      options.remote = !local;
      options.args = local ? std::vector<std::string>{"/P0", "/N1", "/B0"}
                           : std::vector<std::string>{"/P1", "/N1", "/B38400"};
      options.args.insert(options.args.end(), c.extraArgs.begin(), c.extraArgs.end());
      if (c.extraArgs.empty()) options.args.push_back("lastcall");
      options.env = c.env;
      options.env.emplace_back("ZEVDOOR_LOG", board.Root() + "/door.log");
      options.env.emplace_back("TEMP", board.Root() + "/temp");
      DoorRun run(board, options);
      Session session{run, board, local};
      if (c.act) c.act(session);
      EXPECT_EQ(run.WaitExit(), c.exit) << run.Stdout();
      const std::string log = board.Read("door.log");
      EXPECT_NE(log.find(std::string(" end=\"") + c.ending), std::string::npos) << log;
      const DropFile want = local ? c.local : c.remote;
      const DropFile got = Judge(board);
      EXPECT_EQ(got, want) << "the drop file is " << Name(got) << ", not " << Name(want);
      EXPECT_FALSE(board.Exists("node1/EXITINFO.$$$"));
    }
  }
}

}  // namespace
}  // namespace zevtest
