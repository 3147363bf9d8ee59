#include "door/text/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "door/frame/records.h"
#include "door/frame/session.h"
#include "tests/support/art_fixtures.h"
#include "tests/support/fake_host.h"
#include "tests/support/scratch_dir.h"

namespace door {
namespace {

using zevtest::WriteFile;

// A line that also keeps the size of every block written to it, so the
// pieces the display sent can be told apart.
class PieceLine : public zevtest::FakeLine {
 public:
  std::vector<size_t> pieces;
  size_t Write(const uint8_t* data, size_t n) override {
    pieces.push_back(n);
    return FakeLine::Write(data, n);
  }
};

class TextFileTest : public zevtest::PcTest {
 protected:
  void SetUp() override {
    PcTest::SetUp();
    Session.ProgramDir = LString(dir_.path() + "/prog/");
    Session.LocalMode = true;
  }

  // A remote session on COM1 whose line records the pieces.
  PieceLine& Remote() {
    auto fake = std::make_unique<PieceLine>();
    PieceLine& piece = *fake;
    pc->Int14().AttachLine(0, std::move(fake));
    Session.Port = 1;
    Session.FossilPort = 1;
    Session.BaudRate = 38400;
    Session.LocalMode = false;
    return piece;
  }

  // Blank screen, cursor home.
  void ClearScreenMemory() {
    uint8_t* screen = pc->Mem().Screen();
    for (int i = 0; i < 80 * 25; ++i) {
      screen[i * 2] = ' ';
      screen[i * 2 + 1] = 7;
    }
    pc->BiosSetCursor(0, 0, 0);
  }

