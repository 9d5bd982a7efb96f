/*
 * Looks up pointers by float triples through a table of slots that hold a key's bits and an index,
 * while the pointers themselves sit in a vector in insertion order. Lookups and insertions turn
 * the key into bits first, then let Probe walk from the hashed slot to a match or an empty slot.
 * Growth moves slots but leaves the vector alone, so stored indices stay valid while slot pointers
 * do not.
 */
#include "Unit_QGM_STLTree.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {
constexpr std::int64_t kInitialCapacity = 1024;

// The bit patterns of a key with -0 turned into +0; false for a NaN key.
bool KeyBits(const TSTLKey& Key, std::uint32_t (&Bits)[3]) {
  const float C[3] = {Key.x, Key.y, Key.z};
  for (int i = 0; i < 3; ++i) {
    if (std::isnan(C[i])) return false;
    // -0 compares equal to 0.0f, so both zeros give the same bits; with NaN gone, comparing bits
    // then equals comparing floats.
    Bits[i] = std::bit_cast<std::uint32_t>(C[i] == 0.0f ? 0.0f : C[i]);
  }
  return true;
}

std::uint64_t Hash(const std::uint32_t (&Bits)[3]) {
  std::uint64_t H = (static_cast<std::uint64_t>(Bits[0]) * 0x9E3779B97F4A7C15ull) ^
                    (static_cast<std::uint64_t>(Bits[1]) * 0xC2B2AE3D27D4EB4Full) ^
                    (static_cast<std::uint64_t>(Bits[2]) * 0x165667B19E3779F9ull);
  H ^= H >> 29;
  H *= 0xBF58476D1CE4E5B9ull;
  H ^= H >> 32;
  return H;
}
}  // namespace

TSTLBinaryTree::TSTLBinaryTree() { Grow(kInitialCapacity); }
TSTLBinaryTree::~TSTLBinaryTree() = default;

TSTLBinaryTree::TSlot* TSTLBinaryTree::Probe(const std::uint32_t (&Bits)[3]) const {
  // The capacity starts at 1024 and only doubles, so masking works as modulo: after slot 1023
  // comes (1023 + 1) & 1023 = 0.
  const auto Mask = static_cast<std::uint64_t>(_capacity - 1);
  // The loop has no end test of its own and relies on the table keeping at least one empty slot.
  for (std::uint64_t i = Hash(Bits) & Mask;; i = (i + 1) & Mask) {
    TSlot* S = &_slots[i];
    if (S->Entry == 0 || (S->Bits[0] == Bits[0] && S->Bits[1] == Bits[1] && S->Bits[2] == Bits[2])) return S;
  }
}

void TSTLBinaryTree::Grow(std::int64_t Capacity) {
  std::unique_ptr<TSlot[]> Old = std::move(_slots);
  const std::int64_t OldCapacity = _capacity;
  // The trailing parentheses zero the array, which marks every slot empty.
  _slots.reset(new TSlot[static_cast<std::size_t>(Capacity)]());
  _capacity = Capacity;
  for (std::int64_t i = 0; i < OldCapacity; ++i) {
    // Probe reads the new array and capacity, so both must be set before this loop.
    if (Old[i].Entry != 0) *Probe(Old[i].Bits) = Old[i];
  }
}

void TSTLBinaryTree::Reserve(std::int64_t N) {
  _values.reserve(static_cast<std::size_t>(N));
  std::int64_t Capacity = _capacity;
  while (Capacity < 2 * N) Capacity *= 2;
  if (Capacity != _capacity) Grow(Capacity);
}

void TSTLBinaryTree::Prefetch(const TSTLKey& Key) const {
  std::uint32_t Bits[3];
  if (KeyBits(Key, Bits)) __builtin_prefetch(&_slots[Hash(Bits) & static_cast<std::uint64_t>(_capacity - 1)]);
}

void* TSTLBinaryTree::Find(const TSTLKey& Key) const {
  std::uint32_t Bits[3];
  if (!KeyBits(Key, Bits)) return nullptr;
  const TSlot* S = Probe(Bits);
  return S->Entry != 0 ? _values[S->Entry - 1] : nullptr;
}

void* TSTLBinaryTree::FindOrInsert(const TSTLKey& Key, void* Value) {
  std::uint32_t Bits[3];
  if (!KeyBits(Key, Bits)) return nullptr;
  TSlot* S = Probe(Bits);
  if (S->Entry != 0) return _values[S->Entry - 1];
  // With 1024 slots the 512th key still fits; the 513th gives 1026 > 1024 and doubles the table.
  if (2 * (_count + 1) > _capacity) {
    Grow(2 * _capacity);
    // Grow freed the array S pointed into, so the slot must be found again.
    S = Probe(Bits);
  }
  _values.push_back(Value);
  std::memcpy(S->Bits, Bits, sizeof(Bits));
  S->Entry = static_cast<std::uint32_t>(_values.size());
  ++_count;
  return nullptr;
}

void TSTLBinaryTree::Insert(const TSTLKey& Key, void* Value) {
  std::uint32_t Bits[3];
  if (!KeyBits(Key, Bits)) return;
  TSlot* S = Probe(Bits);
  if (S->Entry != 0) {
    _values[S->Entry - 1] = Value;
    return;
  }
  FindOrInsert(Key, Value);
}
