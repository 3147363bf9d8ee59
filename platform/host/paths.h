// DOS paths on the host file system: "\" and "/" both separate, a drive
// letter X: maps to ZEVDOOR_DRIVE_X (or is dropped when unset), and each
// name matches a host file whatever its letter case.
#pragma once

#include <string>

namespace platform::host {

// The host path for a DOS path. Existing components are matched without
// regard to letter case; a missing last component keeps its name as given
// (so a file can be created).
std::string HostPath(const std::string& dosPath);

// DOS error number for an errno value: 2 file not found, 3 path not
// found, 4 too many open files, 5 access denied, 6 invalid handle,
// 8 not enough memory, 15 invalid drive, 29 write fault, 30 read fault.
int DosErrorFromErrno(int err, const std::string& hostPath);

}  // namespace platform::host
