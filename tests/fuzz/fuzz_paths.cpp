// libFuzzer target for DOS paths on the host: the mapping of separators,
// drive letters (ZEVDOOR_DRIVE_<X>) and letter case, and the DOS file
// services over it, in a scratch directory made afresh for every input.
// The input is a list of steps cut at NUL bytes; a step's first byte says
// what it does with the rest:
//   D  X then a directory: ZEVDOOR_DRIVE_X is that directory below the
//      scratch drives/ (X any letter, in either case)
//   F  a host file of that name (path) made in the scratch directory, to
//      be found again through DOS names in other letter cases
//   C  Create the DOS path and write the step's own bytes into it
//   O  Open the DOS path for reading and read it all
//   X  Delete   E  Exists   S  SetCurrentDir   H  HostPath alone
//   R  Rename: the two DOS paths are cut at the first "|"
// A step whose host path would leave the scratch directory (an unmapped
// drive, a root, too many "..") only maps the path: the file services are
// never let loose on the host's own files.
//
// Whatever the steps:
// - a host path is never empty; mapped again it stays the same;
// - a relative DOS path without a drive or ".." stays below the current
//   directory, a drive's path without ".." below the drive's directory;
// - a host file is found by its DOS name in any letter case;
// - every service answers 0 or a DOS error number of the documented set,
//   a file created holds what was written to it, a file deleted is gone,
//   and a handle closed is no longer valid.
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/host/paths.h"
#include "platform/pc/dos_files.h"
#include "tests/fuzz/fuzz_pc.h"

namespace {

using platform::host::HostPath;
using zevfuzz::Finding;

namespace fs = std::filesystem;

const std::string& Root() {
  static const std::string root = zevfuzz::ScratchRoot();
  return root;
}
std::string Jail() {
  return Root() + "/jail";
}
std::string Drives() {
  return Root() + "/drives";
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0;
}

// A host path made absolute from the current directory, with "." and ".."
// taken out as the host would walk them (no symbolic links are made here).
std::string Normal(const std::string& hostPath) {
  fs::path p(hostPath);
  if (p.is_relative()) p = fs::current_path() / p;
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool Below(const std::string& hostPath, const std::string& dir) {
  std::string n = Normal(hostPath), d = Normal(dir);
  return n == d || StartsWith(n, d + "/");
}

bool Inside(const std::string& hostPath) {
  return Below(hostPath, Root()) && Normal(hostPath) != Normal(Root());
}

void CheckError(int error) {
  static const std::set<int> kKnown = {0, 2, 3, 4, 5, 6, 8, 15, 25, 29, 30};
  if (!kKnown.count(error)) Finding("a file service answered an unknown DOS error");
}

bool HasDrive(const std::string& dosPath);

// Whether a path (after its drive, if any) has a ".." component.
bool HasDotDot(const std::string& dosPath) {
  std::string p = HasDrive(dosPath) ? dosPath.substr(2) : dosPath;
  for (char& c : p)
    if (c == '\\') c = '/';
  size_t start = 0;
  while (start <= p.size()) {
    size_t slash = p.find('/', start);
    if (slash == std::string::npos) slash = p.size();
    if (p.compare(start, slash - start, "..") == 0 && slash - start == 2) return true;
    start = slash + 1;
  }
  return false;
}

bool HasDrive(const std::string& dosPath) {
  return dosPath.size() >= 2 && dosPath[1] == ':' &&
         std::isalpha(static_cast<unsigned char>(dosPath[0]));
}

// The host path for a DOS path, with the mapping's own invariants checked.
std::string Map(const std::string& dosPath) {
  const std::string host = HostPath(dosPath);
  if (host.empty()) Finding("an empty host path");
  // Mapped again, a host path stays the same; a drive's directory is a
  // host path already and is not matched by letter case, so it is left out.
  if (!HasDrive(dosPath) && host.find('\\') == std::string::npos && host.find(':') != 1 &&
      HostPath(host) != host)
    Finding("a host path mapped again changes");
  if (HasDotDot(dosPath)) return host;
  if (!HasDrive(dosPath)) {
    const bool relative = dosPath.empty() || (dosPath[0] != '/' && dosPath[0] != '\\');
    if (relative && !Below(host, fs::current_path().string()))
      Finding("a relative DOS path left the current directory");
  } else {
    std::string var = "ZEVDOOR_DRIVE_";
    var += static_cast<char>(std::toupper(static_cast<unsigned char>(dosPath[0])));
    const char* root = std::getenv(var.c_str());
    if (root && *root && std::string(root).find("..") == std::string::npos &&
        std::string(root).find('\\') == std::string::npos && !Below(host, root))
      Finding("a drive's path left the drive's directory");
  }
  return host;
}

// Every letter in the other case.
std::string OtherCase(std::string s) {
  for (char& c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    c = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::toupper(u));
  }
  return s;
}

// Whether a name on the way to a host file has a sibling that differs from
// it only in letter case: such a DOS name has no one file it means.
bool Ambiguous(const std::string& host) {
  fs::path jail(Jail());
  fs::path at = jail;
  for (const fs::path& part : fs::path(host).lexically_relative(jail)) {
    if (part.empty() || part == ".") continue;
    int matches = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(at, ec))
      if (strcasecmp(e.path().filename().c_str(), part.c_str()) == 0) ++matches;
    if (matches > 1) return true;
    at /= part;
  }
  return false;
}

