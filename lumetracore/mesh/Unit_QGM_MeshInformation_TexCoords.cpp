/*
 * Holds a texture id and three (u, v) pairs per face, plus the list of textures those ids refer
 * to. Each texture info names its image in the shared texture stream manager by UUID, so several
 * meshes can use one image. Textures enter through Append, which keeps the list, the id lookup and
 * the next id in step. When faces come from another mesh, AppendFrom must run before CopyFaceFrom,
 * because it fills the id translation that the face copies use. Splits compute coordinates from a
 * backed-up record, while new faces take theirs from neighbours.
 */
#include "Unit_QGM_MeshInformation_TexCoords.h"

#include <cmath>
#include <cstring>

#include "Unit_Assert.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_QGM_TriangleFrame.h"

namespace {
constexpr const char* kModule = "Unit_QGM_MeshInformation_TexCoords";

// Copies through memcpy because the packed layouts put fields at odd offsets, such as the uint32
// at byte 35 of a texture record, where a direct pointer access could be misaligned.
template <typename T>
void Put(unsigned char* Buffer, std::size_t Offset, T Value) {
  std::memcpy(Buffer + Offset, &Value, sizeof(T));
}

template <typename T>
T Get(const unsigned char* Buffer, std::size_t Offset) {
  T Value;
  std::memcpy(&Value, Buffer + Offset, sizeof(T));
  return Value;
}

void PutColor(unsigned char* Buffer, std::size_t Offset, const float (&C)[3]) { std::memcpy(Buffer + Offset, C, 12); }
void GetColor(const unsigned char* Buffer, std::size_t Offset, float (&C)[3]) { std::memcpy(C, Buffer + Offset, 12); }

float Clamp01(float X) {
  if (X < 0.0f) return 0.0f;
  if (X > 1.0f) return 1.0f;
  return X;  // NaN stays
}

// The face's record as it was before the split. The result may be null, and both split methods
// then leave the face as it is.
TQGM_TexCoordRecord* BackedUp(TQGM_MeshInformationBackupObject* Backup) {
  LUM_ASSERT(Backup != nullptr, kModule);
  return static_cast<TQGM_TexCoordRecord*>(Backup->GetRecord(TQGM_MeshInformation_TexCoords::ClassKind()));
}

// Treats the three (u, v) pairs as a triangle in the plane, so that a barycentric position in the
// face can be turned into a point in texture space.
void InitFrame(TQGM_TriangleFrame& Frame, const TQGM_TexCoordRecord& R) {
  QGM_TriangleFrameInit(Frame, {R.UV[0][0], R.UV[0][1]}, {R.UV[1][0], R.UV[1][1]}, {R.UV[2][0], R.UV[2][1]});
}

// Writes one corner only and leaves the texture id alone. A computed u of 1.2 is stored as 1, and
// one of -0.1 as 0.
void SetCorner(TQGM_TexCoordRecord& R, std::int32_t Corner, const TQGM_TriangleFrame& Frame,
               const TQGM_BarycentricPosition& P) {
  const TGF2DPoint Q = QGM_TriangleFramePointAt(Frame, P);
  R.UV[Corner][0] = Clamp01(Q[0]);
  R.UV[Corner][1] = Clamp01(Q[1]);
}

[[noreturn]] void Damaged(const char* What) { throw EGeneralException(std::string("texture coordinates: ") + What); }

// Runs during static initialisation, so kind 1 is registered without a call from outside.
const bool kRegistered = [] {
  MeshInformationFactory()->RegisterKind(TQGM_MeshInformation_TexCoords::ClassKind(), [](std::int32_t FaceCount) {
    return new TQGM_MeshInformation_TexCoords(FaceCount);
  });
  return true;
}();
}  // namespace

// The registration itself is done by the initialiser of kRegistered. Calling this function makes a
// static link keep this object file, and with it that initialiser.
bool QGM_RegisterTexCoordsKind() { return kRegistered; }

// ---------------------------------------------------------------------------
// Texture info

