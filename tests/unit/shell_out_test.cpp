// Running programs from a session: the command interpreter's tail, the
// swap directory from TEMP, the directory and the drop file around the
// run, the caller's data quoted in a command line, the interpreter's
// choice and its failures, the caller's line as descriptor 3, and a
// headless program's keys.
#include "door/exec/shell_out.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "door/exec/swap_engine.h"
#include "door/frame/records.h"
#include "door/frame/session_log.h"
#include "platform/host/line_fd.h"
#include "platform/host/line_telnet.h"
#include "tests/support/fake_host.h"
#include "tests/support/scratch_dir.h"

namespace {

using door::ExitInfoRecord;
using door::LString;
using door::Session;
using platform::pc::ExecOutcome;
using platform::pc::ExecRequest;
using platform::pc::Pc;
using zevtest::ReadFile;
using zevtest::ScopedEnv;

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string Exists(const std::string& path) {
  return std::filesystem::exists(path) ? path + " exists" : "";
}

class ShellOutTest : public zevtest::PcTest {
 protected:
  void SetUp() override {
    PcTest::SetUp();
    pc->SetProgramRunner(nullptr);  // these tests run real programs
    std::filesystem::create_directories(dir.path() + "/temp");
    Session.LocalMode = true;
    Session.Port = 2;
    Session.Node = 1;
    Session.BaudRate = 0;
    info.SetUserName("John Smith");
    info.SetSecurity(30);
    zevtest::WriteFile("EXITINFO.BBS", std::string(info.bytes.begin(), info.bytes.end()));
    Session.ExitInfo = std::make_unique<ExitInfoRecord>(info);
    Session.DoorDataLoaded = true;
    Environment();
  }
  // The door's environment block as at start-up, from the variables now.
  void Environment() { pc->LoadProgram(); }
  // A program that records what it was asked to run.
  void FakeProgram(ExecOutcome outcome = {}) {
    pc->SetProgramRunner([this, outcome](Pc&, const ExecRequest& r) {
      runs.push_back(r);
      return outcome;
    });
  }
  std::string Temp() { return dir.path() + "/temp"; }

  zevtest::ScratchDir dir;
  ScopedEnv comspec{"COMSPEC", "/bin/sh"};
  ScopedEnv temp{"TEMP", nullptr};
  ExitInfoRecord info;
  std::vector<ExecRequest> runs;
};

TEST_F(ShellOutTest, TheInterpreterGetsSlashCAndTheExpandedLineCutTo127) {
  struct Case {
    std::string command, tail;
  } cases[] = {
      {"DOOR.EXE /P*P", "/C DOOR.EXE /P2"},
      {"", ""},
      {std::string(200, 'x'), "/C " + std::string(124, 'x')},
  };
  temp.Set(Temp().c_str());
  Environment();
  FakeProgram();
  for (const Case& c : cases) {
    runs.clear();
    door::ShellOut(LString(c.command));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, "/bin/sh");
    EXPECT_EQ(runs[0].tail, c.tail);
  }
}

// Where a cut would fall after a value went in, the value decides which
// end of the sysop's command is lost (a redirection, a closing quote):
// such a line is not run, and the sysop is told on the local screen.
TEST_F(ShellOutTest, ALineTheValuesMakeTooLongIsNotRunAtAll) {
  struct Case {
    std::string handle, command;
    bool runs;
  } cases[] = {
      {"Joe", "echo @HANDLE@ > out.txt", true},
      {"Joe", "echo @HANDLE@ " + std::string(107, 'x') + " > o.txt", true},  // 127 exactly
      {"Joey", "echo @HANDLE@ " + std::string(107, 'x') + " > o.txt", false},
      {std::string(35, '*'), "echo @HANDLE@ > out.txt", false},  // quoting makes it long
      {"Joe", std::string(120, 'x') + " *N > out.txt", false},
      // Longer than a text holds before the tail is even made.
      {std::string(35, '$'), "echo @HANDLE@ @HANDLE@ @HANDLE@ @HANDLE@ > out.txt", false},
  };
  temp.Set(Temp().c_str());
  Environment();
  FakeProgram();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handle + " / " + c.command);
    runs.clear();
    Session.ExitInfo->SetHandle(LString(c.handle));
    pc->Console().SetWindow(1, 1, 80, 25);
    door::ShellOut(LString(c.command));
    EXPECT_EQ(runs.size(), c.runs ? 1u : 0u);
    if (c.runs) {
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_LE(runs[0].tail.size(), 127u);
      EXPECT_EQ(runs[0].tail.substr(runs[0].tail.size() - 4), ".txt");
    }
  }
  std::string screen;
  for (int row = 1; row <= 25; ++row) screen += Row(row) + "\n";
  EXPECT_NE(screen.find("Not run: with its values filled in, the command is longer than 127"),
            std::string::npos);
}

