// TViewState: the saved view of an application window over a build platform
// (zoom, turn, shift and two display switches). The library makes one per
// build platform and per module-option handler and reads none of it.
// Thread safety: none; a plain record.
#pragma once

#include "Unit_Matrix.h"

struct TViewState {
  float Zoom = 100;
  TMMatrix Rotation;  // identity
  TMVector Shift;     // zero
  bool ShowPlatform = true;
  bool ShowAxes = false;
};
