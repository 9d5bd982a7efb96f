// Records of the exact contour graph. Points lie on an integer grid; only
// crossing points get fractional coordinates, held exactly as mixed
// fractions whole + numerator / denominator (1 <= numerator < denominator,
// never reduced, never with a zero fractional part: such a value is stored
// as an integer). A fraction record belongs to the graph that made it.
// Range: coordinates stay within +-kGraphMaxCoordinate and line deltas within
// kGraphMaxLineDelta per axis, so every product of a coordinate difference
// and a delta fits in 63 bits.
#pragma once

#include <cstdint>

enum TGraphNumberType : std::uint8_t { ntNone = 0, ntInteger = 1, ntFraction = 2 };

struct TGraphFraction {
  std::int64_t Whole;
  std::int64_t Numerator;
  std::int64_t Denominator;
};

struct TGraphNumber {
  TGraphNumberType Kind;
  union {
    std::int64_t Value;          // ntInteger
    TGraphFraction* Fraction;    // ntFraction
  };
};

inline TGraphNumber GraphInteger(std::int64_t v) {
  TGraphNumber n;
  n.Kind = ntInteger;
  n.Value = v;
  return n;
}

inline TGraphNumber GraphFractionNumber(TGraphFraction* f) {
  TGraphNumber n;
  n.Kind = ntFraction;
  n.Fraction = f;
  return n;
}

constexpr std::uint32_t kGraphUnregisteredId = 0xFFFFFFFFu;
constexpr std::int64_t kGraphMaxCoordinate = std::int64_t{1} << 41;
constexpr std::int64_t kGraphMaxLineDelta = std::int64_t{1} << 20;
// Denominators of crossing points are cross products of two deltas.
constexpr std::int64_t kGraphMaxDenominator = std::int64_t{1} << 42;

struct TGraphPt {
  std::uint32_t Id;
  std::int32_t Tag;  // -1 for none
  TGraphNumber X;
  TGraphNumber Y;
};

// Windings of the regions beside a line travelled from p0 to p1: Left
// (above a non-vertical line), then Right (below it).
struct TGraphWNum {
  std::int32_t Left;
  std::int32_t Right;
};

// True when one side of a line lies inside (winding >= insideMin) and the
// other outside (<= outsideMax): the line bounds the result of a boolean.
inline bool GraphWindingsStraddle(const TGraphWNum& w, std::int32_t outsideMax, std::int32_t insideMin) {
  return (w.Right <= outsideMax && w.Left >= insideMin) || (w.Right >= insideMin && w.Left <= outsideMax);
}

// Fields ordered by size: 48 bytes a line.
struct TGraphLine {
  TGraphPt* P0;  // the lexicographically smaller point (x, then y)
  TGraphPt* P1;
  std::uint32_t Id;
  std::int32_t Weight;  // signed multiplicity: +1 per edge p0->p1, -1 per edge p1->p0
  std::int32_t Dx;  // p1 - p0, valid only with DeltaValid
  std::int32_t Dy;
  TGraphWNum Windings;
  std::int32_t Tag;  // -1 for none
  bool DeltaValid;
};

// A line given by its end points' ids (P0 the smaller point) and its values.
struct TGraphLineSpec {
  std::uint32_t P0;
  std::uint32_t P1;
  std::int32_t Weight;
  std::int32_t Tag;
  TGraphWNum Windings;
};

struct TGraphTria {
  std::uint32_t Id;
  TGraphLine* Lines[3];
};