TEST_F(ShellOutTest, TheSwapFileGoesIntoTempWithOrWithoutItsSeparator) {
  for (std::string value : {Temp(), Temp() + "/", Temp() + "\\"}) {
    SCOPED_TRACE(value);
    Session.SwapDirectory = LString();
    temp.Set(value.c_str());
    Environment();
    std::vector<std::string> seen;
    pc->SetProgramRunner([&](Pc&, const ExecRequest&) {
      for (auto& e : std::filesystem::directory_iterator(Temp()))
        seen.push_back(e.path().filename().string());
      return ExecOutcome{};
    });
    door::ShellOut("run");
    ASSERT_EQ(seen.size(), 1u) << "one swap file in TEMP during the run";
    EXPECT_EQ(seen[0][0], '.') << "hidden";
    EXPECT_TRUE(std::filesystem::is_empty(Temp())) << "and none after it";
  }
  // Without TEMP it is made in the current directory.
  Session.SwapDirectory = LString();
  temp.Set(nullptr);
  Environment();
  int hidden = 0;
  pc->SetProgramRunner([&](Pc&, const ExecRequest&) {
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
      hidden += e.path().filename().string()[0] == '.';
    return ExecOutcome{};
  });
  door::ShellOut("run");
  EXPECT_EQ(hidden, 1);
  // A TEMP that does not exist: no swap space, nothing runs.
  Session.SwapDirectory = LString();
  temp.Set((Temp() + "/missing").c_str());
  Environment();
  FakeProgram();
  EXPECT_EQ(door::ExecWithSwap("run"), door::kRunNoSpace);
  EXPECT_TRUE(runs.empty());
}

