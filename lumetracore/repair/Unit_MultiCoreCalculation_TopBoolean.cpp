#include "Unit_MultiCoreCalculation_TopBoolean.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "Unit_MultiCoreCalculation_Offline.h"
#include "Unit_System.h"

namespace {
constexpr const char* kUnit = "Unit_MultiCoreCalculation_TopBoolean";
std::atomic<TTopBooleanTaskHook> gTaskHook{nullptr};
}  // namespace

void SetTopBooleanTaskHook(TTopBooleanTaskHook Hook) { gTaskHook.store(Hook); }

TMultiCoreCalculation_TopBooleanObject::TMultiCoreCalculation_TopBooleanObject(
    TTB_Scene* Scene, TTB_IntersectionContainer* Intersections, const TTB_Triangulation* Main)
    : _universe(std::make_unique<TNumberUniverse64>()),
      _predicates(std::make_unique<TTB_Interface_Implementation>(_universe.get())),
      _scene(Scene),
      _intersections(Intersections),
      _main(Main) {
  LUM_ASSERT(Scene != nullptr && Intersections != nullptr && Main != nullptr, kUnit);
}

TMultiCoreCalculation_TopBooleanObject::~TMultiCoreCalculation_TopBooleanObject() {
  // The triangulator reads the triangulation, which computes in the universe.
  _triangulator.reset();
  _triangulation.reset();
  _predicates.reset();
  _universe.reset();
}

void TMultiCoreCalculation_TopBooleanObject::TriangulatePlanes(std::int32_t First, std::int32_t Last) {
  if (_triangulation == nullptr) {
    LUM_ASSERT(_main != nullptr, kUnit);
    _triangulation.reset(
        TTB_Triangulation::CreateFromMain(_scene, false, _intersections, false, _predicates.get(), _main));
    _sharedNodes = _triangulation->GetNodeCount();
    _triangulator = std::make_unique<TTB_Triangulator_Implementation>(_triangulation.get(), _universe.get());
    _main = nullptr;
  }
  Last = std::min(Last, _scene->GetPlaneCount() - 1);
  for (std::int32_t plane = First; plane <= Last; ++plane) _triangulator->TriangulatePlane(plane);
}

TMultiCoreCalculation_TopBoolean::TMultiCoreCalculation_TopBoolean(TTB_Scene* Scene,
                                                                   TTB_IntersectionContainer* Intersections,
                                                                   TTB_Triangulation* Main, std::int32_t ChunkSize,
                                                                   std::int32_t PoolSize)
    : _chunkSize(ChunkSize) {
  LUM_ASSERT(Scene != nullptr && Intersections != nullptr && Main != nullptr, kUnit);
  if (PoolSize == 0) PoolSize = TMultiCoreThreadLimit(TSystemInformation::NumberOfProcessors());
  LUM_ASSERT(ChunkSize >= 1 && PoolSize >= 1, kUnit);
  for (std::int32_t i = 0; i < PoolSize; ++i) {
    _sets.push_back(std::make_unique<TMultiCoreCalculation_TopBooleanObject>(Scene, Intersections, Main));
    _pool.push_back(_sets.back().get());
  }
  _planeCount = Scene->GetPlaneCount();
  for (std::int64_t first = 0; first < _planeCount; first += ChunkSize)
    _chunks.push_back(std::make_unique<TMultiCoreCalculation_TopBooleanData>(static_cast<std::int32_t>(first)));
}

const TMultiCoreCalculation_TopBooleanData& TMultiCoreCalculation_TopBoolean::GetChunk(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < static_cast<std::int32_t>(_chunks.size()), kUnit);
  return *_chunks[static_cast<std::size_t>(Index)];
}

TMultiCoreCalculationTask* TMultiCoreCalculation_TopBoolean::GetNextTask() {
  if (_nextChunk >= TaskCount()) return nullptr;
  if (_pool.empty()) throw EGeneralException("no triangulation available!");
  TMultiCoreCalculation_TopBooleanObject* set = _pool.back();
  _pool.pop_back();
  auto* task = new TMultiCoreCalculationTask_TopBoolean(this, _chunks[static_cast<std::size_t>(_nextChunk)].get(),
                                                        _chunkSize, set);
  ++_nextChunk;
  return task;
}

