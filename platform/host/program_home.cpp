#include "platform/host/program_home.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace platform::host {

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True when `dir` has an entry named `name` in any letter case, as the
// door's own file services match names.
bool HasEntry(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(d)) {
    if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// The path up to and including its last "/" (empty when it has none).
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::string ExecutablePath(const char* argv0) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  std::string a = argv0 ? argv0 : "";
  if (a.empty() || a[0] == '/') return a;
  char cwd[PATH_MAX];
  if (a.find('/') != std::string::npos && ::getcwd(cwd, sizeof cwd))
    return std::string(cwd) + "/" + a;
  return a;
}

ProgramHome InstalledHome(const std::string& prefix, const std::string& package) {
  ProgramHome home;
  home.settingsDir = (prefix == "/usr" ? std::string() : prefix) + "/etc/" + package + "/";
  home.sharedDir = (prefix.empty() ? std::string("/usr") : prefix) + "/share/" + package + "/";
  return home;
}

ProgramHome FindProgramHome(const std::string& executable, const InstalledNames& names) {
  ProgramHome home;
  home.settingsDir = DirectoryOf(executable);
  if (names.package.empty() || home.settingsDir.empty()) return home;
  if (!names.settingsFile.empty() && HasEntry(home.settingsDir, names.settingsFile)) return home;

  // <prefix>/bin/: the prefix is what stands before it ("" for /bin/).
  const std::string dir = home.settingsDir.substr(0, home.settingsDir.size() - 1);
  const size_t slash = dir.rfind('/');
  if (slash == std::string::npos || dir.substr(slash + 1) != "bin") return home;
  ProgramHome installed = InstalledHome(dir.substr(0, slash), names.package);
  if (!IsDirectory(installed.settingsDir) && !IsDirectory(installed.sharedDir)) return home;
  return installed;
}

}  // namespace platform::host
