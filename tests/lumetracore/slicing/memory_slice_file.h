// A slice-file kind for tests: layers held in memory, each a z and a layer.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Unit_QGS_SliceFile.h"

// AddLayer grows _z and _layers together, so one index serves both; the other methods rely on
// that. Layers stay in the order they were added, without sorting.
class TMemorySliceFile : public TQGS_SliceFile {
 public:
  TMemorySliceFile() : TQGS_SliceFile(nullptr, false, nullptr, nullptr) {}

  // Adds a layer at Z and returns it to be filled.
  TQGS_Slice* AddLayer(float z) {
    _z.push_back(z);
    // Each slice has its own heap block, so a pointer returned earlier stays valid when the vector
    // grows. The file keeps ownership.
    _layers.push_back(std::make_unique<TQGS_Slice>());
    return _layers.back().get();
  }
  // Adds a closed square [x0, x1] x [y0, y1] (counter-clockwise) to Layer.
  static void AddSquare(TQGS_Slice* layer, float x0, float y0, float x1, float y1) {
    TQGS_SlicePolyline* c = layer->AddContour();
    c->type = QGS_CONTOUR_CLOSED;
    // Four corners need five points, because the first is repeated to close the outline.
    const float pts[5][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
    for (const auto& p : pts) layer->AddContourPoint(c, p[0], p[1]);
  }

  std::int32_t GetLayerCount() override { return static_cast<std::int32_t>(_z.size()); }
  // The box is whatever the test put in Box; it is not worked out from the layers.
  void GetOutbox(TOutbox& box) override { box = Box; }
  // Appends to the target without clearing it, so several files can be loaded into one slice. An
  // index out of range leaves the target as it was. The bool is ignored, since the layers are
  // stored ready-made.
  void LoadLayer(std::int32_t index, TQGS_Slice* layer, bool, const TQGS_Position* position,
                 TProgressHandler*) override {
    if (index < 0 || index >= GetLayerCount()) return;
    const TQGS_Slice* source = _layers[static_cast<std::size_t>(index)].get();
    for (std::int32_t c = 0; c < source->GetContourCount(); ++c) {
      const TQGS_SlicePolyline* contour = source->GetContour(c);
      TQGS_SlicePolyline* target = layer->AddContour();
      target->type = contour->type;
      for (std::int32_t i = 0; i < contour->count; ++i) {
        const TQGS_SlicePoint* p = source->GetContourPoint(contour, i);
        layer->AddPoint(target, p->x, p->y, position);
      }
    }
    for (std::int32_t h = 0; h < source->GetHatchCount(); ++h) {
      const TQGS_SliceHatch* s = source->GetHatch(h);
      layer->AddHatch(s->x1, s->y1, s->x2, s->y2, position);
    }
  }
  // An index out of range gives 0, which looks the same as a layer at height 0.
  float GetLayerZ(std::int32_t index) override {
    return index >= 0 && index < GetLayerCount() ? _z[static_cast<std::size_t>(index)] : 0.0f;
  }
  static std::int32_t ClassID() { return 9001; }
  std::int32_t GetClassID() const override { return ClassID(); }
  bool IsLayerEmpty(std::int32_t index) override {
    if (index < 0 || index >= GetLayerCount()) return true;
    const TQGS_Slice* s = _layers[static_cast<std::size_t>(index)].get();
    return s->GetContourCount() == 0 && s->GetHatchCount() == 0;
  }

  TOutbox Box{};

 private:
  std::vector<float> _z;
  std::vector<std::unique_ptr<TQGS_Slice>> _layers;
};