TQGM_MeshInformation_TexCoordTextureInfo::TQGM_MeshInformation_TexCoordTextureInfo(std::int32_t Id) : Id(Id) {
  // A random UUID instead of an empty one keeps unbound textures distinct when AppendFrom compares
  // them by UUID.
  _uuid.Assign(TUUID::CreateNew().get());
}

TQGM_MeshInformation_TexCoordTextureInfo::~TQGM_MeshInformation_TexCoordTextureInfo() {
  GetTextureStreamManager()->ReleaseReference(&_uuid);
}

TQGM_TextureStream* TQGM_MeshInformation_TexCoordTextureInfo::GetTextureStream() const {
  return GetTextureStreamManager()->FindTextureStreamByUUID(&_uuid);
}

// The new reference is taken before the old one is released. When the same stream is bound again
// its count goes from 1 to 2 and back to 1; in the other order it would drop to 0 in between. The
// release must also come before the assignment, since it needs the old UUID.
void TQGM_MeshInformation_TexCoordTextureInfo::SetTextureStream(TQGM_TextureStream* Stream) {
  TQGM_TextureStreamManager* Manager = GetTextureStreamManager();
  if (Stream != nullptr) Manager->AddReference(&Stream->GetUUID());
  Manager->ReleaseReference(&_uuid);
  _uuid.Assign(Stream != nullptr ? &Stream->GetUUID() : TUUID::CreateNew().get());
}

// Tries three ways in turn: a stream Source already knows, a file that Source can open, and last
// an empty placeholder. False does not mean that nothing was bound: a known stream, a file of
// unknown kind and the placeholder all return false after binding. Only a null Source leaves the
// binding untouched.
bool TQGM_MeshInformation_TexCoordTextureInfo::LoadTexture(const std::string& FileName,
                                                           TQGM_TextureDataSource* Source) {
  if (Source == nullptr) return false;
  if (TQGM_TextureStream* Known = Source->FindTextureStream(FileName)) {
    SetTextureStream(Known);
    return false;
  }
  TQGM_TextureStreamManager* Manager = GetTextureStreamManager();
  // Opened keeps ownership of the file stream, which is destroyed at the end of this block, after
  // the manager has taken it in.
  if (std::unique_ptr<TStream> Opened = Source->OpenTextureStream(FileName)) {
    const std::uint8_t Kind = QGM_TextureKindFromFileName(FileName);
    SetTextureStream(Manager->AddTextureStream(Opened.get(), Kind, FileName, false, nullptr));
    return Kind != QGM_TEXTURE_UNKNOWN;
  }
  // The placeholder gets an explicit UUID of its own, under which this texture is then bound.
  const std::unique_ptr<TUUID> Fresh = TUUID::CreateNew();
  SetTextureStream(
      Manager->AddTextureStream(new TFastMemoryStream(), QGM_TEXTURE_PLACEHOLDER, FileName, true, Fresh.get()));
  return false;
}

// Id is left out on purpose of the list: it belongs to the owning information, and changing it
// here would break the lookup by id.
void TQGM_MeshInformation_TexCoordTextureInfo::CopyPropertiesFrom(const TQGM_MeshInformation_TexCoordTextureInfo& Other) {
  DiffuseFlag = Other.DiffuseFlag;
  SpecularFlag = Other.SpecularFlag;
  ShininessFlag = Other.ShininessFlag;
  std::memcpy(Diffuse, Other.Diffuse, sizeof(Diffuse));
  std::memcpy(Specular, Other.Specular, sizeof(Specular));
  Value1 = Other.Value1;
  Value1Flag = Other.Value1Flag;
  Shininess = Other.Shininess;
  Value2 = Other.Value2;
  Value2Flag = Other.Value2Flag;
  std::memcpy(Color3, Other.Color3, sizeof(Color3));
  Color3Flag = Other.Color3Flag;
  Name = Other.Name;
  // Both infos then show the same UUID, with a reference for each. If Other is unbound, this one
  // gets a fresh UUID instead of sharing the other's.
  SetTextureStream(Other.GetTextureStream());
}

