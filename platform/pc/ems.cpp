/*
 * Serves expanded memory by copying: each handle's pages live in a host buffer, and Map copies one
 * into the page frame, where the program works on it. The frame's copy is the current one until
 * WriteBack saves it, which happens when its place is mapped anew or undone, or when Contents
 * asks.
 */
#include "platform/pc/ems.h"

#include <cstring>

namespace platform::pc {

// A remainder below 16 KB is dropped: 1000 KB give 62 pages.
Ems::Ems(Memory& mem, uint32_t kilobytes) : mem_(mem), totalPages_(kilobytes / 16) {
  const uint32_t header = Memory::Linear(kEmsDriverSegment, 0);
  std::memcpy(mem_.At(header + 0x0A), "EMMXXXX0", 8);
  mem_.Poke(header + kEmsEntryOffset, 0xCF);  // IRET: the calls are served by the PC
  mem_.PokeWord(0x67 * 4, kEmsEntryOffset);
  mem_.PokeWord(0x67 * 4 + 2, kEmsDriverSegment);
}

uint8_t Ems::PageFrame(uint16_t* segment) const {
  *segment = kEmsPageFrame;
  return kEmsOk;
}

uint8_t Ems::Allocate(uint16_t pages, uint16_t* handle) {
  // A request beyond the total can never succeed; the next check fails only until other handles
  // release pages.
  if (pages > totalPages_) return kEmsNoPagesTotal;
  if (usedPages_ + pages > totalPages_) return kEmsNoPagesFree;
  while (handles_.count(nextHandle_) || nextHandle_ == 0) ++nextHandle_;
  *handle = nextHandle_++;
  handles_[*handle].assign(static_cast<size_t>(pages) * kEmsPageBytes, 0);
  usedPages_ += pages;
  return kEmsOk;
}

void Ems::WriteBack(int physical) {
  Mapping& m = mapped_[physical];
  if (m.handle < 0) return;
  auto it = handles_.find(static_cast<uint16_t>(m.handle));
  if (it != handles_.end())
    std::memcpy(it->second.data() + m.logical * kEmsPageBytes, Frame(physical), kEmsPageBytes);
  m.handle = -1;
}

uint8_t Ems::Map(uint8_t physical, uint16_t logical, uint16_t handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return kEmsBadHandle;
  if (physical >= kEmsPhysicalPages) return kEmsBadPhysicalPage;
  if (logical != kUnmapPage && logical >= it->second.size() / kEmsPageBytes)
    return kEmsBadLogicalPage;
  // Comes after all the checks, so a refused call leaves the mapping alone, and before the copy,
  // so mapping the same page again keeps what was written to it.
  WriteBack(physical);
  if (logical == kUnmapPage) return kEmsOk;
  std::memcpy(Frame(physical), it->second.data() + logical * kEmsPageBytes, kEmsPageBytes);
  mapped_[physical] = {handle, logical};
  return kEmsOk;
}

uint8_t Ems::Release(uint16_t handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return kEmsBadHandle;
  // Forgotten without saving, as the pages go away; otherwise a later handle with the same number
  // could receive these old bytes.
  for (Mapping& m : mapped_)
    if (m.handle == handle) m.handle = -1;
  usedPages_ -= static_cast<uint32_t>(it->second.size() / kEmsPageBytes);
  handles_.erase(it);
  return kEmsOk;
}

std::vector<uint8_t> Ems::Contents(uint16_t handle) {
  for (int p = 0; p < kEmsPhysicalPages; ++p)
    if (mapped_[p].handle == handle) {
      // WriteBack ends the mapping, so it is put back afterwards and the program notices nothing.
      Mapping keep = mapped_[p];
      WriteBack(p);
      mapped_[p] = keep;
    }
  auto it = handles_.find(handle);
  return it == handles_.end() ? std::vector<uint8_t>() : it->second;
}

}  // namespace platform::pc
