// Fixed-width signed integers of 128 and 192 bits for exact plane
// predicates: determinants of 32-bit grid coordinates and 64-bit offsets
// that overflow 64 bits but always fit in 128 or 192.
// Layout: plain records of 64-bit words, most significant word first, two's
// complement (the top word carries the sign). Results come first in the
// argument lists and may alias an operand.
// Sums and differences wrap modulo 2^128 or 2^192; products are exact.
// Int192DivModInt128 truncates toward zero; a zero divisor is an assertion
// failure naming Unit_Int192. No allocation, no state: safe on any thread.
// For anything wider use the number universe (Unit_NU_Universe64.h).
#pragma once

#include <cstdint>

struct TInt128 {
  std::uint64_t Hi;  // sign-carrying word
  std::uint64_t Lo;
};

struct TInt192 {
  std::uint64_t Hi;  // sign-carrying word
  std::uint64_t Mid;
  std::uint64_t Lo;
};

void Int128FromInt64(TInt128& r, std::int64_t v);
void Int128Add(TInt128& r, const TInt128& a, const TInt128& b);
void Int128Subtract(TInt128& r, const TInt128& a, const TInt128& b);
void Int128Negate(TInt128& r, const TInt128& a);
void Int128Increment(TInt128& r, const TInt128& a);
int Int128Sign(const TInt128& a);
// Exact products of two 64-bit values.
void Int128MultiplyInt64(TInt128& r, std::int64_t a, std::int64_t b);
void Int128MultiplyUInt64(TInt128& r, std::uint64_t a, std::uint64_t b);

void Int192FromInt128(TInt192& r, const TInt128& a);
void Int192Add(TInt192& r, const TInt192& a, const TInt192& b);
void Int192Subtract(TInt192& r, const TInt192& a, const TInt192& b);
void Int192Negate(TInt192& r, const TInt192& a);
void Int192Increment(TInt192& r, const TInt192& a);
int Int192Sign(const TInt192& a);
// Exact product of a 128-bit and a 64-bit value.
void Int192MultiplyInt128ByInt64(TInt192& r, const TInt128& a, std::int64_t b);
// q = a / b truncated toward zero, rem = a - q * b (sign of a). b must not
// be zero.
void Int192DivModInt128(TInt192& q, const TInt192& a, const TInt128& b, TInt128& rem);

// Helpers of the division on the bits of a value taken as unsigned.
// Logical shifts by 0 to 191 bits; 192 or more gives zero.
void Int192ShiftLeft(TInt192& r, const TInt192& a, int bits);
void Int192ShiftRight(TInt192& r, const TInt192& a, int bits);
// Number of significant bits, 0 for zero.
int Int192BitLength(const TInt192& a);
// Bit `bit` counted from 1 at the least significant bit (1..192).
bool Int192TestBit(const TInt192& a, int bit);
