#include "platform/host/node_state.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>

namespace platform::host {

namespace {

// A text as a quoted value: quote and backslash escaped, line ends and
// tabs as blanks, so a value never breaks its line.
void AppendQuoted(std::string& out, const std::string& text) {
  // For example, a"b becomes "a\"b", which ParseNodeState turns back into a"b. Line ends and tabs
  // do not come back: they are read as the blanks written here.
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
  }
  out += '"';
}

// A value that is not a plain word (empty, or with a blank, a quote, a
// backslash or a control character in it) is quoted in any case.
bool PlainWord(const std::string& value) {
  if (value.empty()) return false;
  // The cast keeps UTF-8 bytes above 127 from comparing as negative where char is signed, which
  // would count them as control characters.
  for (char c : value)
    if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\\' || c == 127) return false;
  return true;
}

void AppendField(std::string& out, const char* key, const std::string& value, bool quoted) {
  if (!out.empty()) out += ' ';
  out += key;
  out += '=';
  if (quoted || !PlainWord(value))
    AppendQuoted(out, value);
  else
    out += value;
}

// A whole decimal number within [lo, hi].
bool ReadNumber(std::string_view text, int64_t lo, int64_t hi, int64_t* out) {
  // At most 18 characters, sign included, so the sum below stays under 10^18 and cannot overflow
  // an int64_t.
  if (text.empty() || text.size() > 18) return false;
  size_t at = 0;
  bool negative = text[0] == '-';
  if (negative) at = 1;
  // A lone minus sign has no digits and is refused.
  if (at == text.size()) return false;
  int64_t v = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    v = v * 10 + (text[at] - '0');
  }
  if (negative) v = -v;
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// The extension of a path's last name: where its last dot is, or npos
// when the name has none (a leading dot of a hidden name is no extension).
size_t ExtensionAt(const std::string& path) {
  // The dot must lie inside the last name: in "/run/a.b/node2" the last dot is at 6 and the name
  // starts at 9, so there is no extension.
  size_t slash = path.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= base) return std::string::npos;
  return dot;
}

}  // namespace

// The state is written unchecked, while ParseNodeState accepts only waiting, on and ended. An
// empty line kind is written as "-" and is read back as "-", not as empty.
std::string FormatNodeState(const NodeState& s) {
  std::string out;
  out.reserve(256);
  AppendField(out, "node", std::to_string(s.node), false);
  AppendField(out, "pid", std::to_string(s.pid), false);
  AppendField(out, "line", s.line.empty() ? "-" : s.line, false);
  AppendField(out, "state", s.state, false);
  AppendField(out, "caller", s.caller, true);
  AppendField(out, "location", s.location, true);
  AppendField(out, "start", std::to_string(s.start), false);
  AppendField(out, "left", std::to_string(s.left), false);
  AppendField(out, "idle", std::to_string(s.idle), false);
  AppendField(out, "doing", s.doing, true);
  AppendField(out, "ending", s.ending, true);
  AppendField(out, "keys", s.keys, true);
  AppendField(out, "updated", std::to_string(s.updated), false);
  out += '\n';
  return out;
}

bool ParseNodeState(std::string_view text, NodeState* out, std::string* why) {
  if (text.size() > kMaxNodeStateBytes) {
    *why = "too long (" + std::to_string(text.size()) + " bytes) for a state record";
    return false;
  }
  if (text.empty() || text.back() != '\n') {
    *why = text.empty() ? "empty" : "unfinished (no line end)";
    return false;
  }
  text.remove_suffix(1);
  if (text.find('\n') != std::string_view::npos) {
    *why = "more than one line";
    return false;
  }
  // Fields are gathered here and moved to *out only at the end, so a refused record leaves the
  // caller's NodeState as it was. Fields may come in any order; of a repeated one the last counts.
  NodeState s;
  bool haveNode = false, havePid = false, haveState = false, haveUpdated = false;
  size_t at = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 2;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    size_t eq = text.find('=', at);
    size_t blank = text.find(' ', at);
    // A blank before the next equals sign means that the word has no value: "node 2=3" has its
    // blank at 4 and its equals sign at 6, and fails at byte 1.
    if (eq == std::string_view::npos || (blank != std::string_view::npos && blank < eq)) {
      *why = "a word without a value at byte " + std::to_string(at + 1);
      return false;
    }
    std::string_view key = text.substr(at, eq - at);
    at = eq + 1;
    std::string value;
    if (at < text.size() && text[at] == '"') {
      ++at;
      bool closed = false;
      while (at < text.size()) {
        char c = text[at++];
        // The character after a backslash is taken as it is, so an escaped quote does not end the
        // value. A backslash as the last byte is kept, and the value then fails as unclosed.
        if (c == '\\' && at < text.size()) {
          value += text[at++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          value += c;
        }
      }
      if (!closed) {
        *why = "the value of " + std::string(key) + " has no closing quote";
        return false;
      }
      if (at < text.size() && text[at] != ' ') {
        *why = "no blank after the value of " + std::string(key);
        return false;
      }
    } else {
      // An unquoted value may be empty, as in "node= pid=1"; number fields then fail in
      // ReadNumber, text fields take the empty text.
      size_t end = text.find(' ', at);
      if (end == std::string_view::npos) end = text.size();
      value = std::string(text.substr(at, end - at));
      at = end;
    }
    int64_t n = 0;
    auto number = [&](int64_t lo, int64_t hi, int64_t* field) {
      if (!ReadNumber(value, lo, hi, &n)) {
        *why = "bad " + std::string(key) + " \"" + value + "\"";
        return false;
      }
      *field = n;
      return true;
    };
    int64_t node = 0;
    if (key == "node") {
      if (!number(0, 65535, &node)) return false;
      s.node = static_cast<int>(node);
      haveNode = true;
    } else if (key == "pid") {
      // The upper bound keeps the id within what ProcessExists accepts.
      if (!number(1, std::numeric_limits<int32_t>::max(), &s.pid)) return false;
      havePid = true;
    } else if (key == "state") {
      if (value != "waiting" && value != "on" && value != "ended") {
        *why = "bad state \"" + value + "\"";
        return false;
      }
      s.state = value;
      haveState = true;
    } else if (key == "updated") {
      if (!number(0, kMax, &s.updated)) return false;
      haveUpdated = true;
    } else if (key == "start") {
      if (!number(0, kMax, &s.start)) return false;
    } else if (key == "left") {
      if (!number(-kMax, kMax, &s.left)) return false;
    } else if (key == "idle") {
      if (!number(-kMax, kMax, &s.idle)) return false;
    } else if (key == "line") {
      s.line = value;
    } else if (key == "caller") {
      s.caller = value;
    } else if (key == "location") {
      s.location = value;
    } else if (key == "doing") {
      s.doing = value;
    } else if (key == "ending") {
      s.ending = value;
    } else if (key == "keys") {
      s.keys = value;
    }
  }
  // Only the first missing field in this order is named. The other fields are optional and keep
  // their defaults.
  const char* missing = !haveNode      ? "node"
                        : !havePid     ? "pid"
                        : !haveState   ? "state"
                        : !haveUpdated ? "updated"
                                       : nullptr;
  if (missing) {
    *why = std::string("the field ") + missing + " is missing";
    return false;
  }
  *out = std::move(s);
  return true;
}

