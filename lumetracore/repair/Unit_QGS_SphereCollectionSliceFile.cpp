/*
 * Presents a collection of spheres as a slice file. The constructor reads the collection from the
 * stream and derives the layer range from its box; LoadLayer then cuts the spheres at the layer's
 * height on each call and adds one circle per sphere hit.
 */
#include "Unit_QGS_SphereCollectionSliceFile.h"

#include <algorithm>
#include <cmath>

#include "Unit_Assert.h"
#include "Unit_FastMemoryStream.h"

namespace {
constexpr const char* kModule = "Unit_QGS_SphereCollectionSliceFile";
}  // namespace

TSphereCollectionSliceFile::TSphereCollectionSliceFile(TStream* stream, bool ownsStream, void* reserved,
                                                       ISliceManagerLookup* lookup)
    : TQGS_SliceFile(stream, ownsStream, reserved, lookup) {
  {
    TQGS_SliceStreamLock lock(*this);
    _spheres = TSphereCollection::CreateFromStream(lock.Stream);
  }
  TOutbox box;
  _spheres->GetOutbox(box);
  const double layerSize = _spheres->GetLayerSize();
  // Rounds the start down to a multiple of the layer size: a box from 1.25 to 3.1 with size 0.5
  // starts at 1.0 and gets ceil(3.7) + 3 = 7 layers.
  _firstLayerZ = static_cast<float>(std::floor(box.Lower[2] / layerSize) * layerSize);
  const double layers = std::ceil((static_cast<double>(box.Upper[2]) - box.Lower[2]) / layerSize) + 3.0;
  // Has to precede the cast; the negated form also rejects NaN and the infinity that a layer size
  // of zero leads to.
  if (!(layers <= 2147483647.0)) throw EGeneralException("invalid sphere layersize");
  _layerCount = static_cast<std::int32_t>(layers);
  _sortedSpheres.reserve(static_cast<std::size_t>(_spheres->GetCount()));
  for (std::int32_t i = 0; i < _spheres->GetCount(); ++i) _sortedSpheres.push_back(_spheres->GetSphere(i));
  // Orders by the top of each sphere, lowest first, with ties in collection order. The pointers
  // refer into _spheres, which must therefore stay unchanged.
  std::stable_sort(_sortedSpheres.begin(), _sortedSpheres.end(),
                   [](const TSphereRecord* a, const TSphereRecord* b) { return a->Z + a->Radius < b->Z + b->Radius; });
}

std::unique_ptr<TSphereCollectionSliceFile> TSphereCollectionSliceFile::CreateFromSphereCollection(
    const TSphereCollection* spheres) {
  LUM_ASSERT(spheres != nullptr, kModule);
  auto stream = std::make_unique<TFastMemoryStream>();
  spheres->SaveToStream(stream.get());
  // Saving leaves the position at the end, while the constructor reads from the current one.
  stream->SetPosition(0);
  // The base owns the stream from its constructor on, also when a later step throws.
  return std::make_unique<TSphereCollectionSliceFile>(stream.release(), true, nullptr, nullptr);
}

void TSphereCollectionSliceFile::LoadLayer(std::int32_t index, TQGS_Slice* layer, bool /*compute*/,
                                           const TQGS_Position* position, TProgressHandler* /*progress*/) {
  LUM_ASSERT(layer != nullptr, kModule);
  if (index < 0 || index >= _layerCount) return;
  const float z = GetLayerZ(index);
  LUM_ASSERT(static_cast<std::int32_t>(_sortedSpheres.size()) == _spheres->GetCount(), kModule);
  const float sine = static_cast<float>(std::sin(_spheres->GetAccuracy() / 180.0 * M_PI));
  for (const TSphereRecord* s : _sortedSpheres) {
    const float d = z - s->Z;
    // A sphere that the plane only touches adds nothing, and the root below never gets a negative
    // argument.
    if (!(std::fabs(d) < s->Radius)) continue;
    // A sphere of radius 5 cut 3 away from its centre gives a circle of radius 4.
    const float r = std::sqrt(s->Radius * s->Radius - d * d);
    // Uses the sphere's radius, not the cut's, so all cuts of one sphere share a segment length
    // and small circles near its poles get fewer segments.
    const float segment = s->Radius * sine;
    // An accuracy angle of 180 degrees or more leaves no usable segment length.
    if (r >= 0.01f && !(segment > 0.0f)) throw EGeneralException("invalid sphere accuracy");
    layer->AddCircle(s->X, s->Y, r, segment, position, _spheres->GetInner());
  }
}

void QGS_RegisterSphereCollectionKind() {
  TQGS_SliceFileClassRegistrator* registry = SliceFileRegistry();
  LUM_ASSERT(registry != nullptr, kModule);
  registry->RegisterClass(SliceFileClassOf<TSphereCollectionSliceFile>());
}