bool TQGM_MeshInformation_TexCoordTextureInfo::HasMaterialData() const {
  // The UUID is always present, so every texture counts as material data.
  return true;
}

void TQGM_MeshInformation_TexCoordTextureInfo::WriteToStream(TStream* Stream) const {
  LUM_ASSERT(Stream != nullptr, kModule);
  // Zeroed first, so the bytes 62 to 93, which no field covers, are written as zeros. The fields
  // are packed without gaps up to there: a colour at 11 takes 12 bytes and the next starts at 23.
  // The 16-byte UUID at 94 ends the record at 110.
  unsigned char R[QGM_TEXCOORDS_TEXTURE_RECORD_SIZE] = {};
  Put<std::int32_t>(R, 0, 1);
  Put<std::int32_t>(R, 4, Id);
  R[8] = DiffuseFlag ? 1 : 0;
  R[9] = SpecularFlag ? 1 : 0;
  R[10] = ShininessFlag ? 1 : 0;
  PutColor(R, 11, Diffuse);
  PutColor(R, 23, Specular);
  Put<std::uint32_t>(R, 35, Value1);
  R[39] = Value1Flag ? 1 : 0;
  Put<float>(R, 40, Shininess);
  Put<std::uint32_t>(R, 44, Value2);
  R[48] = Value2Flag ? 1 : 0;
  PutColor(R, 49, Color3);
  R[61] = Color3Flag ? 1 : 0;
  _uuid.GetBytes(R + 94);
  Stream->WriteBuffer(R, sizeof(R));
}

std::unique_ptr<TQGM_MeshInformation_TexCoordTextureInfo> TQGM_MeshInformation_TexCoordTextureInfo::CreateFromStream(
    TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  unsigned char R[QGM_TEXCOORDS_TEXTURE_RECORD_SIZE];
  Stream->ReadBuffer(R, sizeof(R));
  auto Info = std::make_unique<TQGM_MeshInformation_TexCoordTextureInfo>(Get<std::int32_t>(R, 4));
  Info->DiffuseFlag = R[8] != 0;
  Info->SpecularFlag = R[9] != 0;
  Info->ShininessFlag = R[10] != 0;
  GetColor(R, 11, Info->Diffuse);
  GetColor(R, 23, Info->Specular);
  Info->Value1 = Get<std::uint32_t>(R, 35);
  Info->Value1Flag = R[39] != 0;
  Info->Shininess = Get<float>(R, 40);
  Info->Value2 = Get<std::uint32_t>(R, 44);
  Info->Value2Flag = R[48] != 0;
  GetColor(R, 49, Info->Color3);
  Info->Color3Flag = R[61] != 0;
  // Read into a local UUID and bound only if the manager has the image. Otherwise the info keeps
  // the fresh UUID from its constructor, while its id and material values are still those read.
  TUUID Stored;
  Stored.SetBytes(R + 94);
  if (TQGM_TextureStream* S = GetTextureStreamManager()->FindTextureStreamByUUID(&Stored)) Info->SetTextureStream(S);
  return Info;
}

// ---------------------------------------------------------------------------
// Texture coordinates

TQGM_MeshInformation_TexCoords::TQGM_MeshInformation_TexCoords(std::int32_t FaceCount)
    : TQGM_MeshInformation(new TQGM_MeshInformationContainer_CompleteFaces(FaceCount, 26)) {}

// Takes a position in the list, counted from 0, and not a texture id; FindTexture looks up by id.
TQGM_MeshInformation_TexCoordTextureInfo* TQGM_MeshInformation_TexCoords::GetTexture(std::int32_t Index) {
  if (Index < 0 || Index >= GetTextureCount()) throw EGeneralException("invalid array index");
  return _textures[static_cast<std::size_t>(Index)].get();
}

