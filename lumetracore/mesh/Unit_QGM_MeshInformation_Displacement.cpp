/*
 * Keeps per-face relief ids, map coordinates and directions in step with a list of owned reliefs
 * while faces are copied, split, created, saved and loaded. Face records name a relief by its
 * 1-based place in the list, so whenever records come from elsewhere their ids are translated
 * through _idMap. AppendFrom builds that map and CopyFaceFrom uses it, so the append must come
 * first and for the same source. ReadFromStream fills a temporary map of its own and drops it at
 * the end. Reliefs not in use stay in the list but are left out of the stream.
 */
#include "Unit_QGM_MeshInformation_Displacement.h"

#include <cmath>

#include "Unit_QGM_MeshInformation_Distance.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"  // QGM_PermuteCornerRecord

namespace {
constexpr const char* kModule = "Unit_QGM_MeshInformation_Displacement";

// Corner data at P of the corners Old[0..2]; the direction re-normalised
// when longer than 0.0001.
TQGM_DisplacementCorner Interpolate(const TQGM_DisplacementCorner (&Old)[3], const TQGM_BarycentricPosition& P) {
  TQGM_DisplacementCorner R{};
  // Map coordinates are blended linearly and kept as they come, while the direction below is
  // brought back to unit length. At u = 0.5, v = 0 the result is halfway between corners 0 and 1.
  for (std::size_t c = 0; c < 2; ++c) R.UV[c] = QGM_InterpolateCorners(Old[0].UV[c], Old[1].UV[c], Old[2].UV[c], P);
  for (std::size_t c = 0; c < 3; ++c)
    R.Direction[c] = QGM_InterpolateCorners(Old[0].Direction[c], Old[1].Direction[c], Old[2].Direction[c], P);
  const float Length =
      std::sqrt(R.Direction[0] * R.Direction[0] + R.Direction[1] * R.Direction[1] + R.Direction[2] * R.Direction[2]);
  // Blending shortens directions: halfway between (1,0,0) and (0,1,0) lies (0.5,0.5,0), length
  // about 0.707, which becomes about (0.707,0.707,0). Opposite or zero directions can cancel to
  // almost nothing; those stay undivided, which avoids a division by zero.
  if (Length > 0.0001f) {
    for (std::size_t c = 0; c < 3; ++c) R.Direction[c] /= Length;
  }
  return R;
}
}  // namespace

bool QGM_RegisterDisplacementKind() {
  MeshInformationFactory()->RegisterKind(TQGM_MeshInformation_Displacement::ClassKind(), [](std::int32_t FaceCount) {
    return new TQGM_MeshInformation_Displacement(FaceCount);
  });
  return true;
}

TQGM_MeshInformation_Displacement::TQGM_MeshInformation_Displacement(std::int32_t FaceCount)
    : TQGM_RecordInformation(FaceCount) {}

TQGM_DisplacementReliefInfo* TQGM_MeshInformation_Displacement::GetRelief(std::int32_t Id) const {
  LUM_ASSERT(Id >= 1 && Id <= GetReliefCount(), kModule);
  TQGM_DisplacementReliefInfo* Relief = _reliefs[static_cast<std::size_t>(Id - 1)].get();
  // Ids and list places must agree, because face records store only the id and it is turned
  // straight into an index here.
  LUM_ASSERT(Relief->Id == Id, kModule);
  return Relief;
}

std::int32_t TQGM_MeshInformation_Displacement::GetUsedReliefCount() const {
  std::int32_t Count = 0;
  for (const auto& Relief : _reliefs) Count += Relief->IsUsed() ? 1 : 0;
  return Count;
}

std::int32_t TQGM_MeshInformation_Displacement::AddRelief(const TQGM_DisplacementReliefInfo* Relief) {
  // Face records hold the id in 16 bits and 0 means no relief, so 65535 is the highest id that
  // fits. The test runs before the append, so a refused relief leaves the list unchanged.
  if (GetReliefCount() >= 0xFFFF) throw EGeneralException("displacement: too many reliefs");
  _reliefs.push_back(TQGM_DisplacementReliefInfo::CreateCopy(Relief));
  // The copy arrives with the source's id. The count after the append is its own 1-based place,
  // which keeps the id rule that GetRelief asserts.
  _reliefs.back()->Id = GetReliefCount();
  return _reliefs.back()->Id;
}

