// TSupportAction_AdaptiveLattice (action 11): supports a part with a
// tree-like lattice of bars. The part is rasterised into a voxel grid with
// cells ("bar_al_cell_width", width, "bar_al_cell_height"); the free space
// straight under it (and, with "bar_al_around_part", within two cells of
// it) becomes lattice space, coarsened "bar_al_adaptive_step_count" times
// into blocks 2, 4, 8, ... cells wide below a fine top layer. Every lattice
// cell becomes a star of bars (centre to its four bottom corners, nine top
// points to the centre), with side transitions towards finer neighbours and
// bars to the platform for cells that straddle it.
// The connection points of every overhang cluster (and, with
// "bar_al_down_point", the part's local low nodes) are joined to the best
// lattice node reachable from the platform (score length / cos^6 at most
// 30, else straight down to the part or the platform). Only lattice bars on
// a path going down from a connection point and up from the platform
// survive; chains of two bars through a node above the platform are
// straightened; every surviving bar becomes a bar entity, its ends sharing
// one anchor per lattice node.
// Input: Context must hold a part; the entity factory must be the bar kind.
// Errors: a grid above the cell budget raises ESupportVoxelGridError before
// anything is created; a cancel raises ECalculationTerminated (bars made so
// far stay). Threads: Threaded is false; the run is sequential.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Unit_Support_Action_ConnectedCluster.h"
#include "Unit_Support_VoxelGrid.h"

struct TLatticeNodeRecord {
  std::int32_t RoleId = 0;
  TVector3f Normal{0, 0, 0};
  std::int32_t Flags = 0;
};

class TSupportAction_AdaptiveLattice : public TSupportAction_ConnectedCluster {
 public:
  enum : std::int32_t { EDGE_LATTICE = 0, EDGE_CONNECTION = 2, EDGE_PLATFORM = 4 };
  struct TLatticeEdge {
    std::int32_t A, B, Tag;
  };

  TSupportAction_AdaptiveLattice() { Threaded = false; }
  void CreateOptions() override;
  void Execute() override;
  std::int32_t GetActionID() const override { return SUPPORT_ACTION_ADAPTIVELATTICE; }
  std::int32_t GetEntityType() const override { return ENTITY_TYPE_BAR; }
  std::string GetTitleKey() const override { return "GRIPSUPPORT_SCRIPT_ADAPTIVE_LATTICE"; }
  void BeforeExecute() override;
  void AfterExecute() override;
  void ProcessCluster(TCluster* Cluster, ISupportGenerator* ClusterContext, TProgressHandler* Progress,
                      const TCancelQuery& Cancel) override;

  void BuildVoxelGrid();
  void AddLatticeLevel(std::uint32_t Code, std::int32_t S);
  void AddCellStar(const TVector3f& A, const TVector3f& B);
  void AddSideTransition(const TVector3f& P, const TVector3f& Q, std::int32_t Axis);
  void AddPlatformCell(const TVector3f& A, const TVector3f& B);
  std::int32_t GetOrAddNode(const TVector3f& P, std::int32_t RoleId);
  std::int32_t AddEdge(std::int32_t A, std::int32_t B, std::int32_t Tag);
  void MarkReachable(std::int32_t Edge, std::int32_t Bit, std::int32_t Sign);
  void ConnectPoints(TCluster* Cluster, const std::vector<TVector3f>& Points);
  std::int32_t FindConnectionTarget(const TVector3f& P, const TVector3f& Normal, const std::vector<std::int32_t>& Candidates,
                                    double MinAdvance);
  void ConnectDownPoints();
  void MergeChains(std::int32_t Mask, std::int32_t NewTag);
  void CreateBars(std::int32_t Mask);

  std::unique_ptr<TSupportVoxelGrid> Grid;
  std::vector<TVector3f> Nodes;
  std::vector<TLatticeNodeRecord> NodeRecords;
  std::vector<TLatticeEdge> Edges;
  std::vector<std::vector<std::int32_t>> NodeEdges;

 private:
  using TBuckets = std::unordered_map<std::int64_t, std::vector<std::int32_t>>;
  std::int32_t FindNear(const TBuckets& Buckets, const std::vector<TVector3f>& Positions, const TVector3f& P) const;
  bool HasVerticalSegment(const TVector3f& P) const;
  void AddVerticalSegment(const TVector3f& Lo, const TVector3f& Hi);
  double BarOption(const char* Name) const;

  TBuckets _nodeBuckets;                 // lattice nodes by 1e-3 buckets
  std::vector<TVector3f> _points;        // connection points
  TBuckets _pointBuckets;
  std::unordered_map<std::int64_t, std::vector<std::array<float, 4>>> _segments;  // x, y, zlo, zhi by xy bucket
  TBuckets _candidateBuckets;            // lattice nodes by buckets of _candidateSize
  double _candidateSize = 1;
  std::int32_t _latticeNodeCount = 0;
};

TSupportActionClassEntry SupportActionClass_AdaptiveLattice();
