/*
 * Turns a mesh container into a 3MF package through lib3mf. WriteMeshes first settles the unit,
 * then gives each distinct mesh one mesh object, joins a mesh and its supports into a components
 * object, and finally lists the build items; meanwhile the XML documents for history, surface
 * regions, parametric parts and supports grow in memory. EndWrite must come last: it attaches
 * those documents and streams the package. The component slots, the current name and the unit
 * scale carry state between the methods, and index maps keyed by mesh ID let later entries reuse
 * objects already written.
 */
#include "Unit_QGM_MeshWriter_3MF.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "Unit_3MFFunctions.h"
#include "Unit_Assert.h"
#include "Unit_QGM_MeshInformation_BaseMaterial.h"
#include "Unit_QGM_MeshInformation_History.h"
#include "Unit_QGM_MeshInformation_LoadCases.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_MeshInformation_SupportInformation.h"
#include "Unit_QGM_MeshInformation_TexCoords.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QMS_ModuleOptionMeshContainer.h"
#include "Unit_SupportGenerator.h"

namespace {

constexpr const char* kModule = "Unit_QGM_MeshWriter_3MF";

// lib3mf calls this through a C interface, so no exception may leave it; a throwing stream becomes
// result 1 instead. UserData is the writer's stream, as passed in EndWrite.
std::uint32_t WritePackageBytes(const std::uint8_t* Data, std::uint32_t Count, void* UserData) {
  if (Data == nullptr || UserData == nullptr) return 1;
  try {
    static_cast<TStream*>(UserData)->WriteBuffer(Data, Count);
    return 0;
  } catch (...) {
    return 1;  // the library reports the failed write
  }
}

std::uint32_t SeekPackage(std::uint64_t Position, void* UserData) {
  if (UserData == nullptr) return 1;
  try {
    static_cast<TStream*>(UserData)->SetPosition(static_cast<std::int64_t>(Position));
    return 0;
  } catch (...) {
    return 1;
  }
}

// The library writes a position as millimetre (or model unit) text with
// this many decimals.
constexpr double kTextDecimals = 1e6;
// Largest change of a mesh's volume by that text, as a share of the sum of
// its faces' tetrahedra about the box centre (the volume of a closed,
// outward convex mesh).
constexpr double kTextVolumeShare = 1e-6;
constexpr std::uint32_t kUnitMicrometre = 0;

double TextValue(float Value, double UnitScale) {
  return std::nearbyint(static_cast<double>(Value) * UnitScale * kTextDecimals) / kTextDecimals / UnitScale;
}

// Why the library's text in a unit (UnitScale units per millimetre) does
// not keep a mesh: two distinct corners of a face on one position, or the
// volume changed beyond kTextVolumeShare; "" when it keeps it.
std::string MisfitOfText(TQGM_VirtualMesh* Mesh, double UnitScale) {
  // Each face is measured twice, with its exact corners and with the rounded ones from TextValue,
  // and the first collapsed face ends the search. A mesh without valid faces leaves all three sums
  // at 0 and therefore fits.
  const std::int32_t faces = Mesh->GetFaceCount();
  TOutbox box{};
  Mesh->GetOutbox(box, nullptr);
  // Measuring from the box centre keeps the tetrahedra small, so a mesh far from the origin does
  // not lose its volume among large terms that cancel.
  const double centre[3] = {(static_cast<double>(box.Lower[0]) + box.Upper[0]) / 2,
                            (static_cast<double>(box.Lower[1]) + box.Upper[1]) / 2,
                            (static_cast<double>(box.Lower[2]) + box.Upper[2]) / 2};
  // Scalar triple product of the corners: six times the signed volume of the tetrahedron they form
  // with the centre. The factor 6 is in all three sums, so it drops out of the comparison.
  const auto sixTimes = [](const double (&p)[3][3]) {
    return p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) - p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
           p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
  };
  double volume = 0.0, textVolume = 0.0, magnitude = 0.0;
  for (std::int32_t f = 0; f < faces; ++f) {
    const TQGM_Face* face = Mesh->GetFace(f);
    if (!QGM_IsFaceValid(face)) continue;
    const TQGM_FaceNodes nodes = QGM_GetFaceNodes(face);
    double exact[3][3], text[3][3];
    for (int k = 0; k < 3; ++k) {
      const float p[3] = {nodes[k]->x, nodes[k]->y, nodes[k]->z};
      for (int c = 0; c < 3; ++c) {
        exact[k][c] = static_cast<double>(p[c]) - centre[c];
        text[k][c] = TextValue(p[c], UnitScale) - centre[c];
      }
    }
    for (int k = 0; k < 3; ++k) {
      const int j = (k + 1) % 3;
      // Corners that already coincide in the mesh are no loss caused by the text, so just pairs
      // that differ beforehand count.
      const bool apart = nodes[k]->x != nodes[j]->x || nodes[k]->y != nodes[j]->y || nodes[k]->z != nodes[j]->z;
      if (apart && text[k][0] == text[j][0] && text[k][1] == text[j][1] && text[k][2] == text[j][2])
        return "face " + std::to_string(f) + " would collapse";
    }
    const double v = sixTimes(exact);
    volume += v;
    // Signed parts can cancel in an open or inward-turned mesh, so the limit is measured against
    // the absolute sum. A closed cube of edge 10 gives a magnitude of 6000, which allows a change
    // of 0.006 here, or 0.001 cubic millimetres.
    magnitude += std::abs(v);
    textVolume += sixTimes(text);
  }
  if (std::abs(textVolume - volume) > kTextVolumeShare * magnitude)
    return "the volume would change by " + std::to_string(std::abs(textVolume - volume) / magnitude) + " of it";
  return std::string();
}

std::string LowerCase(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char c) { return std::tolower(c); });
  return Text;
}

// Prefers the mesh entry's name when that is itself a UUID, otherwise takes the entry's own UUID.
// The text is a proposal, since SetObjectUUID may replace it.
std::string ObjectUUIDText(const TMeshContainerEntry* Entry) {
  const TQGM_MeshManagerEntry* meshEntry = Entry->GetMeshEntry();
  if (IsValidUUIDString(meshEntry->Name)) return meshEntry->Name;
  return meshEntry->GetUUID()->ToString();
}

// The lowest byte is red, then come green and blue, and alpha is fixed at 255: 0x00FF8040 gives
// red 64, green 128, blue 255.
TLib3MFColor Rgb(std::uint32_t Packed) {
  return {static_cast<std::uint8_t>(Packed & 0xFF), static_cast<std::uint8_t>((Packed >> 8) & 0xFF),
          static_cast<std::uint8_t>((Packed >> 16) & 0xFF), 255};
}

// Bytes of a whole stream, from position 0; the position is restored.
std::vector<std::uint8_t> StreamBytes(TStream* Stream) {
  const std::int64_t position = Stream->GetPosition();
  // A negative size counts as empty, since the cast to an unsigned size would turn it into a huge
  // allocation.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(Stream->GetSize(), 0)));
  Stream->SetPosition(0);
  if (!bytes.empty()) Stream->ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  Stream->SetPosition(position);
  return bytes;
}

