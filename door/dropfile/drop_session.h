// The session's drop file: which one the current directory holds, the
// session's record made from it, and what becomes of the record's changes.
// RemoteAccess's EXITINFO.BBS is the record itself (door/frame/ra_data.cpp);
// every other format is read into a record of that layout here.
#pragma once

#include <string>

#include "door/dropfile/drop_file.h"
#include "door/dropfile/quickbbs_exitinfo.h"
#include "door/frame/lstring.h"
#include "door/frame/records.h"

namespace door {

// Kept in the session from the start's read to CloseDoorData.
struct DropSource {
  // kNone before the start looks; kExitInfo until the read settles the
  // layout.
  DropFormat format = DropFormat::kNone;
  std::string fileName;   // as found (BBSDEV_DRP's path for BBSDEV.DRP)
  std::string companion;  // a DORINFO file beside EXITINFO.BBS, when there is one
  // The record as the file last had it (read, written back, or told for a
  // text format): the session's changes since are what a write back takes.
  ExitInfoRecord written;
  // The QuickBBS file as the door last read or wrote it.
  dropfile::QuickBbsExitInfo quickBbs;
};

// The session's record came from a host's text file (DOOR32.SYS, DOOR.SYS,
// DORINFO, BBSDEV.DRP): the host's input, never written.
bool DropIsText();
bool DropIsQuickBbs();

// The drop files of the current directory in the fixed order (see
// PickDropFile), with BBSDEV_DRP; the node is the command line's.
void FindDropFile();

// A text format's record: the file read (every failure is a problem:
// which file, where, why) and the record filled with the defaults of what
// it lacks. False with the problem.
bool LoadTextDropFile(ExitInfoRecord* record, std::string* problem);

// A QuickBBS file's first record: its fields, the defaults of what it
// lacks, and the minutes left from the DORINFO file beside it when there is
// one (else the level's minutes a call). False with the companion's
// problem.
bool MakeQuickBbsRecord(const dropfile::QuickBbsExitInfo& file, ExitInfoRecord* record,
                        std::string* problem);

// What the session changed since the file last had it, told to the sysop
// and in the session log for a file that cannot take it: a text format's
// changes, a QuickBBS file's fields without a place. The record then
// counts as told.
void TellUnwrittenChanges(const ExitInfoRecord& now);

// The name shown for the session's drop file: the full path.
LString DropFileShown();

}  // namespace door
