// zevboard: the board's files for the door, on Linux.
//   zevboard new DIR                 writes the sample board into DIR
//   zevboard show FILE               prints the fields the door uses from
//                                    CONFIG.RA, EXITINFO.BBS or LIMITS.RA
//   zevboard set FILE FIELD VALUE    changes one of them in place, atomically
// Exit codes: 0 done, 1 the file or the value was refused, 2 usage.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/lib/atomic_file.h"
#include "tools/lib/board_fields.h"
#include "tools/lib/sample_board.h"

namespace {

constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: zevboard new DIR                 write the sample board into DIR\n"
               "       zevboard show FILE               print the fields the door uses\n"
               "       zevboard set FILE FIELD VALUE    change one field in place\n"
               "       zevboard -h | --help             this text\n"
               "FILE is CONFIG.RA, EXITINFO.BBS (a drop file or its template) or\n"
               "LIMITS.RA, told by its name or else by its size. Texts are UTF-8 and\n"
               "stored in code page 437. The fields:\n%s",
               zevtools::FieldList().c_str());
}

int Refuse(const std::string& text) {
  std::fprintf(stderr, "zevboard: %s\n", text.c_str());
  return kRefused;
}

// The file and its kind; false after telling why.
bool Load(const std::string& path, std::string* bytes, zevtools::BoardFile* kind) {
  std::string why;
  if (!zevtools::ReadWholeFile(path, bytes, &why)) {
    Refuse(why);
    return false;
  }
  if (!zevtools::KindOf(path, bytes->size(), kind, &why)) {
    Refuse(path + " " + why);
    return false;
  }
  return true;
}

int Show(const std::string& path) {
  std::string bytes;
  zevtools::BoardFile kind;
  if (!Load(path, &bytes, &kind)) return kRefused;
  for (const zevtools::FieldLine& f : zevtools::ShowFields(kind, bytes))
    std::printf("%s=%s\n", f.name.c_str(), f.value.c_str());
  return std::fflush(stdout) == 0 ? kDone : kRefused;
}

int Set(const std::string& path, const std::string& field, const std::string& value) {
  std::string bytes;
  zevtools::BoardFile kind;
  if (!Load(path, &bytes, &kind)) return kRefused;
  std::string why;
  if (!zevtools::SetField(kind, bytes, field, value, &why))
    return Refuse(path + ": " + why + "; nothing changed");
  if (!zevtools::ReplaceFile(path, bytes, &why)) return Refuse(why + "; nothing changed");
  for (const zevtools::FieldLine& f : zevtools::ShowFields(kind, bytes))
    if (strcasecmp(f.name.c_str(), field.c_str()) == 0)
      std::printf("%s=%s\n", f.name.c_str(), f.value.c_str());
  return kDone;
}

int New(const std::string& dir) {
  std::string why;
  if (!zevtools::WriteSampleBoard(dir, &why)) return Refuse(why);
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  // Options come before the words; "--" ends them. A set's VALUE is taken
  // as it is, leading "-" and all.
  std::vector<std::string> words;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool valueOfSet = words.size() == 3 && words[0] == "set";
    if (options && !valueOfSet && a == "--") {
      options = false;
    } else if (options && !valueOfSet && (a == "-h" || a == "--help")) {
      Usage(stdout);
      return kDone;
    } else if (options && !valueOfSet && a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "zevboard: unknown option %s\n", a.c_str());
      Usage(stderr);
      return kUsage;
    } else {
      words.push_back(a);
    }
  }
  if (words.size() == 2 && words[0] == "new") return New(words[1]);
  if (words.size() == 2 && words[0] == "show") return Show(words[1]);
  if (words.size() == 4 && words[0] == "set") return Set(words[1], words[2], words[3]);
  if (words.empty())
    std::fprintf(stderr, "zevboard: no command given\n");
  else if (words[0] != "new" && words[0] != "show" && words[0] != "set")
    std::fprintf(stderr, "zevboard: unknown command %s\n", words[0].c_str());
  else
    std::fprintf(stderr, "zevboard: %s takes %s\n", words[0].c_str(),
                 words[0] == "set"   ? "FILE FIELD VALUE"
                 : words[0] == "new" ? "DIR"
                                     : "FILE");
  Usage(stderr);
  return kUsage;
}
