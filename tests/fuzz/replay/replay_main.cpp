// Replays saved inputs through a fuzz target without libFuzzer: every file
// named on the command line, or found in a directory named there, goes
// once through the target's LLVMFuzzerTestOneInput and its own checks.
// `make test` runs each target's checked-in corpus this way, so an input
// that once found a fault fails CI if the fault comes back. A finding
// aborts, as under libFuzzer; the name of the input is printed first. A
// target that leaves another current directory after an input fails too.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// The input being replayed, for the report of a crash.
char gCurrent[4096];

void OnCrash(int sig) {
  const char* what = "fuzz replay: the input that failed: ";
  ssize_t ignored = write(2, what, std::strlen(what));
  ignored = write(2, gCurrent, std::strlen(gCurrent));
  ignored = write(2, "\n", 1);
  (void)ignored;
  signal(sig, SIG_DFL);
  raise(sig);
}

// The inputs a command-line argument names, as absolute paths: a target
// may change the current directory while an input runs.
std::vector<fs::path> Inputs(const char* arg) {
  std::vector<fs::path> out;
  std::error_code ec;
  const fs::path given = fs::absolute(arg, ec);
  if (ec) return out;
  if (fs::is_directory(given, ec)) {
    for (const auto& entry : fs::recursive_directory_iterator(given, ec))
      if (entry.is_regular_file()) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
  } else if (fs::is_regular_file(given, ec)) {
    out.push_back(given);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR_OR_FILE...\n", argv[0]);
    return 2;
  }
  for (int sig : {SIGABRT, SIGSEGV, SIGILL, SIGFPE, SIGBUS}) signal(sig, OnCrash);
  size_t replayed = 0, bytes = 0;
  const fs::path start = fs::current_path();
  // Every argument is looked at before the first input runs.
  std::vector<std::vector<fs::path>> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(Inputs(argv[i]));
    if (arguments.back().empty()) {
      std::fprintf(stderr, "fuzz replay: no inputs in %s\n", argv[i]);
      return 1;
    }
  }
  for (const std::vector<fs::path>& inputs : arguments) {
    for (const fs::path& path : inputs) {
      std::snprintf(gCurrent, sizeof gCurrent, "%s", path.c_str());
      std::ifstream in(path, std::ios::binary);
      std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
      // An input that cannot be read would go through as an empty one.
      if (!in.is_open() || in.bad()) {
        std::fprintf(stderr, "fuzz replay: %s cannot be read: %s\n", path.c_str(),
                     std::strerror(errno));
        return 1;
      }
      static const uint8_t kNothing = 0;
      LLVMFuzzerTestOneInput(data.empty() ? &kNothing : data.data(), data.size());
      // libFuzzer opens its corpus and artifact paths relative to the
      // current directory between inputs: a target must leave it as it was.
      std::error_code ec;
      if (fs::current_path(ec) != start) {
        std::fprintf(stderr, "fuzz replay: %s left the current directory at %s (was %s)\n",
                     path.c_str(), fs::current_path(ec).c_str(), start.c_str());
        return 1;
      }
      ++replayed;
      bytes += data.size();
    }
  }
  std::printf("fuzz replay: %zu inputs (%zu bytes) passed the target's checks\n", replayed, bytes);
  return 0;
}
