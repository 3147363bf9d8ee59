// The pool of nodes that zevlc-node hands callers: a settings file, one
// setting a line ("#" starts a comment line, blank lines are skipped):
//   node N DIR       a node: its number (/N) and its directory, where the
//                    door runs and the drop file lives; the first free
//                    node, in the file's order, takes the caller
//   ra DIR           the RemoteAccess directory (RA); else RA as inherited
//   rundir DIR       locks, mirrors and key FIFOs (default /run/zevlc)
//   template FILE    the drop file every session starts from, copied
//                    into the node's directory; without it the board's own
//                    EXITINFO.BBS must be there
//   log FILE         the session log (ZEVDOOR_LOG)
//   charset NAME     the callers' character set: cp437, utf8 or auto
//   door FILE        the door (else zevlc beside zevlc-node, else on PATH)
//   speed N          the /B value (default 38400)
//   background NAME  the door's fourth argument, the background's base
//                    name (default lastcall, for LASTCALL1.ANS)
//   env NAME=VALUE   one more variable for the door (TEMP, COMSPEC, ...)
// A value is the rest of the line, blanks inside it kept.
#pragma once

#include <string>
#include <vector>

namespace zevtools {

struct PoolNode {
  int number = 0;
  std::string directory;
};

struct NodePool {
  std::vector<PoolNode> nodes;
  std::string ra, rundir = "/run/zevlc", dropTemplate, log, charset, door;
  std::string background = "lastcall";
  long speed = 38400;
  std::vector<std::string> env;  // NAME=VALUE
};

// Reads the pool from the file's text; false and why ("FILE line N: ...")
// for a line it does not know or a value that cannot be used, or for a
// pool without a node when nodes are needed (a host that names the node
// itself needs none).
bool ParsePool(const std::string& text, const std::string& file, NodePool* pool, std::string* why,
               bool nodesNeeded = true);

}  // namespace zevtools
