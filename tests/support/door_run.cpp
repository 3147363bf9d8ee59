/*
 * Builds a throwaway board on disk, starts the door as a child process on it and plays both the
 * caller and the sysop. The DoorRun constructor wires up the line, keyboard FIFO and output pipes
 * and then forks; after that the test thread works through Pump, which moves line bytes into
 * received_ and notices the door's end. A second thread collects standard output and error under
 * streamsMu_ and pokes wake_ so that a sleeping Pump looks again. Waits on the local screen go
 * through DirWatch on the mirror's directory instead, and received bytes can be replayed in
 * CallerScreen.
 */
#include "tests/support/door_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/lastcall.h"
#include "platform/host/cp437.h"
#include "platform/host/node_state.h"
#include "platform/host/screen_mirror.h"
#include "tests/support/dir_watch.h"

#ifdef ZEV_HAVE_VTERM
#include <vterm.h>
#endif

extern char** environ;

namespace zevtest {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as "wait for ever". Part milliseconds
// are cut off, so a wait may end up to 1 ms early.
int64_t MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left.count() : 0;
}

door::LString Cp(const std::string& s) {
  return door::LString(std::string_view(s));
}

// Drain and ReadSysopStreams stop at EAGAIN and rely on this. The flag belongs to our end of a
// pipe or socket pair alone; the door's end keeps blocking.
void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Reads what fd has now into out; closes it (and sets -1) at its end.
void Drain(int* fd, std::string* out) {
  char buf[65536];
  // An interrupted read (EINTR) matches no branch and is simply tried again. An error other than
  // EAGAIN, such as a reset connection, counts as the end of the stream.
  while (*fd >= 0) {
    ssize_t n = read(*fd, buf, sizeof buf);
    if (n > 0) {
      out->append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      close(*fd);
      *fd = -1;
    } else if (errno == EAGAIN) {
      return;
    }
  }
}

// The last bytes of a text, printable, for a failure message.
std::string Tail(const std::string& s) {
  // The cut is made on raw bytes, before escaping, so the result can be longer than 300
  // characters.
  std::string t = s.size() > 300 ? s.substr(s.size() - 300) : s;
  std::string out;
  for (unsigned char c : t) {
    // Other control bytes are shown in caret form: byte 1 becomes ^A, as 1 + 64 = 65 is 'A'.
    if (c == 27)
      out += "\\e";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c < 32)
      out += "^" + std::string(1, static_cast<char>(c + 64));
    else
      out += static_cast<char>(c);
  }
  return out;
}

// The environment of a run: ours without the variables the harness sets,
// then the harness's own, then the test's.
std::vector<std::string> RunEnvironment(
    const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string var = *e;
    std::string name = var.substr(0, var.find('='));
    // Dropped even when the test sets no replacement, so a value from the developer's shell cannot
    // reach the door. RunOptions::unsetRa depends on this.
    if (name == "RA" || name.rfind("ZEVDOOR_", 0) == 0) continue;
    bool replaced = false;
    // An inherited variable that the run sets itself is left out, or the door would get the name
    // twice and could pick the wrong one.
    for (const auto& [key, value] : set) replaced = replaced || key == name;
    if (!replaced) env.push_back(var);
  }
  for (const auto& [key, value] : set) env.push_back(key + "=" + value);
  return env;
}

}  // namespace

