#include "app/settings.h"

#include <zevdoor/ending.h>
#include <zevdoor/start.h>
#include <zevdoor/sysop.h>
#include <zevdoor/text.h>

namespace app {

namespace {

// The characters that make a line a comment when they come first.
constexpr const char* kCommentChars = "!#$%;";

// Each recognised key and where its value goes.
struct KeySlot {
  const char* key;
  LString ListSettings::*slot;
};
// Keys stand in capitals because ReadSettingLine upper-cases the file's keys before they are
// compared.
constexpr KeySlot kKeys[] = {
    {"NAME", &ListSettings::Name},
    {"LOCATION", &ListSettings::Location},
    {"TIMES", &ListSettings::Times},
    {"LOGON", &ListSettings::LogOn},
    {"LOGOFF", &ListSettings::LogOff},
    {"LINE", &ListSettings::Line},
    {"BAUD", &ListSettings::Baud},
    {"HANA", &ListSettings::Hana},
    {"TEXTCOLOR", &ListSettings::TextColor},
    {"STARTPOS", &ListSettings::StartPos},
    {"LINES", &ListSettings::Lines},
    {"BOTTOMLINE", &ListSettings::BottomLine},
    {"POSXBOTTOM", &ListSettings::PosXBottom},
    {"POSYBOTTOM", &ListSettings::PosYBottom},
    {"POSXTOTAL", &ListSettings::PosXTotal},
    {"POSYTOTAL", &ListSettings::PosYTotal},
    {"HIDESYSOP", &ListSettings::HideSysop},
    {"BACKCOLOR", &ListSettings::BackColor},
};

// Stores the value under its key; an unknown key is ignored.
void StoreSetting(const LString& key, const LString& value) {
  for (const KeySlot& k : kKeys) {
    // The match is exact, blanks included: "NAME =1" gives the key "NAME " and is ignored. A
    // repeated key overwrites the earlier value.
    if (key == LString(k.key)) {
      Settings.*k.slot = value;
      return;
    }
  }
}

}  // namespace

LString UpperAscii(const LString& text) {
  LString upper = text;
  for (int i = 0; i < upper.size(); ++i) {
    uint8_t c = upper[i];
    if (c >= 'a' && c <= 'z') upper.Set(i, static_cast<uint8_t>(c - 'a' + 'A'));
  }
  return upper;
}

bool ReadSettingLine(TextReader* file, LString* key, LString* value, const LString& commentChars,
                     uint16_t* status) {
  // Must come before the read: at the end ReadTextLine returns an empty line, which would pass for
  // a comment and keep ReadSettings looping forever.
  if (TextReaderAtEnd(file)) {
    *value = LString();
    *status = kSettingsEnd;
    return true;
  }
  LString line = ReadTextLine(file);
  if (line.empty() || commentChars.Pos(line[0]) > 0) {
    *key = LString();
    *value = LString();
    *status = kSettingComment;
    return false;
  }
  // Pos counts from 1: in "NAME=5" it gives 5, so the key is the first 4 characters and the value
  // starts at 6.
  int equals = line.Pos('=');
  if (equals > 0) {
    *key = UpperAscii(line.Left(equals - 1));
    *value = UpperAscii(line.Copy(equals + 1, LString::kMax));
  } else {
    *key = LString();
    *value = line;
  }
  *status = kSettingLine;
  return false;
}

void ReadSettings() {
  // The door's part of the local screen; rows 24 and 25 are the status
  // bar's, drawn already, and stay as they are.
  door::LocalWindow(1, 1, 80, 23);
  door::LocalClear();
  door::LocalWindow(1, 1, 80, 25);
  TextReader file;
  if (OpenTextReader(door::ProgramDirectory() + "zevlc.cfg", &file) != 0) {
    door::LocalWriteLine("hallooo ben je lomp ofzo");
    door::LocalWriteLine("maak maar eerst een fijne config aan!");
    door::NoteEnding(door::SessionEnding::kStartUpError,
                     door::LString("zevlc.cfg not found: ") +
                         door::ShownPath(door::ProgramDirectory() + "zevlc.cfg"));
    door::ExitProgram(0);
  }

  Settings = ListSettings{};
  LString key, value;
  uint16_t status = kSettingLine;
  while (!ReadSettingLine(&file, &key, &value, kCommentChars, &status)) {
    if (status != kSettingLine) continue;
    if (key.empty() && !value.empty()) {
      // A line that is no setting: show it to the sysop and wait for a key
      // (a hot key is carried out) before reading on.
      door::LocalWrite("Name: " + value + " ");
      door::SysopKeys();
      continue;
    }
    StoreSetting(key, value);
  }
  CloseTextReader(&file);
}

int32_t SettingNumber(const LString& value) {
  // Both bounds count from 1: " 12 " ends with first 2 and last 3, so 2 characters from offset 1.
  // An all-blank value gives length 0.
  int first = 1, last = value.size();
  while (first <= last && value.At(first) == ' ') ++first;
  while (last >= first && value.At(last) == ' ') --last;
  return door::TextToInt(value.data() + first - 1, last - first + 1);
}

}  // namespace app
