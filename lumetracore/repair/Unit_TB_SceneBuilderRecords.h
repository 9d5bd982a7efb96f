// TTB_RecordBlocks: the records of one kind of the boolean scene's builder
// (input triangles, graph nodes, planes, edges, triangles) in blocks of 1024
// that never move while the container lives. New hands out an
// uninitialised record which the caller writes whole, so blocks are taken
// from the heap uncleared; Get gives null outside 0 .. Count() - 1.
// Cost: O(1) each. Thread safety: none.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

template <typename TRecord>
class TTB_RecordBlocks {
 public:
  TRecord* New() {
    if ((static_cast<std::uint32_t>(_count) & kMask) == 0)
      _blocks.push_back(std::make_unique_for_overwrite<TRecord[]>(kMask + 1));
    return &_blocks.back()[static_cast<std::uint32_t>(_count++) & kMask];
  }
  TRecord* Get(std::int32_t Index) const {
    if (Index < 0 || Index >= _count) return nullptr;
    const auto i = static_cast<std::uint32_t>(Index);
    return &_blocks[i >> kShift][i & kMask];
  }
  std::int32_t Count() const { return _count; }

 private:
  static constexpr std::uint32_t kShift = 10;
  static constexpr std::uint32_t kMask = (1u << kShift) - 1;
  std::vector<std::unique_ptr<TRecord[]>> _blocks;
  std::int32_t _count = 0;
};
