// LevelSetSurface: a bound surface whose signed distance field the client
// supplies or assembles on a regular grid.
//
// Created from a dense array of values, over a padded box, or aligned with
// another surface's nodes; filled by a mesh's signed band (SetMesh), by the
// client through the values pointer, or by combining two level sets node by
// node (union keeps the smaller value, difference the larger of a and -b,
// intersection the larger). The build extracts the surface at offset and
// keeps the field; it fails when that surface is empty or not closed.
// Values are in voxels, negative inside. SetMesh needs a closed,
// consistently oriented input (overlapping shells are one solid, inward
// shells cavities) and refuses any other.
// Input: dimensions of at least 3, a product within kMaxGridVoxels and a
// finite positive spacing (the creators return null otherwise); non-finite
// values count as +band during extraction.
// Cost: creation and combination linear in the nodes (OpenMP).
// Thread safety: one thread per handle; a combination must not run while
// another call uses either handle.
#pragma once

#include "bound_surfaces.h"

class LevelSetSurface : public BoundSurfaces {
 public:
  LevelSetSurface() : BoundSurfaces(HandleKind::LevelSet) {}

  // Null on bad dimensions or spacing; values (nx*ny*nz, x fastest) may be null.
  static LevelSetSurface* CreateFromGrid(int32_t nx, int32_t ny, int32_t nz, double spacing, const double origin[3],
                                         const double* values);
  // box = minimum x, y, z then maximum x, y, z; the grid pads it by band nodes.
  static LevelSetSurface* CreateFromBox(const double box[6], double spacing);
  // Nodes coincide with the reference's nodes and cover the box padded by
  // the reference's band.
  static LevelSetSurface* CreateAligned(const BoundSurfaces& reference, const double box[6]);

  bool Build(int voxelsPerFeature, int resolution) override;
  int32_t NearestElement(const double* /*point*/) override { return -1; }
  void PrepareOutputLocator() override;
  int32_t RemoveNarrowGaps(double /*level*/, bool /*reverse*/) override { return 0; }

  // type 1 union, 2 difference (this minus b), 3 intersection; false and
  // nothing changed for any other type, an empty field, or a union whose
  // solid part of b reaches beyond this grid's inner nodes. For a union or
  // difference b's nodes map onto this grid's nodes when they coincide;
  // otherwise b is resampled (trilinear, in this grid's voxels) at them.
  bool Combine(const LevelSetSurface& b, int32_t type);
};

// Wall thickness of the surface's output mesh sampled on the surface's grid
// (flags: 1 per vertex, 2 per face, 4 smallest positive neighbour rule);
// values holds one double per vertex or face.
bool SampleSurfaceThickness(BoundSurfaces& surface, double* values, int32_t flags);