TQGM_MeshInformation_TexCoordTextureInfo* TQGM_MeshInformation_TexCoords::FindTexture(std::int32_t Id) {
  return static_cast<TQGM_MeshInformation_TexCoordTextureInfo*>(_byId.Lookup(Id));
}

// The list owns the info and the id map holds a plain pointer to it, which stays valid when the
// vector grows because the infos live on the heap.
TQGM_MeshInformation_TexCoordTextureInfo* TQGM_MeshInformation_TexCoords::Append(
    std::unique_ptr<TQGM_MeshInformation_TexCoordTextureInfo> Info) {
  TQGM_MeshInformation_TexCoordTextureInfo* Result = Info.get();
  _byId.Insert(Result->Id, Result);
  _textures.push_back(std::move(Info));
  // Moves the next id past the largest one seen: adding id 7 while the next id is 3 makes it 8,
  // and adding id 2 afterwards leaves it at 8. At INT32_MAX it stays there, since adding 1 would
  // overflow.
  if (Result->Id >= _nextId) _nextId = Result->Id == INT32_MAX ? INT32_MAX : Result->Id + 1;
  return Result;
}

TQGM_MeshInformation_TexCoordTextureInfo* TQGM_MeshInformation_TexCoords::AddTexture() {
  return Append(std::make_unique<TQGM_MeshInformation_TexCoordTextureInfo>(_nextId));
}

TQGM_MeshInformation_TexCoordTextureInfo* TQGM_MeshInformation_TexCoords::AddTextureWithID(std::int32_t Id) {
  return Append(std::make_unique<TQGM_MeshInformation_TexCoordTextureInfo>(Id));
}

TQGM_TexCoordRecord* TQGM_MeshInformation_TexCoords::GetRecord(std::int32_t Face) {
  return static_cast<TQGM_TexCoordRecord*>(GetContainer()->GetFaceData(Face));
}

// Brings the textures of Source into this list and records for each source id the id it has here.
// A texture whose UUID is already present is not added again, so meshes that share an image share
// one entry.
void TQGM_MeshInformation_TexCoords::AppendFrom(TQGM_MeshInformation* Source) {
  auto* From = dynamic_cast<TQGM_MeshInformation_TexCoords*>(Source);
  LUM_ASSERT(From != nullptr, kModule);
  // The translation belongs to one source only. Entries left from an earlier source would send
  // equal ids to the wrong textures.
  _translation.Clear();
  for (const auto& S : From->_textures) {
    std::int32_t NewId = 0;
    for (std::size_t i = 0; i < _textures.size() && NewId == 0; ++i) {
      if (_textures[i]->GetUUID().Equals(&S->GetUUID())) NewId = static_cast<std::int32_t>(i) + 1;
    }
    if (NewId == 0) {
      NewId = GetTextureCount() + 1;
      Append(std::make_unique<TQGM_MeshInformation_TexCoordTextureInfo>(NewId))->CopyPropertiesFrom(*S);
    }
    _translation.Insert(S->Id, NewId);
  }
}

void TQGM_MeshInformation_TexCoords::SetFaceDefault(std::int32_t Face) {
  if (TQGM_TexCoordRecord* R = GetRecord(Face)) std::memset(R, 0, sizeof(*R));
}

// Relies on the translation left by the last AppendFrom, which must have been given the same
// Source. Coordinates are copied unchanged, but an id without translation becomes 0, so the face
// then has no texture.
void TQGM_MeshInformation_TexCoords::CopyFaceFrom(std::int32_t Face, TQGM_MeshInformation* Source,
                                                  std::int32_t SourceFace) {
  auto* From = dynamic_cast<TQGM_MeshInformation_TexCoords*>(Source);
  LUM_ASSERT(From != nullptr, kModule);
  const TQGM_TexCoordRecord* S = From->GetRecord(SourceFace);
  TQGM_TexCoordRecord* R = GetRecord(Face);
  if (S == nullptr || R == nullptr) return;
  *R = *S;
  std::int32_t Translated = 0;
  R->TextureId = _translation.Find(S->TextureId, Translated) ? static_cast<std::uint16_t>(Translated) : 0;
}