void Step(char op, const std::string& arg, platform::pc::DosFiles& files) {
  switch (op) {
    case 'D': {
      if (arg.empty() || !std::isalpha(static_cast<unsigned char>(arg[0]))) return;
      std::string var = "ZEVDOOR_DRIVE_";
      var += static_cast<char>(std::toupper(static_cast<unsigned char>(arg[0])));
      std::string dir = Drives() + "/" + arg.substr(1);
      setenv(var.c_str(), dir.c_str(), 1);
      std::error_code ec;
      if (Inside(dir)) fs::create_directories(dir, ec);
      return;
    }
    case 'F': {
      // A plain relative name of up to a few directories.
      if (arg.empty() || arg[0] == '/' || HasDrive(arg) || HasDotDot(arg) ||
          arg.find('\\') != std::string::npos)
        return;
      const std::string host = Jail() + "/" + arg;
      if (!Inside(host) || !Below(host, Jail())) return;
      std::error_code ec;
      fs::create_directories(fs::path(host).parent_path(), ec);
      if (ec || fs::exists(host, ec)) return;
      FILE* f = std::fopen(host.c_str(), "wb");
      if (!f) return;
      std::fclose(f);
      // Found again by its DOS name in the other letter case, from the
      // scratch directory (where it was made); the files change the
      // directory, as the door does.
      const std::string cwd = fs::current_path().string();
      if (files.SetCurrentDir(Jail()) != 0) Finding("the scratch directory cannot be entered");
      const bool found = files.Exists(OtherCase(arg));
      if (files.SetCurrentDir(cwd) != 0) Finding("the directory cannot be entered again");
      if (!found && !Ambiguous(host))
        Finding("a host file not found by its name in other letter case");
      return;
    }
    case 'H':
      Map(arg);
      return;
    default:
      break;
  }

  if (op == 'R') {
    size_t bar = arg.find('|');
    if (bar == std::string::npos) return;
    const std::string from = arg.substr(0, bar), to = arg.substr(bar + 1);
    const std::string a = Map(from), b = Map(to);
    if (!Inside(a) || !Inside(b)) return;
    const int error = files.Rename(from, to);
    CheckError(error);
    if (error == 0 && !fs::exists(b) && !fs::is_symlink(b)) Finding("a renamed file is not there");
    return;
  }

  const std::string host = Map(arg);
  if (!Inside(host)) return;
  switch (op) {
    case 'C': {
      int handle = -1;
      const int error = files.Create(arg, &handle);
      CheckError(error);
      if (error != 0) return;
      uint32_t wrote = 0;
      CheckError(files.Write(handle, arg.data(), static_cast<uint32_t>(arg.size()), &wrote));
      if (files.Close(handle) != 0) Finding("closing a created file failed");
      uint32_t got = 0;
      char byte;
      if (files.Read(handle, &byte, 1, &got) != 6) Finding("a closed handle still reads");
      if (!files.Exists(arg)) Finding("a created file does not exist");
      if (zevfuzz::ReadFile(host).substr(0, wrote) != arg.substr(0, wrote))
        Finding("a created file does not hold what was written");
      return;
    }
    case 'O': {
      int handle = -1;
      const int error = files.Open(arg, platform::pc::OpenMode::kRead, &handle);
      CheckError(error);
      if (error != 0) return;
      char buf[512];
      uint32_t got = 0;
      for (int i = 0; i < 64; ++i) {
        CheckError(files.Read(handle, buf, sizeof buf, &got));
        if (got < sizeof buf) break;
      }
      int64_t size = -1;
      CheckError(files.Size(handle, &size));
      if (files.Close(handle) != 0) Finding("closing an opened file failed");
      return;
    }
    case 'X': {
      const int error = files.Delete(arg);
      CheckError(error);
      if (error == 0 && fs::exists(fs::symlink_status(host)))
        Finding("a deleted file is still there");
      return;
    }
    case 'E':
      files.Exists(arg);
      return;
    case 'S': {
      const int error = files.SetCurrentDir(arg);
      CheckError(error);
      std::string dir;
      CheckError(files.GetCurrentDir(&dir));
      if (!Below(dir, Root())) Finding("the current directory left the scratch directory");
      return;
    }
    default:
      return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::error_code ec;
  zevfuzz::InDirectory inRoot(Root());
  fs::remove_all(Jail(), ec);
  fs::remove_all(Drives(), ec);
  fs::create_directories(Jail());
  fs::create_directories(Drives());
  fs::current_path(Jail());

  std::vector<std::string> steps(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      steps.emplace_back();
    else
      steps.back() += static_cast<char>(data[i]);
  }
  {
    platform::pc::DosFiles files;
    for (const std::string& s : steps)
      if (!s.empty()) Step(s[0], s.substr(1), files);
  }
  for (char x = 'A'; x <= 'Z'; ++x) unsetenv((std::string("ZEVDOOR_DRIVE_") + x).c_str());
  return 0;
}
