// Inside the drop-file readers: what each format says about the call, and
// the helpers the text formats share. Texts are CP437 bytes in a
// std::string; problems are told as ParseDropFileLine describes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "door/dropfile/drop_file.h"
#include "door/frame/records.h"

namespace door::dropfile {

// The facts of one drop file. A field the format does not carry stays
// empty; the session's defaults for it are taken where the record is
// filled (drop_session.cpp).
struct DropFields {
  DropFileLine line;
  std::optional<std::string> name;      // the caller's real name
  std::optional<std::string> alias;     // the caller's handle
  std::optional<std::string> location;  // where the caller lives
  std::optional<uint16_t> security;
  std::optional<int32_t> minutesLeft;
  // BBSDEV.DRP: the logoff deadline, seconds since 1970 UTC (the door
  // turns it into minutes left by its own clock).
  std::optional<int64_t> logoffDeadline;
  std::optional<bool> ansi;
  std::optional<uint16_t> screenLength;
  std::optional<int16_t> userRecord;
};

// The session's record of a drop file other than RemoteAccess's: *record
// (zero, or what a QuickBBS file gave) gets the fields the file carries and
// the defaults of what it lacks: the handle is the name, the name the
// handle, 24 lines a screen, status-bar page 1, language 1; minutes left
// at most 32767, from a logoff deadline by utcNow (seconds since 1970).
void FillRecord(const DropFields& fields, int64_t utcNow, ExitInfoRecord* record);

// Each reader fills fields from a whole file's bytes; false with the
// problem when the file is unusable. fileName is the file's name as found,
// for the reports.
bool ReadDoor32Sys(const std::string& fileName, std::span<const uint8_t> bytes, DropFields* out,
                   std::string* problem);
bool ReadBbsDevDrp(const std::string& fileName, std::span<const uint8_t> bytes, DropFields* out,
                   std::string* problem);
bool ReadDoorSys(const std::string& fileName, std::span<const uint8_t> bytes, DropFields* out,
                 std::string* problem);
bool ReadDorInfoDef(const std::string& fileName, std::span<const uint8_t> bytes, DropFields* out,
                    std::string* problem);

// The lines of a text file: CR LF, LF or CR ends one, and a Ctrl-Z ends
// the file. A last line without an ending counts; an empty file has none.
std::vector<std::string> SplitLines(std::span<const uint8_t> bytes);

// A text file's lines with the problem of a short file: every field is
// read through one, which names the file in its reports.
class TextLines {
 public:
  TextLines(const std::string& fileName, std::span<const uint8_t> bytes)
      : file_(fileName), lines_(SplitLines(bytes)) {}

  int Count() const { return static_cast<int>(lines_.size()); }
  // Line n (from 1) without blanks at either end; false with the problem
  // when the file ends before it.
  bool Text(int n, const char* field, std::string* text, std::string* problem) const;
  // The same as a whole number in [min, max].
  bool Number(int n, const char* field, int64_t min, int64_t max, int64_t* value,
              std::string* problem) const;
  // "Y" or "N" in either case.
  bool YesNo(int n, const char* field, bool* value, std::string* problem) const;
  // The report of a value found on line n: "FILE line n (field): "text" why".
  std::string Problem(int n, const char* field, const std::string& text,
                      const std::string& why) const;

 private:
  std::string file_;
  std::vector<std::string> lines_;
};

// A text as a number: blanks at either end and a sign allowed. False when it is not a whole number
// in range; *why then says which.
bool ParseNumber(const std::string& text, int64_t min, int64_t max, int64_t* value,
                 std::string* why);

// What was found, for a report: quoted, controls shown as ^X, and cut at
// 40 characters with "..." after.
std::string Quoted(const std::string& text);

// Line n's "COMn" ("COM0" local, a colon after it allowed) into the line.
bool ReadComPort(const TextLines& lines, int n, const char* field, DropFileLine* line,
                 std::string* problem);
// The node in a DORINFO<n>.DEF name (a path allowed); -1 when there is none.
int DorInfoNode(const std::string& fileName);

// A CP437 text cut to a record field's width.
std::string Cut(const std::string& text, size_t width);

}  // namespace door::dropfile