// A mirror that itself ends in ".state" gets a second one, node2.state.state, so the record never
// takes the mirror's own path.
std::string NodeStatePathOf(const std::string& mirrorPath) {
  size_t dot = ExtensionAt(mirrorPath);
  if (dot == std::string::npos || mirrorPath.compare(dot, std::string::npos, ".state") == 0)
    return mirrorPath + ".state";
  return mirrorPath.substr(0, dot) + ".state";
}

// This undoes NodeStatePathOf only for mirrors ending in ".scr": node2.txt gives node2.state,
// which leads back to node2.scr.
std::string MirrorPathOfState(const std::string& statePath) {
  size_t dot = ExtensionAt(statePath);
  if (dot == std::string::npos) return statePath + ".scr";
  return statePath.substr(0, dot) + ".scr";
}

bool ReadNodeState(const std::string& path, NodeState* out, std::string* why) {
  // One byte more than a record may have, to tell a longer file.
  char buf[kMaxNodeStateBytes + 1];
  size_t got = 0;
  int64_t size = 0;
  if (!ReadReplacedFile(path, buf, sizeof buf, kNodeStatePaceMs, "record", &got, why, &size))
    return false;
  // What was read of a longer file is only its start: the file's own size
  // is the one to tell.
  if (got > kMaxNodeStateBytes) {
    *why = "too long (" + SizeText(size, sizeof buf) + ") for a state record";
    return false;
  }
  return ParseNodeState(std::string_view(buf, got), out, why);
}

NodeStateFile::NodeStateFile(std::string path) : file_(std::move(path), kNodeStatePaceMs) {}

bool NodeStateFile::Publish(const std::string& line, int64_t now_ms, std::string* why) {
  // The comparison is with the last line this object wrote, not with what the file holds now.
  if (haveWritten_ && line == written_) return true;
  if (!file_.Replace(reinterpret_cast<const uint8_t*>(line.data()), line.size(), now_ms, why)) {
    // After a failure even the earlier line must be written again; otherwise going back to it
    // would be skipped as unchanged.
    haveWritten_ = false;
    return false;
  }
  written_ = line;
  haveWritten_ = true;
  ++writes_;
  return true;
}

int64_t UnixSeconds() {
  return static_cast<int64_t>(::time(nullptr));
}

int64_t CurrentProcessId() {
  return static_cast<int64_t>(::getpid());
}

// The path is only joined, not tidied: "../x" in /home/a gives /home/a/../x. When the current
// directory cannot be had, the relative path comes back.
std::string AbsolutePathOf(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return path;
  return std::string(buf) + "/" + path;
}

bool DirectoryTakesFiles(const std::string& path) {
  size_t slash = path.rfind('/');
  // "node2.scr" gives ".", "/node2.scr" gives "/", and "/run/a/node2.scr" gives "/run/a".
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // Making a file needs both write and search permission on the directory. AT_EACCESS asks for the
  // effective user, as an open would.
  return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool IsFifo(const std::string& path) {
  // stat follows symbolic links, so a link to a FIFO counts as one.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool ProcessExists(int64_t pid) {
  // To kill, zero and negative ids mean process groups, so they are refused first.
  if (pid <= 0 || pid > std::numeric_limits<int32_t>::max()) return false;
  // Signal 0 delivers nothing. EPERM means that the process exists but belongs to someone else, so
  // only ESRCH counts as gone.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace platform::host
