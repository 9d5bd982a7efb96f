// Per-face attribute layers of a mesh ("informations") and their owner.
//
// TQGM_MeshInformation keeps one fixed-size record per face, indexed by the
// face index, in a TQGM_MeshInformationContainer; every kind (0..12) derives
// from it and fills in its eighteen operations. TQGM_MeshInformationHandler
// (one per mesh, owned by the basic mesh) keeps the informations in step with
// every face edit and reads and writes them as one stream block:
//   header (80 bytes): sign 0x58DE26C1, version 1, A, 80, B, zero padding;
//   table A (A entries of 40 bytes) + the A first-group (kinds 0..4) forms;
//   table B + the B second-group forms.
//   entry: kind int32, offset int64 (from the block start), size int64,
//          registered flag int32, 16 zero bytes.
// A record container's stream form: sign 0x7AB13DC3, version 1, count, record
// size, 52, zero padding to 52 bytes, then the records raw.
//
// Reading outside data: the block reader bounds A, B, every offset and size
// by the bytes of the stream, reads each information inside its own entry
// and goes on at the next entry's offset, skips kinds it cannot create, and
// pads an information holding fewer records than the mesh has faces with
// defaults. A container refuses another sign, another record size or more
// records than bytes. Damaged data raises EGeneralException with a message
// starting "mesh information"; nothing is allocated beyond the stream's size.
//
// Faces are int32 indices; "corner" is a corner position 0..2.
// Missing required arguments are assertion failures naming this module.
// Threads: a handler belongs to its mesh (one thread at a time); the factory
// is read only after start-up except for kind registration.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_GenericRecordBuffer.h"
#include "Unit_IntMapRBTree.h"
#include "Unit_Object.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_Stream.h"
#include "Unit_XmlNode.h"

constexpr std::int32_t QGM_INFORMATION_KIND_COUNT = 13;
constexpr std::uint32_t QGM_INFORMATION_BLOCK_SIGN = 0x58DE26C1u;
constexpr std::uint32_t QGM_INFORMATION_BLOCK_HEADER_SIZE = 80;
constexpr std::uint32_t QGM_INFORMATION_ENTRY_SIZE = 40;
constexpr std::uint32_t QGM_INFORMATION_CONTAINER_SIGN = 0x7AB13DC3u;
constexpr std::uint32_t QGM_INFORMATION_CONTAINER_HEADER_SIZE = 52;

class TQGM_MeshInformationBackupObject;

// A barycentric position: weight 1 - u - v on corner 0, u on 1, v on 2.
struct TQGM_BarycentricPosition {
  float u;
  float v;
};

// Bit k set selects kind k; 0 means all kinds.
using TQGM_InformationKindSet = std::uint32_t;

class TQGM_MeshInformationContainer : public TObject {
 public:
  virtual std::int32_t GetCount();
  // Appends one record (NewCount = the count afterwards); none here.
  virtual void* AppendFace(std::int32_t NewCount);
  // None outside 0..count - 1; none here.
  virtual void* GetFaceData(std::int32_t Index);
  virtual std::int64_t GetStreamSize();
  virtual void WriteToStream(TStream* Stream);
  virtual void ReadFromStream(TStream* Stream);
  virtual void Clear();
};

// One record of RecordSize bytes per face, 32 records per block; records
// never move. New records are zero bytes.
class TQGM_MeshInformationContainer_CompleteFaces : public TQGM_MeshInformationContainer {
 public:
  TQGM_MeshInformationContainer_CompleteFaces(std::int32_t FaceCount, std::int32_t RecordSize);
  std::int32_t GetCount() override;
  void* AppendFace(std::int32_t NewCount) override;
  void* GetFaceData(std::int32_t Index) override;
  std::int64_t GetStreamSize() override;
  void WriteToStream(TStream* Stream) override;
  // Refuses another sign or record size and more records than bytes left.
  void ReadFromStream(TStream* Stream) override;
  void Clear() override;
  std::int32_t GetRecordSize() const { return _records.RecordSize; }

 private:
  TGenericRecordBuffer _records;
};