void TQGM_MeshInformation_Displacement::AppendFrom(TQGM_MeshInformation* Source) {
  auto* From = dynamic_cast<TQGM_MeshInformation_Displacement*>(Source);
  LUM_ASSERT(From != nullptr, kModule);
  // Remembers which list the map was made for, so that CopyFaceFrom can assert that it is handed
  // the same source. A later append replaces the map, so copy the faces of one source before
  // appending the next.
  _idMap = TReliefInfoIDMap::CreateForList(&From->_reliefs);
  const std::int32_t Count = From->GetReliefCount();
  for (std::int32_t i = 1; i <= Count; ++i) {
    const TQGM_DisplacementReliefInfo* S = From->_reliefs[static_cast<std::size_t>(i - 1)].get();
    std::int32_t NewId = 0;
    if (S->IsUsed()) {
      // The search also sees reliefs added earlier in this loop, so two used source reliefs with
      // the same UUID end up under one id. Unused source reliefs skip the search and get an entry
      // of their own.
      for (const auto& Own : _reliefs) {
        if (Own->GetUUID().Equals(&S->GetUUID())) {
          NewId = Own->Id;
          break;
        }
      }
    }
    if (NewId == 0) {
      NewId = AddRelief(S);
      // The copy starts unused, whatever the source said, until CopyFaceFrom brings in a face that
      // refers to it. A relief no copied face needs is then not written to a stream.
      _reliefs.back()->SetUsed(false);
    }
    _idMap->SetEntry(i, NewId);
  }
}

void TQGM_MeshInformation_Displacement::SetFaceDefault(std::int32_t Face) {
  if (TQGM_DisplacementRecord* R = GetRecord(Face)) *R = {};
}

void TQGM_MeshInformation_Displacement::CopyFaceFrom(std::int32_t Face, TQGM_MeshInformation* Source,
                                                     std::int32_t SourceFace) {
  auto* From = dynamic_cast<TQGM_MeshInformation_Displacement*>(Source);
  LUM_ASSERT(From != nullptr, kModule);
  LUM_ASSERT(_idMap != nullptr && _idMap->GetList() == &From->_reliefs, kModule);
  // The record arrives with the source's relief id, which means nothing in this list until it is
  // translated below.
  TQGM_DisplacementRecord* R = CopyRecord<TQGM_MeshInformation_Displacement>(Face, Source, SourceFace);
  LUM_ASSERT(R != nullptr, kModule);
  if (R->ReliefId == 0) return;
  const std::int32_t Id = _idMap->GetEntry(R->ReliefId);
  R->ReliefId = static_cast<std::uint16_t>(Id);
  if (Id != 0) GetRelief(Id)->SetUsed(true);
}

TQGM_MeshInformation* TQGM_MeshInformation_Displacement::CreateEmpty(std::int32_t FaceCount) {
  // The new information has no reliefs and no id map, so AppendFrom must run on it before faces
  // are copied in.
  return new TQGM_MeshInformation_Displacement(FaceCount);
}

void TQGM_MeshInformation_Displacement::PermuteFaceCorners(std::int32_t Face, std::int32_t I0, std::int32_t I1,
                                                           std::int32_t I2) {
  if (TQGM_DisplacementRecord* R = GetRecord(Face)) {
    // Only the corner array is reordered; the relief id belongs to the whole face and stays.
    QGM_PermuteCornerRecord(R->Corners, sizeof(TQGM_DisplacementCorner), I0, I1, I2);
  }
}

std::int64_t TQGM_MeshInformation_Displacement::GetStreamSize() {
  // Must count exactly what WriteToStream writes. With 2 of 3 reliefs in use that is 64 + 2 x 76 =
  // 216 bytes plus the container.
  return QGM_DISPLACEMENT_HEADER_SIZE +
         static_cast<std::int64_t>(TQGM_DisplacementReliefInfo::GetRecordSize()) * GetUsedReliefCount() +
         GetContainer()->GetStreamSize();
}

void TQGM_MeshInformation_Displacement::WriteToStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  unsigned char Header[QGM_DISPLACEMENT_HEADER_SIZE] = {};
  QGM_PutField<std::uint32_t>(Header, 0, QGM_DISPLACEMENT_SIGN);
  QGM_PutField<std::uint32_t>(Header, 4, 1);
  QGM_PutField<std::int32_t>(Header, 8, GetUsedReliefCount());
  // The total is stored beside the used count because written reliefs keep their old ids, which
  // can be higher than the number written. The reader sizes its map by it.
  QGM_PutField<std::int32_t>(Header, 12, GetReliefCount());
  QGM_PutField<std::int64_t>(Header, 16, QGM_DISPLACEMENT_HEADER_SIZE);
  Stream->WriteBuffer(Header, sizeof(Header));
  for (const auto& Relief : _reliefs) {
    if (Relief->IsUsed()) Relief->WriteToStream(Stream);
  }
  GetContainer()->WriteToStream(Stream);
}

