// The sysop's full-screen editor of the caller's record (ALT-E).
#pragma once

#include "door/frame/records.h"

namespace door {

// Edits a copy of EXITINFO.BBS in the current directory on the local
// screen with the local keyboard, and writes the file back when the sysop
// saves. The session's own image is not touched: the hot key hands it over
// through the drop file before and after. A drop file that cannot be read,
// or replaced after the sysop saves, ends the program with the DOS error
// number after a one-line report naming the file and the reason.
// With a record, the editor starts from a copy of it instead of the file,
// and a save (which still writes the file) copies the edit into it.
void UserEditor(ExitInfoRecord* record = nullptr);

}  // namespace door
