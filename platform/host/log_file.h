// The session log on the host: a text file that every node may share.
#pragma once

#include <string>

namespace platform::host {

// Appends one line (ending with a line end) to the file at path: opened
// for appending (created with mode 0644 when missing), the whole line
// handed over in one write(), the file closed again. Writes of this kind
// from several doors at once never mix within a line. A write that takes
// only part of the line is completed; when the rest cannot be written, a
// line end closes what was written. False with *error when the file cannot
// be opened, the line cannot be written whole, or the close fails.
bool AppendLogLine(const std::string& path, const std::string& line, std::string* error);

// One line in the system log (syslog, as "zevlc", facility user, level
// notice): where a sysop's line goes that can go nowhere else.
void SystemLogLine(const std::string& line);

// The kind of line a ZEVDOOR_PORT<n> value names, as the log shows it:
// "fd", "telnet", "listen" or "device"; "-" for a value of no kind.
std::string LineKindOf(const std::string& lineValue);

// A UTF-8 text as a quoted value of a log line: quote and backslash
// escaped, line ends and tabs as blanks, so a value never breaks its line.
// The door and the node launcher write their values so.
std::string QuotedLogValue(const std::string& utf8);

}  // namespace platform::host