// The history element's name: the UUID text itself where it is an XML name;
// a text starting with a digit gets a leading "_" (its "partnumber"
// attribute keeps the text unchanged).
std::string HistoryElementName(const std::string& PartNumber) {
  // An empty text is treated like one starting with a digit and yields "_". Bytes from 0x80 up
  // belong to multi-byte characters and pass as a name start. "3fa0" becomes "_3fa0", while "b7c1"
  // stays as it is.
  const unsigned char first = PartNumber.empty() ? '0' : static_cast<unsigned char>(PartNumber[0]);
  const bool nameStart = std::isalpha(first) || first == '_' || first >= 0x80;
  return nameStart ? PartNumber : "_" + PartNumber;
}

TQGM_MeshInformation_SupportInformation* SupportInformationOf(TQGM_VirtualMesh* Mesh) {
  return dynamic_cast<TQGM_MeshInformation_SupportInformation*>(
      Mesh->GetInformation(TQGM_MeshInformation_SupportInformation::ClassKind()));
}

bool HasValidFace(TQGM_VirtualMesh* Mesh) {
  for (std::int32_t f = 0; f < Mesh->GetFaceCount(); ++f)
    if (QGM_IsFaceValid(Mesh->GetFace(f))) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Support-structures text

void TSupportInfoWriter::WriteText(const std::string& Text) {
  if (!Text.empty()) _stream.WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
}

// The begin, structure and end methods append to one text stream in call order, and none of them
// checks the nesting. The caller must open once, write the structures and close once before
// CopyToAttachment.
void TSupportInfoWriter::BeginSupportStructures() {
  WriteText("<supportstructures>");
  WriteLineBreak();
}

void TSupportInfoWriter::EndSupportStructures() {
  WriteLineBreak();
  WriteText("</supportstructures>");
}

void TSupportInfoWriter::WriteSupportStructure(const TQGM_MeshInformation_SupportInformation* Information,
                                               const TUUID* OpenUUID, const TUUID* ClosedUUID,
                                               const TUUID* PartUUID, const TMMatrix* Matrix) {
  WriteText("<supportstructure");
  const std::pair<const char*, const TUUID*> attributes[] = {
      {"opensupport", OpenUUID}, {"closedsupport", ClosedUUID}, {"partnumber", PartUUID}};
  // A null UUID leaves its attribute out instead of writing an empty value, so a support with open
  // faces alone has no "closedsupport" attribute.
  for (const auto& [name, uuid] : attributes)
    if (uuid != nullptr) WriteText(std::string(" ") + name + "=\"" + uuid->ToString() + "\" ");
  WriteText(">");
  WriteLineBreak();
  // A failure here fails the export (the element would lose its data).
  WriteSupportData(Information, Matrix);
  WriteText("</supportstructure>");
}

void TSupportInfoWriter::WriteSupportData(const TQGM_MeshInformation_SupportInformation* Information,
                                          const TMMatrix* Matrix) {
  LUM_ASSERT(Information != nullptr, kModule);
  TStream* data = Information->GetSupportStream();
  // Without a stored support document the element keeps its attributes and has no content, which
  // is not an error.
  if (data == nullptr || data->GetSize() <= 0) return;
  const std::vector<std::uint8_t> bytes = StreamBytes(data);
  WriteText(SupportRebaseDocument(std::string(bytes.begin(), bytes.end()), Matrix));
}

TLib3MFResult TSupportInfoWriter::CopyToAttachment(TLib3MFHandle Attachment, TLib3MF& Library) {
  // The result goes back unchecked so that the caller can pass it to CheckResult together with the
  // attachment, the instance that is asked for the error text.
  std::vector<std::uint8_t> bytes = StreamBytes(&_stream);
  return Library.attachment_readfrombuffer(Attachment, bytes.data(), bytes.size());
}

// ---------------------------------------------------------------------------
// Writer

TQGM_MeshWriter_3MF::TQGM_MeshWriter_3MF(TStream* Stream, bool OwnsStream, bool DirectWrite, const std::string& Name,
                                         const std::string& Folder)
    : TQGM_MeshWriter(Stream, OwnsStream, DirectWrite, Name, Folder) {
  _library = &GetLib3MF();
  // Comes before the first model call, so an unsuitable library stops the construction before any
  // handle exists.
  _library->CheckInterfaceVersion();
  const TLib3MFResult r = _library->createmodel(&_model);
  if (r != 0) {
    _model = nullptr;
    // Without a model there is no instance to ask for the last error, so CheckResult cannot be
    // used and the text is fixed.
    throw E3MFException(r, 0xA006, "Could not create model");
  }
}

TQGM_MeshWriter_3MF::~TQGM_MeshWriter_3MF() {
  if (_library == nullptr) return;
  // The model and the handles in the part, support and mesh lists belong to the writer. The
  // component slots merely borrow handles from those lists, so releasing the slots too would
  // release an object twice.
  if (_model != nullptr) _library->release(_model);
  for (const auto& part : _partObjects)
    if (part.second != nullptr) _library->release(part.second);
  for (TLib3MFHandle object : _supportObjects) _library->release(object);
  for (TLib3MFHandle object : _meshObjects) _library->release(object);
}

void TQGM_MeshWriter_3MF::SetThumbnail(const std::vector<unsigned char>& Image) {
  static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Just the first eight bytes are checked, and the length test comes first so that memcmp does
  // not read past a short image. EndWrite stores the bytes as they are; a later call replaces
  // them.
  if (Image.size() < sizeof signature || std::memcmp(Image.data(), signature, sizeof signature) != 0)
    throw EGeneralException("thumbnail image is not a PNG image");
  _thumbnail.assign(Image.begin(), Image.end());
}

void TQGM_MeshWriter_3MF::SetThumbnailImage(std::int32_t Width, std::int32_t Height,
                                            const std::vector<std::uint8_t>& RGBA) {
  const bool positive = Width > 0 && Height > 0;
  const std::size_t w = positive ? static_cast<std::size_t>(Width) : 0;
  const std::size_t h = positive ? static_cast<std::size_t>(Height) : 0;
  // Dividing the limit by 4 and by h tests for overflow before 4 * w * h is formed; h is not 0
  // there, because the first condition has already ended the test otherwise. A 2 x 3 image must
  // bring exactly 24 bytes.
  if (!positive || w > std::numeric_limits<std::size_t>::max() / 4 / h || RGBA.size() != 4 * w * h)
    throw EGeneralException("thumbnail image: " + std::to_string(RGBA.size()) + " bytes do not hold " +
                            std::to_string(Width) + " x " + std::to_string(Height) + " RGBA pixels");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(Width);
  image.height = static_cast<png_uint_32>(Height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // This call has no buffer and just reports the size needed; the next one encodes into a buffer
  // of that size. A row stride of 0 means tightly packed rows of 4 * Width bytes.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, RGBA.data(), 0, nullptr) == 0)
    throw EGeneralException(std::string("thumbnail image: ") + image.message);
  std::vector<std::uint8_t> png(size);
  if (png_image_write_to_memory(&image, png.data(), &size, 0, RGBA.data(), 0, nullptr) == 0)
    throw EGeneralException(std::string("thumbnail image: ") + image.message);
  // The second call leaves the length it really wrote in size, so the buffer is cut to it.
  png.resize(size);
  _thumbnail = std::move(png);
}

std::unique_ptr<TQGM_MeshWriter> TQGM_MeshWriter_3MF::Create(TStream* Stream, bool OwnsStream, bool DirectWrite,
                                                             const std::string& Name, const std::string& Folder) {
  return std::make_unique<TQGM_MeshWriter_3MF>(Stream, OwnsStream, DirectWrite, Name, Folder);
}

void TQGM_MeshWriter_3MF::CheckResult(TLib3MFResult Result, TLib3MFHandle Instance) const {
  // Instance must be the handle the call was made on, since the last error is read from it. It is
  // asserted even for a successful result, so a null handle shows up at once.
  LUM_ASSERT(Instance != nullptr, kModule);
  if (Result == 0) return;
  std::uint32_t code = 0;
  const char* text = nullptr;
  // The result of this call is ignored: if no text arrives, the exception carries "unknown error"
  // together with the original result.
  _library->getlasterror(Instance, &code, &text);
  throw E3MFException(Result, code, text != nullptr && *text != '\0' ? text : "unknown error");
}

TLib3MFTransform TQGM_MeshWriter_3MF::TransformOf(const TMMatrix* Matrix) const {
  TLib3MFTransform t{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) t.Fields[r][c] = Matrix ? Matrix->m[r][c] : (r == c ? 1.0f : 0.0f);
  // Only the translation column is scaled. The vertices are scaled already and the 3 x 3 part
  // works alike in either unit, so a shift of 2.5 mm becomes 2500 in a micrometre model while the
  // rotation stays.
  for (int r = 0; r < 3; ++r) t.Fields[r][3] = static_cast<float>(t.Fields[r][3] * _unitScale);
  return t;
}

void TQGM_MeshWriter_3MF::ChooseUnit(TMeshContainer* Container) {
  // Supports are tested together with the main meshes, because one unit holds for the whole model.
  std::vector<TQGM_VirtualMesh*> meshes;
  for (std::int32_t i = 0; i < Container->GetEntryCount(); ++i) {
    TMeshContainerEntry* entry = Container->GetEntry(i);
    meshes.push_back(entry->GetMeshEntry()->GetMesh());
    if (TQGM_MeshManagerEntry* support = entry->GetSupportEntry()) meshes.push_back(support->GetMesh());
  }
  const auto misfit = [&meshes](double scale) {
    for (TQGM_VirtualMesh* mesh : meshes) {
      if (mesh == nullptr) continue;
      const std::string why = MisfitOfText(mesh, scale);
      if (!why.empty()) return why;
    }
    return std::string();
  };
  // Tests with the scale in force, so a writer that changed to micrometres in an earlier call
  // stays there.
  std::string why = misfit(_unitScale);
  if (why.empty()) return;
  // The change is possible only while no faces have been written: vertices already handed to the
  // library would keep their millimetre numbers under the new unit.
  if (_unitScale == 1.0 && !_geometryWritten) {
    _unitScale = 1000.0;
    CheckResult(_library->model_setunit(_model, kUnitMicrometre), _model);
    why = misfit(_unitScale);
    if (why.empty()) return;
  }
  throw EGeneralException("3MF export: the model is too small for the 3MF text of its positions" +
                          std::string(_unitScale == 1.0 ? " (millimetre geometry already written)" : " in micrometres") +
                          ": " + why);
}

void TQGM_MeshWriter_3MF::WriteMeshes(TMeshContainer* Container, TProgressHandler* Progress,
                                      const TCancelQuery& Cancel) {
  LUM_ASSERT(Container != nullptr, kModule);
  // Must precede the first entry, because FillMeshObject and TransformOf read the scale settled
  // here.
  ChooseUnit(Container);
  const std::int32_t n = Container->GetEntryCount();
  TMeshContainerGroup* root = Container->GetRootGroup();
  // WriteBuildItems visits just what the root group lists, so an ungrouped container would yield
  // no items. The root is therefore filled with the ID of each written entry during this call, and
  // the guard empties it again, also on an exception. A root that already lists entries or groups
  // is used as it stands.
  const bool fill = root != nullptr && n > 0 && root->GetEntryIDCount() == 0 && root->GetSubGroupCount() == 0;
  struct TClearAtExit {
    TMeshContainerGroup* Group;
    ~TClearAtExit() {
      if (Group != nullptr) Group->Clear();
    }
  } clear{fill ? root : nullptr};
  for (std::int32_t i = 0; i < n; ++i) {
    // The intervals end at equal steps in percent: with 4 entries at 25, 50, 75 and 100.
    if (Progress != nullptr) Progress->PushInterval(static_cast<float>((i + 1.0) * 100.0 / n));
    TMeshContainerEntry* entry = Container->GetEntry(i);
    WriteEntry(entry, Progress, Cancel);
    if (fill) root->AddEntryID(entry->GetID());
    if (Progress != nullptr) Progress->PopInterval();
    RaiseIfCancelled(Cancel);
  }
  // Items come after the loop because they refer to objects that must all have been written by
  // then.
  WriteBuildItems(root);
}

std::string TQGM_MeshWriter_3MF::GetObjectPartNumber(TLib3MFHandle Object) const {
  // The first call, without a buffer, asks for the length and the second fetches the text. Lengths
  // above 2048 are refused before memory is set aside.
  std::uint32_t needed = 0;
  CheckResult(_library->object_getpartnumberutf8(Object, nullptr, 0, &needed), Object);
  if (needed > 2048) throw E3MFException(LIB3MF_GENERIC_FAILURE, 0xA005, "invalid name length");
  // Two spare zero bytes leave room for a terminator whether or not the reported length includes
  // it; strnlen then cuts the text at the first zero.
  std::vector<char> buffer(needed + 2, '\0');
  std::uint32_t length = 0;
  CheckResult(_library->object_getpartnumberutf8(Object, buffer.data(), needed + 2, &length), Object);
  const std::size_t end = std::min<std::size_t>(length, buffer.size());
  return std::string(buffer.data(), strnlen(buffer.data(), end));
}

void TQGM_MeshWriter_3MF::WriteEntry(TMeshContainerEntry* Entry, TProgressHandler* Progress,
                                     const TCancelQuery& Cancel) {
  // Slot 0 is the entry's mesh, 1 its open and 2 its closed support. An entry without support
  // leaves slot 0 filled, because AddSupport is what empties the slots, so they are reset before
  // each entry.
  for (TLib3MFHandle& slot : _componentMeshes) slot = nullptr;
  // Raw pointers are kept for WriteBuildItems, so the entries must stay alive until the build
  // items are written.
  _entries[Entry->GetID()] = Entry;
  // A support mesh without faces counts as no support.
  TQGM_MeshManagerEntry* support = Entry->GetSupportEntry();
  if (support != nullptr && !HasValidFace(support->GetMesh())) support = nullptr;
  // FillMeshObject names objects by _currentName, and AddSupport files the components object under
  // _currentEntryID, so both are set before the calls below.
  _currentEntryID = Entry->GetID();
  _currentName = Entry->Name;
  // Comes before AddSupport, which needs slot 0, and before AddParametricPart, which refers to the
  // UUID text recorded here.
  AddEntryMesh(Entry, Progress, Cancel);
  RaiseIfCancelled(Cancel);
  if (support != nullptr) AddSupport(Entry, support, Entry->GetSupportMatrix());
  const auto* attached = dynamic_cast<const T3MFAttachedObject*>(Entry->GetMeshEntry()->GetAttachedObject());
  if (attached != nullptr && attached->GetAttachedKind() == T3MFAttachedObject::ParametricPartKind)
    AddParametricPart(Entry, attached);
}

TLib3MFHandle TQGM_MeshWriter_3MF::AddEntryMesh(TMeshContainerEntry* Entry, TProgressHandler*,
                                                const TCancelQuery& Cancel) {
  TQGM_MeshManagerEntry* meshEntry = Entry->GetMeshEntry();
  // Entries that share a mesh share one object; a later entry adds just its own transform, and the
  // object keeps the name and UUID from the first.
  auto found = _meshObjectIndex.find(meshEntry->GetID());
  TLib3MFHandle object = nullptr;
  if (found != _meshObjectIndex.end()) {
    object = _meshObjects[found->second];
  } else {
    LUM_ASSERT(_model != nullptr, kModule);
    CheckResult(_library->model_addmeshobject(_model, &object), _model);
    // The handle joins the owning list before it is filled, so the destructor releases it even if
    // FillMeshObject throws.
    _meshObjects.push_back(object);
    _meshObjectIndex[meshEntry->GetID()] = _meshObjects.size() - 1;
    _meshObjectUUIDs[meshEntry->GetID()] = FillMeshObject(object, meshEntry->GetMesh(), ObjectUUIDText(Entry), Cancel);
  }
  _componentMeshes[0] = object;
  // Used when AddSupport builds a components object; an entry without support gets its placement
  // in AddBuildItem instead.
  _componentTransforms[0] = TransformOf(&Entry->GetMatrix());
  return object;
}

std::string TQGM_MeshWriter_3MF::FillMeshObject(TLib3MFHandle Object, TQGM_VirtualMesh* Mesh, std::string UUIDText,
                                                const TCancelQuery& Cancel) {
  LUM_ASSERT(Mesh != nullptr && _model != nullptr, kModule);
  // Edits and node tags go to this copy, so the caller's mesh stays as it was.
  std::unique_ptr<TQGM_BasicMesh> copy = TQGM_BasicMesh::CreateFromMesh(Mesh);
  {
    std::unique_ptr<TQGM_Mesh_Advanced> editing = TQGM_Mesh_Advanced::CreateFromBasicMesh(copy.get(), false);
    // These edits can change the node list, so the counts, tags and arrays are taken only
    // afterwards.
    editing->SeparateMultipleEdges();
    editing->SplitNonManifoldNodes();
  }
  RaiseIfCancelled(Cancel);

  const std::int32_t nodeCount = copy->GetNodeCount();
  // At least one element each: the library refuses null arrays, also empty ones.
  std::vector<TLib3MFVertex> vertices(std::max<std::size_t>(static_cast<std::size_t>(nodeCount), 1));
  for (std::int32_t i = 0; i < nodeCount; ++i) {
    TQGM_Node* node = copy->GetNode(i);
    // The tag holds the node's index, which lets the face loop turn corner pointers into indices
    // without a search: corners at nodes 4, 7 and 9 give the indices 4, 7 and 9.
    node->tag = i;
    vertices[i] = {{static_cast<float>(node->x * _unitScale), static_cast<float>(node->y * _unitScale),
                    static_cast<float>(node->z * _unitScale)}};
  }
  RaiseIfCancelled(Cancel);

  const std::int32_t faceCount = copy->GetFaceCount();
  std::vector<TLib3MFTriangle> triangles(std::max<std::size_t>(static_cast<std::size_t>(faceCount), 1));
  for (std::int32_t f = 0; f < faceCount; ++f) {
    const TQGM_FaceNodes corners = QGM_GetFaceNodes(copy->GetFace(f));
    for (int k = 0; k < 3; ++k) triangles[f].Indices[k] = static_cast<std::uint32_t>(corners[k]->tag);
  }
  RaiseIfCancelled(Cancel);

  // The real counts are passed, so the placeholder element of an empty array is not taken for a
  // vertex or triangle.
  CheckResult(_library->meshobject_setgeometry(Object, vertices.data(), static_cast<std::uint32_t>(nodeCount),
                                               triangles.data(), static_cast<std::uint32_t>(faceCount)),
              Object);
  // Once set, ChooseUnit can no longer change the unit. A mesh without faces does not block the
  // change.
  _geometryWritten = _geometryWritten || faceCount > 0;
  // Reads from the copy, whose face order is the one just given to the library.
  WriteMeshProperties(Object, copy.get());
  // UUIDText may be replaced in this call. History and surface regions follow it so that they
  // refer to the text the object really carries.
  if (!UUIDText.empty()) SetObjectUUID(UUIDText, Object);
  RaiseIfCancelled(Cancel);
  if (TQGM_MeshInformationHandler* info = copy->GetInformationHandler()) {
    if (const auto* history = info->GetInformationOf<TQGM_MeshInformation_History>()) AddHistory(history, UUIDText);
    WriteLoadCases(Object, copy.get(), UUIDText);
  }
  CheckResult(_library->object_setnameutf8(Object, _currentName.c_str()), Object);
  return UUIDText;
}

void TQGM_MeshWriter_3MF::SetObjectUUID(std::string& Text, TLib3MFHandle Object) {
  LUM_ASSERT(Object != nullptr, kModule);
  try {
    // If the library refuses the text, for whatever reason, one retry with a new UUID follows; a
    // second failure goes to the caller. Text is changed in place so that the caller learns what
    // was written.
    CheckResult(_library->object_setuuidutf8(Object, Text.c_str()), Object);
  } catch (const E3MFException&) {
    Text = NewUUIDString();
    CheckResult(_library->object_setuuidutf8(Object, Text.c_str()), Object);
  }
  // The same text doubles as the part number, which GetObjectPartNumber reads back when a support
  // mesh is shared or a support document names its part.
  CheckResult(_library->object_setpartnumberutf8(Object, Text.c_str()), Object);
}

void TQGM_MeshWriter_3MF::WriteMeshProperties(TLib3MFHandle Object, TQGM_VirtualMesh* Mesh) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  TQGM_MeshInformationHandler* info = Mesh->GetInformationHandler();
  const std::int32_t faceCount = Mesh->GetFaceCount();
  // Without faces there is no face 0 to take the defaults from: nothing to write.
  if (info == nullptr || faceCount == 0) return;
  auto* colors = WriteNodeColors ? info->GetInformationOf<TQGM_MeshInformation_ColoredNodes>() : nullptr;
  auto* texCoords = WriteTexCoords ? info->GetInformationOf<TQGM_MeshInformation_TexCoords>() : nullptr;
  auto* materials = WriteBaseMaterials ? info->GetInformationOf<TQGM_MeshInformation_BaseMaterial>() : nullptr;

  TLib3MFHandleGuard handler(*_library), defaults(*_library);
  CheckResult(_library->meshobject_createpropertyhandler(Object, handler.Out()), Object);
  CheckResult(_library->object_createdefaultpropertyhandler(Object, defaults.Out()), Object);
  // An object gets one default, from the first layer that can supply it: base materials, then
  // colours, then textures.
  bool defaultSet = false;
  const std::size_t n = static_cast<std::size_t>(faceCount);

  if (materials != nullptr) {
    // Just the groups that faces use are written, each once and in ascending ID order, as the set
    // sorts and drops duplicates.
    std::set<std::int32_t> groupIds;
    for (std::int32_t f = 0; f < faceCount; ++f)
      if (const TQGM_BaseMaterialRecord* r = materials->GetRecord(f)) groupIds.insert(r->GroupId);
    std::map<std::int32_t, std::uint32_t> groupMap;
    for (std::int32_t id : groupIds) {
      const TQGM_MeshInformation_BaseMaterialGroup* group = materials->GetGroup(id);
      if (group == nullptr) continue;
      TLib3MFHandleGuard handle(*_library);
      CheckResult(_library->model_addbasematerialgroup(_model, handle.Out()), _model);
      LUM_ASSERT(handle.Get() != nullptr, kModule);
      for (std::int32_t e = 0; e < group->GetEntryCount(); ++e) {
        const TQGM_MeshInformation_BaseMaterialEntry* entry = group->GetEntry(e);
        const std::uint32_t c = entry->GetColor();
        // Same byte order as in Rgb, but with alpha in the top byte: 0x80FF4020 gives red 32,
        // green 64, blue 255 and alpha 128.
        const std::uint8_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF, a = (c >> 24) & 0xFF;
        std::uint32_t index = 0;
        CheckResult(_library->basematerial_addmaterialutf8(handle.Get(), entry->GetName().c_str(), r, g, b, &index),
                    handle.Get());
        // Adding a material takes no alpha, so the full colour is set in this second call under
        // the index just returned.
        CheckResult(_library->basematerial_setdisplaycolorrgba(handle.Get(), index, r, g, b, a), handle.Get());
      }
      std::uint32_t resourceId = 0;
      CheckResult(_library->basematerial_getresourceid(handle.Get(), &resourceId), handle.Get());
      groupMap[id] = resourceId;
    }
    std::vector<std::uint32_t> ids(n), indices(n);
    for (std::int32_t f = 0; f < faceCount; ++f) {
      const TQGM_BaseMaterialRecord* r = materials->GetRecord(f);
      const std::int32_t group = r ? r->GroupId : 0;
      auto mapped = groupMap.find(group);
      ids[f] = mapped != groupMap.end() ? mapped->second : static_cast<std::uint32_t>(group);
      indices[f] = r ? static_cast<std::uint32_t>(r->EntryIndex) : 0;
    }
    CheckResult(_library->propertyhandler_setbasematerialarray(handler.Get(), ids.data(), indices.data()),
                handler.Get());
    if (!defaultSet) {
      // Face 0 supplies the default; the early return for meshes without faces makes index 0
      // valid.
      CheckResult(_library->defaultpropertyhandler_setbasematerial(defaults.Get(), ids[0], indices[0]),
                  defaults.Get());
      defaultSet = true;
    }
  }

  if (colors != nullptr) {
    std::vector<TLib3MFTriangleColor> triangleColors(n);
    for (std::int32_t f = 0; f < faceCount; ++f) {
      // A face without colours gets QGM_DEFAULT_CORNER_COLOR on all three corners, so the array
      // has an entry for each triangle.
      const std::uint32_t* c = colors->GetColors(f);
      for (int k = 0; k < 3; ++k) triangleColors[f].Colors[k] = Rgb(c ? c[k] : QGM_DEFAULT_CORNER_COLOR);
    }
    CheckResult(_library->propertyhandler_setgradientcolorarray(handler.Get(), triangleColors.data()), handler.Get());
    if (!defaultSet) {
      CheckResult(_library->defaultpropertyhandler_setcolor(defaults.Get(), &triangleColors[0].Colors[0]),
                  defaults.Get());
      defaultSet = true;
    }
  }

  if (texCoords != nullptr) {
    // Faces sharing a texture share one resource: the first face adds it, and the others find its
    // ID under the texture's UUID.
    std::map<std::string, std::uint32_t> textureMap;
    std::vector<TLib3MFTexture2D> records(n);
    std::uint32_t lastTexture = 0;
    for (std::int32_t f = 0; f < faceCount; ++f) {
      const TQGM_TexCoordRecord* r = texCoords->GetRecord(f);
      // ID 0 means no texture. It stays for a face without a record, with an unknown texture or
      // with a texture that has no stream.
      std::uint32_t id = 0;
      if (r != nullptr) {
        if (TQGM_MeshInformation_TexCoordTextureInfo* texture = texCoords->FindTexture(r->TextureId)) {
          const std::string key = texture->GetUUID().ToHex();
          auto known = textureMap.find(key);
          if (known != textureMap.end()) {
            id = known->second;
          } else if (TQGM_TextureStream* stream = texture->GetTextureStream()) {
            id = AddTexture(stream);
            textureMap[key] = id;
          }
        }
      }
      records[f].TextureID = id;
      for (int k = 0; k < 3; ++k) {
        records[f].U[k] = r ? r->UV[k][0] : 0.0f;
        records[f].V[k] = r ? r->UV[k][1] : 0.0f;
      }
      if (id != 0) lastTexture = id;
    }
    CheckResult(_library->propertyhandler_settexturearray(handler.Get(), records.data()), handler.Get());
    // The default is the texture of the last textured face, at coordinates (0, 0); if no face has
    // a texture, none is set.
    if (!defaultSet && lastTexture != 0) {
      CheckResult(_library->defaultpropertyhandler_settexture(defaults.Get(), lastTexture, 0.0f, 0.0f),
                  defaults.Get());
      defaultSet = true;
    }
  }
}

std::uint32_t TQGM_MeshWriter_3MF::AddTexture(TQGM_TextureStream* Texture) {
  LUM_ASSERT(_model != nullptr && Texture != nullptr, kModule);
  const char* extension = nullptr;
  int contentType = 0;
  // PNG and JPG are the kinds that can be stored; another kind stops the export instead of
  // dropping the texture silently.
  switch (Texture->GetKind()) {
    case QGM_TEXTURE_PNG:
      extension = ".png";
      contentType = 1;
      break;
    case QGM_TEXTURE_JPG:
      extension = ".jpg";
      contentType = 2;
      break;
    default:
      throw E3MFException(LIB3MF_GENERIC_FAILURE, 0xA007, "Invalid texture type");
  }
  // The part name is built from the texture's own UUID, so different textures get different names.
  const std::string part = "/3D/Textures/" + LowerCase(Texture->GetUUID().ToHex()) + extension;
  TLib3MFHandleGuard texture(*_library);
  CheckResult(_library->model_addtexture2dutf8(_model, part.c_str(), texture.Out()), _model);
  LUM_ASSERT(texture.Get() != nullptr, kModule);
  CheckResult(_library->texture2d_setcontenttype(texture.Get(), contentType), texture.Get());
  TStream* data = Texture->GetData();
  data->SetPosition(0);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(data->GetSize(), 0)));
  data->ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  CheckResult(_library->texture2d_readfrombuffer(texture.Get(), bytes.data(), bytes.size()), texture.Get());
  std::uint32_t id = 0;
  CheckResult(_library->resource_getresourceid(texture.Get(), &id), texture.Get());
  return id;
}

