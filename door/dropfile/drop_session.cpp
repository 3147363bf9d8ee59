/*
 * Picks the host's drop file, makes the session's record from it and reports changes the file
 * cannot take, with Session.Drop as the shared state. FindDropFile must run first: it sets the
 * format and names that the loaders work from, and it searches with Session.Node, which a loader
 * may fill in afterwards. A loader reads bytes through ReadWhole, parses them into DropFields and
 * lets FillRecord put those over a fresh record. TellUnwrittenChanges later compares the record
 * with Session.Drop.written and moves that snapshot forward.
 */
#include "door/dropfile/drop_session.h"

#include <vector>

#include "door/dropfile/drop_fields.h"
#include "door/dropfile/record_changes.h"
#include "door/frame/pc_ops.h"
#include "door/frame/session.h"
#include "door/frame/text_helpers.h"
#include "platform/pc/pc.h"

namespace door {

namespace {

using platform::pc::OpenMode;
using platform::pc::ThePc;

constexpr int64_t kMostTextBytes = static_cast<int64_t>(kMostTextDropFileBytes);
// Without the node, the DORINFO files looked for are those of nodes 1-9.
constexpr int kDorInfoGuesses = 9;

// A whole file read through DOS, for reading only: the host's file is its
// own. False with the reason.
bool ReadWhole(const std::string& path, int64_t most, std::vector<uint8_t>* bytes,
               std::string* why) {
  auto& files = ThePc().Files();
  int handle = -1;
  if (files.Open(path, OpenMode::kRead, &handle) != 0) {
    *why = files.lastError.empty() ? "cannot be opened" : files.lastError;
    return false;
  }
  int64_t size = 0;
  bool ok = files.Size(handle, &size) == 0;
  // The size is checked before the buffer is made, so an oversized file costs no memory; one of
  // exactly `most` bytes still passes.
  if (ok && size > most) {
    files.Close(handle);
    *why = std::to_string(size) + " bytes, more than a drop file has";
    return false;
  }
  bytes->assign(static_cast<size_t>(ok ? size : 0), 0);
  uint32_t got = 0;
  ok = ok && files.Read(handle, bytes->data(), static_cast<uint32_t>(bytes->size()), &got) == 0;
  // The reason is taken before Close, which is another call on the same object and could replace
  // lastError.
  if (!ok) *why = files.lastError.empty() ? "cannot be read" : files.lastError;
  files.Close(handle);
  // Cut to what was really read, so a short read leaves no zero padding for a parser to take as
  // text. After a failed Size this leaves the vector empty.
  bytes->resize(got);
  return ok;
}

std::string DorInfoName(int node) {
  return "DORINFO" + std::to_string(node) + ".DEF";
}

}  // namespace

bool DropIsText() {
  switch (Session.Drop.format) {
    case DropFormat::kBbsDev:
    case DropFormat::kDoor32:
    case DropFormat::kDoorSys:
    case DropFormat::kDorInfo:
      return true;
    default:
      return false;
  }
}

bool DropIsQuickBbs() {
  return Session.Drop.format == DropFormat::kExitInfoQuickBbs;
}

void FindDropFile() {
  auto& files = ThePc().Files();
  std::vector<std::string> names;
  // Holds only names that exist, spelled as FoundName gives them; their order here does not
  // matter, since PickDropFile applies its own.
  auto look = [&](const std::string& name) {
    if (files.Exists(name)) names.push_back(files.FoundName(name));
  };
  for (const char* name : {"EXITINFO.BBS", "DOOR32.SYS", "DOOR.SYS"}) look(name);
  if (Session.Node >= 0) {
    look(DorInfoName(Session.Node));
    // DORINFO1.DEF is the fallback for the other nodes; the test keeps node 1 from listing it
    // twice.
    if (Session.Node != 1) look(DorInfoName(1));
  } else {
    for (int node = 1; node <= kDorInfoGuesses; ++node) look(DorInfoName(node));
  }
  const std::string bbsDev = ThePc().HasEnv("BBSDEV_DRP") ? ThePc().Env("BBSDEV_DRP") : "";
  const DropFileLine picked = PickDropFile(names, Session.Node, bbsDev);
  // Starting from a new DropSource clears the companion and snapshots of an earlier search.
  Session.Drop = DropSource{};
  Session.Drop.format = picked.format;
  Session.Drop.fileName = picked.fileName;
  // The layout is still open here, so the companion is noted for either one; MakeQuickBbsRecord is
  // what uses it.
  if (picked.format == DropFormat::kExitInfo)
    Session.Drop.companion = PickDorInfoCompanion(names, Session.Node);
}

bool LoadTextDropFile(ExitInfoRecord* record, std::string* problem) {
  const std::string& name = Session.Drop.fileName;
  std::vector<uint8_t> bytes;
  std::string why;
  if (!ReadWhole(name, kMostTextBytes, &bytes, &why)) {
    *problem = name + ": " + why;
    return false;
  }
  dropfile::DropFields fields;
  bool ok = false;
  switch (Session.Drop.format) {
    case DropFormat::kBbsDev:
      ok = dropfile::ReadBbsDevDrp(name, bytes, &fields, problem);
      break;
    case DropFormat::kDoor32:
      ok = dropfile::ReadDoor32Sys(name, bytes, &fields, problem);
      break;
    case DropFormat::kDoorSys:
      ok = dropfile::ReadDoorSys(name, bytes, &fields, problem);
      break;
    case DropFormat::kDorInfo:
      ok = dropfile::ReadDorInfoDef(name, bytes, &fields, problem);
      break;
    default:
      *problem = name + ": not a text drop file";
  }
  // *record is untouched until the parse has succeeded, so a failure leaves the caller's record as
  // it was.
  if (!ok) return false;
  *record = ExitInfoRecord{};
  dropfile::FillRecord(fields, ThePc().Clock().UtcSeconds(), record);
  // A node already known wins over the file's; the file only fills in a missing one (-1).
  if (Session.Node < 0 && fields.line.node >= 0)
    Session.Node = static_cast<int16_t>(fields.line.node);
  return true;
}

bool MakeQuickBbsRecord(const dropfile::QuickBbsExitInfo& file, ExitInfoRecord* record,
                        std::string* problem) {
  dropfile::DropFields fields;
  if (!dropfile::ReadQuickBbsExitInfo(Session.Drop.fileName, file.bytes, &fields, problem))
    return false;
  const std::string& companion = Session.Drop.companion;
  if (!companion.empty()) {
    std::vector<uint8_t> bytes;
    std::string why;
    dropfile::DropFields dorInfo;
    if (!ReadWhole(companion, kMostTextBytes, &bytes, &why)) {
      *problem = companion + ": " + why;
      return false;
    }
    if (!dropfile::ReadDorInfoDef(companion, bytes, &dorInfo, problem)) return false;
    // Set before FillRecord, which then replaces the level's minutes with these: a limit of 60
    // with 25 minutes left gives the record 25. Without a companion the 60 stays.
    fields.minutesLeft = dorInfo.minutesLeft;
    fields.line.node = dorInfo.line.node;
  }
  ExitInfoRecord made;
  // The image goes in first and FillRecord second, because FillRecord refines what is there, such
  // as a zero screen length or the ANSI bit.
  dropfile::QuickBbsToRecord(file, &made);
  dropfile::FillRecord(fields, ThePc().Clock().UtcSeconds(), &made);
  *record = made;
  if (Session.Node < 0 && fields.line.node >= 0)
    Session.Node = static_cast<int16_t>(fields.line.node);
  return true;
}

void TellUnwrittenChanges(const ExitInfoRecord& now) {
  const bool text = DropIsText();
  if (!text && !DropIsQuickBbs()) return;
  const std::string changes = dropfile::RecordChanges(
      Session.Drop.written, now,
      text ? dropfile::ChangesTold::kAll : dropfile::ChangesTold::kNoQuickBbsPlace);
  // Moved forward even when there is nothing to tell, so a change is told once. A write back
  // measured from `written` has to come before this, as no difference is left afterwards.
  Session.Drop.written = now;
  if (changes.empty()) return;
  const std::string shown = DropFileShown().str();
  ReportToSysop(text ? "\xFE " + shown +
                           " is the host's and is not written; set on the board: " + changes
                     : "\xFE " + shown + " (QuickBBS layout) has no place for: " + changes);
}

LString DropFileShown() {
  const std::string name =
      Session.Drop.format == DropFormat::kNone || Session.Drop.format == DropFormat::kExitInfo ||
              Session.Drop.format == DropFormat::kExitInfoRa || DropIsQuickBbs()
          ? std::string("EXITINFO.BBS")
          : Session.Drop.fileName;
  // A name with a leading slash or a colon is already a full path, as BBSDEV_DRP may give; joining
  // it to the current directory would spoil it.
  if (!name.empty() && (name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos))
    return ShownPath(LString(name));
  const LString where = CurrentDirectory();
  return where.empty() ? LString(name) : ShownPath(where + "/" + LString(name));
}

}  // namespace door
