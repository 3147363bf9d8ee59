// The 45 fields of the editor in the order Tab walks them, and how each
// one reads and stores its value in the record.
#include "door/editor/editor.h"
#include "door/frame/text_helpers.h"

namespace door::editor {

namespace {

// Largest values the number fields take. The one-byte counters and Time
// Used stop where the record's field does: a larger number would be stored
// as a different one.
constexpr int32_t kWord = 65535;
constexpr int32_t kSeven = 9999999;
constexpr int32_t kByte = 255;
constexpr int32_t kSignedWord = 32767;

constexpr Field kFields[kFieldCount] = {
    {13, 2, Entry::kText, 35, 35, 0},             // 0 Name
    {13, 3, Entry::kText, 35, 35, 0},             // 1 Handle
    {13, 4, Entry::kText, 25, 25, 0},             // 2 Location
    {13, 5, Entry::kPassword, 15, 16, 0},         // 3 Password
    {13, 6, Entry::kNumber, 5, 5, kWord},         // 4 Security
    {13, 7, Entry::kText, 15, 15, 0},             // 5 Home#
    {13, 8, Entry::kText, 15, 15, 0},             // 6 Data#
    {13, 9, Entry::kFlagSet, 8, 8, 0},            // 7 A Flags
    {13, 10, Entry::kFlagSet, 8, 8, 0},           // 8 B Flags
    {13, 11, Entry::kFlagSet, 8, 8, 0},           // 9 C Flags
    {13, 12, Entry::kFlagSet, 8, 8, 0},           // 10 D Flags
    {13, 13, Entry::kNumber, 7, 7, kSeven},       // 11 Credit
    {13, 14, Entry::kNumber, 7, 7, kSeven},       // 12 Pending
    {13, 15, Entry::kNumber, 5, 5, kWord},        // 13 Group
    {13, 16, Entry::kSex, 7, 7, 0},               // 14 Sex
    {11, 18, Entry::kText, 35, 35, 0},            // 15 Fwd
    {11, 19, Entry::kText, 50, 50, 0},            // 16 Addr1
    {11, 20, Entry::kText, 50, 50, 0},            // 17 Addr2
    {11, 21, Entry::kText, 50, 50, 0},            // 18 Addr3
    {11, 22, Entry::kText, 66, 66, 0},            // 19 Comnt: the cells the row has
    {41, 6, Entry::kTime, 5, 5, 0},               // 20 Last time
    {41, 7, Entry::kDate, 8, 8, 0},               // 21 Last date
    {41, 8, Entry::kDate, 8, 8, 0},               // 22 1st date
    {41, 9, Entry::kDate, 8, 8, 0},               // 23 Sub date
    {41, 10, Entry::kDate, 8, 8, 0},              // 24 Birthdate
    {44, 11, Entry::kNumber, 5, 6, kSignedWord},  // 25 Time Used (signed)
    {44, 12, Entry::kNumber, 5, 5, kWord},        // 26 Screen Length
    {44, 13, Entry::kNumber, 3, 3, kByte},        // 27 Last pwd change
    {44, 14, Entry::kNumber, 3, 3, kByte},        // 28 Last DOB check
    {44, 15, Entry::kDateFormat, 8, 8, 0},        // 29 Date format
    {72, 2, Entry::kOptions, 0, 0, 0},            // 30 Flags
    {72, 3, Entry::kNumber, 7, 7, kSeven},        // 31 Uploads
    {72, 4, Entry::kNumber, 7, 7, kSeven},        // 32 Dnloads
    {72, 5, Entry::kNumber, 7, 7, kSeven},        // 33 UploadK
    {72, 6, Entry::kNumber, 7, 7, kSeven},        // 34 DnloadK
    {72, 7, Entry::kNumber, 7, 7, kSeven},        // 35 TodayK
    {72, 8, Entry::kNumber, 6, 6, kWord},         // 36 Messages posted
    {72, 9, Entry::kNumber, 7, 7, kSeven},        // 37 High msg read
    {72, 10, Entry::kNumber, 7, 7, kSeven},       // 38 Number of calls
    {72, 11, Entry::kNumber, 3, 3, 999},          // 39 Last msg area
    {72, 12, Entry::kNumber, 5, 5, kWord},        // 40 Last file area
    {72, 13, Entry::kNumber, 5, 5, kWord},        // 41 Last file group
    {72, 14, Entry::kNumber, 5, 5, kWord},        // 42 Last msg group
    {72, 15, Entry::kProtocol, 1, 1, 0},          // 43 Protocol
    {72, 16, Entry::kNumber, 3, 3, kByte},        // 44 Language
};

}  // namespace

const Field& FieldAt(int index) {
  return kFields[index];
}

// Every number field, and the data phone number.
bool DigitsOnly(int index) {
  return index == 6 || kFields[index].entry == Entry::kNumber;
}

LString FieldText(const ExitInfoRecord& r, int index) {
  switch (index) {
    case 0:
      return r.UserName();
    case 1:
      return r.Handle();
    case 2:
      return r.Location();
    case 5:
      return r.VoicePhone();
    case 6:
      return r.DataPhone();
    case 15:
      return r.ForwardTo();
    case 16:
      return r.Address1();
    case 17:
      return r.Address2();
    case 18:
      return r.Address3();
    case 19:
      return r.Comment();
    case 20:
      return r.LastTime();
    case 21:
      return r.LastDate();
    case 22:
      return r.FirstDate();
    case 23:
      return r.SubDate();
    case 24:
      return r.BirthDate();
    default:
      return LString();
  }
}

void StoreText(ExitInfoRecord* r, int index, const LString& text) {
  switch (index) {
    case 0:
      r->SetUserName(text);
      break;
    case 1:
      r->SetHandle(text);
      break;
    case 2:
      r->SetLocation(text);
      break;
    case 5:
      r->SetVoicePhone(text);
      break;
    case 6:
      r->SetDataPhone(text);
      break;
    case 15:
      r->SetForwardTo(text);
      break;
    case 16:
      r->SetAddress1(text);
      break;
    case 17:
      r->SetAddress2(text);
      break;
    case 18:
      r->SetAddress3(text);
      break;
    case 19:
      r->SetComment(text);
      break;
    case 20:
      r->SetLastTime(text);
      break;
    case 21:
      r->SetLastDate(text);
      break;
    case 22:
      r->SetFirstDate(text);
      break;
    case 23:
      r->SetSubDate(text);
      break;
    case 24:
      r->SetBirthDate(text);
      break;
    default:
      break;
  }
}

int32_t FieldNumber(const ExitInfoRecord& r, int index) {
  switch (index) {
    case 4:
      return r.Security();
    case 11:
      return r.Credit();
    case 12:
      return r.Pending();
    case 13:
      return r.Group();
    case 25:
      return r.Elapsed();
    case 26:
      return r.ScreenLength();
    case 27:
      return r.LastPwdChange();
    case 28:
      return r.LastDobCheck();
    case 31:
      return r.Uploads();
    case 32:
      return r.Downloads();
    case 33:
      return r.UploadsK();
    case 34:
      return r.DownloadsK();
    case 35:
      return r.TodayK();
    case 36:
      return r.MsgsPosted();
    case 37:
      return r.HighMsgRead();
    case 38:
      return r.Calls();
    case 39:
      return r.MsgArea();
    case 40:
      return r.FileArea();
    case 41:
      return r.FileGroup();
    case 42:
      return r.MsgGroup();
    case 44:
      return r.Language();
    default:
      return 0;
  }
}

// Each field keeps the low bits its size holds; the entries' maximums keep
// every accepted number within them.
void StoreNumber(ExitInfoRecord* r, int index, int32_t v) {
  const auto u8 = static_cast<uint8_t>(v);
  const auto u16 = static_cast<uint16_t>(v);
  switch (index) {
    case 4:
      r->SetSecurity(u16);
      break;
    case 11:
      r->SetCredit(v);
      break;
    case 12:
      r->SetPending(v);
      break;
    case 13:
      r->SetGroup(u16);
      break;
    case 25:
      r->SetElapsed(static_cast<int16_t>(v));
      break;
    case 26:
      r->SetScreenLength(u16);
      break;
    case 27:
      r->SetLastPwdChange(u8);
      break;
    case 28:
      r->SetLastDobCheck(u8);
      break;
    case 31:
      r->SetUploads(v);
      break;
    case 32:
      r->SetDownloads(v);
      break;
    case 33:
      r->SetUploadsK(v);
      break;
    case 34:
      r->SetDownloadsK(v);
      break;
    case 35:
      r->SetTodayK(v);
      break;
    case 36:
      r->SetMsgsPosted(u16);
      break;
    case 37:
      r->SetHighMsgRead(v);
      break;
    case 38:
      r->SetCalls(v);
      break;
    case 39:
      r->SetMsgArea(u16);
      break;
    case 40:
      r->SetFileArea(u16);
      break;
    case 41:
      r->SetFileGroup(u16);
      break;
    case 42:
      r->SetMsgGroup(u16);
      break;
    case 44:
      r->SetLanguage(u8);
      break;
    default:
      break;
  }
}

}  // namespace door::editor
