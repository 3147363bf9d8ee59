// Replays saved inputs through a fuzz target without libFuzzer: every file
// named on the command line, or found in a directory named there, goes
// once through the target's LLVMFuzzerTestOneInput and its own checks.
// `make test` runs each target's checked-in corpus this way, so an input
// that once found a fault fails CI if the fault comes back. A finding
// aborts, as under libFuzzer; the name of the input is printed first.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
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

std::vector<fs::path> Inputs(const char* arg) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (fs::is_directory(arg, ec)) {
    for (const auto& entry : fs::recursive_directory_iterator(arg, ec))
      if (entry.is_regular_file()) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
  } else if (fs::is_regular_file(arg, ec)) {
    out.emplace_back(arg);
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
  for (int i = 1; i < argc; ++i) {
    std::vector<fs::path> inputs = Inputs(argv[i]);
    if (inputs.empty()) {
      std::fprintf(stderr, "fuzz replay: no inputs in %s\n", argv[i]);
      return 1;
    }
    for (const fs::path& path : inputs) {
      std::snprintf(gCurrent, sizeof gCurrent, "%s", path.c_str());
      std::ifstream in(path, std::ios::binary);
      std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
      static const uint8_t kNothing = 0;
      LLVMFuzzerTestOneInput(data.empty() ? &kNothing : data.data(), data.size());
      ++replayed;
      bytes += data.size();
    }
  }
  std::printf("fuzz replay: %zu inputs (%zu bytes) passed the target's checks\n", replayed, bytes);
  return 0;
}
