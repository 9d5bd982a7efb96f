// Small integer vector routines of the exact mesh algorithms (integer mesh,
// boolean scene and winding numbers, hatch graph). Coordinates are snapped
// to a grid and held as 32-bit integers; each routine states its width:
// - 32-bit differences and GI3D_Cross32 wrap modulo 2^32 (callers keep
//   coordinates where their differences fit);
// - products of two 32-bit values are formed in 64 bits and are exact;
// - GI3D_DotWide and GI3D_CrossWide wrap modulo 2^64 and are exact only
//   while their products fit.
// Sums that can pass 2^63 (dot products, squared lengths) are formed in
// unsigned 64-bit arithmetic, so no routine has undefined overflow.
// Plain functions without state: safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using TGI2D_Int32Vector = std::array<std::int32_t, 2>;
using TInt32Vector = std::array<std::int32_t, 3>;
using TInt64Vector = std::array<std::int64_t, 3>;

// Hash of a grid point for unordered containers.
struct TInt32VectorHash {
  std::size_t operator()(const TInt32Vector& v) const noexcept {
    std::uint64_t h = static_cast<std::uint32_t>(v[0]);
    h = h * 0x9E3779B97F4A7C15ull + static_cast<std::uint32_t>(v[1]);
    h = h * 0x9E3779B97F4A7C15ull + static_cast<std::uint32_t>(v[2]);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// Axis-aligned integer box: Lower holds the smallest coordinates.
struct TInt32Outbox {
  TInt32Vector Lower;
  TInt32Vector Upper;
};

void GI2D_Subtract(TGI2D_Int32Vector& r, const TGI2D_Int32Vector& a, const TGI2D_Int32Vector& b);
float GI2D_Length(const TGI2D_Int32Vector& v);
float IntDistance2D(const TGI2D_Int32Vector& a, const TGI2D_Int32Vector& b);

void GI3D_Set(TInt32Vector& v, std::int32_t x, std::int32_t y, std::int32_t z);
void GI3D_Subtract(TInt32Vector& r, const TInt32Vector& a, const TInt32Vector& b);
// Exact while the sum fits in 64 bits (wraps beyond, e.g. three products
// of -2^31 * -2^31).
std::int64_t GI3D_Dot(const TInt32Vector& a, const TInt32Vector& b);
std::int64_t GI3D_DotWide(const TInt64Vector& a, const TInt32Vector& b);
// Exact for every input: the squared length is summed unsigned.
double GI3D_Length(const TInt32Vector& v);
void GI3D_Cross(const TInt32Vector& a, const TInt32Vector& b, TInt64Vector& r);
void GI3D_Cross32(const TInt32Vector& a, const TInt32Vector& b, TInt32Vector& r);
void GI3D_CrossWide(const TInt64Vector& a, const TInt64Vector& b, TInt64Vector& r);
// True also when either vector is zero.
bool GI3D_IsParallel(const TInt32Vector& a, const TInt32Vector& b);
bool GI3D_Collinear(const TInt32Vector& a, const TInt32Vector& b, const TInt32Vector& c);
bool GI3D_IsZero(const TInt32Vector& v);
// Lexicographic order on x, y, z: -1, 0 or +1. The two functions agree;
// GI3D_CompareWide goes through IntCompare, GI3D_CompareLex is inline.
int GI3D_CompareWide(const TInt32Vector& a, const TInt32Vector& b);
int GI3D_CompareLex(const TInt32Vector& a, const TInt32Vector& b);

int IntSign(std::int32_t v);
int GI_Sign(std::int64_t v);
int IntCompare(std::int32_t a, std::int32_t b);
int Int64Compare(std::int64_t a, std::int64_t b);
// r = (a, b, c) sorted ascending; equal values keep their argument order.
void GI_OrderThree(TInt32Vector& r, std::int32_t a, std::int32_t b, std::int32_t c);

// Closed intervals on all three axes overlap: touching boxes overlap.
bool GI3D_RangesOverlap(const TInt32Vector& aLo, const TInt32Vector& aHi, const TInt32Vector& bLo,
                        const TInt32Vector& bHi);
bool GI3D_BoxesOverlap(const TInt32Outbox& a, const TInt32Outbox& b);
void GI3D_BoxAddPoint(TInt32Outbox& box, const TInt32Vector& p);
void GI3D_BoxOfTriangle(TInt32Outbox& box, const TInt32Vector& p0, const TInt32Vector& p1,
                        const TInt32Vector& p2);
