// Placed boxes shared by the orientation and voxel tests; MessageOf gives the
// text of a library exception.
#pragma once

#include <cmath>
#include <memory>
#include <numbers>

#include "../../mesh/mesh_sharing_support.h"
#include "../scanline/scanline_test_support.h"
#include "Unit_QGM_Mesh_Placed.h"

// A 10 x 20 x 40 box turned 30 degrees about x and then 20 degrees about z
// (rotation vectors of the library's matrices).
inline std::unique_ptr<TQGM_BasicMesh> TurnedBox() {
  auto mesh = BoxMesh({0, 0, 0}, {10, 20, 40});
  TMMatrix m = TMMatrix::CreateRotationVector({static_cast<float>(std::numbers::pi / 6), 0, 0});
  m.MultiplyLeft(TMMatrix::CreateRotationVector({0, 0, static_cast<float>(std::numbers::pi / 9)}));
  mesh->Transform(&m);
  return mesh;
}

inline TVector3f Extents(TQGM_PlacedMesh& placed) {
  TOutbox b;
  placed.GetOutbox(b);
  return {b.Upper[0] - b.Lower[0], b.Upper[1] - b.Lower[1], b.Upper[2] - b.Lower[2]};
}
