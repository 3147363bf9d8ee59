#include "platform/host/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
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

}  // namespace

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

namespace {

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
    root = DriveSetting(p);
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

namespace {
std::atomic<uint64_t> gDirectoryChanges{0};
}  // namespace

int ChangeDirectory(const std::string& hostPath) {
  const int result = ::chdir(hostPath.c_str()) == 0 ? 0 : errno;
  gDirectoryChanges.fetch_add(1);
  return result;
}

uint64_t DirectoryChanges() {
  return gDirectoryChanges.load();
}

std::string DriveSetting(const std::string& dosPath) {
  if (dosPath.size() < 2 || dosPath[1] != ':' ||
      !std::isalpha(static_cast<unsigned char>(dosPath[0])))
    return "";
  char var[] = "ZEVDOOR_DRIVE_X";
  var[sizeof var - 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(dosPath[0])));
  const char* mapped = std::getenv(var);
  return mapped ? mapped : "";
}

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
  lookup.linkAtEnd = lstat(lookup.host.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  lookup.lasting = !lookup.linkAtEnd;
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

namespace {

// Entries created, removed or renamed, and the directory itself moved or
// removed. A symbolic link on the way is not followed (it fails as not a
// directory), as its target is not watched. A change of permissions alone
// is not watched, as the directory stamps do not see it either: asking
// for it (IN_ATTRIB) would make the kernel mark every known entry of the
// directory when the watch is set, which for a busy /tmp costs
// milliseconds at the door's start.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR;

// File systems whose every change passes through this kernel, so that
// inotify reports it. A network or user-space file system may change
// without a word here; it keeps to directory stamps.
bool ChangesSeenHere(const std::string& dir) {
  struct statfs fs;
  if (statfs(dir.c_str(), &fs) != 0) return false;
  switch (static_cast<uint32_t>(fs.f_type)) {
    case 0xEF53u:      // ext2, ext3, ext4
    case 0x58465342u:  // xfs
    case 0x9123683Eu:  // btrfs
    case 0x01021994u:  // tmpfs
    case 0x858458F6u:  // ramfs
    case 0xF2F52010u:  // f2fs
    case 0x2FC12FC1u:  // zfs
    case 0x3153464Au:  // jfs
    case 0x52654973u:  // reiserfs
    case 0x794C7630u:  // overlay
    case 0x4D44u:      // fat
    case 0x2011BAB0u:  // exfat
      return true;
    default:
      return false;
  }
}

// The kernel's reports come as SIGIO, raised inside the system call that
// queues the first one. The handler counts the signal and stops further
// signals from the reporting descriptors of its thread until their watch
// has read what came (so a busy directory costs one signal per question,
// not one per change, and never keeps waking a door that waits). Each
// watch keeps a slot here: its descriptor plus one (0: free) and the
// thread the signal goes to.
constexpr int kSignalSlots = 16;
std::atomic<int> gSlotFd[kSignalSlots];
std::atomic<pid_t> gSlotThread[kSignalSlots];
std::atomic<unsigned> gSignals{0};

pid_t ThisThread() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

void OnReport(int) {
  const int saved = errno;
  const pid_t self = ThisThread();
  for (int i = 0; i < kSignalSlots; ++i) {
    const int fd = gSlotFd[i].load() - 1;
    if (fd >= 0 && gSlotThread[i].load() == self) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  gSignals.fetch_add(1);
  errno = saved;
}

// Installed once for the process, unless SIGIO is already someone else's.
// SA_RESTART: a read or write the signal comes in goes on; a wait (poll,
// nanosleep) returns early, as for any other signal.
bool ReportHandler() {
  static const bool installed = [] {
    struct sigaction old {};
    if (sigaction(SIGIO, nullptr, &old) != 0) return false;
    const bool free =
        !(old.sa_flags & SA_SIGINFO) && (old.sa_handler == SIG_DFL || old.sa_handler == SIG_IGN);
    if (!free && old.sa_handler != OnReport) return false;
    struct sigaction sa {};
    sa.sa_handler = OnReport;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(SIGIO, &sa, nullptr) == 0;
  }();
  return installed;
}

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// How often the mount table is looked at while signals tell of the rest.
constexpr int64_t kMountLookNs = 1000000;

}  // namespace

LookupWatch::~LookupWatch() {
  Close();
}

bool LookupWatch::Open() {
  if (inotify_ >= 0) return true;
  if (failed_) return false;
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // The mount table tells of a mount or unmount (poll gives POLLPRI):
  // either can change what a path names without any directory changing.
  mounts_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (inotify_ < 0 || mounts_ < 0) {
    Close();
    failed_ = true;
    return false;
  }
  StartSignals();
  return true;
}

void LookupWatch::Close() {
  StopSignals();
  if (inotify_ >= 0) ::close(inotify_);
  if (mounts_ >= 0) ::close(mounts_);
  inotify_ = mounts_ = -1;
}

// The signal goes to this thread, so a change the door makes itself is
// handled when the system call that made it returns.
bool LookupWatch::StartSignals() {
  // A signal held off (the mask is inherited from whoever started the
  // door) would never tell of a change: then the kernel is asked instead.
  sigset_t held;
  if (pthread_sigmask(SIG_BLOCK, nullptr, &held) != 0 || sigismember(&held, SIGIO)) return false;
  if (!ReportHandler()) return false;
  for (int i = 0; i < kSignalSlots && slot_ < 0; ++i) {
    int free = 0;
    if (gSlotFd[i].compare_exchange_strong(free, inotify_ + 1)) slot_ = i;
  }
  if (slot_ < 0) return false;
  gSlotThread[slot_].store(ThisThread());
  f_owner_ex owner{F_OWNER_TID, ThisThread()};
  seenSignals_ = gSignals.load();
  if (::fcntl(inotify_, F_SETOWN_EX, &owner) != 0 || !Arm()) {
    StopSignals();
    return false;
  }
  nextMountLookNs_ = MonotonicNs() + kMountLookNs;
  return true;
}

void LookupWatch::StopSignals() {
  if (slot_ < 0) return;
  gSlotFd[slot_].store(0);
  slot_ = -1;
  if (inotify_ >= 0) ::fcntl(inotify_, F_SETFL, O_NONBLOCK);
}

bool LookupWatch::Arm() {
  return ::fcntl(inotify_, F_SETFL, O_NONBLOCK | O_ASYNC) == 0;
}

int LookupWatch::Watch(const std::string& hostPath) {
  if (!Open()) return 0;
  const bool absolute = !hostPath.empty() && hostPath[0] == '/';
  std::string dir = absolute ? "/" : ".";
  std::vector<Interest> found;
  const int id = ++nextId_;
  for (size_t start = 0;;) {
    while (start < hostPath.size() && hostPath[start] == '/') ++start;
    if (start >= hostPath.size()) break;
    size_t end = std::min(hostPath.find('/', start), hostPath.size());
    std::string name = hostPath.substr(start, end - start);
    start = end;
    int wd = inotify_add_watch(inotify_, dir.c_str(), kWatchMask);
    if (wd < 0) {
      // A directory that is missing or a file: what lies below it is
      // decided by its name in the directory above, which is watched.
      struct stat st;
      const bool decidedAbove =
          !found.empty() && (errno == ENOENT || (errno == ENOTDIR && lstat(dir.c_str(), &st) == 0 &&
                                                 !S_ISLNK(st.st_mode)));
      if (!decidedAbove) return 0;
      break;
    }
    if (!ChangesSeenHere(dir)) return 0;
    found.push_back(Interest{wd, name, id});
    dir = dir == "/" ? "/" + name : dir + "/" + name;
  }
  if (found.empty()) return 0;
  interests_.insert(interests_.end(), found.begin(), found.end());
  live_.push_back(id);
  return id;
}

// With the signal, the count is compared first: a signal since the last
// look means reports wait. The descriptor is armed again before they are
// read, so one that comes during the read raises the signal anew.
bool LookupWatch::Changed(int id) {
  if (inotify_ < 0) return true;
  if (slot_ < 0) {
    PollKernel(true);
  } else {
    const unsigned signals = gSignals.load();
    if (signals != seenSignals_) {
      seenSignals_ = signals;
      if (Arm()) {
        ReadEvents();
      } else {
        StopSignals();
        PollKernel(false);
      }
    }
    const int64_t now = MonotonicNs();
    if (now >= nextMountLookNs_) {
      nextMountLookNs_ = now + kMountLookNs;
      pollfd fd = {mounts_, POLLPRI, 0};
      int ready;
      do ready = poll(&fd, 1, 0);
      while (ready < 0 && errno == EINTR);
      if (ready < 0 || (fd.revents & (POLLPRI | POLLERR))) LoseAll();
    }
  }
  return std::find(live_.begin(), live_.end(), id) == live_.end();
}

// Asks the kernel whether reports wait (and, with mounts, whether the
// mount table changed), and reads them.
void LookupWatch::PollKernel(bool mounts) {
  pollfd fds[2] = {{inotify_, POLLIN, 0}, {mounts_, POLLPRI, 0}};
  int ready;
  do ready = poll(fds, mounts ? 2 : 1, 0);
  while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    LoseAll();
  } else {
    if (mounts && (fds[1].revents & (POLLPRI | POLLERR))) LoseAll();
    if (fds[0].revents & POLLIN) ReadEvents();
  }
}

// Reads until the queue is empty: a read that left room for the largest
// report found no more.
void LookupWatch::ReadEvents() {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = ::read(inotify_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0 && errno != EAGAIN) LoseAll();
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      // An overflowed queue lost events: nothing can be trusted.
      if (e->mask & IN_Q_OVERFLOW)
        LoseAll();
      else
        Lose(e->wd, e->len > 0 ? e->name : nullptr);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    if (static_cast<size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buf) return;
  }
}

