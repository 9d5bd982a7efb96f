// TQGM_MeshWriter_3MF: the mesh writer kind 13 ("3mf"). It writes the
// entries of a mesh container as one 3MF package built through lib3mf
// (TLib3MF, loaded at run time); it writes no bytes of its own.
//
// The model gets one mesh object per mesh-manager entry (entries sharing a
// mesh share the object and differ in their build items' transforms). An
// object is filled from a copy of the mesh, repaired with
// SeparateMultipleEdges and SplitNonManifoldNodes, as one vertex and one
// triangle array in the mesh's own coordinates; its UUID and part number are
// the mesh entry's UUID text (or its name when that is a UUID text; a UUID
// the library refuses is replaced by a fresh one, once), its name the
// container entry's name. Per-face colours, base materials and texture
// coordinates become the object's properties (the first kind written sets
// the default property; a mesh without faces gets none); textures become
// parts "/3D/Textures/<uuid hex>.png|.jpg" (other image kinds: A007); load
// cases become per-triangle loads through the load-case handler. Build items
// follow the container's root group (filled with every entry for the call
// when it is empty): one per entry, with the entry's matrix, the entry's name
// as part number and its UUID; an entry flagged as no-build zone
// (AttachmentFlag) gets none and is listed in the information attachment.
//
// Supports: an entry whose support mesh has faces gets, once per support
// mesh, an open-support object (type 2, name + "_opensupport") and a
// closed-support object (type 3, name + "_closedsupport") split by bit 0 of
// the second byte of each face's support record (a kind without faces gets
// no object), and its own components object (the part under the entry's
// matrix, the supports under the support matrix) that its build item refers
// to without a transform. The support mesh itself is not changed (the split
// works on a private copy). The entry receives the support objects' and the
// components object's UUID texts. A support mesh without faces counts as no
// support. A support mesh with support information adds one element to
// "/Support/supportstructures.xml" (TSupportInfoWriter) holding its support
// document re-based by the support generator; a document that cannot be
// re-based fails the export.
//
// Attachments (added by EndWrite in this order, each only with content):
// surface regions of load cases, history (one child per mesh object named by
// its UUID text, prefixed with "_" where the text does not start as an XML
// name, with "partnumber"), parametric parts (mesh entries carrying a
// T3MFAttachedObject of kind 2), support structures, the package thumbnail
// (PNG), library information (no-build zones).
//
// Unit: millimetre, the library's default, unless the library's text of a
// position (6 decimals) would put two distinct corners of a face of a part
// or support mesh on one position, or change a mesh's volume by more than
// 1e-6 of it (models below about 0.1 mm): then the model is written in
// micrometres (positions, build-item and component translations and
// no-build-zone matrices times 1000; load-case values are not rescaled).
// Where even micrometre text does that (models below about 1e-3 mm), or a
// support document would have to be written in micrometres, the export
// fails (EGeneralException saying what would be lost).
//
// Package: written only by EndWrite through the library's write and seek
// callbacks into the target stream; nothing reaches the stream before.
// Errors: E3MFException for a failing library call (with the library's last
// error) and the writer's own checks (A005 for a part number longer than 2048
// characters); ECalculationTerminated when the cancel
// query answers true (after each entry, after its repair, vertex and
// triangle arrays and properties); "Mesh object not found"; the binding's
// load and bind failures; the support generator's text for a support
// document it cannot read. Missing arguments are assertions.
// Cost: linear in the meshes' sizes; one library call per array.
// Threads: one thread at a time per writer; the binding is shared.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_Lib3MF.h"
#include "Unit_QGM_3MF_LumetraAttachment.h"
#include "Unit_QGM_MeshWriter.h"
#include "Unit_UUIDGenerator.h"
#include "Unit_XmlNode.h"

class TMeshContainerEntry;
class TMeshContainerGroup;
class TQGM_BasicMesh;
class TQGM_MeshInformation_History;
class TQGM_MeshInformation_LoadCases;
class TQGM_MeshInformation_SupportInformation;
class TQGM_MeshManagerEntry;
class TQGM_TextureStream;

