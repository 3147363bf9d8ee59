// The floor the door's output is measured against, in the same run: a
// minimal program that sends the same bytes one page at a time, one write
// a page, and keeps an 80 x 25 cell array current with a small ANSI
// parser (text, CR, LF, BS, cursor position and moves, clear screen,
// erase line, colours).
#pragma once

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace bench {

class ReferenceScreen {
 public:
  ReferenceScreen() { Clear(); }

  void Feed(const char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) Byte(static_cast<uint8_t>(bytes[i]));
  }
  uint8_t CharAt(int row, int column) const { return cells_[row][column][0]; }

 private:
  void Clear() {
    for (auto& row : cells_)
      for (auto& cell : row) cell[0] = ' ', cell[1] = attr_;
    row_ = column_ = 0;
  }
  void LineFeed() {
    if (++row_ < 25) return;
    std::memmove(cells_[0], cells_[1], sizeof cells_[0] * 24);
    for (auto& cell : cells_[24]) cell[0] = ' ', cell[1] = attr_;
    row_ = 24;
  }
  int Param(int i, int fallback) const {
    return i < count_ && params_[i] > 0 ? params_[i] : fallback;
  }
  void Sequence(uint8_t final) {
    switch (final) {
      case 'H':
      case 'f':
        row_ = Param(0, 1) - 1;
        column_ = Param(1, 1) - 1;
        break;
      case 'A':
        row_ -= Param(0, 1);
        break;
      case 'B':
        row_ += Param(0, 1);
        break;
      case 'C':
        column_ += Param(0, 1);
        break;
      case 'D':
        column_ -= Param(0, 1);
        break;
      case 'J':
        Clear();
        break;
      case 'K':
        for (int c = column_; c < 80; ++c) cells_[row_][c][0] = ' ', cells_[row_][c][1] = attr_;
        break;
      case 'm':
        for (int i = 0; i < (count_ ? count_ : 1); ++i) {
          int p = i < count_ ? params_[i] : 0;
          if (p == 0) attr_ = 7;
          if (p == 1) attr_ |= 8;
          if (p >= 30 && p <= 37) attr_ = static_cast<uint8_t>((attr_ & 0xF8) | (p - 30));
          if (p >= 40 && p <= 47) attr_ = static_cast<uint8_t>((attr_ & 0x8F) | ((p - 40) << 4));
        }
        break;
      default:
        break;
    }
    row_ = row_ < 0 ? 0 : row_ > 24 ? 24 : row_;
    column_ = column_ < 0 ? 0 : column_ > 79 ? 79 : column_;
  }
  void Byte(uint8_t b) {
    if (state_ == kEscape) {
      state_ = b == '[' ? kCsi : kText;
      count_ = 0;
      params_[0] = 0;
      return;
    }
    if (state_ == kCsi) {
      if (b >= '0' && b <= '9') {
        if (count_ == 0) count_ = 1;
        if (count_ <= 8) params_[count_ - 1] = params_[count_ - 1] * 10 + (b - '0');
      } else if (b == ';') {
        if (count_ == 0) count_ = 1;
        if (count_ < 8) params_[count_++] = 0;
      } else if (b >= 0x40) {
        Sequence(b);
        state_ = kText;
      }
      return;
    }
    switch (b) {
      case 27:
        state_ = kEscape;
        return;
      case '\r':
        column_ = 0;
        return;
      case '\n':
        LineFeed();
        return;
      case 8:
        if (column_ > 0) --column_;
        return;
      default:
        break;
    }
    cells_[row_][column_][0] = b;
    cells_[row_][column_][1] = attr_;
    if (++column_ == 80) {
      column_ = 0;
      LineFeed();
    }
  }

  enum State { kText, kEscape, kCsi };
  uint8_t cells_[25][80][2];
  int row_ = 0, column_ = 0;
  uint8_t attr_ = 7;
  State state_ = kText;
  int params_[8] = {};
  int count_ = 0;
};

// A stream cut into pages: each page starts at a clear screen; what comes
// before the first one belongs to the first page.
inline std::vector<std::string> Pages(const std::string& stream) {
  static const char kClear[] = "\x1b[2J";
  std::vector<std::string> pages;
  size_t start = 0;
  size_t first = stream.find(kClear);
  if (first == std::string::npos) return {stream};
  for (size_t at = stream.find(kClear, first + 4); at != std::string::npos;
       at = stream.find(kClear, at + 4)) {
    pages.push_back(stream.substr(start, at - start));
    start = at;
  }
  pages.push_back(stream.substr(start));
  return pages;
}

// Keeps the cell array current with a page and sends it in one write;
// false when the line fails.
inline bool SendPage(int fd, const std::string& page, ReferenceScreen* screen) {
  screen->Feed(page.data(), page.size());
  for (size_t done = 0; done < page.size();) {
    ssize_t w = ::write(fd, page.data() + done, page.size() - done);
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

inline double CpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The reference run in a child process of its own, as the door runs,
// with a caller that turns each page once it has all arrived, as the
// door's caller does: the child sends a page, then waits for the key.
// With pauseMs, the child also sleeps that long before each page, as the
// door does at the clear screen each page starts with: its CPU then
// comes in the same bursts as the door's, after the same idle spells.
// maxPages (0: all) runs only the first pages; *bytes, when given, gets
// how many bytes the run sent. Returns the child's CPU seconds, or -1
// when it failed.
inline double ReferenceInChild(const std::string& stream, int pauseMs = 0, size_t maxPages = 0,
                               size_t* bytes = nullptr) {
  std::vector<std::string> pages = Pages(stream);
  if (maxPages > 0 && pages.size() > maxPages) pages.resize(maxPages);
  size_t total = 0;
  for (const std::string& page : pages) total += page.size();
  if (bytes) *bytes = total;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(sv[0]);
    ReferenceScreen screen;
    for (size_t i = 0; i < pages.size(); ++i) {
      if (pauseMs > 0) {
        timespec pause = {0, static_cast<long>(pauseMs) * 1000000L};
        while (::nanosleep(&pause, &pause) != 0) {
        }
      }
      if (!SendPage(sv[1], pages[i], &screen)) ::_exit(1);
      char key;
      if (i + 1 < pages.size() && ::read(sv[1], &key, 1) != 1) ::_exit(1);
    }
    ::_exit(screen.CharAt(0, 0) != 0 ? 0 : 1);
  }
  ::close(sv[1]);
  std::vector<char> buf(1 << 16);
  size_t got = 0, pageEnd = 0, page = 0;
  if (!pages.empty()) pageEnd = pages[0].size();
  for (;;) {
    ssize_t n = ::read(sv[0], buf.data(), buf.size());
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    while (page + 1 < pages.size() && got >= pageEnd) {
      char key = ' ';
      if (::write(sv[0], &key, 1) != 1) break;
      pageEnd += pages[++page].size();
    }
  }
  ::close(sv[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (got != total || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return CpuSeconds(usage);
}

}  // namespace bench
