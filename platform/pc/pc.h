// The emulated PC the door runs on: real-mode memory with the BIOS data
// area and the colour text screen, the BIOS video and keyboard services,
// the ANSI console driver behind INT 29h, the local console, the FOSSIL
// driver, DOS services and the clock. The system code calls these exactly
// as it would call DOS and the BIOS; only platform/host knows about Linux.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/clock.h"
#include "platform/host/display.h"
#include "platform/host/keyboard.h"
#include "platform/host/line.h"
#include "platform/pc/ansi_console.h"
#include "platform/pc/dos_files.h"
#include "platform/pc/dos_memory.h"
#include "platform/pc/ems.h"
#include "platform/pc/fossil.h"
#include "platform/pc/local_console.h"
#include "platform/pc/memory.h"

namespace platform::pc {

struct DosTime {
  int hour, minute, second, hundredths;
};
struct DosDate {
  int year, month, day, dayOfWeek;
};

// What the PC is attached to. Pointers are borrowed; null means absent.
struct HostPieces {
  host::Clock* clock = nullptr;
  host::Keyboard* keyboard = nullptr;
  std::vector<host::Display*> displays;
  // True when standard output is not the sysop's terminal, so local
  // console lines are copied there as UTF-8.
  bool copyConsoleToStdout = true;
  // True when standard error is the same file as standard output (2>&1,
  // or both the sysop's terminal), so a report is not written there twice.
  bool stderrIsStdout = false;
  // True when standard output, or standard error, is the caller's own
  // connection (the line on descriptor 0, as a super-server passes it):
  // nothing for the sysop is written there, the lines go to the sysop log
  // (SetSysopLog) instead.
  bool stdoutIsCaller = false;
  bool stderrIsCaller = false;
  // False makes a given-up time slice return at once instead of blocking
  // for a tick (ZEVDOOR_NO_IDLE_BLOCK=1; for measuring what blocking saves).
  bool blockWhenIdle = true;
  // True when the sysop's terminal is one of the displays: a program the
  // door runs gets that terminal; otherwise it runs on a pseudo-terminal
  // drawn on the local screen.
  bool terminal = false;
  // Expanded memory in KiB (ZEVDOOR_EMS_KB); 0 means no manager.
  uint32_t emsKilobytes = 0;
};

// A program DOS is asked to run (4B00h), as the PC hands it over.
struct ExecRequest {
  std::string program;  // the path as the caller gave it
  std::string tail;     // the command tail, without its length byte and CR
  std::vector<std::string> environment;
  uint16_t psp = 0;  // the program's PSP in the arena
};
// How it ended: a DOS error when it could not start; otherwise its exit
// code and the kind of its end (0 normal, 1 Ctrl-C, 2 critical error, 3
// stayed resident keeping `keepParagraphs` of its main block).
struct ExecOutcome {
  int dosError = 0;
  uint8_t exitCode = 0;
  uint8_t kind = 0;
  uint16_t keepParagraphs = 0;
};

// What a given-up time slice wakes for: a key or a caller's byte, or one
// of them alone. Whichever it waits for, a line that hangs up wakes it.
enum class WakeOn { kAny, kKeyboard, kLine };

class Pc {
 public:
  explicit Pc(HostPieces host);
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  Memory& Mem() { return mem_; }
  // BIOS INT 10h: cursor (0-based column and row as DL/DH) of a page.
  void BiosSetCursor(int page, int column0, int row0);
  void BiosGetCursor(int page, int* column0, int* row0);
  int BiosActivePage();

  // INT 29h: fast console output through the ANSI console driver.
  void Int29(uint8_t ch);
  // INT 29h for a run of bytes: writes them in turn and stops after the
  // first that leaves page 0's cursor row (0-based) past lastRow0.
  // Returns how many it wrote.
  size_t Int29UntilRowPast(const uint8_t* text, size_t n, unsigned lastRow0) {
    return ansi_.WriteUntilRowPast(text, n, lastRow0);
  }
  AnsiConsole& Ansi() { return ansi_; }
  // The local console (window, attribute, clear, write with wrap).
  LocalConsole& Console() { return console_; }

  // DOS keyboard: function 0Bh (a key waiting) and 07h (read, waiting
  // on the keyboard alone; the caller's bytes do not wake it).
  bool DosKeyReady();
  uint8_t DosReadKey();

  Fossil& Int14() { return fossil_; }
  DosFiles& Files() { return files_; }

  DosTime GetTime();
  DosDate GetDate();
  host::Clock& Clock() { return *host_.clock; }