// Records are joined in the order given, without a header or separator; no callers gives an empty
// file.
std::string LastCallBytes(const std::vector<Caller>& callers) {
  std::string bytes;
  for (const Caller& c : callers) {
    app::LastCallRecord r;
    r.SetLine(c.line);
    r.SetName(Cp(c.name));
    r.SetHandle(Cp(c.handle));
    r.SetLocation(Cp(c.location));
    r.SetBaud(c.baud);
    r.SetTimes(c.times);
    r.SetLogOn(Cp(c.logOn));
    r.SetLogOff(Cp(c.logOff));
    bytes.append(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
  }
  return bytes;
}

std::string DefaultSettings() {
  // The text ends with a line end, so BoardTest::Settings can append further lines directly.
  return "; columns of the list\r\n"
         "NAME=2\r\nLOCATION=30\r\nTIMES=54\r\nLOGON=60\r\nLOGOFF=66\r\nLINE=72\r\nBAUD=75\r\n"
         "HANA=NAME\r\nTEXTCOLOR=14\r\n"
         "STARTPOS=3\r\nLINES=20\r\n"
         "BOTTOMLINE=Press a key\r\nPOSXBOTTOM=1\r\nPOSYBOTTOM=22\r\n"
         "POSXTOTAL=1\r\nPOSYTOTAL=23\r\n";
}

// Security 100 and 60 minutes match the one record in LIMITS.RA that Board writes; the areas and
// groups numbered 1 are those AddAreaFiles provides.
door::ExitInfoRecord DefaultExitInfo() {
  door::ExitInfoRecord info;
  info.SetUserName("Test Caller");
  info.SetHandle("Tester");
  info.SetLocation("Testville");
  info.SetSecurity(100);
  info.SetTimeLimit(60);
  info.SetCalls(12);
  info.SetStatusPage(1);
  info.SetFileArea(1);
  info.SetMsgArea(1);
  info.SetFileGroup(1);
  info.SetMsgGroup(1);
  return info;
}

door::RaConfigRecord DefaultRaConfig(const std::string& textFilesPath) {
  door::RaConfigRecord config;
  config.SetTextFilesPath(Cp(textFilesPath));
  config.SetInactivityTimeout(300);
  config.SetStatusBarForeground(15);
  config.SetStatusBarBackground(1);
  return config;
}

// root_ has to be settled first, since the directories, the binary's path and every Write below
// are built from it.
Board::Board() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zevboard.XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, zero-terminated buffer
  // rather than the string's constant text.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) {
    ADD_FAILURE() << "cannot make a temporary board: " << std::strerror(errno);
    return;
  }
  // Resolved, as the door resolves its own path (the carrier-lost report
  // names it), also where TMPDIR lies behind a symbolic link.
  std::error_code resolved;
  // On an error canonical() gives an empty path; the next line then falls back to the unresolved
  // name, so the board still has a root for its files and its removal.
  root_ = fs::canonical(name.data(), resolved).string();
  if (resolved) root_ = name.data();
  fs::create_directories(RaDir());
  fs::create_directories(NodeDir());
  fs::create_directories(DoorDir());
  std::error_code ec;
  // The door runs from a copy so that its own directory is inside the board, next to the zevlc.cfg
  // each test writes.
  fs::copy_file(ZEV_BINARY, Binary(), ec);
  if (ec) ADD_FAILURE() << "cannot copy " << ZEV_BINARY << ": " << ec.message();
  fs::permissions(Binary(), fs::perms::owner_all, fs::perm_options::add, ec);

  SetSettings(DefaultSettings());
  SetRaConfig(DefaultRaConfig(RaDir() + "/TXT/"));
  door::RecordImage<80> limits;
  limits.SetU16(0, 100);  // security level
  limits.SetU16(2, 60);   // minutes a day
  Write("RA/LIMITS.RA", std::string(limits.bytes.begin(), limits.bytes.end()));
  SetExitInfo(DefaultExitInfo());
}

// An empty root_ means no directory was made, and there is nothing to remove. The error_code form
// keeps a failed removal from throwing out of a destructor.
Board::~Board() {
  std::error_code ec;
  if (!root_.empty()) fs::remove_all(root_, ec);
}

