// DOS file services (INT 21h 3Ch-43h, 4Eh, 56h, 3Bh/47h) over the host
// file system. Every call returns a DOS error number, 0 on success.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/host/paths.h"

namespace platform::pc {

enum class OpenMode : uint8_t { kRead = 0, kWrite = 1, kReadWrite = 2 };

class DosFiles {
 public:
  ~DosFiles();
  int Open(const std::string& dosPath, OpenMode mode, int* handle);
  // Creates or truncates (3Ch).
  int Create(const std::string& dosPath, int* handle);
  int Read(int handle, void* buf, uint32_t n, uint32_t* got);
  int Write(int handle, const void* buf, uint32_t n, uint32_t* wrote);
  // whence 0 start, 1 current, 2 end; *pos gets the new position.
  int Seek(int handle, int64_t offset, int whence, int64_t* pos);
  int Size(int handle, int64_t* size);
  int Close(int handle);
  int Delete(const std::string& dosPath);
  int Rename(const std::string& from, const std::string& to);
  // Find first (any attribute): true when the path names a file or folder.
  bool Exists(const std::string& dosPath);
  // The last component of the host file a DOS path finds, in its own
  // letter case ("door32.sys" for DOOR32.SYS); the path's own when there
  // is no such file.
  std::string FoundName(const std::string& dosPath);
  // Keeps kept answers to directory stamps alone, as where the kernel
  // cannot report changes (tests of that way).
  void UseStampsOnly() {
    stampsOnly_ = true;
    Forget();
  }
  // How many times Exists had to search the host's directories (an answer
  // kept from an unchanged directory costs no search).
  int Searches() const { return searches_; }
  // How many times a file was opened on the host. A file opened for
  // reading again while its kept answer holds takes up the descriptor of
  // its last close instead (at its start, and never one in use).
  int HostOpens() const { return hostOpens_; }
  // Forces written data to the disk (for replacing files safely).
  int Commit(int handle);
  // Forces the directory that holds the file to the disk, so that a
  // rename into it outlasts a power cut. A failure is a write failure.
  int CommitDirectoryOf(const std::string& dosPath);
  int GetCurrentDir(std::string* dir);
  // 5Ah: creates a new file with a name of its own in the directory (a
  // DOS path ending with a separator, or empty for the current one);
  // *fullName gets the directory (made absolute from the current one) and
  // the name. A hidden file's name begins with a dot.
  int CreateUnique(const std::string& dosDir, bool hidden, int* handle, std::string* fullName);
  // The directory CreateUnique puts a new file in: dosDir made absolute
  // from the current one (empty when that cannot be read).
  std::string UniqueDirectory(const std::string& dosDir);
  // The length of the name CreateUnique adds to its directory for a
  // hidden file (the dot and eight characters).
  static constexpr size_t kUniqueNameChars = 9;
  // Sees the byte count of every write (tests of how data is written).
  std::function<void(int handle, uint32_t n)> writeObserver;
  int SetCurrentDir(const std::string& dosPath);

  // Why the last failed call failed, in the host's words (the host path
  // and the system's reason), as DOS's extended error information tells
  // more than the error number.
  std::string lastError;

 private:
  // A handle: its host descriptor (-1 free) and, for a file opened for
  // reading through a kept, watched answer, that answer's watch and DOS
  // path (its descriptor may be kept at the close, for the next open).
  struct OpenFile {
    int fd = -1;
    int watch = 0;
    std::string dosPath;
  };
  std::vector<OpenFile> open_;
  // Descriptors kept from such closes, each while its answer holds.
  struct Spare {
    int fd;
    int watch;
  };
  static constexpr size_t kSparesMax = 4;
  std::vector<Spare> spares_;
  uint64_t sparesChecked_ = 0;  // watch_.Losses() when they were last checked
  int hostOpens_ = 0;
  // A kept answer about a DOS path. A watched one holds until the watch
  // sees a change (and, for a relative path, until the door changes its
  // current directory); any other holds while its directories are
  // unchanged.
  struct KnownPath {
    bool exists = false;
    std::string host;
    std::string drive;  // the drive setting the path was mapped with
    int watch = 0;
    uint64_t cwd = 0;  // host::DirectoryChanges() at the lookup
    std::vector<host::DirStamp> dependsOn;
  };
  static constexpr size_t kExistsCacheMax = 64;
  std::map<std::string, KnownPath> existsCache_;
  host::LookupWatch watch_;
  bool stampsOnly_ = false;
  int searches_ = 0;
  const KnownPath* Kept(const std::string& dosPath);
  KnownPath Search(const std::string& dosPath);
  // The kept descriptor of watch, back at the start of its file; -1 when none.
  int TakeSpare(int watch);
  bool KeepSpare(int fd, int watch, const std::string& dosPath);
  // Closes the spares of watch (of every watch with 0), or of every watch
  // that ended.
  void DropSpares(int watch);
  void DropLostSpares();
  void Forget();
  int Slot(int fd);
  int OpenRegular(const std::string& host, int flags, unsigned mode, int* handle);
  // Sets lastError; DOS's number for err, read as a failed write or not.
  int Fail(int err, const std::string& host, bool writing = false);
  int Fd(int handle) const;
};

}  // namespace platform::pc