void TQGM_MeshWriter_3MF::WriteLoadCases(TLib3MFHandle Object, TQGM_VirtualMesh* Mesh,
                                         const std::string& PartNumber) {
  // Comes before the early return, so a mesh with an information handler but no load cases also
  // declares the type. The attachment parts written later end in ".xml".
  CheckResult(_library->model_addcustomcontenttypeutf8(_model, "xml", "application/xml"), _model);
  auto* loadCases = Mesh->GetInformationHandler()->GetInformationOf<TQGM_MeshInformation_LoadCases>();
  if (loadCases == nullptr) return;
  AddSurfaceRegions(loadCases, PartNumber);
  // Surface regions need no load case, but without one no handler is created.
  if (loadCases->GetLoadCaseCount() == 0) return;
  // Asked only when a load case is really there, so models without any can also be exported
  // through a library that lacks these entry points.
  _library->RequireLoadCases();
  const std::int32_t faceCount = Mesh->GetFaceCount();
  for (std::int32_t i = 0; i < loadCases->GetLoadCaseCount(); ++i) {
    const TQGM_MeshInformation_LoadCaseEntry* loadCase = loadCases->GetLoadCase(i);
    TLib3MFHandleGuard handler(*_library);
    CheckResult(_library->meshobject_createloadcasehandlerutf8(Object, loadCase->GetName().c_str(),
                                                               loadCase->GetIdentifier().c_str(), handler.Out()),
                Object);
    TLib3MFHandle h = handler.Get();
    for (std::int32_t j = 0; j < faceCount; ++j) {
      const TQGM_LoadCaseRecord* r = loadCase->GetRecord(j);
      if (r == nullptr) continue;
      const TQGM_Face* face = Mesh->GetFace(j);
      const std::uint32_t uj = static_cast<std::uint32_t>(j);
      // The record is packed: its doubles are read by value, never through pointers.
      auto load = [&](double x, double y, double z, double magnitude) {
        // The direction is multiplied by its magnitude before the transform, and each component is
        // snapped after it: direction (0, 0, 1) with magnitude 5 enters as (0, 0, 5).
        const TLoadVector v = TransformFaceLocalVector(face, {x * magnitude, y * magnitude, z * magnitude}, true, nullptr);
        return std::array<float, 3>{SnapToLoadGrid(v.x), SnapToLoadGrid(v.y), SnapToLoadGrid(v.z)};
      };
      // Each kind of load has its own flag, so a face can carry several at once, and a value whose
      // flag is clear is not written.
      if (r->FaceDirectionFlag != 0) {
        const auto v = load(r->FaceDirection[0], r->FaceDirection[1], r->FaceDirection[2], r->FaceMagnitude);
        CheckResult(_library->loadcasehandler_setglobalpressure(h, uj, v[0], v[1], v[2]), h);
      }
      if (r->FaceScalarFlag != 0) CheckResult(_library->loadcasehandler_setnormalpressure(h, uj, r->FaceScalar), h);
      if (r->RegionFlag != 0) CheckResult(_library->loadcasehandler_settriangletag(h, uj, r->RegionTag), h);
      for (std::uint32_t k = 0; k < 3; ++k) {
        if (r->CornerDirectionFlags[k] != 0) {
          const auto v = load(r->CornerDirections[k][0], r->CornerDirections[k][1], r->CornerDirections[k][2],
                              r->CornerMagnitudes[k]);
          CheckResult(_library->loadcasehandler_settriangleforce(h, uj, k, v[0], v[1], v[2]), h);
        }
        // Restraints have no flag: all six values of each corner go out, zeros included, which
        // makes 18 calls for a face with a record.
        for (std::uint32_t d = 0; d < 6; ++d)
          CheckResult(_library->loadcasehandler_settrianglerestraint(h, uj, k, d, r->CornerData[k][d]), h);
      }
    }
  }
}

