#include "door/frame/node_state.h"

#include <memory>
#include <string>

#include "door/frame/session.h"
#include "door/frame/session_log.h"
#include "door/input/watch.h"
#include "platform/host/clock.h"
#include "platform/host/node_state.h"
#include "platform/pc/pc.h"

namespace door {

namespace {

using platform::pc::ThePc;

// The least time between two records while the door runs on by itself:
// a record stays up to date within a second, and a run of pages costs a
// few records a second.
constexpr int64_t kRecordPaceMs = 250;

struct Publisher {
  // Looked for once: whether there is a mirror, so a record.
  bool opened = false;
  std::unique_ptr<platform::host::NodeStateFile> file;
  std::string keys;
  int64_t pid = 0;
  bool reported = false;
  // What the record follows from, as at the last look.
  struct Inputs {
    const ExitInfoRecord* info = nullptr;
    int32_t lastActivity = 0, sessionStart = 0;
    uint16_t timeLimit = 0;
    int16_t deducted = 0;
    bool limitDiffers = false;
    LString name, location, doing;
    SessionEnding ending = SessionEnding::kNone;
    bool operator==(const Inputs&) const = default;
  } inputs;
  bool looked = false;
  // The caller as last seen in the drop file, for the last record, which
  // may be written after the drop file is let go.
  std::string caller, location;
  int64_t left = 0;
  // The record last written, and whether there is one.
  platform::host::NodeState last;
  bool haveLast = false;
  // When it was written, and whether a change since waits for the pace.
  int64_t writtenMs = 0;
  bool pending = false;
};

// Whether the record last written still tells all of s: the same fields,
// and time left and idle seconds that follow from it by the time passed
// since (give or take the second the two clocks may differ by).
bool StillTold(const Publisher& p, const platform::host::NodeState& s) {
  if (!p.haveLast) return false;
  const platform::host::NodeState& l = p.last;
  auto near = [](int64_t a, int64_t b) { return a - b <= 1 && b - a <= 1; };
  return s.node == l.node && s.state == l.state && s.caller == l.caller &&
         s.location == l.location && s.doing == l.doing && s.ending == l.ending &&
         s.line == l.line && s.keys == l.keys && s.pid == l.pid && near(s.start, l.start) &&
         near(s.left + s.updated, l.left + l.updated) &&
         near(s.idle - s.updated, l.idle - l.updated);
}

// The session's fields the record is made from, all but the clock's, so
// the watch's look costs no more than comparing them.
Publisher::Inputs InputsNow() {
  Publisher::Inputs in;
  in.info = Session.ExitInfo.get();
  if (in.info) {
    in.timeLimit = in.info->TimeLimit();
    in.deducted = in.info->DeductedTime();
    in.name = in.info->UserName();
    in.location = in.info->Location();
  }
  in.lastActivity = Session.LastActivity;
  in.sessionStart = Session.SessionStart;
  in.limitDiffers = Session.TimeLimitDiffers;
  in.doing = Session.Doing;
  in.ending = Session.Ending;
  return in;
}

Publisher& ThePublisher() {
  static Publisher p;
  if (!p.opened) {
    p.opened = true;
    p.pid = platform::host::CurrentProcessId();
    const std::string mirror = ThePc().Env("ZEVDOOR_SCREEN");
    // A mirror whose directory takes no files was reported at the start;
    // the record beside it would fail for the same reason.
    if (!mirror.empty() && platform::host::DirectoryTakesFiles(mirror)) {
      p.file = std::make_unique<platform::host::NodeStateFile>(
          platform::host::NodeStatePathOf(platform::host::AbsolutePathOf(mirror)));
      // Only a FIFO takes the keys of a viewer; a plain file is the
      // door's own script.
      const std::string keys = ThePc().Env("ZEVDOOR_KEYS");
      if (!keys.empty() && platform::host::IsFifo(keys))
        p.keys = platform::host::AbsolutePathOf(keys);
    }
  }
  return p;
}

// Writes the record of the session as it is. A change that comes sooner
// than kRecordPaceMs after the last record waits for the watch's next look
// (`pending`), so a run of pages costs one record, not one a page; atOnce
// writes it still, for what the watch will not see (a program, a window,
// the ending).
void Write(Publisher& p, const char* state, const std::string& ending, bool atOnce) {
  platform::host::NodeState s;
  s.node = Session.Node < 0 ? 0 : Session.Node;
  s.pid = p.pid;
  s.line = SessionLineKind();
  s.state = state;
  if (Session.ExitInfo) {
    p.caller = Session.ExitInfo->UserName().Utf8();
    p.location = Session.ExitInfo->Location().Utf8();
    p.left = TimeLeftSeconds();
  } else if (p.caller.empty()) {
    p.caller = Session.LogCaller.Utf8();
  }
  s.caller = p.caller;
  s.location = p.location;
  s.left = p.left;
  s.updated = platform::host::UnixSeconds();
  s.start = s.updated - SecondsSince(Session.SessionStart);
  s.idle = SecondsSince(Session.LastActivity);
  s.doing = Session.Doing.Utf8();
  s.ending = ending;
  s.keys = p.keys;
  p.inputs = InputsNow();
  p.looked = true;
  // Time left and idle seconds run on from the record's writing: a record
  // is written when they no longer follow from it (a key, a change of the
  // time limit) or anything else changed, not every second.
  if (StillTold(p, s)) {
    p.pending = false;
    return;
  }
  const int64_t nowMs = platform::host::CoarseMonotonicMs();
  if (!atOnce && p.haveLast && nowMs - p.writtenMs < kRecordPaceMs) {
    p.pending = true;
    return;
  }
  p.pending = false;
  p.last = s;
  p.haveLast = true;
  p.writtenMs = nowMs;
  std::string why;
  if (p.file->Publish(platform::host::FormatNodeState(s), nowMs, &why)) return;
  p.haveLast = p.looked = false;  // tried again at the next look
  if (p.reported) return;
  // Told once, as a mirror that cannot be written is; the door goes on. A
  // directory that is gone or closed is the mirror's to tell.
  if (!platform::host::DirectoryTakesFiles(p.file->Path())) return;
  p.reported = true;
  const std::string line = "ZEVDOOR_SCREEN: state record: " + why;
  ThePc().Report(reinterpret_cast<const uint8_t*>(line.data()), line.size(), false);
}

}  // namespace

LString SetDoing(const LString& what, bool atOnce) {
  LString before = Session.Doing;
  Session.Doing = what;
  if (what != before) {
    Publisher& p = ThePublisher();
    if (p.file) Write(p, "on", "", atOnce);
  }
  return before;
}

void PublishNodeState(bool now) {
  Publisher& p = ThePublisher();
  if (!p.file) return;
  if (!now && p.looked && !p.pending && InputsNow() == p.inputs) return;
  Write(p, "on", "", now);
}

void PublishWaitingForCaller() {
  Publisher& p = ThePublisher();
  if (!p.file || SessionLineKind() != "listen") return;
  Write(p, "waiting", "", true);
}

void PublishNodeEnd(int code) {
  Publisher& p = ThePublisher();
  if (!p.file) return;
  Write(p, "ended", SessionEndingName() + ", exit " + std::to_string(code), true);
  p.file->Close();
}

}  // namespace door
