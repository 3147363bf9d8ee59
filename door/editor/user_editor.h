// The sysop's full-screen editor of the caller's record (ALT-E).
#pragma once

#include "door/frame/records.h"

namespace door {

// Edits a copy of EXITINFO.BBS in the current directory on the local
// screen with the local keyboard, and writes the file back when the sysop
// saves. The session's own image is not touched: EditSessionRecord hands
// it over through the drop file before and after. A drop file that cannot
// be read, or replaced after the sysop saves, ends the program with the
// DOS error number after a one-line report naming the file and the reason.
// With a record, the editor starts from a copy of it instead of the file,
// and a save (which still writes the file) copies the edit into it.
void UserEditor(ExitInfoRecord* record = nullptr);

// ALT-E: the session's record handed over through the drop file, edited,
// and taken back. What the sysop saved is the session's record from then
// on, even when the file cannot be read back (that is told); without a
// save the file is read back as after any outside activity. When the
// hand-over fails, the editor works on the session's record itself.
void EditSessionRecord();

}  // namespace door
