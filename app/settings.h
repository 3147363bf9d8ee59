// The settings file zevlc.cfg: KEY=VALUE lines that lay out the list.
#pragma once

#include <cstdint>

#include "door/frame/lstring.h"

namespace app {

using door::LString;

struct ListSettings {
  LString Name, Location, Times, LogOn, LogOff, Line, Baud, Hana, TextColor, StartPos, Lines,
      BottomLine, PosXBottom, PosYBottom, PosXTotal, PosYTotal, HideSysop, BackColor;
};

inline ListSettings Settings;

// "a"-"z" to "A"-"Z"; everything else unchanged.
LString UpperAscii(const LString& text);
void ReadSettings();

}  // namespace app
