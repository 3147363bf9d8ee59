// libFuzzer target for the zevlc.cfg reader: any bytes as the settings
// file. The line reader must give the lines a DOS text file holds (ends at
// CR, LF or CR LF, a Ctrl-Z ends the file, at most 255 characters kept),
// wherever its read chunks cut the file; the setting-line reader must
// classify each of them and reach the end after the last one; and the
// whole settings pass must store the last value of each known key without
// ending the program.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/text_reader.h"
#include "tests/fuzz/fuzz_pc.h"

namespace {

using door::LString;
using zevfuzz::Finding;

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kCtrlZ = 26;
constexpr const char* kCommentChars = "!#$%;";

// The lines of a DOS text file, as a reader that holds the whole file
// would split them.
std::vector<std::string> ExpectedLines(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < size && data[i] != kCtrlZ) {
    std::string line;
    while (i < size && data[i] != kCtrlZ && data[i] != kCr && data[i] != kLf) {
      if (line.size() < LString::kMax) line += static_cast<char>(data[i]);
      ++i;
    }
    if (i < size && data[i] == kCr) {
      ++i;
      if (i < size && data[i] == kLf) ++i;
    } else if (i < size && data[i] == kLf) {
      ++i;
    }
    lines.push_back(line);
  }
  return lines;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

struct Expected {
  bool comment;
  std::string key, value;
};

Expected Classify(const std::string& line) {
  if (line.empty() || std::string(kCommentChars).find(line[0]) != std::string::npos)
    return {true, "", ""};
  size_t equals = line.find('=');
  if (equals == std::string::npos) return {false, "", line};
  return {false, Upper(line.substr(0, equals)), Upper(line.substr(equals + 1))};
}

// Every key of the settings file and where its value goes.
struct Slot {
  const char* key;
  LString app::ListSettings::*slot;
};
constexpr Slot kSlots[] = {
    {"NAME", &app::ListSettings::Name},
    {"LOCATION", &app::ListSettings::Location},
    {"TIMES", &app::ListSettings::Times},
    {"LOGON", &app::ListSettings::LogOn},
    {"LOGOFF", &app::ListSettings::LogOff},
    {"LINE", &app::ListSettings::Line},
    {"BAUD", &app::ListSettings::Baud},
    {"HANA", &app::ListSettings::Hana},
    {"TEXTCOLOR", &app::ListSettings::TextColor},
    {"STARTPOS", &app::ListSettings::StartPos},
    {"LINES", &app::ListSettings::Lines},
    {"BOTTOMLINE", &app::ListSettings::BottomLine},
    {"POSXBOTTOM", &app::ListSettings::PosXBottom},
    {"POSYBOTTOM", &app::ListSettings::PosYBottom},
    {"POSXTOTAL", &app::ListSettings::PosXTotal},
    {"POSYTOTAL", &app::ListSettings::PosYTotal},
    {"HIDESYSOP", &app::ListSettings::HideSysop},
    {"BACKCOLOR", &app::ListSettings::BackColor},
};

// The settings a file gives: the last value of each known key.
app::ListSettings ExpectedSettings(const std::vector<std::string>& lines) {
  app::ListSettings settings;
  for (const std::string& line : lines) {
    Expected e = Classify(line);
    if (e.comment || e.key.empty()) continue;
    for (const Slot& s : kSlots)
      if (e.key == s.key) settings.*s.slot = LString(e.value);
  }
  return settings;
}

bool SameSettings(const app::ListSettings& a, const app::ListSettings& b) {
  for (const Slot& s : kSlots)
    if (!(a.*s.slot == b.*s.slot)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = zevfuzz::ScratchRoot();
  static const std::string path = dir + "/zevlc.cfg";
  zevfuzz::WriteFile(path, data, size);
  const std::vector<std::string> lines = ExpectedLines(data, size);

  zevfuzz::FuzzPc fuzzPc(false);
  door::Session.ProgramDir = LString(dir + "/");

  // The line reader, across its read chunks.
  app::TextReader reader;
  if (app::OpenTextReader(LString(path), &reader) != 0) Finding("settings file does not open");
  size_t count = 0;
  while (!app::TextReaderAtEnd(&reader)) {
    if (count >= lines.size()) Finding("line reader gives more lines than the file holds");
    if (app::ReadTextLine(&reader).str() != lines[count]) Finding("line reader changes a line");
    ++count;
  }
  if (count != lines.size()) Finding("line reader ends early");
  if (!app::ReadTextLine(&reader).empty()) Finding("a line read after the end");
  app::CloseTextReader(&reader);

  // The setting-line reader: one call per line, then the end.
  if (app::OpenTextReader(LString(path), &reader) != 0) Finding("settings file does not open");
  LString key = "KEEP", value;
  uint16_t status = 0xFFFF;
  for (const std::string& line : lines) {
    if (app::ReadSettingLine(&reader, &key, &value, kCommentChars, &status))
      Finding("setting lines end early");
    Expected e = Classify(line);
    uint16_t wanted = e.comment ? app::kSettingComment : app::kSettingLine;
    if (status != wanted || key.str() != e.key || value.str() != e.value)
      Finding("setting line read wrongly");
  }
  key = "KEEP";
  if (!app::ReadSettingLine(&reader, &key, &value, kCommentChars, &status))
    Finding("setting lines go on past the end");
  if (status != app::kSettingsEnd || !value.empty() || !(key == "KEEP"))
    Finding("end of the settings reported wrongly");
  app::CloseTextReader(&reader);

  // The whole pass as the door runs it: a line that is no setting waits for
  // a key, which the keyboard gives at once.
  int exitCode = zevfuzz::ExitCodeOf([] { app::ReadSettings(); });
  if (exitCode != -1) Finding("reading an existing settings file ended the program");
  if (!SameSettings(app::Settings, ExpectedSettings(lines))) Finding("a setting stored wrongly");
  for (const Slot& s : kSlots) (void)app::SettingNumber(app::Settings.*s.slot);
  app::Settings = app::ListSettings{};
  return 0;
}
