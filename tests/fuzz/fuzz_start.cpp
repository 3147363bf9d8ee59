// libFuzzer target for the door's start from outside: the command line and
// the environment, through DoorStart, the line it opens and, when the
// session may begin, the RemoteAccess files found through RA and the drive
// mappings. The input is a list of fields cut at NUL bytes (neither an
// argument nor a variable can hold one):
//   NAME=VALUE  for NAME one of ZEVDOOR_PORT1 to ZEVDOOR_PORT8,
//               ZEVDOOR_CHARSET1 to ZEVDOOR_CHARSET8, RA,
//               ZEVDOOR_DRIVE_A to ZEVDOOR_DRIVE_Z: that variable;
//   PROGRAM=P   the program's own path as DOS gives it;
//   anything else: the next command-line argument.
// Nothing unsafe is opened, whatever the values say:
// - a device path opens one of the target's own scratch entries by its
//   last name: "tty" (a pseudo-terminal of the target's own), "file",
//   "dir"; any other name is missing;
// - fd:N and telnet:N with N an open descriptor use the target's own
//   socket in its place, so no descriptor of the process is touched;
// - a listen: value is only parsed (nothing listens), and a port left
//   unset or empty gets a value of unknown form, never /dev/ttyS<n>;
// - a drive's directory lies below the scratch directory, and the
//   RemoteAccess files are read only when their path stays inside it.
//
// Whatever the fields:
// - DoorStart returns only with a speed and a port given and no help asked
//   for, with the session local exactly when one of them is 0, and a
//   remote session's line open and carrying; else it ends with exit code 0,
//   showing the usage screen or the line's failure;
// - asking for help anywhere shows the usage screen and opens no line;
// - the program directory is empty or ends with a separator;
// - a remote session never begins on a port whose character set is none
//   of cp437, utf8, utf-8, auto (any letter case) or empty: the start ends
//   with the line's failure, naming that ZEVDOOR_CHARSET<n>;
// - the RemoteAccess data load exactly when the drop file and a whole
//   CONFIG.RA are where RA says, and the drop file goes back byte for byte,
//   with no EXITINFO.$$$ left;
// - nothing is written outside the screen and the BIOS data area.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "door/frame/output.h"
#include "door/frame/ra_data.h"
#include "door/frame/records.h"
#include "door/frame/session.h"
#include "door/frame/start.h"
#include "platform/host/cp437.h"
#include "platform/host/line_listen.h"
#include "platform/host/paths.h"
#include "tests/fuzz/fuzz_pc.h"

namespace {

using door::LString;
using zevfuzz::ExitCodeOf;
using zevfuzz::Finding;

constexpr int kNotEnded = -1;
constexpr int kPorts = 8;

// The scratch board: node/ is the current directory with the drop file,
// drives/ holds the drives' directories, dev/ the devices a path may name,
// and RA/ a whole set of RemoteAccess files.
struct Scratch {
  std::string root, node, drives, dev, ra;
  std::string dropFile;  // the bytes of every input's EXITINFO.BBS
  int socket = -1, peer = -1;
  int ptyMaster = -1;
};

void MakeSocket(Scratch* s) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
  s->socket = sv[0];
  s->peer = sv[1];
  fcntl(s->peer, F_SETFL, O_NONBLOCK);
}

Scratch& Board() {
  static Scratch s = [] {
    Scratch b;
    b.root = zevfuzz::ScratchRoot();
    b.node = b.root + "/node";
    b.drives = b.root + "/drives";
    b.dev = b.root + "/dev";
    b.ra = b.root + "/RA";
    for (const std::string* p : {&b.node, &b.drives, &b.dev, &b.ra})
      std::filesystem::create_directories(*p);
    std::filesystem::create_directories(b.dev + "/dir");
    std::filesystem::create_directories(b.drives + "/c/RA");
    zevfuzz::WriteFile(b.dev + "/file", "not a line");

    door::ExitInfoRecord info;
    info.SetUserName("Fuzz Caller");
    info.SetSecurity(100);
    info.SetTimeLimit(60);
    info.SetLanguage(1);
    info.SetStatusPage(1);
    b.dropFile.assign(info.bytes.begin(), info.bytes.end());
    door::RaConfigRecord config;
    config.SetInactivityTimeout(300);
    const std::string configBytes(config.bytes.begin(), config.bytes.end());
    for (const std::string& dir : {b.ra, b.drives + "/c/RA"})
      zevfuzz::WriteFile(dir + "/CONFIG.RA", configBytes);
    // A CONFIG.RA cut short, for RA pointing at the node directory's
    // neighbour.
    std::filesystem::create_directories(b.drives + "/c/SHORT");
    zevfuzz::WriteFile(b.drives + "/c/SHORT/config.ra", configBytes.substr(0, 6000));

    MakeSocket(&b);
    b.ptyMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (b.ptyMaster < 0 || grantpt(b.ptyMaster) != 0 || unlockpt(b.ptyMaster) != 0) std::abort();
    fcntl(b.ptyMaster, F_SETFL, O_NONBLOCK);
    std::filesystem::create_symlink(ptsname(b.ptyMaster), b.dev + "/tty");
    return b;
  }();
  return s;
}

