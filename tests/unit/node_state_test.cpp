// The node's state record: written and read back, the place beside the
// mirror, records that are not whole (short, too long, fields missing,
// garbage), and the overview's lines for every one of them.
#include "platform/host/node_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "door/frame/session.h"
#include "door/frame/session_log.h"
#include "tests/support/scratch_dir.h"
#include "tools/view/canvas.h"
#include "tools/view/nodes.h"
#include "tools/view/overview.h"

namespace platform::host {
namespace {

NodeState Sample() {
  NodeState s;
  s.node = 2;
  s.pid = 4711;
  s.line = "telnet";
  s.state = "on";
  s.caller = "Jo \"Ace\" O'Neil \\ Ünal";
  s.location = "Zevrun\tHaven";
  s.start = 1766651400;
  s.left = 3540;
  s.idle = 12;
  s.doing = "page 2";
  s.keys = "/run/zevlc/node 2.keys";
  s.updated = 1766651460;
  return s;
}

TEST(NodeStateTest, WrittenRecordReadsBackAsOneLine) {
  NodeState s = Sample();
  std::string line = FormatNodeState(s);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(line.find('\t'), std::string::npos);
  NodeState back;
  std::string why;
  ASSERT_TRUE(ParseNodeState(line, &back, &why)) << why << "\n" << line;
  EXPECT_EQ(back.node, 2);
  EXPECT_EQ(back.pid, 4711);
  EXPECT_EQ(back.line, "telnet");
  EXPECT_EQ(back.state, "on");
  EXPECT_EQ(back.caller, s.caller);
  EXPECT_EQ(back.location, "Zevrun Haven");  // the tab as a blank
  EXPECT_EQ(back.start, s.start);
  EXPECT_EQ(back.left, 3540);
  EXPECT_EQ(back.idle, 12);
  EXPECT_EQ(back.doing, "page 2");
  EXPECT_EQ(back.ending, "");
  EXPECT_EQ(back.keys, s.keys);
  EXPECT_EQ(back.updated, s.updated);
}

TEST(NodeStateTest, BadRecordsAreToldWhy) {
  const std::string good = FormatNodeState(Sample());
  const std::string body = good.substr(0, good.size() - 1);
  struct Case {
    const char* what;
    std::string text;
    const char* why;  // part of the reason
  } cases[] = {
      {"empty", "", "empty"},
      {"short: cut in the middle", good.substr(0, 40), "unfinished"},
      {"short: no line end", body, "unfinished"},
      {"too long", body + " doing=\"" + std::string(3000, 'x') + "\"\n", "too long"},
      {"two lines", good + good, "more than one line"},
      {"node missing", body.substr(body.find(' ') + 1) + "\n", "node is missing"},
      {"pid missing", "node=1 state=on updated=5\n", "pid is missing"},
      {"state missing", "node=1 pid=3 updated=5\n", "state is missing"},
      {"updated missing", "node=1 pid=3 state=on\n", "updated is missing"},
      {"bad number", "node=1 pid=x3 state=on updated=5\n", "bad pid"},
      {"number too large", "node=1 pid=3 state=on updated=5 left=99999999999999999999\n",
       "bad left"},
      {"node out of range", "node=70000 pid=3 state=on updated=5\n", "bad node"},
      {"unknown state", "node=1 pid=3 state=dancing updated=5\n", "bad state"},
      {"open quote", "node=1 pid=3 state=on updated=5 caller=\"Joe\n", "no closing quote"},
      {"word without value", "node=1 pid=3 garbage state=on updated=5\n", "without a value"},
      {"binary garbage", std::string("\x01\xff=\x80\x00zz\n", 8), "missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NodeState out;
    out.node = 99;
    std::string why;
    EXPECT_FALSE(ParseNodeState(c.text, &out, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(out.node, 99) << "a bad record leaves the last good one alone";
  }
  // Unknown fields are passed over; blanks between fields are not counted.
  NodeState out;
  std::string why;
  EXPECT_TRUE(ParseNodeState("node=3  pid=9 state=ended later=\"a b\" updated=7\n", &out, &why))
      << why;
  EXPECT_EQ(out.node, 3);
  EXPECT_EQ(out.state, "ended");
}

// A file too long to be a record is told by its own size, not by the
// bytes read of it; a FIFO in the record's place has no size to tell.
TEST(NodeStateTest, TooLongFileIsToldByItsRealSize) {
  zevtest::ScratchDir dir;
  const std::string path = dir.path() + "/node1.state";
  struct Case {
    size_t bytes;
    const char* why;
  } cases[] = {
      {kMaxNodeStateBytes + 1, "too long (2049 bytes) for a state record"},
      {5000, "too long (5000 bytes) for a state record"},
      {100 * 1024, "too long (102400 bytes) for a state record"},
  };
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(c.bytes, 'x');
    NodeState out;
    std::string why;
    EXPECT_FALSE(ReadNodeState(path, &out, &why));
    EXPECT_EQ(why, c.why) << c.bytes << " bytes";
  }
  std::remove(path.c_str());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  int writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const std::string flood(kMaxNodeStateBytes + 100, 'x');
  ASSERT_EQ(::write(writer, flood.data(), flood.size()), static_cast<ssize_t>(flood.size()));
  NodeState out;
  std::string why;
  EXPECT_FALSE(ReadNodeState(path, &out, &why));
  EXPECT_EQ(why, "too long (more than 2048 bytes) for a state record");
  ::close(writer);
}

TEST(NodeStateTest, RecordLivesBesideTheMirror) {
  struct Case {
    const char* mirror;
    const char* record;
  } cases[] = {
      {"/run/zevlc/node2.scr", "/run/zevlc/node2.state"},
      {"node1.screen", "node1.state"},
      {"/run/zevlc/screen", "/run/zevlc/screen.state"},
      {"/run/a.b/screen", "/run/a.b/screen.state"},
      {"/run/.hidden", "/run/.hidden.state"},
      {"/run/odd.state", "/run/odd.state.state"},
  };
  for (const Case& c : cases) EXPECT_EQ(NodeStatePathOf(c.mirror), c.record) << c.mirror;
  EXPECT_EQ(MirrorPathOfState("/run/zevlc/node2.state"), "/run/zevlc/node2.scr");
}

TEST(NodeStateTest, FileIsReplacedWholeAndOnlyWhenItChanges) {
  zevtest::ScratchDir dir;
  const std::string path = dir.path() + "/node1.state";
  NodeStateFile file(path);
  std::string why;
  NodeState s = Sample();
  ASSERT_TRUE(file.Publish(FormatNodeState(s), 0, &why)) << why;
  ASSERT_TRUE(file.Publish(FormatNodeState(s), 100, &why)) << why;
  EXPECT_EQ(file.Writes(), 1) << "the same record is not written again";
  s.doing = "totals";  // shorter than before: no tail of the old record
  ASSERT_TRUE(file.Publish(FormatNodeState(s), 200, &why)) << why;
  s.doing = "editor";
  ASSERT_TRUE(file.Publish(FormatNodeState(s), 210, &why)) << why;  // sooner than a pace
  EXPECT_EQ(file.Writes(), 3);
  NodeState back;
  ASSERT_TRUE(ReadNodeState(path, &back, &why)) << why;
  EXPECT_EQ(back.doing, "editor");
  file.Close();
  EXPECT_FALSE(std::ifstream(dir.path() + "/.node1.state.spare").good()) << "no spare left";
  EXPECT_TRUE(ReadNodeState(path, &back, &why)) << "the record stays";
}

TEST(NodeStateTest, ProcessesThatExistAndThatDoNot) {
  EXPECT_TRUE(ProcessExists(CurrentProcessId()));
  EXPECT_FALSE(ProcessExists(0));
  EXPECT_FALSE(ProcessExists(-5));
  EXPECT_FALSE(ProcessExists(int64_t{1} << 40));
}

// A record's texts are UTF-8; the overview draws them in CP437. Whatever
// bytes a record holds, each character is one cell: a glyph as its byte,
// a control as a blank, anything else as "?", and a broken sequence
// costs only its first byte.
TEST(NodeStateTest, OverviewTextsBecomeCp437CellByCell) {
  struct Case {
    const char* utf8;
    const char* cp437;
  } cases[] = {
      {"Jo Ace", "Jo Ace"},
      {"\xc3\x9cnal \xe2\x96\x91", "\x9anal \xb0"},  // two- and three-byte glyphs
      {"a\tb\x7f", "a b "},                          // controls as blanks
      {"\xe2\x99\xab", "\x0e"},                      // a picture glyph as its byte
      {"\xf0\x9f\x98\x80!", "?!"},                   // a character CP437 lacks
      {"\x80x", "?x"},                               // a stray continuation byte
      {"\xc3", "?"},                                 // cut short by the end
      {"\xe2\x96x", "??x"},                          // broken: the rest read afresh
      {"\xff\xfe", "??"},                            // bytes no character starts with
  };
  for (const Case& c : cases)
    EXPECT_EQ(zevview::Cp437Of(c.utf8), c.cp437) << "from " << ::testing::PrintToString(c.utf8);
}

// Whatever lies in a record's place, the overview shows a line for the
// node, and draws its list: never a crash, never a caller who is not on.
TEST(NodeStateTest, OverviewShowsEveryRecordItFinds) {
  zevtest::ScratchDir dir;
  const std::string good = FormatNodeState(Sample());
  NodeState ended = Sample();
  ended.state = "ended";
  ended.ending = "carrier lost, exit 0";
  NodeState gone = Sample();
  gone.pid = 999999999;  // no such process
  NodeState mine = Sample();
  mine.pid = CurrentProcessId();
  mine.updated = UnixSeconds();
  struct Case {
    const char* name;
    std::string record;  // empty: no record file
    const char* state;
    const char* shows;
  } cases[] = {
      {"node1", "", "waiting", "no session yet"},
      {"node2", FormatNodeState(mine), "on", "page 2"},
      {"node3", FormatNodeState(ended), "ended", "carrier lost"},
      {"node4", FormatNodeState(gone), "gone", "door gone"},
      {"node5", good.substr(0, 30), "?", "unreadable record: unfinished"},
      {"node6", std::string(5000, 'x'), "?", "too long"},
      {"node7", "node=1 pid=2\n", "?", "the field state"},
      {"node8", std::string("\0\0\xfe\n", 4), "?", "unreadable record"},
  };
  std::vector<std::string> mirrors;
  for (const Case& c : cases) {
    mirrors.push_back(dir.path() + "/" + c.name + ".scr");
    if (!std::string(c.record).empty())
      std::ofstream(dir.path() + "/" + c.name + ".state", std::ios::binary) << c.record;
  }
  zevview::NodeList list(mirrors);
  ASSERT_EQ(list.Nodes().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    zevview::Node& n = list.Nodes()[i];
    SCOPED_TRACE(cases[i].name);
    zevview::ReadRecord(n);
    zevview::CheckAlive(n);
    std::string line = zevview::NodeLine(n, UnixSeconds(), 80);
    EXPECT_EQ(line.size(), 80u);
    EXPECT_EQ(line.substr(7, 8),
              std::string(cases[i].state) + std::string(8 - std::strlen(cases[i].state), ' '))
        << line;
    EXPECT_NE(line.find(cases[i].shows), std::string::npos) << line;
    bool callerShown = line.find("Jo \"Ace\"") != std::string::npos;
    EXPECT_EQ(callerShown, zevview::ShownOf(n) != zevview::Shown::kWaiting &&
                               zevview::ShownOf(n) != zevview::Shown::kUnreadable)
        << line;
  }
  // The list on the smallest and on a large terminal, with the picture
  // of a node that has no screen and with one.
  platform::host::MirrorImage picture{};
  for (auto [columns, rows] : {std::pair{80, 25}, std::pair{200, 60}, std::pair{40, 5}}) {
    for (int selected : {0, 7}) {
      zevview::Canvas canvas(columns, rows);
      zevview::DrawList(canvas, list.Nodes(), selected, UnixSeconds(),
                        selected ? &picture : nullptr, "");
      EXPECT_NE(canvas.Lines().find("zevview: 8 nodes"), std::string::npos);
    }
  }
}

// Every way a session ends, as its door writes it in the record: at 80
// columns and wider the line shows the ending's kind, exit code and time
// whole; only an error's detail may be cut, and on a wide line the
// location gives way before the ending does.
TEST(NodeStateTest, OverviewShowsEveryEndingWhole) {
  using door::SessionEnding;
  struct Case {
    SessionEnding ending;
    const char* errorText;  // the door's line for an error ending
    int exit;
    const char* shows;
  } cases[] = {
      {SessionEnding::kNone, "", 0, "ended, exit 0 at 23:59"},
      {SessionEnding::kNormal, "", 0, "normal end, exit 0 at 23:59"},
      {SessionEnding::kUsage, "", 0, "usage, exit 0 at 23:59"},
      {SessionEnding::kTimeUp, "", 0, "time up, exit 0 at 23:59"},
      {SessionEnding::kInactivity, "", 0, "inactivity, exit 0 at 23:59"},
      {SessionEnding::kCarrierLost, "", 0, "carrier lost, exit 0 at 23:59"},
      {SessionEnding::kSignal, "", 0, "signal, exit 0 at 23:59"},
      {SessionEnding::kSysopHangUp, "", 0, "sysop hang-up, exit 0 at 23:59"},
      {SessionEnding::kLockOut, "", 0, "lock-out, exit 0 at 23:59"},
      {SessionEnding::kStartUpError, "\xfe Error CONFIG.RA not found halting!", 0,
       "start-up error, exit 0 at 23:59"},
      {SessionEnding::kRunTimeError,
       "\xfe Run-time error 101 (disk write error): C:\\BOARD\\NODE12\\LASTCALL.BBS", 101,
       "run-time error, exit 101 at 23:59"},
      {SessionEnding::kSwapInFailed,
       "\xfe The door's memory cannot be read back from expanded memory: a page cannot be "
       "mapped; the door cannot go on and ends (exit code 255)",
       255, "swap-in failed, exit 255 at 23:59"},
  };
  ASSERT_EQ(std::size(cases), static_cast<size_t>(SessionEnding::kSwapInFailed) + 1)
      << "a case for every ending";
  // A minute before midnight, local time: the longest clock there is.
  time_t t = std::time(nullptr);
  tm late{};
  localtime_r(&t, &late);
  late.tm_hour = 23;
  late.tm_min = 59;
  late.tm_sec = 0;
  const int64_t updated = std::mktime(&late);
  const SessionEnding kept = door::Session.Ending;
  const door::LString keptText = door::Session.EndingText;
  for (const Case& c : cases) {
    door::Session.Ending = c.ending;
    door::Session.EndingText = door::LString(std::string_view(c.errorText));
    zevview::Node n;
    n.number = 12;
    n.haveRecord = true;
    n.state = Sample();
    n.state.node = 12;
    n.state.caller = "Bartholomew Quincy-Fitzgerald";  // longer than its column
    n.state.location = "Zevrun Haven, Upper Lowlands";
    n.state.state = "ended";
    n.state.ending = door::SessionEndingName() + ", exit " + std::to_string(c.exit);
    n.state.updated = updated;
    for (int width : {80, 109, 110, 111, 200}) {
      SCOPED_TRACE(testing::Message() << n.state.ending << " at " << width << " columns");
      const std::string line = zevview::NodeLine(n, updated, width);
      EXPECT_EQ(line.size(), static_cast<size_t>(width));
      EXPECT_NE(line.find(c.shows), std::string::npos) << line;
      EXPECT_EQ(line.substr(15, 22), "Bartholomew Quincy-Fit") << line;
      // A wide line keeps its location column where the header has it.
      if (width >= 110) {
        EXPECT_EQ(line.substr(52, 8), "Zevrun H") << line;
      }
      // An error's detail follows where there is room.
      if (width == 200 && *c.errorText) {
        EXPECT_NE(line.find(std::string(c.shows) + ": "), std::string::npos) << line;
      }
    }
  }
  door::Session.Ending = kept;
  door::Session.EndingText = keptText;
  // A seat's note names the ending without an error's detail.
  EXPECT_EQ(zevview::EndingSummary("run-time error: Run-time error 2, exit 0, exit 2"),
            "run-time error, exit 2");
  EXPECT_EQ(zevview::EndingSummary("carrier lost, exit 0"), "carrier lost, exit 0");
  EXPECT_EQ(zevview::EndingSummary("something else"), "something else");
}

}  // namespace
}  // namespace platform::host
