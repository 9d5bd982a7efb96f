// TOGLconfig: the global render configuration, created on first use and freed
// when the library unloads. Only PreferBufferObjects is read (fixed-function
// drawables use buffer objects when it is set and they are supported).
// Thread safety: created on the caller's thread; the first call is safe from
// any thread (function-local static).
#pragma once

#include "Unit_Object.h"

class TOGLconfig : public TObject {
 public:
  static TOGLconfig& GetConfig();

  bool Flag1 = true;
  bool PreferBufferObjects = true;
  bool Flag3 = false;
};
