// The exception wall and handle checks of the function-table entries:
// nothing but a plain value crosses the table, and a handle is used only
// when it is live and of the expected kind.
#pragma once

#include "api_object.h"

namespace api_guard {

// The handle as a live object, or null.
inline ApiObject* Live(const void* handle) {
  if (handle == nullptr) return nullptr;
  auto* object = static_cast<ApiObject*>(const_cast<void*>(handle));
  return object->IsLive() ? object : nullptr;
}

// The handle as an object of the wanted kind, or null.
template <typename T>
T* As(const void* handle, HandleKind kind) {
  ApiObject* object = Live(handle);
  return object != nullptr && object->Kind() == kind ? static_cast<T*>(object) : nullptr;
}

// Runs body and returns its result, or neutral on any exception.
template <typename R, typename Body>
R Guarded(R neutral, Body body) {
  try {
    return body();
  } catch (...) {
    return neutral;
  }
}

template <typename Body>
void GuardedVoid(Body body) {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace api_guard