// Reads and drops whatever the door sent to the target's own lines.
void Drain(int fd) {
  char buf[4096];
  while (fd >= 0 && read(fd, buf, sizeof buf) > 0) {
  }
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// A ZEVDOOR_PORT<n> value made safe to open, keeping its form.
std::string SafeLineValue(const std::string& value) {
  Scratch& b = Board();
  if (value.empty()) return "unset";
  if (value[0] == '/') {
    std::string name = value.substr(value.rfind('/') + 1);
    return b.dev + "/" + name;
  }
  for (const char* form : {"fd:", "telnet:"}) {
    if (!StartsWith(value, form)) continue;
    std::string number = value.substr(std::string(form).size());
    // The door's own rule for a descriptor number decides; an open one
    // becomes the target's socket.
    if (!number.empty() && number.size() <= 9 &&
        number.find_first_not_of("0123456789") == std::string::npos &&
        fcntl(std::stoi(number), F_GETFD) >= 0)
      return form + std::to_string(b.socket);
    return value;
  }
  if (StartsWith(value, "listen:")) {
    platform::host::ListenAddress where;
    std::string error;
    if (platform::host::ParseListenAddress(value.substr(7), &where, &error)) {
      if (where.port < 1 || where.port > 65535) Finding("a listen port outside 1-65535");
    } else if (error.empty()) {
      Finding("a listen value refused without a reason");
    }
    return "listen-parsed";
  }
  return value;
}

bool IsVariable(const std::string& name) {
  if (name == "RA") return true;
  if (name.size() == 13 && StartsWith(name, "ZEVDOOR_PORT") && name[12] >= '1' &&
      name[12] <= '0' + kPorts)
    return true;
  if (name.size() == 16 && StartsWith(name, "ZEVDOOR_CHARSET") && name[15] >= '1' &&
      name[15] <= '0' + kPorts)
    return true;
  return name.size() == 15 && StartsWith(name, "ZEVDOOR_DRIVE_") && name[14] >= 'A' &&
         name[14] <= 'Z';
}

// Whether a host path, made absolute and with "." and ".." taken out,
// lies inside the scratch directory.
bool Inside(const std::string& hostPath) {
  std::filesystem::path p(hostPath);
  if (p.is_relative()) p = Board().node / p;
  std::string normal = p.lexically_normal().string();
  const std::string& root = Board().root;
  return normal.size() > root.size() && StartsWith(normal, root.c_str()) &&
         normal[root.size()] == '/';
}

// Whether ZEVDOOR_CHARSET<port> (1-8) names a character set, or is unset
// or empty (code page 437).
bool CharsetUsable(int port) {
  const char* v = getenv(("ZEVDOOR_CHARSET" + std::to_string(port)).c_str());
  std::string lower = v ? v : "";
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.empty() || lower == "cp437" || lower == "utf8" || lower == "utf-8" ||
         lower == "auto";
}

std::string ScreenText() {
  std::string text;
  const uint8_t* screen = platform::pc::ThePc().Mem().Screen();
  for (int i = 0; i < 80 * 25; ++i) text += static_cast<char>(screen[i * 2]);
  return text;
}

bool AnyLineOpen() {
  for (int port = 0; port < kPorts; ++port)
    if (platform::pc::ThePc().Int14().LineOf(port)) return true;
  return false;
}

// Whether an argument asks for help, or carries an option, as the door
// sees it: its first 255 characters, without regard to letter case.
bool Carries(const std::string& arg, const std::vector<const char*>& options) {
  std::string upper = arg.substr(0, 255);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* o : options)
    if (upper.find(o) != std::string::npos) return true;
  return false;
}

