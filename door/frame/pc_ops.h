// The door's PC operations: BIOS cursor and page, the console driver, the
// raw keyboard read, the retrace wait, and the local console (the sysop's
// screen outside the output path).
#pragma once

#include <zevdoor/files.h>
#include <zevdoor/sysop.h>

#include <cstdint>
#include <string>

#include "door/frame/lstring.h"

namespace door {

// 1-based column and row; the page is the session's ActivePage as the
// whole BX register, so the BIOS addresses page 0.
void SetCursorPos(int column, int row);
void GetCursorPos(int* column, int* row);
uint16_t GetActivePage();
// INT 29h: one character through the ANSI console driver.
void LocalWriteChar(uint8_t ch);
// LocalWriteChar for each byte in turn, stopping after the first one that
// leaves the row GetCursorPos reports past lastRow (1-based), or at the
// end; returns how many bytes it wrote (at least one when n > 0).
int LocalWriteUntilRowPast(const uint8_t* text, int n, int lastRow);
// DOS 07h: the next local key, waiting for one; an extended key gives 0
// first and its scan code on the next call.
uint8_t ReadKeyRaw();
// DOS 0Bh: a local key is waiting.
bool DosKeyWaiting();
void WaitRetrace();

// The same for a line longer than a text holds (CP437 bytes).
void ReportToSysop(const std::string& line);
// A plain pause in milliseconds (keys do not shorten it); the sysop's
// displays keep their pace through it.
void Delay(int ms);
// The local screen as it stands reaches the sysop's displays (the mirror,
// the terminal) before the door goes on, even within a display's pace: for
// a screen that is replaced at once, as a local hang-up replaces the last
// notice.
void ShowLocalScreen();

}  // namespace door
