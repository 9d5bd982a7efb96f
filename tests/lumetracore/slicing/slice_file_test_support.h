// Helpers shared by the slice-file tests: the message of a failing call.
#pragma once

#include <string>

#include "Unit_Exceptions.h"

// The message of the library error F raises, "" when it raises none.
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const EGeneralException& e) {
    return e.Message();
  }
  return "";
}
