/*
 * Lays the parsed facts of a drop file over a record, leaving a field alone where the file is
 * silent and supplying defaults where the record would otherwise be unusable.
 */
#include <algorithm>

#include "door/dropfile/drop_fields.h"

namespace door::dropfile {

namespace {

constexpr uint16_t kDefaultScreenLength = 24;
constexpr int64_t kMostMinutes = 32767;
constexpr uint8_t kAnsiBit = 0x08;  // of Attribute, as the editor's ANSI option

}  // namespace

void FillRecord(const DropFields& f, int64_t utcNow, ExitInfoRecord* record) {
  // The alias stands in only for a missing name; a name that is present but empty stays empty.
  const std::string name = f.name.value_or(f.alias.value_or(std::string()));
  const std::string alias = f.alias && !f.alias->empty() ? *f.alias : name;
  record->SetUserName(LString(Cut(name, 35)));
  record->SetHandle(LString(Cut(alias, 35)));
  if (f.location) record->SetLocation(LString(Cut(*f.location, 25)));
  if (f.security) record->SetSecurity(*f.security);
  // -1 means no time was given, and the record keeps its limit. A deadline overrides minutesLeft:
  // 150 seconds ahead gives 2 minutes.
  int64_t minutes = -1;
  if (f.minutesLeft) minutes = *f.minutesLeft;
  // Whole minutes to the deadline; one already past leaves none.
  if (f.logoffDeadline) minutes = std::max<int64_t>(0, (*f.logoffDeadline - utcNow) / 60);
  if (minutes >= 0) {
    record->SetTimeLimit(static_cast<uint16_t>(std::min(minutes, kMostMinutes)));
    record->SetDeductedTime(0);
  }
  if (f.ansi)
    record->SetAttribute(static_cast<uint8_t>(*f.ansi ? record->Attribute() | kAnsiBit
                                                      : record->Attribute() & ~kAnsiBit));
  // A length of 0, from the file or the record, becomes 24.
  const uint16_t lines = f.screenLength.value_or(record->ScreenLength());
  record->SetScreenLength(lines != 0 ? lines : kDefaultScreenLength);
  if (f.userRecord) record->SetUserRecordNo(*f.userRecord);
  record->SetStatusPage(1);
  if (record->Language() == 0) record->SetLanguage(1);
}

}  // namespace door::dropfile
