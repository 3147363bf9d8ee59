/*
 * Keeps a small tab-separated text file that several processes may change at once. AddLine and
 * RemoveNewest run the same cycle: WallLock is taken, ReadWall loads and checks the file, a copy
 * of the wall is changed, FormatWall turns it into bytes and ReplaceWall swaps the file; the lock
 * goes when the function returns. ReadWall by itself takes no lock, since a rename shows a reader
 * either the old file or the new one. Failures come back as false with a text in *why.
 */
#include "wall_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zevwall {

namespace {

std::string Reason(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// Checks shape and ranges, not the length of the month: 2024-02-31 passes, 2024-13-01 does not.
// The size test comes first so that the fixed indexes stay inside the string.
bool IsDate(const std::string& d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  int month = (d[5] - '0') * 10 + (d[6] - '0');
  int day = (d[8] - '0') * 10 + (d[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool HasControl(const std::string& s) {
  // Unsigned, because where char is signed the CP437 bytes from 128 up would be negative and count
  // as controls.
  for (unsigned char c : s)
    if (c < 32) return true;
  return false;
}

std::string Directory(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Holds the wall's lock from construction to destruction.
class WallLock {
 public:
  explicit WallLock(const std::string& wall) : path_(wall + ".lock") {
    // O_CLOEXEC keeps a program started by this process from inheriting the descriptor, and the
    // lock with it. O_NOFOLLOW refuses a lock name that is a symbolic link.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0664);
    if (fd_ < 0) {
      why_ = Reason("cannot open the lock", path_, errno);
      return;
    }
    // A holder keeps it for one read and one replace of a small file; a
    // holder that dies lets it go with its descriptor.
    int r;
    do r = ::flock(fd_, LOCK_EX);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
      why_ = Reason("cannot lock", path_, errno);
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~WallLock() {
    // Closing releases the lock; the lock file stays. Were it unlinked, a process waiting on the
    // old file and one creating a new file could both hold "the" lock.
    if (fd_ >= 0) ::close(fd_);
  }
  WallLock(const WallLock&) = delete;
  WallLock& operator=(const WallLock&) = delete;
  bool Held(std::string* why) const {
    if (fd_ < 0) *why = why_;
    return fd_ >= 0;
  }

 private:
  std::string path_, why_;
  int fd_ = -1;
};

// The wall file replaced by a new one with bytes: temporary file beside it,
// fsync, rename, fsync of the directory. False and why; the old file is
// then as it was and no temporary file stays.
bool ReplaceWall(const std::string& named, const std::string& bytes, std::string* why) {
  // A wall that is a symbolic link is replaced where the link points.
  std::string path = named;
  struct stat link {};
  if (::lstat(named.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char* real = ::realpath(named.c_str(), nullptr);
    if (!real) {
      *why = Reason("cannot follow the link", named, errno);
      return false;
    }
    path = real;
    std::free(real);
  }
  const std::string dir = Directory(path);
  struct stat old {};
  mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  // The name lies in the wall's own directory because rename cannot cross file systems. mkostemp
  // writes its chosen letters over the X's, so temp then names the real file.
  std::string temp = path + ".new.XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *why = Reason("cannot make a new wall file in", dir, errno);
    return false;
  }
  // The error number is passed by value because close and unlink may change errno. This is for use
  // while fd is open; from the close on, each failure cleans up by itself so that fd is not closed
  // twice.
  auto fail = [&](const std::string& what, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    *why = Reason(what, temp, err);
    return false;
  };
  // One write may take fewer bytes than asked, so done moves on by what was taken; a signal before
  // any byte just repeats the call.
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write", errno);
    done += static_cast<size_t>(n);
  }
  // mkostemp creates the file with mode 0600; without this step, other users who could read the
  // old wall would lose it.
  if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of", errno);
  // The bytes must be on disk before the rename, or a crash could leave the wall's name on an
  // empty or partial file.
  if (::fsync(fd) != 0) return fail("cannot sync", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    *why = Reason("cannot close", temp, err);
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    *why = "cannot rename " + temp + " to " + path + ": " + std::strerror(err);
    return false;
  }
  // The rename is durable once the directory is.
  int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) {
    *why = "the new " + path + " is in place, but " + Reason("cannot open its directory", dir, errno);
    return false;
  }
  if (::fsync(d) != 0) {
    int err = errno;
    ::close(d);
    *why = "the new " + path + " is in place, but " + Reason("cannot sync its directory", dir, err);
    return false;
  }
  ::close(d);
  return true;
}

}  // namespace

std::string CleanText(const std::string& text, size_t max) {
  std::string out;
  for (unsigned char c : text) out += c < 32 ? ' ' : static_cast<char>(c);
  size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  out = out.substr(first, out.find_last_not_of(' ') - first + 1);
  // Blanks left at the cut are dropped too. With max 6, "ab cd ef" has a blank at index 5, the
  // last non-blank is at index 4, and "ab cd" remains.
  if (out.size() > max) out.resize(out.find_last_not_of(' ', max - 1) + 1);
  return out;
}

// An empty file gives an empty wall, but an empty line is refused. On false, *wall still holds the
// good lines before the bad one, so callers must go by the result.
bool ParseWall(const std::string& bytes, Wall* wall, std::string* why) {
  wall->lines.clear();
  size_t at = 0;
  for (int number = 1; at < bytes.size(); ++number) {
    size_t end = bytes.find('\n', at);
    const std::string where = "line " + std::to_string(number) + ": ";
    if (end == std::string::npos) {
      *why = where + "it has no end (the file is cut short)";
      return false;
    }
    std::string line = bytes.substr(at, end - at);
    at = end + 1;
    size_t tab1 = line.find('\t');
    // Without a first tab the search is skipped, since npos + 1 would wrap to 0. A third tab stays
    // in the text, where HasControl refuses it.
    size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) {
      *why = where + "not DATE<tab>HANDLE<tab>TEXT";
      return false;
    }
    WallLine w{line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1),
               line.substr(tab2 + 1)};
    if (!IsDate(w.date)) {
      *why = where + "the date \"" + CleanText(w.date, 20) + "\" is not YYYY-MM-DD";
      return false;
    }
    if (w.handle.empty() || w.handle.size() > kMaxHandle || HasControl(w.handle)) {
      *why = where + "the handle is empty, longer than " + std::to_string(kMaxHandle) +
             " characters or holds a control character";
      return false;
    }
    if (w.text.empty() || w.text.size() > kMaxText || HasControl(w.text)) {
      *why = where + "the text is empty, longer than " + std::to_string(kMaxText) +
             " characters or holds a control character";
      return false;
    }
    wall->lines.push_back(std::move(w));
  }
  return true;
}

// Nothing is checked here. A tab or LF inside a field would make a file that ParseWall refuses, so
// fields must be cleaned beforehand.
std::string FormatWall(const Wall& wall) {
  std::string bytes;
  for (const WallLine& w : wall.lines) bytes += w.date + '\t' + w.handle + '\t' + w.text + '\n';
  return bytes;
}

bool ReadWholeFile(const std::string& path, std::string* bytes, bool* missing, std::string* why) {
  bytes->clear();
  *missing = false;
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the S_ISREG test then
  // turns it away.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *missing = errno == ENOENT;
    *why = Reason("cannot open", path, errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *why = path + ": not a regular file";
    return false;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      *why = Reason("cannot read", path, err);
      return false;
    }
    if (n == 0) break;
    bytes->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool ReadWall(const std::string& path, Wall* wall, std::string* why) {
  wall->lines.clear();
  std::string bytes;
  bool missing = false;
  // A missing file becomes success with no lines. *why is filled even then, so it means something
  // only after false.
  if (!ReadWholeFile(path, &bytes, &missing, why)) return missing;
  if (!ParseWall(bytes, wall, why)) {
    *why = path + " is not a wall file, " + *why;
    return false;
  }
  return true;
}

bool AddLine(const std::string& path, const WallLine& line, Wall* wall, std::string* why) {
  WallLock lock(path);
  // The order matters: reading before the lock is held could miss a line another process is
  // adding, and the replace would then drop it.
  if (!lock.Held(why) || !ReadWall(path, wall, why)) return false;
  // The change is made on a copy, so *wall stays as it was read if the replace fails.
  Wall next = *wall;
  next.lines.push_back(line);
  if (!ReplaceWall(path, FormatWall(next), why)) return false;
  *wall = std::move(next);
  return true;
}

bool RemoveNewest(const std::string& path, WallLine* removed, Wall* wall, std::string* why) {
  *removed = WallLine();
  WallLock lock(path);
  if (!lock.Held(why) || !ReadWall(path, wall, why)) return false;
  if (wall->lines.empty()) return true;
  Wall next = *wall;
  // Copied out before pop_back destroys it, and handed to *removed only once the file has been
  // replaced.
  WallLine last = next.lines.back();
  next.lines.pop_back();
  if (!ReplaceWall(path, FormatWall(next), why)) return false;
  *removed = std::move(last);
  *wall = std::move(next);
  return true;
}

}  // namespace zevwall
