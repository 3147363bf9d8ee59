// The screen mirror (ZEVDOOR_SCREEN): a file that always holds the local
// screen, for a viewer or a test. 4002 bytes: the 80 x 25 cells row by row
// (character byte, attribute byte), then the cursor's column and row
// (1-based, one byte each). Each new state replaces the file atomically
// (ReplacedFile), so a reader never sees half a screen as long as it reads
// within one pace (50 ms) of opening the file. The spare is removed when
// the mirror is suspended or ends.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/host/display.h"
#include "platform/host/replaced_file.h"

namespace platform::host {

inline constexpr int kMirrorCellBytes = 80 * 25 * 2;
inline constexpr int kMirrorBytes = kMirrorCellBytes + 2;

using MirrorImage = std::array<uint8_t, kMirrorBytes>;

// The file image of a screen; the cursor is clamped to the screen.
MirrorImage MirrorImageOf(const ScreenImage& image);

class ScreenMirror : public Display {
 public:
  // Writes at most every 50 ms, except when forced.
  static constexpr int kMinIntervalMs = 50;

  // now_ms gives the monotonic time in milliseconds (the system's steady
  // clock when empty).
  explicit ScreenMirror(std::string path, std::function<int64_t()> now_ms = {});
  ~ScreenMirror() override;
  ScreenMirror(const ScreenMirror&) = delete;
  ScreenMirror& operator=(const ScreenMirror&) = delete;

  // Writes the screen when it differs from the last state written, at
  // most every 50 ms. An unforced present does not even look at the screen
  // within 50 ms of its last look; a forced one (before a wait) looks, and
  // a change it cannot write yet is held back until PendingMs.
  void Present(const ScreenImage& image, bool force) override;
  int PendingMs() override;
  // Writes the final state in any case (at exit and before a program) and
  // removes the spare.
  void Suspend() override;

  // Why the last write failed, empty after a good one.
  const std::string& LastError() const { return lastError_; }
  // Told, once in the mirror's life, why a write failed; the door goes on
  // without the mirror, retrying at the normal pace. A failure the sysop
  // was told of already (the check at the start) is marked with Reported.
  std::function<void(const std::string& why)> onFailure;
  void Reported() { reported_ = true; }
  int Writes() const { return writes_; }
  // The spare file's path.
  const std::string& SparePath() const { return file_.SparePath(); }

 private:
  bool Write(const MirrorImage& image, int64_t now);
  bool Failed(const std::string& why);

  std::string path_;
  // The mirror and its spare, replaced at the mirror's pace.
  ReplacedFile file_;
  std::function<int64_t()> nowMs_;
  // The image in the file, or being written (haveWritten_ false until it
  // is).
  MirrorImage written_{};
  bool haveWritten_ = false;
  bool attempted_ = false;
  int64_t lastAttemptMs_ = 0;
  // The last unforced look (a compare) at the screen.
  bool looked_ = false;
  int64_t lastLookMs_ = 0;
  // A change may be waiting to be written.
  bool dirty_ = false;
  // The screen as last presented: where its cells are, not a copy.
  ScreenImage last_{};
  bool haveLast_ = false;
  int writes_ = 0;
  bool reported_ = false;
  std::string lastError_;
};

// Reads a whole mirror image from one open of the file, for a viewer.
// The door replaces the file by a swap of names, and a file it put aside
// is written again a pace later at the soonest; a read that took longer
// than half a pace (the reader was held up) is made again, so the image
// is always one screen. False, with the reason, when the file is missing,
// is not 4002 bytes long or could not be read in time.
bool ReadWholeMirror(const std::string& path, MirrorImage* image, std::string* why);

// Checks that the mirror file can be written (its directory exists and
// takes new files) by making a probe file beside it and removing it; an
// error text otherwise. A probe that cannot be removed is named, with the
// reason, in *leftBehind.
std::string CheckMirrorPath(const std::string& path, std::string* leftBehind = nullptr);

}  // namespace platform::host