// The file's own attributes only: its name is watched in its directory.
// The permissions a new open would meet are looked at once the watch is
// set, so a change since the file was opened is seen as well.
bool LookupWatch::WatchFile(int id, int fd) {
  if (inotify_ < 0 || std::find(live_.begin(), live_.end(), id) == live_.end()) return false;
  for (const Interest& i : interests_)
    if (i.id == id && i.name.empty()) return true;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const int wd = inotify_add_watch(inotify_, path, IN_ATTRIB);
  if (wd < 0) return false;
  if (faccessat(AT_FDCWD, path, R_OK, AT_EACCESS) != 0) return false;
  interests_.push_back(Interest{wd, "", id});
  return true;
}

// An event about name in the directory of wd (about the directory itself,
// or a watched file, when name is null) ends every watch that looked that
// name up there, whatever its letter case, as names are matched without
// regard to it.
void LookupWatch::Lose(int wd, const char* name) {
  bool lost = false;
  for (const Interest& i : interests_)
    if (i.wd == wd && (!name || strcasecmp(name, i.name.c_str()) == 0)) {
      auto at = std::find(live_.begin(), live_.end(), i.id);
      if (at != live_.end()) {
        live_.erase(at);
        lost = true;
        ++losses_;
      }
    }
  if (!lost) return;
  std::erase_if(interests_, [this](const Interest& i) {
    return std::find(live_.begin(), live_.end(), i.id) == live_.end();
  });
}

void LookupWatch::LoseAll() {
  losses_ += live_.size();
  live_.clear();
  interests_.clear();
}

void LookupWatch::Clear() {
  Close();
  LoseAll();
}

int DosErrorFromErrno(int err, const std::string& hostPath, bool writing) {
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
    case EISDIR:
    case ETXTBSY:
      return 5;
    case EBADF:
      return 6;
    case ENOMEM:
      return 8;
    case EXDEV:
      return 17;
    case EROFS:
      return 19;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return 101;
    case EIO:
      return writing ? 29 : 30;
    default:
      return writing ? 29 : 5;
  }
}

}  // namespace platform::host
