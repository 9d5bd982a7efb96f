// Helpers shared by the boolean-scene tests: triangles from corner lists and
// checks of thrown engine error codes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Unit_TB_Exception.h"
#include "Unit_TB_Plane.h"

inline TTB_Triangle MakeTriangle(const TInt32Vector& A, const TInt32Vector& B, const TInt32Vector& C,
                                 std::int32_t V0 = 0, std::int32_t V1 = 1, std::int32_t V2 = 2) {
  TTB_Triangle T;
  TTB_SetTriangle(T, A, B, C, V0, V1, V2);
  return T;
}

// Runs F and checks that it raises ETBException with Code and its message.
template <class F>
void ExpectTBError(std::int32_t Code, F&& Fn) {
  try {
    Fn();
    ADD_FAILURE() << "no ETBException " << Code;
  } catch (const ETBException& E) {
    EXPECT_EQ(E.Code, Code);
    EXPECT_EQ(std::string(E.what()), "TB error: #" + std::to_string(Code));
  }
}
