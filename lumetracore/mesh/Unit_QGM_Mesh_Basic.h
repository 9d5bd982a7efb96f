// TQGM_BasicMesh: the record store of a triangle mesh.
//
// Owns its node, edge and face records in blocks of 512 that are allocated
// zero-filled as the mesh grows and never moved, so record pointers stay
// valid for the mesh's life; record i lives in block i / 512 at i % 512.
// Records are never reused here (deleted records stay at their index). The
// mesh also owns its information handler (per-face attributes) and a cached
// list of shells that is rebuilt after any face change.
//
// Whole-store operations: exact and compacting copies, shell search (tags
// 2k - 1 and 2k give shell k and the orientation class relative to its seed),
// hole search, inversion and consistent orientation, joins at a common edge,
// the copy of a tagged face set, and the MD5 geometry hash of the edges.
// They use the records' tag fields as working state and leave their marks.
//
// Input: record arguments are required (assertion failures otherwise).
// Indices outside 0..count - 1 raise "invalid array index".
// Cancel checks (FindHoles): polled every 100 edges and every 10000 walking
// steps; a true answer raises ECalculationTerminated.
// Cost: linear in the record counts (shell and hole search, hash, copies).
// Threads: none; one thread at a time per mesh.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Unit_PackedBitArray.h"
#include "Unit_Progress.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_QGM_MeshHole.h"
#include "Unit_QGM_MeshInformation.h"

class TSTLFile;
class TAsciiSTL;

class TQGM_BasicMesh : public TQGM_VirtualMesh {
 public:
  static constexpr std::int32_t kBlockSize = 512;

  TQGM_BasicMesh();
  ~TQGM_BasicMesh() override;
  TQGM_BasicMesh(const TQGM_BasicMesh&) = delete;
  TQGM_BasicMesh& operator=(const TQGM_BasicMesh&) = delete;

  // A compacted copy of the valid part of Source (AddMesh without matrix).
  static std::unique_ptr<TQGM_BasicMesh> CreateFromMesh(TQGM_VirtualMesh* Source);
  // Record for record: indices, tags and deleted records are kept. Source's
  // node tags must equal its node indices (assertion).
  static std::unique_ptr<TQGM_BasicMesh> CreateExactCopy(TQGM_VirtualMesh* Source);
  // Defined by the native-stream and STL-reading modules.
  static std::unique_ptr<TQGM_BasicMesh> CreateFromQCMStream(TStream* Stream);
  static std::unique_ptr<TQGM_BasicMesh> CreateFromSTLFile(TSTLFile* Reader, const TProgressEvent& Progress);
  static std::unique_ptr<TQGM_BasicMesh> CreateFromAsciiSTL(TAsciiSTL* Reader, bool Clear, std::int32_t Solid,
                                                            const TProgressEvent& Progress);

  TQGM_Node* GetNode(std::int32_t Index) override;
  TQGM_Edge* GetEdge(std::int32_t Index) override;
  TQGM_Face* GetFace(std::int32_t Index) override;
  std::int32_t GetNodeCount() override { return _nodeCount; }
  std::int32_t GetEdgeCount() override { return _edgeCount; }
  std::int32_t GetFaceCount() override { return _faceCount; }
  TQGM_Node* AddNode() override;
  TQGM_Edge* AddEdge(TQGM_Node* Node0, TQGM_Node* Node1) override;
  TQGM_Face* AddFace(TQGM_Edge* Edge0, TQGM_Edge* Edge1, TQGM_Edge* Edge2) override;
  // The native "MESH" layout, the QCM format and binary STL facets. QCM
  // keeps positions on the grid 0.00001 x scale around the centre of the
  // nodes' box, with the scale a power of two fitted to the box's half
  // extent: a position reads back within half a grid step, below 5e-10 of
  // the model's extent whatever its size, but not always as the same
  // single (fixed-point coding cannot hold every single: a coordinate finer
  // than the grid moves onto it). A node coordinate that is not finite
  // raises EGeneralException.
  void SaveToStream(TStream* Stream, const TMMatrix* Matrix) override;
  void SaveToQCMStream(TStream* Stream, bool WithTextures, const TMMatrix* Matrix) override;
  void SaveToSTLStream(TSTLWriter* Writer, const TMMatrix* Matrix, const TProgressEvent& Progress,
                       bool WithColours) override;
  // MD5 over every edge (deleted ones too): node0 then node1, each as three
  // little-endian int32 round(100000 x) (single, ties to even, low 32 bits;
  // NaN and values beyond the int64 range give INT32_MIN). 16 zero bytes
  // when the mesh never had a face.
  void CalcGeometryHash(unsigned char (&Digest)[16]) override;

