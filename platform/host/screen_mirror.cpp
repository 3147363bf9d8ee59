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
      file_(path_, kMinIntervalMs),
      nowMs_(now_ms ? std::move(now_ms) : CoarseMonotonicMs) {}

ScreenMirror::~ScreenMirror() = default;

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
  file_.Forget();
}

bool ScreenMirror::Write(const MirrorImage& image, int64_t now) {
  std::string why;
  if (!file_.Replace(image.data(), image.size(), now, &why)) {
    haveWritten_ = false;
    return Failed(why);
  }
  lastError_.clear();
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

bool ReadWholeMirror(const std::string& path, MirrorImage* image, std::string* why) {
  // One byte more than an image, to tell a longer file.
  uint8_t buf[kMirrorBytes + 1];
  size_t got = 0;
  int64_t size = 0;
  if (!ReadReplacedFile(path, buf, sizeof buf, ScreenMirror::kMinIntervalMs, "screen", &got, why,
                        &size))
    return false;
  if (got != static_cast<size_t>(kMirrorBytes)) {
    *why = "not a screen mirror (" + SizeText(size, sizeof buf) + ", not 4002)";
    return false;
  }
  std::memcpy(image->data(), buf, kMirrorBytes);
  return true;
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
