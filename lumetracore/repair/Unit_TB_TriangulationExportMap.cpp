/*
 * Gathers output edges and faces in two record buffers and files which output edge stands for each
 * pair of triangulation edge and face. A pair goes into one of its face's three slots, or into a
 * hash map when they cannot take it, and a lookup tries the two places in that order. Faces keep
 * only edge ids, so a pair need not be filed before AddFace, only before its lookup.
 */
#include "Unit_TB_TriangulationExportMap.h"

#include <algorithm>

#include "Unit_Exceptions.h"

namespace {

constexpr std::int32_t kBlockSize = 256;

// The unsigned casts stop a negative id from spreading its sign bits into the other half: edge 1
// with face -1 gives 0x00000001FFFFFFFF.
std::uint64_t Key(std::int32_t EdgeId, std::int32_t FaceId) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(EdgeId)) << 32) | static_cast<std::uint32_t>(FaceId);
}

}  // namespace

TTB_TriangulationExportMap::TTB_TriangulationExportMap()
    : _edges(sizeof(TTB_ExportEdge), kBlockSize), _faces(sizeof(TTB_ExportFace), kBlockSize) {}

void TTB_TriangulationExportMap::ReserveFaces(std::int32_t Faces) {
  // A smaller count must not shrink the table, which would drop filed pairs.
  if (Faces <= 0 || static_cast<std::size_t>(Faces) <= _faceSlots.size()) return;
  std::array<TFaceSlot, 3> free;
  free.fill(TFaceSlot{kFreeSlot, 0});
  _faceSlots.resize(static_cast<std::size_t>(Faces), free);
}

std::int32_t TTB_TriangulationExportMap::AddEdge(std::int32_t NodeA, std::int32_t NodeB) {
  const std::int32_t index = _edges.Count;
  *static_cast<TTB_ExportEdge*>(_edges.NewRecord()) = TTB_ExportEdge{NodeA, NodeB};
  return index;
}

void TTB_TriangulationExportMap::SetFaceEdge(std::int32_t EdgeId, std::int32_t FaceId, std::int32_t OutputEdge) {
  if (FaceId >= 0 && EdgeId != kFreeSlot) {
    const auto face = static_cast<std::size_t>(FaceId);
    if (face >= _faceSlots.size()) {
      std::array<TFaceSlot, 3> free;
      free.fill(TFaceSlot{kFreeSlot, 0});
      // With 4 faces held, face 4 grows the table to 8 and face 20 to 21.
      _faceSlots.resize(std::max(face + 1, 2 * _faceSlots.size()), free);
    }
    // Slots fill from the front and are never freed, so a free slot proves that the edge is in no
    // later one.
    for (TFaceSlot& slot : _faceSlots[face]) {
      if (slot.Edge == EdgeId || slot.Edge == kFreeSlot) {
        slot = TFaceSlot{EdgeId, OutputEdge};
        return;
      }
    }
  }
  _overflow[Key(EdgeId, FaceId)] = OutputEdge;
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
  // An edge id equal to kFreeSlot would match an unused slot and return its 0, so such pairs live
  // in the overflow map.
  if (FaceId >= 0 && static_cast<std::size_t>(FaceId) < _faceSlots.size() && EdgeId != kFreeSlot)
    for (const TFaceSlot& slot : _faceSlots[static_cast<std::size_t>(FaceId)])
      if (slot.Edge == EdgeId) return slot.Output;
  const auto it = _overflow.find(Key(EdgeId, FaceId));
  if (it == _overflow.end()) throw EGeneralException("double edge not found!");
  return it->second;
}
