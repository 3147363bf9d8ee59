#include "door/frame/ra_data.h"

#include "door/frame/session.h"

// Placeholder bodies; the RemoteAccess data module replaces them.
namespace door {

void OpenDoorData() {}
void CloseDoorData() { Session.DoorDataLoaded = false; }
void WriteExitInfo() {}
void ReadExitInfo() {}
LString RaFilePath(const LString& name) { return name; }

}  // namespace door