// Replaces the old content in place. Binary mode and the explicit length keep zero bytes and CR LF
// pairs exactly as given.
void Board::Write(const std::string& relative, const std::string& bytes) const {
  fs::path path = fs::path(root_) / relative;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

// The spare lies in the same directory because rename() replaces a file in one step only within
// one file system. For "node1/A.TXT" it is "node1/.A.TXT.new".
void Board::Drop(const std::string& relative, const std::string& bytes) const {
  const fs::path path = fs::path(root_) / relative;
  const std::string spare = "." + path.filename().string() + ".new";
  Write((fs::path(relative).parent_path() / spare).string(), bytes);
  std::error_code ec;
  fs::rename(path.parent_path() / spare, path, ec);
  if (ec) ADD_FAILURE() << "cannot put " << path << " in place: " << ec.message();
}

// A missing file and an empty one both give an empty string; Exists tells them apart.
std::string Board::Read(const std::string& relative) const {
  std::ifstream in(fs::path(root_) / relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Board::Exists(const std::string& relative) const {
  return fs::exists(fs::path(root_) / relative);
}

// A file that is not there is no error, so a test may remove it without asking first.
void Board::Remove(const std::string& relative) const {
  std::error_code ec;
  fs::remove(fs::path(root_) / relative, ec);
}

// The extra bytes let a test end the file in the middle of a record: two callers and 5 extra bytes
// give 2 x 118 + 5 = 241 bytes.
void Board::SetCallers(const std::vector<Caller>& callers, const std::string& extra) const {
  Write("RA/LASTCALL.BBS", LastCallBytes(callers) + extra);
}

void Board::SetExitInfo(const door::ExitInfoRecord& info) const {
  Write("node1/EXITINFO.BBS", std::string(info.bytes.begin(), info.bytes.end()));
}

void Board::SetRaConfig(const door::RaConfigRecord& config) const {
  Write("RA/CONFIG.RA", std::string(config.bytes.begin(), config.bytes.end()));
}

// Starts from the defaults each time, so changes made by an earlier SetRaConfig are lost.
void Board::SetInactivity(uint16_t seconds) const {
  door::RaConfigRecord config = DefaultRaConfig(RaDir() + "/TXT/");
  config.SetInactivityTimeout(seconds);
  SetRaConfig(config);
}

void Board::AddAreaFiles() const {
  door::RecordImage<168> files;
  files.SetText(4, 40, "Test files");
  files.SetText(46, 40, Cp(root_ + "/files/"));
  door::RecordImage<224> messages;
  messages.SetText(4, 40, "Test messages");
  door::RecordImage<153> fileGroup, msgGroup;
  fileGroup.SetText(2, 40, "Test file group");
  msgGroup.SetText(2, 40, "Test message group");
  // Generic because records of different sizes are different types. Each file gets exactly one
  // record.
  auto bytes = [](const auto& r) { return std::string(r.bytes.begin(), r.bytes.end()); };
  Write("RA/FILES.RA", bytes(files));
  Write("RA/MESSAGES.RA", bytes(messages));
  Write("RA/FGROUPS.RA", bytes(fileGroup));
  Write("RA/MGROUPS.RA", bytes(msgGroup));
}

// Everything the child needs is made before fork(), and the reader thread is started after it. The
// early returns leave pid_ at -1, which the destructor and Running() take as "no door".
DoorRun::DoorRun(const Board& board, RunOptions options) {
  static int runs = 0;
  // Numbers the runs within this process, so two doors on one board do not share a FIFO or mirror:
  // the first gets keys1.fifo and screen1.bin. The counter has no lock, so runs are to be started
  // from one thread.
  std::string n = std::to_string(++runs);
  std::string fifo = board.Root() + "/keys" + n + ".fifo";
  mirrorPath_ = board.Root() + "/screen" + n + ".bin";
  // Opened for both directions, the FIFO does not block waiting for a reader, and the door sees no
  // end of file between keys because a writer stays open.
  if (mkfifo(fifo.c_str(), 0600) == 0) keys_ = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (keys_ < 0) ADD_FAILURE() << "no keyboard FIFO: " << std::strerror(errno);

  // The line's ends stay -1 in a local session, and the code below tests for that. sv[0] is the
  // caller's end, sv[1] the door's.
  int sv[2] = {-1, -1}, outPipe[2], errPipe[2];
  if (options.remote && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    ADD_FAILURE() << "socketpair: " << std::strerror(errno);
  // Set before the door starts, on both ends, as the bytes in flight are limited by the sender's
  // and the receiver's buffers. Linux doubles the value it is given.
  if (options.lineBuffer > 0 && sv[0] >= 0) {
    for (int fd : sv)
      for (int opt : {SO_SNDBUF, SO_RCVBUF})
        setsockopt(fd, SOL_SOCKET, opt, &options.lineBuffer, sizeof options.lineBuffer);
  }
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }

  std::vector<std::pair<std::string, std::string>> set = {{"ZEVDOOR_KEYS", fifo},
                                                          {"ZEVDOOR_SCREEN", mirrorPath_}};
  if (!options.unsetRa) set.emplace_back("RA", options.ra.empty() ? board.RaDir() : options.ra);
  const bool onStdin = options.remote && options.lineOn != LineOn::kDescriptor3;
  if (options.remote) set.emplace_back("ZEVDOOR_PORT1", onStdin ? "fd:0" : "fd:3");
  // The test's own variables override the harness's.
  for (const auto& kv : options.env) {
    // Removing the earlier entry first means a name occurs once; if a test lists the same name
    // twice, its last value wins.
    std::erase_if(set, [&](const auto& own) { return own.first == kv.first; });
    set.push_back(kv);
  }
  std::vector<std::string> env = RunEnvironment(set);
  std::string binary = options.program.empty() ? board.Binary() : options.program;
  std::vector<std::string> args = {options.argv0.empty() ? binary : options.argv0};
  args.insert(args.end(), options.args.begin(), options.args.end());
  // These arrays point into the strings of args and env, which must not change until execve. They
  // are built before the fork because a child of a threaded process must not allocate: another
  // thread may have held the heap's lock.
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string cwd = options.cwd.empty() ? board.NodeDir() : options.cwd;

  pid_ = fork();
  if (pid_ == 0) {
    // Lift the descriptors above the targets first, so no dup2 can
    // overwrite one still to be moved.
    int in = open("/dev/null", O_RDONLY);
    // Of the two layouts with the line on descriptor 0, only kStandardStreams also puts it on
    // standard output; both put it on standard error.
    const bool outIsLine = onStdin && options.lineOn == LineOn::kStandardStreams;
    // The index is the descriptor the door will see. A default remote run gets /dev/null, the
    // output pipe, the error pipe and the line on 0 to 3; with kStandardStreams the line is on 0,
    // 1 and 2 and entry 3 is -1. stderrToStdout counts only when the line is not on descriptor 0.
    int moved[4] = {fcntl(onStdin ? sv[1] : in, F_DUPFD, 10),
                    fcntl(outIsLine ? sv[1] : outPipe[1], F_DUPFD, 10),
                    fcntl(onStdin                  ? sv[1]
                          : options.stderrToStdout ? outPipe[1]
                                                   : errPipe[1],
                          F_DUPFD, 10),
                    sv[1] >= 0 && !onStdin ? fcntl(sv[1], F_DUPFD, 10) : -1};
    for (int target = 0; target < 4; ++target)
      if (moved[target] >= 0) dup2(moved[target], target);
    // Without a line on 3, whatever was inherited there must go, or the door could find an open
    // descriptor where a test expects none.
    if (moved[3] < 0) close(3);
    // Closes the lifted copies too. A leftover copy of the line or a pipe in the door would keep
    // that stream open after the door closed its own descriptor.
    close_range(4, ~0U, 0);
    // As in a shell, 126 and 127 tell a failed start from the door's own exit codes. _exit skips
    // the test program's exit handlers and leaves its copied output buffers unflushed.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held the door's ends, the reader would never see the end of the pipes, nor
  // Drain the end of the line.
  close(outPipe[1]);
  close(errPipe[1]);
  if (sv[1] >= 0) close(sv[1]);
  line_ = sv[0];
  for (int fd : {outPipe[0], errPipe[0], line_})
    if (fd >= 0) SetNonBlocking(fd);
  // wake_ does not block on either side: a full pipe must not stall the reader thread, and Pump
  // empties it by reading until nothing is left.
  if (pipe2(stop_, O_CLOEXEC) != 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
  // The thread takes over both read ends and closes them. It is started even after a failed fork,
  // where it meets the end of both pipes and finishes by itself.
  sysopStreams_ =
      std::thread([this, out = outPipe[0], err = errPipe[0]] { ReadSysopStreams(out, err); });
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return;
  }
  // Lets one poll() wait for the door's end together with its output, without a SIGCHLD handler.
  exitFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (exitFd_ < 0) ADD_FAILURE() << "no process descriptor for the door: " << std::strerror(errno);
}

// The order matters: the door is ended and reaped, then the reader is stopped and joined, and only
// then are the descriptors it uses closed. The stop byte is needed because a program the door left
// running can hold the pipes open.
DoorRun::~DoorRun() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (sysopStreams_.joinable()) {
    if (write(stop_[1], "x", 1) != 1) ADD_FAILURE() << "cannot stop the harness's reader";
    sysopStreams_.join();
  }
  for (int fd : {line_, keys_, exitFd_, stop_[0], stop_[1], wake_[0], wake_[1]})
    if (fd >= 0) close(fd);
}

void DoorRun::ReadSysopStreams(int out, int err) {
  int fds[2] = {out, err};
  std::string* sinks[2] = {&stdout_, &stderr_};
  char buf[65536];
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // After an interruption the revents are still zero, so the pass reads nothing and polls again.
    if (poll(p, 3, -1) < 0 && errno != EINTR) break;
    if (p[2].revents != 0) break;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, also a bare POLLHUP, since it is the read returning 0 that
      // closes the stream. poll() ignores a descriptor of -1, so a closed stream no longer wakes
      // the loop.
      if (fds[i] < 0 || p[i].revents == 0) continue;
      ssize_t n = read(fds[i], buf, sizeof buf);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      std::lock_guard<std::mutex> lock(streamsMu_);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i]);
        fds[i] = -1;
      }
    }
    // EAGAIN means the pipe is full of earlier pokes, which wake Pump just as well.
    if (write(wake_[1], "x", 1) < 0 && errno != EAGAIN) break;
  }
  for (int fd : fds)
    if (fd >= 0) close(fd);
  // The flag is set before the last poke, so a waiter woken by it finds the streams ended.
  std::lock_guard<std::mutex> lock(streamsMu_);
  streamsEnded_ = true;
  (void)!write(wake_[1], "x", 1);
}