// Containers that all hold the same number of records.
class TQGM_MeshInformationContainer_Multi : public TQGM_MeshInformationContainer {
 public:
  // Takes ownership; raises "multi information container count mismatch"
  // when its count differs from the containers present.
  void AddContainer(TQGM_MeshInformationContainer* Container);
  std::int32_t GetContainerCount() const { return static_cast<std::int32_t>(_containers.size()); }
  TQGM_MeshInformationContainer* GetContainer(std::int32_t Index);
  std::int32_t GetCount() override;
  void* AppendFace(std::int32_t NewCount) override;
  void* GetFaceData(std::int32_t Index) override;
  std::int64_t GetStreamSize() override;
  void WriteToStream(TStream* Stream) override;
  void ReadFromStream(TStream* Stream) override;
  void Clear() override;

 private:
  std::vector<std::unique_ptr<TQGM_MeshInformationContainer>> _containers;
};

class TQGM_MeshInformation : public TObject {
 public:
  // Takes ownership of the container (required).
  explicit TQGM_MeshInformation(TQGM_MeshInformationContainer* Container);
  TQGM_MeshInformationContainer* GetContainer() const { return _container.get(); }

  virtual void AppendFrom(TQGM_MeshInformation* Source);
  // Raises "mesh information does not support face data" here.
  virtual void SetFaceDefault(std::int32_t Face);
  virtual std::int32_t GetKind() const = 0;
  virtual void CopyFaceFrom(std::int32_t Face, TQGM_MeshInformation* Source, std::int32_t SourceFace);
  virtual TQGM_MeshInformation* CreateEmpty(std::int32_t FaceCount) = 0;
  // New corner k takes the data of old corner Ik.
  virtual void PermuteFaceCorners(std::int32_t Face, std::int32_t I0, std::int32_t I1, std::int32_t I2);
  virtual void ClearFace(std::int32_t Face);
  virtual std::int64_t GetStreamSize() = 0;
  virtual void WriteToStream(TStream* Stream) = 0;
  virtual void ReadFromStream(TStream* Stream) = 0;
  virtual std::int32_t GetRecordSize();
  virtual void BackupFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup);
  virtual void RestoreFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup);
  virtual void SplitFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup,
                         const TQGM_BarycentricPosition& P0, const TQGM_BarycentricPosition& P1,
                         const TQGM_BarycentricPosition& P2);
  virtual void InitNewFace(TQGM_Face* FaceRecord);
  virtual float GetFaceValue(std::int32_t Face);
  virtual bool CornersEqual(std::int32_t FaceA, std::int32_t CornerA, std::int32_t FaceB, std::int32_t CornerB);
  virtual void SplitFaceAtEdge(std::int32_t Face, std::int32_t Corner, TQGM_MeshInformationBackupObject* Backup,
                               const TQGM_BarycentricPosition& P);

 private:
  std::unique_ptr<TQGM_MeshInformationContainer> _container;
};

// The saved records of one face: one buffer, one area per kind (or none).
class TQGM_MeshInformationBackupObject : public TObject {
 public:
  explicit TQGM_MeshInformationBackupObject(std::int32_t Size);
  // The area of a kind; null outside 0..12 or without an area.
  void* GetRecord(std::int32_t Kind);
  void SetArea(std::int32_t Kind, std::int32_t Offset);
  std::int32_t GetSize() const { return static_cast<std::int32_t>(_buffer.size()); }

 private:
  std::vector<unsigned char> _buffer;
  std::int32_t _offsets[QGM_INFORMATION_KIND_COUNT];
};

class TQGM_MeshInformationHandler : public TObject {
 public:
  TQGM_MeshInformationHandler();
  ~TQGM_MeshInformationHandler() override;
  TQGM_MeshInformationHandler(const TQGM_MeshInformationHandler&) = delete;
  TQGM_MeshInformationHandler& operator=(const TQGM_MeshInformationHandler&) = delete;

