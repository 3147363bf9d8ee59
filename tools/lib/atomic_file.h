// Whole-file reads and durable replaces for the tools: a file the board
// relies on is replaced by writing a new one beside it, syncing it,
// renaming it over the old one and syncing the directory, so that a crash
// or a full disk leaves either the old file or the new one, whole.
#pragma once

#include <string>

namespace zevtools {

// The whole file; false and why ("PATH: reason") when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* why);

// Replaces path (the file a symbolic link names, for a link) with bytes.
// The new file keeps the old one's permissions, else gets mode. False and
// why (the step, the file and the reason) when a step fails; the old file
// is then as it was and no temporary file stays behind.
bool ReplaceFile(const std::string& path, const std::string& bytes, std::string* why,
                 unsigned mode = 0644);

}  // namespace zevtools
