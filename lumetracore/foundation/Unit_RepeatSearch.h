// HasRepeatedValue: whether some value occurs twice among Values, given a
// 26-bit hash of each (Buckets[i] for Values[i]). The values are grouped by
// their hash with two radix passes and compared only within a group: linear
// time for well-spread hashes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

template <typename TValue>
bool HasRepeatedValue(const std::vector<TValue>& Values, const std::vector<std::uint32_t>& Buckets) {
  if (Values.size() >= (std::size_t{1} << 32)) {
    std::vector<TValue> Sorted = Values;
    std::sort(Sorted.begin(), Sorted.end());
    return std::adjacent_find(Sorted.begin(), Sorted.end()) != Sorted.end();
  }
  struct TEntry {
    std::uint32_t Bucket;
    std::uint32_t Index;
  };
  std::vector<TEntry> Entries(Values.size());
  for (std::size_t i = 0; i < Values.size(); ++i)
    Entries[i] = {Buckets[i] & ((1u << 26) - 1), static_cast<std::uint32_t>(i)};
  constexpr int kDigit = 13;
  constexpr std::uint32_t kMask = (1u << kDigit) - 1;
  std::vector<TEntry> Scratch(Entries.size());
  std::vector<std::size_t> Start(std::size_t{1} << kDigit);
  for (int Shift = 0; Shift < 2 * kDigit; Shift += kDigit) {
    std::fill(Start.begin(), Start.end(), 0);
    for (const TEntry& E : Entries) ++Start[(E.Bucket >> Shift) & kMask];
    std::size_t Sum = 0;
    for (std::size_t& S : Start) Sum += std::exchange(S, Sum);
    for (const TEntry& E : Entries) Scratch[Start[(E.Bucket >> Shift) & kMask]++] = E;
    Entries.swap(Scratch);
  }
  std::vector<TValue> Group;
  for (std::size_t Begin = 0; Begin < Entries.size();) {
    std::size_t End = Begin + 1;
    while (End < Entries.size() && Entries[End].Bucket == Entries[Begin].Bucket) ++End;
    if (End - Begin > 1) {
      Group.clear();
      for (std::size_t k = Begin; k < End; ++k) Group.push_back(Values[Entries[k].Index]);
      std::sort(Group.begin(), Group.end());
      if (std::adjacent_find(Group.begin(), Group.end()) != Group.end()) return true;
    }
    Begin = End;
  }
  return false;
}
