// The settings file zevlc.cfg: KEY=VALUE lines that lay out the list.
#pragma once

#include <zevdoor/lstring.h>

#include <cstdint>

#include "app/text_reader.h"

namespace app {

using door::LString;

struct ListSettings {
  LString Name, Location, Times, LogOn, LogOff, Line, Baud, Hana, TextColor, StartPos, Lines,
      BottomLine, PosXBottom, PosYBottom, PosXTotal, PosYTotal, HideSysop, BackColor;
};

inline ListSettings Settings;

// The line classes ReadSettingLine reports in its status.
inline constexpr uint16_t kSettingLine = 0;
inline constexpr uint16_t kSettingsEnd = 1;
inline constexpr uint16_t kSettingComment = 2;

// "a"-"z" to "A"-"Z"; everything else unchanged.
LString UpperAscii(const LString& text);

// Reads the next line of a KEY=VALUE file. Returns true when the file was
// already at its end (then nothing is read, the value is emptied, the key
// kept and the status is kSettingsEnd). Otherwise one line is read:
// an empty line or one whose first character is in commentChars gives
// kSettingComment with key and value empty; a line with "=" gives
// kSettingLine with both sides of the first "=" upper-cased; a line
// without "=" gives kSettingLine with an empty key and the line unchanged
// as the value. Blanks are never removed.
bool ReadSettingLine(TextReader* file, LString* key, LString* value, const LString& commentChars,
                     uint16_t* status);

// Reads zevlc.cfg from the program's directory into Settings. Without the
// file the program ends (exit code 0) after two lines for the sysop.
void ReadSettings();

// A numeric setting as a number: the value without the blanks around it,
// through TextToInt (0 when it is empty or not a number).
int32_t SettingNumber(const LString& value);

}  // namespace app
