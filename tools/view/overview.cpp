#include "tools/view/overview.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <unordered_map>

#include "platform/host/cp437.h"
#include "platform/host/screen_mirror.h"
#include "tools/view/key_sink.h"
#include "tools/view/quit.h"

namespace zevview {

namespace {

using platform::host::MirrorImage;

constexpr uint8_t kCtrlBracket = 0x1D;  // Ctrl-]: back to the list
// Attributes: the bars, the header, a line, the selected line, a line of
// no caller, the notices.
constexpr uint8_t kBar = 0x1F;
constexpr uint8_t kHeader = 0x1E;
constexpr uint8_t kLine = 0x07;
constexpr uint8_t kOnLine = 0x0F;
constexpr uint8_t kSelected = 0x70;
constexpr uint8_t kDim = 0x08;
constexpr uint8_t kNotice = 0x4F;
// The records are all read again at this pace (they are also read as
// soon as the directory says one changed), and the doors checked.
constexpr int kLookMs = 1000;
// Changes the directory tells of are taken together over this long.
constexpr int kGatherMs = 100;
// The selected node's picture is read at most this often.
constexpr int kPictureMs = 200;
// A seat reads its node's screen at the pace of the single view.
constexpr int kSeatMs = 50;
// How long typed digits wait for the next one of the number.
constexpr int kDigitsMs = 1000;

std::string TimeOfDay() {
  time_t t = ::time(nullptr);
  tm local{};
  localtime_r(&t, &local);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

void BlankImage(MirrorImage& image, const std::string& text) {
  for (int i = 0; i < platform::host::kMirrorCellBytes; i += 2) {
    image[static_cast<size_t>(i)] = ' ';
    image[static_cast<size_t>(i + 1)] = 0x07;
  }
  for (size_t i = 0; i < text.size() && i < 80; ++i) image[i * 2] = static_cast<uint8_t>(text[i]);
  image[platform::host::kMirrorCellBytes] = 1;
  image[platform::host::kMirrorCellBytes + 1] = 1;
}

// Where the picture of the selected node goes, if anywhere.
struct PicturePlace {
  enum Kind { kNone, kFull, kSmall } kind = kNone;
  int column = 0, row = 0;
  int listWidth = 80;
};

PicturePlace PlaceOfPicture(int columns, int rows, int nodes) {
  PicturePlace p;
  p.listWidth = columns;
  const int listBottom = 2 + nodes;  // rows 0-1 title and header
  if (columns >= 80 && rows >= listBottom + 1 + 25 + 1) {
    p = {PicturePlace::kFull, 0, listBottom + 1, columns};
  } else if (columns >= 80 + 1 + 80 && rows >= 1 + 1 + 25 + 1) {
    p = {PicturePlace::kFull, 81, 2, 80};
  } else if (columns >= 80 + 1 + 40 && rows >= 1 + 1 + 13 + 1) {
    p = {PicturePlace::kSmall, 81, 2, 80};
  } else if (columns >= 40 && rows >= listBottom + 1 + 13 + 1) {
    p = {PicturePlace::kSmall, 0, listBottom + 1, columns};
  }
  return p;
}

}  // namespace

void DrawList(Canvas& canvas, std::vector<Node>& nodes, int selected, int64_t now,
              const MirrorImage* picture, const std::string& notice) {
  const int columns = canvas.Columns(), rows = canvas.Rows();
  const int count = static_cast<int>(nodes.size());
  canvas.Clear(kLine);
  int on = 0;
  for (const Node& n : nodes) on += ShownOf(n) == Shown::kOn;
  const std::string clock = TimeOfDay();
  std::string title = " zevview: " + std::to_string(count) + " node" + (count == 1 ? "" : "s") +
                      ", " + std::to_string(on) + " with a caller";
  canvas.Text(0, 0, title, kBar, columns);
  canvas.Text(columns - static_cast<int>(clock.size()) - 1, 0, clock, kBar,
              static_cast<int>(clock.size()));
  PicturePlace place = PlaceOfPicture(columns, rows, count);
  canvas.Text(0, 1, HeaderLine(place.listWidth), kHeader, place.listWidth);

  // The list's rows, scrolled so that the selected line is in sight.
  int listRows = rows - 3;
  if (place.kind != PicturePlace::kNone && place.column == 0) listRows = place.row - 3;
  if (listRows < 1) listRows = 1;
  int first = 0;
  if (selected >= listRows) first = selected - listRows + 1;
  for (int i = 0; i < listRows && first + i < count; ++i) {
    const Node& n = nodes[static_cast<size_t>(first + i)];
    const Shown shown = ShownOf(n);
    uint8_t attr = shown == Shown::kOn                                 ? kOnLine
                   : shown == Shown::kGone || shown == Shown::kWaiting ? kDim
                                                                       : kLine;
    std::string line = NodeLine(n, now, place.listWidth);
    if (first + i == selected) {
      line[0] = '\x10';  // the PC's right-pointing triangle
      attr = kSelected;
    }
    canvas.Text(0, 2 + i, line, attr, place.listWidth);
  }
  if (count == 0) canvas.Text(2, 2, "No mirrors here yet (node<N>.scr).", kLine, columns - 2);

  if (place.kind != PicturePlace::kNone && selected >= 0 && selected < count) {
    const Node& n = nodes[static_cast<size_t>(selected)];
    std::string caption = "node " + std::to_string(n.number) + ": " + n.mirror;
    int width = place.kind == PicturePlace::kFull ? 80 : 40;
    canvas.Text(place.column, place.row - 1, caption, kHeader, width);
    MirrorImage blank;
    if (!picture) BlankImage(blank, "(no screen yet)");
    const MirrorImage& shownPicture = picture ? *picture : blank;
    if (place.kind == PicturePlace::kFull)
      canvas.Screen(place.column, place.row, shownPicture);
    else
      canvas.SmallScreen(place.column, place.row, shownPicture);
  }

  const std::string help = " \x18\x19 or its number: select   Enter: sit at the node   q: quit";
  canvas.Text(0, rows - 1, notice.empty() ? help : notice, notice.empty() ? kBar : kNotice,
              columns);
}

void DrawSeat(Canvas& canvas, const MirrorImage& screen, const std::string& note) {
  canvas.Clear(kLine);
  canvas.Screen(0, 0, screen);
  if (!note.empty()) canvas.Text(0, canvas.Rows() - 1, note, kNotice, canvas.Columns());
}

int PrintOverview(const std::vector<std::string>& arguments) {
  NodeList list(arguments);
  const int64_t now = platform::host::UnixSeconds();
  std::string out = HeaderLine(80) + "\n";
  for (Node& n : list.Nodes()) {
    ReadRecord(n);
    CheckAlive(n);
    std::string line = NodeLine(n, now, 160);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  // The lines are CP437; a pipe gets UTF-8.
  std::string utf8;
  for (char c : out)
    platform::host::AppendUtf8(utf8,
                               c == '\n' ? U'\n' : platform::host::kCp437[static_cast<uint8_t>(c)]);
  std::fputs(utf8.c_str(), stdout);
  return list.Nodes().empty() ? 1 : 0;
}

namespace {

// The directories of the nodes, watched for records and mirrors that
// change (the door replaces them by a rename, so a file's own watch would
// end with its first replacement).
class DirectoryWatch {
 public:
  DirectoryWatch() { fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC); }
  ~DirectoryWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;
  bool Works() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  void Watch(const std::string& dir) {
    if (fd_ < 0) return;
    for (const auto& w : dirs_)
      if (w.second == dir) return;
    int wd =
        ::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CREATE | IN_CLOSE_WRITE | IN_DELETE);
    if (wd >= 0) dirs_[wd] = dir;
  }
  // The paths of the files that changed since the last call; an empty one
  // when the kernel lost some.
  std::vector<std::string> Changed() {
    std::vector<std::string> paths;
    alignas(inotify_event) char buf[8192];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        auto* e = reinterpret_cast<inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->mask & IN_Q_OVERFLOW) {
          paths.push_back("");  // some were lost: everything may have changed
          continue;
        }
        auto dir = dirs_.find(e->wd);
        // The doors' spares (hidden names) change with every replace.
        if (dir == dirs_.end() || e->len == 0 || e->name[0] == '.') continue;
        paths.push_back(dir->second + "/" + e->name);
      }
    }
    return paths;
  }

 private:
  int fd_ = -1;
  std::map<int, std::string> dirs_;
};

