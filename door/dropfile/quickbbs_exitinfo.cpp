/*
 * Carries a caller's data between a QuickBBS file image and the session's record. Two tables,
 * kNumbers and kTexts, pair a file offset with the record's getter and setter, and the same tables
 * drive reading, patching and merging; sex, elapsed minutes and the time limit need their own
 * rules and are handled beside them. QuickBbsToRecord makes the first record, PatchQuickBbs later
 * brings the door's changes to the image, and MergeQuickBbs brings an outside program's changes
 * back. The last two work from differences, so each needs the matching earlier snapshot.
 */
#include "door/dropfile/quickbbs_exitinfo.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

namespace door::dropfile {

namespace {

using Q = QuickBbsExitInfo;
using R = ExitInfoRecord;

int64_t Clamp(int64_t v, int64_t low, int64_t high) {
  return std::min(std::max(v, low), high);
}

// A number with a place in both layouts. The QuickBBS side is 1, 2 or 4
// bytes without sign; a value that does not fit is held at its end.
struct NumberField {
  // The offset also identifies the field, as PatchQuickBbs uses it to spot the screen length.
  size_t at;
  int bytes;
  int64_t (*get)(const R&);
  void (*set)(R&, int64_t);
};

int64_t FileNumber(const Q& q, const NumberField& f) {
  return f.bytes == 1 ? q.U8(f.at) : f.bytes == 2 ? q.U16(f.at) : q.U32(f.at);
}

void SetFileNumber(Q* q, const NumberField& f, int64_t v) {
  if (f.bytes == 1)
    q->SetU8(f.at, static_cast<uint8_t>(Clamp(v, 0, UINT8_MAX)));
  else if (f.bytes == 2)
    q->SetU16(f.at, static_cast<uint16_t>(Clamp(v, 0, UINT16_MAX)));
  else
    q->SetU32(f.at, static_cast<uint32_t>(Clamp(v, 0, UINT32_MAX)));
}

// Holds a value at the ends of the record's type instead of letting it wrap: a file count of 40000
// becomes 32767 in an int16_t.
template <typename T>
T Fit(int64_t v) {
  return static_cast<T>(Clamp(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// The lambdas capture nothing, which lets them convert to the plain function pointers of
// NumberField. `type` has to be the setter's own type for Fit to hold the value at the right ends.
#define ZEV_NUMBER(at, bytes, name, type)                      \
  {                                                            \
    at, bytes, [](const R& r) -> int64_t { return r.name(); }, \
        [](R& r, int64_t v) { r.Set##name(Fit<type>(v)); }     \
  }

const NumberField kNumbers[] = {
    ZEV_NUMBER(Q::kSystemCalls, 4, SystemCalls, int32_t),
    ZEV_NUMBER(Q::kCredit, 2, Credit, int32_t),
    ZEV_NUMBER(Q::kTimesPosted, 2, MsgsPosted, uint16_t),
    ZEV_NUMBER(Q::kSecLvl, 2, Security, uint16_t),
    ZEV_NUMBER(Q::kTimes, 2, Calls, int32_t),
    ZEV_NUMBER(Q::kUps, 2, Uploads, int32_t),
    ZEV_NUMBER(Q::kDowns, 2, Downloads, int32_t),
    ZEV_NUMBER(Q::kUpK, 2, UploadsK, int32_t),
    ZEV_NUMBER(Q::kDownK, 2, DownloadsK, int32_t),
    ZEV_NUMBER(Q::kTodayK, 2, TodayK, int32_t),
    ZEV_NUMBER(Q::kScreenLength, 2, ScreenLength, uint16_t),
    ZEV_NUMBER(Q::kUserRecNum, 2, UserRecordNo, int16_t),
    ZEV_NUMBER(Q::kWantChat, 1, WantChat, uint8_t),
    // The option bits 0-6 mean the same in both; bit 7 is the female bit
    // here and quiet mode there.
    {Q::kAttrib, 1, [](const R& r) -> int64_t { return r.Attribute() & 0x7F; },
     [](R& r, int64_t v) {
       // Only bits 0-6 come from the file; the record's quiet bit stays. A record of 80h and a
       // file byte of 08h give 88h.
       r.SetAttribute(static_cast<uint8_t>((r.Attribute() & 0x80) | (v & 0x7F)));
     }},
};
#undef ZEV_NUMBER

// The female bit against RemoteAccess's sex (2 female); male has no place.
bool FileFemale(const Q& q) {
  return q.U8(Q::kAttrib) & Q::kFemaleBit;
}
void SetFileFemale(Q* q, bool female) {
  q->SetU8(Q::kAttrib, static_cast<uint8_t>(female ? q->U8(Q::kAttrib) | Q::kFemaleBit
                                                   : q->U8(Q::kAttrib) & ~Q::kFemaleBit));
}

// A text with a place in both; dates are written with "/" here and "-"
// there.
struct TextField {
  size_t at;
  int max;
  // Member pointers, so one loop can serve every text; `max` is the room in the file, not in the
  // record.
  LString (R::*get)() const;
  void (R::*set)(const LString&);
  bool date;
};

const TextField kTexts[] = {
    {Q::kLastCallerName, 35, &R::LastCallerName, &R::SetLastCallerName, false},
    {Q::kName, 35, &R::UserName, &R::SetUserName, false},
    {Q::kLocation, 25, &R::Location, &R::SetLocation, false},
    {Q::kDataPhone, 12, &R::DataPhone, &R::SetDataPhone, false},
    {Q::kHomePhone, 12, &R::VoicePhone, &R::SetVoicePhone, false},
    {Q::kLastTime, 5, &R::LastTime, &R::SetLastTime, false},
    {Q::kLastDate, 8, &R::LastDate, &R::SetLastDate, true},
    {Q::kChatReason, 48, &R::PageReason, &R::SetPageReason, false},
};

LString Swapped(LString text, uint8_t from, uint8_t to) {
  for (int i = 0; i < text.size(); ++i)
    if (text[i] == from) text.Set(i, to);
  return text;
}

}  // namespace

bool ReadQuickBbsExitInfo(const std::string& fileName, std::span<const uint8_t> bytes,
                          DropFields* out, std::string* problem) {
  // The size must match exactly: the copy below fills a fixed array of kSize bytes, and a
  // RemoteAccess file is larger.
  if (bytes.size() != Q::kSize) {
    *problem = fileName + ": " + std::to_string(bytes.size()) +
               " bytes where the QuickBBS layout has " + std::to_string(Q::kSize);
    return false;
  }
  Q q;
  std::copy(bytes.begin(), bytes.end(), q.bytes.begin());
  const LString name = q.Text(Q::kName, 35);
  if (name.empty()) {
    *problem = fileName + " offset " + std::to_string(Q::kName) + " (name): \"\" is empty";
    return false;
  }
  // minutesLeft and the node are left unset because the layout has neither, so FillRecord keeps
  // the time limit that QuickBbsToRecord set.
  DropFields f;
  f.line.format = DropFormat::kExitInfoQuickBbs;
  f.line.fileName = fileName;
  f.line.speed = q.U16(Q::kBaudRate);
  f.name = name.str();
  f.location = q.Text(Q::kLocation, 25).str();
  f.security = q.U16(Q::kSecLvl);
  // Either the user's option or this call's graphics mode is enough, so an option byte of 0 with
  // graphics mode 1 still turns ANSI on in the record.
  f.ansi = (q.U8(Q::kAttrib) & Q::kAnsiBit) != 0 || q.U8(Q::kGraphicsMode) != 0;
  f.screenLength = q.U16(Q::kScreenLength);
  f.userRecord = static_cast<int16_t>(q.U16(Q::kUserRecNum));
  *out = f;
  return true;
}

void QuickBbsToRecord(const Q& file, R* record) {
  for (const NumberField& f : kNumbers) f.set(*record, FileNumber(file, f));
  for (const TextField& f : kTexts) {
    LString text = file.Text(f.at, f.max);
    (record->*f.set)(f.date ? Swapped(text, '/', '-') : text);
  }
  // A clear bit gives 0, not male, because the file cannot tell male from unknown.
  record->SetSex(FileFemale(file) ? 2 : 0);
  record->SetElapsed(Fit<int16_t>(file.U16(Q::kElapsed)));
  record->SetTimeLimit(file.U16(Q::kTimeLimit));
}

void PatchQuickBbs(const R& read, const R& now, Q* file) {
  for (const NumberField& f : kNumbers) {
    // The two records are compared, not the record with the file, so a value held at its end on
    // reading is not written back. A file count of 3000000000 reads as 2147483647 and, if
    // unchanged, keeps its bytes.
    if (f.get(now) == f.get(read)) continue;
    SetFileNumber(file, f, f.get(now));
    // The screen length of this call goes with the user's.
    if (f.at == Q::kScreenLength) file->SetU16(Q::kSessionScreenLength, now.ScreenLength());
  }
  for (const TextField& f : kTexts) {
    const LString text = (now.*f.get)();
    if (text == (read.*f.get)()) continue;
    file->SetText(f.at, f.max, f.date ? Swapped(text, '-', '/') : text);
  }
  if ((now.Sex() == 2) != (read.Sex() == 2)) SetFileFemale(file, now.Sex() == 2);
  // The minutes the door took off count as minutes used; the limit moves
  // by what the door added to it.
  const int64_t used = static_cast<int64_t>(now.Elapsed()) - read.Elapsed() + now.DeductedTime() -
                       read.DeductedTime();
  // With 20 minutes used in the file, Elapsed going from 20 to 25 and DeductedTime from 0 to 10
  // gives 15 more, so 35 is written. The sum is held at 32767, the most the record's Elapsed can
  // take.
  if (used != 0)
    file->SetU16(Q::kElapsed,
                 static_cast<uint16_t>(Clamp(file->U16(Q::kElapsed) + used, 0, INT16_MAX)));
  // Only the difference is applied, since the record's limit may be a companion's minutes left. A
  // record going from 25 to 40 moves a file limit of 60 to 75.
  if (now.TimeLimit() != read.TimeLimit())
    file->SetU16(Q::kTimeLimit,
                 static_cast<uint16_t>(Clamp(static_cast<int64_t>(file->U16(Q::kTimeLimit)) +
                                                 now.TimeLimit() - read.TimeLimit(),
                                             0, UINT16_MAX)));
}

void MergeQuickBbs(const Q& written, const Q& found, R* record) {
  // Two file images are compared, so a field the program left alone keeps the record's value,
  // including what the file had to clamp. Where the file did change, its value replaces the
  // record's.
  for (const NumberField& f : kNumbers)
    if (FileNumber(found, f) != FileNumber(written, f)) f.set(*record, FileNumber(found, f));
  for (const TextField& f : kTexts) {
    const LString text = found.Text(f.at, f.max);
    if (text == written.Text(f.at, f.max)) continue;
    (record->*f.set)(f.date ? Swapped(text, '/', '-') : text);
  }
  if (FileFemale(found) != FileFemale(written)) record->SetSex(FileFemale(found) ? 2 : 0);
  if (found.U16(Q::kElapsed) != written.U16(Q::kElapsed))
    record->SetElapsed(Fit<int16_t>(found.U16(Q::kElapsed)));
  // The mirror of the patch: a file limit going from 60 to 75 moves a record's 25 to 40, where
  // copying 75 would lose the minutes-left basis.
  if (found.U16(Q::kTimeLimit) != written.U16(Q::kTimeLimit))
    record->SetTimeLimit(Fit<uint16_t>(static_cast<int64_t>(record->TimeLimit()) +
                                       found.U16(Q::kTimeLimit) - written.U16(Q::kTimeLimit)));
}

}  // namespace door::dropfile
