#include "tools/view/nodes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>

#include "platform/host/cp437.h"

namespace zevview {

namespace {

using platform::host::NodeState;

// Lines this wide have the caller's location, in a column of its own.
constexpr int kWideLine = 110;
constexpr size_t kLocationWidth = 25;
// Time left and idle seconds with the blank after each.
constexpr size_t kFiguresWidth = 7 + 1 + 5 + 1;

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The last run of digits in the file's name: node12.scr is node 12.
int NumberInName(const std::string& path) {
  // Only the file's own name counts: in bbs2/node12.scr the 2 of the directory is left out.
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int number = 0;
  bool inDigits = false, seen = false;
  for (char c : name) {
    if (c >= '0' && c <= '9') {
      if (!inDigits) number = 0;
      inDigits = seen = true;
      // Digits after the sixth are ignored, so a long run cannot overflow the int.
      if (number < 100000) number = number * 10 + (c - '0');
    } else {
      inDigits = false;
    }
  }
  return seen ? number : 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// When the process started, as a Unix time; -1 when it cannot be told.
int64_t ProcessStart(int64_t pid) {
  // Boot time and tick rate are kept for later calls; a boot time that could not be read is looked
  // for again next time.
  static int64_t bootTime = -1;
  static long ticks = ::sysconf(_SC_CLK_TCK);
  if (bootTime < 0) {
    std::ifstream in("/proc/stat");
    std::string key;
    while (in >> key) {
      if (key == "btime") {
        in >> bootTime;
        break;
      }
      // Skips the rest of the line, so that the next word read is the next line's key.
      in.ignore(1 << 16, '\n');
    }
    if (bootTime < 0) return -1;
  }
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return -1;
  buf[n] = 0;
  // The command may hold blanks and parentheses: the fields start after
  // the last ')'. Field 22 is the start time in clock ticks since boot.
  char* at = std::strrchr(buf, ')');
  if (!at || ticks <= 0) return -1;
  // The ')' ends field 2 and each blank after it begins the next field. With a boot time of 1000,
  // 100 ticks a second and 5050 in field 22, the process started at 1050.
  int field = 2;
  for (char* p = at + 1; *p; ++p) {
    if (*p != ' ') continue;
    if (++field == 22) return bootTime + std::strtoll(p + 1, nullptr, 10) / ticks;
  }
  return -1;
}

std::string Clock(int64_t unixTime) {
  time_t t = static_cast<time_t>(unixTime);
  tm local{};
  if (!localtime_r(&t, &local)) return "?";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", local.tm_hour, local.tm_min);
  return buf;
}

std::string Padded(const std::string& text, size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

std::string RightAligned(const std::string& text, size_t width) {
  if (text.size() >= width) return text.substr(0, width);
  return std::string(width - text.size(), ' ') + text;
}

std::string MinutesSeconds(int64_t seconds) {
  bool negative = seconds < 0;
  if (negative) seconds = -seconds;
  // Keeps the text within the 7 cells NodeLine gives it: 59940 seconds is "999:00", one more is
  // ">999m", and -75 is "-1:15".
  if (seconds > 999 * 60) return negative ? "-" : ">999m";
  char buf[24];
  std::snprintf(buf, sizeof buf, "%s%lld:%02lld", negative ? "-" : "",
                static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
  return buf;
}

// An ending as the door writes it in its record: its kind ("carrier
// lost", "run-time error"), the detail an error has after ": ", and the
// exit code after the last ", exit ".
struct EndingParts {
  std::string kind, detail, exit;
};

EndingParts SplitEnding(const std::string& ending) {
  EndingParts parts;
  std::string rest = ending;
  const size_t exitAt = rest.rfind(", exit ");
  if (exitAt != std::string::npos && exitAt + 7 < rest.size() &&
      rest.find_first_not_of("0123456789", exitAt + 7) == std::string::npos) {
    parts.exit = rest.substr(exitAt + 2);
    rest.resize(exitAt);
  }
  const size_t colon = rest.find(": ");
  if (colon != std::string::npos) {
    parts.detail = rest.substr(colon + 2);
    rest.resize(colon);
  }
  parts.kind = rest;
  return parts;
}

// The ending's kind and exit code, which a line always shows whole.
std::string EndingHead(const EndingParts& parts) {
  return parts.exit.empty() ? parts.kind : parts.kind + ", " + parts.exit;
}

}  // namespace

std::string EndingSummary(const std::string& ending) {
  return EndingHead(SplitEnding(ending));
}

// Gives one byte for each code point, or for each piece that is not UTF-8, so the result's size is
// its width in cells.
std::string Cp437Of(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const char32_t cp = platform::host::NextUtf8(utf8, &i);
    if (cp == platform::host::kNotUtf8) {
      out += '?';
      continue;
    }
    // As CP437 bytes these would show as picture glyphs.
    if (cp < 32 || cp == 127) {
      out += ' ';
      continue;
    }
    int byte = platform::host::Cp437FromCodePoint(cp);
    // The picture glyphs of 1-31 come back as themselves.
    if (byte < 0)
      for (int k = 1; k < 32 && byte < 0; ++k)
        if (platform::host::kCp437[k] == cp) byte = k;
    out += byte < 0 ? '?' : static_cast<char>(byte);
  }
  return out;
}

NodeList::NodeList(std::vector<std::string> arguments) {
  for (std::string& a : arguments) {
    while (a.size() > 1 && a.back() == '/') a.pop_back();
    // A path that does not exist yet is taken as a mirror file, so a node may be named before its
    // door has run. Trailing slashes are gone by now, since Rescan joins directory and name with
    // one and Add compares paths as text.
    if (IsDirectory(a))
      directories_.push_back(a);
    else
      Add(a);
  }
  Rescan();
}

void NodeList::Add(const std::string& mirror) {
  for (const Node& n : nodes_)
    if (n.mirror == mirror) return;
  Node node;
  node.mirror = mirror;
  node.record = platform::host::NodeStatePathOf(mirror);
  node.number = NumberInName(mirror);
  nodes_.push_back(std::move(node));
}

// Nodes are added but never removed, so comparing the sizes is enough to tell a change. Adding and
// sorting move the nodes: an index or reference held from before may mean another node, and a
// caller finds its own again by the mirror's path.
bool NodeList::Rescan() {
  size_t before = nodes_.size();
  for (const std::string& dir : directories_) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name.empty() || name[0] == '.' || !EndsWith(name, ".scr")) continue;
      Add(dir + "/" + name);
    }
    ::closedir(d);
  }
  std::stable_sort(nodes_.begin(), nodes_.end(), [](const Node& a, const Node& b) {
    return a.number != b.number ? a.number < b.number : a.mirror < b.mirror;
  });
  return nodes_.size() != before;
}