TLib3MFHandle TQGM_MeshWriter_3MF::MeshObjectOf(TMeshContainerEntry* Entry) const {
  auto found = _meshObjectIndex.find(Entry->GetMeshEntry()->GetID());
  if (found == _meshObjectIndex.end()) throw EGeneralException("Mesh object not found");
  return _meshObjects[found->second];
}

std::string TQGM_MeshWriter_3MF::ObjectUUIDTextOf(TMeshContainerEntry* Entry) const {
  // The recorded text wins, because SetObjectUUID may have replaced the proposed one; the fallback
  // serves a mesh that has no recorded text.
  auto written = _meshObjectUUIDs.find(Entry->GetMeshEntry()->GetID());
  return written != _meshObjectUUIDs.end() ? written->second : ObjectUUIDText(Entry);
}

void TQGM_MeshWriter_3MF::AddBuildItem(TMeshContainerEntry* Entry) {
  TLib3MFTransform transform = TransformOf(&Entry->GetMatrix());
  TLib3MFHandleGuard item(*_library);
  auto part = _partObjects.find(Entry->GetID());
  // A components object already holds a transform for each of its parts, so its item gets none;
  // the entry's matrix would otherwise apply twice. A plain mesh object carries no placement and
  // needs the transform.
  if (part != _partObjects.end() && part->second != nullptr)
    CheckResult(_library->model_addbuilditem(_model, part->second, nullptr, item.Out()), _model);
  else
    CheckResult(_library->model_addbuilditem(_model, MeshObjectOf(Entry), &transform, item.Out()), _model);
  // An object's part number is its UUID text, whereas the item carries the entry's name there.
  CheckResult(_library->builditem_setpartnumberutf8(item.Get(), Entry->Name.c_str()), item.Get());
  CheckResult(_library->builditem_setuuidutf8(item.Get(), Entry->GetUUID()->ToString().c_str()), item.Get());
}

