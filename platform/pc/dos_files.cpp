#include "platform/pc/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/host/paths.h"

namespace platform::pc {

namespace {
// DOS handles 0-4 are the standard devices; files start at 5.
constexpr int kFirstHandle = 5;
}  // namespace

DosFiles::~DosFiles() {
  for (const OpenFile& f : open_)
    if (f.fd >= 0) ::close(f.fd);
  DropSpares(0);
}

int DosFiles::Slot(int fd) {
  for (size_t i = 0; i < open_.size(); ++i)
    if (open_[i].fd < 0) {
      open_[i].fd = fd;
      return static_cast<int>(i) + kFirstHandle;
    }
  open_.push_back(OpenFile{fd, 0, {}});
  return static_cast<int>(open_.size()) - 1 + kFirstHandle;
}

int DosFiles::Fd(int handle) const {
  size_t i = static_cast<size_t>(handle - kFirstHandle);
  if (handle < kFirstHandle || i >= open_.size()) return -1;
  return open_[i].fd;
}

// Opens without waiting (a FIFO would block open() until a writer came)
// and keeps only a regular file: a FIFO, a device or a directory where the
// door expects a file gets "access denied", as a file it may not use.
int DosFiles::OpenRegular(const std::string& host, int flags, unsigned mode, int* handle) {
  int fd = ::open(host.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return Fail(errno, host, (flags & O_CREAT) != 0);
  ++hostOpens_;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    lastError = "not a regular file";
    return 5;
  }
  // The only status flag set at the open was O_NONBLOCK.
  ::fcntl(fd, F_SETFL, 0);
  *handle = Slot(fd);
  lastError.clear();
  return 0;
}

int DosFiles::Fail(int err, const std::string& host, bool writing) {
  lastError = std::strerror(err);
  return host::DosErrorFromErrno(err, host, writing);
}

// A kept, watched answer gives the host path without a new lookup. A file
// opened for reading through one takes up the descriptor kept from its
// last close: while the answer holds, the name still leads to that same
// file with the same permissions, and changes to its contents are read
// through it as through a new descriptor.
int DosFiles::Open(const std::string& dosPath, OpenMode mode, int* handle) {
  int flags = mode == OpenMode::kRead ? O_RDONLY : mode == OpenMode::kWrite ? O_WRONLY : O_RDWR;
  auto at = existsCache_.find(dosPath);
  const KnownPath* known =
      at != existsCache_.end() && at->second.watch > 0 ? Kept(dosPath) : nullptr;
  if (!known) return OpenRegular(host::HostPath(dosPath), flags, 0, handle);
  if (mode != OpenMode::kRead) return OpenRegular(known->host, flags, 0, handle);
  const int watch = known->watch;
  if (const int fd = TakeSpare(watch); fd >= 0) {
    *handle = Slot(fd);
    lastError.clear();
  } else if (const int error = OpenRegular(known->host, flags, 0, handle); error != 0) {
    return error;
  }
  OpenFile& f = open_[static_cast<size_t>(*handle - kFirstHandle)];
  f.watch = watch;
  f.dosPath = dosPath;
  return 0;
}

int DosFiles::TakeSpare(int watch) {
  auto spare = std::find_if(spares_.begin(), spares_.end(),
                            [watch](const Spare& s) { return s.watch == watch; });
  if (spare == spares_.end()) return -1;
  const int fd = spare->fd;
  spares_.erase(spare);
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Kept only while the answer it was opened through still holds, and with
// the file's own permissions watched from now on.
bool DosFiles::KeepSpare(int fd, int watch, const std::string& dosPath) {
  const KnownPath* known = Kept(dosPath);
  if (!known || known->watch != watch || !watch_.WatchFile(watch, fd)) return false;
  if (spares_.size() >= kSparesMax) {
    ::close(spares_.front().fd);
    spares_.erase(spares_.begin());
  }
  spares_.push_back(Spare{fd, watch});
  return true;
}

void DosFiles::DropSpares(int watch) {
  std::erase_if(spares_, [watch](const Spare& s) {
    if (watch != 0 && s.watch != watch) return false;
    ::close(s.fd);
    return true;
  });
}

void DosFiles::DropLostSpares() {
  sparesChecked_ = watch_.Losses();
  std::erase_if(spares_, [this](const Spare& s) {
    if (!watch_.Changed(s.watch)) return false;
    ::close(s.fd);
    return true;
  });
}

int DosFiles::Create(const std::string& dosPath, int* handle) {
  return OpenRegular(host::HostPath(dosPath), O_RDWR | O_CREAT | O_TRUNC, 0644, handle);
}

int DosFiles::Read(int handle, void* buf, uint32_t n, uint32_t* got) {
  *got = 0;
  int fd = Fd(handle);
  if (fd < 0) return 6;
  auto* p = static_cast<uint8_t*>(buf);
  while (*got < n) {
    ssize_t r = ::read(fd, p + *got, n - *got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail(errno, "");
    }
    if (r == 0) break;
    *got += static_cast<uint32_t>(r);
  }
  return 0;
}

int DosFiles::Write(int handle, const void* buf, uint32_t n, uint32_t* wrote) {
  *wrote = 0;
  int fd = Fd(handle);
  if (fd < 0) return 6;
  if (writeObserver) writeObserver(handle, n);
  // A write behind the end takes the disk space of the gap as well, as
  // DOS gives a file its clusters: a full disk shows here, not later.
  struct stat st;
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (n > 0 && at >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && at > st.st_size) {
    if (const int err = ::posix_fallocate(fd, st.st_size, at - st.st_size + static_cast<off_t>(n));
        err != 0) {
      lastError = std::strerror(err);
      return 0;
    }
  }
  auto* p = static_cast<const uint8_t*>(buf);
  while (*wrote < n) {
    ssize_t w = ::write(fd, p + *wrote, n - *wrote);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail(errno, "", true);
    }
    if (w == 0) {
      lastError = "nothing more could be written";
      return 0;
    }
    *wrote += static_cast<uint32_t>(w);
  }
  return 0;
}

int DosFiles::Seek(int handle, int64_t offset, int whence, int64_t* pos) {
  int fd = Fd(handle);
  if (fd < 0) return 6;
  int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd, static_cast<off_t>(offset), w);
  if (r < 0) return 25;  // seek error
  if (pos) *pos = r;
  return 0;
}

