#include "platform/host/replaced_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/host/clock.h"

namespace platform::host {

namespace {

bool WriteAllAt(int fd, const uint8_t* p, size_t n) {
  off_t at = 0;
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, at);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    at += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::string ErrorText(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

}  // namespace

std::string SparePathOf(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, base) + "." + path.substr(base) + ".spare";
}

bool ReadReplacedFile(const std::string& path, void* buf, size_t cap, int pace_ms, const char* what,
                      size_t* got, std::string* why, int64_t* size) {
  auto* bytes = static_cast<uint8_t*>(buf);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int64_t began = CoarseMonotonicMs();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      *why = std::strerror(errno);
      return false;
    }
    size_t n = 0;
    int err = 0;
    while (n < cap) {
      ssize_t r = ::read(fd, bytes + n, cap - n);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) err = errno;
      if (r <= 0) break;
      n += static_cast<size_t>(r);
    }
    // The whole file's size, from the file read: what lies beyond the cap
    // is not read to learn it.
    int64_t whole = static_cast<int64_t>(n);
    struct stat st {};
    if (n == cap && err == 0)
      whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(n)
                  ? static_cast<int64_t>(st.st_size)
                  : -1;
    ::close(fd);
    if (err != 0) {
      *why = std::strerror(err);
      return false;
    }
    if (CoarseMonotonicMs() - began > pace_ms / 2) continue;
    *got = n;
    if (size) *size = whole;
    return true;
  }
  *why = std::string("the reads were held up too long to be sure of a whole ") + what;
  return false;
}

std::string SizeText(int64_t size, size_t cap) {
  if (size < 0) return "more than " + std::to_string(cap - 1) + " bytes";
  return std::to_string(size) + " bytes";
}

ReplacedFile::ReplacedFile(std::string path, int pace_ms)
    : path_(std::move(path)), sparePath_(SparePathOf(path_)), paceMs_(pace_ms) {}

ReplacedFile::~ReplacedFile() {
  Forget();
}

// Opens the spare under its name: the file there when it is a plain file
// of ours that no other name shares (a stale spare, or the file the last
// replace put aside); otherwise, or when `fresh`, a new one in its place.
bool ReplacedFile::OpenSpare(bool fresh, struct stat* st) {
  spareNamed_ = true;
  if (!fresh) {
    int fd = ::open(sparePath_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      if (::fstat(fd, st) == 0 && S_ISREG(st->st_mode) && st->st_nlink == 1 &&
          st->st_uid == ::geteuid()) {
        spare_ = {fd, st->st_dev, st->st_ino};
        return true;
      }
      ::close(fd);
    }
  }
  ::unlink(sparePath_.c_str());
  int fd = ::open(sparePath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::fstat(fd, st) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return false;
  }
  spare_ = {fd, st->st_dev, st->st_ino};
  return true;
}

bool ReplacedFile::Replace(const uint8_t* bytes, size_t n, int64_t now, std::string* error) {
  // The spare holds the content the last replace put aside: a reader that
  // opened the file just before then still gets its whole pace, so a
  // replace sooner than that takes a new file.
  const bool fresh = published_ && now >= lastPublishMs_ && now - lastPublishMs_ < paceMs_;
  struct stat st {};
  // Someone may have removed or replaced the spare, or given it a second
  // name (a content kept): it is used only while it is the file we left.
  if (spare_.fd >= 0 && (fresh || ::lstat(sparePath_.c_str(), &st) != 0 ||
                         st.st_dev != spare_.dev || st.st_ino != spare_.ino || st.st_nlink != 1)) {
    ::close(spare_.fd);
    spare_ = {};
  }
  // st describes the spare from here on.
  if (spare_.fd < 0 && !OpenSpare(fresh, &st)) {
    int err = errno;
    Forget();
    *error = ErrorText("cannot create a file beside", path_, err);
    return false;
  }
  // The file keeps the permissions and group the sysop gave it: the
  // spare, the next file, takes them over; a new file is private to the
  // door's user. The file is looked up by name once, then through the
  // file last put there.
  struct stat want {};
  bool overFile = current_.fd >= 0 && ::fstat(current_.fd, &want) == 0;
  if (!overFile) {
    if (current_.fd >= 0) ::close(current_.fd);
    current_ = {};
    overFile = ::stat(path_.c_str(), &want) == 0 && S_ISREG(want.st_mode);
    if (!overFile) {
      want.st_mode = 0600;
      want.st_gid = st.st_gid;
    }
  }
  if ((st.st_mode & 07777) != (want.st_mode & 07777)) ::fchmod(spare_.fd, want.st_mode & 07777);
  if (st.st_gid != want.st_gid && ::fchown(spare_.fd, static_cast<uid_t>(-1), want.st_gid) != 0) {
    // A group the door's user is not in: the file keeps the user's.
  }
  bool ok = WriteAllAt(spare_.fd, bytes, n);
  if (ok && st.st_size > static_cast<off_t>(n))
    ok = ::ftruncate(spare_.fd, static_cast<off_t>(n)) == 0;
  if (ok) ok = Publish(overFile);
  if (!ok) {
    int err = errno;
    Forget();
    *error = ErrorText("cannot write", path_, err);
    return false;
  }
  lastPublishMs_ = now;
  published_ = true;
  return true;
}

// Puts the spare in the file's place in a single step. Over the file the
// two names are swapped: a reader that opens the file gets either content
// whole, as with a rename over it, and the old content stays as the next
// spare, so no file is made or freed (the costly part on ext4, which also
// starts writing a file replaced by a rename out at once, its guard for
// editors that replace files). Where there is no file (yet, or the sysop
// removed it) or the file system cannot swap, the spare is renamed over
// the file's name and a new spare made next time.
bool ReplacedFile::Publish(bool overFile) {
  if (overFile && canExchange_) {
    if (::renameat2(AT_FDCWD, sparePath_.c_str(), AT_FDCWD, path_.c_str(), RENAME_EXCHANGE) == 0) {
      std::swap(spare_, current_);
      return true;
    }
    if (errno == EINVAL) canExchange_ = false;
  }
  if (::rename(sparePath_.c_str(), path_.c_str()) != 0) return false;
  if (current_.fd >= 0) ::close(current_.fd);
  current_ = spare_;
  spare_ = {};
  return true;
}

void ReplacedFile::Forget() {
  if (spareNamed_) ::unlink(sparePath_.c_str());
  spareNamed_ = false;
  for (Kept* k : {&spare_, &current_}) {
    if (k->fd >= 0) ::close(k->fd);
    *k = {};
  }
}

}  // namespace platform::host
