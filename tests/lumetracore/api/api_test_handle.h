// An instance handle of the C interface, released at the end of its scope.
#pragma once

#include "lumetracore.h"

struct Handle {
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != nullptr) lumetracore_releaseinstance(h);
  }
  void* h = nullptr;
};