  zevtest::ScratchDir dir_;
};

TEST_F(TextFileTest, LastExistingCandidateIsShown) {
  enum Where { kTextPath = 1, kProgramDir = 2, kCurrentDir = 4, kGivenDir = 8, kShared = 16 };
  struct Case {
    const char* what;
    int present;
    bool loaded;
    const char* directory;  // under the scratch directory
    const char* shown;      // empty: nothing
  } cases[] = {
      {"program directory", kProgramDir, true, "given", "prog"},
      {"current directory beats the program's", kProgramDir | kCurrentDir, true, "given", "cwd"},
      {"the given directory beats both", kProgramDir | kCurrentDir | kGivenDir, true, "given",
       "given"},
      {"given directory with a closing separator", kCurrentDir | kGivenDir, true, "given/",
       "given"},
      {"text files path while the data is loaded", kTextPath, true, "given", "txt"},
      {"text files path not searched before the data", kTextPath, false, "given", ""},
      {"program directory beats the text files path", kTextPath | kProgramDir, true, "given",
       "prog"},
      {"nowhere", 0, true, "given", ""},
      {"an installed door's shipped file", kShared, false, "given", "shared"},
      {"the text files path beats the shipped file", kShared | kTextPath, true, "given", "txt"},
      {"the program directory beats the shipped file", kShared | kProgramDir, false, "given",
       "prog"},
  };
  const std::string root = dir_.path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    for (const char* sub : {"txt", "prog", "given", "shared"})
      std::filesystem::remove_all(root + "/" + sub);
    std::filesystem::remove("X.ANS", ignored);
    if (c.present & kTextPath) WriteFile(root + "/txt/X.ANS", "txt");
    if (c.present & kProgramDir) WriteFile(root + "/prog/X.ANS", "prog");
    if (c.present & kCurrentDir) WriteFile("X.ANS", "cwd");
    if (c.present & kGivenDir) WriteFile(root + "/given/X.ANS", "given");
    if (c.present & kShared) WriteFile(root + "/shared/X.ANS", "shared");
    Session.SharedDir = LString(root + "/shared/");

    Session.DoorDataLoaded = c.loaded;
    Session.RaConfig = std::make_unique<RaConfigRecord>();
    // A DOS-style path closing with a backslash, as CONFIG.RA holds it.
    std::string textPath = root + "/txt/";
    for (char& ch : textPath)
      if (ch == '/') ch = '\\';
    Session.RaConfig->SetTextFilesPath(LString(textPath));
    Session.LastForeground = 3;
    Session.LastBackground = 1;
    ClearScreenMemory();

    ShowTextFile("X.ANS", LString(root + "/" + c.directory));
    std::string shown = c.shown;
    EXPECT_EQ(Row(1), shown + std::string(80 - shown.size(), ' '));
    // Colours are sent afresh after a shown file; nothing changes otherwise.
    EXPECT_EQ(Session.LastForeground, shown.empty() ? 3 : -1);
    EXPECT_EQ(Session.LastBackground, shown.empty() ? 1 : -1);
  }
}

TEST_F(TextFileTest, LinesArePiecesOfAtMost200ThenCrLf) {
  const std::string a450(450, 'a'), b250(250, 'b');
  struct Case {
    const char* what;
    std::string file;
    std::string sent;
    std::vector<size_t> pieces;
  } cases[] = {
      {"450 characters", a450 + "\r\n", a450 + "\r\n", {200, 200, 50, 2}},
      {"exactly 200 characters",
       a450.substr(0, 200) + "\r\nz",
       a450.substr(0, 200) + "\r\nz",
       {200, 2, 1}},
      {"empty lines send only CR LF", "\r\n\r\nx", "\r\n\r\nx", {2, 2, 1}},
      {"CR alone ends a line", "one\rtwo\r", "one\r\ntwo\r\n", {3, 2, 3, 2}},
      {"no line end after the last line", "last", "last", {4}},
      {"LF alone is an ordinary character", "a\n" + b250, "a\n" + b250, {200, 52}},
      {"Ctrl-Z ends the file before its trailer",
       "text\r\n\x1aSAUCE00 trailer\r\n",
       "text\r\n",
       {4, 2}},
      {"Ctrl-Z inside a line", "ab\x1a\r\ncd", "ab", {2}},
      {"Ctrl-Z right after a CR", "ab\r\x1a\ncd", "ab\r\n", {2, 2}},
      {"empty file", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("SHOW.TXT", c.file);
    PieceLine& remote = Remote();
    ShowTextFile("SHOW.TXT", "");
    EXPECT_EQ(remote.sent, c.sent);
    EXPECT_EQ(remote.pieces, c.pieces);
  }
}

// The project's own art: every line goes out as it stands, and the display
// stops at the Ctrl-Z, so its SAUCE record never reaches the caller.
TEST_F(TextFileTest, ArtGoesOutUpToItsSauceRecord) {
  const std::string art = zevtest::ProjectArt();
  WriteFile("ART.ANS", art);
  PieceLine& remote = Remote();
  EXPECT_TRUE(ShowTextFile("ART.ANS", ""));
  EXPECT_EQ(remote.sent, art.substr(0, art.find('\x1a')));
  EXPECT_EQ(remote.sent.find(zevtest::kSauceId), std::string::npos);
}

TEST_F(TextFileTest, LargeFileReadsAcrossBufferBoundaries) {
  // Three-byte lines put a CR, and then an LF, on the last byte of any
  // power-of-two buffer within the first two buffers; the long lines then
  // straddle buffer ends in the middle of a piece.
  std::string file;
  std::vector<size_t> pieces;
  for (int i = 0; i < 50000; ++i) {
    file += "x\r\n";
    pieces.insert(pieces.end(), {1, 2});
  }
  for (int i = 0; i < 300; ++i) {
    file += std::string(450, static_cast<char>('A' + i % 26)) + "\r\n";
    pieces.insert(pieces.end(), {200, 200, 50, 2});
  }
  WriteFile("BIG.ANS", file);
  PieceLine& remote = Remote();
  ShowTextFile("BIG.ANS", "");
  EXPECT_TRUE(remote.sent == file) << "sent " << remote.sent.size() << " of " << file.size();
  EXPECT_TRUE(remote.pieces == pieces);
}

// The pieces a file is sent in, worked out byte by byte: lines end at a
// CR (an LF right after it is skipped) and go in pieces of at most 200
// characters, a line cut off by the end or a Ctrl-Z gets no CR LF, and the
// text ends at the first Ctrl-Z.
std::vector<std::string> PiecesOf(const std::string& file) {
  std::vector<std::string> pieces;
  const size_t end = std::min(file.find('\x1a'), file.size());
  size_t i = 0;
  while (i < end) {
    while (i < end && file[i] != '\r') {
      std::string piece;
      while (i < end && file[i] != '\r' && piece.size() < 200) piece += file[i++];
      pieces.push_back(piece);
    }
    if (i < end) {
      ++i;
      if (i < end && file[i] == '\n') ++i;
      pieces.push_back("\r\n");
    }
  }
  return pieces;
}

// Random files of long and short lines, every kind of line end, lone LFs
// and a Ctrl-Z now and then, from a few bytes to three chunks of 32 KB, so
// that lines, pieces and line ends fall across chunk ends in every way.
TEST_F(TextFileTest, PiecesFollowTheLinesWhereverTheChunksEnd) {
  std::mt19937 random(16);
  for (int round = 0; round < 60; ++round) {
    const size_t size = round < 20 ? std::uniform_int_distribution<size_t>(0, 600)(random)
                                   : std::uniform_int_distribution<size_t>(32000, 100000)(random);
    const bool withCtrlZ = round % 5 == 4;
    std::string file;
    while (file.size() < size) {
      switch (std::uniform_int_distribution<int>(0, 9)(random)) {
        case 0:
          file += "\r\n";
          break;
        case 1:
          file += "\r";
          break;
        case 2:
          file += "\n";
          break;
        case 3:
          file += std::string(std::uniform_int_distribution<int>(190, 1200)(random), 'L');
          break;
        default:
          file += std::string(std::uniform_int_distribution<int>(0, 90)(random), 'a' + round % 26);
      }
      if (withCtrlZ && std::uniform_int_distribution<int>(0, 200)(random) == 0) file += '\x1a';
    }
    // A line end split by the first chunk's end.
    if (round == 20 && file.size() > 32769) file.replace(32767, 2, "\r\n");
    SCOPED_TRACE(round);
    WriteFile("RANDOM.TXT", file);
    PieceLine& remote = Remote();
    Session.CodesEnabled = false;
    ShowTextFile("RANDOM.TXT", "");

    const std::vector<std::string> pieces = PiecesOf(file);
    std::vector<size_t> sizes;
    std::string sent;
    for (const std::string& piece : pieces) {
      sizes.push_back(piece.size());
      sent += piece;
    }
    EXPECT_TRUE(remote.sent == sent) << "sent " << remote.sent.size() << " of " << sent.size();
    EXPECT_TRUE(remote.pieces == sizes);
    if (HasFailure()) break;
  }
}

TEST_F(TextFileTest, MissingOrUnopenableFileSendsNothing) {
  std::filesystem::create_directory("FOLDER.ANS");  // found, but cannot be opened as a file
  PieceLine& remote = Remote();
  Session.LastForeground = 3;
  ShowTextFile("NONE.ANS", "");
  EXPECT_EQ(Session.LastForeground, 3);
  ShowTextFile("FOLDER.ANS", "");
  EXPECT_EQ(remote.sent, "");
  EXPECT_EQ(Session.LastForeground, -1);
}

}  // namespace
}  // namespace door
