// EVRMLException: the error of the VRML 2.0 import, with a numeric code.
//
// Codes: 1 a string list that is not well formed ("VRML Error: invalid
// character (multistring)"); 3 an IndexedFaceSet without coordinates or a
// coordinate index outside its points; 8 a node whose type word is empty or
// missing; 9 a VRML 1.0 header (the message table's text for
// "LUMETRA_VRMLERROR_VERSION1", an English sentence when the table has
// none); 10 nesting deeper than the reader's limit; 11 a file that yields
// no face set; 12 an instance of a PROTO whose geometry the reader would
// lose (or of an EXTERNPROTO); 13 USE instances beyond the reader's budget.
// Every code but 1 and 9 carries "VRML import error", followed by ": " and
// the Detail when one is given.
#pragma once

#include <cstdint>
#include <string>

#include "Unit_Exceptions.h"

constexpr std::int32_t kVRMLErrorMultiString = 1;
constexpr std::int32_t kVRMLErrorNoCoordinates = 3;
constexpr std::int32_t kVRMLErrorNoType = 8;
constexpr std::int32_t kVRMLErrorVersion1 = 9;
constexpr std::int32_t kVRMLErrorNesting = 10;
constexpr std::int32_t kVRMLErrorNoFaceSet = 11;
constexpr std::int32_t kVRMLErrorPrototype = 12;
constexpr std::int32_t kVRMLErrorInstances = 13;

class EVRMLException : public EGeneralException {
 public:
  explicit EVRMLException(std::int32_t ErrorCode);
  EVRMLException(std::int32_t ErrorCode, const std::string& Detail);
  std::int32_t ErrorCode() const { return _errorCode; }

 private:
  std::int32_t _errorCode;
};
