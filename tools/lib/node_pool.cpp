/*
 * Turns the text of a pool file into a NodePool, stopping at the first line it cannot use.
 * ParsePool trims each line, splits it at the first blank into key and value, and stores the value
 * under its key. Node and env lines add up, while a repeated line of another setting replaces the
 * earlier value. After a failure the pool still holds what the lines before it set, so its
 * contents count only when the result is true.
 */
#include "tools/lib/node_pool.h"

#include <set>
#include <sstream>

namespace zevtools {

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Digits only, so a sign or an inner blank fails, as does 0; v is left alone on failure. The cap
// of nine digits keeps n at 999999999 or less, which fits even a 32-bit long.
bool Number(const std::string& s, long max, long* v) {
  if (s.empty() || s.size() > 9) return false;
  long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > max) return false;
  *v = n;
  return true;
}

}  // namespace

bool ParsePool(const std::string& text, const std::string& file, NodePool* pool, std::string* why,
               bool nodesNeeded) {
  *pool = NodePool();
  std::set<long> numbers;
  std::set<std::string> directories;
  std::istringstream in(text);
  std::string raw;
  for (int lineNo = 1; std::getline(in, raw); ++lineNo) {
    std::string line = Trim(raw);
    auto bad = [&](const std::string& what) {
      *why = file + " line " + std::to_string(lineNo) + ": " + what;
      return false;
    };
    if (line.empty() || line[0] == '#') continue;
    // Without a blank, gap is npos: the key is then the whole line and the value empty, which is
    // refused below.
    size_t gap = line.find_first_of(" \t");
    std::string key = line.substr(0, gap);
    std::string value = gap == std::string::npos ? "" : Trim(line.substr(gap));
    if (value.empty()) return bad("\"" + key + "\" needs a value");
    if (key == "node") {
      size_t g = value.find_first_of(" \t");
      long n = 0;
      if (!Number(value.substr(0, g), 65535, &n))
        return bad("a node needs a number from 1 to 65535 and a directory");
      std::string dir = g == std::string::npos ? "" : Trim(value.substr(g));
      if (dir.empty()) return bad("node " + std::to_string(n) + " needs a directory");
      // Compared by value, so "node 1" and "node 01" clash.
      if (!numbers.insert(n).second) return bad("node " + std::to_string(n) + " is named twice");
      if (!directories.insert(dir).second)
        return bad("the directory " + dir + " is named for two nodes");
      pool->nodes.push_back({static_cast<int>(n), dir});
    } else if (key == "ra") {
      pool->ra = value;
    } else if (key == "rundir") {
      pool->rundir = value;
    } else if (key == "template") {
      pool->dropTemplate = value;
    } else if (key == "log") {
      pool->log = value;
    } else if (key == "charset") {
      if (value != "cp437" && value != "utf8" && value != "auto")
        return bad("charset is cp437, utf8 or auto, not \"" + value + "\"");
      pool->charset = value;
    } else if (key == "door") {
      pool->door = value;
    } else if (key == "speed") {
      if (!Number(value, 999999, &pool->speed))
        return bad("speed is a number, not \"" + value + "\"");
    } else if (key == "background") {
      pool->background = value;
    } else if (key == "env") {
      // Only the first "=" counts: A=b=c and A= pass, =b does not.
      size_t eq = value.find('=');
      if (eq == 0 || eq == std::string::npos) return bad("env takes NAME=VALUE");
      pool->env.push_back(value);
    } else {
      return bad("unknown setting \"" + key + "\"");
    }
  }
  if (nodesNeeded && pool->nodes.empty()) {
    *why = file + ": names no node (a line \"node 1 /path/to/node1\")";
    return false;
  }
  return true;
}

}  // namespace zevtools
