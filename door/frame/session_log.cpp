#include "door/frame/session_log.h"

#include <cstdio>

#include "door/frame/pc_ops.h"
#include "door/frame/session.h"
#include "door/input/watch.h"
#include "platform/host/cp437.h"
#include "platform/host/line_charset.h"
#include "platform/host/log_file.h"
#include "platform/pc/pc.h"

namespace door {

namespace {

using platform::pc::ThePc;

// The caller's line, when the session has one open.
platform::host::Line* CallerLine() {
  if (Session.LocalMode || Session.FossilPort < 1) return nullptr;
  return ThePc().Int14().LineOf(Session.FossilPort - 1);
}

std::string IsoNow() {
  platform::pc::DosDate d = ThePc().GetDate();
  platform::pc::DosTime t = ThePc().GetTime();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day, t.hour,
                t.minute, t.second);
  return buf;
}

// An error text without the kit's "■ " in front and blanks behind.
LString WithoutMark(const LString& text) {
  LString t = text;
  if (t.size() >= 2 && t[0] == 0xFE && t[1] == ' ') t = t.Copy(3, 255);
  while (!t.empty() && t[t.size() - 1] == ' ') t.Resize(t.size() - 1);
  return t;
}

}  // namespace

std::string SessionEndingName() {
  switch (Session.Ending) {
    case SessionEnding::kNormal:
      return "normal end";
    case SessionEnding::kUsage:
      return "usage";
    case SessionEnding::kTimeUp:
      return "time up";
    case SessionEnding::kInactivity:
      return "inactivity";
    case SessionEnding::kCarrierLost:
      return "carrier lost";
    case SessionEnding::kSignal:
      return "signal";
    case SessionEnding::kSysopHangUp:
      return "sysop hang-up";
    case SessionEnding::kLockOut:
      return "lock-out";
    case SessionEnding::kStartUpError:
      return "start-up error: " + WithoutMark(Session.EndingText).Utf8();
    case SessionEnding::kRunTimeError:
      return "run-time error: " + WithoutMark(Session.EndingText).Utf8();
    case SessionEnding::kSwapInFailed:
      return "swap-in failed: " + WithoutMark(Session.EndingText).Utf8();
    case SessionEnding::kNone:
      break;
  }
  return "ended";
}

std::string SessionLineKind() {
  if (Session.LocalMode) return "local";
  if (Session.FossilPort >= 1)
    return platform::host::LineKindOf(platform::host::LineSpecForPort(Session.FossilPort - 1));
  return "-";
}

namespace {

// Time, node, line kind, character set and caller: what both lines begin
// with.
std::string LineHead() {
  std::string kind = SessionLineKind();
  std::string charset = "-";
  if (platform::host::Line* line = CallerLine()) {
    charset = platform::host::LineCharsetName(line);
    if (platform::host::LineCharsetProbed(line)) charset = "auto:" + charset;
  }
  LString name = Session.ExitInfo ? Session.ExitInfo->UserName() : Session.LogCaller;
  return IsoNow() + " node=" + std::to_string(Session.Node) + " line=" + kind +
         " charset=" + charset + " caller=" + platform::host::QuotedLogValue(name.Utf8());
}

// Appends a line to the log, when there is one; a log that cannot be
// written is reported once on the local console, and the door goes on.
// True when the log took the line.
bool WriteLogLine(const std::string& line) {
  std::string path = ThePc().Env("ZEVDOOR_LOG");
  if (path.empty()) return false;
  std::string why;
  if (platform::host::AppendLogLine(path, line + "\n", &why)) return true;
  if (Session.LogReported) return false;
  Session.LogReported = true;
  LocalWriteLine("■ ZEVDOOR_LOG: "_cp + LString(platform::host::VisibleControls(why)) +
                 " (the door goes on without a log)");
  return false;
}

void WriteStartLineOnce() {
  if (Session.LogStartWritten) return;
  Session.LogStartWritten = true;
  WriteLogLine(LineHead() + " start");
}

// A sysop's line for the log: a failure told during the session, or a
// line kept off a standard stream that is the caller's connection, which
// goes to the system log when the session log does not take it.
// A session's lines begin with its start line: a message before the drop
// file is read (a caller gone before it) is preceded by it.
void LogSysopLine(const std::string& utf8, bool diverted) {
  WriteStartLineOnce();
  if (WriteLogLine(LineHead() + " message=" + platform::host::QuotedLogValue(utf8))) return;
  if (diverted) platform::host::SystemLogLine(utf8);
}

}  // namespace

void LogMessage(const LString& text) {
  LogSysopLine(text.Utf8(), false);
}

void InstallSysopLog() {
  ThePc().SetSysopLog(LogSysopLine);
}

std::string SessionStartLine() {
  return LineHead() + " start";
}

std::string SessionEndLine(int code) {
  int32_t minutes = Session.LogStarted ? SecondsSince(Session.SessionStart) / 60 : 0;
  return LineHead() + " end=" + platform::host::QuotedLogValue(SessionEndingName()) +
         " exit=" + std::to_string(code) + " minutes=" + std::to_string(minutes);
}

void LogSessionStart() {
  if (Session.LogStarted) return;
  WriteStartLineOnce();
  Session.LogStarted = true;
  if (Session.ExitInfo) Session.LogCaller = Session.ExitInfo->UserName();
}

void LogSessionEnd(int code) {
  // Minutes are only counted for a session that got as far as its start.
  std::string end = SessionEndLine(code);
  WriteStartLineOnce();
  WriteLogLine(end);
}

LString CallerCharsetText() {
  platform::host::Line* line = CallerLine();
  if (!line) return LString();
  LString text = std::string(platform::host::LineCharsetName(line)) == "utf8" ? "UTF-8" : "CP437";
  if (platform::host::LineCharsetProbed(line)) text += " auto";
  return text;
}

}  // namespace door
