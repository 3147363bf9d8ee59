// Record images of RemoteAccess files: byte buffers with typed accessors
// at fixed offsets, little-endian. Bytes the door does not interpret stay
// as they were read. A text field is a length byte and N characters; a
// length byte larger than N reads as N.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <zevdoor/record_image.h>

#include "door/frame/lstring.h"

namespace door {

// EXITINFO.BBS, the drop file: one record of 2363 bytes.
struct ExitInfoRecord : RecordImage<2363> {
  static constexpr size_t kSize = 2363;
#define ZEV_U16(name, off) \
  uint16_t name() const { return U16(off); } \
  void Set##name(uint16_t v) { SetU16(off, v); }
#define ZEV_S16(name, off) \
  int16_t name() const { return S16(off); } \
  void Set##name(int16_t v) { SetS16(off, v); }
#define ZEV_U32(name, off) \
  uint32_t name() const { return U32(off); } \
  void Set##name(uint32_t v) { SetU32(off, v); }
#define ZEV_S32(name, off) \
  int32_t name() const { return S32(off); } \
  void Set##name(int32_t v) { SetS32(off, v); }
#define ZEV_U8(name, off) \
  uint8_t name() const { return U8(off); } \
  void Set##name(uint8_t v) { SetU8(off, v); }
#define ZEV_TEXT(name, off, max) \
  LString name() const { return Text(off, max); } \
  void Set##name(const LString& v) { SetText(off, max, v); }

  ZEV_S32(SystemCalls, 2)
  ZEV_TEXT(LastCallerName, 6, 35)
  ZEV_TEXT(UserName, 241, 35)
  ZEV_TEXT(Location, 277, 25)
  ZEV_TEXT(Address1, 354, 50)
  ZEV_TEXT(Address2, 405, 50)
  ZEV_TEXT(Address3, 456, 50)
  ZEV_TEXT(Handle, 507, 35)
  ZEV_TEXT(Comment, 543, 80)
  ZEV_U32(PasswordCrc, 624)
  ZEV_TEXT(DataPhone, 628, 15)
  ZEV_TEXT(VoicePhone, 644, 15)
  ZEV_TEXT(LastTime, 660, 5)
  ZEV_TEXT(LastDate, 666, 8)
  ZEV_U8(Attribute, 675)
  ZEV_U8(Attribute2, 676)
  uint8_t Flags(int set) const { return U8(677 + static_cast<size_t>(set)); }  // 0 = A .. 3 = D
  void SetFlags(int set, uint8_t v) { SetU8(677 + static_cast<size_t>(set), v); }
  ZEV_S32(Credit, 681)
  ZEV_S32(Pending, 685)
  ZEV_U16(MsgsPosted, 689)
  ZEV_U16(Security, 691)
  ZEV_S32(HighMsgRead, 693)
  ZEV_S32(Calls, 697)
  ZEV_S32(Uploads, 701)
  ZEV_S32(Downloads, 705)
  ZEV_S32(UploadsK, 709)
  ZEV_S32(DownloadsK, 713)
  ZEV_S32(TodayK, 717)
  ZEV_S16(Elapsed, 721)
  ZEV_U16(ScreenLength, 723)
  ZEV_U8(LastPwdChange, 725)
  ZEV_U16(Group, 726)
  ZEV_TEXT(FirstDate, 1128, 8)
  ZEV_TEXT(BirthDate, 1137, 8)
  ZEV_TEXT(SubDate, 1146, 8)
  ZEV_U8(Language, 1156)
  ZEV_U8(DateFormat, 1157)
  ZEV_TEXT(ForwardTo, 1158, 35)
  ZEV_U16(MsgArea, 1194)
  ZEV_U16(FileArea, 1196)
  ZEV_U8(Protocol, 1198)
  ZEV_U16(FileGroup, 1199)
  ZEV_U8(LastDobCheck, 1201)
  ZEV_U8(Sex, 1202)
  ZEV_U16(MsgGroup, 1207)
  ZEV_U8(Attribute3, 1209)
  ZEV_TEXT(Password, 1210, 15)
  ZEV_U16(TimeLimit, 1293)
  ZEV_S16(UserRecordNo, 1299)
  ZEV_U8(WantChat, 1317)
  ZEV_S16(DeductedTime, 1318)
  ZEV_TEXT(PageReason, 2182, 80)
  ZEV_U8(StatusPage, 2263)
};

// The first 6331 bytes of CONFIG.RA, read only.
struct RaConfigRecord : RecordImage<6331> {
  static constexpr size_t kSize = 6331;
  // The door reads the four texts below by their length byte alone, up to
  // the end of the record. A writer keeps each to this width, so that a
  // long value never runs over the board's next setting.
  static constexpr int kPathWidth = 60;
  static constexpr int kCommandWidth = 60;
  ZEV_TEXT(TextFilesPath, 812, 255)
  ZEV_U16(InactivityTimeout, 1479)
  ZEV_U8(StatusBarForeground, 1524)
  ZEV_U8(StatusBarBackground, 1525)
  // Command line of ALT-F1 .. ALT-F10, k = 1 .. 10.
  static constexpr int kKeyCommandWidth = 60;
  LString SysopKeyCommand(int k) const {
    return Text(1552 + 61 * static_cast<size_t>(k - 1), kKeyCommandWidth);
  }
  void SetSysopKeyCommand(int k, const LString& v) {
    SetText(1552 + 61 * static_cast<size_t>(k - 1), kKeyCommandWidth, v);
  }
  ZEV_TEXT(ChatCommand, 2822, 255)
  ZEV_TEXT(NodeMessagePath, 3027, 255)
  ZEV_TEXT(UploadCommand, 5167, 255)
};

// LIMITS.RA: records of 80 bytes, in rising order of level.
struct LimitsRecord : RecordImage<80> {
  static constexpr size_t kSize = 80;
  ZEV_U16(Level, 0)    // the security level
  ZEV_U16(Minutes, 2)  // the minutes a day allowed at that level
};

#undef ZEV_U16
#undef ZEV_S16
#undef ZEV_U32
#undef ZEV_S32
#undef ZEV_U8
#undef ZEV_TEXT

}  // namespace door
