/*
 * Describes in one line how two records differ, for the sysop to read. RecordChanges walks kFields
 * in order, turns each field of both records into text and lists those whose texts differ; the
 * caller chooses between the whole table and the fields a QuickBBS file cannot hold. An empty
 * result means nothing to tell.
 */
#include "door/dropfile/record_changes.h"

#include <cstdio>

#include "door/dropfile/drop_fields.h"

namespace door::dropfile {

namespace {

using R = ExitInfoRecord;

std::string Number(int64_t v) {
  return std::to_string(v);
}
std::string Text(const LString& v) {
  return Quoted(v.str());
}
std::string Hex(uint32_t v) {
  // Room for the longest result, eight digits, the h and the closing zero.
  char buffer[12];
  std::snprintf(buffer, sizeof buffer, "%Xh", v);
  return buffer;
}

// A field the session (its hot keys, dialogs and editor) may change, as
// the sysop knows it, and whether the QuickBBS layout has a place for it.
struct ChangeField {
  const char* name;
  bool quickBbsPlace;
  // The text is both what is compared and what is shown, so two values that print alike count as
  // unchanged.
  std::string (*value)(const R&);
};

#define ZEV_NUMBER(label, place, name)                        \
  {                                                           \
    label, place, [](const R& r) { return Number(r.name()); } \
  }
#define ZEV_TEXT(label, place, name)                        \
  {                                                         \
    label, place, [](const R& r) { return Text(r.name()); } \
  }

// A field missing from this table is never told, so a newly editable one needs a row here.
// "minutes taken off" counts as having a place because PatchQuickBbs adds those minutes to the
// file's minutes used.
const ChangeField kFields[] = {
    ZEV_NUMBER("security level", true, Security),
    ZEV_NUMBER("time limit", true, TimeLimit),
    ZEV_NUMBER("minutes taken off", true, DeductedTime),
    ZEV_NUMBER("minutes used", true, Elapsed),
    ZEV_TEXT("name", true, UserName),
    ZEV_TEXT("handle", false, Handle),
    ZEV_TEXT("location", true, Location),
    {"password", false, [](const R& r) { return r.Password().str() + Hex(r.PasswordCrc()); }},
    ZEV_TEXT("home phone", true, VoicePhone),
    ZEV_TEXT("data phone", true, DataPhone),
    {"flags", false,
     [](const R& r) {
       // The four flag bytes become one number with the first lowest: 1, 2, 0, 0 shows as 201h.
       return Hex(static_cast<uint32_t>(r.Flags(0) | r.Flags(1) << 8 | r.Flags(2) << 16 |
                                        r.Flags(3) << 24));
     }},
    ZEV_NUMBER("credit", true, Credit),
    ZEV_NUMBER("pending", false, Pending),
    ZEV_NUMBER("group", false, Group),
    ZEV_NUMBER("sex", true, Sex),  // female has a place, male does not
    ZEV_TEXT("forward to", false, ForwardTo),
    ZEV_TEXT("address 1", false, Address1),
    ZEV_TEXT("address 2", false, Address2),
    ZEV_TEXT("address 3", false, Address3),
    ZEV_TEXT("comment", false, Comment),
    ZEV_TEXT("last time", true, LastTime),
    ZEV_TEXT("last date", true, LastDate),
    ZEV_TEXT("first date", false, FirstDate),
    ZEV_TEXT("sub date", false, SubDate),
    ZEV_TEXT("birth date", false, BirthDate),
    ZEV_NUMBER("screen length", true, ScreenLength),
    ZEV_NUMBER("last pwd change", false, LastPwdChange),
    ZEV_NUMBER("last DOB check", false, LastDobCheck),
    ZEV_NUMBER("date format", false, DateFormat),
    {"options", true, [](const R& r) { return Hex(r.Attribute() & 0x7Fu); }},
    {"more options", false,
     [](const R& r) {
       // Bit 7 of Attribute is split from "options" because the QuickBBS byte uses that bit for
       // sex. With it set and Attribute2 at 1 this shows 180h.
       return Hex(static_cast<uint32_t>((r.Attribute() & 0x80) | r.Attribute2() << 8 |
                                        r.Attribute3() << 16));
     }},
    ZEV_NUMBER("uploads", true, Uploads),
    ZEV_NUMBER("downloads", true, Downloads),
    ZEV_NUMBER("K uploaded", true, UploadsK),
    ZEV_NUMBER("K downloaded", true, DownloadsK),
    ZEV_NUMBER("K today", true, TodayK),
    ZEV_NUMBER("messages posted", true, MsgsPosted),
    ZEV_NUMBER("high message read", false, HighMsgRead),
    ZEV_NUMBER("calls", true, Calls),
    ZEV_NUMBER("message area", false, MsgArea),
    ZEV_NUMBER("file area", false, FileArea),
    ZEV_NUMBER("file group", false, FileGroup),
    ZEV_NUMBER("message group", false, MsgGroup),
    ZEV_NUMBER("protocol", false, Protocol),
    ZEV_NUMBER("language", false, Language),
};

#undef ZEV_NUMBER
#undef ZEV_TEXT

}  // namespace

std::string RecordChanges(const R& before, const R& now, ChangesTold which) {
  std::string told;
  for (const ChangeField& f : kFields) {
    // Skipped before any text is made; with kAll the place does not matter.
    if (which == ChangesTold::kNoQuickBbsPlace && f.quickBbsPlace) continue;
    const std::string was = f.value(before), is = f.value(now);
    if (was == is) continue;
    if (!told.empty()) told += ", ";
    told += f.name;
    // A password change is told by name alone, since its compared text holds the password and its
    // CRC. A level raised from 10 to 20 along with a new password reads "security level 10 -> 20,
    // password".
    if (std::string(f.name) != "password") told += " " + was + " -> " + is;
  }
  return told;
}

}  // namespace door::dropfile
