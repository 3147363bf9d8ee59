// Where a program finds its settings and the files shipped with it: beside
// the program in a directory of its own, or, for an installed program, in
// the settings and data directories of the prefix it was installed under.
#pragma once

#include <string>

namespace platform::host {

struct ProgramHome {
  // The program's directory: its settings, and the files a sysop puts
  // there. Ends with "/".
  std::string settingsDir;
  // The files shipped with an installed program (<prefix>/share/<name>/);
  // empty when they lie beside the program.
  std::string sharedDir;
};

// The names a program is installed under: the directory name below etc/
// and share/, and the settings file that marks a directory of its own.
struct InstalledNames {
  std::string package;
  std::string settingsFile;
};

// The running executable with every symbolic link resolved
// (/proc/self/exe), however it was started; argv[0] made absolute when the
// kernel does not tell.
std::string ExecutablePath(const char* argv0);

// The settings and shared directories of a program installed under
// `prefix` (no closing "/"; empty for the root): /usr keeps its settings
// in /etc, every other prefix in <prefix>/etc.
ProgramHome InstalledHome(const std::string& prefix, const std::string& package);

// The home of the program at `executable` (a resolved path), decided in
// this order:
//   1. the executable's directory holds the settings file (in any letter
//      case): that directory;
//   2. the directory is <prefix>/bin and the prefix has the program's
//      settings directory (/etc/<package> for /usr, else
//      <prefix>/etc/<package>) or its <prefix>/share/<package>: those two;
//   3. otherwise the executable's directory.
ProgramHome FindProgramHome(const std::string& executable, const InstalledNames& names);

}  // namespace platform::host
