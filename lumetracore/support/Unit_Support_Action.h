// TSupportAction_Abstract: the frame of the scripted support actions that
// work on overhang clusters. It adds the fourteen cluster options (only for
// actions whose UsesClusterOptions answers true), runs the overhang analysis
// on the part with them, keeps the clusters that pass the filter (contour
// type, cavity or outer shell, height range, share above the part) and
// hands every cluster to ProcessCluster, as one TJob_SupportCluster each on
// a pool of one worker per processor (Threaded, the default) or one after
// another. Afterwards the faces of every cluster are marked in the shared
// face-mark array, so later actions of a run can avoid them.
// Shared services: ray casts over face lists, contour turn sums, shell
// volumes and the to-part share of a cluster.
// Input: Context (the generator) must be set and hold a part; Progress and
// Cancel (fields, used by Execute) may be null / empty.
// Errors: no part raises EGeneralException; a cancel raises
// ECalculationTerminated; an exception of a cluster job fails the run after
// all jobs ended, with the text of the first failing cluster in cluster
// order (entities made so far stay; the faces are then not marked).
// Threads: Execute and the analysis run on the caller's thread; jobs share
// the action object and must only read its fields; entities and anchors go
// through the store's locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Unit_FastPointerList.h"
#include "Unit_PackedBitArray.h"
#include "Unit_Progress.h"
#include "Unit_Support_ScriptHandler.h"
#include "Unit_ThreadPool.h"

class TCluster;
class TClusterAnalyzer;
class TSupportHolder;
class TQGM_Mesh_Advanced;
class TQGM_VirtualMesh;
class TQGS_Slice;
struct TQGS_SlicePolyline;
struct TQGM_Edge;

class TSupportAction_Abstract : public TSupportAction {
 public:
  TSupportAction_Abstract();
  ~TSupportAction_Abstract() override;

  void CreateOptions() override;
  // The frame run with the Progress and Cancel fields.
  void Execute() override;
  void SetFaceMarks(TPackedBitArray* Marks) { FaceMarks = Marks; }
  virtual void BeforeExecute() {}
  virtual void AfterExecute() {}
  // The frame's part reports the title text; overrides call it first.
  virtual void ProcessCluster(TCluster* Cluster, ISupportGenerator* ClusterContext, TProgressHandler* Progress,
                              const TCancelQuery& Cancel);
  virtual bool UsesClusterOptions() const { return false; }
  bool HasClusterOptions() const { return UsesClusterOptions(); }

  // The analysis with the cluster options; returns the accepted clusters.
  std::vector<TCluster*>& CalculateClusters(TQGM_Mesh_Advanced* Mesh, TProgressHandler* Progress);
  // Casts on Faces (the scratch list when null), the platform counting as a
  // hit for downward rays. Flags: 1 only faces whose normal has a dot
  // product above 1e-4 with NormalFilter, 2 only hits ahead of Point.
  bool RayCast(TVector3f& Point, TVector3f& Normal, const TVector3f& Direction, const TVector3f& NormalFilter,
               std::int32_t Flags, TFastPointerList* Faces);
  // The share (percent) of the cluster's samples whose ray down from the
  // cluster meets the part.
  double ToPartPercentage(TCluster* Cluster) const;
  bool AcceptCluster(TCluster* Cluster, std::int32_t Type, std::int32_t InnerOuter, double MinZ, double MaxZ,
                     double MinToPart, double MaxToPart, const std::vector<std::int64_t>& ShellVolumes) const;
  // One of the entity's anchors lies within 0.1 of the cluster.
  static bool TouchesCluster(const TEntity* Entity, const TCluster* Cluster);
  // The footprints of the run's earlier entities that touch the cluster,
  // grown by "cluster_next_distance", into Target.
  void NeighbourFootprints(TCluster* Cluster, TQGS_Slice* Target) const;
  // Source's contours into Target; with "cluster_respect_next" on, minus the
  // neighbour footprints.
  void RespectNeighboursInArea(TCluster* Cluster, const TQGS_Slice* Source, TQGS_Slice* Target) const;
  // Source's contours and hatches as lines into Target; with
  // "cluster_respect_next" on, cut by the neighbour footprints (the pieces
  // outside them, chained into polylines). Cutting goes through the 2D
  // polygon-tools library (EGeneralException when it is not loaded).
  void RespectNeighboursInLines(TCluster* Cluster, const TQGS_Slice* Source, TQGS_Slice* Target) const;
  // The title text with " (description)" when one is set.
  std::string ProgressText() const;

  // Per face index: the volume of the face's shell, rounded half-even.
  static void ComputeShellVolumes(std::vector<std::int64_t>& Volumes, TQGM_VirtualMesh* Mesh);
  // Sum of the signed turning angles along a closed contour (xy plane):
  // positive counter-clockwise.
  static double ContourTurnSum(const TQGS_Slice* Layer, const TQGS_SlicePolyline* Contour);
  // 1 when node 1 of A is a node of B, else 0 when node 0 is, else -1.
  static std::int32_t SharedNodeIndex(const TQGM_Edge* A, const TQGM_Edge* B);

  double OptionNumber(const char* Id) const;
  std::int32_t OptionChoice(const char* Id) const;
  // Keeps the failure of the lowest cluster position (jobs call it).
  void RecordJobFailure(std::size_t Position, const std::string& Text);

  std::vector<TCluster*> Clusters;
  std::unique_ptr<TClusterAnalyzer> Analyzer;
  TPackedBitArray* FaceMarks = nullptr;
  TFastPointerList ScratchFaces{128};
  std::vector<TEntity*> ExistingEntities;
  bool Threaded = true;
  TProgressHandler* Progress = nullptr;
  TCancelQuery Cancel;
  // Result of the last run: accepted clusters that got no support at all
  // (their outline vanished); counted by the actions that know, 0 else.
  std::atomic<std::int32_t> UnsupportedClusters{0};

 private:
  std::mutex _failureLock;
  bool _failed = false;
  std::size_t _failedPosition = 0;
  std::string _failureText;
};

// One cluster of a threaded run; the pool frees it.
class TJob_SupportCluster : public TJob {
 public:
  TJob_SupportCluster(TCluster* Cluster, TSupportAction_Abstract* Action, ISupportGenerator* Context,
                      std::size_t Position)
      : Cluster(Cluster), Action(Action), Context(Context), Position(Position) {}
  void Execute() override;

  TCluster* Cluster;
  TSupportAction_Abstract* Action;
  ISupportGenerator* Context;
  std::size_t Position;  // the cluster's place in the run
};

// Runs the registered action ActionId on the holder's part as a script step:
// a new action of the holder, its stored element loaded when given (else
// its defaults), a new replay record (title key, action type, the element
// as "action_data") made current, the face marks shared by the run's
// actions (may be null) and the progress handler (may be null). Returns the
// action (the caller's). An unregistered id or a holder without a part
// raises EGeneralException and runs nothing.
std::unique_ptr<TSupportAction> SupportRunAction(TSupportHolder& Holder, std::int32_t ActionId,
                                                 const TXMLNode* Element, TPackedBitArray* FaceMarks,
                                                 TProgressHandler* Progress);
