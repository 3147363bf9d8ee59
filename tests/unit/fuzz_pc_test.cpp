/*
 * Checks the rewriting of the fuzzer's command line, which ties relative paths to the directory it
 * started in. A table of argument lists goes through ArgumentsFromStartDir, and one more command
 * line goes through LLVMFuzzerInitialize, which changes argc and argv through pointers. Expected
 * values are built from StartDir() at run time, so no case depends on where the test is run.
 */
#include "tests/fuzz/fuzz_pc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevfuzz {
namespace {

// "{start}" in a case stands for the fuzzer's own directory.
std::vector<std::string> FromStart(std::vector<std::string> args) {
  const std::string mark = "{start}";
  for (std::string& arg : args)
    for (size_t at = arg.find(mark); at != std::string::npos; at = arg.find(mark, at))
      arg.replace(at, mark.size(), StartDir());
  return args;
}

// libFuzzer's paths are taken from where the fuzzer started, whatever the
// current directory is when libFuzzer uses them; nothing else changes.
TEST(FuzzArgumentsTest, EveryPathIsFromTheStartDirectory) {
  struct Case {
    const char* name;
    // The expected list gains an -artifact_prefix right after the program name only where none was
    // given; the empty item in "a,/b,,c" is dropped, and what follows -ignore_remaining_args=1
    // stays as it was.
    std::vector<std::string> given, taken;
  } cases[] = {
      {"corpus directories and plain flags",
       {"fuzz", "-max_len=4096", "build-fuzz/corpus/editor", "/abs/corpus", "-runs=10"},
       {"fuzz", "-artifact_prefix={start}/", "-max_len=4096", "{start}/build-fuzz/corpus/editor",
        "/abs/corpus", "-runs=10"}},
      {"a relative artifact prefix keeps its part of a name",
       {"fuzz", "-artifact_prefix=crashes/editor-"},
       {"fuzz", "-artifact_prefix={start}/crashes/editor-"}},
      {"an empty artifact prefix",
       {"fuzz", "-artifact_prefix="},
       {"fuzz", "-artifact_prefix={start}/"}},
      {"an absolute artifact prefix",
       {"fuzz", "-artifact_prefix=/var/crashes/"},
       {"fuzz", "-artifact_prefix=/var/crashes/"}},
      {"flags that name files",
       {"fuzz", "-dict=editor.dict", "-exact_artifact_path=/tmp/a", "-stop_file=stop",
        "-merge_control_file=m"},
       {"fuzz", "-artifact_prefix={start}/", "-dict={start}/editor.dict",
        "-exact_artifact_path=/tmp/a", "-stop_file={start}/stop", "-merge_control_file={start}/m"}},
      {"seed inputs, listed or in a file",
       {"fuzz", "-seed_inputs=a,/b,,c", "-seed_inputs=@list"},
       {"fuzz", "-artifact_prefix={start}/", "-seed_inputs={start}/a,/b,{start}/c",
        "-seed_inputs=@{start}/list"}},
      {"the target's own arguments",
       {"fuzz", "in", "-ignore_remaining_args=1", "x", "-dict=y"},
       {"fuzz", "-artifact_prefix={start}/", "{start}/in", "-ignore_remaining_args=1", "x",
        "-dict=y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole vectors are compared, so an argument added, lost or moved fails too.
    EXPECT_EQ(ArgumentsFromStartDir(c.given), FromStart(c.taken));
  }
}

// The command line libFuzzer goes on to read is the rewritten one, its
// program name as it was.
TEST(FuzzArgumentsTest, InitializeHandsLibFuzzerTheRewrittenLine) {
  std::string program = "fuzz_editor", corpus = "corpus/editor";
  // Laid out as main's argv is: writable strings, then a null that argc does not count.
  char* given[] = {program.data(), corpus.data(), nullptr};
  int argc = 2;
  char** argv = given;
  LLVMFuzzerInitialize(&argc, &argv);
  // Fatal on a mismatch, since the checks below index argv up to its closing null.
  ASSERT_EQ(argc, 3);
  EXPECT_STREQ(argv[0], "fuzz_editor");
  EXPECT_EQ(argv[1], "-artifact_prefix=" + StartDir() + "/");
  EXPECT_EQ(argv[2], StartDir() + "/corpus/editor");
  EXPECT_EQ(argv[3], nullptr);
}

}  // namespace
}  // namespace zevfuzz