// Copies neither textures nor translation; only the next id is carried over. The textures come in
// later, for example through AppendFrom.
TQGM_MeshInformation* TQGM_MeshInformation_TexCoords::CreateEmpty(std::int32_t FaceCount) {
  auto* Info = new TQGM_MeshInformation_TexCoords(FaceCount);
  Info->_nextId = _nextId;
  return Info;
}

// New corner k takes the coordinates of old corner Ik: with (1, 2, 0) corner 0 gets those of old
// corner 1, and corner 2 those of old corner 0. The texture id stays.
void TQGM_MeshInformation_TexCoords::PermuteFaceCorners(std::int32_t Face, std::int32_t I0, std::int32_t I1,
                                                        std::int32_t I2) {
  TQGM_TexCoordRecord* R = GetRecord(Face);
  if (R == nullptr) return;
  LUM_ASSERT(I0 >= 0 && I0 <= 2 && I1 >= 0 && I1 <= 2 && I2 >= 0 && I2 <= 2, kModule);
  // Without this copy an early assignment would overwrite a corner that a later one still has to
  // read.
  const TQGM_TexCoordRecord Old = *R;
  const std::int32_t From[3] = {I0, I1, I2};
  for (std::int32_t k = 0; k < 3; ++k) {
    R->UV[k][0] = Old.UV[From[k]][0];
    R->UV[k][1] = Old.UV[From[k]][1];
  }
}

std::int64_t TQGM_MeshInformation_TexCoords::GetStreamSize() {
  return QGM_TEXCOORDS_HEADER_SIZE + static_cast<std::int64_t>(_textures.size()) * QGM_TEXCOORDS_TEXTURE_RECORD_SIZE +
         GetContainer()->GetStreamSize();
}

void TQGM_MeshInformation_TexCoords::WriteToStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  const auto Count = static_cast<std::int32_t>(_textures.size());
  unsigned char Header[QGM_TEXCOORDS_HEADER_SIZE] = {};
  Put<std::uint32_t>(Header, 0, QGM_TEXCOORDS_SIGN);
  Put<std::uint32_t>(Header, 4, 1);
  // With 3 textures the container starts at 60 + 330 = 390, counted from the start of this header.
  Put<std::uint32_t>(Header, 8,
                     static_cast<std::uint32_t>(QGM_TEXCOORDS_HEADER_SIZE) +
                         static_cast<std::uint32_t>(QGM_TEXCOORDS_TEXTURE_RECORD_SIZE) * static_cast<std::uint32_t>(Count));
  Put<std::int32_t>(Header, 12, Count);
  Put<std::uint32_t>(Header, 16, QGM_TEXCOORDS_HEADER_SIZE);
  Stream->WriteBuffer(Header, sizeof(Header));
  for (const auto& T : _textures) T->WriteToStream(Stream);
  GetContainer()->WriteToStream(Stream);
}

