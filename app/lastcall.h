// LASTCALL.BBS: RemoteAccess's list of last callers, and the usage totals.
#pragma once

#include <cstdint>

#include "door/frame/lstring.h"
#include "door/frame/records.h"

namespace app {

using door::LString;

// One 118-byte record.
struct LastCallRecord : door::RecordImage<118> {
  static constexpr size_t kSize = 118;
  uint8_t Line() const { return U8(0); }
  LString Name() const { return Text(1, 35); }
  LString Handle() const { return Text(37, 35); }
  LString Location() const { return Text(73, 25); }
  uint16_t Baud() const { return U16(99); }
  int32_t Times() const { return S32(101); }
  LString LogOn() const { return Text(105, 5); }
  LString LogOff() const { return Text(111, 5); }
};

inline int32_t CallerCount = 0;
inline int32_t MinutesUsed = 0;

void AddSession(const LString& logOn, const LString& logOff);

}  // namespace app