std::vector<std::string> NodeList::WatchedDirectories() const {
  std::set<std::string> dirs(directories_.begin(), directories_.end());
  for (const Node& n : nodes_) dirs.insert(DirectoryOf(n.record));
  return {dirs.begin(), dirs.end()};
}

// Reads into a local first, so a failed read leaves the last whole record in node.state. A missing
// file clears problem and counts as no session; one that exists but cannot be read sets it.
void ReadRecord(Node& node) {
  NodeState s;
  std::string why;
  if (platform::host::ReadNodeState(node.record, &s, &why)) {
    node.state = std::move(s);
    node.haveRecord = true;
    node.problem.clear();
    if (node.state.node > 0) node.number = node.state.node;
  } else if (::access(node.record.c_str(), F_OK) != 0) {
    node.haveRecord = false;
    node.problem.clear();
  } else {
    node.haveRecord = false;
    node.problem = why;
  }
}

void CheckAlive(Node& node) {
  if (!node.haveRecord || node.state.state == "ended") {
    node.alive = false;
    return;
  }
  node.alive = platform::host::ProcessExists(node.state.pid);
  // A process that started after the record was written is not its door.
  if (node.alive) {
    int64_t started = ProcessStart(node.state.pid);
    // The two seconds allow for times cut to whole seconds: with a record written at 1000, a start
    // at 1002 still passes and one at 1003 does not. An unknown start, -1, leaves the node alive.
    if (started > node.state.updated + 2) node.alive = false;
  }
}

