// DoorSession: the door kit's global state, one instance for the program's
// lifetime. Each module sets the fields it owns.
#pragma once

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

  // Output path.
  int16_t LastForeground = -1;
  int16_t LastBackground = -1;
  bool TextChanged = false;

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
};

// The one session of the program.
inline DoorSession Session;

// Ends the program in place: the screen is shown, the host terminal
// restored and the exit code set.
[[noreturn]] void ExitProgram(int code);

}  // namespace door
