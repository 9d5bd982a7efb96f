/*
 * Finds the outer skin of a triangulation by flooding over face sides from outside and exports the
 * faces reached on exactly one side. Calculate groups connected faces, floods each group from a
 * seed and keeps the reached sides as bits in _flags and the nesting depth in _levels.
 * RemoveInnerComponents needs those levels and changes the flags, so it belongs between Calculate
 * and ExportToMesh. Winding steps play no part here.
 */
#include "Unit_TB_Wrap.h"

#include "Unit_Assert.h"
#include "Unit_CalculationThread.h"
#include "Unit_Exceptions.h"
#include "Unit_TB_WindingNumbers.h"

namespace {

constexpr const char* kUnit = "Unit_TB_Wrap";

// Front is bit 1 and back is bit 2, so a face reached on both sides holds 3.
std::uint8_t SideBit(int Side) { return Side == 0 ? 1 : 2; }

}  // namespace

TTB_Wrap_Implementation::TTB_Wrap_Implementation(TTB_Triangulation* Triangulation, TTB_SeedFinderNU* SeedFinder)
    : _triangulation(Triangulation), _seedFinder(SeedFinder) {
  LUM_ASSERT(Triangulation != nullptr && SeedFinder != nullptr, kUnit);
  _topology = std::make_unique<TTB_TriangulationTopology>(Triangulation, false);
  _flags.assign(static_cast<std::size_t>(Triangulation->GetFaceCount()), 0);
}

// An empty result makes TB_SelectNextFace return the face itself on its other side, so at an open
// border the flood runs from front to back.
std::vector<PTB_TriangulationFace> TTB_Wrap_Implementation::Others(PTB_TriangulationEdge Edge,
                                                                   const TTB_TriangulationFace* Face) const {
  std::vector<PTB_TriangulationFace> list;
  for (PTB_TriangulationFace g : TB_FacesAtEdge(*_topology, Edge->Index))
    if (g != Face) list.push_back(g);
  return list;
}

// Flood fill over shared edges. Ids rise with the lowest face of each component, and that face
// becomes its entry in _seeds. The id is set when a face is pushed, so no face is stacked twice.
void TTB_Wrap_Implementation::BuildComponents() {
  const std::int32_t count = _triangulation->GetFaceCount();
  _componentOf.assign(static_cast<std::size_t>(count), -1);
  std::vector<PTB_TriangulationFace> stack;
  for (std::int32_t i = 0; i < count; ++i) {
    if (_componentOf[static_cast<std::size_t>(i)] >= 0) continue;
    const auto id = static_cast<std::int32_t>(_seeds.size());
    _seeds.push_back(_triangulation->GetFace(i));
    _componentOf[static_cast<std::size_t>(i)] = id;
    stack.push_back(_triangulation->GetFace(i));
    while (!stack.empty()) {
      PTB_TriangulationFace face = stack.back();
      stack.pop_back();
      for (PTB_TriangulationEdge edge : face->Edges)
        for (auto* link = _topology->FacesOfEdge(edge->Index); link; link = link->Next) {
          auto& c = _componentOf[static_cast<std::size_t>(link->Face->Index)];
          if (c >= 0) continue;
          c = id;
          stack.push_back(link->Face);
        }
    }
  }
  _done.assign(_seeds.size(), false);
  _levels.assign(_seeds.size(), 0);
}

// With no side reached, Outer lies inside its own component, so what is next to it is enclosed;
// with both reached, it bounds no volume. Otherwise the reached side must look towards growing
// Axis coordinates: flags 1 with a normal component of 5 gives true, flags 2 gives false.
bool TTB_Wrap_Implementation::IsEnclosedBy(const TTB_TriangulationFace* Outer, std::int32_t Axis) const {
  const std::uint8_t f = _flags[static_cast<std::size_t>(Outer->Index)] & 3;
  if (f == 0) return true;
  if (f == 3) return false;
  const std::int32_t n = _triangulation->GetScene()->GetPlane(Outer->Plane)->Normal[Axis];
  LUM_ASSERT(n != 0, kUnit);
  return f == 1 ? n > 0 : n < 0;
}

