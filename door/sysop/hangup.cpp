#include "door/sysop/hangup.h"

#include "door/frame/fossil_ops.h"
#include "door/frame/output.h"
#include "door/frame/pc_ops.h"
#include "door/frame/ra_data.h"
#include "door/frame/session.h"
#include "door/input/keys.h"
#include "platform/pc/memory.h"
#include "platform/pc/pc.h"

namespace door {

namespace {

// The BIOS keyboard buffer in segment 0040h: the low byte of the tail
// offset at 0000:041C, and the sixteen slots from 1Eh to 3Ch.
constexpr uint32_t kTailLowByte = 0x41C;
constexpr int kFirstSlot = 0x1E;
constexpr int kLastSlot = 0x3C;

// ALT-H as the keyboard BIOS stores it: no character, scan code 35.
constexpr uint8_t kAltHScanCode = 35;

// The modem is told to hang up at most this many times.
constexpr int kModemAttempts = 7;

// More keys than the sysop can have typed ahead; a keyboard source that
// never runs dry must not hold up the hang-up.
constexpr int kMaxKeysDropped = 4096;

[[noreturn]] void HangUpLocal() {
  if (Session.DoorDataLoaded) {
    // The notice that led here ("WAKE UP!", the lock-out's) is shown to the
    // sysop's displays before the screen is cleared for the hang-up's lines.
    ShowLocalScreen();
    for (int i = 0; i < kMaxKeysDropped && LocalKeyReady(); ++i) ReadKeyRaw();
    CloseDoorData();
    LocalClear();
    LocalWriteLine("ALT-H STUFFED IN KEYBOARD BUFFER");
    LocalWriteLine("THIS MAY NOT WORK ON EVERY PC/RA VERSION");
    Delay(1000);
    StuffKey(0, kAltHScanCode);
  }
  ExitProgram(0);
}

// Drops DTR for a moment; a modem that keeps the line after that is sent
// its escape and the hang-up command. Every text sent checks the carrier,
// so the first one after the line has gone ends the program. The notice
// that led here ("Time Up...", "WAKE UP!", the lock-out's) is on its way
// to the caller: it goes out before the purge, within the ending's bound,
// so that the purge drops only what a stalled line could not take.
void HangUpRemote() {
  FossilDrainOutput();
  FossilPurgeInput();
  FossilPurgeOutput();
  FossilSetDtr(false);
  Wait(30);
  FossilSetDtr(true);
  if (!FossilCarrier()) return;
  for (int attempt = 0; attempt < kModemAttempts; ++attempt) {
    FossilPurgeInput();
    FossilPurgeOutput();
    Wait(50);
    SendText("+++");
    Wait(150);
    SendText("ATH0\r\n");
    Wait(150);
  }
}

}  // namespace

void HangUp() {
  FossilEndingBegins();
  if (Session.LocalMode) HangUpLocal();
  HangUpRemote();
}

void StuffKey(uint8_t character, uint8_t scanCode) {
  platform::pc::Memory& mem = platform::pc::ThePc().Mem();
  int tail = mem.Peek(kTailLowByte);
  mem.Poke(platform::pc::Memory::Linear(0x40, static_cast<uint16_t>(tail)), character);
  mem.Poke(platform::pc::Memory::Linear(0x40, static_cast<uint16_t>(tail + 1)), scanCode);
  tail += 2;
  if (tail > kLastSlot) tail = kFirstSlot;
  mem.Poke(kTailLowByte, static_cast<uint8_t>(tail));
}

}  // namespace door