// A swap that cannot be made runs nothing, and says so once: what (the
// directory or file and the setting behind it), why, on the local screen,
// on standard error and in the session log. The session goes on, and no
// swap file stays behind. A TEMP is taken as given, never cut: one whose
// swap file name fits the engine's 80 characters is used as it is.
TEST_F(ShellOutTest, ASwapThatCannotBeMadeIsToldOnceAndNothingRuns) {
  const std::string log = dir.path() + "/session.log";
  ScopedEnv logEnv("ZEVDOOR_LOG", log.c_str());
  door::InstallSysopLog();
  // Directories whose whole path is n characters.
  auto named = [&](size_t n) {
    return dir.path() + "/" + std::string(n - dir.path().size() - 1, 'd');
  };
  const std::string seventy = named(70), hundred = named(100), node = named(100) + "n";
  for (const std::string& d : {seventy, hundred, node.substr(0, 100)})
    std::filesystem::create_directories(d);
  zevtest::WriteFile(Temp() + "/file", "x");
  struct Case {
    const char* what;
    std::string temp;  // empty: unset, with the node directory below current
    std::string nodeDir;
    bool full;          // the file size limit stands for a full disk
    std::string says;   // empty: the program runs
    std::string place;  // where the swap file goes or would go
  } cases[] = {
      {"TEMP of 70", seventy, "", false, "", seventy},
      {"TEMP missing", Temp() + "/missing", "", false,
       "cannot make a swap file in TEMP=" + Temp() + "/missing/: No such file or directory",
       Temp()},
      {"TEMP a file", Temp() + "/file", "", false,
       "cannot make a swap file in TEMP=" + Temp() + "/file/: Not a directory", Temp()},
      {"TEMP full", Temp(), "", true, "no room for the swap file " + Temp() + "/.", Temp()},
      {"TEMP of 100", hundred, "", false,
       "a swap file in TEMP=" + hundred +
           "/ would have a name of 110 characters, over the "
           "swap engine's 80; set TEMP to a shorter directory",
       hundred},
      {"node directory of 100", "", node.substr(0, 100), false,
       "a swap file in the node directory " + node.substr(0, 100) +
           "/ (TEMP is unset) would have a name of 110 characters, over the swap engine's 80; "
           "set TEMP to a shorter directory",
       node.substr(0, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session.SwapDirectory = LString();
    temp.Set(c.temp.empty() ? nullptr : c.temp.c_str());
    Environment();
    if (!c.nodeDir.empty()) std::filesystem::current_path(c.nodeDir);
    std::filesystem::remove(log);
    pc->Console().SetWindow(1, 1, 80, 25);
    pc->Console().Clear();
    runs.clear();
    bool swapFileDuring = false;
    pc->SetProgramRunner([&](Pc&, const ExecRequest& r) {
      runs.push_back(r);
      for (auto& e : std::filesystem::directory_iterator(c.place))
        swapFileDuring = swapFileDuring || e.path().filename().string()[0] == '.';
      return ExecOutcome{};
    });
    struct rlimit was {};
    getrlimit(RLIMIT_FSIZE, &was);
    if (c.full) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit small = was;
      small.rlim_cur = 4096;
      setrlimit(RLIMIT_FSIZE, &small);
    }
    testing::internal::CaptureStderr();
    door::ShellOut("run");
    const std::string stderrText = testing::internal::GetCapturedStderr();
    if (c.full) setrlimit(RLIMIT_FSIZE, &was);
    if (!c.nodeDir.empty()) std::filesystem::current_path(dir.path());

    std::string screen;
    for (int row = 1; row <= 25; ++row) screen += Row(row);
    const std::string logText = ReadFile(log);
    if (c.says.empty()) {
      EXPECT_EQ(runs.size(), 1u);
      EXPECT_TRUE(swapFileDuring) << "the swap file is in " << c.place;
      EXPECT_EQ(screen.find("Not run"), std::string::npos) << screen;
    } else {
      EXPECT_TRUE(runs.empty());
      const std::string line = "\xfe Not run: " + c.says;
      EXPECT_NE(screen.find(line), std::string::npos) << screen;
      EXPECT_EQ(Count(stderrText, "Not run: "), 1) << stderrText;
      EXPECT_NE(stderrText.find(c.says), std::string::npos) << stderrText;
      EXPECT_EQ(Count(logText, "Not run: "), 1) << logText;
      EXPECT_NE(logText.find(" message=\"\u25a0 Not run: " + c.says), std::string::npos) << logText;
    }
    // The session goes on, and nothing stays behind.
    EXPECT_TRUE(Session.DoorDataLoaded);
    for (const std::string& d : {c.place, dir.path()})
      for (auto& e : std::filesystem::directory_iterator(d))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  }
}

// A swap file that a program made read-only cannot be removed after the
// run: the sysop is told its name, once.
TEST_F(ShellOutTest, ASwapFileThatCannotBeRemovedIsToldWithItsName) {
  temp.Set(Temp().c_str());
  Environment();
  std::string name;
  pc->SetProgramRunner([&](Pc&, const ExecRequest&) {
    for (auto& e : std::filesystem::directory_iterator(Temp())) {
      name = e.path().string();
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_read);
    }
    return ExecOutcome{};
  });
  testing::internal::CaptureStderr();
  door::ShellOut("run");
  const std::string stderrText = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(Count(stderrText, "The swap file " + name + " cannot be removed: "), 1) << stderrText;
  std::string screen;
  for (int row = 1; row <= 25; ++row) screen += Row(row);
  EXPECT_NE(screen.find("\xfe The swap file " + name + " cannot be removed: the file is read-only"),
            std::string::npos)
      << screen;
}

