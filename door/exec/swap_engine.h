// The swap engine: runs a program with nearly all of the door's DOS memory
// copied out to expanded memory or a hidden swap file and given back to
// DOS. Only the first 109 paragraphs of the door's main block stay, with a
// small resident stub in them, while the program runs.
#pragma once

#include <cstdint>
#include <string>

#include "door/frame/lstring.h"

namespace door {

// Paragraphs of the main block that stay in memory: the PSP and the stub.
inline constexpr uint16_t kKeptParagraphs = 109;
// The part of the kept area the stub takes, from PSP offset 5Ch.
inline constexpr uint16_t kStubOffset = 0x5C;
inline constexpr uint16_t kStubBytes = kKeptParagraphs * 16 - kStubOffset;  // 1652

// Media and mode bits.
inline constexpr uint16_t kSwapEms = 0x0001;
inline constexpr uint16_t kSwapXms = 0x0002;
inline constexpr uint16_t kSwapFile = 0x0004;
inline constexpr uint16_t kSwapXmsFirst = 0x0010;
inline constexpr uint16_t kSwapKeepEnvironment = 0x4000;

// Results of PrepareSwap.
inline constexpr int16_t kPreparedEms = 1;
inline constexpr int16_t kPreparedFile = 4;
inline constexpr int16_t kNoSwapSpace = -1;
inline constexpr int16_t kStubNotPlaced = -2;

// Results of a run besides the program's own exit word.
inline constexpr uint16_t kRunNoSpace = 0x0101;
inline constexpr uint16_t kRunStubNotPlaced = 0x0102;
inline constexpr uint16_t kRunRefused = 0x0300;  // + the low byte of the DOS error
inline constexpr uint16_t kRunBlockMissing = 0x0501;
inline constexpr uint16_t kRunSwapOutFailed = 0x0502;

// The longest program path the stub holds (its area is 82 bytes).
inline constexpr int kMaxProgramPath = 81;

// Where the engine's resident code starts, in paragraphs from the door's
// PSP. It must lie above the kept area, or copying it there would
// overwrite it; tests move it to see the stub refused.
inline uint16_t SwapCodeParagraph = 0x0100;

// Measures the door's memory and reserves the swap space: the media the
// mode allows, EMS before the swap file. Returns 1 (EMS), 4 (file), -1 (no
// space) or -2 (the stub cannot be placed).
int16_t PrepareSwap(uint16_t mode, const LString& directory);

// Why the last PrepareSwap or SwapRun did not run the program, as the
// sysop reads it (what, where and why, CP437); empty when it ran. A swap
// file that cannot be removed is told at once, not here.
const std::string& LastSwapProblem();

// Runs the program with the command tail, the door swapped out; needs a
// successful PrepareSwap just before. Returns the program's exit word
// (kind of end in the high byte) or one of the run's result codes. A door
// that cannot take its memory back ends with exit code 255.
uint16_t SwapRun(uint16_t mode, const LString& program, const LString& tail);

}  // namespace door
