// ETBException: the coded error of the exact boolean engine (units Unit_TB_*).
// The message is "TB error: #" followed by the code in decimal; the code is
// kept beside it for callers that branch on it. Codes in use: 1 invalid
// triangle for a plane, 2 over-long triangle or edge, 4 edge from a vertex to
// itself, 5 missing record, 6 edge end off a plane, 7 edge without plane,
// 8 plane not in normal form, 10 to 13 intersection records, 15 and 16
// triangulation nodes, 17 planes without a single common point, 18 to 24
// later steps of the engine. Thread safety: a plain value.
#pragma once

#include <cstdint>
#include <string>

#include "Unit_Exceptions.h"

class ETBException : public EGeneralException {
 public:
  explicit ETBException(std::int32_t Code) : EGeneralException("TB error: #" + std::to_string(Code)), Code(Code) {}

  std::int32_t Code;
};
