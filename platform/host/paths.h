// DOS paths on the host file system: "\" and "/" both separate, a drive
// letter X: maps to ZEVDOOR_DRIVE_X (or is dropped when unset), and each
// name matches a host file whatever its letter case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::host {

// What a directory was when a lookup read it: its identity and the time
// its entries last changed (a file added, removed or renamed in it).
struct DirStamp {
  std::string dir;
  bool exists = false;
  uint64_t device = 0, inode = 0;
  int64_t changedSec = 0, changedNsec = 0;
  bool operator==(const DirStamp&) const = default;
};

// A DOS path looked up on the host, with the directories whose entries
// decided the answer: the one that holds the last component and every one
// whose names had to be read to match a letter case. While none of them
// has changed, the same lookup gives the same answer. `lasting` is false
// when the answer may change unseen: a symbolic link at the end, or a
// directory changed so recently that a further change could carry the
// same time stamp.
struct PathLookup {
  std::string host;
  std::vector<DirStamp> dependsOn;
  bool lasting = false;
};
PathLookup LookUpPath(const std::string& dosPath);
// True while every directory is as its stamp says.
bool Unchanged(const std::vector<DirStamp>& stamps);

// The host path for a DOS path. Existing components are matched without
// regard to letter case; a missing last component keeps its name as given
// (so a file can be created).
std::string HostPath(const std::string& dosPath);

// DOS error number for an errno value: 2 file not found, 3 path not
// found, 4 too many open files, 5 access denied, 6 invalid handle,
// 8 not enough memory, 15 invalid drive, 29 write fault, 30 read fault.
int DosErrorFromErrno(int err, const std::string& hostPath);

}  // namespace platform::host
