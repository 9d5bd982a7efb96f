#include "Unit_QTC_TopologicalSlicer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Unit_Assert.h"
#include "Unit_CalculationThread.h"
#include "Unit_QGS_SliceExporter_USF.h"
#include "Unit_RDPAlgorithm_USFPointArray.h"

namespace {

constexpr const char* kModule = "Unit_QTC_TopologicalSlicer";
constexpr float kUSFUnits = 0.001f;
// Grid values stay within +-2^30 so that differences and the sub-step
// products of every layer fit an int32.
constexpr float kGridLimit = 1073741824.0f;

[[noreturn]] void RangeExceeded() { throw EGeneralException("slicing range exceeded"); }

std::int32_t GridRound(float q) {
  const float r = std::nearbyint(q);
  if (!(std::fabs(r) <= kGridLimit)) RangeExceeded();
  return static_cast<std::int32_t>(r);
}

std::int32_t FloorDiv(std::int32_t a, std::int32_t b) {
  const std::int32_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

// A run of consecutive layers with, per local layer, the crossings that cut
// its plane (stored in face order; the layer's list runs backwards).
struct TQTCTopologySlicer::TSection {
  std::int32_t Start = 0;
  std::int32_t Count = 0;
  std::vector<std::int32_t> Offsets;  // Count + 1 entries into Items
  std::vector<std::int32_t> Items;    // crossing indices
  void Reset() {
    Offsets.clear();
    Items.clear();
    Offsets.shrink_to_fit();
    Items.shrink_to_fit();
  }
};

TQTCTopologySlicer::TQTCTopologySlicer(float layerHeight, float precision, TQGM_VirtualMesh* mesh,
                                       const TMMatrix* matrix, float zStart, float zEnd)
    : TQTCTopologySlicer(layerHeight, precision, mesh, matrix, zStart, zEnd, 100, 5.0f * precision, 64) {}

TQTCTopologySlicer::TQTCTopologySlicer(float layerHeight, float precision, TQGM_VirtualMesh* mesh,
                                       const TMMatrix* matrix, float zStart, float zEnd, std::int32_t subSteps,
                                       float tolerance, std::int32_t sectionSize)
    : _h(layerHeight),
      _p(precision),
      _tolerance(tolerance),
      _subSteps(subSteps),
      _sectionSize(sectionSize),
      _mesh(mesh),
      _matrix(matrix) {
  LUM_ASSERT(_mesh != nullptr, kModule);
  LUM_ASSERT(_h > 0.0f, kModule);
  LUM_ASSERT(_p > 0.0f, kModule);
  LUM_ASSERT(_subSteps >= 2, kModule);
  LUM_ASSERT(_tolerance > 0.0f, kModule);
  LUM_ASSERT(_sectionSize >= 2, kModule);
  // Layer placement; every layer's sub-step height g x S must fit an int32.
  const float quotient = (zEnd - zStart) / _h;
  const float maxLayers = static_cast<float>(std::numeric_limits<std::int32_t>::max() / _subSteps);
  if (std::isnan(quotient) || quotient > maxLayers) RangeExceeded();
  _layerCount = std::max(1, static_cast<std::int32_t>(std::ceil(std::max(quotient, 0.0f))));
  const double start = std::floor(static_cast<double>(zStart / _h) + 0.001);
  if (!std::isfinite(start)) RangeExceeded();
  _z0 = static_cast<float>(start) * _h;
  if (!std::isfinite(_z0)) RangeExceeded();
  BuildEdges();
  BuildCrossings();
}

TQTCSlicerGridNode TQTCTopologySlicer::Snap(const TQGM_Node* node) const {
  float x = node->x, y = node->y, z = node->z;
  if (_matrix != nullptr) _matrix->TransformPoint(x, y, z);
  TQTCSlicerGridNode g{GridRound(x / _p), GridRound(y / _p),
                       GridRound((z - _z0) / (_h / static_cast<float>(_subSteps)))};
  // A node on a layer plane counts as one sub-step above it.
  if (g.zs % _subSteps == 0) ++g.zs;
  return g;
}

std::int32_t TQTCTopologySlicer::SnapLevel(const TQGM_Node* node) const {
  float z = node->z;
  if (_matrix != nullptr) {
    float x = node->x, y = node->y;
    _matrix->TransformPoint(x, y, z);
  }
  std::int32_t zs = GridRound((z - _z0) / (_h / static_cast<float>(_subSteps)));
  if (zs % _subSteps == 0) ++zs;
  return FloorDiv(zs, _subSteps);
}

void TQTCTopologySlicer::BuildEdges() {
  const std::int32_t edgeCount = _mesh->GetEdgeCount();
  _lines.assign(static_cast<std::size_t>(edgeCount), TQTCSlicerEdgeLine{0, 0, 0, 0});
  for (std::int32_t i = 0; i < edgeCount; ++i) {
    const TQGM_Edge* e = _mesh->GetEdge(i);
    if (!QGM_IsEdgeValid(e)) continue;
    const TQTCSlicerGridNode a = Snap(e->node0);
    const TQTCSlicerGridNode b = Snap(e->node1);
    const bool up = a.zs < b.zs;
    const std::int32_t dx = up ? b.x - a.x : a.x - b.x;
    const std::int32_t dy = up ? b.y - a.y : a.y - b.y;
    const std::int32_t dz = up ? b.zs - a.zs : a.zs - b.zs;
    if (dz == 0) continue;
    const float q = static_cast<float>(static_cast<double>(a.zs) / dz);
    TQTCSlicerEdgeLine& line = _lines[static_cast<std::size_t>(i)];
    line.slopeX = static_cast<float>(dx) / static_cast<float>(dz);
    line.slopeY = static_cast<float>(dy) / static_cast<float>(dz);
    line.baseX = static_cast<float>(a.x) - static_cast<float>(dx) * q;
    line.baseY = static_cast<float>(a.y) - static_cast<float>(dy) * q;
  }
}

void TQTCTopologySlicer::BuildCrossings() {
  const std::int32_t faceCount = _mesh->GetFaceCount();
  const std::int32_t edgeCount = static_cast<std::int32_t>(_lines.size());
  _crossings.clear();
  _crossings.reserve(2 * static_cast<std::size_t>(faceCount));
  for (std::int32_t f = 0; f < faceCount; ++f) {
    const TQGM_Face* face = _mesh->GetFace(f);
    if (!QGM_IsFaceValid(face)) continue;
    const TQGM_FaceNodes corners = QGM_GetFaceNodes(face);
    std::int32_t edge[3], level[3];
    bool usable = true;
    for (std::int32_t k = 0; k < 3; ++k) {
      const TQGM_Edge* e = QGM_GetFaceEdge(face, k);
      edge[k] = e->index;
      if (!QGM_IsEdgeValid(e) || edge[k] < 0 || edge[k] >= edgeCount || !QGM_EdgeTouchesNode(e, corners[k])) {
        usable = false;
        break;
      }
      level[k] = SnapLevel(corners[k]);
    }
    // A face that repeats an edge has no section of its own.
    if (!usable || edge[0] == edge[1] || edge[1] == edge[2] || edge[0] == edge[2]) continue;
    std::int32_t lo = 0, hi = 0;
    for (std::int32_t k = 1; k < 3; ++k) {
      if (level[k] < level[lo]) lo = k;
      if (level[k] > level[hi]) hi = k;
    }
    if (level[lo] == level[hi]) continue;
    const std::int32_t mid = 3 - lo - hi;
    if (level[lo] < level[mid]) _crossings.push_back({level[lo] + 1, level[mid], edge[lo], edge[(lo + 2) % 3]});
    if (level[mid] < level[hi]) _crossings.push_back({level[mid] + 1, level[hi], edge[(hi + 2) % 3], edge[hi]});
  }
}

void TQTCTopologySlicer::BuildSection(TSection& section) const {
  const std::int32_t start = section.Start, end = section.Start + section.Count - 1;
  section.Offsets.assign(static_cast<std::size_t>(section.Count) + 1, 0);
  for (const TQTCSlicerFaceCrossing& c : _crossings) {
    const std::int32_t a = std::max(c.firstLayer, start), b = std::min(c.lastLayer, end);
    for (std::int32_t l = a; l <= b; ++l) ++section.Offsets[static_cast<std::size_t>(l - start) + 1];
  }
  for (std::size_t l = 1; l < section.Offsets.size(); ++l) section.Offsets[l] += section.Offsets[l - 1];
  section.Items.assign(static_cast<std::size_t>(section.Offsets.back()), 0);
  std::vector<std::int32_t> fill(section.Offsets.begin(), section.Offsets.end() - 1);
  for (std::size_t i = 0; i < _crossings.size(); ++i) {
    const TQTCSlicerFaceCrossing& c = _crossings[i];
    const std::int32_t a = std::max(c.firstLayer, start), b = std::min(c.lastLayer, end);
    for (std::int32_t l = a; l <= b; ++l)
      section.Items[static_cast<std::size_t>(fill[static_cast<std::size_t>(l - start)]++)] = static_cast<std::int32_t>(i);
  }
}

std::int32_t TQTCTopologySlicer::TouchLink(std::int32_t edge) {
  const std::size_t e = static_cast<std::size_t>(edge);
  if (_links[e].stamp != _extractionStamp) {
    _links[e].stamp = _extractionStamp;
    _links[e].next = -1;
    _links[e].prev = -1;
    _links[e].mark = 0;
    _touched.push_back(edge);
  }
  return edge;
}

void TQTCTopologySlicer::EmitPoint(std::int32_t edge, float zs, float scale) {
  const TQTCSlicerEdgeLine& line = _lines[static_cast<std::size_t>(edge)];
  const float x = line.baseX + line.slopeX * zs;
  const float y = line.baseY + line.slopeY * zs;
  _points.push_back(GridRound(x * scale));
  _points.push_back(GridRound(y * scale));
}

void TQTCTopologySlicer::ExtractLayer(const TSection& section, std::int32_t g, float units) {
  const std::int32_t local = g - section.Start;
  LUM_ASSERT(local >= 0 && local < section.Count, kModule);
  LUM_ASSERT(units > 0.0f, kModule);
  const float scale = _p / units;
  const float tolerance = _tolerance / units;
  ++_extractionStamp;
  _touched.clear();
  _points.clear();
  _counts.clear();

  // Linking: each section runs from edge B's crossing to edge A's.
  const std::int32_t begin = section.Offsets[static_cast<std::size_t>(local)];
  for (std::int32_t k = section.Offsets[static_cast<std::size_t>(local) + 1] - 1; k >= begin; --k) {
    const TQTCSlicerFaceCrossing& c = _crossings[static_cast<std::size_t>(section.Items[static_cast<std::size_t>(k)])];
    const std::size_t a = static_cast<std::size_t>(TouchLink(c.edgeA));
    const std::size_t b = static_cast<std::size_t>(TouchLink(c.edgeB));
    if (_links[b].next < 0 && _links[a].prev < 0) {
      _links[b].next = c.edgeA;
      _links[a].prev = c.edgeB;
    } else {
      _links[a].next = c.edgeB;
      _links[b].prev = c.edgeA;
    }
  }

  // Chaining in touched order.
  const float zs = static_cast<float>(g * _subSteps);
  std::int32_t pass = 1;
  for (const std::int32_t t : _touched) {
    if (_links[static_cast<std::size_t>(t)].mark != 0) continue;
    std::int32_t s = t;
    _links[static_cast<std::size_t>(s)].mark = pass;
    for (std::int32_t p = _links[static_cast<std::size_t>(s)].prev; p >= 0 && _links[static_cast<std::size_t>(p)].mark == 0;
         p = _links[static_cast<std::size_t>(s)].prev) {
      s = p;
      _links[static_cast<std::size_t>(s)].mark = pass;
    }
    ++pass;
    const std::size_t first = _points.size();
    for (std::int32_t cur = s;;) {
      EmitPoint(cur, zs, scale);
      _links[static_cast<std::size_t>(cur)].mark = pass;
      const std::int32_t nx = _links[static_cast<std::size_t>(cur)].next;
      if (nx < 0) break;
      if (_links[static_cast<std::size_t>(nx)].mark == pass) {
        EmitPoint(s, zs, scale);  // closed: end on the first point
        break;
      }
      cur = nx;
    }
    ++pass;
    std::int32_t count = static_cast<std::int32_t>((_points.size() - first) / 2);
    // A one-point chain (left by inconsistent face orientations) has no segment.
    if (count < 2) {
      _points.resize(first);
      continue;
    }
    if (count > 2) {
      _reductionMarks.assign(static_cast<std::size_t>(count), 0);
      ++_reductionStamp;
      TRDPAlgorithm_USFPointArray(_points.data() + first, count, tolerance, _reductionMarks.data(), _reductionStamp)
          .Run();
      std::size_t out = first;
      for (std::int32_t i = 0; i < count; ++i) {
        if (_reductionMarks[static_cast<std::size_t>(i)] != _reductionStamp) continue;
        _points[out] = _points[first + 2 * static_cast<std::size_t>(i)];
        _points[out + 1] = _points[first + 2 * static_cast<std::size_t>(i) + 1];
        out += 2;
      }
      _points.resize(out);
      count = static_cast<std::int32_t>((out - first) / 2);
      LUM_ASSERT(count >= 1, kModule);
    }
    _counts.push_back(count);
  }
}

void TQTCTopologySlicer::SliceToUSF(TStream* stream, TProgressHandler* progress, const TCancelQuery& cancel) {
  LUM_ASSERT(stream != nullptr, kModule);
  stream->SetPosition(0);
  TQGS_SliceExporter_USF writer(stream, false, _layerCount, kUSFUnits, 1);
  const std::size_t edgeCount = _lines.size();
  _links.assign(edgeCount, TEdgeLink{-1, -1, 0, 0});
  _extractionStamp = 0;
  _reductionStamp = 1;
  std::int32_t g = 0;
  for (std::int32_t start = 0; start < _layerCount; start += _sectionSize) {
    RaiseIfCancelled(cancel);
    TSection section;
    section.Start = start;
    section.Count = std::min(_sectionSize, _layerCount - start);
    LUM_ASSERT(g == section.Start, kModule);
    BuildSection(section);
    for (std::int32_t local = 0; local < section.Count; ++local, ++g) {
      writer.SetLayerZ(static_cast<float>(g) * _h + _z0);
      ExtractLayer(section, g, writer.Units());
      writer.WritePolylines(writer.CurrentLayer(), _points.data(), _counts.data(),
                            static_cast<std::int32_t>(_counts.size()), true);
      writer.NextLayer();
      if (progress != nullptr)
        progress->SetProgress(static_cast<std::int32_t>((static_cast<std::int64_t>(g) + 1) * 100 / _layerCount), "");
    }
    section.Reset();
  }
  LUM_ASSERT(g == _layerCount, kModule);
  writer.Finish();
}