  // Gives up the rest of the time slice: shows the screen, sends what the
  // lines hold, then blocks in poll() for at most maxMs (one tick, about
  // 10 ms, unless the caller knows it may sleep longer) on what `on`
  // names. The lines are always watched for a hang-up, and a line with
  // unsent bytes wakes the slice when it can take more.
  static constexpr int kTickMs = 10;
  void ReleaseTimeSlice(int maxMs = kTickMs, WakeOn on = WakeOn::kAny);
  // Hands the screen to the displays (throttled unless forced).
  void Present(bool force = false);
  // Hands the screen as it stands to the displays and waits out a frame a
  // display holds back for its pace (at most one pace), so that a screen
  // about to be replaced at once is still shown.
  static constexpr int kShowScreenMaxMs = 150;
  void ShowScreen();
  // A plain pause of ms (keys do not shorten it): the screen is shown,
  // the lines' held output sent, and a frame a display held back is shown
  // when it is due, so the displays keep their pace through the pause.
  void Pause(int ms);
  // Around an external program: the host terminal as it was, then back.
  void SuspendDisplays();
  void ResumeDisplays();
  // Copies a sysop message line to standard output when that is not the
  // sysop's terminal (to the sysop log when standard output is the
  // caller's connection), and to standard error when that is a stream of
  // its own (SysopLinesOnStderr).
  void ConsoleEcho(const uint8_t* bytes, size_t n);
  // True when standard error is neither the caller's connection nor the
  // same file as standard output (the sysop's terminal or the copy's
  // file): every line for the sysop goes there too.
  bool SysopLinesOnStderr() const;
  // A failure the sysop must hear of, as one line: on the local console
  // (onScreen; copied to standard output when that is not the sysop's
  // terminal) or only in that copy, on standard error, and, with toLog, in
  // the sysop log. Where standard output or error is the caller's
  // connection, the line goes to the log in its place; it reaches the log
  // once whatever the ways.
  void Report(const uint8_t* text, size_t n, bool onScreen, bool toLog = false);
  // A line for standard error only. While the sysop's terminal shows the
  // door's screen and standard error is that terminal, the line waits
  // until the terminal is given back at the exit.
  void ErrorLine(const uint8_t* text, size_t n);
  // The sysop log: gets each line (UTF-8) that is meant for the log, and
  // each sysop line kept off a standard stream that is the caller's
  // connection (diverted true). Lines that come before it is set wait for
  // it; at the exit, diverted lines that found no log go to the system
  // log.
  using SysopLog = std::function<void(const std::string& utf8, bool diverted)>;
  void SetSysopLog(SysopLog log);

  // Program termination: screen shown, the caller's output sent (a line
  // that does not drain is given at most kExitDrainMs), displays
  // restored, exit code set.
  static constexpr int kExitDrainMs = 2000;
  [[noreturn]] void Exit(int code);
  // Tests replace the final step (which is std::exit).
  using ExitHook = void (*)(int code);
  void SetExitHook(ExitHook hook) { exitHook_ = hook; }

  // DOS environment: the value of a variable, empty when unset (DOS
  // cannot tell an empty variable from a missing one).
  std::string Env(const std::string& name) const;
  bool HasEnv(const std::string& name) const;

  // Program path as DOS gives it, and the arguments.
  std::string programPath;
  std::vector<std::string> args;
  // Where the program's settings and the files shipped with it are; empty
  // when they lie beside the program (ProgramPath's directory).
  std::string settingsDir;
  std::string sharedDir;

  // --- DOS memory, program execution and expanded memory ---
  // Lays out the DOS arena for the door from programPath, args and the
  // process environment, and installs the expanded-memory manager when
  // the host pieces ask for one. Called once before the door starts.
  void LoadProgram();
  DosMemory& Arena() { return dos_; }
  // INT 67h, or null when there is no expanded-memory manager.
  Ems* Expanded() { return ems_.get(); }
  void InstallEms(uint32_t kilobytes);
  // 35h: the interrupt vector (segment in the high word).
  uint32_t GetVector(uint8_t number) const;
  // 29h: parses a file name at `text` into the FCB at `fcb` (linear
  // addresses); mode bit 0 skips leading separators. Returns AL (0 no
  // wildcards, 1 wildcards); *consumed gets the bytes taken.
  uint8_t ParseFileName(uint32_t text, uint8_t mode, uint32_t fcb, uint16_t* consumed);
  // 4B00h: loads and runs the program whose zero-terminated path is at
  // `path` with the parameter block at `block` (linear addresses). 0 when
  // it ran, else the DOS error (carry set).
  int Exec(uint32_t path, uint32_t block);
  // 4Dh: exit code of the last program (kind in the high byte).
  uint16_t LastExitCode() const { return lastExit_; }
  // What runs a program: the host by default; tests put a fake in.
  using ProgramRunner = std::function<ExecOutcome(Pc& pc, const ExecRequest& request)>;
  void SetProgramRunner(ProgramRunner runner) { runner_ = std::move(runner); }

 private:
  // Milliseconds until the first frame a display holds back is due; -1
  // when none is.
  int FrameDueMs();
  // Runs a program on the host: the command interpreter's "/C" becomes
  // "-c" for a POSIX shell, the caller's line is its descriptor 3.
  ExecOutcome RunOnHost(const ExecRequest& request);

  HostPieces host_;
  Memory mem_;
  AnsiConsole ansi_;
  LocalConsole console_;
  Fossil fossil_;
  DosFiles files_;
  std::string echoLine_;
  std::vector<std::string> heldErrors_;  // UTF-8, for standard error at the exit
  // The sysop log, the lines waiting for it, and how many it was given.
  void ToLog(const std::string& utf8, bool diverted);
  SysopLog sysopLog_;
  std::vector<std::pair<std::string, bool>> heldLog_;
  size_t logged_ = 0;
  ExitHook exitHook_ = nullptr;
  DosMemory dos_{mem_};
  std::unique_ptr<Ems> ems_;
  uint16_t lastExit_ = 0;
  ProgramRunner runner_;
};

// The one PC of the program; installed by main or by a test fixture.
Pc& ThePc();
void InstallPc(Pc* pc);

}  // namespace platform::pc
