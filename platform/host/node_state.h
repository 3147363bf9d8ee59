// The node's state record: a small file beside the screen mirror that
// says who is on the node and what the door is doing, for the sysop's
// overview and for scripts. One line of UTF-8 text, fields as key=value
// separated by one blank, texts in double quotes (a quote or backslash in
// them escaped by a backslash, line ends and tabs as blanks):
//
//   node=2 pid=4711 line=telnet state=on caller="Joe Caller"
//   location="Zevrun" start=1766651400 left=3540 idle=12 doing="page 2"
//   ending="" keys="/run/zevlc/node2.keys" updated=1766651460
//
// (all on one line, ended by a line feed). It lives where the mirror
// lives, under the mirror's name with its extension replaced by ".state"
// (node2.scr gives node2.state; a name without an extension, or one
// ending in ".state", gets ".state" added), and is replaced atomically as
// the mirror is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/replaced_file.h"
#include "platform/host/screen_mirror.h"

namespace platform::host {

struct NodeState {
  int node = 0;
  // The door's process.
  int64_t pid = 0;
  // The line kind: local, device, fd, telnet, listen.
  std::string line;
  // waiting (for a caller on a listening line), on, ended.
  std::string state;
  std::string caller, location;
  // Unix times in seconds: the session's start and this record's writing.
  int64_t start = 0;
  int64_t updated = 0;
  // Seconds: the caller's time left and since the last key, as of updated.
  int64_t left = 0;
  int64_t idle = 0;
  // What the door is doing ("page 2", "totals", "window security",
  // "editor", "program ...", "ending time up"), and once ended, how.
  std::string doing;
  std::string ending;
  // The node's key FIFO (ZEVDOOR_KEYS), empty without one.
  std::string keys;
};

// A reader is given this long to read the record it opened (the file is
// written again a pace after it was put aside at the soonest).
inline constexpr int kNodeStatePaceMs = 50;
// Records longer than this are not records.
inline constexpr size_t kMaxNodeStateBytes = 2048;

// The record's line, with its line feed.
std::string FormatNodeState(const NodeState& state);
// Reads a record's text. False, with the reason, for a text that is not a
// whole record: unfinished (no line feed at its end), too long, a field
// missing (node, pid, state, updated) or unreadable. Unknown fields are
// passed over.
bool ParseNodeState(std::string_view text, NodeState* out, std::string* why);

// Where the record of the mirror at mirrorPath lives.
std::string NodeStatePathOf(const std::string& mirrorPath);
// The mirror's path for a record's path, as zevlc-node lays them out
// (node2.state gives node2.scr).
std::string MirrorPathOfState(const std::string& statePath);

// Reads the record at path; false and the reason when there is no whole
// record there.
bool ReadNodeState(const std::string& path, NodeState* out, std::string* why);
// The record's file as the door writes it.
class NodeStateFile {
 public:
  explicit NodeStateFile(std::string path);
  // Writes the line when it differs from the last one written; false and
  // the reason when it could not be written (tried again next time).
  bool Publish(const std::string& line, int64_t now_ms, std::string* why);
  // Lets go of the files (the record itself stays).
  void Close() { file_.Forget(); }
  const std::string& Path() const { return file_.Path(); }
  int Writes() const { return writes_; }

 private:
  ReplacedFile file_;
  std::string written_;
  bool haveWritten_ = false;
  int writes_ = 0;
};

// The Unix time in seconds.
int64_t UnixSeconds();
// This process's id.
int64_t CurrentProcessId();
// A path made absolute against the current directory.
std::string AbsolutePathOf(const std::string& path);
// Whether the directory of the file at path exists and the door may make
// files in it.
bool DirectoryTakesFiles(const std::string& path);
// Whether path names a FIFO.
bool IsFifo(const std::string& path);
// Whether a process still exists (kill 0 does not say ESRCH).
bool ProcessExists(int64_t pid);

}  // namespace platform::host
