// TPackingPartOptions: the packing settings of one part (may it move, its
// priority, how it may turn, part or no-build zone, what it is attached to)
// and the state the last packing run left on it.
//
// Text form (the "packing option text"): one key and one value per call,
// compared byte for byte (no trimming, case-sensitive).
// SetOptionValue keys: "restriction", "priority" (whole number 0..10),
// "rotate", "itemtype", "attachedto"; "state" is read-only.
// GetOptionValue keys: the same plus "state".
// An unknown key or a value that is not accepted raises EPackerException
// (code 10) with the fixed English message; the stored value then stays.
// Enumerations keep their numeric order: packers and copies rely on it.
// Thread safety: none; one thread at a time per object.
#pragma once

#include <cstdint>
#include <string>

#include "Unit_LumetraException.h"
#include "Unit_Object.h"

enum TPackingRestriction : std::uint8_t { prNoRestriction = 0, prLocked = 1 };
enum TPackingRotation : std::uint8_t { proArbitrary = 0, proZAxis = 1, proForbidden = 2, proDefault = 3 };
enum TPackingState : std::uint8_t {
  psIndefinite = 0,
  psPacked = 1,
  psLeftover = 2,
  psColliding = 3,
  psNotPackable = 4,
  psExcluded = 5,
  psIgnored = 6
};
enum TPackingItemType : std::uint8_t { pitPart = 0, pitNoBuildZone = 1 };
enum TPackingAttachment : std::uint8_t { paNone = 0, paFloor = 1, paTop = 2 };

// The packers' exception: code 10 beside the message.
class EPackerException : public ELumetraException {
 public:
  explicit EPackerException(std::string message) : ELumetraException(10, std::move(message)) {}
};

class TPackingPartOptions : public TObject {
 public:
  TPackingRestriction Restriction = prNoRestriction;
  std::int32_t Priority = 1;
  TPackingRotation Rotate = proDefault;
  TPackingState State = psIndefinite;
  TPackingItemType ItemType = pitPart;
  TPackingAttachment AttachedTo = paNone;

  static TPackingPartOptions Create() { return TPackingPartOptions(); }

  void SetOptionValue(const std::string& Key, const std::string& Value);
  std::string GetOptionValue(const std::string& Key) const;
  // Copies everything but State (Source required).
  void Assign(const TPackingPartOptions* Source);
  void SetAttachedTo(TPackingAttachment Value) { AttachedTo = Value; }
};
