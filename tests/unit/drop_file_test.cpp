/*
 * Exercises the two steps between a node directory and a usable line: PickDropFile chooses among
 * the file names found, and ParseDropFileLine turns the chosen file's bytes into a DropFileLine or
 * a problem text. Each test walks a table of cases whose text is built by small helpers that start
 * from a good file and alter one or more lines. Bytes hands that text to the parser, with a fresh
 * DropFileLine and problem for each case so that nothing carries over. Problem texts are compared
 * whole, so the wording, line number, field name and quoted value are all part of the contract.
 */
#include "door/dropfile/drop_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/drop_fixtures.h"

namespace door {
namespace {

using zevtest::Crlf;
using zevtest::DorInfo;
using zevtest::kEnigmaDoor32;

// The span borrows the string's storage and copies nothing, so the string must outlive the parse.
// The case tables keep their texts alive for the whole loop.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(PickDropFileTest, FixedOrderWhateverTheLetterCase) {
  struct Case {
    std::vector<std::string> names;
    // Matters to DORINFO names alone in this table; -1 stands for a node that is not known.
    int node;
    std::string bbsDev;
    DropFormat format;
    std::string picked;
  };
  // The order of the names plays no part: DOOR32.SYS wins over DOOR.SYS though listed second, and
  // a BBSDEV path wins over both. For node 3, dorinfo3.def goes before DORINFO1.DEF, which is the
  // fallback, while DORINFO2.DEF alone is another node's file and gives kNone. With node -1 a
  // numbered file is still taken, here 7 and not 12. The picked name keeps the spelling it was
  // found with, because it is later opened on a file system where case can matter.
  const Case cases[] = {
      {{"door32.sys", "exitinfo.bbs", "DORINFO1.DEF"},
       1,
       "",
       DropFormat::kExitInfo,
       "exitinfo.bbs"},
      {{"door32.sys", "DOOR.SYS"}, 1, "/run/bbsdev.drp", DropFormat::kBbsDev, "/run/bbsdev.drp"},
      {{"Door.Sys", "door32.sys", "DORINFO1.DEF"}, 1, "", DropFormat::kDoor32, "door32.sys"},
      {{"DORINFO1.DEF", "Door.Sys"}, 1, "", DropFormat::kDoorSys, "Door.Sys"},
      {{"DORINFO1.DEF", "dorinfo3.def"}, 3, "", DropFormat::kDorInfo, "dorinfo3.def"},
      {{"DORINFO1.DEF", "DORINFO2.DEF"}, 3, "", DropFormat::kDorInfo, "DORINFO1.DEF"},
      {{"DORINFO7.DEF", "DORINFO12.DEF"}, -1, "", DropFormat::kDorInfo, "DORINFO7.DEF"},
      {{"DORINFO2.DEF"}, 3, "", DropFormat::kNone, ""},
      {{"DORINFOX.DEF", "EXITINFO.BAK", "DOOR32.SYS.old"}, 1, "", DropFormat::kNone, ""},
  };
  for (const Case& c : cases) {
    const DropFileLine picked = PickDropFile(c.names, c.node, c.bbsDev);
    EXPECT_EQ(picked.format, c.format) << c.picked;
    EXPECT_EQ(picked.fileName, c.picked);
  }
}

TEST(ParseDropFileLineTest, Door32Sys) {
  struct Case {
    std::string text;
    DropLineKind line;
    int32_t handle;
    int node;
    int32_t speed;
  };
  const Case cases[] = {
      {kEnigmaDoor32, DropLineKind::kStdio, -1, 1, 115200},
      {Crlf({"2", "0", "38400", "x", "1", "A", "", "1", "1", "1", "2"}), DropLineKind::kStdio, -1,
       2, 38400},
      {Crlf({"2", "7", "0", "x", "1", "A", "", "1", "1", "1", "4"}), DropLineKind::kDescriptor, 7,
       4, 0},
      {Crlf({"1", "5", "9600", "x", "1", "A", "", "1", "1", "1", "3"}), DropLineKind::kDescriptor,
       5, 3, 9600},
      {Crlf({"1", "-1", "9600", "x", "1", "A", "", "1", "1", "1", "3"}), DropLineKind::kStdio, -1,
       3, 9600},
      // LF alone ends a line too, and the last line needs no ending.
      {"0\n-1\n0\nx\n1\nA\n\n1\n1\n0\n9", DropLineKind::kLocal, -1, 9, 0},
  };
  for (const Case& c : cases) {
    DropFileLine line;
    std::string problem;
    // ASSERT, not EXPECT: after a failed parse the fields below would only add noise. It leaves
    // the whole test, so later cases do not run either.
    ASSERT_TRUE(
        ParseDropFileLine(DropFormat::kDoor32, "DOOR32.SYS", Bytes(c.text), &line, &problem))
        << problem;
    EXPECT_EQ(line.format, DropFormat::kDoor32);
    EXPECT_EQ(line.line, c.line);
    EXPECT_EQ(line.handle, c.handle);
    EXPECT_EQ(line.node, c.node);
    EXPECT_EQ(line.speed, c.speed);
  }
}

TEST(ParseDropFileLineTest, BadDoor32SysIsToldWithLineFieldAndValue) {
  // Replaces one line of a good 11-line file. The number is 1-based to match the problem texts and
  // is not checked, so it must stay within 1 to 11.
  auto with = [](int n, const std::string& value) {
    std::vector<std::string> lines = {"2",  "5",  "38400", "x", "1", "A B",
                                      "ab", "10", "60",    "1", "1"};
    lines[static_cast<size_t>(n - 1)] = value;
    return Crlf(lines);
  };
  const std::pair<std::string, std::string> cases[] = {
      {with(2, "abc"), "door32.sys line 2 (socket handle): \"abc\" is not a number"},
      {with(1, "3"), "door32.sys line 1 (comm type): \"3\" is out of range (0 to 2)"},
      {with(8, "70000"),
       "door32.sys line 8 (security level): \"70000\" is out of range (0 to 65535)"},
      {with(9, "-5"), "door32.sys line 9 (minutes left): \"-5\" is out of range (0 to 2147483647)"},
      {with(6, ""), "door32.sys line 6 (real name): \"\" is empty"},
      {with(7, "x\x1b[2J"), ""},  // a handle may hold anything
      {Crlf({"2", "5", "38400", "x", "1", "A B", "ab", "10", "60"}),
       "door32.sys line 10 (emulation): missing, the file has 9 lines"},
      {"", "door32.sys line 1 (comm type): missing, the file has 0 lines"},
      {with(3, "9\x01"), "door32.sys line 3 (speed): \"9^A\" is not a number"},
  };
  for (const auto& [text, expected] : cases) {
    DropFileLine line;
    std::string problem;
    // Ties the result to the text: true exactly when no problem is expected, so a failure without
    // a reason, or a success with one, shows up here or in the next check.
    EXPECT_EQ(ParseDropFileLine(DropFormat::kDoor32, "door32.sys", Bytes(text), &line, &problem),
              expected.empty());
    EXPECT_EQ(problem, expected);
  }
}

std::string BbsDev(const std::string& comm, const std::string& parameter,
                   const std::string& level = "20", const std::string& alias = "Zev",
                   const std::string& deadline = "2027-01-05T01:30:00Z") {
  return Crlf({"1.0", comm, parameter, alias, "k", "80", "25", "Y", "N", "0", deadline, "UTF-8",
               "en", "soft", "Board", "sysop", level, "2", "N"});
}

TEST(ParseDropFileLineTest, BbsDevDrp) {
  struct Case {
    std::string text;
    DropLineKind line;
    int32_t handle;
  };
  const Case cases[] = {
      {BbsDev("socket", "9"), DropLineKind::kDescriptor, 9},
      {BbsDev("stdio", ""), DropLineKind::kStdio, -1},
      {BbsDev("local", ""), DropLineKind::kLocal, -1},
      {BbsDev("fossil", "0"), DropLineKind::kSerial, 1},
      {BbsDev("serial", "4"), DropLineKind::kDescriptor, 4},
      {"\xEF\xBB\xBF" + BbsDev("socket", "3", "sysop"), DropLineKind::kDescriptor, 3},
  };
  for (const Case& c : cases) {
    DropFileLine line;
    std::string problem;
    ASSERT_TRUE(
        ParseDropFileLine(DropFormat::kBbsDev, "/run/n2.drp", Bytes(c.text), &line, &problem))
        << problem;
    EXPECT_EQ(line.format, DropFormat::kBbsDev);
    EXPECT_EQ(line.fileName, "/run/n2.drp");
    EXPECT_EQ(line.line, c.line);
    EXPECT_EQ(line.handle, c.handle);
    EXPECT_EQ(line.node, 2);
    // No speed is taken from this format, so the field holds -1, unlike the 0 that a DOOR32.SYS
    // may state itself.
    EXPECT_EQ(line.speed, -1);
  }
}

TEST(ParseDropFileLineTest, BadBbsDevDrpIsTold) {
  const std::pair<std::string, std::string> cases[] = {
      {BbsDev("socket", "x"), "B.DRP line 3 (comm parameter): \"x\" is not a number"},
      {BbsDev("winserial", "1"),
       "B.DRP line 2 (comm type): \"winserial\" is a line this door cannot use on Linux"},
      {BbsDev("telnet", "1"),
       "B.DRP line 2 (comm type): \"telnet\" is not local, stdio, socket, serial or fossil"},
      {BbsDev("stdio", "", "boss"),
       "B.DRP line 17 (access level): \"boss\" is not a number (nor sysop or cosysop)"},
      {BbsDev("stdio", "", "10", "Z\xFFv"), "B.DRP line 4 (alias): byte 2 (FFh) is not UTF-8"},
      {BbsDev("stdio", "", "10", "Zev", "tomorrow"),
       "B.DRP line 11 (logoff deadline): \"tomorrow\" is not an RFC 3339 time"},
      {Crlf({"2.0"}), "B.DRP line 1 (version): \"2.0\" is not a version 1 file"},
  };
  for (const auto& [text, expected] : cases) {
    DropFileLine line;
    std::string problem;
    EXPECT_FALSE(ParseDropFileLine(DropFormat::kBbsDev, "B.DRP", Bytes(text), &line, &problem));
    EXPECT_EQ(problem, expected);
  }
}

// DOOR.SYS of 52 lines with the given lines changed (1-based).
std::string DoorSys(const std::vector<std::pair<int, std::string>>& changes = {}) {
  std::vector<std::pair<int, std::string>> lines = {
      {1, "COM2:"}, {2, "19200"}, {4, "3"},   {10, "Ann Smith"}, {11, "Zevrun"},
      {15, "40"},   {19, "45"},   {20, "GR"}, {21, "23"},        {36, "annie"}};
  lines.insert(lines.end(), changes.begin(), changes.end());
  return zevtest::DoorSysFile(lines);
}

TEST(ParseDropFileLineTest, DoorSys) {
  struct Case {
    std::string text;
    DropLineKind line;
    int32_t handle;
  };
  // The port's number becomes the handle, with COM0 meaning local. Letter case and the closing
  // colon do not matter: "com1" is serial port 1.
  const Case cases[] = {
      {DoorSys(), DropLineKind::kSerial, 2},
      {DoorSys({{1, "COM0:"}}), DropLineKind::kLocal, -1},
      {DoorSys({{1, "com1"}}), DropLineKind::kSerial, 1},
  };
  for (const Case& c : cases) {
    DropFileLine line;
    std::string problem;
    ASSERT_TRUE(ParseDropFileLine(DropFormat::kDoorSys, "DOOR.SYS", Bytes(c.text), &line, &problem))
        << problem;
    EXPECT_EQ(line.line, c.line);
    EXPECT_EQ(line.handle, c.handle);
    EXPECT_EQ(line.node, 3);
    EXPECT_EQ(line.speed, 19200);
  }
  const std::pair<std::string, std::string> bad[] = {
      {DoorSys({{1, "LPT1:"}}), "DOOR.SYS line 1 (comm port): \"LPT1:\" is not COM0 to COM255"},
      {DoorSys({{20, "RIP"}}), "DOOR.SYS line 20 (graphics): \"RIP\" is not GR, NG or 7E"},
      {DoorSys({{15, "high"}}), "DOOR.SYS line 15 (security level): \"high\" is not a number"},
      {DoorSys().substr(0, DoorSys().find("annie")),
       "DOOR.SYS line 36 (alias): missing, the file has 35 lines"},
      {DoorSys().substr(0, DoorSys().rfind("0\r\n")),
       "DOOR.SYS line 52 (messages left): missing, the file has 51 lines"},
  };
  for (const auto& [text, expected] : bad) {
    DropFileLine line;
    std::string problem;
    EXPECT_FALSE(ParseDropFileLine(DropFormat::kDoorSys, "DOOR.SYS", Bytes(text), &line, &problem));
    EXPECT_EQ(problem, expected);
  }
}

TEST(ParseDropFileLineTest, DorInfoDef) {
  struct Case {
    std::string name, text;
    int node;
    DropLineKind line;
  };
  // The node comes from the digits in the file's name, not from its text, so dorinfo12.def gives
  // 12. The name may carry a directory and be in either case.
  const Case cases[] = {
      {"DORINFO1.DEF", DorInfo(), 1, DropLineKind::kSerial},
      {"dorinfo12.def", DorInfo("COM0"), 12, DropLineKind::kLocal},
      {"/node4/DORINFO4.DEF", DorInfo(), 4, DropLineKind::kSerial},
  };
  for (const Case& c : cases) {
    DropFileLine line;
    std::string problem;
    ASSERT_TRUE(ParseDropFileLine(DropFormat::kDorInfo, c.name, Bytes(c.text), &line, &problem))
        << problem;
    EXPECT_EQ(line.node, c.node);
    EXPECT_EQ(line.line, c.line);
    EXPECT_EQ(line.speed, 38400);
  }
  const std::pair<std::string, std::string> bad[] = {
      {DorInfo("COM1", "2"), "DORINFO1.DEF line 10 (graphics): \"2\" is out of range (0 to 1)"},
      {DorInfo("COM1", "1", "lots"),
       "DORINFO1.DEF line 12 (minutes left): \"lots\" is not a number"},
      {DorInfo("PORT1"), "DORINFO1.DEF line 4 (comm port): \"PORT1\" is not COM0 to COM255"},
      {"MY BBS\nSYSOP\n\nCOM1\nfast\n",
       "DORINFO1.DEF line 5 (speed): \"fast\" does not start with a speed"},
  };
  for (const auto& [text, expected] : bad) {
    DropFileLine line;
    std::string problem;
    EXPECT_FALSE(
        ParseDropFileLine(DropFormat::kDorInfo, "DORINFO1.DEF", Bytes(text), &line, &problem));
    EXPECT_EQ(problem, expected);
  }
}

// EXITINFO.BBS by its size: RemoteAccess's names no line, QuickBBS's gives
// its speed; any other size is neither.
TEST(ParseDropFileLineTest, ExitInfoLayoutIsKnownByItsSize) {
  // The speed is a little-endian word at offset 0: bytes 00h 96h make 9600h, which is 38400. The
  // name at 241 is a length byte followed by its text, so 4 and "Zevi" belong together. The
  // replace swaps four bytes for four, keeping the size at 903, on which recognition depends.
  std::string quick(903, '\0');
  quick[0] = '\x00';
  quick[1] = '\x96';  // 38400
  quick[241] = 4;
  quick.replace(242, 4, "Zevi");
  const std::string ra(2363, '\0');
  struct Case {
    std::string bytes;
    DropFormat format;
    int32_t speed;
    std::string problem;
  };
  // 903 must match exactly, so 904 is refused, while 2363 is a minimum and 2367 still passes. An
  // all-zero file of 2363 bytes is accepted without a name, but one of 903 bytes is not. That
  // refused file must leave kNone and -1 behind, even though its first word would read as speed 0.
  const Case cases[] = {
      {quick, DropFormat::kExitInfoQuickBbs, 38400, ""},
      {ra, DropFormat::kExitInfoRa, -1, ""},
      {ra + "more", DropFormat::kExitInfoRa, -1, ""},
      {quick + "x", DropFormat::kNone, -1,
       "EXITINFO.BBS: 904 bytes, neither the RemoteAccess layout (2363 bytes or more) nor the "
       "QuickBBS layout (903 bytes)"},
      {std::string(903, '\0'), DropFormat::kNone, -1,
       "EXITINFO.BBS offset 241 (name): \"\" is empty"},
  };
  for (const Case& c : cases) {
    DropFileLine line;
    std::string problem;
    EXPECT_EQ(
        ParseDropFileLine(DropFormat::kExitInfo, "EXITINFO.BBS", Bytes(c.bytes), &line, &problem),
        c.problem.empty());
    EXPECT_EQ(problem, c.problem);
    EXPECT_EQ(line.format, c.format);
    EXPECT_EQ(line.speed, c.speed);
  }
}

}  // namespace
}  // namespace door