void TMultiCoreCalculation_TopBoolean::MergeInto(TTB_Triangulation* Main) {
  LUM_ASSERT(Main != nullptr, kUnit);
  constexpr std::int32_t kUnmapped = -1;
  std::vector<std::int32_t> nodeMap;  // private node index - shared -> main index
  std::vector<std::int32_t> edgeMap;  // private edge index -> main index
  for (const TMultiCoreCalculation_TopBooleanObject* set : _pool) {
    const TTB_Triangulation* own = set->GetTriangulation();
    if (own == nullptr) continue;
    // Nodes below the shared count are the main triangulation's vertex nodes.
    const std::int32_t shared = set->GetSharedNodeCount();
    LUM_ASSERT(shared <= Main->GetNodeCount(), kUnit);
    const std::int32_t nodeCount = own->GetNodeCount();
    nodeMap.assign(static_cast<std::size_t>(std::max(nodeCount - shared, 0)), kUnmapped);
    for (std::int32_t i = shared; i < nodeCount; ++i) {
      const TTB_TriangulationNode* n = own->GetNode(i);
      nodeMap[static_cast<std::size_t>(i - shared)] =
          Main->AddNodeWithApprox(n->Point[0], n->Point[1], n->Point[2], n->Approx)->Index;
    }
    const auto mapNode = [&](const TTB_TriangulationNode* Node) {
      if (Node->Index < shared) return Main->GetNode(Node->Index);
      if (Node->Index >= nodeCount) throw EGeneralException("invalid triangulation node");
      return Main->GetNode(nodeMap[static_cast<std::size_t>(Node->Index - shared)]);
    };
    const std::int32_t edgeCount = own->GetEdgeCount();
    edgeMap.assign(static_cast<std::size_t>(edgeCount), kUnmapped);
    for (std::int32_t i = 0; i < edgeCount; ++i) {
      const TTB_TriangulationEdge* e = own->GetEdge(i);
      edgeMap[static_cast<std::size_t>(i)] = Main->AddEdge(mapNode(e->Nodes[0]), mapNode(e->Nodes[1]))->Index;
    }
    for (std::int32_t i = 0; i < own->GetFaceCount(); ++i) {
      const TTB_TriangulationFace* f = own->GetFace(i);
      PTB_TriangulationEdge edges[3];
      for (std::int32_t k = 0; k < 3; ++k) {
        const std::int32_t index = f->Edges[k]->Index;
        if (index < 0 || index >= edgeCount) throw EGeneralException("invalid triangulation edge");
        edges[k] = Main->GetEdge(edgeMap[static_cast<std::size_t>(index)]);
      }
      Main->AddFace(edges[0], edges[1], edges[2], f->Plane)->Data = f->Data;
    }
  }
}

TMultiCoreCalculationTask_TopBoolean::TMultiCoreCalculationTask_TopBoolean(
    TMultiCoreCalculation_TopBoolean* Calculation, TMultiCoreCalculation_TopBooleanData* Data, std::int32_t ChunkSize,
    TMultiCoreCalculation_TopBooleanObject* WorkingSet)
    : TMultiCoreCalculationTask(Calculation), _data(Data), _chunkSize(ChunkSize), _workingSet(WorkingSet) {
  LUM_ASSERT(Data != nullptr && WorkingSet != nullptr, kUnit);
}

void TMultiCoreCalculationTask_TopBoolean::Execute(TProgressHandler&, const TCancelQuery&) {
  if (const TTopBooleanTaskHook hook = gTaskHook.load()) hook(_data->FirstPlane);
  const std::int64_t last = static_cast<std::int64_t>(_data->FirstPlane) + _chunkSize - 1;
  _workingSet->TriangulatePlanes(_data->FirstPlane, static_cast<std::int32_t>(std::min<std::int64_t>(last, INT32_MAX)));
}

void TMultiCoreCalculationTask_TopBoolean::Finished(std::uint8_t) {
  auto* calculation = static_cast<TMultiCoreCalculation_TopBoolean*>(GetCalculation());
  calculation->_pool.push_back(_workingSet);
  _workingSet = nullptr;
}
