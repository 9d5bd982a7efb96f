#include "Unit_TB_TriangulationExportMap.h"

#include "Unit_Exceptions.h"

namespace {

constexpr std::int32_t kBlockSize = 256;

std::uint64_t Key(std::int32_t EdgeId, std::int32_t FaceId) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(EdgeId)) << 32) | static_cast<std::uint32_t>(FaceId);
}

}  // namespace

TTB_TriangulationExportMap::TTB_TriangulationExportMap()
    : _edges(sizeof(TTB_ExportEdge), kBlockSize), _faces(sizeof(TTB_ExportFace), kBlockSize) {}

std::int32_t TTB_TriangulationExportMap::AddEdge(std::int32_t NodeA, std::int32_t NodeB) {
  const std::int32_t index = _edges.Count;
  *static_cast<TTB_ExportEdge*>(_edges.NewRecord()) = TTB_ExportEdge{NodeA, NodeB};
  return index;
}

void TTB_TriangulationExportMap::SetFaceEdge(std::int32_t EdgeId, std::int32_t FaceId, std::int32_t OutputEdge) {
  _faceEdges[Key(EdgeId, FaceId)] = OutputEdge;
}

void TTB_TriangulationExportMap::AddFace(std::int32_t Face, std::int32_t Edge0, std::int32_t Edge1,
                                         std::int32_t Edge2, std::int32_t Tag) {
  *static_cast<TTB_ExportFace*>(_faces.NewRecord()) = TTB_ExportFace{Face, Edge0, Edge1, Edge2, Tag};
}

const TTB_ExportEdge* TTB_TriangulationExportMap::GetEdge(std::int32_t Index) const {
  return static_cast<const TTB_ExportEdge*>(_edges.GetRecord(Index));
}

const TTB_ExportFace* TTB_TriangulationExportMap::GetFace(std::int32_t Index) const {
  return static_cast<const TTB_ExportFace*>(_faces.GetRecord(Index));
}

std::int32_t TTB_TriangulationExportMap::FindFaceEdge(std::int32_t EdgeId, std::int32_t FaceId) const {
  const auto it = _faceEdges.find(Key(EdgeId, FaceId));
  if (it == _faceEdges.end()) throw EGeneralException("double edge not found!");
  return it->second;
}