int DosFiles::Size(int handle, int64_t* size) {
  int fd = Fd(handle);
  if (fd < 0) return 6;
  struct stat st;
  if (fstat(fd, &st) != 0) return 6;
  *size = st.st_size;
  return 0;
}

int DosFiles::Close(int handle) {
  int fd = Fd(handle);
  if (fd < 0) return 6;
  OpenFile& f = open_[static_cast<size_t>(handle - kFirstHandle)];
  const int watch = f.watch;
  const std::string dosPath = std::move(f.dosPath);
  f = OpenFile{};
  if (watch > 0 && KeepSpare(fd, watch, dosPath)) return 0;
  // A file system may only tell at the close that the data did not fit.
  if (::close(fd) != 0 && errno != EINTR) return Fail(errno, "", true);
  return 0;
}

int DosFiles::Commit(int handle) {
  int fd = Fd(handle);
  if (fd < 0) return 6;
  if (::fsync(fd) == 0) return 0;
  return Fail(errno, "", true);
}

// A rename or a new file is only lasting once its directory is on the
// disk: without this a power cut can bring the old name back.
int DosFiles::CommitDirectoryOf(const std::string& dosPath) {
  std::string host = host::HostPath(dosPath);
  const size_t slash = host.rfind('/');
  std::string dir = host.substr(0, slash);
  if (slash == std::string::npos) dir = ".";
  if (slash == 0) dir = "/";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(errno, dir, true);
  const int synced = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (synced == 0) return 0;
  const int error = Fail(err, dir, true);
  lastError += " at the sync of its directory";
  return error;
}

// A file without the owner's write permission carries the DOS read-only
// attribute, which DOS refuses to delete (access denied) whoever asks.
int DosFiles::Delete(const std::string& dosPath) {
  std::string host = host::HostPath(dosPath);
  struct stat st;
  if (::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
    lastError = "the file is read-only";
    return 5;
  }
  if (::unlink(host.c_str()) != 0) return Fail(errno, host, true);
  return 0;
}

int DosFiles::Rename(const std::string& from, const std::string& to) {
  std::string a = host::HostPath(from), b = host::HostPath(to);
  if (::rename(a.c_str(), b.c_str()) != 0) return Fail(errno, a, true);
  return 0;
}