  TQGM_MeshInformation* GetInformation(std::int32_t Kind) override;
  TQGM_MeshInformationHandler* GetInformationHandler() override { return _handler.get(); }
  TQGM_MeshInformationHandler* GetOrCreateInformationHandler() override;
  void FreeInformationHandler() override;
  // Takes ownership (required).
  void AddInformation(TQGM_MeshInformation* Information);

  // The next edge or face record, zeroed, index set, not linked.
  TQGM_Edge* AllocEdge();
  TQGM_Face* AllocFace();
  // An edge already holding two faces is an assertion failure.
  void LinkFaceToEdge(TQGM_Face* Face, TQGM_Edge* Edge);
  void UnlinkFaceFromEdge(TQGM_Face* Face, TQGM_Edge* Edge);

  std::int32_t GetShellCount();
  TQGM_Face* GetShellSeedFace(std::int32_t Index);
  bool AllEdgesHaveTwoFaces() { return IsClosed(); }
  // The closed border loops; the caller owns the list.
  std::unique_ptr<TMeshHoleList> FindHoles(const TCancelQuery& Cancel);
  // Border loops of the region of faces tagged Value, walked along Edges.
  std::unique_ptr<TMeshHoleList> TraceTaggedBorderLoops(std::int32_t Value, const std::vector<TQGM_Edge*>& Edges);
  void InvertFace(TQGM_Face* Face);
  // Makes each orientable component consistent by flipping its smaller-area
  // class; only faces set in Selection flip when one is given.
  void OrientFacesConsistently(const TPackedBitArray* Selection);
  // True when no valid face disagrees in orientation with a neighbour across
  // a two-face edge (then OrientFacesConsistently flips nothing). Reads only.
  bool AgreesWithAllNeighbours();
  void JoinFacesAtCommonEdge(TQGM_Face* A, TQGM_Face* B);
  // Copies the valid faces tagged Value; copied faces and edges carry the
  // source index in their tags.
  void CopyTaggedFacesTo(TQGM_VirtualMesh* Target, std::int32_t Value, const TMMatrix* Matrix);
  // Copies the valid faces Keep accepts, under Matrix when given: nodes and
  // edges in the order of their first use, copied faces and edges carrying the
  // source index in their tags. Node tags must hold node indices; this mesh is
  // only read, so several threads may copy from it at once.
  void CopyFacesTo(TQGM_VirtualMesh* Target, const std::function<bool(const TQGM_Face*)>& Keep,
                   const TMMatrix* Matrix);
  std::int64_t GetMemorySize() const;
  bool IsModified() const { return _modified; }

 private:
  // CreateFromMesh's copy when the source is a record store: the records
  // written straight into the blocks of this empty mesh.
  void CopyValidRecordsFrom(TQGM_BasicMesh& Source);
  void FindShells();
  std::unique_ptr<TMeshHoleList> TraceLoops(const std::vector<TQGM_Edge*>* Edges, std::int32_t StartTag,
                                            std::int32_t DoneTag, bool OnlyTagged, std::int32_t FaceTag,
                                            const TCancelQuery* Cancel);

  std::vector<std::unique_ptr<TQGM_Node[]>> _nodeBlocks;
  std::vector<std::unique_ptr<TQGM_Edge[]>> _edgeBlocks;
  std::vector<std::unique_ptr<TQGM_Face[]>> _faceBlocks;
  std::int32_t _nodeCount = 0;
  std::int32_t _edgeCount = 0;
  std::int32_t _faceCount = 0;
  std::vector<TQGM_Face*> _shells;
  bool _modified = true;
  std::unique_ptr<TQGM_MeshInformationHandler> _handler;
};
