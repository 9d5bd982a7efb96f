// TMultiCoreCalculation_TopBoolean: re-triangulates the planes of a boolean
// scene on several threads. The planes are cut into chunks of ChunkSize
// consecutive indices, one task per chunk (no planes, no task), handed out
// by decreasing work (triangles on planes that are not lone and their
// crossings; ties in chunk order). Each running
// task borrows a working set from a pool of PoolSize sets; a working set owns
// a number universe, predicates on it, and from its first task on a private
// triangulation (TTB_Triangulation::CreateFromMain, sharing the main
// triangulation's vertex nodes and their indices) with a triangulator, and
// keeps them across all the tasks it serves. All sets read one intersection
// map. A plane of one triangle without crossings (most planes of a
// boolean) is no task's work: MergeInto copies its triangle. MergeInto adds
// these and the working sets' faces to the main triangulation in an order
// that depends on the scene alone (not on which set served which task): new nodes by exact
// position, faces by plane and corners, edges by first use; a point found by
// several working sets becomes one node, and nodes and edges no face uses
// are left out. Once the merge has read the working sets, it frees them
// and the intersection map (the calculation hands out no task after it),
// and a working set frees its triangulator's plane kernels after every
// task.
//
// PoolSize must be at least the thread limit of the offline run (the default
// is TMultiCoreThreadLimit of the processor count); otherwise a task request
// finds the pool empty and raises "no triangulation available!". Scene,
// intersections and main triangulation are not owned; the scene and the
// intersections must not change during the run, nor the main triangulation
// before the merge (working sets read its nodes).
// Errors: a task's triangulator exceptions (ETBException 15, 16, 21, ...) fail
// that task; MergeInto raises "invalid triangulation node" / "invalid
// triangulation edge" for a private face that refers to a record outside
// its working set.
// Thread safety: create, hand out tasks, finish and merge on the calling
// thread; tasks share only the read-only scene, intersections and main nodes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_MultiCoreCalculation.h"
#include "Unit_TB_Interface_Implementation.h"
#include "Unit_TB_Triangulation_Implementation.h"

// Called on the worker thread at the start of every triangulation task with
// the task's first plane; raising fails that task as a triangulator error
// would. Null by default. A diagnostic seam for checking how a failed task
// ends the boolean: set it only while no boolean runs.
using TTopBooleanTaskHook = void (*)(std::int32_t FirstPlane);
void SetTopBooleanTaskHook(TTopBooleanTaskHook Hook);

// The one triangle of Plane when the plane holds one triangle that no other
// triangle crosses (Map lists Scene's crossings), else null. Such planes
// are left to the merge, which copies the triangle as the triangulator
// would.
const TTB_SceneTriangle* TB_LoneTriangleOfPlane(const TTB_Scene* Scene, const TTB_IntersectionMap* Map,
                                                std::int32_t Plane);

class TMultiCoreCalculation_TopBooleanObject : public TObject {
 public:
  // All required (assertion).
  // Map, when given, is the intersection map of Intersections and Scene
  // that the set's triangulator reads (not owned).
  TMultiCoreCalculation_TopBooleanObject(TTB_Scene* Scene, TTB_IntersectionContainer* Intersections,
                                         const TTB_Triangulation* Main, const TTB_IntersectionMap* Map = nullptr);
  ~TMultiCoreCalculation_TopBooleanObject() override;

  // Triangulates the planes First .. Last (clamped to the scene's planes),
  // with a map: except those of a lone triangle, and nothing is made for a
  // range of such planes only.
  void TriangulatePlanes(std::int32_t First, std::int32_t Last);
  // Null until the first task ran, and after Release.
  const TTB_Triangulation* GetTriangulation() const { return _triangulation.get(); }
  // Frees the private triangulation (once its records are merged).
  void Release();
  // Vertex nodes of the private triangulation: indices below it mean the
  // main triangulation's nodes.
  std::int32_t GetSharedNodeCount() const { return _sharedNodes; }

 private:
  std::unique_ptr<TNumberUniverse64> _universe;
  std::unique_ptr<TTB_Interface_Implementation> _predicates;
  std::unique_ptr<TTB_Triangulation> _triangulation;
  std::unique_ptr<TTB_Triangulator_Implementation> _triangulator;
  TTB_Scene* _scene;
  TTB_IntersectionContainer* _intersections;
  const TTB_Triangulation* _main;
  const TTB_IntersectionMap* _map;
  std::int32_t _sharedNodes = 0;
};

class TMultiCoreCalculation_TopBooleanData : public TObject {
 public:
  explicit TMultiCoreCalculation_TopBooleanData(std::int32_t FirstPlane) : FirstPlane(FirstPlane) {}
  std::int32_t FirstPlane;
};

class TMultiCoreCalculation_TopBoolean : public TMultiCoreCalculation {
 public:
  // ChunkSize >= 1 and PoolSize >= 1 (assertion); PoolSize 0 takes
  // TMultiCoreThreadLimit of the processor count.
  TMultiCoreCalculation_TopBoolean(TTB_Scene* Scene, TTB_IntersectionContainer* Intersections,
                                   TTB_Triangulation* Main, std::int32_t ChunkSize, std::int32_t PoolSize = 0);

  TMultiCoreCalculationTask* GetNextTask() override;
  std::int32_t TaskCount() override { return static_cast<std::int32_t>(_chunks.size()); }
  // After the run, on the calling thread (Main required).
  void MergeInto(TTB_Triangulation* Main);

  std::int32_t GetPoolSize() const { return static_cast<std::int32_t>(_pool.size()); }
  const TMultiCoreCalculation_TopBooleanData& GetChunk(std::int32_t Index) const;

 private:
  friend class TMultiCoreCalculationTask_TopBoolean;
  void OrderChunksByWork(const TTB_IntersectionContainer* Intersections);

  std::int32_t _chunkSize;
  std::vector<std::unique_ptr<TMultiCoreCalculation_TopBooleanData>> _chunks;
  std::vector<std::int32_t> _order;  // chunk indices in hand-out order
  std::int32_t _nextChunk = 0;
  TTB_Scene* _scene;
  std::int32_t _planeCount;
  std::unique_ptr<TTB_IntersectionMap> _map;  // read by every working set
  std::vector<std::unique_ptr<TMultiCoreCalculation_TopBooleanObject>> _sets;  // owns every working set
  std::vector<TMultiCoreCalculation_TopBooleanObject*> _pool;                 // the idle ones, a stack
};

class TMultiCoreCalculationTask_TopBoolean : public TMultiCoreCalculationTask {
 public:
  TMultiCoreCalculationTask_TopBoolean(TMultiCoreCalculation_TopBoolean* Calculation,
                                       TMultiCoreCalculation_TopBooleanData* Data, std::int32_t ChunkSize,
                                       TMultiCoreCalculation_TopBooleanObject* WorkingSet);
  void Execute(TProgressHandler& ProgressHandler, const TCancelQuery& StopQuery) override;
  void Finished(std::uint8_t Status) override;

 private:
  TMultiCoreCalculation_TopBooleanData* _data;
  std::int32_t _chunkSize;
  TMultiCoreCalculation_TopBooleanObject* _workingSet;
};