void TQGM_MeshWriter_3MF::WriteBuildItems(TMeshContainerGroup* Root) {
  if (Root == nullptr) return;
  // Groups are not written as components: each sub-group's entries become
  // plain build items, depth first.
  auto writeGroup = [&](auto& self, TMeshContainerGroup* Group) -> void {
    LUM_ASSERT(Group != nullptr, kModule);
    // Sub-groups are finished before the group's own entries. The lambda receives itself as a
    // parameter because it cannot name itself in its own body.
    for (std::int32_t i = 0; i < Group->GetSubGroupCount(); ++i) self(self, Group->GetSubGroup(i));
    for (std::int32_t i = 0; i < Group->GetEntryIDCount(); ++i) {
      auto written = _entries.find(Group->GetEntryID(i));
      LUM_ASSERT(written != _entries.end(), kModule);
      AddBuildItem(written->second);
    }
  };
  for (std::int32_t i = 0; i < Root->GetSubGroupCount(); ++i) writeGroup(writeGroup, Root->GetSubGroup(i));
  for (std::int32_t i = 0; i < Root->GetEntryIDCount(); ++i) {
    auto written = _entries.find(Root->GetEntryID(i));
    LUM_ASSERT(written != _entries.end(), kModule);
    // The result is not used: the call makes sure that a zone, which skips AddBuildItem, also has
    // a mesh object, and throws if it has none.
    MeshObjectOf(written->second);
    // An entry marked as a no-build zone keeps its object but gets no build item.
    if (!written->second->AttachmentFlag) {
      AddBuildItem(written->second);
    } else {
      TMeshContainerEntry* zone = written->second;
      TMMatrix placement = zone->GetMatrix();
      // The zone's matrix is saved beside geometry in model units, so its translation is scaled as
      // in TransformOf.
      for (int r = 0; r < 3; ++r) placement.m[r][3] = static_cast<float>(placement.m[r][3] * _unitScale);
      _information.AddEntry(
          std::make_unique<T3MFNoBuildZone>(ObjectUUIDTextOf(zone), zone->Name, placement.SaveToString()));
    }
  }
}

