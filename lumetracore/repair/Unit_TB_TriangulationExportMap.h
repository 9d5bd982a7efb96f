// TTB_TriangulationExportMap: the edges and faces of a boolean result as the
// classification collects them, before they are written into the target
// mesh: output edges (node pairs, indexed by position), a map from
// (triangulation edge, face) to output edge, and output faces naming their
// edges by triangulation edge. FindFaceEdge raises EGeneralException
// "double edge not found!" for a pair never filed. Cost: AddEdge/AddFace
// O(1), SetFaceEdge/FindFaceEdge expected O(1). Thread safety: none.
#pragma once

#include <climits>
#include <cstdint>
#include <array>
#include <unordered_map>
#include <vector>

#include "Unit_GenericRecordBuffer.h"

struct TTB_ExportEdge {
  std::int32_t NodeA;
  std::int32_t NodeB;
};

struct TTB_ExportFace {
  std::int32_t Face;
  std::int32_t Edge0;  // triangulation edge ids, resolved with Face
  std::int32_t Edge1;
  std::int32_t Edge2;
  std::int32_t Tag;
};

class TTB_TriangulationExportMap {
 public:
  TTB_TriangulationExportMap();
  TTB_TriangulationExportMap(const TTB_TriangulationExportMap&) = delete;
  TTB_TriangulationExportMap& operator=(const TTB_TriangulationExportMap&) = delete;

  // Room for the edges of faces 0 .. Faces - 1 (the slots grow as needed
  // anyway; reserving saves their copies).
  void ReserveFaces(std::int32_t Faces);
  // Returns the new edge's index (the count before the call).
  std::int32_t AddEdge(std::int32_t NodeA, std::int32_t NodeB);
  // A second call for the same pair replaces the output edge.
  void SetFaceEdge(std::int32_t EdgeId, std::int32_t FaceId, std::int32_t OutputEdge);
  void AddFace(std::int32_t Face, std::int32_t Edge0, std::int32_t Edge1, std::int32_t Edge2, std::int32_t Tag);

  std::int32_t EdgeCount() const { return _edges.Count; }
  std::int32_t FaceCount() const { return _faces.Count; }
  // Null outside the range.
  const TTB_ExportEdge* GetEdge(std::int32_t Index) const;
  const TTB_ExportFace* GetFace(std::int32_t Index) const;
  std::int32_t FindFaceEdge(std::int32_t EdgeId, std::int32_t FaceId) const;

 private:
  // (edge id, face id) -> output edge: up to three edges in the face's own
  // slots (faces are dense indices), any further pair in the overflow map.
  struct TFaceSlot {
    std::int32_t Edge;
    std::int32_t Output;
  };
  static constexpr std::int32_t kFreeSlot = INT32_MIN;
  std::vector<std::array<TFaceSlot, 3>> _faceSlots;
  std::unordered_map<std::uint64_t, std::int32_t> _overflow;
  TGenericRecordBuffer _edges;
  TGenericRecordBuffer _faces;
};
