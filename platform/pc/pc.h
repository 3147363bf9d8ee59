// The emulated PC the door runs on: real-mode memory with the BIOS data
// area and the colour text screen, the BIOS video and keyboard services,
// the ANSI console driver behind INT 29h, the local console, the FOSSIL
// driver, DOS services and the clock. The system code calls these exactly
// as it would call DOS and the BIOS; only platform/host knows about Linux.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/clock.h"
#include "platform/host/display.h"
#include "platform/host/keyboard.h"
#include "platform/host/line.h"
#include "platform/pc/ansi_console.h"
#include "platform/pc/dos_files.h"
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
  // False makes a given-up time slice return at once instead of blocking
  // for a tick (ZEVDOOR_NO_IDLE_BLOCK=1; for measuring what blocking saves).
  bool blockWhenIdle = true;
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
  // Around an external program: the host terminal as it was, then back.
  void SuspendDisplays();
  void ResumeDisplays();
  // Copies a sysop message line to standard output when that is not the
  // sysop's terminal.
  void ConsoleEcho(const uint8_t* bytes, size_t n);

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

 private:
  HostPieces host_;
  Memory mem_;
  AnsiConsole ansi_;
  LocalConsole console_;
  Fossil fossil_;
  DosFiles files_;
  std::string echoLine_;
  ExitHook exitHook_ = nullptr;
};

// The one PC of the program; installed by main or by a test fixture.
Pc& ThePc();
void InstallPc(Pc* pc);

}  // namespace platform::pc
