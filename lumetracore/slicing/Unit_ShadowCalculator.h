// TShadowCalculator: the shadow of a mesh, the area of its vertical
// projection onto the build plane, with the shadow outline as a slice layer.
// The mesh between z start and z end is sliced at h = height / 100 (at least
// the minimal layer height; a part no higher than that is sliced at
// height / 2, so that a layer lies inside it) and the layers aggregated from
// the top down (TQGS_SliceLayerAggregator, every layer grown by 0.001); the
// bottom result layer is the shadow layer, its signed area the result.
//
// Input: Mesh not null (assertion), the caller's; CalculateShadowArea orients
// its closed shells outwards first. A mesh that is open, has an orientation
// conflict or has no faces is rejected: area 0, Rejected() true, shadow
// layer unchanged. A mesh of height 0 gives area 0 and an empty layer.
// The third value is kept for the caller, the area does not use it.
// Cost: one slicing and n unions of growing outlines; two temporary files.
// Thread safety: none; one calculation at a time per calculator.
#pragma once

#include <memory>

#include "Unit_Progress.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_QGS_SliceFile.h"

class TShadowCalculator {
 public:
  TShadowCalculator(TQGM_VirtualMesh* mesh, TProgressHandler* progress, float reductionTolerance,
                    float minimalLayerHeight, float thirdValue);

  // Square model units; replaces the shadow layer unless the mesh is rejected.
  float CalculateShadowArea();

  // Null before the first accepted calculation.
  const TQGS_Slice* ShadowLayer() const { return _shadowLayer.get(); }
  bool Rejected() const { return _rejected; }
  float ThirdValue() const { return _thirdValue; }
  // The layer height of the last slicing, 0 before.
  float LayerHeight() const { return _layerHeight; }

  // Default: the mesh box's z range; the caller may replace them.
  double ZStart = 0.0;
  double ZEnd = 0.0;

 private:
  TQGM_VirtualMesh* _mesh;
  TProgressHandler* _progress;
  float _reductionTolerance;
  float _minimalLayerHeight;
  float _thirdValue;
  std::unique_ptr<TQGS_Slice> _shadowLayer;
  bool _rejected = false;
  float _layerHeight = 0.0f;
  TOutbox _box{};
};