void TQGM_MeshInformation_TexCoords::ReadFromStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  // The offsets in the header count from here and not from the start of the stream, so the
  // information may lie anywhere within a larger stream.
  const std::int64_t Start = Stream->Position();
  const std::int64_t Total = Stream->Size() - Start;
  unsigned char Header[QGM_TEXCOORDS_HEADER_SIZE];
  if (Total < static_cast<std::int64_t>(sizeof(Header))) Damaged("truncated header");
  Stream->ReadBuffer(Header, sizeof(Header));
  const std::int64_t ContainerOffset = Get<std::uint32_t>(Header, 8);
  const std::int32_t Count = Get<std::int32_t>(Header, 12);
  const std::int64_t HeaderSize = Get<std::uint32_t>(Header, 16);
  // Checked before anything is created, so a damaged count raises an exception instead of filling
  // the list. Dividing the space left avoids a product that could overflow: with 300 bytes in all
  // and a header of 60, 240 / 110 allows at most 2 textures.
  if (Count < 0 || HeaderSize > Total ||
      Count > (Total - HeaderSize) / QGM_TEXCOORDS_TEXTURE_RECORD_SIZE || ContainerOffset > Total) {
    Damaged("texture table beyond the stream");
  }
  // Uses the stored header size and not the constant, so the table is found by what the header
  // says.
  Stream->SetPosition(Start + HeaderSize);
  for (std::int32_t i = 0; i < Count; ++i) Append(TQGM_MeshInformation_TexCoordTextureInfo::CreateFromStream(Stream));
  Stream->SetPosition(Start + ContainerOffset);
  GetContainer()->ReadFromStream(Stream);
  const std::int32_t Faces = GetContainer()->GetCount();
  // Gives each nonzero id used by a face an entry in the list, so that FindTexture succeeds for
  // it. An id shared by many faces is added once, as the later faces already find it.
  for (std::int32_t f = 0; f < Faces; ++f) {
    const std::int32_t Id = GetRecord(f)->TextureId;
    if (Id != 0 && FindTexture(Id) == nullptr) AddTextureWithID(Id);
  }
}

// Makes Face one piece of the split face: P0, P1 and P2 say where its corners lie in the old face.
// The coordinates come from the backup and not from the current record, which may already have
// been changed by the split.
void TQGM_MeshInformation_TexCoords::SplitFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup,
                                               const TQGM_BarycentricPosition& P0, const TQGM_BarycentricPosition& P1,
                                               const TQGM_BarycentricPosition& P2) {
  const TQGM_TexCoordRecord* Old = BackedUp(Backup);
  TQGM_TexCoordRecord* R = GetRecord(Face);
  if (Old == nullptr || R == nullptr) return;
  const TQGM_TexCoordRecord Saved = *Old;
  TQGM_TriangleFrame Frame;
  InitFrame(Frame, Saved);
  R->TextureId = Saved.TextureId;
  SetCorner(*R, 0, Frame, P0);
  SetCorner(*R, 1, Frame, P1);
  SetCorner(*R, 2, Frame, P2);
}

// Recomputes a single corner that has moved to P on the old face and leaves the other two. If Face
// has another texture than the backup, nothing changes, because the old coordinates would refer to
// a different image.
void TQGM_MeshInformation_TexCoords::SplitFaceAtEdge(std::int32_t Face, std::int32_t Corner,
                                                     TQGM_MeshInformationBackupObject* Backup,
                                                     const TQGM_BarycentricPosition& P) {
  const TQGM_TexCoordRecord* Old = BackedUp(Backup);
  TQGM_TexCoordRecord* R = GetRecord(Face);
  if (Old == nullptr || R == nullptr || Corner < 0 || Corner > 2 || R->TextureId != Old->TextureId) return;
  TQGM_TriangleFrame Frame;
  InitFrame(Frame, *Old);
  SetCorner(*R, Corner, Frame, P);
}

