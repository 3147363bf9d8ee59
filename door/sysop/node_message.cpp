#include "door/sysop/node_message.h"

#include "door/frame/output.h"
#include "door/frame/pc_ops.h"
#include "door/frame/session.h"
#include "door/frame/text_helpers.h"
#include "door/input/keys.h"
#include "door/input/watch.h"
#include "door/sysop/hotkeys.h"
#include "door/text/text_file.h"
#include "platform/pc/pc.h"

namespace door {

namespace {

constexpr int32_t kPollStep = 4;
constexpr uint8_t kRule = 196;  // ─
// More keys than anyone types ahead, and more bytes than a caller's
// terminal sends for one key: a source that never runs dry must not keep
// the door at the prompt.
constexpr int kMaxLocalKeys = 256;
constexpr int kMaxCallerBytes = 4096;

// True while a message is on the screen. The display's own output runs
// the watch, whose full checks come back here; they must not show the
// same file a second time inside the first.
bool gShowing = false;

struct ShowingGuard {
  ShowingGuard() { gShowing = true; }
  ~ShowingGuard() { gShowing = false; }
  ShowingGuard(const ShowingGuard&) = delete;
  ShowingGuard& operator=(const ShowingGuard&) = delete;
};

LString FileName() {
  return "NODE" + IntToText(Session.Node) + ".RA";
}

// The message file as a DOS path: the directory, a separator and the name,
// with doubled separators made single, so a directory given with or
// without its trailing separator (either kind) names the same file.
LString MessagePath(const LString& directory) {
  return SingleSeparators(directory + "\\" + FileName());
}

// The test runs at every full check of the watch. A file that is not
// there is the usual answer, and finding that out means reading the whole
// directory for the name in any letter case; the files' kept answer
// spares that while the directory is unchanged.
bool CanOpen(const LString& path) {
  auto& files = platform::pc::ThePc().Files();
  if (!files.Exists(path.str())) return false;
  int handle = -1;
  if (files.Open(path.str(), platform::pc::OpenMode::kRead, &handle) != 0) return false;
  return files.Close(handle) == 0;
}

// Blocks until the sysop or the caller presses a key; the watch keeps
// running meanwhile, and a caller who hangs up ends the session at once
// rather than at the inactivity ending.
void WaitForEitherSide() {
  while (!RemoteCharReady() && !LocalKeyReady()) {
    CarrierCheck();
    Wait(kPollStep);
  }
}

// The path of the last look, kept with what it was made of: the look runs
// at every full check of the watch, and the directory and the node rarely
// change during a session.
struct KeptPath {
  bool made = false;
  int16_t node = 0;
  LString directory;
  LString path;
};
KeptPath gKept;

const LString& PathFor(const LString& directory) {
  if (!gKept.made || gKept.node != Session.Node || !(gKept.directory == directory)) {
    gKept.node = Session.Node;
    gKept.directory = directory;
    gKept.path = MessagePath(directory);
    gKept.made = true;
  }
  return gKept.path;
}

}  // namespace

void ShowNodeMessage() {
  if (gShowing || !Session.RaConfig) return;
  const LString directory = Session.RaConfig->NodeMessagePath();
  const LString path = PathFor(directory);
  if (!CanOpen(path)) return;
  ShowingGuard guard;

  ClearScreen();
  SendColouredLine(0, 11, LString::Repeat(' ', 28) + "Online message recieved");
  SendColoured(0, 8, LString::Repeat(kRule, 80));
  CursorTo(1, 3);
  ShowTextFile(FileName(), directory);
  platform::pc::ThePc().Files().Delete(path.str());  // a file that stays is shown again later

  SendColoured(0, 8, LString::Repeat(kRule, 30));
  SendColoured(0, 15, "[ KEY TO CONTINUE ]");
  SendColoured(0, 8, LString::Repeat(kRule, 31));

  WaitForEitherSide();
  // The sysop's key is carried out when it is a hot key; the caller's is
  // dropped. Neither reaches the application.
  for (int i = 0; i < kMaxLocalKeys && LocalKeyReady(); ++i) SysopKeys();
  for (int i = 0; i < kMaxCallerBytes && RemoteCharReady(); ++i) RemoteRead();
  SetCursorPos(1, 1);
}

}  // namespace door
