// Seeded random texts for the console driver, rich in what makes its
// cursor move: CR, LF, BS, TAB, cursor sequences that reach past row 23
// and past the screen, long glyph runs that wrap on the bottom rows, SGR,
// erases, broken and over-long sequences, and every byte 0-255.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace zevtest {

class ConsoleNoise {
 public:
  explicit ConsoleNoise(uint32_t seed) : rng_(seed) {}

  // Up to maxBytes bytes; a byte for which skip() is true never appears
  // (the door's code expansion acts on a few).
  template <typename Skip>
  std::string Text(size_t maxBytes, Skip skip) {
    std::string s;
    while (s.size() < maxBytes) {
      std::string piece = Piece();
      for (char c : piece)
        if (!skip(static_cast<uint8_t>(c))) s += c;
    }
    s.resize(maxBytes);
    return s;
  }
  std::string Text(size_t maxBytes) {
    return Text(maxBytes, [](uint8_t) { return false; });
  }

  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

 private:
  std::string Number(int lo, int hi) { return std::to_string(Uniform(lo, hi)); }

  std::string Piece() {
    switch (Uniform(0, 13)) {
      case 0:  // a place on the bottom rows, near the right edge
        return "\x1b[" + Number(20, 27) + ";" + Number(60, 82) + "H";
      case 1:
        return "\x1b[" + Number(0, 30) + ";" + Number(0, 90) + (Uniform(0, 1) ? "f" : "H");
      case 2: {  // a glyph run long enough to wrap
        std::string run;
        for (int i = Uniform(1, 100); i > 0; --i) run += static_cast<char>(Uniform(32, 126));
        return run;
      }
      case 3: {  // glyph bytes of the whole range, controls among them
        std::string run;
        for (int i = Uniform(1, 40); i > 0; --i) run += static_cast<char>(Uniform(0, 255));
        return run;
      }
      case 4: {
        static const char kTeletype[] = {'\r', '\n', '\b', '\t', 7};
        std::string run;
        for (int i = Uniform(1, 6); i > 0; --i) run += kTeletype[Uniform(0, 4)];
        return run;
      }
      case 5:
        return "\r\n";
      case 6: {
        static const char kMoves[] = {'A', 'B', 'C', 'D'};
        return "\x1b[" + (Uniform(0, 3) ? Number(0, 30) : "") + kMoves[Uniform(0, 3)];
      }
      case 7:
        return "\x1b[" + Number(0, 47) + ";" + Number(30, 37) + ";" + Number(40, 47) + "m";
      case 8: {
        static const char* kOthers[] = {"\x1b[K",   "\x1b[2J",  "\x1b[s",  "\x1b[u",    "\x1b[1K",
                                        "\x1b[?7h", "\x1b[=3h", "\x1b[6n", "\x1b\x1b[", "\x1bx"};
        return kOthers[Uniform(0, 9)];
      }
      case 9:  // a sequence broken by a control or a glyph
        return "\x1b[" + Number(0, 99) + static_cast<char>(Uniform(0, 31));
      case 10:  // over-long: more parameters or bytes than are kept
        return "\x1b[" +
               std::string(static_cast<size_t>(Uniform(10, 80)), Uniform(0, 1) ? ';' : '7') + "H";
      case 11:
        return std::string(static_cast<size_t>(Uniform(1, 81)),
                           static_cast<char>(Uniform(33, 126)));
      case 12:
        return "\t\t\t\t\t\t\t\t\t\t";
      default:
        return "\x1b[" + Number(22, 25) + ";1H" + std::string(80, '=');
    }
  }

  std::mt19937 rng_;
};

}  // namespace zevtest
