#include "door/frame/text_helpers.h"

// Placeholder bodies; the helpers module replaces them.
namespace door {

LString UpperText(const LString& text) { return text; }
LString StyleCase(const LString& text) { return text; }
LString ReplaceAll(const LString& text, const LString&, const LString&) { return text; }
int32_t TextToInt(const LString&) { return 0; }
LString IntToText(int32_t value) { return LString(std::to_string(value)); }
void WriteAt(int16_t, int16_t, int16_t, int16_t, const LString&) {}
void WriteCharsAt(int16_t, int16_t, const LString&) {}

}  // namespace door
