// TB_TriangleTriangleIntersection: exact test of two triangles with integer
// corners (a, b, c against d, e, f) by the interval method: signed distances
// of each triangle's corners to the other's plane, the two crossing intervals
// on the common line as exact fractions, and their overlap.
//
// Results: 0 no intersection (boxes apart, a degenerate triangle, one side
// of a plane, intervals apart, or one shared corner meeting only there),
// 1 crossing along a segment, T1 and T2 the crossing types of its two ends
// (TTB_IntersectionType, in increasing order along the dominant axis of the
// common line), 2 coplanar, 3 one shared corner and a single common point
// (T1 = T2), 4 two shared corners (an edge). T1 and T2 start as 0 and 1.
//
// Exact for triangles in the range of valid scene triangles (edge
// components within 32000, squared edge lengths within 1024000000): then
// normals fit 32 bits, distances 64 bits and interval ends 128 bits. A pair
// whose boxes overlap but whose triangles leave that range raises
// ETBException 2 instead of computing with overflowing integers.
// No allocation, no state: safe on any thread.
#pragma once

#include <cstdint>

#include "Unit_Int192.h"
#include "Unit_IntegerGeometry.h"

// An interval end: the position N / Q (Q never 0) and its crossing type.
struct TTB_IntervalEnd {
  TInt128 N;
  std::int64_t Q;
  std::uint8_t Type;
};

std::int32_t TB_TriangleTriangleIntersection(const TInt32Vector& a, const TInt32Vector& b, const TInt32Vector& c,
                                             const TInt32Vector& d, const TInt32Vector& e, const TInt32Vector& f,
                                             std::uint8_t& T1, std::uint8_t& T2);

// The same test for a pair already known to pass the first two steps (the
// boxes of the given corners overlap, both triangles' edges in range): the
// bucket tree's candidate pairs, whose boxes it compared.
std::int32_t TB_OverlappingTriangleIntersection(const TInt32Vector& a, const TInt32Vector& b, const TInt32Vector& c,
                                                const TInt32Vector& d, const TInt32Vector& e, const TInt32Vector& f,
                                                std::uint8_t& T1, std::uint8_t& T2);
// Every edge of the triangle within the range above.
bool TB_TriangleEdgesInRange(const TInt32Vector& a, const TInt32Vector& b, const TInt32Vector& c);

// Closed boxes of the two corner triples overlap (touching counts).
bool TB_BoxesOverlap(const TInt32Vector A[3], const TInt32Vector B[3]);
// Number of equal corner pairs; (IndexA, IndexB) is the last such pair.
std::int32_t TB_CountSharedCorners(const TInt32Vector A[3], const TInt32Vector B[3], std::int32_t& IndexA,
                                   std::int32_t& IndexB);
// Index of the sign that differs from the two others; the positive one
// when all three differ. Three equal signs are an assertion.
std::int32_t TB_OddSignIndex(int S0, int S1, int S2);
// Sign of X.N / X.Q - Y.N / Y.Q, exactly.
int TB_CompareFractions(const TTB_IntervalEnd& X, const TTB_IntervalEnd& Y);
// Swaps the two ends (types included) when the first compares greater.
void TB_SortFractions(TTB_IntervalEnd& X, TTB_IntervalEnd& Y);
// Overlap of [ALo, AHi] and [BLo, BHi]; on overlap T1 and T2 receive the
// types of the ends that bound the common part.
bool TB_OverlapIntervals(TTB_IntervalEnd ALo, TTB_IntervalEnd AHi, TTB_IntervalEnd BLo, TTB_IntervalEnd BHi,
                         std::uint8_t& T1, std::uint8_t& T2);
