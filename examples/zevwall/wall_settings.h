// zevwall.cfg: the wall's settings, one KEY=VALUE a line (the key in any
// letter case, blanks around key and value dropped); empty lines and lines
// that start with "#" or ";" are comments.
//   WALLFILE=PATH  the wall file, shared by every node; a relative path is
//                  taken from the directory of zevwall.cfg
//   SHOW=N         how many of the newest lines the caller sees, 1-10
//                  (default 8)
#pragma once

#include <string>

namespace zevwall {

inline constexpr int kMaxShown = 10;

struct WallSettings {
  std::string wallFile;
  int show = 8;
};

// The settings from the file's text; false and why ("FILE line N: ...")
// for a line that is not a setting or a value that cannot be used. The
// file is named in why; dir is where a relative WALLFILE starts.
bool ParseSettings(const std::string& text, const std::string& file, const std::string& dir,
                   WallSettings* settings, std::string* why);

}  // namespace zevwall
