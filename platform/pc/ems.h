// The expanded-memory manager of the emulated PC (INT 67h), present only
// when ZEVDOOR_EMS_KB asks for it. Pages of 16 KiB belong to handles; a
// page mapped at a physical page of the frame at E000h is that memory
// until another page is mapped there or the mapping is undone.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/pc/memory.h"

namespace platform::pc {

inline constexpr uint16_t kEmsPageFrame = 0xE000;
inline constexpr uint32_t kEmsPageBytes = 16384;
inline constexpr int kEmsPhysicalPages = 4;
// The driver's header: the INT 67h vector points into this segment, and
// the device name "EMMXXXX0" stands at offset 0Ah of it.
inline constexpr uint16_t kEmsDriverSegment = 0x0090;
inline constexpr uint16_t kEmsEntryOffset = 0x0012;
inline constexpr uint16_t kUnmapPage = 0xFFFF;

// Status codes in AH.
inline constexpr uint8_t kEmsOk = 0x00;
inline constexpr uint8_t kEmsBadHandle = 0x83;
inline constexpr uint8_t kEmsNoPagesTotal = 0x87;
inline constexpr uint8_t kEmsNoPagesFree = 0x88;
inline constexpr uint8_t kEmsBadLogicalPage = 0x8A;
inline constexpr uint8_t kEmsBadPhysicalPage = 0x8B;

class Ems {
 public:
  // Installs the driver header and the INT 67h vector.
  Ems(Memory& mem, uint32_t kilobytes);

  uint8_t Status() const { return kEmsOk; }                          // 40h
  uint8_t PageFrame(uint16_t* segment) const;                        // 41h
  uint8_t Allocate(uint16_t pages, uint16_t* handle);                // 43h
  uint8_t Map(uint8_t physical, uint16_t logical, uint16_t handle);  // 44h
  uint8_t Release(uint16_t handle);                                  // 45h
  uint8_t Version(uint8_t* bcd) const {
    *bcd = version_;
    return kEmsOk;
  }  // 46h

  // The version the manager reports (BCD, 40h = 4.0); tests set older ones.
  void SetVersion(uint8_t bcd) { version_ = bcd; }
  int OpenHandles() const { return static_cast<int>(handles_.size()); }
  // The bytes of a handle's pages as they stand (mapped pages included).
  std::vector<uint8_t> Contents(uint16_t handle);

 private:
  struct Mapping {
    int handle = -1;
    uint16_t logical = 0;
  };
  void WriteBack(int physical);
  uint8_t* Frame(int physical) {
    return mem_.At(Memory::Linear(kEmsPageFrame, 0) + physical * kEmsPageBytes);
  }

  Memory& mem_;
  uint32_t totalPages_;
  uint32_t usedPages_ = 0;
  uint8_t version_ = 0x40;
  uint16_t nextHandle_ = 1;
  std::map<uint16_t, std::vector<uint8_t>> handles_;
  Mapping mapped_[kEmsPhysicalPages];
};

}  // namespace platform::pc