void TQGM_MeshWriter_3MF::EndWrite(TProgressHandler*) {
  // Attachments must be in the model before the package is written at the end. Each of these
  // documents exists only if a mesh or entry needed it, so an unused part does not appear.
  if (_surfaceRegions) AddXMLAttachment(LUMETRA_3MF_SURFACEREGIONS_PART, LUMETRA_3MF_SURFACEREGIONS_PATH, *_surfaceRegions);
  if (_history) AddXMLAttachment(LUMETRA_3MF_HISTORY_PART, LUMETRA_3MF_HISTORY_PATH, *_history);
  if (_parametricParts) AddXMLAttachment(LUMETRA_3MF_PARAMETRIC_PART, LUMETRA_3MF_PARAMETRIC_PATH, *_parametricParts);
  if (_supportInfoWriter) {
    // Closes the text opened in AddSupportMeshes. A second EndWrite on the same writer would
    // append another closing tag.
    _supportInfoWriter->EndSupportStructures();
    TLib3MFHandleGuard attachment(*_library);
    CheckResult(_library->model_addattachmentutf8(_model, LUMETRA_3MF_SUPPORT_PART,
                                                  Lumetra3MFSchema(LUMETRA_3MF_SUPPORT_PATH).c_str(),
                                                  attachment.Out()),
                _model);
    CheckResult(_supportInfoWriter->CopyToAttachment(attachment.Get(), *_library), attachment.Get());
  }
  if (!_thumbnail.empty()) {
    TLib3MFHandleGuard attachment(*_library);
    CheckResult(_library->model_getpackagethumbnailattachment(_model, 1, attachment.Out()), _model);
    CheckResult(_library->attachment_readfrombuffer(attachment.Get(), _thumbnail.data(), _thumbnail.size()),
                attachment.Get());
  }
  // The temporary stream's size shows whether a zone was recorded; a size of 0 adds no part.
  TFastMemoryStream information;
  _information.SaveToStream(&information);
  if (information.GetSize() > 0)
    AddAttachmentBytes(LUMETRA_3MF_INFORMATION_PART, LUMETRA_3MF_INFORMATION_PATH, StreamBytes(&information));

  TLib3MFHandleGuard writer(*_library);
  CheckResult(_library->model_querywriter(_model, "3mf", writer.Out()), _model);
  // This call produces the package. The library calls both functions back with the stream as user
  // data, so the pointer passed here must be the TStream pointer they cast to.
  CheckResult(_library->writer_writetocallback(writer.Get(), reinterpret_cast<void*>(&WritePackageBytes),
                                               reinterpret_cast<void*>(&SeekPackage), GetStream()),
              writer.Get());
}