// An object a mesh-manager entry may carry (SetAttachedObject) that the 3MF
// writer understands. Kind 2 is a parametric part: it is listed in
// "/Parametric/Part.xml" as a "part" element with "partuuid" (the object
// UUID text of its mesh), "parametricmodeltype" and "uuid", and writes its
// own content into that element.
class T3MFAttachedObject : public TObject {
 public:
  static constexpr std::int32_t ParametricPartKind = 2;
  virtual std::int32_t GetAttachedKind() const = 0;
  virtual std::string GetModelTypeText() const = 0;
  virtual TUUID GetUUID() const = 0;
  virtual void WriteToXML(TXMLNode* Node) const = 0;
};

// The text of "/Support/supportstructures.xml": "<supportstructures>" CR LF,
// per support mesh "<supportstructure" + for each UUID present
// ' name="uuid" ' (open, closed, part) + ">" CR LF, the re-based support
// document and "</supportstructure>" (no line end), and at the end CR LF
// "</supportstructures>". No declaration, no namespace.
class TSupportInfoWriter {
 public:
  void WriteText(const std::string& Text);
  void WriteLineBreak() { WriteText("\r\n"); }
  void BeginSupportStructures();
  void EndSupportStructures();
  // The UUIDs are optional; Matrix is the target frame of the support data
  // (null: the support mesh's own coordinates).
  void WriteSupportStructure(const TQGM_MeshInformation_SupportInformation* Information, const TUUID* OpenUUID,
                             const TUUID* ClosedUUID, const TUUID* PartUUID, const TMMatrix* Matrix);
  // Appends the information's support document re-based into Matrix's frame;
  // nothing without a document (no stream, or an empty one). A document the
  // support generator cannot read or re-base raises its EGeneralException.
  void WriteSupportData(const TQGM_MeshInformation_SupportInformation* Information, const TMMatrix* Matrix);
  // Hands the whole text to Attachment; answers the library's result.
  TLib3MFResult CopyToAttachment(TLib3MFHandle Attachment, TLib3MF& Library);

 private:
  TFastMemoryStream _stream;
};

class TQGM_MeshWriter_3MF : public TQGM_MeshWriter {
 public:
  // Obtains the binding (loading the library on first use), checks its
  // interface version and creates the model.
  TQGM_MeshWriter_3MF(TStream* Stream, bool OwnsStream, bool DirectWrite, const std::string& Name,
                      const std::string& Folder);
  ~TQGM_MeshWriter_3MF() override;
  static std::unique_ptr<TQGM_MeshWriter> Create(TStream* Stream, bool OwnsStream, bool DirectWrite,
                                                 const std::string& Name, const std::string& Folder);

  // Image: the bytes of a PNG image, kept unchanged (anything else raises
  // "thumbnail image is not a PNG image").
  void SetThumbnail(const std::vector<unsigned char>& Image) override;
  // Width x Height pixels of 4 bytes (R, G, B, A), rows top down; kept as
  // PNG. Sizes that do not match raise EGeneralException.
  void SetThumbnailImage(std::int32_t Width, std::int32_t Height, const std::vector<std::uint8_t>& RGBA);
  void BeginWrite() override {}
  void WriteMeshes(TMeshContainer* Container, TProgressHandler* Progress, const TCancelQuery& Cancel) override;
  void EndWrite(TProgressHandler* Progress) override;
  std::int32_t GetFormatID() const override { return 13; }
  std::string GetDefaultExtension() const override { return "3mf"; }
  bool GetCapabilityFlag2() const override { return true; }

  // Raises E3MFException with the library's last error on Instance when
  // Result is not 0.
  void CheckResult(TLib3MFResult Result, TLib3MFHandle Instance) const;
  // An object's part number read back (A005 beyond 2048 characters).
  std::string GetObjectPartNumber(TLib3MFHandle Object) const;

  // The writer's options (fixed at construction).
  bool WriteTexCoords = true;
  bool WriteBaseMaterials = true;
  bool WriteNodeColors = true;

