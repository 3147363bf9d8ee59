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
  // The last component is a symbolic link: its target may change unseen.
  bool linkAtEnd = false;
};
PathLookup LookUpPath(const std::string& dosPath);
// What dir is now (a missing or non-directory path gives exists false).
DirStamp StampOf(const std::string& dir);
// True while every directory is as its stamp says.
bool Unchanged(const std::vector<DirStamp>& stamps);

// Changes the current directory: 0, or the system's error number. Every
// change of it in the door goes through here, so that the count of
// changes tells whether an answer about a relative path still holds.
int ChangeDirectory(const std::string& hostPath);
uint64_t DirectoryChanges();

// The drive setting a DOS path is mapped with (ZEVDOOR_DRIVE_X of its
// drive letter, empty without one): a kept mapping holds only while it is
// the same.
std::string DriveSetting(const std::string& dosPath);

// Tells whether anything that decided a lookup may have changed since:
// the kernel reports every entry created, removed or renamed in the
// directories on the way to the name, each of them moved or removed
// (inotify), and every mount or unmount. Where that cannot be relied on
// (no inotify, a symbolic link on the way, a file system shared over a
// network whose changes may come from elsewhere) the lookup is not watched
// and the caller keeps to directory stamps.
//
// While nothing changed, asking costs no system call: the kernel raises
// SIGIO inside the system call that queues the first report (whoever made
// the change), so it is handled before the door can see anything that
// happened after the change; only then are the reports read. The mount
// table cannot raise a signal: it is looked at once a millisecond at most.
// Where the signal cannot be had, every question polls the kernel.
class LookupWatch {
 public:
  LookupWatch() = default;
  ~LookupWatch();
  LookupWatch(const LookupWatch&) = delete;
  LookupWatch& operator=(const LookupWatch&) = delete;

  // Starts watching every directory on the way to hostPath and the name
  // looked up in each; an id above 0, or 0 when the lookup cannot be
  // watched. Call it before the lookup whose answer is kept, so that any
  // change after that lookup is seen.
  int Watch(const std::string& hostPath);
  // True once anything the watch of id depends on may have changed (also
  // for an unknown id); reads what the kernel reported since, if anything.
  bool Changed(int id);
  // Adds to the watch of id the file open as fd (the one its lookup
  // found): a change of its permissions or owner counts as a change, as a
  // new open might no longer succeed. True while the file may be opened
  // for reading; false when it may not or cannot be watched.
  bool WatchFile(int id, int fd);
  // Counts the watches that ended by a change (it goes up whenever one
  // does).
  uint64_t Losses() const { return losses_; }
  // Forgets every watch (they all count as changed).
  void Clear();

 private:
  struct Interest {
    int wd;
    std::string name;
    int id;
  };
  bool Open();
  void Close();
  bool StartSignals();
  void StopSignals();
  bool Arm();
  void PollKernel(bool mounts);
  void ReadEvents();
  void Lose(int wd, const char* name);
  void LoseAll();
  int inotify_ = -1;
  int mounts_ = -1;
  bool failed_ = false;
  int slot_ = -1;  // the signal's record of this watch, -1 without the signal
  unsigned seenSignals_ = 0;
  int64_t nextMountLookNs_ = 0;
  uint64_t losses_ = 0;
  int nextId_ = 0;
  std::vector<Interest> interests_;
  std::vector<int> live_;  // ids with no change seen
};

// The host path for a DOS path. Existing components are matched without
// regard to letter case; a missing last component keeps its name as given
// (so a file can be created).
std::string HostPath(const std::string& dosPath);

// DOS error number for an errno value: 2 file not found, 3 path not
// found, 4 too many open files, 5 access denied (EACCES, EPERM, and a
// directory or busy program where a file was wanted), 6 invalid handle,
// 8 not enough memory, 17 not same device (EXDEV), 19 write-protected
// (EROFS), 101 disk write error (ENOSPC, EDQUOT, EFBIG), 29 write fault
// or 30 read fault for EIO as `writing` says; any other errno is a write
// fault when writing, else access denied.
int DosErrorFromErrno(int err, const std::string& hostPath, bool writing = false);

}  // namespace platform::host
