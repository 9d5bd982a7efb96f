/*
 * Computes a projected area in stages: the slicer writes layers into a memory stream, a slice file
 * reads them back, and the aggregator merges them into a result whose layer 0 is loaded and
 * measured. The constructor records the settings and the mesh's box; the work is done in
 * CalculateShadowArea, which picks up the z range as it stands then. Slicing takes progress to 30,
 * the rest to 100.
 */
#include "Unit_ShadowCalculator.h"

#include "Unit_Assert.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_QGS_SliceFile_USF.h"
#include "Unit_QGS_SliceLayerAggregator.h"
#include "Unit_QTC_TopologicalSlicer.h"

namespace {
constexpr const char* kModule = "Unit_ShadowCalculator";
constexpr float kPrecision = 0.001f;
constexpr float kGrowth = 0.001f;

bool HasValidFace(TQGM_VirtualMesh& mesh) {
  for (std::int32_t i = 0; i < mesh.GetFaceCount(); ++i)
    if (QGM_IsFaceValid(mesh.GetFace(i))) return true;
  return false;
}

// Closes the progress sub-range it opened, also when the work raises.
class TProgressRange {
 public:
  TProgressRange(TProgressHandler* progress, float end) : _progress(progress) {
    if (_progress != nullptr) _progress->PushInterval(end);
  }
  ~TProgressRange() {
    if (_progress != nullptr) _progress->PopInterval();
  }
  TProgressRange(const TProgressRange&) = delete;
  TProgressRange& operator=(const TProgressRange&) = delete;

 private:
  TProgressHandler* _progress;
};
}  // namespace

TShadowCalculator::TShadowCalculator(TQGM_VirtualMesh* mesh, TProgressHandler* progress, float reductionTolerance,
                                     float minimalLayerHeight, float thirdValue)
    : _mesh(mesh),
      _progress(progress),
      _reductionTolerance(reductionTolerance),
      _minimalLayerHeight(minimalLayerHeight),
      _thirdValue(thirdValue) {
  LUM_ASSERT(mesh != nullptr, kModule);
  mesh->GetOutbox(_box, nullptr);
  ZStart = _box.Lower[2];
  ZEnd = _box.Upper[2];
}

float TShadowCalculator::CalculateShadowArea() {
  LUM_ASSERT(_mesh != nullptr, kModule);
  _mesh->OrientShellsOutward();
  _rejected = !_mesh->IsClosed() || _mesh->HasOrientationConflict() || !HasValidFace(*_mesh);
  if (_rejected) return 0.0f;

  const float zStart = static_cast<float>(ZStart);
  const float zEnd = static_cast<float>(ZEnd);
  // The height comes from the box read at construction, so a changed ZStart or ZEnd moves the
  // sliced range but not h.
  const float height = _box.Upper[2] - _box.Lower[2];
  // A part no higher than one layer would give a single layer at its bottom,
  // where no node lies below the plane: slice it in two so layer 1 lies
  // inside it.
  float h = height / 100.0f;
  // With a minimal height of 0.1, a part 5 high goes from 0.05 to 0.1, and one 0.08 high is cut at
  // 0.04.
  if (h < _minimalLayerHeight) h = height > _minimalLayerHeight ? _minimalLayerHeight : height / 2.0f;
  _layerHeight = h;
  auto shadow = std::make_unique<TQGS_Slice>();
  // Negated so that a NaN height also ends here.
  if (!(h > 0.0f)) {
    _shadowLayer = std::move(shadow);
    return 0.0f;
  }

  TFastMemoryStream stream(65536);
  {
    // The block ends the slicer and its progress share before the next share opens.
    TProgressRange range(_progress, 30.0f);
    TQTCTopologySlicer slicer(h, kPrecision, _mesh, nullptr, zStart, zEnd);
    slicer.SliceToUSF(&stream, _progress, TCancelQuery());
  }
  stream.SetPosition(0);
  TProgressRange range(_progress, 100.0f);
  TQGS_USFFile sliced(&stream, false, nullptr, nullptr);
  TQGS_SliceLayerAggregator aggregator(&sliced, kGrowth, _reductionTolerance);
  aggregator.Run(_progress);
  std::unique_ptr<TQGS_USFFile> result = aggregator.GetResult();
  result->LoadLayer(0, shadow.get(), false, nullptr, _progress);
  // Moved in after loading, so an exception further up leaves the earlier layer in place.
  _shadowLayer = std::move(shadow);
  return _shadowLayer->GetTotalArea();
}