// ---------------------------------------------------------------------------
// Supports

void TQGM_MeshWriter_3MF::AddSupport(TMeshContainerEntry* Entry, TQGM_MeshManagerEntry* SupportMeshEntry,
                                     const TMMatrix& SupportMatrix) {
  // A support mesh met before is not written again: its objects go into slots 1 and 2, and their
  // UUID texts are read back for this entry. At a first meeting AddSupportMeshes fills the same
  // slots.
  auto known = _supportIndex.find(SupportMeshEntry->GetID());
  if (known == _supportIndex.end()) {
    AddSupportMeshes(SupportMeshEntry, SupportMatrix, Entry->OpenSupportUUIDText, Entry->ClosedSupportUUIDText);
  } else {
    LUM_ASSERT(_componentMeshes[0] != nullptr, kModule);
    const TSupportRecord& record = known->second;
    const std::pair<std::int32_t, std::string*> kinds[] = {{record.Open, &Entry->OpenSupportUUIDText},
                                                          {record.Closed, &Entry->ClosedSupportUUIDText}};
    for (int k = 0; k < 2; ++k) {
      // A negative index means the support mesh has no object of that kind.
      if (kinds[k].first < 0) continue;
      TLib3MFHandle object = _supportObjects[static_cast<std::size_t>(kinds[k].first)];
      _componentMeshes[k + 1] = object;
      _componentTransforms[k + 1] = TransformOf(&SupportMatrix);
      *kinds[k].second = GetObjectPartNumber(object);
    }
  }

  TLib3MFHandle components = nullptr;
  CheckResult(_library->model_addcomponentsobject(_model, &components), _model);
  // Stored before the calls that follow, so the destructor releases the object even if one of them
  // throws. AddBuildItem finds it by entry ID.
  TLib3MFHandle& owned = _partObjects[_currentEntryID];
  if (owned != nullptr) _library->release(owned);  // the entry written again by a later call
  owned = components;
  CheckResult(_library->object_setnameutf8(components, Entry->Name.c_str()), components);
  std::string text = NewUUIDString();
  SetObjectUUID(text, components);
  Entry->PartObjectUUIDText = text;
  for (int slot = 0; slot < 3; ++slot) {
    if (_componentMeshes[slot] == nullptr) continue;
    TLib3MFHandleGuard component(*_library);
    CheckResult(_library->componentsobject_addcomponent(components, _componentMeshes[slot],
                                                        &_componentTransforms[slot], component.Out()),
                components);
    // Emptied after use so that the handle cannot slip into the next components object.
    _componentMeshes[slot] = nullptr;
  }
}