// The RemoteAccess files through RA, when their place is inside the
// scratch directory: loaded exactly when CONFIG.RA is whole there, and the
// drop file written back unchanged.
void DoorData() {
  const std::string config = platform::host::HostPath(door::RaFilePath("CONFIG.RA").str());
  if (!Inside(config)) return;
  struct stat st;
  const bool usable = stat(config.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                      st.st_size >= static_cast<off_t>(door::RaConfigRecord::kSize);
  zevfuzz::WriteFile(Board().node + "/EXITINFO.BBS", Board().dropFile);
  int code = ExitCodeOf([] { door::OpenDoorData(); });
  if (code != kNotEnded) {
    if (code != 0) Finding("the RemoteAccess files end the door with an error");
    if (usable) Finding("a whole CONFIG.RA where RA says does not load");
    return;
  }
  if (!usable) Finding("the RemoteAccess data load without a whole CONFIG.RA");
  code = ExitCodeOf([] {
    door::SendText("@NAME@ *N *P *B @BAUD@\r\n");
    door::CloseDoorData();
  });
  if (code != kNotEnded) Finding("sending a line or writing the drop file back ended the door");
  if (zevfuzz::ReadFile(Board().node + "/EXITINFO.BBS") != Board().dropFile)
    Finding("the drop file written back differs from the one read");
  if (std::filesystem::exists(Board().node + "/EXITINFO.$$$")) Finding("EXITINFO.$$$ left");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Scratch& b = Board();
  zevfuzz::InDirectory inNode(b.node);
  if (fcntl(b.socket, F_GETFD) < 0) {
    close(b.peer);
    MakeSocket(&b);
  }

  std::vector<std::string> fields(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      fields.emplace_back();
    else
      fields.back() += static_cast<char>(data[i]);
  }

  zevfuzz::FuzzPc fuzzPc(false, true);
  platform::pc::Pc& pc = fuzzPc.pc();
  std::vector<std::string> set;
  bool help = false, speed = false, port = false;
  for (const std::string& f : fields) {
    size_t eq = f.find('=');
    std::string name = eq == std::string::npos ? "" : f.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : f.substr(eq + 1);
    if (name == "PROGRAM") {
      pc.programPath = value;
    } else if (IsVariable(name)) {
      if (StartsWith(name, "ZEVDOOR_PORT")) value = SafeLineValue(value);
      if (StartsWith(name, "ZEVDOOR_DRIVE_")) value = b.drives + "/" + value;
      setenv(name.c_str(), value.c_str(), 1);
      set.push_back(name);
    } else {
      pc.args.push_back(f);
      help = help || Carries(f, {"/H", "-H", "/?", "-?"});
      speed = speed || Carries(f, {"/B", "-B"});
      port = port || Carries(f, {"/P", "-P"});
    }
  }
  for (int n = 1; n <= kPorts; ++n) {
    std::string name = "ZEVDOOR_PORT" + std::to_string(n);
    if (!getenv(name.c_str()) || !*getenv(name.c_str())) {
      setenv(name.c_str(), "unset", 1);
      set.push_back(name);
    }
  }

  const int code = ExitCodeOf([] { door::DoorStart(); });
  zevfuzz::Trace("DoorStart ended with", code);
  const std::string screen = ScreenText();
  const int sessionPort = door::Session.Port;
  const bool badCharset = !door::Session.LocalMode && sessionPort >= 1 && sessionPort <= kPorts &&
                          !CharsetUsable(sessionPort);
  if (badCharset && code == kNotEnded) Finding("a session began with a bad character set");
  if (badCharset &&
      screen.find("ZEVDOOR_CHARSET" + std::to_string(sessionPort)) == std::string::npos &&
      screen.find("Error initing fossil") != std::string::npos)
    Finding("a bad character set stops the start without naming its variable");
  if (code != kNotEnded) {
    if (code != 0) Finding("the start ended with an exit code other than 0");
    const bool usage = screen.find("General commandline parameters are") != std::string::npos;
    const bool fossil = screen.find("Error initing fossil") != std::string::npos;
    // A setting's value is named in the line's failure, its control bytes
    // shown as ^X, so the usage screen's words on the screen may be the
    // value's own as shown (a BEL before "eneral" shows as "^General").
    bool echoed = false;
    for (const std::string& f : fields)
      echoed = echoed || platform::host::VisibleControls(f).find(
                             "General commandline parameters are") != std::string::npos;
    if (usage == fossil && !(fossil && echoed))
      Finding("the start ended without the usage screen or the line's failure");
    if (help && !usage) Finding("help asked for without the usage screen");
    if (usage && AnyLineOpen()) Finding("the usage screen with a line open");
  } else {
    using door::Session;
    if (help || !speed || !port)
      Finding("the session began without a speed and a port, or with help");
    if (Session.BaudRate == -1 || Session.Port == -1)
      Finding("the session began without a speed or a port");
    if (Session.LocalMode != (Session.BaudRate == 0 || Session.Port == 0))
      Finding("local mode does not follow the port and the speed");
    if (Session.FossilPort != Session.Port) Finding("the FOSSIL port is not the port");
    platform::host::Line* line = pc.Int14().LineOf(Session.FossilPort - 1);
    if (!Session.LocalMode && (!line || !line->Carrier()))
      Finding("a remote session began without a line that carries");
    const LString& dir = Session.ProgramDir;
    if (!dir.empty() && dir[dir.size() - 1] != '\\' && dir[dir.size() - 1] != '/')
      Finding("the program directory does not end with a separator");
    DoorData();
  }
  if (!fuzzPc.OnlyScreenAndBiosDataWritten()) Finding("a write outside the screen");

  for (const std::string& name : set) unsetenv(name.c_str());
  Drain(b.peer);
  Drain(b.ptyMaster);
  return 0;
}