void TTB_Wrap_Implementation::Calculate(TProgressHandler* Progress, const TCancelQuery& Cancel) {
  BuildComponents();
  const auto total = static_cast<std::int64_t>(_seeds.size());
  std::int64_t finished = 0;
  auto isOpen = [this](const TTB_TriangulationFace* f) {
    return !_done[static_cast<std::size_t>(_componentOf[static_cast<std::size_t>(f->Index)])];
  };
  std::size_t next = 0;
  std::vector<std::pair<PTB_TriangulationFace, int>> stack;
  while (finished < total) {
    if (finished % 100 == 0) {
      if (Progress) Progress->SetProgress(static_cast<std::int32_t>(finished * 100 / total), "");
      if (Cancel && Cancel()) throw ECalculationTerminated();
    }
    while (_done[next]) ++next;
    // The seed can come from another open component, so next moves on only once its own component
    // is done.
    const TTB_Seed seed = _seedFinder->FindSeed(_seeds[next], isOpen);
    LUM_ASSERT(seed.Face != nullptr && isOpen(seed.Face), kUnit);
    const auto c = static_cast<std::size_t>(_componentOf[static_cast<std::size_t>(seed.Face->Index)]);
    const int side = seed.Negative ? 1 : 0;  // the side looking along the ray, outwards
    if (!seed.Next) {
      _levels[c] = 1;
    } else {
      const auto d = static_cast<std::size_t>(_componentOf[static_cast<std::size_t>(seed.Next->Index)]);
      // The level and flags of the neighbour are final only after its flood, so it has to be done
      // already.
      LUM_ASSERT(d != c && _done[d], kUnit);
      // A shell inside a level 1 shell gets 2; a component merely beside it stays at 1.
      _levels[c] = _levels[d] + (IsEnclosedBy(seed.Next, seed.Axis) ? 1 : 0);
    }
    _flags[static_cast<std::size_t>(seed.Face->Index)] |= SideBit(side);
    stack.push_back({seed.Face, side});
    while (!stack.empty()) {
      auto [face, s] = stack.back();
      stack.pop_back();
      for (PTB_TriangulationEdge edge : face->Edges) {
        int t = 0;
        // The flood crosses the gap in front of side s to the face that bounds it next, and t is
        // the side looking into the same gap. Setting the bit before pushing means a face is
        // handled at most once per side.
        PTB_TriangulationFace g = TB_SelectNextFace(*_triangulation, face, edge, Others(edge, face), s, t);
        LUM_ASSERT(g != nullptr, kUnit);
        std::uint8_t& flags = _flags[static_cast<std::size_t>(g->Index)];
        if (flags & SideBit(t)) continue;
        flags |= SideBit(t);
        stack.push_back({g, t});
      }
    }
    _done[c] = true;
    ++finished;
  }
}

void TTB_Wrap_Implementation::RemoveInnerComponents() {
  // The value 4 has neither side bit, so the export skips the face.
  for (std::size_t f = 0; f < _flags.size(); ++f)
    if (_levels[static_cast<std::size_t>(_componentOf[f])] > 1) _flags[f] = 4;
}

void TTB_Wrap_Implementation::ExportToMesh(TQGM_VirtualMesh* Target, float Scale) {
  LUM_ASSERT(Target != nullptr, kUnit);
  // Faces reached on both sides are open sheets and faces reached on none lie inside; neither
  // belongs to the skin.
  auto isWrap = [this](const TTB_TriangulationFace* f) {
    const std::uint8_t b = _flags[static_cast<std::size_t>(f->Index)];
    return b == 1 || b == 2;
  };
  TTB_TriangulationExportMap map;
  std::vector<bool> paired(_flags.size(), false);
  for (std::int32_t e = 0; e < _triangulation->GetEdgeCount(); ++e) {
    PTB_TriangulationEdge edge = _triangulation->GetEdge(e);
    std::vector<PTB_TriangulationFace> listed;
    for (PTB_TriangulationFace f : TB_FacesAtEdge(*_topology, e)) {
      // The marks are kept per face, not per edge, so those left from a face's earlier edges must
      // be cleared first.
      paired[static_cast<std::size_t>(f->Index)] = false;
      if (isWrap(f)) listed.push_back(f);
    }
    while (!listed.empty()) {
      PTB_TriangulationFace w = listed.back();
      listed.pop_back();
      if (paired[static_cast<std::size_t>(w->Index)]) continue;
      std::vector<PTB_TriangulationFace> rest;
      for (PTB_TriangulationFace f : listed)
        if (!paired[static_cast<std::size_t>(f->Index)]) rest.push_back(f);
      // Turning from the reached side pairs faces across the outside space. Unlike in the winding
      // number export, a face left without a partner raises an error.
      const int side = _flags[static_cast<std::size_t>(w->Index)] == 1 ? 0 : 1;
      int t = 0;
      PTB_TriangulationFace z = TB_SelectNextFace(*_triangulation, w, edge, rest, side, t);
      if (!isWrap(z) || z == w) throw EGeneralException("invalid face in wrap");
      const std::int32_t out = map.AddEdge(edge->Nodes[0]->Index, edge->Nodes[1]->Index);
      map.SetFaceEdge(e, w->Index, out);
      map.SetFaceEdge(e, z->Index, out);
      paired[static_cast<std::size_t>(w->Index)] = true;
      paired[static_cast<std::size_t>(z->Index)] = true;
    }
  }
  for (std::int32_t i = 0; i < _triangulation->GetFaceCount(); ++i) {
    PTB_TriangulationFace f = _triangulation->GetFace(i);
    if (!isWrap(f)) continue;
    // Here the outside lies behind the face, so the order is reversed to bring it to the front.
    if (_flags[static_cast<std::size_t>(i)] == 2)
      map.AddFace(i, f->Edges[1]->Index, f->Edges[0]->Index, f->Edges[2]->Index, 0);
    else
      map.AddFace(i, f->Edges[0]->Index, f->Edges[1]->Index, f->Edges[2]->Index, 0);
  }
  _triangulation->ExportToMesh(Target, Scale, &map);
}