void TQGM_MeshWriter_3MF::AddSupportMeshes(TQGM_MeshManagerEntry* SupportMeshEntry, const TMMatrix& SupportMatrix,
                                           std::string& OpenUUIDText, std::string& ClosedUUIDText) {
  LUM_ASSERT(_model != nullptr, kModule);
  TQGM_VirtualMesh* supportMesh = SupportMeshEntry->GetMesh();
  TQGM_MeshInformation_SupportInformation* information = SupportInformationOf(supportMesh);
  // The split works on a private copy: the caller's mesh keeps its tags.
  std::unique_ptr<TQGM_BasicMesh> split = TQGM_BasicMesh::CreateFromMesh(supportMesh);
  for (std::int32_t i = 0; i < split->GetNodeCount(); ++i) split->GetNode(i)->tag = i;
  // The copy carries the records along, under its own face indices.
  TQGM_MeshInformation_SupportInformation* records = SupportInformationOf(split.get());
  // Bit 0 of a record's flags marks a closed face: flags 3 give tag 1 and flags 2 give tag 0. A
  // face without a record counts as open.
  for (std::int32_t f = 0; f < split->GetFaceCount(); ++f) {
    const TQGM_SupportRecord* record = records != nullptr ? records->GetRecord(f) : nullptr;
    split->GetFace(f)->tag = record != nullptr && (record->Flags & 1) != 0 ? 1 : 0;
  }

  const std::size_t first = _supportObjects.size();
  OpenUUIDText = AddSupportPart(split.get(), 0, 1, SupportMatrix, "_opensupport", 2);
  ClosedUUIDText = AddSupportPart(split.get(), 1, 2, SupportMatrix, "_closedsupport", 3);
  TSupportRecord record;
  // AddSupportPart appends one object exactly when it returns a text, open before closed, so list
  // positions follow from the texts. With 6 objects beforehand and both kinds present, Open
  // becomes 6 and Closed 7; with closed faces alone, Closed becomes 6.
  std::size_t next = first;
  if (!OpenUUIDText.empty()) record.Open = static_cast<std::int32_t>(next++);
  if (!ClosedUUIDText.empty()) record.Closed = static_cast<std::int32_t>(next++);
  LUM_ASSERT(record.Open >= 0 || record.Closed >= 0, kModule);
  _supportIndex[SupportMeshEntry->GetID()] = record;

  // A support mesh without support information is complete here: it has objects but no element in
  // the support document.
  if (information == nullptr) return;
  // The stored support document is passed on without a unit conversion, so the export stops rather
  // than mix its numbers with micrometre geometry.
  if (_unitScale != 1.0)
    throw EGeneralException("3MF export: the model is too small for millimetre text, and its support document "
                            "cannot be written in micrometres");
  std::unique_ptr<TUUID> openUUID, closedUUID, partUUID;
  if (!OpenUUIDText.empty()) openUUID = TUUID::CreateFromString(OpenUUIDText);
  if (!ClosedUUIDText.empty()) closedUUID = TUUID::CreateFromString(ClosedUUIDText);
  if (_componentMeshes[0] != nullptr) {
    // The part number of slot 0 is the UUID text of the main mesh and links the support data to
    // it. A text that is no UUID leaves the attribute out.
    const std::string partNumber = GetObjectPartNumber(_componentMeshes[0]);
    if (IsValidUUIDString(partNumber)) partUUID = TUUID::CreateFromString(partNumber);
  }
  // The first support with information opens the shared text, and EndWrite closes it.
  if (_supportInfoWriter == nullptr) {
    _supportInfoWriter = std::make_unique<TSupportInfoWriter>();
    _supportInfoWriter->BeginSupportStructures();
  }
  _supportInfoWriter->WriteSupportStructure(information, openUUID.get(), closedUUID.get(), partUUID.get(), nullptr);
}

std::string TQGM_MeshWriter_3MF::AddSupportPart(TQGM_BasicMesh* Source, std::int32_t Tag, int Slot,
                                                const TMMatrix& Matrix, const char* NameSuffix,
                                                std::uint32_t ObjectType) {
  TQGM_BasicMesh target;
  Source->CopyTaggedFacesTo(&target, Tag, nullptr);
  // No face has this tag: no object is created, and the empty text tells AddSupportMeshes so.
  if (target.GetFaceCount() == 0) return std::string();
  const std::string name = _currentName;
  // FillMeshObject takes the object's name from _currentName, so the suffix is put there for a
  // while. The destructor restores the name on every way out, exceptions included; otherwise the
  // closed support of "A" would be called "A_opensupport_closedsupport".
  struct TRestoreName {
    std::string& Name;
    std::string Saved;
    ~TRestoreName() { Name = Saved; }
  } restore{_currentName, name};
  _currentName = name + NameSuffix;
  TLib3MFHandle object = nullptr;
  CheckResult(_library->model_addmeshobject(_model, &object), _model);
  _supportObjects.push_back(object);
  // The default-constructed query stands in for the caller's, so a cancel request is not looked at
  // while a support is filled.
  const std::string text = FillMeshObject(object, &target, NewUUIDString(), TCancelQuery());
  _componentMeshes[Slot] = object;
  _componentTransforms[Slot] = TransformOf(&Matrix);
  CheckResult(_library->object_settype(object, ObjectType), object);
  return text;
}

// ---------------------------------------------------------------------------
// Attachments

void TQGM_MeshWriter_3MF::AddSurfaceRegions(TQGM_MeshInformation_LoadCases* LoadCases,
                                            const std::string& PartNumber) {
  // One document serves all meshes of the writer; each adds its regions under its own part number.
  if (_surfaceRegions == nullptr) {
    _surfaceRegions = std::make_unique<TXMLFile>();
    _surfaceRegions->Root->Name = "surfaceregions";
    _surfaceRegions->Root->SetAttribute("xmlns", Lumetra3MFSchema(LUMETRA_3MF_SURFACEREGIONS_PATH));
  }
  LoadCases->WriteSurfaceRegions(PartNumber, _surfaceRegions.get());
}

void TQGM_MeshWriter_3MF::AddHistory(const TQGM_MeshInformation_History* History, const std::string& PartNumber) {
  // Created at the first history, so an export without one gets no history part. Meshes add their
  // elements in the order they are written.
  if (_history == nullptr) _history = std::make_unique<TXMLFile>();
  TXMLNode* node = _history->Root->AddChild(HistoryElementName(PartNumber));
  History->WriteToXML(node);
  // WriteToXML names the element after the history; it is named by the object.
  node->Name = HistoryElementName(PartNumber);
  node->SetAttribute("partnumber", PartNumber);
}

void TQGM_MeshWriter_3MF::AddParametricPart(TMeshContainerEntry* Entry, const T3MFAttachedObject* Part) {
  if (_parametricParts == nullptr) {
    _parametricParts = std::make_unique<TXMLFile>();
    _parametricParts->Root->Name = "parametricpart";
    _parametricParts->Root->SetAttribute("xmlns", Lumetra3MFSchema(LUMETRA_3MF_PARAMETRIC_PATH));
  }
  TXMLNode* node = _parametricParts->Root->AddChild("part");
  // Must match the UUID the mesh object really carries, which is why ObjectUUIDTextOf is asked;
  // the "uuid" attribute below is the parametric part's own.
  node->SetAttribute("partuuid", ObjectUUIDTextOf(Entry));
  node->SetAttribute("parametricmodeltype", Part->GetModelTypeText());
  node->SetAttribute("uuid", Part->GetUUID().ToString());
  Part->WriteToXML(node);
}

void TQGM_MeshWriter_3MF::AddXMLAttachment(const char* PartName, const char* RelationshipPath,
                                           const TXMLFile& Document) {
  // The document is written to memory first, because the library takes the content of an
  // attachment as one buffer.
  TFastMemoryStream text;
  Document.SaveToStream(&text, true);
  AddAttachmentBytes(PartName, RelationshipPath, StreamBytes(&text));
}

void TQGM_MeshWriter_3MF::AddAttachmentBytes(const char* PartName, const char* RelationshipPath,
                                             std::vector<std::uint8_t> Bytes) {
  TLib3MFHandleGuard attachment(*_library);
  CheckResult(_library->model_addattachmentutf8(_model, PartName, Lumetra3MFSchema(RelationshipPath).c_str(),
                                                attachment.Out()),
              _model);
  CheckResult(_library->attachment_readfrombuffer(attachment.Get(), Bytes.data(), Bytes.size()), attachment.Get());
}
