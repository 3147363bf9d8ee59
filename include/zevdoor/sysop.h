// The sysop's side: the status bar on the local rows 24 and 25, the hot
// keys, node messages, the local console outside the output path, and the
// one way a failure is told.
//
// The status bar has ten pages, F1-F10 at the sysop's keyboard: the
// caller's data (1-5), the hot keys (6), the kit (7), the page reason and
// the door's first text (8), the door's own page (9), blank (10). Each line
// starts with one of the door's two titles.
//
// The hot keys (extended keys at the sysop's keyboard, once the drop file
// is loaded): ALT-C chat, ALT-J a shell, ALT-E the user editor, ALT-G line
// noise, ALT-L lock-out (ends with kLockOut), ALT-H hang-up (ends with
// kSysopHangUp), ALT-S security, ALT-U upload, PgUp/PgDn five minutes more
// or less, ALT-F1..F10 the board's commands. Any other extended key is the
// door's own (SetSysopKeyHook).
#pragma once

#include <zevdoor/export.h>
#include <zevdoor/lstring.h>

#include <cstdint>

namespace door {

// The two titles every status line starts with, the first for row 24 and
// the second for row 25 (e.g. "ZEVRUN │" and " LAST CALLERS │"); empty
// until set. Shown at the bar's next drawing.
ZEVDOOR_API void SetStatusTitles(const LString& first, const LString& second);
// The door's texts of the bar: first behind the second title on page 8;
// second and third behind the titles on page 9. Empty at the start.
ZEVDOOR_API void SetStatusTexts(const LString& first, const LString& second, const LString& third);
// Draws status page n (1-10; other values draw nothing) and makes it the
// page the watch keeps drawing. Before the drop file is loaded there is no
// bar.
ZEVDOOR_API void DrawStatusPage(int n);

// The door's own status page, page 9: called each time the page is drawn
// (about once a second while it shows), it may put new texts in the
// page's two lines (they start as the second and third of SetStatusTexts
// and are kept for the next drawing). It must be quick and must not send
// anything. nullptr (the start) takes the hook away.
using StatusPageHook = void (*)(LString* line1, LString* line2);
ZEVDOOR_API void SetStatusPageHook(StatusPageHook hook);

// The door's own sysop keys: called with each extended local key that is
// no hot key of the kit (256 + scan code), while the drop file is loaded;
// the key is then returned by GetKey (keys.h) as before. nullptr (the
// start) takes the hook away.
using SysopKeyHook = void (*)(int32_t key);
ZEVDOOR_API void SetSysopKeyHook(SysopKeyHook hook);

// Waits for a local key, carries out the hot key it stands for (or the
// door's hook) and returns its code (256 + scan code for an extended key).
// Endings: as the hot keys above; the wait as GetKey's.
ZEVDOOR_API int32_t SysopKeys();

// Shows a message the board left for this node (NODEn.RA in the board's
// node-message directory) to the caller and deletes it; nothing when there
// is none. The watch calls it by itself about once a second.
ZEVDOOR_API void ShowNodeMessage();

// The local console alone (the sysop's screen), nothing to the caller:
// the window that what follows is written in and cleared (columns left to
// right, rows top to bottom, 1-based; at first the whole 80 x 25 screen,
// rows 24 and 25 being the status bar's), the attribute of what follows
// (16 * background + foreground), a clear of the window, a text, a text
// and a line end.
ZEVDOOR_API void LocalWindow(int left, int top, int right, int bottom);
ZEVDOOR_API void LocalTextAttr(uint8_t attribute);
ZEVDOOR_API void LocalClear();
ZEVDOOR_API void LocalWrite(const LString& text);
ZEVDOOR_API void LocalWriteLine(const LString& text);

// A failure the sysop must hear of, the one way the kit tells one: a line
// on the local console, on standard error and in the session log (a
// standard stream that is the caller's connection gets nothing). Ends
// nothing.
ZEVDOOR_API void ReportToSysop(const LString& line);
// A line on standard error only, for the sysop who started the door.
ZEVDOOR_API void ErrorLine(const LString& line);

}  // namespace door
