#include "platform/host/screen_mirror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/host/clock.h"

namespace platform::host {

namespace {

int Clamp(int v, int lo, int hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// Creates a new, empty temporary file beside path; fd -1 on failure.
int CreateTemp(const std::string& path, std::string* tempPath) {
  std::vector<char> name(path.begin(), path.end());
  static const char kSuffix[] = ".XXXXXX";
  name.insert(name.end(), kSuffix, kSuffix + sizeof kSuffix);  // with the NUL
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) *tempPath = name.data();
  return fd;
}

// The spare beside the mirror: its name with a dot before and ".spare"
// after, in the same directory (a swap of names stays on one file system).
std::string SparePathOf(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, base) + "." + path.substr(base) + ".spare";
}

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

MirrorImage MirrorImageOf(const ScreenImage& image) {
  MirrorImage m;
  std::memcpy(m.data(), image.cells, kMirrorCellBytes);
  m[kMirrorCellBytes] = static_cast<uint8_t>(Clamp(image.cursorColumn, 1, 80));
  m[kMirrorCellBytes + 1] = static_cast<uint8_t>(Clamp(image.cursorRow, 1, 25));
  return m;
}

namespace {

// Whether the file image m shows the screen image (compared in place).
bool Shows(const MirrorImage& m, const ScreenImage& image) {
  return m[kMirrorCellBytes] == Clamp(image.cursorColumn, 1, 80) &&
         m[kMirrorCellBytes + 1] == Clamp(image.cursorRow, 1, 25) &&
         std::memcmp(m.data(), image.cells, kMirrorCellBytes) == 0;
}

}  // namespace

ScreenMirror::ScreenMirror(std::string path, std::function<int64_t()> now_ms)
    : path_(std::move(path)),
      sparePath_(SparePathOf(path_)),
      nowMs_(now_ms ? std::move(now_ms) : CoarseMonotonicMs) {}

ScreenMirror::~ScreenMirror() {
  Forget();
}

void ScreenMirror::Present(const ScreenImage& image, bool force) {
  last_ = image;
  haveLast_ = true;
  int64_t now = nowMs_();
  bool tooSoon = attempted_ && now - lastAttemptMs_ < kMinIntervalMs && now >= lastAttemptMs_;
  // The pace is checked before anything is copied or compared: the door
  // presents after every text, far more often than the file is written.
  if (!force) {
    bool lookedJustNow = looked_ && now - lastLookMs_ < kMinIntervalMs && now >= lastLookMs_;
    if (tooSoon || lookedJustNow) {
      dirty_ = true;
      return;
    }
    looked_ = true;
    lastLookMs_ = now;
  }
  // Compared in place; copied only to be written.
  dirty_ = !(haveWritten_ && Shows(written_, image));
  if (!dirty_ || tooSoon) return;
  lastAttemptMs_ = now;
  attempted_ = true;
  // A failed write (a missing directory, a full disk) is tried again at
  // the same pace, whatever the screen shows by then.
  written_ = MirrorImageOf(image);
  dirty_ = !Write(written_, now);
}

int ScreenMirror::PendingMs() {
  if (!dirty_) return -1;
  int64_t left = kMinIntervalMs - (nowMs_() - lastAttemptMs_);
  return left < 0 ? 0 : static_cast<int>(left);
}

void ScreenMirror::Suspend() {
  // The last screen presented, also one the pace skipped.
  if (haveLast_) {
    written_ = MirrorImageOf(last_);
    Write(written_, nowMs_());
  }
  // A program may run long, or this is the end: no spare is left lying.
  Forget();
}

// Opens the spare under its name: the file there when it is a plain file
// of ours that no other name shares (a stale spare, or the mirror the
// last write put aside); otherwise, or when `fresh`, a new one in its
// place.
bool ScreenMirror::OpenSpare(bool fresh, struct stat* st) {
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

bool ScreenMirror::Write(const MirrorImage& image, int64_t now) {
  // The spare holds the image the last write put aside: a reader that
  // opened the mirror just before then still gets its whole pace, so a
  // write sooner than that (a suspend's) takes a new file.
  const bool fresh = published_ && now >= lastPublishMs_ && now - lastPublishMs_ < kMinIntervalMs;
  struct stat st {};
  // Someone may have removed or replaced the spare, or given it a second
  // name (a screen kept): it is used only while it is the file we left.
  if (spare_.fd >= 0 && (fresh || ::lstat(sparePath_.c_str(), &st) != 0 ||
                         st.st_dev != spare_.dev || st.st_ino != spare_.ino || st.st_nlink != 1)) {
    ::close(spare_.fd);
    spare_ = {};
  }
  // st describes the spare from here on.
  if (spare_.fd < 0 && !OpenSpare(fresh, &st)) {
    int err = errno;
    Forget();
    haveWritten_ = false;
    return Failed(ErrorText("cannot create a file beside", path_, err));
  }
  // The mirror keeps the permissions and group the sysop gave it: the
  // spare, the next mirror, takes them over; a new mirror is private to
  // the door's user. The mirror is looked up by name once, then through
  // the file last put there.
  struct stat want {};
  bool overFile = mirror_.fd >= 0 && ::fstat(mirror_.fd, &want) == 0;
  if (!overFile) {
    if (mirror_.fd >= 0) ::close(mirror_.fd);
    mirror_ = {};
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
  bool ok = WriteAllAt(spare_.fd, image.data(), image.size());
  if (ok && st.st_size > kMirrorBytes) ok = ::ftruncate(spare_.fd, kMirrorBytes) == 0;
  if (ok) ok = Publish(overFile);
  if (!ok) {
    int err = errno;
    Forget();
    haveWritten_ = false;
    return Failed(ErrorText("cannot write", path_, err));
  }
  lastError_.clear();
  haveWritten_ = true;
  lastPublishMs_ = now;
  published_ = true;
  ++writes_;
  return true;
}

// Puts the spare in the mirror's place in a single step. Over the mirror
// the two names are swapped: a reader that opens the file gets either
// image whole, as with a rename over it, and the old image stays as the
// next spare, so no file is made or freed (the costly part on ext4, which
// also starts writing a file replaced by a rename out at once, its guard
// for editors that replace files). Where there is no mirror (yet, or the
// sysop removed it) or the file system cannot swap, the spare is renamed
// over the mirror's name and a new spare made next time.
bool ScreenMirror::Publish(bool overFile) {
  if (overFile && canExchange_) {
    if (::renameat2(AT_FDCWD, sparePath_.c_str(), AT_FDCWD, path_.c_str(), RENAME_EXCHANGE) == 0) {
      std::swap(spare_, mirror_);
      return true;
    }
    if (errno == EINVAL) canExchange_ = false;
  }
  if (::rename(sparePath_.c_str(), path_.c_str()) != 0) return false;
  if (mirror_.fd >= 0) ::close(mirror_.fd);
  mirror_ = spare_;
  spare_ = {};
  return true;
}

void ScreenMirror::Forget() {
  if (spareNamed_) ::unlink(sparePath_.c_str());
  spareNamed_ = false;
  for (Kept* k : {&spare_, &mirror_}) {
    if (k->fd >= 0) ::close(k->fd);
    *k = {};
  }
}

bool ScreenMirror::Failed(const std::string& why) {
  lastError_ = why;
  if (!reported_ && onFailure) {
    reported_ = true;
    onFailure(why);
  }
  return false;
}

std::string CheckMirrorPath(const std::string& path, std::string* leftBehind) {
  std::string temp;
  int fd = CreateTemp(path, &temp);
  if (fd < 0) return ErrorText("cannot create a file beside", path, errno);
  ::close(fd);
  if (::unlink(temp.c_str()) != 0 && leftBehind)
    *leftBehind = ErrorText("cannot remove the probe file", temp, errno);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return "cannot write " + path + ": it is a directory";
  return "";
}

}  // namespace platform::host
