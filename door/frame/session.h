// DoorSession: the door kit's global state, one instance for the program's
// lifetime. Each module sets the fields it owns. How a session ends
// (SessionEnding, NoteEnding, ExitProgram) is in the public ending.h.
#pragma once

#include <zevdoor/ending.h>

#include <cstdint>
#include <memory>

#include "door/frame/lstring.h"
#include "door/frame/records.h"

namespace door {

struct DoorSession {
  // Command line and session kind (start-up).
  int16_t Port = -1;
  int16_t Node = -1;
  int32_t BaudRate = -1;
  bool LocalMode = false;
  int16_t FossilPort = -1;
  uint16_t Multitasker = 0;
  uint16_t VideoSegment = 0xB800;
  uint16_t ActivePage = 0;
  uint16_t PageOffset = 0;
  LString ProgramDir;
  // The files shipped with an installed door (the sample background),
  // ending with a separator; empty when they lie in ProgramDir.
  LString SharedDir;

  // Output path.
  int16_t LastForeground = -1;
  int16_t LastBackground = -1;
  bool TextChanged = false;
  // The caller has been sent something since the terminal was last left
  // in its defaults (FossilLeaveTerminal), and the last two bytes sent
  // (the earlier one in the high byte): a CR LF there has ended the line.
  bool CallerTerminalUsed = false;
  uint16_t CallerLastBytes = 0;

  // Code expansion.
  bool CodesEnabled = true;
  LString DoorVersion;

  // RemoteAccess data, present from OpenDoorData to CloseDoorData.
  bool DoorDataLoaded = false;
  std::unique_ptr<ExitInfoRecord> ExitInfo;
  std::unique_ptr<RaConfigRecord> RaConfig;
  bool TimeLimitDiffers = false;
  LString FileAreaName, FileAreaPath, MsgAreaName, FileGroupName, MsgGroupName;
  LString FirstName, LastName;

  // Session watch.
  int32_t SessionStart = 0;
  int32_t LastActivity = 0;
  int32_t IdleSeconds = 0;
  bool WatchEnabled = true;
  int32_t TickCount = 0;

  // Status bar.
  LString StatusTitle1, StatusTitle2;
  LString AppStatusText1, AppStatusText2, AppStatusText3;

  // External programs.
  LString SwapDirectory;

  // What the door is doing, for the node's state record: set where a
  // page, the totals, a window, the editor, a program or an ending begins
  // (SetDoing, NoteEnding).
  LString Doing;

  // Session log: how the session ends (the first ending noted stands), the
  // text of a start-up or run-time error, and what the log has had (the
  // caller's name stays for the ending line after the drop file is gone).
  SessionEnding Ending = SessionEnding::kNone;
  LString EndingText;
  bool LogStarted = false;
  LString LogCaller;
  bool LogReported = false;
};

// The one session of the program.
inline DoorSession Session;

}  // namespace door