TEST_F(ShellOutTest, DirectoryComesBackAndTheDropFileIsReadBack) {
  // A real program: it goes elsewhere and raises the caller's security.
  const std::string drop = dir.path() + "/EXITINFO.BBS";
  door::ShellOut(
      LString("cd / && printf d | dd of=" + drop + " bs=1 seek=691 conv=notrunc 2>/dev/null"));
  EXPECT_EQ(std::filesystem::current_path().string(), dir.path());
  EXPECT_EQ(Session.ExitInfo->Security(), 100);

  // The drop file was written before the run with the session's data.
  Session.ExitInfo->SetSecurity(55);
  FakeProgram();
  std::string during;
  pc->SetProgramRunner([&](Pc&, const ExecRequest&) {
    during = ReadFile(drop);
    std::filesystem::current_path("/");
    return ExecOutcome{};
  });
  // The swap file is in the current directory (TEMP is unset): the run
  // must find it again although the program changed directory.
  door::ShellOut("x");
  ASSERT_EQ(during.size(), ExitInfoRecord::kSize);
  EXPECT_EQ(static_cast<uint8_t>(during[691]), 55);
  EXPECT_EQ(std::filesystem::current_path().string(), dir.path());
}

TEST_F(ShellOutTest, TheCallersDataCanAddWordsButNeverRunAnything) {
  struct Case {
    const char* code;
    void (*set)(ExitInfoRecord&, const LString&);
    std::string value;
    std::string words;  // what the program gets, one word a line
  } cases[] = {
      {"@HANDLE@", [](ExitInfoRecord& r, const LString& v) { r.SetHandle(v); }, "x; touch pwned",
       "x;\ntouch\npwned\n"},
      {"@HANDLE@", [](ExitInfoRecord& r, const LString& v) { r.SetHandle(v); },
       "$(touch pwned)`touch pwned`", "$(touch\npwned)`touch\npwned`\n"},
      {"@LOCATION@", [](ExitInfoRecord& r, const LString& v) { r.SetLocation(v); },
       "a|touch pwned&>pwned", "a|touch\npwned&>pwned\n"},
      {"@NAME@", [](ExitInfoRecord& r, const LString& v) { r.SetUserName(v); }, "* ~ $HOME 'q\" \\",
       "*\n~\n$HOME\n'q\"\n\\\n"},
      {"*L", [](ExitInfoRecord& r, const LString& v) { r.SetUserName(v); }, "Ann {a,b};#c",
       "{a,b};#c\n"},
      // A line break in a value cannot end the command.
      {"@DATA@", [](ExitInfoRecord& r, const LString& v) { r.SetDataPhone(v); }, "1\n2", "12\n"},
      // Codes in a value stay as they are: a code taken out of it must not
      // leave a quote or an escape without its character.
      {"@HANDLE@", [](ExitInfoRecord& r, const LString& v) { r.SetHandle(v); },
       "*S; touch pwned *N@DATE@", "*S;\ntouch\npwned\n*N@DATE@\n"},
      {"@HANDLE@", [](ExitInfoRecord& r, const LString& v) { r.SetHandle(v); },
       "@LOCATION@;touch pwned", "@LOCATION@;touch\npwned\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    c.set(*Session.ExitInfo, LString(c.value));
    door::ShellOut(LString(std::string("printf '%s\\n' ") + c.code + " > out.txt"));
    EXPECT_EQ(ReadFile("out.txt"), c.words);
    EXPECT_EQ(Exists("pwned"), "");
    std::filesystem::remove("pwned");
  }
  // Nor can it where the sysop put the macro in quotes of either kind.
  Session.ExitInfo->SetHandle("a';touch pwned;'\"$(touch pwned)\"");
  door::ShellOut("printf '%s\\n' '@HANDLE@' \"@HANDLE@\" > out.txt");
  EXPECT_EQ(Exists("pwned"), "");
  // Inside quotes the value stays one literal piece of the quoted text: a
  // quote in it closes nothing, so the sysop's own text after it stays
  // quoted too.
  const std::string value = "it's \"$x\" `y` \\;*S@X";
  Session.ExitInfo->SetHandle(LString(value));
  door::ShellOut("printf '%s\\n' '@HANDLE@;touch pwned' \"@HANDLE@;touch pwned\" > out.txt");
  EXPECT_EQ(ReadFile("out.txt"), value + ";touch pwned\n" + value + ";touch pwned\n");
  EXPECT_EQ(Exists("pwned"), "");
  // A backslash the command puts right before the macro stays a backslash
  // and takes nothing of the value.
  Session.ExitInfo->SetHandle(";touch pwned;\"");
  door::ShellOut("printf '%s\\n' a\\@HANDLE@ \"a\\@HANDLE@\" > out.txt");
  EXPECT_EQ(ReadFile("out.txt"), "a\\;touch\npwned;\"\na\\;touch pwned;\"\n");
  EXPECT_EQ(Exists("pwned"), "");
}

TEST_F(ShellOutTest, TheInterpreterIsComspecElseShellElseSh) {
  struct Case {
    const char *comspec, *shell;
    std::string program;
    uint16_t result;
  } cases[] = {
      {"/bin/sh", "/bin/false", "/bin/sh", 0},
      {nullptr, "/bin/bash", "/bin/bash", 0},
      {nullptr, nullptr, "/bin/sh", 0},
      {"/bin/no-such-sh", nullptr, "", 0x0302},
  };
  ScopedEnv shell("SHELL", nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    comspec.Set(c.comspec);
    shell.Set(c.shell);
    Environment();
    EXPECT_EQ(door::ExecWithSwap("exit 0"), c.result);
  }
  // COMSPEC too long for the stub's path area is refused; nothing runs.
  const std::string longPath = "/" + std::string(81, 'a');
  comspec.Set(longPath.c_str());
  Environment();
  FakeProgram();
  EXPECT_EQ(door::ExecWithSwap("exit 0"), door::kRunStubNotPlaced);
  EXPECT_TRUE(runs.empty());
}

TEST_F(ShellOutTest, ExitCodesComeBackAndTheSessionGoesOn) {
  EXPECT_EQ(door::ExecWithSwap("exit 255"), 0x00FF);
  EXPECT_EQ(door::ExecWithSwap("no-such-command-here 2>/dev/null"), 127);
  EXPECT_EQ(door::ExecWithSwap("kill -INT $$"), 0x0100) << "ended by Ctrl-C";
  // A program that deletes the drop file ends the session as a missing one.
  EXPECT_PROGRAM_EXIT(door::ShellOut("rm EXITINFO.BBS"), 0);
}

TEST_F(ShellOutTest, EnvLookupReadsTheDoorsEnvironmentBlock) {
  ScopedEnv a("ZEVTEST_VAR", "one=two");
  ScopedEnv b("ZEVTEST_VARX", "other");
  Environment();
  struct Case {
    const char* name;
    std::string value;
  } cases[] = {{"ZEVTEST_VAR", "one=two"},
               {"ZEVTEST_VARX", "other"},
               {"ZEVTEST_VA", ""},
               {"zevtest_var", ""},
               {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(door::EnvLookup(c.name).str(), c.value) << c.name;
  // Set after start-up: the block is as DOS built it.
  ScopedEnv late("ZEVTEST_LATE", "x");
  EXPECT_EQ(door::EnvLookup("ZEVTEST_LATE").str(), "");

  struct Path {
    std::string in, out;
  } paths[] = {{"", ""}, {"C:\\TMP", "C:\\TMP\\"}, {"C:\\TMP\\", "C:\\TMP\\"}, {"/tmp/", "/tmp/"}};
  for (const Path& p : paths) EXPECT_EQ(door::AddBackslash(LString(p.in)).str(), p.out);
}

// The caller's line on descriptor 3: as it is for a plain line, through
// the door (IAC doubled, commands taken out) for a telnet line.
class ShellOutLineTest : public ShellOutTest {
 protected:
  void Attach(bool telnet) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer = fds[1];
    std::string error;
    std::unique_ptr<platform::host::Line> opened;
    if (telnet) {
      opened = platform::host::MakeTelnetLine(fds[0], true, &error);
    } else {
      auto fd = std::make_unique<platform::host::FdLine>(fds[0], true);
      ASSERT_TRUE(fd->Prepare(&error)) << error;
      opened = std::move(fd);
    }
    ASSERT_NE(opened, nullptr) << error;
    pc->Int14().AttachLine(0, std::move(opened));
    Session.LocalMode = false;
    Session.Port = Session.FossilPort = 1;
    Session.BaudRate = 38400;
  }
  void TearDown() override {
    if (peer >= 0) ::close(peer);
    ShellOutTest::TearDown();
  }
  std::string Drain() {
    std::string got;
    char buf[256];
    pollfd p{peer, POLLIN, 0};
    while (::poll(&p, 1, 200) > 0) {
      ssize_t n = ::read(peer, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  int peer = -1;
};

TEST_F(ShellOutLineTest, APlainLineIsDescriptorThree) {
  Attach(false);
  ASSERT_EQ(::write(peer, "up", 2), 2);
  door::ShellOut("printf 'fd=%s\\377' \"$ZEVDOOR_LINE_FD\" >&3; head -c 2 <&3 > in.txt");
  EXPECT_EQ(Drain(), "fd=3\377");
  EXPECT_EQ(ReadFile("in.txt"), "up");
}

TEST_F(ShellOutLineTest, ATelnetLineKeepsItsDoublingThroughTheRelay) {
  Attach(true);
  Drain();  // the door's offers
  ASSERT_EQ(::write(peer, "u\377\377p", 4), 4);
  door::ShellOut("printf 'a\\377b' >&3; head -c 3 <&3 > in.txt");
  EXPECT_EQ(Drain(), "a\377\377b");
  EXPECT_EQ(ReadFile("in.txt"), "u\377p");
}

TEST_F(ShellOutLineTest, AProgramThatClosesItsLineLeavesTheDoorsLineWhole) {
  for (bool telnet : {false, true}) {
    SCOPED_TRACE(telnet ? "telnet" : "fd");
    Attach(telnet);
    Drain();
    door::ShellOut("exec 3>&-; sleep 0.1");
    door::ShellOut("printf z >&3");
    EXPECT_EQ(Drain(), "z");
    ::close(peer);
    peer = -1;
  }
}

TEST_F(ShellOutLineTest, ACallerWhoHungUpDuringTheRunEndsTheSessionAfterIt) {
  for (bool telnet : {false, true}) {
    SCOPED_TRACE(telnet ? "telnet" : "fd");
    Attach(telnet);
    ::close(peer);
    peer = -1;
    EXPECT_PROGRAM_EXIT(door::ShellOut("printf gone >&3 2>/dev/null; true"), 0);
    EXPECT_NE(Row(1).find("Carrier"), std::string::npos) << Row(1);
  }
}

TEST_F(ShellOutTest, AHeadlessProgramReadsTheLocalKeysAndTheScreenComesBack) {
  const std::string before = Row(1) + Row(12) + Row(25);
  keyboard.Type("echo typed > keys.txt\rexit\r");
  door::ShellOut("");
  EXPECT_EQ(ReadFile("keys.txt"), "typed\n");
  EXPECT_EQ(Row(1) + Row(12) + Row(25), before);
}

}  // namespace
