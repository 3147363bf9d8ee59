/*
 * Reads a regular file whole, and replaces a file so that its path leads to either the old
 * contents or the complete new ones. ReplaceFile fills and syncs a temporary file beside the
 * target, renames it over the target, then syncs the directory; that order is what keeps a crash
 * from exposing half-written data. Failures return false with the reason in *why.
 */
#include "tools/lib/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace zevtools {

namespace {

// Takes the error number as an argument because cleanup calls such as close and unlink can change
// errno before the message is built.
std::string Reason(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* why) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, before the file type can
  // be checked.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *why = Reason("cannot open", path, errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno;
    ::close(fd);
    *why = path + ": " + (S_ISREG(st.st_mode) ? std::strerror(err) : "not a regular file");
    return false;
  }
  // Earlier failures leave *bytes untouched, but a read error further down leaves the part read so
  // far.
  bytes->clear();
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

bool ReplaceFile(const std::string& path, const std::string& bytes, std::string* why,
                 unsigned mode) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path target = path;
  // Renaming onto a symbolic link would replace the link itself, so the link is resolved first. A
  // dangling link is an error.
  if (fs::is_symlink(target, ec)) {
    fs::path resolved = fs::canonical(target, ec);
    if (ec) {
      *why = "cannot follow the link " + path + ": " + ec.message();
      return false;
    }
    target = resolved;
  }
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  struct stat old {};
  bool existed = ::stat(target.c_str(), &old) == 0;
  // An existing file's permissions win over the mode passed in.
  if (existed) mode = old.st_mode & 07777;

  // Stays in the target's directory because rename cannot cross file systems: /a/b.cfg gives
  // /a/.b.cfg.XXXXXX, whose X's mkostemp overwrites in place.
  std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *why = Reason("cannot make a new file in", dir.string(), errno);
    return false;
  }
  auto fail = [&](const std::string& what, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    *why = Reason(what, temp, err);
    return false;
  };
  if (::fchmod(fd, mode) != 0) return fail("cannot set the permissions of", errno);
  // Root editing a board file keeps it its owner's.
  if (existed && ::geteuid() == 0 && ::fchown(fd, old.st_uid, old.st_gid) != 0)
    return fail("cannot give the owner to", errno);
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write", errno);
    // A write may accept only part of the data, so the next one starts where it stopped.
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("cannot sync", errno);
  // Does not go through fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    *why = Reason("cannot write", temp, err);
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    *why = "cannot rename " + temp + " to " + target.string() + ": " + std::strerror(err);
    return false;
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // By now the new contents are in place, so false here does not mean the old file survives.
  if (dfd < 0 || ::fsync(dfd) != 0) {
    int err = errno;
    if (dfd >= 0) ::close(dfd);
    *why = Reason("replaced, but cannot sync the directory", dir.string(), err);
    return false;
  }
  ::close(dfd);
  return true;
}

}  // namespace zevtools