// The order matters. An unreadable record also has haveRecord false, and an ended one has alive
// false, so each must be caught before the more general test. A door that died while waiting for a
// caller is shown as gone.
Shown ShownOf(const Node& node) {
  if (!node.problem.empty()) return Shown::kUnreadable;
  if (!node.haveRecord) return Shown::kWaiting;
  if (node.state.state == "ended") return Shown::kEnded;
  if (!node.alive) return Shown::kGone;
  return node.state.state == "waiting" ? Shown::kWaiting : Shown::kOn;
}

std::string HeaderLine(int width) {
  std::string line = "  Node State   Caller                   Left  Idle  ";
  if (width >= kWideLine) line += Padded("Location", kLocationWidth + 1);
  line += "Doing";
  return Padded(line, static_cast<size_t>(width));
}

namespace {

// What follows an ended session's caller in a line of `room` cells: the
// ending's kind, exit code and time, always whole, then an error's
// detail, which a narrow line cuts. An ended session has no time left nor
// idle seconds, so the ending takes their room where the line has no
// location: at 80 columns, the longest ending has the room it needs. A
// wide line keeps the columns, and its location gives way to the ending.
std::string EndedText(const Node& node, size_t room, bool wide) {
  const EndingParts parts = SplitEnding(Cp437Of(node.state.ending));
  const std::string head = EndingHead(parts) + " at " + Clock(node.state.updated);
  const std::string text = parts.detail.empty() ? head : head + ": " + parts.detail;
  if (!wide) return text;
  // The figures' room, the location and its blank, then the ending.
  size_t location = kLocationWidth;
  if (room < kFiguresWidth + kLocationWidth + 1 + head.size())
    location = room > kFiguresWidth + 1 + head.size() ? room - kFiguresWidth - 1 - head.size() : 0;
  std::string out(kFiguresWidth, ' ');
  if (location > 0) out += Padded(Cp437Of(node.state.location), location) + " ";
  return out + text;
}

}  // namespace

std::string NodeLine(const Node& node, int64_t now, int width) {
  const Shown shown = ShownOf(node);
  const NodeState& s = node.state;
  static const char* kNames[] = {"waiting", "on", "ended", "gone", "?"};
  std::string line = "  " + RightAligned(std::to_string(node.number), 4) + " " +
                     Padded(kNames[static_cast<int>(shown)], 7) + " ";
  // What is wrong with a record takes the room of the figures it lacks.
  if (shown == Shown::kUnreadable)
    return Padded(line + "unreadable record: " + Cp437Of(node.problem), static_cast<size_t>(width));
  const bool session = shown == Shown::kOn || shown == Shown::kGone || shown == Shown::kEnded;
  line += Padded(session ? Cp437Of(s.caller) : "", 22) + " ";
  if (shown == Shown::kEnded)
    return Padded(
        line + EndedText(node, static_cast<size_t>(width) - line.size(), width >= kWideLine),
        static_cast<size_t>(width));
  // Time left and idle seconds run on from the record's writing while the
  // door runs; an ended or gone session's figures stand still.
  int64_t since = shown == Shown::kOn && now > s.updated ? now - s.updated : 0;
  line += RightAligned(shown == Shown::kOn ? MinutesSeconds(s.left - since) : "", 7) + " ";
  line += RightAligned(shown == Shown::kOn ? std::to_string(s.idle + since) + "s" : "", 5) + " ";
  if (width >= kWideLine) line += Padded(session ? Cp437Of(s.location) : "", kLocationWidth) + " ";
  std::string doing;
  switch (shown) {
    case Shown::kWaiting:
      doing = node.haveRecord ? "waiting for a caller" : "no session yet";
      break;
    case Shown::kOn:
      doing = Cp437Of(s.doing);
      break;
    case Shown::kEnded:
      break;
    case Shown::kGone:
      doing = "door gone (pid " + std::to_string(s.pid) + "), was: " + Cp437Of(s.doing);
      break;
    case Shown::kUnreadable:
      break;
  }
  line += doing;
  return Padded(line, static_cast<size_t>(width));
}

}  // namespace zevview
