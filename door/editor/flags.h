// Field formats of the caller's record: the flag sets, the password
// checksum, the sex and the date format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "door/frame/lstring.h"

namespace door {

// Eight characters for one flag byte: "X" where bit n-1 is set, "-" where
// it is clear; the leftmost character is bit 0.
LString FlagString(uint8_t flags);

// The password checksum of the drop file: CRC-32 with the reflected
// polynomial EDB88320h, started from all ones and without the final
// complement, so it is the complement of the usual CRC-32 of the bytes.
// The update step runs over one block and may be chained over several.
uint32_t PasswordCrc32Update(uint32_t crc, const uint8_t* bytes, size_t count);
uint32_t PasswordCrc32(const LString& text);

// "Unknown", "Male   " or "Female ": seven characters; a value the record
// does not define reads as "Unknown".
LString SexName(uint8_t sex);
// "DD-MM-YY ", "MM-DD-YY ", "YY-MM-DD " or "DD-Mmm-YY" for 0-3; a value
// without a name reads as "??-??-?? ".
LString DateFormatName(uint8_t format);

}  // namespace door