void TQGM_MeshInformation_Displacement::ReadFromStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  const std::int64_t Start = Stream->Position();
  unsigned char Header[QGM_DISPLACEMENT_HEADER_SIZE];
  Stream->ReadBuffer(Header, sizeof(Header));
  const std::int32_t Used = QGM_GetField<std::int32_t>(Header, 8);
  const std::int32_t Total = QGM_GetField<std::int32_t>(Header, 12);
  const std::int64_t HeaderSize = QGM_GetField<std::int64_t>(Header, 16);
  if (Used < 0 || Total < 0) throw EGeneralException("displacement: negative relief count");
  if (HeaderSize < QGM_DISPLACEMENT_HEADER_SIZE) throw EGeneralException("displacement: wrong header size");
  _idMap = std::make_unique<TReliefInfoIDMap>(Total);
  // Clears _idMap on every way out, including an exception from a read, so no map from a stream is
  // left for CopyFaceFrom to find.
  struct TDropMap {
    std::unique_ptr<TReliefInfoIDMap>& Map;
    ~TDropMap() { Map.reset(); }
  } Drop{_idMap};
  // A longer header is stepped over from where this form began: with a stored size of 80, reading
  // goes on at Start + 80.
  if (HeaderSize != QGM_DISPLACEMENT_HEADER_SIZE) Stream->SetPosition(Start + HeaderSize);
  for (std::int32_t r = 0; r < Used; ++r) {
    const std::unique_ptr<TQGM_DisplacementReliefInfo> Read = TQGM_DisplacementReliefInfo::CreateFromStream(Stream);
    // If reliefs 1 and 3 of 3 were written, reading into an empty list files them as 1 and 2, and
    // faces with id 3 are changed to 2 below.
    _idMap->SetEntry(Read->Id, AddRelief(Read.get()));
  }
  GetContainer()->ReadFromStream(Stream);
  // Every face id passes through the map: ids without a stored relief become 0.
  const std::int32_t Count = GetContainer()->GetCount();
  for (std::int32_t f = 0; f < Count; ++f) {
    TQGM_DisplacementRecord* R = GetRecord(f);
    R->ReliefId = static_cast<std::uint16_t>(_idMap->GetEntry(R->ReliefId));
  }
}

void TQGM_MeshInformation_Displacement::SplitFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup,
                                                  const TQGM_BarycentricPosition& P0,
                                                  const TQGM_BarycentricPosition& P1,
                                                  const TQGM_BarycentricPosition& P2) {
  const TQGM_DisplacementRecord* Old = BackedUp(Backup);
  TQGM_DisplacementRecord* R = GetRecord(Face);
  if (Old == nullptr || R == nullptr) return;
  // All three corners are computed from this copy, so writing corner 0 cannot disturb corners 1
  // and 2 even if Old and R are the same record.
  const TQGM_DisplacementRecord Saved = *Old;
  R->ReliefId = Saved.ReliefId;
  R->Corners[0] = Interpolate(Saved.Corners, P0);
  R->Corners[1] = Interpolate(Saved.Corners, P1);
  R->Corners[2] = Interpolate(Saved.Corners, P2);
}

void TQGM_MeshInformation_Displacement::InitNewFace(TQGM_Face* FaceRecord) {
  LUM_ASSERT(FaceRecord != nullptr, kModule);
  TQGM_DisplacementRecord* R = GetRecord(FaceRecord->index);
  LUM_ASSERT(R != nullptr, kModule);
  *R = {};
  bool Set[3] = {false, false, false};
  QGM_ForEachSharedCorner(FaceRecord, [&](std::int32_t i, std::int32_t Neighbour, std::int32_t j) {
    const TQGM_DisplacementRecord* N = GetRecord(Neighbour);
    // The first neighbour with a record decides the corner; one without a record leaves it open
    // for the next. Relief id and map coordinates stay zero, so the new face has no relief.
    if (N == nullptr || Set[i]) return;
    std::memcpy(R->Corners[i].Direction, N->Corners[j].Direction, sizeof(R->Corners[i].Direction));
    Set[i] = true;
  });
}

float TQGM_MeshInformation_Displacement::GetFaceValue(std::int32_t Face) {
  const TQGM_DisplacementRecord* R = GetRecord(Face);
  return R != nullptr ? static_cast<float>(R->ReliefId) : 0.0f;
}
