// The nodes of the overview: each node's mirror and the state record its
// door keeps beside it, what the overview makes of them, and the node's
// line in the list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/node_state.h"

namespace zevview {

// What the overview shows a node as.
enum class Shown {
  kWaiting,     // no session: no record yet, or a door waiting for its caller
  kOn,          // a caller is on, the door runs
  kEnded,       // the last session ended (the record says how)
  kGone,        // the record says on, but its door no longer exists
  kUnreadable,  // the record is there but is no record
};

struct Node {
  std::string mirror;
  std::string record;
  // The node's number: the record's, else the digits of the mirror's name.
  int number = 0;
  // The last whole record read; haveRecord false while there is none.
  bool haveRecord = false;
  platform::host::NodeState state;
  // Why the record could not be read at the last look (empty: it could,
  // or there is none).
  std::string problem;
  // Whether the record's door still runs, as last checked.
  bool alive = false;
};

// The nodes the viewer's arguments name: mirror files, and directories
// whose *.scr files are mirrors. Sorted by number, then path.
class NodeList {
 public:
  explicit NodeList(std::vector<std::string> arguments);
  // Looks in the directories again for mirrors that came since; true when
  // the list changed.
  bool Rescan();
  std::vector<Node>& Nodes() { return nodes_; }
  const std::vector<std::string>& Directories() const { return directories_; }
  // The directories the nodes' files are in, to watch.
  std::vector<std::string> WatchedDirectories() const;

 private:
  void Add(const std::string& mirror);
  std::vector<std::string> directories_;
  std::vector<Node> nodes_;
};

// Reads the node's record again (a missing one is no session).
void ReadRecord(Node& node);
// Checks that the record's door still runs: its process exists and did
// not start after the record was written (its id passed to another).
void CheckAlive(Node& node);
// What the node is shown as.
Shown ShownOf(const Node& node);

// The node's line in the list, as CP437 text `width` wide: number, state,
// caller, time left, idle seconds and what the door does (with the
// caller's location when the line is wide). An ended session's line
// shows its ending's kind, exit code and time whole from 80 columns up
// (only an error's detail is cut). now is the Unix time: time
// left and idle seconds run on from the record's writing.
std::string NodeLine(const Node& node, int64_t now, int width);
// An ending from a record ("run-time error: ..., exit 2") as its kind and
// exit code ("run-time error, exit 2"), without an error's detail.
std::string EndingSummary(const std::string& ending);
// The header above the lines.
std::string HeaderLine(int width);

// UTF-8 text as CP437 bytes for the screen ('?' for what CP437 lacks;
// control characters as blanks).
std::string Cp437Of(const std::string& utf8);

}  // namespace zevview