// The door asks for the same few names again and again (the background
// behind every page, in up to four places, and the node message at every
// full check); matching each name's letter case reads whole directories.
// An answer is kept only while it is the one a new search would give.
bool DosFiles::Exists(const std::string& dosPath) {
  if (const KnownPath* known = Kept(dosPath)) return known->exists;
  ++searches_;
  return Search(dosPath).exists;
}

std::string DosFiles::FoundName(const std::string& dosPath) {
  const std::string host = host::HostPath(dosPath);
  const size_t slash = host.find_last_of('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

const DosFiles::KnownPath* DosFiles::Kept(const std::string& dosPath) {
  auto at = existsCache_.find(dosPath);
  if (at == existsCache_.end()) return nullptr;
  const KnownPath& known = at->second;
  bool holds = host::DriveSetting(dosPath) == known.drive;
  if (holds && known.watch > 0) {
    holds = !watch_.Changed(known.watch) &&
            (known.host[0] == '/' || known.cwd == host::DirectoryChanges());
  } else if (holds) {
    holds = host::Unchanged(known.dependsOn);
  }
  if (!spares_.empty() && watch_.Losses() != sparesChecked_) DropLostSpares();
  if (holds) return &known;
  if (known.watch > 0) DropSpares(known.watch);
  existsCache_.erase(at);
  return nullptr;
}

// A watch is set before the lookup whose answer is kept, so a change made
// at any time after that lookup is seen; the lookup before it only names
// the directories to watch. The answer of a watched lookup needs no
// settling time: the kernel reports a change however close it comes.
DosFiles::KnownPath DosFiles::Search(const std::string& dosPath) {
  if (existsCache_.size() >= kExistsCacheMax) Forget();
  KnownPath known;
  known.drive = host::DriveSetting(dosPath);
  host::PathLookup lookup = host::LookUpPath(dosPath);
  if (!stampsOnly_ && !lookup.linkAtEnd) {
    if (int id = watch_.Watch(lookup.host); id > 0) {
      if (lookup.host[0] != '/') known.cwd = host::DirectoryChanges();
      host::PathLookup again = host::LookUpPath(dosPath);
      if (again.host == lookup.host && !again.linkAtEnd) known.watch = id;
      lookup = std::move(again);
    }
  }
  struct stat st;
  known.exists = stat(lookup.host.c_str(), &st) == 0;
  known.host = lookup.host;
  if (known.watch == 0) {
    if (!lookup.lasting) return known;
    known.dependsOn = std::move(lookup.dependsOn);
  }
  existsCache_[dosPath] = known;
  return known;
}

void DosFiles::Forget() {
  DropSpares(0);
  existsCache_.clear();
  watch_.Clear();
}

int DosFiles::GetCurrentDir(std::string* dir) {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return 15;
  *dir = buf;
  return 0;
}

std::string DosFiles::UniqueDirectory(const std::string& dosDir) {
  // The name is kept whole: a program run meanwhile may change the
  // current directory, and the file must still be found afterwards.
  const bool absolute = !dosDir.empty() && (dosDir[0] == '/' || dosDir[0] == '\\' ||
                                            (dosDir.size() >= 2 && dosDir[1] == ':'));
  if (absolute) return dosDir;
  std::string cwd;
  if (GetCurrentDir(&cwd) != 0) return "";
  return cwd + "/" + dosDir;
}

int DosFiles::CreateUnique(const std::string& dosDir, bool hidden, int* handle,
                           std::string* fullName) {
  static unsigned counter = 0;
  const std::string where = UniqueDirectory(dosDir);
  if (where.empty()) {
    lastError = "the current directory cannot be read";
    return 3;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned value = (static_cast<unsigned>(::getpid()) * 2654435761u) ^ (++counter * 40503u) ^
                     static_cast<unsigned>(::time(nullptr));
    char name[16];
    std::snprintf(name, sizeof name, "%s%08X", hidden ? "." : "", value);
    std::string dosPath = where + name;
    std::string host = host::HostPath(dosPath);
    int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Fail(errno, host);
    }
    *handle = Slot(fd);
    *fullName = dosPath;
    lastError.clear();
    return 0;
  }
  lastError = "no unused name was found";
  return 5;
}

int DosFiles::SetCurrentDir(const std::string& dosPath) {
  std::string host = host::HostPath(dosPath);
  if (host::ChangeDirectory(host) != 0) return 3;
  return 0;
}

}  // namespace platform::pc
