// EXITINFO.BBS in the QuickBBS 2.x layout: 903 bytes, as Synchronet writes
// it for its "RBBS/QBBS/RemoteAccess" drop-file type and reads it back at
// these offsets. The session works on a RemoteAccess-layout record; the
// fields below with a place in both are carried over, and a write back
// patches only the fields the session changed into the image as it was
// read, so every other byte keeps its value.
#pragma once

#include <span>
#include <string>

#include "door/dropfile/drop_fields.h"
#include "door/frame/records.h"

namespace door::dropfile {

struct QuickBbsExitInfo : RecordImage<903> {
  static constexpr size_t kSize = 903;
  static constexpr size_t kBaudRate = 0;               // uint16
  static constexpr size_t kSystemCalls = 2;            // uint32
  static constexpr size_t kLastCallerName = 6;         // str35
  static constexpr size_t kName = 241;                 // str35
  static constexpr size_t kLocation = 277;             // str25
  static constexpr size_t kDataPhone = 319;            // str12
  static constexpr size_t kHomePhone = 332;            // str12
  static constexpr size_t kLastTime = 345;             // str5, HH:MM
  static constexpr size_t kLastDate = 351;             // str8, MM/DD/YY
  static constexpr size_t kAttrib = 360;               // bit 7 female; 0-6 as RemoteAccess's
  static constexpr size_t kFlags = 361;                // uint32, not carried over
  static constexpr size_t kCredit = 365;               // uint16
  static constexpr size_t kTimesPosted = 369;          // uint16
  static constexpr size_t kSecLvl = 373;               // uint16
  static constexpr size_t kTimes = 375;                // uint16, calls
  static constexpr size_t kUps = 377;                  // uint16
  static constexpr size_t kDowns = 379;                // uint16
  static constexpr size_t kUpK = 381;                  // uint16
  static constexpr size_t kDownK = 383;                // uint16
  static constexpr size_t kTodayK = 385;               // uint16
  static constexpr size_t kElapsed = 387;              // uint16, minutes used today
  static constexpr size_t kScreenLength = 389;         // uint16, the user's
  static constexpr size_t kTimeLimit = 435;            // uint16, the level's minutes a call
  static constexpr size_t kUserRecNum = 445;           // uint16
  static constexpr size_t kWantChat = 453;             // uint8
  static constexpr size_t kGraphicsMode = 646;         // uint8, this call's
  static constexpr size_t kSessionScreenLength = 648;  // uint16, this call's
  static constexpr size_t kChatReason = 651;           // str48
  static constexpr size_t kAnsiCapable = 701;          // uint8
  static constexpr uint8_t kFemaleBit = 0x80;
  static constexpr uint8_t kAnsiBit = 0x08;
};

// The facts of a QuickBBS-layout file, for a launcher and the session.
bool ReadQuickBbsExitInfo(const std::string& fileName, std::span<const uint8_t> bytes,
                          DropFields* out, std::string* problem);

// The RemoteAccess-layout record of a QuickBBS one: the fields with a place
// in both are set from it; every other field of *record stays.
void QuickBbsToRecord(const QuickBbsExitInfo& file, ExitInfoRecord* record);

// The fields the session changed since `read` (the record as it was made
// from *file) patched into *file; every other byte of *file stays. The
// minutes the door took off (DeductedTime) have no place of their own:
// they count as minutes used (Elapsed).
void PatchQuickBbs(const ExitInfoRecord& read, const ExitInfoRecord& now, QuickBbsExitInfo* file);

// After an outside program: the fields whose bytes differ between
// `written` (the file as the door left it) and `found` (as it is now) are
// taken into *record; the time limit moves by what the program added.
void MergeQuickBbs(const QuickBbsExitInfo& written, const QuickBbsExitInfo& found,
                   ExitInfoRecord* record);

}  // namespace door::dropfile