std::string DirectoryOfPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The mirror's and the record's paths as the watch gives them.
std::string WatchedPath(const std::string& path) {
  return DirectoryOfPath(path) + "/" + path.substr(path.rfind('/') + 1);
}

}  // namespace

int RunOverview(const std::vector<std::string>& arguments) {
  NodeList list(arguments);
  InstallQuitHandlers();

  DirectoryWatch watch;
  for (const std::string& dir : list.WatchedDirectories()) watch.Watch(dir);
  std::vector<Node>& nodes = list.Nodes();
  for (Node& n : nodes) {
    ReadRecord(n);
    CheckAlive(n);
  }

  Screen screen(STDOUT_FILENO);
  int selected = 0;
  bool seated = false;
  std::unique_ptr<KeySink> sink;
  MirrorImage picture{}, seatScreen{};
  bool havePicture = false, haveSeatScreen = false;
  std::string pictureOf;  // whose mirror the picture is
  std::string notice;
  int64_t noticeUntil = 0;
  std::string digits;
  int64_t digitsUntil = 0;
  bool keys = true;

  int64_t nextLook = NowMs() + kLookMs;
  int64_t gatherUntil = -1;  // changes told by the directory wait until then
  bool pictureChanged = true;
  int64_t nextPicture = 0;
  std::vector<std::string> changed;

  // The paths the watch tells of: a record's gives its node (0 up), a
  // mirror's gives -1 - its node.
  std::unordered_map<std::string, int> index;
  auto reindex = [&] {
    index.clear();
    for (size_t i = 0; i < nodes.size(); ++i) {
      index[WatchedPath(nodes[i].record)] = static_cast<int>(i);
      index[WatchedPath(nodes[i].mirror)] = -1 - static_cast<int>(i);
    }
  };
  reindex();
  auto setNotice = [&](const std::string& text) {
    notice = text;
    noticeUntil = NowMs() + kNoticeMs;
  };
  auto selectedNode = [&]() -> Node* {
    if (selected < 0 || selected >= static_cast<int>(nodes.size())) return nullptr;
    return &nodes[static_cast<size_t>(selected)];
  };
  // The seat's node: its key FIFO when its record names one (and its door
  // runs), else none: the seat is read-only.
  auto seatSink = [&](Node& n) -> KeySink* {
    const std::string& fifo = n.haveRecord ? n.state.keys : std::string();
    if (fifo.empty() || ShownOf(n) != Shown::kOn) return nullptr;
    if (!sink || sink->Path() != fifo) sink = std::make_unique<KeySink>(fifo);
    return sink.get();
  };

  while (!QuitAsked() && !screen.Gone()) {
    int64_t now = NowMs();
    // What the directory told of: the records read again, the picture
    // when it is the selected node's mirror, new mirrors looked for.
    if (gatherUntil >= 0 && now >= gatherUntil) {
      gatherUntil = -1;
      changed = watch.Changed();
      if (index.size() != 2 * nodes.size()) reindex();
      bool rescan = false;
      std::vector<bool> reread(nodes.size(), false);
      for (const std::string& path : changed) {
        auto it = index.find(path);
        if (path.empty()) {
          reread.assign(nodes.size(), true);
          pictureChanged = rescan = true;
        } else if (it == index.end()) {
          // A mirror not in the list yet, in a directory that was named.
          if (path.size() > 4 && path.compare(path.size() - 4, 4, ".scr") == 0) rescan = true;
        } else if (it->second >= 0) {
          reread[static_cast<size_t>(it->second)] = true;
        } else if (-1 - it->second == selected) {
          pictureChanged = true;
        }
      }
      changed.clear();
      for (size_t i = 0; i < nodes.size(); ++i)
        if (reread[i]) {
          ReadRecord(nodes[i]);
          CheckAlive(nodes[i]);
        }
      if (rescan && !list.Directories().empty()) {
        std::string keep = selectedNode() ? selectedNode()->mirror : "";
        if (list.Rescan()) {
          for (const std::string& dir : list.WatchedDirectories()) watch.Watch(dir);
          for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].mirror == keep) selected = static_cast<int>(i);
          for (Node& n : nodes) ReadRecord(n);
          reindex();
        }
      }
    }
    // Every second: every record, every door, new mirrors.
    if (now >= nextLook) {
      nextLook = now + kLookMs;
      std::string keep = selectedNode() ? selectedNode()->mirror : "";
      if (!watch.Works() && list.Rescan()) {
        for (size_t i = 0; i < nodes.size(); ++i)
          if (nodes[i].mirror == keep) selected = static_cast<int>(i);
      }
      // With the directories watched, a record is read when it changes;
      // a door killed outright changes nothing, so the doors are checked.
      for (Node& n : nodes) {
        if (!watch.Works()) ReadRecord(n);
        CheckAlive(n);
      }
      if (!watch.Works()) pictureChanged = true;
    }
    if (!notice.empty() && now >= noticeUntil) notice.clear();
    if (!digits.empty() && now >= digitsUntil) digits.clear();

    int columns = 80, rows = 25;
    screen.Size(&columns, &rows);
    if (columns < 40 || rows < 5) {
      Canvas small(columns, rows);
      small.Text(0, 0, "zevview: the terminal is too small", kLine, columns);
      screen.Present(small, 0, 0, false);
    } else if (!seated) {
      Node* s = selectedNode();
      if (s && s->mirror != pictureOf) {
        pictureOf = s->mirror;
        havePicture = false;
        pictureChanged = true;
      }
      if (s && pictureChanged && now >= nextPicture &&
          PlaceOfPicture(columns, rows, static_cast<int>(nodes.size())).kind !=
              PicturePlace::kNone) {
        std::string why;
        if (platform::host::ReadWholeMirror(s->mirror, &picture, &why)) havePicture = true;
        pictureChanged = false;
        nextPicture = now + kPictureMs;
      }
      Canvas canvas(columns, rows);
      DrawList(canvas, nodes, selected, platform::host::UnixSeconds(),
               havePicture ? &picture : nullptr, notice);
      screen.Present(canvas, 0, 0, false);
    } else {
      Node& n = nodes[static_cast<size_t>(selected)];
      std::string why;
      if (platform::host::ReadWholeMirror(n.mirror, &seatScreen, &why))
        haveSeatScreen = true;
      else if (!haveSeatScreen)
        BlankImage(seatScreen, "zevview: waiting for " + n.mirror + ": " + why);
      const Shown shown = ShownOf(n);
      const std::string who = "node " + std::to_string(n.number) + ": ";
      std::string note;
      if (!notice.empty())
        note = notice;
      else if (shown == Shown::kEnded)
        note =
            who + "the session ended (" + EndingSummary(Cp437Of(n.state.ending)) + "); Ctrl-] back";
      else if (shown == Shown::kGone)
        note = who + "its door is gone (pid " + std::to_string(n.state.pid) + "); Ctrl-] back";
      else if (!seatSink(n))
        note = who + "read-only (its record names no key FIFO); Ctrl-] back";
      else if (rows > 25)
        note = who + "your keys go to the door; Ctrl-] back to the list";
      Canvas canvas(columns, rows);
      DrawSeat(canvas, seatScreen, note);
      const int cursorColumn = seatScreen[platform::host::kMirrorCellBytes] - 1;
      const int cursorRow = seatScreen[platform::host::kMirrorCellBytes + 1] - 1;
      screen.Present(canvas, cursorColumn, cursorRow, seatSink(n) != nullptr);
    }

    // Waits for a key, a change in the directories, room in the FIFO or
    // the next thing due; nothing is looked at in between.
    int64_t due = nextLook;
    if (gatherUntil >= 0 && gatherUntil < due) due = gatherUntil;
    if (seated && now + kSeatMs < due) due = now + kSeatMs;
    if (!seated && pictureChanged && havePicture && nextPicture < due) due = nextPicture;
    if (!notice.empty() && noticeUntil < due) due = noticeUntil;
    if (!digits.empty() && digitsUntil < due) due = digitsUntil;
    int timeout = static_cast<int>(due - NowMs());
    if (timeout < 0) timeout = 0;
    pollfd p[3] = {{keys ? STDIN_FILENO : -1, POLLIN, 0},
                   // While changes are gathered, the ones that follow
                   // wait in the watch and are read with them.
                   {gatherUntil < 0 ? watch.Fd() : -1, POLLIN, 0},
                   {sink && seated ? sink->WaitFd() : -1, POLLOUT, 0}};
    if (::poll(p, 3, timeout) <= 0) continue;
    if (p[1].revents != 0) gatherUntil = NowMs() + kGatherMs;
    if (p[2].revents != 0 && sink && !sink->Flush())
      setNotice("zevview: the door stopped reading " + sink->Path() + "; keys were lost");
    if (p[0].revents == 0) continue;
    uint8_t buf[256];
    ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) keys = false;
    if (got <= 0) continue;
    const size_t n = static_cast<size_t>(got);

    if (seated) {
      // Everything up to Ctrl-] goes to the door as typed, as with
      // --keys; Ctrl-] itself never does. Ctrl-C quits.
      size_t end = 0;
      while (end < n && buf[end] != kCtrlBracket && buf[end] != kCtrlC) ++end;
      Node& node = nodes[static_cast<size_t>(selected)];
      if (end > 0) {
        if (KeySink* k = seatSink(node)) {
          if (!k->Send(buf, end))
            setNotice("zevview: no door reads " + k->Path() + "; keys not sent");
        }
      }
      if (end < n && buf[end] == kCtrlC) AskQuit();
      if (end < n && buf[end] == kCtrlBracket) {
        seated = false;
        notice.clear();
        pictureChanged = true;
        if (sink) sink->Close();
      }
      continue;
    }
    for (size_t i = 0; i < n; ++i) {
      const uint8_t b = buf[i];
      const int count = static_cast<int>(nodes.size());
      if (b == 'q' || b == 'Q' || b == kCtrlC) {
        AskQuit();
      } else if (b == 0x1B && i + 2 < n && (buf[i + 1] == '[' || buf[i + 1] == 'O')) {
        // Arrows, Home/End and PgUp/PgDn.
        uint8_t final = buf[i + 2];
        size_t skip = 2;
        if (final >= '0' && final <= '9' && i + 3 < n && buf[i + 3] == '~') skip = 3;
        if (final == 'A' && selected > 0) --selected;
        if (final == 'B' && selected + 1 < count) ++selected;
        if (final == 'H' || (skip == 3 && final == '1')) selected = 0;
        if (final == 'F' || (skip == 3 && final == '4')) selected = count - 1;
        if (skip == 3 && final == '5') selected = selected > 10 ? selected - 10 : 0;
        if (skip == 3 && final == '6') selected = selected + 10 < count ? selected + 10 : count - 1;
        i += skip;
      } else if (b >= '0' && b <= '9') {
        // The node's number, typed: a second digit within a second adds
        // to it.
        digits += static_cast<char>(b);
        if (digits.size() > 5) digits.erase(0, 1);
        digitsUntil = NowMs() + kDigitsMs;
        int wanted = std::atoi(digits.c_str());
        bool found = false;
        for (int k = 0; k < count && !found; ++k)
          if (nodes[static_cast<size_t>(k)].number == wanted) {
            selected = k;
            found = true;
          }
        if (!found) {
          // A first digit of a number that has no node: the digit alone.
          digits = std::string(1, static_cast<char>(b));
          wanted = b - '0';
          for (int k = 0; k < count && !found; ++k)
            if (nodes[static_cast<size_t>(k)].number == wanted) {
              selected = k;
              found = true;
            }
          if (!found) setNotice("zevview: no node " + digits);
        }
      } else if ((b == '\r' || b == '\n') && selectedNode()) {
        seated = true;
        haveSeatScreen = false;
        digits.clear();
        notice.clear();
        break;
      }
    }
    if (selected >= static_cast<int>(nodes.size())) selected = static_cast<int>(nodes.size()) - 1;
    if (selected < 0) selected = 0;
  }
  screen.Stop();
  return 0;
}

}  // namespace zevview
