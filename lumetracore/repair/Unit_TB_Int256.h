// Signed 256-bit integers for the fraction test of the exact boolean
// predicates: products of two 128-bit integers and their differences.
// Layout: two TInt128 halves, the less significant half first; each half
// keeps the word order of TInt128 (most significant word first), two's
// complement over all 256 bits. Results come first and may alias an operand.
// Sums and differences wrap modulo 2^256; Int256MultiplyInt128 is exact for
// factors of magnitude below 2^127 (-2^127 itself is not supported).
// No allocation, no state: safe on any thread.
#pragma once

#include "Unit_Int192.h"

struct TInt256 {
  TInt128 Lo;  // bits 0..127
  TInt128 Hi;  // bits 128..255, sign-carrying
};

void Int256Clear(TInt256& r);
void Int256FromInt128(TInt256& r, const TInt128& a);
void Int256Negate(TInt256& r, const TInt256& a);
void Int256Add(TInt256& r, const TInt256& a, const TInt256& b);
void Int256Subtract(TInt256& r, const TInt256& a, const TInt256& b);
void Int256MultiplyInt128(TInt256& r, const TInt128& a, const TInt128& b);
int Int256Sign(const TInt256& a);
