#include "platform/host/paths.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace platform::host {

namespace {

bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// A change to a directory this close to now may share its time stamp with
// a later one (file systems keep coarse clocks), so it is not trusted yet.
constexpr int64_t kSettledSeconds = 2;

DirStamp StampOf(const std::string& dir) {
  DirStamp stamp;
  stamp.dir = dir.empty() ? "." : dir;
  struct stat st;
  if (stat(stamp.dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.changedSec = st.st_mtim.tv_sec;
    stamp.changedNsec = st.st_mtim.tv_nsec;
  }
  return stamp;
}

// The entry of dir whose name equals name without regard to case.
std::string MatchInDir(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return name;
  std::string found = name;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

// The host path for dosPath; readDirs (when given) gets every directory
// whose names were read to match a component.
std::string Resolve(const std::string& dosPath, std::vector<std::string>* readDirs) {
  std::string p = dosPath;
  std::string root;
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
    std::string var = "ZEVDOOR_DRIVE_";
    var += static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    if (const char* mapped = std::getenv(var.c_str())) root = mapped;
    p = p.substr(2);
    if (!root.empty() && (p.empty() || (p[0] != '\\' && p[0] != '/'))) p = "/" + p;
  }
  for (char& c : p)
    if (c == '\\') c = '/';

  std::vector<std::string> parts;
  size_t start = 0;
  bool absolute = !p.empty() && p[0] == '/';
  while (start <= p.size()) {
    size_t slash = p.find('/', start);
    if (slash == std::string::npos) slash = p.size();
    if (slash > start) parts.push_back(p.substr(start, slash - start));
    start = slash + 1;
  }

  std::string out = root;
  if (absolute && (out.empty() || out.back() != '/')) out += '/';
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string candidate = out + part;
    if (part != "." && part != ".." && !Exists(candidate)) {
      std::string dir = out.empty() ? "." : out;
      if (readDirs) readDirs->push_back(dir);
      candidate = out + MatchInDir(dir, part);
    }
    out = candidate;
    if (i + 1 < parts.size()) out += '/';
  }
  if (out.empty()) out = absolute ? "/" : ".";
  return out;
}

}  // namespace

std::string HostPath(const std::string& dosPath) {
  return Resolve(dosPath, nullptr);
}

PathLookup LookUpPath(const std::string& dosPath) {
  PathLookup lookup;
  std::vector<std::string> dirs;
  lookup.host = Resolve(dosPath, &dirs);
  size_t slash = lookup.host.rfind('/');
  std::string parent = slash == std::string::npos ? "." : lookup.host.substr(0, slash);
  if (slash == 0) parent = "/";
  dirs.push_back(parent);

  struct stat st;
  lookup.lasting = !(lstat(lookup.host.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  const int64_t now = static_cast<int64_t>(time(nullptr));
  for (const std::string& dir : dirs) {
    DirStamp stamp = StampOf(dir);
    bool known = false;
    for (const DirStamp& s : lookup.dependsOn) known = known || s.dir == stamp.dir;
    if (known) continue;
    if (stamp.exists && stamp.changedSec + kSettledSeconds >= now) lookup.lasting = false;
    lookup.dependsOn.push_back(stamp);
  }
  return lookup;
}

bool Unchanged(const std::vector<DirStamp>& stamps) {
  for (const DirStamp& stamp : stamps)
    if (!(StampOf(stamp.dir) == stamp)) return false;
  return true;
}

int DosErrorFromErrno(int err, const std::string& hostPath) {
  switch (err) {
    case ENOENT: {
      size_t slash = hostPath.rfind('/');
      if (slash != std::string::npos && slash > 0) {
        struct stat st;
        if (stat(hostPath.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 3;
      }
      return 2;
    }
    case ENOTDIR:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return 5;
    case EBADF:
      return 6;
    case ENOMEM:
      return 8;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return 29;
    case EIO:
      return 30;
    default:
      return 5;
  }
}

}  // namespace platform::host