// Takes the texture from one neighbour and the coordinates from that neighbour and a second one
// with the same texture. Without any neighbour record the face's own record stays as it is.
void TQGM_MeshInformation_TexCoords::InitNewFace(TQGM_Face* FaceRecord) {
  LUM_ASSERT(FaceRecord != nullptr, kModule);
  LUM_ASSERT(FaceRecord->index >= 0 && FaceRecord->index < GetContainer()->GetCount(), kModule);
  const TQGM_FaceNeighbours Neighbours = QGM_GetFaceNeighbours(FaceRecord);
  const TQGM_TexCoordRecord* Records[3] = {};
  std::int32_t Chosen = -1;
  for (std::int32_t k = 0; k < 3; ++k) {
    if (Neighbours[static_cast<std::size_t>(k)] != nullptr) {
      Records[k] = GetRecord(Neighbours[static_cast<std::size_t>(k)]->index);
      // Ends at the last neighbour that has a record; this choice stands unless the vote below
      // finds two equal ids.
      if (Records[k] != nullptr) Chosen = k;
    }
  }
  if (Chosen < 0) return;
  // With three neighbours a texture that occurs at least twice wins. Ids 5, 7, 7 choose neighbour
  // 1 and ids 7, 5, 7 neighbour 0, while 5, 7, 8 have no majority and keep neighbour 2.
  if (Records[0] != nullptr && Records[1] != nullptr && Records[2] != nullptr) {
    if (Records[0]->TextureId == Records[1]->TextureId || Records[0]->TextureId == Records[2]->TextureId) {
      Chosen = 0;
    } else if (Records[1]->TextureId == Records[2]->TextureId) {
      Chosen = 1;
    }
  }
  TQGM_TexCoordRecord* R = GetRecord(FaceRecord->index);
  std::memset(R, 0, sizeof(*R));
  const std::uint16_t Texture = Records[Chosen]->TextureId;
  R->TextureId = Texture;
  const TQGM_Edge* Edge = QGM_GetFaceEdge(FaceRecord, Chosen);
  const TQGM_FaceNodes Nodes = QGM_GetFaceNodes(FaceRecord);
  // The node opposite the chosen edge. The chosen neighbour shares only the two nodes of that
  // edge, so the coordinates at this one must come from another neighbour.
  const TQGM_Node* Far = nullptr;
  for (const TQGM_Node* N : Nodes) {
    if (!QGM_EdgeTouchesNode(Edge, N)) Far = N;
  }
  std::int32_t Second = -1;
  for (std::int32_t k = 0; k < 3; ++k) {
    if (k != Chosen && Records[k] != nullptr && Records[k]->TextureId == Texture && Far != nullptr &&
        QGM_EdgeTouchesNode(QGM_GetFaceEdge(FaceRecord, k), Far)) {
      Second = k;
    }
  }
  // The third corner cannot be filled from the same image, so the face keeps its texture id with
  // all coordinates at zero.
  if (Second < 0) return;
  auto TakeCorner = [&](std::int32_t Corner, std::int32_t From) {
    const TQGM_Face* Neighbour = Neighbours[static_cast<std::size_t>(From)];
    // A node may have a different corner number in the neighbour, so it is looked up there. If it
    // is not found, the corner stays zero.
    const std::int32_t At = QGM_GetNodeIndexInFace(Nodes[static_cast<std::size_t>(Corner)], Neighbour);
    if (At < 0) return;
    R->UV[Corner][0] = Records[From]->UV[At][0];
    R->UV[Corner][1] = Records[From]->UV[At][1];
  };
  for (std::int32_t c = 0; c < 3; ++c) TakeCorner(c, Nodes[static_cast<std::size_t>(c)] == Far ? Second : Chosen);
}

// The id is at most 65535, which a single holds exactly, so different textures give different
// values.
float TQGM_MeshInformation_TexCoords::GetFaceValue(std::int32_t Face) {
  const TQGM_TexCoordRecord* R = GetRecord(Face);
  return R != nullptr ? static_cast<float>(R->TextureId) : 0.0f;
}

// Needs the same texture id, since equal coordinates in different images do not match. Then u and
// v must each differ by less than 0.0001: 0.5 and 0.50005 count as equal, 0.5 and 0.5002 do not. A
// NaN coordinate equals nothing, not even itself.
bool TQGM_MeshInformation_TexCoords::CornersEqual(std::int32_t FaceA, std::int32_t CornerA, std::int32_t FaceB,
                                                  std::int32_t CornerB) {
  const TQGM_TexCoordRecord* A = GetRecord(FaceA);
  const TQGM_TexCoordRecord* B = GetRecord(FaceB);
  if (A == nullptr || B == nullptr || CornerA < 0 || CornerA > 2 || CornerB < 0 || CornerB > 2) return false;
  return A->TextureId == B->TextureId && std::fabs(A->UV[CornerA][0] - B->UV[CornerB][0]) < 0.0001f &&
         std::fabs(A->UV[CornerA][1] - B->UV[CornerB][1]) < 0.0001f;
}
