// What the session changed in its record, told where the drop file it
// came from cannot take it: a host's text file is its input and is never
// written, and the QuickBBS layout has no place for some fields.
#pragma once

#include <string>

#include "door/frame/records.h"

namespace door::dropfile {

enum class ChangesTold : uint8_t {
  kAll,              // every field the session may change
  kNoQuickBbsPlace,  // only those the QuickBBS layout has no place for
};

// The changed fields from `before` to `now`, e.g.
//   security level 100 -> 0, minutes taken off 0 -> 5
// empty when nothing the sysop would act on changed. A password is named
// but never shown.
std::string RecordChanges(const ExitInfoRecord& before, const ExitInfoRecord& now,
                          ChangesTold which);

}  // namespace door::dropfile