bool DoorRun::SysopStreamsEnded() const {
  std::lock_guard<std::mutex> lock(streamsMu_);
  return streamsEnded_;
}

// One poll and the handling of what is ready. It returns at the first event of whatever kind, so
// callers loop around it with their own deadline and test their condition again.
void DoorRun::Pump(int ms, bool room) {
  // The caller's line (when the caller reads, or for room), the door's
  // end, and the reader of the door's standard streams having read more.
  const short events = static_cast<short>((reading_ ? POLLIN : 0) | (room ? POLLOUT : 0));
  // An unwanted line is passed as -1 rather than with no events, because poll() reports a hang-up
  // regardless and the callers would spin on it.
  pollfd fds[3] = {
      {events != 0 ? line_ : -1, events, 0}, {exitFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  if (poll(fds, 3, ms) <= 0) return;
  // Room to write alone is no reason to read, but a hang-up or error is: Drain then takes what is
  // left and closes the line.
  if (reading_ && (fds[0].revents & ~POLLOUT) != 0) Drain(&line_, &received_);
  // The process descriptor is readable only once the door has ended, so the blocking wait returns
  // at once.
  if (fds[1].revents != 0) Reap(true);
  char sink[256];
  while (fds[2].revents != 0 && read(wake_[0], sink, sizeof sink) > 0) {
  }
}

void DoorRun::Reap(bool block) {
  if (pid_ <= 0 || exited_) return;
  int status = 0;
  pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  // With WNOHANG, 0 means the door is still running.
  if (r != pid_) return;
  exited_ = true;
  // A door killed by SIGKILL (9) gives 137.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // An ended process stays readable on its descriptor; left open, it would wake every later Pump
  // at once.
  if (exitFd_ >= 0) close(exitFd_);
  exitFd_ = -1;
}

bool DoorRun::Running() {
  Reap(false);
  return pid_ > 0 && !exited_;
}

// The line takes as much as fits, so the rest is offered again from `done` onwards, within ten
// seconds for the whole text. MSG_NOSIGNAL turns a closed line into an error instead of a SIGPIPE
// that would end the test program.
void DoorRun::Send(const std::string& bytes) {
  size_t done = 0;
  int error = 0;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (line_ >= 0 && done < bytes.size() && MsLeft(deadline) > 0) {
    ssize_t w = send(line_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && errno == EAGAIN) {
      // The line is full: until the door takes some, reading what it
      // sends meanwhile (it may be waiting for us to read).
      Pump(static_cast<int>(MsLeft(deadline)), true);
    } else if (w < 0 && errno != EINTR) {
      error = errno;
      break;
    }
  }
  if (done < bytes.size())
    ADD_FAILURE() << "the caller could not send " << Tail(bytes) << " ("
                  << (error ? std::strerror(error) : "the door took nothing for 10 s") << ")";
}

// Takes in what is there now without waiting. The reference is to the live buffer, which grows
// with later calls.
const std::string& DoorRun::Received() {
  Pump(0);
  return received_;
}

testing::AssertionResult DoorRun::WaitFor(const std::string& text, int count, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Counts from the start of the run, so text that came before the call satisfies it: to wait
    // for a second prompt, ask for count 2.
    if (Count(received_, text) >= count) return testing::AssertionSuccess();
    // Both are needed: a door that has ended may have left bytes in the line, and only when Drain
    // has closed it has everything been read.
    if (!Running() && line_ < 0)
      return testing::AssertionFailure()
             << "the door ended (exit code " << exitCode_ << ") before the caller received \""
             << Tail(text) << "\" " << count << " time(s); it received: " << Tail(received_)
             << "\nstdout: " << Stdout();
    if (MsLeft(deadline) == 0)
      return testing::AssertionFailure()
             << "no \"" << Tail(text) << "\" (" << count << " time(s)) within " << timeoutMs
             << " ms; the caller received: " << Tail(received_);
    Pump(static_cast<int>(MsLeft(deadline)));
  }
}

testing::AssertionResult DoorRun::WaitForStdout(const std::string& text, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const std::string out = Stdout();
    if (out.find(text) != std::string::npos) return testing::AssertionSuccess();
    if (SysopStreamsEnded() || MsLeft(deadline) == 0)
      return testing::AssertionFailure() << "no \"" << Tail(text) << "\" on standard output within "
                                         << timeoutMs << " ms; it has: " << Tail(out);
    // Pump also takes the caller's bytes, so the door does not get stuck on a full line while the
    // test waits for its standard output.
    Pump(static_cast<int>(MsLeft(deadline)));
  }
}