  // Takes ownership; the last one added of a kind is the registered one.
  void AddInformation(TQGM_MeshInformation* Info);
  std::int32_t GetInformationCount() const { return static_cast<std::int32_t>(_informations.size()); }
  TQGM_MeshInformation* GetInformationByIndex(std::int32_t I);
  // The registered information of a kind; null outside 0..12 or when none.
  TQGM_MeshInformation* GetInformation(std::int32_t Kind);
  template <typename TInformation>
  TInformation* GetInformationOf() {
    return static_cast<TInformation*>(GetInformation(TInformation::ClassKind()));
  }
  bool IsFirstGroupKind(std::int32_t Kind);

  void SetFaceCount(std::int32_t NewCount);
  void DeleteFace(std::int32_t Face);
  void PermuteFaceCorners(std::int32_t Face, std::int32_t I0, std::int32_t I1, std::int32_t I2);
  void CopyFace(std::int32_t Face, TQGM_MeshInformationHandler* SourceHandler, std::int32_t SourceFace);
  // FaceCount: the receiving mesh's face count before faces are appended.
  void AppendFrom(TQGM_MeshInformationHandler* SourceHandler, std::int32_t FaceCount);
  float GetFaceValue(std::int32_t Face);
  // A new backup object owned by the caller.
  TQGM_MeshInformationBackupObject* BackupFace(std::int32_t Face, TQGM_InformationKindSet Kinds);
  void SplitFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup, const TQGM_BarycentricPosition& P0,
                 const TQGM_BarycentricPosition& P1, const TQGM_BarycentricPosition& P2);
  void InitNewFace(TQGM_Face* FaceRecord);

  std::int64_t GetStreamSize();
  void WriteToStream(TStream* Stream);
  // FaceCount: the mesh's face count; every information read ends with that
  // many records (fewer are padded with defaults, more are refused).
  void ReadFromStream(TStream* Stream, std::int32_t FaceCount);

 private:
  std::vector<std::unique_ptr<TQGM_MeshInformation>> _informations;
  TQGM_MeshInformation* _kinds[QGM_INFORMATION_KIND_COUNT] = {};
  TIntMapRBTree _firstGroupKinds;
};

class TQGM_AbstractMeshInformationFactory : public TObject {
 public:
  // A new information of Kind with FaceCount default records; null for a
  // kind this factory cannot make.
  virtual TQGM_MeshInformation* CreateInformation(std::int32_t Kind, std::int32_t FaceCount) = 0;
};

// Makes informations by kind number from a table that every kind module
// fills when it is built (RegisterKind). Kinds outside 0..12 give none.
class TQGM_MeshInformationFactory : public TQGM_AbstractMeshInformationFactory {
 public:
  using TCreateFunction = std::function<TQGM_MeshInformation*(std::int32_t FaceCount)>;
  TQGM_MeshInformation* CreateInformation(std::int32_t Kind, std::int32_t FaceCount) override;
  // Replaces the maker of Kind (0..12, asserted); an empty function removes
  // it. Returns the maker it replaced, so that a caller can put it back.
  TCreateFunction RegisterKind(std::int32_t Kind, TCreateFunction Create);

 private:
  TCreateFunction _makers[QGM_INFORMATION_KIND_COUNT];
};

// The process-wide factory, made before first use and never freed.
TQGM_MeshInformationFactory* MeshInformationFactory();

// Kind stream-form helpers: a header of HeaderSize bytes (sign, version,
// header size, zero padding), and its check on reading (sign and header size
// must match, the header must fit in the stream; raises EGeneralException).
void QGM_WriteInformationHeader(TStream* Stream, std::uint32_t Sign, std::uint32_t Version,
                                std::uint32_t HeaderSize);
void QGM_ReadInformationHeader(TStream* Stream, std::uint32_t Sign, std::uint32_t HeaderSize);

// Little-endian fields of stream-form headers.
template <typename T>
void QGM_PutField(unsigned char* Buffer, std::size_t Offset, T Value) {
  std::memcpy(Buffer + Offset, &Value, sizeof(T));
}
template <typename T>
T QGM_GetField(const unsigned char* Buffer, std::size_t Offset) {
  T Value;
  std::memcpy(&Value, Buffer + Offset, sizeof(T));
  return Value;
}

