// The codes a text may hold; SendText (output.h) expands them, in this
// order, each step open to what the step before it put in:
//
// Colour codes: Ctrl-K "[" b f and "@X" b f, b the background 0-7 and f the
//   foreground 0-F (hexadecimal): "@X1Ehello" is yellow on blue. A digit
//   out of range keeps the value of the code before it.
// The clear screen: ESC "[2J" clears both screens before the rest is shown.
// Star codes (a board's command-line codes): *F first name, *L last name,
//   *R record number, *T minutes left, *0 the file area's path, *B speed,
//   *N node, *P port, *C the command interpreter.
// Macros: @NAME@ @FIRST@ @LAST@ @HANDLE@ @LOCATION@ @SECURITY@ @CALLS@
//   @TIMELEFT@ @ELAPSED@ @UPLOADS@ @DOWNLOADS@ @UPLOADSK@ @DOWNLOADSK@
//   @TODAYK@ @DATA@ @VOICE@ @FILEAREA@ @MSGAREA@ @FILEGROUP@ @MSGGROUP@
//   @USERBEFORE@ @SYSTEMCALLS@ @BAUD@ @TIME@ @DATE@ @VERSION@ (the door's
//   version, SetDoorVersion).
// The caller's values go in as harmless text (CallerText): a caller's name
// can neither colour nor move anything. The codes of the caller's record
// expand only while the drop file is loaded (dropfile.h).
//
// The colour-code macros below build a colour code in the source:
//   door::SendText(ZEVDOOR_COLOUR("1", "E") "hello");   // yellow on blue
#pragma once

#include <zevdoor/export.h>
#include <zevdoor/lstring.h>

// The colour code for background b ("0"-"7") and foreground f ("0"-"F"),
// as a string literal to join with others.
#define ZEVDOOR_COLOUR(b, f) "@X" b f
// The clear screen, as a string literal.
#define ZEVDOOR_CLEAR "\x1b[2J"

namespace door {

// The text with every code expanded as SendText expands it (the clear
// screen is carried out on both screens, not returned).
ZEVDOOR_API LString ExpandCodes(const LString& text);
// A text that came from a caller or a file (a name, a location, a line of
// a wall) with ESC and the control bytes terminals act on left out, so that
// it can neither move the cursor, clear, make the terminal answer nor change
// its modes. Glyph bytes stay, and so does the "@X" colour code; the Ctrl-K
// "[" colour code stays only with keepCtrlKCodes.
ZEVDOOR_API LString CallerText(const LString& text, bool keepCtrlKCodes);
// Codes on (the start) or off: while off, texts go out exactly as given.
ZEVDOOR_API void SetCodesEnabled(bool enabled);
ZEVDOOR_API bool CodesEnabled();
// What @VERSION@ stands for (empty until set).
ZEVDOOR_API void SetDoorVersion(const LString& version);

}  // namespace door
