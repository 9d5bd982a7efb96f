// TSphereCollectionSliceFile (class id 14): a slice file whose stream holds a
// sphere collection file and whose layers are computed circles. Layer i lies
// at i x LayerSize + FirstLayerZ, FirstLayerZ = floor(box min z / LayerSize)
// x LayerSize, and there are ceil(box height / LayerSize) + 3 layers. A
// sphere gives a circle on a layer only where |z - centre z| < radius
// (strictly); the circle runs clockwise for an inner collection, and circles
// below radius 0.01 add nothing.
//
// The constructor reads the whole collection (the stream is not read again)
// and raises the collection's texts on a damaged file; a layer size so small
// that the layer count leaves Int32 raises "invalid sphere layersize".
// Immutable after construction; LoadLayer is safe from several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_QGS_SliceFile.h"
#include "Unit_SphereCollection.h"

class TSphereCollectionSliceFile : public TQGS_SliceFile {
 public:
  // Stream holds a collection file at its current position.
  TSphereCollectionSliceFile(TStream* stream, bool ownsStream, void* reserved, ISliceManagerLookup* lookup);
  // Writes Spheres into a new owned memory stream; keeps no link to Spheres.
  static std::unique_ptr<TSphereCollectionSliceFile> CreateFromSphereCollection(const TSphereCollection* spheres);

  static std::int32_t ClassID() { return 14; }
  std::int32_t GetClassID() const override { return ClassID(); }
  std::int32_t GetLayerCount() override { return _layerCount; }
  void GetOutbox(TOutbox& box) override { _spheres->GetOutbox(box); }
  void LoadLayer(std::int32_t index, TQGS_Slice* layer, bool compute, const TQGS_Position* position,
                 TProgressHandler* progress) override;
  float GetLayerZ(std::int32_t index) override {
    return static_cast<float>(index) * _spheres->GetLayerSize() + _firstLayerZ;
  }

  const TSphereCollection& Spheres() const { return *_spheres; }
  float GetFirstLayerZ() const { return _firstLayerZ; }

 private:
  std::unique_ptr<TSphereCollection> _spheres;
  std::vector<const TSphereRecord*> _sortedSpheres;
  float _firstLayerZ = 0.0f;
  std::int32_t _layerCount = 0;
};

// Registers the sphere-collection kind with the slice-file registry.
void QGS_RegisterSphereCollectionKind();
