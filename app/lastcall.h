// LASTCALL.BBS: RemoteAccess's list of last callers, and the usage totals.
#pragma once

#include <zevdoor/lstring.h>
#include <zevdoor/record_image.h>

#include <cstdint>
#include <vector>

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

  // For the tools and tests that write the file; the door only reads it.
  void SetLine(uint8_t v) { SetU8(0, v); }
  void SetName(const LString& v) { SetText(1, 35, v); }
  void SetHandle(const LString& v) { SetText(37, 35, v); }
  void SetLocation(const LString& v) { SetText(73, 25, v); }
  void SetBaud(uint16_t v) { SetU16(99, v); }
  void SetTimes(int32_t v) { SetS32(101, v); }
  void SetLogOn(const LString& v) { SetText(105, 5, v); }
  void SetLogOff(const LString& v) { SetText(111, 5, v); }
};

inline int32_t CallerCount = 0;
inline int32_t MinutesUsed = 0;

void AddSession(const LString& logOn, const LString& logOff);

// LASTCALL.BBS open for reading. Whole records are read ahead in chunks;
// the file is at its end when the records handed out reach the size it
// had when it was opened or rewound.
struct LastCallFile {
  LString path;
  int handle = -1;
  int64_t size = 0;      // bytes
  int64_t position = 0;  // bytes of the records handed out
  std::vector<uint8_t> buffer;
  size_t next = 0;  // the next byte of the buffer not handed out
  size_t fill = 0;  // bytes in the buffer
};

// Opens the file read only. A failure stops the program with a run-time
// error report and the DOS error number as exit code.
void OpenLastCallFile(const LString& path, LastCallFile* file);
bool LastCallFileAtEnd(const LastCallFile& file);
// The next record; a missing or partial record stops the program with
// exit code 100.
void ReadLastCall(LastCallFile* file, LastCallRecord* record);
// Back to the first record; the size is taken again.
void RewindLastCallFile(LastCallFile* file);
void CloseLastCallFile(LastCallFile* file);

// The counting pass: CallerCount and MinutesUsed over every record with a
// speed, then the file is rewound. The local text attribute becomes 15.
void CountCallers(LastCallFile* file);

}  // namespace app