 private:
  // Sets the model's unit from the meshes of Container (see above); raises
  // when micrometres are needed after millimetre geometry was written.
  void ChooseUnit(TMeshContainer* Container);
  // Matrix (none: identity) with its translation in the model's unit.
  TLib3MFTransform TransformOf(const TMMatrix* Matrix) const;
  void WriteEntry(TMeshContainerEntry* Entry, TProgressHandler* Progress, const TCancelQuery& Cancel);
  TLib3MFHandle AddEntryMesh(TMeshContainerEntry* Entry, TProgressHandler* Progress, const TCancelQuery& Cancel);
  // Answers the UUID text the object got (the given one or its replacement).
  std::string FillMeshObject(TLib3MFHandle Object, TQGM_VirtualMesh* Mesh, std::string UUIDText,
                             const TCancelQuery& Cancel);
  void SetObjectUUID(std::string& Text, TLib3MFHandle Object);
  void WriteMeshProperties(TLib3MFHandle Object, TQGM_VirtualMesh* Mesh);
  std::uint32_t AddTexture(TQGM_TextureStream* Texture);
  void WriteLoadCases(TLib3MFHandle Object, TQGM_VirtualMesh* Mesh, const std::string& PartNumber);
  void AddSupport(TMeshContainerEntry* Entry, TQGM_MeshManagerEntry* SupportMeshEntry, const TMMatrix& SupportMatrix);
  void AddSupportMeshes(TQGM_MeshManagerEntry* SupportMeshEntry, const TMMatrix& SupportMatrix,
                        std::string& OpenUUIDText, std::string& ClosedUUIDText);
  // The faces of Source tagged Tag as a new object in Slot; "" without faces.
  std::string AddSupportPart(TQGM_BasicMesh* Source, std::int32_t Tag, int Slot, const TMMatrix& Matrix,
                             const char* NameSuffix, std::uint32_t ObjectType);
  void AddSurfaceRegions(TQGM_MeshInformation_LoadCases* LoadCases, const std::string& PartNumber);
  void AddHistory(const TQGM_MeshInformation_History* History, const std::string& PartNumber);
  void AddParametricPart(TMeshContainerEntry* Entry, const T3MFAttachedObject* Part);
  void AddXMLAttachment(const char* PartName, const char* RelationshipPath, const TXMLFile& Document);
  void AddAttachmentBytes(const char* PartName, const char* RelationshipPath, std::vector<std::uint8_t> Bytes);
  void WriteBuildItems(TMeshContainerGroup* Root);
  void AddBuildItem(TMeshContainerEntry* Entry);
  TLib3MFHandle MeshObjectOf(TMeshContainerEntry* Entry) const;
  std::string ObjectUUIDTextOf(TMeshContainerEntry* Entry) const;

  struct TSupportRecord {
    std::int32_t Open = -1, Closed = -1;  // positions in _supportObjects
  };

  TLib3MF* _library = nullptr;
  TLib3MFHandle _model = nullptr;
  // Slot 0 the entry's mesh object, 1 its open, 2 its closed support (not owned).
  TLib3MFHandle _componentMeshes[3] = {};
  TLib3MFTransform _componentTransforms[3] = {};
  std::unique_ptr<TXMLFile> _surfaceRegions;
  std::unique_ptr<TSupportInfoWriter> _supportInfoWriter;
  std::vector<std::uint8_t> _thumbnail;
  std::unique_ptr<TXMLFile> _history;
  std::unique_ptr<TXMLFile> _parametricParts;
  T3MFLumetraAttachment _information;
  std::vector<TLib3MFHandle> _meshObjects;
  std::map<std::int32_t, std::size_t> _meshObjectIndex;     // mesh-manager entry id -> position
  std::map<std::int32_t, std::string> _meshObjectUUIDs;     // mesh-manager entry id -> UUID text written
  std::map<std::int32_t, TMeshContainerEntry*> _entries;    // container entry id -> entry
  std::map<std::int32_t, TLib3MFHandle> _partObjects;       // container entry id -> components object
  std::int32_t _currentEntryID = 0;
  std::vector<TLib3MFHandle> _supportObjects;
  std::map<std::int32_t, TSupportRecord> _supportIndex;     // support mesh-manager entry id -> record
  std::string _currentName;
  // Model units per millimetre: 1, or 1000 for micrometres.
  double _unitScale = 1.0;
  bool _geometryWritten = false;
};

// Releases a lib3mf handle when it goes (results are not checked).
class TLib3MFHandleGuard {
 public:
  TLib3MFHandleGuard(TLib3MF& Library, TLib3MFHandle Handle = nullptr) : _library(Library), _handle(Handle) {}
  ~TLib3MFHandleGuard() {
    if (_handle != nullptr) _library.release(_handle);
  }
  TLib3MFHandleGuard(const TLib3MFHandleGuard&) = delete;
  TLib3MFHandleGuard& operator=(const TLib3MFHandleGuard&) = delete;
  TLib3MFHandle* Out() { return &_handle; }
  TLib3MFHandle Get() const { return _handle; }

 private:
  TLib3MF& _library;
  TLib3MFHandle _handle;
};
