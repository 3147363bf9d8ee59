// The hosts' drop files as the tests write them: text files of lines,
// the ENiGMA DOOR32.SYS and Synchronet DORINFO1.DEF the tests share, the
// 52 lines of DOOR.SYS, and a QuickBBS-layout EXITINFO.BBS built field by
// field over a byte pattern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zevtest {

// Lines joined with CR LF, each one ending.
inline std::string Crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// ENiGMA's DOOR32.SYS for a caller on the door's standard streams: Zev
// Tester (zevtest), security 100, 546 minutes left, ANSI, node 1.
inline const std::string kEnigmaDoor32 =
    Crlf({"2", "-1", "115200", "zevtrial", "1", "Zev Tester", "zevtest", "100", "546", "1", "1"});

// DORINFO1.DEF for TEST USER of TESTVILLE, CA, security 50, at 38400, with
// the port, the graphics line and the minutes left given.
inline std::string DorInfo(const std::string& port = "COM1", const std::string& graphics = "1",
                           const std::string& minutes = "239") {
  return "MY BBS\nSYSOP\n\n" + port + "\n38400 BAUD,N,8,1\n0\nTEST\nUSER\nTESTVILLE, CA\n" +
         graphics + "\n50\n" + minutes + "\n";
}

// DOOR.SYS in its 52-line form: "0" on every line but the given ones
// (numbered from 1; a later change of a line wins).
inline std::string DoorSysFile(const std::vector<std::pair<int, std::string>>& lines) {
  std::vector<std::string> text(52, "0");
  for (const auto& [n, value] : lines) text[static_cast<size_t>(n - 1)] = value;
  return Crlf(text);
}

// A QuickBBS-layout EXITINFO.BBS (903 bytes) whose byte i starts as
// i * step + first, so that a byte moved or lost in a write shows, with
// fields put in place: a text as its length byte and its bytes, a word
// low byte first.
class QuickBbsBytes {
 public:
  QuickBbsBytes(int step, int first) : bytes_(903, '\0') {
    for (size_t i = 0; i < bytes_.size(); ++i)
      bytes_[i] = static_cast<char>(i * static_cast<size_t>(step) + static_cast<size_t>(first));
  }
  QuickBbsBytes& Text(size_t at, const std::string& text) {
    bytes_[at] = static_cast<char>(text.size());
    bytes_.replace(at + 1, text.size(), text);
    return *this;
  }
  QuickBbsBytes& Word(size_t at, uint16_t value) {
    bytes_[at] = static_cast<char>(value & 0xFF);
    bytes_[at + 1] = static_cast<char>(value >> 8);
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace zevtest
