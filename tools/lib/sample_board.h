// The sample board, the same bytes on every run (a fixed seed, no clock):
//   RA/        CONFIG.RA, LIMITS.RA, FILES.RA, MESSAGES.RA, FGROUPS.RA,
//              MGROUPS.RA and LASTCALL.BBS with 40 invented callers
//   node1/     EXITINFO.BBS of the sysop at the console
//   zevlc.cfg  a list layout that matches the background
//   LASTCALL1.ANS  the background: CP437 block art in ANSI colours
// The door goes beside zevlc.cfg; run it with RA=DIR/RA from DIR/node1
// (tools/demo.sh does that on a copy of examples/board).
#pragma once

#include <string>

namespace zevtools {

// Writes the sample board into directory (made when missing); false and
// why when a file cannot be written.
bool WriteSampleBoard(const std::string& directory, std::string* why);

}  // namespace zevtools
