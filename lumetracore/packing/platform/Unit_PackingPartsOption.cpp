/*
 * Translates packing settings between text and enum fields: SetOptionValue matches a text against
 * literals and stores an enumerator, while GetOptionValue goes back through name tables indexed by
 * the enumerator. The accepted words are therefore spelled twice, once in the setter and once in a
 * table, and both must change together. Objects share nothing but those constant tables.
 */
#include "Unit_PackingPartsOption.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "Unit_Assert.h"

namespace {

// A signed 32-bit decimal number, or -1 for any other text.
std::int32_t PriorityOf(const std::string& text) {
  // The text "-1" also gives -1, so a caller can use the result as an error mark only if it
  // rejects negative numbers anyway, as SetOptionValue does.
  if (text.empty()) return -1;
  std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return -1;
  // strtoll would skip leading blanks and stop at the first odd character; this check makes " 7"
  // and "7.5" give -1 instead of 7.
  for (std::size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return -1;
  // strtoll does not reset errno on success, so a leftover ERANGE from an earlier call would
  // reject a good number.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return -1;
  return static_cast<std::int32_t>(value);
}

template <class Enum, std::size_t N>
const char* NameOf(Enum value, const char* const (&names)[N]) {
  const auto index = static_cast<std::size_t>(value);
  return index < N ? names[index] : nullptr;
}

// The position in each table is the enumerator's value: rotation 2 reads "forbidden". Reordering
// an enum or a table alone would report the wrong word without any error.
const char* const kRestrictionNames[] = {"norestriction", "locked"};
const char* const kRotationNames[] = {"arbitrary", "zaxis", "forbidden", "default"};
const char* const kStateNames[] = {"indefinite", "packed",       "leftover", "colliding",
                                   "not_packable", "excluded", "ignored"};
const char* const kItemTypeNames[] = {"part", "nobuildzone"};
const char* const kAttachmentNames[] = {"none", "floor", "top"};

}  // namespace

void TPackingPartOptions::SetOptionValue(const std::string& Key, const std::string& Value) {
  if (Key == "restriction") {
    if (Value == "locked")
      Restriction = prLocked;
    else if (Value == "norestriction")
      Restriction = prNoRestriction;
    else
      throw EPackerException("Invalid value for \"restriction\". Use locked or norestriction.");
  } else if (Key == "priority") {
    // Parsed into a local first, so "11" throws and leaves the old Priority in place.
    const std::int32_t priority = PriorityOf(Value);
    if (priority < 0 || priority > 10)
      throw EPackerException("Invalid packing priority for part: \"" + Value + "\". Must be in [0, 10].");
    Priority = priority;
  } else if (Key == "rotate") {
    if (Value == "default")
      Rotate = proDefault;
    else if (Value == "arbitrary")
      Rotate = proArbitrary;
    else if (Value == "forbidden")
      Rotate = proForbidden;
    else if (Value == "zaxis")
      Rotate = proZAxis;
    else
      throw EPackerException("Invalid value for \"rotation\". Use default or arbitrary or forbidden or zaxis.");
  } else if (Key == "itemtype") {
    if (Value == "part")
      ItemType = pitPart;
    else if (Value == "nobuildzone")
      ItemType = pitNoBuildZone;
    else
      throw EPackerException("Invalid value for \"type\". Use part or nobuildzone.");
  } else if (Key == "attachedto") {
    if (Value == "none")
      AttachedTo = paNone;
    else if (Value == "floor")
      AttachedTo = paFloor;
    else if (Value == "top")
      AttachedTo = paTop;
    else
      throw EPackerException("Invalid value for \"attachedto\". Use none, floor or top.");
  } else {
    // The key "state" ends up here too, because it can be read but not set as text.
    throw EPackerException("Unknown packing option for part: \"" + Key +
                           "\". Use restriction, priority, rotate, itemtype, attachedto.");
  }
}

std::string TPackingPartOptions::GetOptionValue(const std::string& Key) const {
  const char* name = nullptr;
  if (Key == "restriction")
    name = NameOf(Restriction, kRestrictionNames);
  else if (Key == "priority")
    return std::to_string(Priority);
  else if (Key == "rotate")
    name = NameOf(Rotate, kRotationNames);
  else if (Key == "state")
    name = NameOf(State, kStateNames);
  else if (Key == "itemtype")
    name = NameOf(ItemType, kItemTypeNames);
  else if (Key == "attachedto")
    name = NameOf(AttachedTo, kAttachmentNames);
  else
    throw EPackerException("Unknown packing option for part: \"" + Key +
                           "\". Use locked, priority, rotateinz, rotateinxy or state.");
  // Null means a value beyond its table; the caller then gets this text rather than an exception.
  return name != nullptr ? name : "Unknown packing option";
}

void TPackingPartOptions::Assign(const TPackingPartOptions* Source) {
  LUM_ASSERT(Source != nullptr, "Unit_PackingPartsOption");
  ItemType = Source->ItemType;
  Restriction = Source->Restriction;
  AttachedTo = Source->AttachedTo;
  Priority = Source->Priority;
  Rotate = Source->Rotate;
}