// Reads Size bytes of Source into Target in pieces of at most 64 KiB, so a
// damaged size costs no more memory than the bytes that really arrive (the
// source may not know its size, as an inflating reader). A negative size or
// a short read raises EGeneralException ("mesh information ...").
void QGM_ReadStreamBytes(TStream* Source, std::int64_t Size, TStream* Target);
// An XML document of the next Size bytes of Source, read as above.
std::unique_ptr<TXMLFile> QGM_ReadXMLBytes(TStream* Source, std::int64_t Size);

// For every face across the edges 0, 1, 2 of FaceRecord (in that order, when
// there is one) and every corner j of it on the node of corner i of
// FaceRecord: Visit(i, the neighbour's index, j).
void QGM_ForEachSharedCorner(const TQGM_Face* FaceRecord,
                             const std::function<void(std::int32_t, std::int32_t, std::int32_t)>& Visit);

// A kind with one plain TRecord per face (trivially copyable, no padding):
// typed access, the record size and the backed-up record.
template <typename TRecord>
class TQGM_RecordInformation : public TQGM_MeshInformation {
 public:
  explicit TQGM_RecordInformation(std::int32_t FaceCount)
      : TQGM_MeshInformation(
            new TQGM_MeshInformationContainer_CompleteFaces(FaceCount, static_cast<std::int32_t>(sizeof(TRecord)))) {}
  // The record of Face; null outside the records.
  TRecord* GetRecord(std::int32_t Face) { return static_cast<TRecord*>(GetContainer()->GetFaceData(Face)); }
  std::int32_t GetRecordSize() override { return static_cast<std::int32_t>(sizeof(TRecord)); }

 protected:
  // The kind's area of Backup (required); null when it has none.
  const TRecord* BackedUp(TQGM_MeshInformationBackupObject* Backup) {
    LUM_ASSERT(Backup != nullptr, "Unit_QGM_MeshInformation");
    return static_cast<const TRecord*>(Backup->GetRecord(GetKind()));
  }
  // Source's record of SourceFace; Source must be a TKind (asserted).
  template <typename TKind>
  static TRecord* SourceRecord(TQGM_MeshInformation* Source, std::int32_t SourceFace) {
    auto* From = dynamic_cast<TKind*>(Source);
    LUM_ASSERT(From != nullptr, "Unit_QGM_MeshInformation");
    return From->GetRecord(SourceFace);
  }
  // Copies Source's record of SourceFace into Face's (when both exist); the copy or null.
  template <typename TKind>
  TRecord* CopyRecord(std::int32_t Face, TQGM_MeshInformation* Source, std::int32_t SourceFace) {
    const TRecord* From = SourceRecord<TKind>(Source, SourceFace);
    TRecord* To = GetRecord(Face);
    if (From == nullptr || To == nullptr) return nullptr;
    std::memcpy(To, From, sizeof(TRecord));
    return To;
  }
  // Face takes its backed-up record (when both exist).
  void RestoreBackedUp(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup) {
    const TRecord* Old = BackedUp(Backup);
    TRecord* R = GetRecord(Face);
    if (Old != nullptr && R != nullptr) std::memcpy(R, Old, sizeof(TRecord));
  }
  // The record of the last face across the edges 0, 1, 2 of FaceRecord
  // that has one; Default without. FaceRecord's own record must exist.
  void TakeLastNeighbourRecord(const TQGM_Face* FaceRecord, const TRecord& Default) {
    LUM_ASSERT(FaceRecord != nullptr, "Unit_QGM_MeshInformation");
    TRecord* R = GetRecord(FaceRecord->index);
    LUM_ASSERT(R != nullptr, "Unit_QGM_MeshInformation");
    TRecord Value = Default;
    for (const TQGM_Face* N : QGM_GetFaceNeighbours(FaceRecord)) {
      if (N == nullptr) continue;
      if (const TRecord* Other = GetRecord(N->index)) Value = *Other;
    }
    *R = Value;
  }
  // Both faces have records and they are equal byte for byte.
  bool RecordsEqual(std::int32_t FaceA, std::int32_t FaceB) {
    const TRecord* A = GetRecord(FaceA);
    const TRecord* B = GetRecord(FaceB);
    return A != nullptr && B != nullptr && std::memcmp(A, B, sizeof(TRecord)) == 0;
  }
};