// Judged by the size of received_ alone. With SetReading(false) it cannot grow, and the first wait
// ends the call.
void DoorRun::WaitQuiet(int quietMs, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (MsLeft(deadline) > 0) {
    size_t before = received_.size();
    Pump(quietMs);
    Pump(0);
    if (received_.size() == before) return;
  }
}

// Keys typed before the door opens the FIFO wait in it, as keys_ holds it open. The write does not
// block; keys that do not all fit fail the test.
void DoorRun::Type(const std::string& keys) {
  if (keys_ < 0 || write(keys_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
    ADD_FAILURE() << "cannot type " << Tail(keys);
}

int DoorRun::WaitExit(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Running() && MsLeft(deadline) > 0) Pump(static_cast<int>(MsLeft(deadline)));
  if (Running()) {
    kill(pid_, SIGKILL);
    Reap(true);
    ADD_FAILURE() << "the door did not end within " << timeoutMs
                  << " ms and was killed; the caller received: " << Tail(received_)
                  << "\nstdout: " << Stdout();
    // exitCode_ now holds 137 from the kill; kTimedOut is returned so that a timeout cannot pass
    // for an exit code.
    return kTimedOut;
  }
  // What the door wrote before it ended is still in the streams we read,
  // up to their ends (a program the door left running may hold one open).
  auto drained = Clock::now() + std::chrono::seconds(2);
  // The line counts only while the caller reads; otherwise its end would go unseen and use up the
  // whole two seconds.
  while (((line_ >= 0 && reading_) || !SysopStreamsEnded()) && MsLeft(drained) > 0)
    Pump(static_cast<int>(MsLeft(drained)));
  return exitCode_;
}

// A copy made under the lock, because the reader thread may be appending at this moment.
std::string DoorRun::Stdout() const {
  std::lock_guard<std::mutex> lock(streamsMu_);
  return stdout_;
}

std::string DoorRun::Stderr() const {
  std::lock_guard<std::mutex> lock(streamsMu_);
  return stderr_;
}

LocalScreen ReadMirror(const std::string& path) {
  platform::host::MirrorImage image;
  std::string why;
  // A mirror that cannot be read becomes an unwritten screen, so the waits below treat it as "not
  // yet" and look again.
  if (!platform::host::ReadWholeMirror(path, &image, &why)) return LocalScreen("");
  return LocalScreen(std::string(image.begin(), image.end()));
}

LocalScreen DoorRun::Local() const {
  return ReadMirror(mirrorPath_);
}

bool DoorRun::WaitUntilLocal(const std::function<bool(const LocalScreen&)>& holds,
                             int timeoutMs) const {
  // The directory is watched because the mirror may not exist yet. Nothing reads the caller's line
  // during this wait, so a door with much to send can fill it and stop.
  DirWatch watch(fs::path(mirrorPath_).parent_path().string());
  return watch.WaitUntil([&] { return holds(Local()); }, timeoutMs, exitFd_);
}

testing::AssertionResult DoorRun::WaitState(const std::string& state, const std::string& doing,
                                            int timeoutMs) const {
  DirWatch watch(fs::path(mirrorPath_).parent_path().string());
  const std::string path = platform::host::NodeStatePathOf(mirrorPath_);
  // Both keep what the last look found, for the failure message.
  std::string said, why;
  auto says = [&] {
    platform::host::NodeState record;
    if (!platform::host::ReadNodeState(path, &record, &why)) return false;
    said = record.state + ", doing " + record.doing;
    return record.state == state && (doing.empty() || record.doing == doing);
  };
  if (watch.WaitUntil(says, timeoutMs)) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "the state record " << path << " says \"" << said << "\", not \"" << state << ", doing "
         << doing << "\" (" << why << ")";
}

testing::AssertionResult DoorRun::WaitLocal(int column, int row, const std::string& text,
                                            int timeoutMs) const {
  testing::AssertionResult shown = WaitForMirror(mirrorPath_, column, row, text, timeoutMs);
  // WNOWAIT leaves the ended door to be reaped by Reap, which still needs its exit status. waitid
  // also returns 0 when nothing has ended; si_pid then stays 0, hence the comparison.
  siginfo_t ended{};
  if (!shown && (exited_ || (pid_ > 0 && waitid(P_PID, static_cast<id_t>(pid_), &ended,
                                                WEXITED | WNOHANG | WNOWAIT) == 0 &&
                             ended.si_pid == pid_)))
    shown << " (the door has ended)";
  return shown;
}

testing::AssertionResult WaitForMirror(const std::string& path, int column, int row,
                                       const std::string& text, int timeoutMs) {
  DirWatch watch(fs::path(path).parent_path().string());
  std::string shown;
  auto shows = [&] {
    // The length is in bytes, one per cell, so the text must be CP437. Text past the right edge
    // can never match: from column 78, five characters are cut to three.
    shown = ReadMirror(path).Text(column, row, static_cast<int>(text.size()));
    return shown == text;
  };
  if (watch.WaitUntil(shows, timeoutMs)) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "local row " << row << " column " << column << " shows \"" << shown << "\", not \""
         << text << "\" within " << timeoutMs << " ms";
}

std::vector<std::string> DoorRun::LocalRows() const {
  LocalScreen screen = Local();
  std::vector<std::string> rows;
  // Otherwise an unwritten mirror would give 25 empty rows instead of none.
  if (!screen.Written()) return rows;
  for (int row = 1; row <= 25; ++row) rows.push_back(screen.Text(1, row, 80));
  return rows;
}

// The descriptor stays open until Drain reads the end of the line and closes it. From then on
// line_ is -1 and a second hang-up fails the test.
void DoorRun::HangUpCaller() {
  if (line_ < 0 || shutdown(line_, SHUT_RDWR) != 0)
    ADD_FAILURE() << "the caller's end of the line cannot be shut";
}

void DoorRun::CloseCaller() {
  if (line_ < 0 || close(line_) != 0)
    ADD_FAILURE() << "the caller's end of the line cannot be closed";
  // Keeps Pump and the destructor from using a number the system may have given to another file.
  // Bytes not read before the close are missing from received_.
  line_ = -1;
}

// The door reads an end of file while its own output still reaches received_.
void DoorRun::HalfCloseCaller() {
  if (line_ < 0 || shutdown(line_, SHUT_WR) != 0)
    ADD_FAILURE() << "the caller's sending side cannot be shut";
}

// Returns 0 for a full line as well as for a closed or failing one, and never pumps, so it suits
// filling the line of a door that is not reading.
size_t DoorRun::SendSome(const std::string& bytes) {
  if (line_ < 0) return 0;
  ssize_t w = send(line_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return w > 0 ? static_cast<size_t>(w) : 0;
}

void DoorRun::Signal(int sig) {
  // Running() reaps an ended door, so the process id is still ours here.
  if (pid_ < 0 || !Running() || kill(pid_, sig) != 0) ADD_FAILURE() << "cannot signal the door";
}

std::string LocalScreen::Text(int column, int row, int length) const {
  std::string text;
  for (int c = column; c < column + length && c <= 80; ++c) {
    if (!Written() || c < 1 || row < 1 || row > 25) break;
    // Two bytes per cell, character first: column 1 of row 3 is at ((3 - 1) x 80 + 0) x 2 = 320.
    // Text stops at column 80 and does not run on into the next row.
    text += cells_[static_cast<size_t>(((row - 1) * 80 + c - 1) * 2)];
  }
  return text;
}

int LocalScreen::Attribute(int column, int row) const {
  if (!Written() || column < 1 || column > 80 || row < 1 || row > 25) return -1;
  // The attribute follows its character, at 321 for column 1 of row 3. The unsigned cast keeps
  // values from 128 up positive, so -1 can only mean "no such cell".
  return static_cast<uint8_t>(cells_[static_cast<size_t>(((row - 1) * 80 + column - 1) * 2 + 1)]);
}

// Fits a run with the default arguments and program only, as the command line is spelled out here,
// with the space behind its last argument.
std::string CarrierLostReport(const Board& board) {
  return "\u25a0 Error Carrier Lost\n"
         "\u25a0 Port 1\n"
         "\u25a0 Speed 38400\n"
         "\u25a0 Node 1\n"
         "\u25a0 Local FALSE\n"
         "\u25a0 Commandline : " +
         board.Binary() + " /P1 /N1 /B38400 lastcall \n";
}

// The port in the zeroed address is 0, which asks the kernel for any free one; getsockname then
// tells which it gave.
int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

int Count(const std::string& haystack, const std::string& needle) {
  // An empty needle is found everywhere without moving on, and the loop below would not end.
  if (needle.empty()) return 0;
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

#ifdef ZEV_HAVE_VTERM
bool CallerScreen::Available() {
  return true;
}

// The emulator starts blank, so bytes must be everything received from the start of the run, not
// just the latest part.
CallerScreen::CallerScreen(const std::string& bytes, CallerTerminal terminal) {
  constexpr int kRows = 25, kColumns = 80;
  // libvterm reads UTF-8: for a CP437 terminal glyphs above 127 go as their
  // CP437 characters, everything else as it is. Like today's terminals,
  // libvterm leaves the cursor where it was on a clear.
  std::string utf8;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<uint8_t>(bytes[i]);
    // For example 0xC4, the horizontal line, becomes the three UTF-8 bytes of U+2500.
    if (b >= 0x80 && terminal == CallerTerminal::kCp437)
      platform::host::AppendUtf8(utf8, platform::host::kCp437[b]);
    else
      utf8 += static_cast<char>(b);
  }
  VTerm* vt = vterm_new(kRows, kColumns);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vt, utf8.data(), utf8.size());

  // Where the last byte left the cursor and the pen.
  VTermState* state = vterm_obtain_state(vt);
  VTermPos cursor;
  vterm_state_get_cursorpos(state, &cursor);
  // libvterm counts from 0, the tests from 1.
  cursorRow_ = cursor.row + 1;
  cursorColumn_ = cursor.col + 1;
  penDefault_ = true;
  for (VTermAttr attr : {VTERM_ATTR_BOLD, VTERM_ATTR_BLINK, VTERM_ATTR_REVERSE}) {
    VTermValue v;
    vterm_state_get_penattr(state, attr, &v);
    if (v.boolean) penDefault_ = false;
  }
  // Underline is a number in libvterm, as it has several styles, so it cannot join the boolean
  // loop above.
  VTermValue v;
  vterm_state_get_penattr(state, VTERM_ATTR_UNDERLINE, &v);
  if (v.number != 0) penDefault_ = false;
  vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &v);
  if (!VTERM_COLOR_IS_DEFAULT_FG(&v.color)) penDefault_ = false;
  vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &v);
  if (!VTERM_COLOR_IS_DEFAULT_BG(&v.color)) penDefault_ = false;

  // ANSI and PC colour numbers have red and blue swapped: ANSI 1 (red) is PC 4, ANSI 3 (yellow) is
  // PC 6.
  const int pcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int row = 0; row < kRows; ++row) {
    std::string text;
    std::u32string cells;
    std::vector<int> colours;
    for (int col = 0; col < kColumns; ++col) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{row, col}, &cell);
      cells += cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
      int c = cell.chars[0] == 0 ? ' ' : platform::host::Cp437FromCodePoint(cell.chars[0]);
      // A character outside CP437 shows as '?' in Row and Text, while CodePoint still gives the
      // real one.
      text += static_cast<char>(c < 0 ? '?' : c);
      // A colour not given by palette index counts as 7, light grey.
      int fg = VTERM_COLOR_IS_INDEXED(&cell.fg) ? cell.fg.indexed.idx : 7;
      // Bold and the bright palette both set the intensity bit: bold ANSI 1 gives 4 + 8 = 12, and
      // so does palette colour 9.
      colours.push_back(pcColour[fg & 7] | ((cell.attrs.bold || fg >= 8) ? 8 : 0));
    }
    rows_.push_back(text);
    cells_.push_back(cells);
    foreground_.push_back(colours);
  }
  // Frees the screen and state obtained from vt as well, so all that the accessors need has been
  // copied out by now.
  vterm_free(vt);
}
#else
bool CallerScreen::Available() {
  return false;
}
// A blank screen of the usual size, whatever the bytes were, so the accessors work; tests are to
// ask Available() before they judge it.
CallerScreen::CallerScreen(const std::string&, CallerTerminal)
    : cells_(25, std::u32string(80, U' ')),
      rows_(25, std::string(80, ' ')),
      foreground_(25, std::vector<int>(80, 7)) {}
#endif

std::string CallerScreen::Row(int row) const {
  if (row < 1 || row > static_cast<int>(rows_.size())) return std::string();
  return rows_[static_cast<size_t>(row - 1)];
}

// Cut at the end of the row, so fewer than `length` characters can come back.
std::string CallerScreen::Text(int column, int row, int length) const {
  std::string r = Row(row);
  if (column < 1 || column > static_cast<int>(r.size())) return std::string();
  return r.substr(static_cast<size_t>(column - 1), static_cast<size_t>(length));
}

char32_t CallerScreen::CodePoint(int column, int row) const {
  if (row < 1 || row > static_cast<int>(cells_.size()) || column < 1 || column > 80) return 0;
  return cells_[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)];
}

// Outside the screen -1, since 0 is a real colour, black.
int CallerScreen::Foreground(int column, int row) const {
  if (row < 1 || row > static_cast<int>(foreground_.size()) || column < 1 || column > 80) return -1;
  return foreground_[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)];
}

}  // namespace zevtest
