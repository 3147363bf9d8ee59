// The calls of the kit's public face that are no subsystem's own: the
// start of a door on the PC, the session's facts and the caller's record,
// the files, the codes' switches and the version.
#include <zevdoor/zevdoor.h>

#include "door/frame/session.h"
#include "door/frame/start.h"
#include "platform/pc/boot.h"
#include "platform/pc/pc.h"

namespace door {

namespace {

using platform::pc::ThePc;

// A null pointer becomes an empty string, so a name the door leaves out still reaches BootPc as
// text.
const char* OrEmpty(const char* text) {
  return text ? text : "";
}

// The caller's record while the drop file is loaded, else none.
const ExitInfoRecord* Record() {
  // The flag is tested as well as the pointer, so a record that exists before loading is done
  // counts as none. The session keeps ownership; the pointer is borrowed for the one call.
  return Session.DoorDataLoaded ? Session.ExitInfo.get() : nullptr;
}

// The same test as Record, but the record can be written through the result; only the two setters
// below use it.
ExitInfoRecord* RecordToChange() {
  return Session.DoorDataLoaded ? Session.ExitInfo.get() : nullptr;
}

}  // namespace

// The inner call has no arguments and so picks the other overload; it does not recurse. BootPc
// comes first because it takes the command line and the names.
void DoorStart(int argc, char** argv, const DoorNames& names) {
  platform::pc::BootPc(argc, argv, {OrEmpty(names.program), OrEmpty(names.settingsFile)});
  DoorStart();
}

// The ending is noted before ExitProgram, which publishes the node's last record with the ending's
// name and exit code; noted later, it would be missing there. A null run goes straight to a normal
// ending.
void DoorMain(int argc, char** argv, const DoorNames& names, void (*run)()) {
  DoorStart(argc, argv, names);
  if (run) run();
  NoteEnding(SessionEnding::kNormal);
  ExitProgram(0);
}

LString ProgramDirectory() {
  return Session.ProgramDir;
}

LString SharedDirectory() {
  return Session.SharedDir;
}

// Returned as stored, so it can be negative; the node state record writes such a number as 0.
int NodeNumber() {
  return Session.Node;
}

// This is not the FossilPort that the driver calls count from.
int PortNumber() {
  return Session.Port;
}

int32_t BaudRate() {
  return Session.BaudRate;
}

bool LocalSession() {
  return Session.LocalMode;
}

bool DoorDataLoaded() {
  return Session.DoorDataLoaded;
}

LString CallerName() {
  const ExitInfoRecord* r = Record();
  return r ? r->UserName() : LString();
}

// The text comes from the session, not the record; Record() serves only as the gate, so nothing
// the session holds shows while no drop file is loaded.
LString CallerFirstName() {
  return Record() ? Session.FirstName : LString();
}

LString CallerLastName() {
  return Record() ? Session.LastName : LString();
}

LString CallerHandle() {
  const ExitInfoRecord* r = Record();
  return r ? r->Handle() : LString();
}

LString CallerLocation() {
  const ExitInfoRecord* r = Record();
  return r ? r->Location() : LString();
}

// A result of 0 means either level 0 or no record; DoorDataLoaded tells them apart.
uint16_t CallerSecurity() {
  const ExitInfoRecord* r = Record();
  return r ? r->Security() : 0;
}

int32_t CallerCalls() {
  const ExitInfoRecord* r = Record();
  return r ? r->Calls() : 0;
}

uint16_t CallerScreenLength() {
  const ExitInfoRecord* r = Record();
  return r ? r->ScreenLength() : 0;
}

// The limit as the record has it, not the time left, which TimeLeftSeconds gives.
uint16_t CallerTimeLimit() {
  const ExitInfoRecord* r = Record();
  return r ? r->TimeLimit() : 0;
}

LString CallerComment() {
  const ExitInfoRecord* r = Record();
  return r ? r->Comment() : LString();
}

LString FileAreaName() {
  return Record() ? Session.FileAreaName : LString();
}

LString MessageAreaName() {
  return Record() ? Session.MsgAreaName : LString();
}

LString FileGroupName() {
  return Record() ? Session.FileGroupName : LString();
}

LString MessageGroupName() {
  return Record() ? Session.MsgGroupName : LString();
}

// Without a loaded record the level is dropped and the door is not told.
void SetCallerSecurity(uint16_t level) {
  if (ExitInfoRecord* r = RecordToChange()) r->SetSecurity(level);
}

void SetCallerComment(const LString& comment) {
  if (ExitInfoRecord* r = RecordToChange()) r->SetComment(comment);
}

// Both titles are replaced together, so a door changing one must pass the other again.
void SetStatusTitles(const LString& first, const LString& second) {
  Session.StatusTitle1 = first;
  Session.StatusTitle2 = second;
}

void SetStatusTexts(const LString& first, const LString& second, const LString& third) {
  Session.AppStatusText1 = first;
  Session.AppStatusText2 = second;
  Session.AppStatusText3 = third;
}

void SetCodesEnabled(bool enabled) {
  Session.CodesEnabled = enabled;
}

bool CodesEnabled() {
  return Session.CodesEnabled;
}

void SetDoorVersion(const LString& version) {
  Session.DoorVersion = version;
}

// The cast carries the mode's number over unchecked, so FileMode and OpenMode must number their
// modes alike.
int FileOpen(const LString& path, FileMode mode, int* handle) {
  return ThePc().Files().Open(path.str(), static_cast<platform::pc::OpenMode>(mode), handle);
}

int FileCreate(const LString& path, int* handle) {
  return ThePc().Files().Create(path.str(), handle);
}

int FileRead(int handle, void* buffer, uint32_t count, uint32_t* got) {
  return ThePc().Files().Read(handle, buffer, count, got);
}

int FileWrite(int handle, const void* buffer, uint32_t count, uint32_t* wrote) {
  return ThePc().Files().Write(handle, buffer, count, wrote);
}

int FileSeek(int handle, int64_t offset, int whence, int64_t* position) {
  return ThePc().Files().Seek(handle, offset, whence, position);
}

int FileSize(int handle, int64_t* size) {
  return ThePc().Files().Size(handle, size);
}

int FileClose(int handle) {
  return ThePc().Files().Close(handle);
}

int FileDelete(const LString& path) {
  return ThePc().Files().Delete(path.str());
}

int FileRename(const LString& from, const LString& to) {
  return ThePc().Files().Rename(from.str(), to.str());
}

bool FileExists(const LString& path) {
  return ThePc().Files().Exists(path.str());
}

// The macro is fixed when this source is compiled, so a door can compare the result with the macro
// in the header it was built against.
const char* KitVersion() {
  return ZEVDOOR_VERSION;
}

int KitVersionNumber() {
  return ZEVDOOR_VERSION_NUMBER;
}

}  // namespace door
