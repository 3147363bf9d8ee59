#include "door/text/text_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "door/frame/output.h"
#include "door/frame/session.h"
#include "door/frame/text_helpers.h"
#include "platform/pc/pc.h"

namespace door {

namespace {

using platform::pc::ThePc;

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kCtrlZ = 26;
// The most characters of a line sent in one piece.
constexpr int kPieceMax = 200;
// Bytes read from the file at a time; a display file can be large.
constexpr uint32_t kChunk = 32768;

// The places of the last name looked for, with what they were made of:
// the background is looked for on every page, and its places change only
// when the name, the directory or the session's directories do.
struct PlacesMade {
  bool made = false;
  LString name, directory, textFilesPath, programDir, sharedDir;
  bool withTextFiles = false;
  std::vector<LString> places;
};

const std::vector<LString>& KeptPlaces(const LString& name, const LString& directory) {
  static PlacesMade kept;
  const bool withTextFiles = Session.DoorDataLoaded && Session.RaConfig;
  const LString textFilesPath = withTextFiles ? Session.RaConfig->TextFilesPath() : LString();
  if (!kept.made || !(kept.name == name) || !(kept.directory == directory) ||
      kept.withTextFiles != withTextFiles || !(kept.textFilesPath == textFilesPath) ||
      !(kept.programDir == Session.ProgramDir) || !(kept.sharedDir == Session.SharedDir)) {
    kept.places = TextFilePlaces(name, directory);
    kept.name = name;
    kept.directory = directory;
    kept.withTextFiles = withTextFiles;
    kept.textFilesPath = textFilesPath;
    kept.programDir = Session.ProgramDir;
    kept.sharedDir = Session.SharedDir;
    kept.made = true;
  }
  return kept.places;
}

// The file to show: the last of the places that has it, empty when none
// does. The places are asked from the last, so the search stops at the
// first that has it.
LString ChooseFile(const LString& name, const LString& directory) {
  auto& files = ThePc().Files();
  const std::vector<LString>& places = KeptPlaces(name, directory);
  for (auto place = places.rbegin(); place != places.rend(); ++place)
    if (files.Exists(place->str())) return *place;
  return LString();
}

// The open file read a chunk at a time. The text ends at the physical end,
// at a Ctrl-Z or at a read error.
struct TextReader {
  int handle = -1;
  // Filled by each read before it is looked at, so not cleared first.
  std::unique_ptr<uint8_t[]> buffer = std::make_unique_for_overwrite<uint8_t[]>(kChunk);
  uint32_t length = 0;
  uint32_t position = 0;
  bool ended = false;
};

// True when the text has ended; otherwise the next byte is at position.
bool AtEnd(TextReader& reader) {
  if (reader.ended) return true;
  if (reader.position == reader.length) {
    uint32_t got = 0;
    if (ThePc().Files().Read(reader.handle, reader.buffer.get(), kChunk, &got) != 0) got = 0;
    reader.length = got;
    reader.position = 0;
  }
  reader.ended = reader.length == 0 || reader.buffer[reader.position] == kCtrlZ;
  return reader.ended;
}

bool AtLineEnd(TextReader& reader) {
  return AtEnd(reader) || reader.buffer[reader.position] == kCr;
}

// Up to kPieceMax characters of the current line, which may go on in the
// next chunk. The run up to a CR, a Ctrl-Z, the piece's last character or
// the chunk's end is taken at once.
LString ReadPiece(TextReader& reader) {
  uint8_t piece[kPieceMax];
  size_t size = 0;
  while (size < kPieceMax && !AtLineEnd(reader)) {
    const uint8_t* run = reader.buffer.get() + reader.position;
    size_t n = std::min<size_t>(reader.length - reader.position, kPieceMax - size);
    if (const void* cr = std::memchr(run, kCr, n)) n = static_cast<const uint8_t*>(cr) - run;
    if (const void* end = std::memchr(run, kCtrlZ, n)) n = static_cast<const uint8_t*>(end) - run;
    std::memcpy(piece + size, run, n);
    size += n;
    reader.position += static_cast<uint32_t>(n);
  }
  return LString(piece, size);
}

// Past the CR of a line end and the LF that may follow it.
void SkipLineEnd(TextReader& reader) {
  if (AtEnd(reader) || reader.buffer[reader.position] != kCr) return;
  ++reader.position;
  if (!AtEnd(reader) && reader.buffer[reader.position] == kLf) ++reader.position;
}

}  // namespace

std::vector<LString> TextFilePlaces(const LString& name, const LString& directory) {
  std::vector<LString> places;
  places.reserve(5);
  // The files shipped with an installed door come last of all: any copy
  // of the sysop's own, wherever it is, wins over them.
  if (!Session.SharedDir.empty())
    places.push_back(SingleSeparators(Session.SharedDir + "\\" + name));
  if (Session.DoorDataLoaded && Session.RaConfig)
    places.push_back(SingleSeparators(Session.RaConfig->TextFilesPath() + "\\" + name));
  places.push_back(SingleSeparators(Session.ProgramDir + "\\" + name));
  places.push_back(name);
  places.push_back(SingleSeparators(directory + "\\" + name));
  return places;
}

// Sends a text or ANSI file through the output path, line by line, in
// pieces of at most 200 characters, each expanded on its own. A missing
// file or one that cannot be opened shows nothing.
bool ShowTextFile(const LString& name, const LString& directory) {
  LString path = ChooseFile(name, directory);
  if (path.empty()) return false;

  auto& files = ThePc().Files();
  TextReader reader;
  const bool opened = files.Open(path.str(), platform::pc::OpenMode::kRead, &reader.handle) == 0;
  if (opened) {
    while (!AtEnd(reader)) {
      while (!AtLineEnd(reader)) SendText(ReadPiece(reader));
      if (!AtEnd(reader)) {
        SkipLineEnd(reader);
        SendText("\r\n");
      }
    }
    files.Close(reader.handle);
  }
  // The file may have changed the colours: the next coloured text sends
  // its colour sequence again.
  Session.LastForeground = -1;
  Session.LastBackground = -1;
  return opened;
}

}  // namespace door
