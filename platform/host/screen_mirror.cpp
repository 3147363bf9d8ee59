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

namespace platform::host {

namespace {

// The coarse monotonic clock: a few milliseconds' resolution is plenty
// for a 50 ms pace, and it costs far less to read after every text.
int64_t SteadyMs() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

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

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Puts the new screen in the place of the old one in a single step. Over
// an existing file the two names are swapped and the old screen, now
// under the temporary name, removed: a reader that opens the file gets
// either screen whole, as with a rename over it, but ext4 does not start
// writing the new file out at once as it does for a file replaced by a
// rename (its guard for editors that replace files), nor free disk blocks
// of the old one, which a screen shown live has no need of. A path that is
// not a regular file, or a file system without the swap, gets the rename.
bool Publish(const std::string& temp, const std::string& path, bool overFile) {
  if (overFile &&
      ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    if (::unlink(temp.c_str()) == 0) return true;
    // Something other than the old screen came in meanwhile: put it back.
    ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
  }
  return ::rename(temp.c_str(), path.c_str()) == 0;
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

ScreenMirror::ScreenMirror(std::string path, std::function<int64_t()> now_ms)
    : path_(std::move(path)), nowMs_(now_ms ? std::move(now_ms) : SteadyMs) {}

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
  latest_ = MirrorImageOf(image);
  haveLatest_ = true;
  dirty_ = !(haveWritten_ && latest_ == written_);
  if (!dirty_ || tooSoon) return;
  lastAttemptMs_ = now;
  attempted_ = true;
  // A failed write (a missing directory, a full disk) is tried again at
  // the same pace.
  dirty_ = !Write(latest_);
}

int ScreenMirror::PendingMs() {
  if (!dirty_) return -1;
  int64_t left = kMinIntervalMs - (nowMs_() - lastAttemptMs_);
  return left < 0 ? 0 : static_cast<int>(left);
}

void ScreenMirror::Suspend() {
  // The last screen presented, also one the pace skipped.
  if (haveLast_) {
    latest_ = MirrorImageOf(last_);
    haveLatest_ = true;
  }
  if (haveLatest_) Write(latest_);
}

bool ScreenMirror::Write(const MirrorImage& image) {
  std::string temp;
  int fd = CreateTemp(path_, &temp);
  if (fd < 0) return Failed(ErrorText("cannot create a file beside", path_, errno));
  // A new mirror is private to the door's user; an existing one keeps the
  // permissions the sysop gave it.
  struct stat st {};
  const bool overFile = ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (overFile) ::fchmod(fd, st.st_mode & 07777);
  bool ok = WriteAll(fd, image.data(), image.size());
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && !Publish(temp, path_, overFile)) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return Failed(ErrorText("cannot write", path_, err));
  }
  lastError_.clear();
  written_ = image;
  haveWritten_ = true;
  ++writes_;
  return true;
}

bool ScreenMirror::Failed(const std::string& why) {
  lastError_ = why;
  if (!reported_ && onFailure) {
    reported_ = true;
    onFailure(why);
  }
  return false;
}

std::string CheckMirrorPath(const std::string& path) {
  std::string temp;
  int fd = CreateTemp(path, &temp);
  if (fd < 0) return ErrorText("cannot create a file beside", path, errno);
  ::close(fd);
  ::unlink(temp.c_str());
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return "cannot write " + path + ": it is a directory";
  return "";
}

}  // namespace platform::host
