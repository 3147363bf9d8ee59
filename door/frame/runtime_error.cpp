/*
 * Turns a failed file operation's error number into words and ends the program, using one text for
 * both the local console and the session log.
 */
#include "door/frame/runtime_error.h"

#include "door/frame/pc_ops.h"
#include "door/frame/session.h"
#include "door/frame/text_helpers.h"

namespace door {

LString RunTimeErrorMeaning(int code) {
  switch (code) {
    case 2: return "file not found";
    case 3: return "path not found";
    case 4: return "too many open files";
    case 5: return "file access denied";
    case 6: return "invalid file handle";
    case 17: return "not same device";
    case 19: return "disk write-protected";
    case 29: return "write fault";
    case 30: return "read fault";
    case 100: return "disk read error";
    case 101: return "disk write error";
    // The number itself still shows in RunTimeError's line, so an unlisted code stays
    // identifiable.
    default: return "I/O error";
  }
}

void RunTimeError(int code, const LString& path) {
  LString line = "■ Run-time error "_cp + IntToText(code) + " (" + RunTimeErrorMeaning(code) +
                 "): " + ShownPath(path);
  LocalWriteLine(line);
  // Must precede ExitProgram, whose LogSessionEnd reads the noted ending; with none noted the log
  // would say just "ended".
  NoteEnding(SessionEnding::kRunTimeError, line);
  ExitProgram(code);
}

}  // namespace door
