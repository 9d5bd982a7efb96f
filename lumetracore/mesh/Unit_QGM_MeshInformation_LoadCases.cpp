/*
 * Stores simulation loads as one fixed-size record per load case and face, together with the
 * surface regions that the records name by tag. Each load case entry points into its own container
 * inside a shared multi container, so entry order and container order must stay equal. Merging is
 * a two-step protocol: AppendFrom matches load cases and regions and leaves translation maps
 * behind, which CopyFaceFrom then uses for single faces of the same source. Splitting a face works
 * from a copy saved by BackupFace. For output, GetStreamSize has to run before WriteToStream,
 * which checks the XML length remembered there.
 */
#include "Unit_QGM_MeshInformation_LoadCases.h"

#include <cmath>
#include <cstring>

#include "Unit_Conversions.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_QGM_TriangleFrame.h"
#include "Unit_UUIDGenerator.h"

namespace {
constexpr const char* kModule = "Unit_QGM_MeshInformation_LoadCases";

std::string Number(float Value) { return FloatToStr(static_cast<double>(Value)); }

// A direction of a record: its unit vector and magnitude, copied out of the
// packed record (whose doubles are not aligned).
struct TDirection {
  double Unit[3];
  double Magnitude;
};

// Copies bytes because the packed record places its doubles at unaligned addresses, where reading
// through a double pointer would be undefined behaviour.
TDirection GetDirection(const void* Unit, const void* Magnitude) {
  TDirection D;
  std::memcpy(D.Unit, Unit, sizeof(D.Unit));
  std::memcpy(&D.Magnitude, Magnitude, sizeof(D.Magnitude));
  return D;
}

// D with x and y re-expressed by Inverse, z kept, stored as unit vector and
// length; the flag becomes 0 when the length is at most 1e-4.
std::uint8_t StoreReexpressed(const TMatrix2f& Inverse, const TDirection& D, void* Unit, void* Magnitude) {
  // Unit vector and magnitude are multiplied out first, since the change of edge vectors alters
  // the length as well as the direction. With Inverse = {2, 0, 0, 1}, the unit vector (1, 0, 0)
  // and magnitude 3 become (6, 0, 0), stored as (1, 0, 0) and 6.
  const double X = D.Unit[0] * D.Magnitude;
  const double Y = D.Unit[1] * D.Magnitude;
  const double V[3] = {static_cast<double>(Inverse[0]) * X + static_cast<double>(Inverse[1]) * Y,
                       static_cast<double>(Inverse[2]) * X + static_cast<double>(Inverse[3]) * Y,
                       D.Unit[2] * D.Magnitude};
  const double Length = std::sqrt(V[0] * V[0] + V[1] * V[1] + V[2] * V[2]);
  // Written as a negated comparison so that a NaN length is rejected too. Unit and Magnitude are
  // then left untouched, so the caller must have cleared them beforehand.
  if (!(Length > 1e-4)) return 0;
  const double Normalised[3] = {V[0] / Length, V[1] / Length, V[2] / Length};
  std::memcpy(Unit, Normalised, sizeof(Normalised));
  std::memcpy(Magnitude, &Length, sizeof(Length));
  return 1;
}
}  // namespace

bool QGM_RegisterLoadCasesKind() {
  MeshInformationFactory()->RegisterKind(TQGM_MeshInformation_LoadCases::ClassKind(), [](std::int32_t FaceCount) {
    return new TQGM_MeshInformation_LoadCases(FaceCount);
  });
  return true;
}

// ---------------------------------------------------------------------------
// Load case and surface region

TQGM_MeshInformation_LoadCaseEntry::TQGM_MeshInformation_LoadCaseEntry(
    TQGM_MeshInformationContainer_CompleteFaces* Container, std::string Name, std::string Identifier)
    : _container(Container), _name(std::move(Name)), _identifier(std::move(Identifier)) {
  LUM_ASSERT(Container != nullptr, kModule);
}

// The record is looked up on each call and not cached, so the entry holds no record pointer that
// could go stale when the container grows.
TQGM_LoadCaseRecord* TQGM_MeshInformation_LoadCaseEntry::GetRecord(std::int32_t Face) const {
  return static_cast<TQGM_LoadCaseRecord*>(_container->GetFaceData(Face));
}

void TQGM_MeshInformation_LoadCaseEntry::WriteToXML(TXMLNode* Node) const {
  LUM_ASSERT(Node != nullptr, kModule);
  Node->SetAttribute("name", _name);
  Node->SetAttribute("identifier", _identifier);
}

std::unique_ptr<TQGM_LoadCases_SurfaceRegion> TQGM_LoadCases_SurfaceRegion::CreateFromXML(const TXMLNode* Node) {
  LUM_ASSERT(Node != nullptr, kModule);
  auto Region = std::make_unique<TQGM_LoadCases_SurfaceRegion>();
  if (Node->Name != "surfaceregion") return Region;
  Region->UUID = Node->ReadAttribute("uuid", "");
  Region->PartNumber = Node->ReadAttribute("partnumber", "");
  Region->Name = Node->ReadAttribute("name", "");
  Region->Type = Node->ReadAttribute("type", "");
  Region->Tag = StrToInt(Node->ReadAttribute("tag", ""));
  Region->Enabled = StrToBool(Node->ReadAttribute("enabled", ""));
  // The optional attributes overwrite a default only when present. For direction, any text other
  // than "out" counts as inward; for thicknesstype, any text other than "variable" counts as
  // uniform.
  if (Node->HasAttribute("direction")) Region->DirectionOut = Node->GetAttribute("direction") == "out";
  if (Node->HasAttribute("thicknesstype")) Region->ThicknessVariable = Node->GetAttribute("thicknesstype") == "variable";
  if (const TXMLNode* Skin = Node->FindChild("skindescription", false)) {
    if (const TXMLNode* Thickness = Skin->FindChild("thickness", false)) {
      const std::pair<const char*, float*> Fields[] = {
          {"value", &Region->Value}, {"threshold", &Region->Threshold}, {"min", &Region->Minimum},
          {"max", &Region->Maximum}};
      for (const auto& [Attribute, Field] : Fields) {
        if (Thickness->HasAttribute(Attribute)) *Field = static_cast<float>(Thickness->GetAttributeFloat(Attribute));
      }
    }
  }
  // Read after the skin description and into the same Value field, so a solid value wins if an
  // element carries both. Neither description depends on the type attribute here.
  if (const TXMLNode* Solid = Node->FindChild("soliddescription", false)) {
    if (Solid->HasAttribute("value")) Region->Value = static_cast<float>(Solid->GetAttributeFloat("value"));
  }
  return Region;
}

void TQGM_LoadCases_SurfaceRegion::WriteToXML(TXMLNode* Node) const {
  LUM_ASSERT(Node != nullptr, kModule);
  Node->Name = "surfaceregion";
  Node->SetAttribute("uuid", UUID);
  Node->SetAttribute("partnumber", PartNumber);
  Node->SetAttribute("name", Name);
  Node->SetAttributeInt("tag", Tag);
  Node->SetAttribute("enabled", Enabled ? "true" : "false");
  Node->SetAttribute("type", Type);
  // The type decides which numbers are written. A variable skin stores threshold, min and max but
  // not Value, a uniform skin stores Value alone, and a type other than skin or solid gets no
  // description element. Fields left out come back as 0 when the element is read.
  if (Type == "skin") {
    Node->SetAttribute("direction", DirectionOut ? "out" : "in");
    Node->SetAttribute("thicknesstype", ThicknessVariable ? "variable" : "uniform");
    TXMLNode* Thickness = Node->AddChild("skindescription")->AddChild("thickness");
    if (ThicknessVariable) {
      Thickness->SetAttribute("threshold", Number(Threshold));
      Thickness->SetAttribute("min", Number(Minimum));
      Thickness->SetAttribute("max", Number(Maximum));
    } else {
      Thickness->SetAttribute("value", Number(Value));
    }
  } else if (Type == "solid") {
    Node->AddChild("soliddescription")->SetAttribute("value", Number(Value));
  }
}

std::unique_ptr<TQGM_LoadCases_SurfaceRegion> TQGM_LoadCases_SurfaceRegion::Copy() const {
  return std::make_unique<TQGM_LoadCases_SurfaceRegion>(*this);
}

// ---------------------------------------------------------------------------
// Information

TQGM_MeshInformation_LoadCases::TQGM_MeshInformation_LoadCases(std::int32_t FaceCount)
    : TQGM_MeshInformation(new TQGM_MeshInformationContainer_Multi()), _faceCount(FaceCount) {}

// The cast holds because the constructor hands the base class a multi container.
TQGM_MeshInformationContainer_Multi* TQGM_MeshInformation_LoadCases::Multi() const {
  return static_cast<TQGM_MeshInformationContainer_Multi*>(GetContainer());
}

std::int32_t TQGM_MeshInformation_LoadCases::RecordsPerLoadCase() const { return Multi()->GetCount(); }

TQGM_MeshInformation_LoadCaseEntry* TQGM_MeshInformation_LoadCases::GetLoadCase(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < GetLoadCaseCount(), kModule);
  return _loadCases[static_cast<std::size_t>(Index)].get();
}

TQGM_LoadCases_SurfaceRegion* TQGM_MeshInformation_LoadCases::GetSurfaceRegion(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < GetSurfaceRegionCount(), kModule);
  return _regions[static_cast<std::size_t>(Index)].get();
}

// The multi container takes over the new container, while the entry keeps a plain pointer to it.
// The container is added first, so if AddContainer raises on a face count mismatch, no entry is
// left without a container behind it.
TQGM_MeshInformation_LoadCaseEntry* TQGM_MeshInformation_LoadCases::AddLoadCase(std::int32_t FaceCount,
                                                                               const std::string& Name,
                                                                               const std::string& Identifier) {
  auto* Container = new TQGM_MeshInformationContainer_CompleteFaces(FaceCount, QGM_LOADCASE_RECORD_SIZE);
  Multi()->AddContainer(Container);
  _loadCases.push_back(std::make_unique<TQGM_MeshInformation_LoadCaseEntry>(Container, Name, Identifier));
  // An empty identifier is not filed, so such load cases never match each other in AppendFrom.
  // With a repeated identifier, emplace keeps the first index.
  if (!Identifier.empty()) _identifiers.emplace(Identifier, GetLoadCaseCount() - 1);
  return _loadCases.back().get();
}

// The UUID map stores a plain pointer, which stays valid while the vector grows because the region
// itself does not move. A repeated UUID keeps pointing at the first region. Tags are filed as they
// are; finding a free one is the job of AppendFrom.
TQGM_LoadCases_SurfaceRegion* TQGM_MeshInformation_LoadCases::AddSurfaceRegion(
    std::unique_ptr<TQGM_LoadCases_SurfaceRegion> Region) {
  LUM_ASSERT(Region != nullptr, kModule);
  _regions.push_back(std::move(Region));
  TQGM_LoadCases_SurfaceRegion* Added = _regions.back().get();
  if (!Added->UUID.empty()) _regionsByUUID.emplace(Added->UUID, Added);
  _usedTags.insert(Added->Tag);
  return Added;
}

// Load cases are written in index order, since reading recreates them in document order and each
// one has to meet its own container again. GetStreamSize, WriteToStream and BuildXML all use this
// text, which keeps length and content consistent.
std::string TQGM_MeshInformation_LoadCases::XMLText() const {
  TXMLFile Document;
  Document.Root->Name = "loadcases";
  for (const auto& LoadCase : _loadCases) LoadCase->WriteToXML(Document.Root->AddChild("loadcase"));
  for (const auto& Region : _regions) Region->WriteToXML(Document.Root->AddChild("surfaceregion"));
  return Document.SaveToString(true);
}

std::unique_ptr<TStream> TQGM_MeshInformation_LoadCases::BuildXML() const {
  const std::string Text = XMLText();
  auto Stream = std::make_unique<TFastMemoryStream>();
  Stream->WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
  Stream->SetPosition(0);
  return Stream;
}

// The part number stays changed in the regions after the call. As it is part of the XML text, a
// size taken earlier by GetStreamSize may no longer fit, and it has to be taken again before
// writing.
void TQGM_MeshInformation_LoadCases::WriteSurfaceRegions(const std::string& PartNumber, TXMLFile* Document) {
  LUM_ASSERT(Document != nullptr && Document->Root != nullptr, kModule);
  for (const auto& Region : _regions) {
    Region->PartNumber = PartNumber;
    Region->WriteToXML(Document->Root->AddChild("surfaceregion"));
  }
}

std::string TQGM_MeshInformation_LoadCases::NewIdentifier() { return TUUID::CreateNew()->ToString(); }

void TQGM_MeshInformation_LoadCases::AppendFrom(TQGM_MeshInformation* Source) {
  auto* From = dynamic_cast<TQGM_MeshInformation_LoadCases*>(Source);
  LUM_ASSERT(From != nullptr, kModule);
  // The maps describe one source at a time, so the faces of a source must be copied before the
  // next source is appended.
  _loadCaseTranslation.clear();
  _tagTranslation.clear();
  const std::int32_t SourceCount = From->GetLoadCaseCount();
  for (std::int32_t i = 0; i < SourceCount; ++i) {
    TQGM_MeshInformation_LoadCaseEntry* F = From->GetLoadCase(i);
    // The new identifier is written into the source as well, so that appending the same source
    // again finds the load case added now instead of adding another.
    if (F->GetIdentifier().empty()) F->SetIdentifier(NewIdentifier());
    std::int32_t Own = 0;
    const auto Found = _identifiers.find(F->GetIdentifier());
    if (Found != _identifiers.end()) {
      Own = Found->second;
    } else {
      AddLoadCase(RecordsPerLoadCase(), F->GetName(), F->GetIdentifier());
      Own = GetLoadCaseCount() - 1;
    }
    // The key is the own index and the value the source index. If this information holds B and the
    // source holds A and B, A is added at index 1 and B is found at 0, which gives 1 -> 0 and 0 ->
    // 1.
    _loadCaseTranslation[Own] = i;
  }
  const std::int32_t RegionCount = From->GetSurfaceRegionCount();
  for (std::int32_t r = 0; r < RegionCount; ++r) {
    TQGM_LoadCases_SurfaceRegion* S = From->GetSurfaceRegion(r);
    if (S->UUID.empty()) S->UUID = NewIdentifier();
    std::int32_t OwnTag = 0;
    const auto Found = _regionsByUUID.find(S->UUID);
    if (Found != _regionsByUUID.end()) {
      OwnTag = Found->second->Tag;
      LUM_ASSERT(_usedTags.count(OwnTag) != 0, kModule);
    } else {
      auto R = S->Copy();
      // An added region takes the part number of the first region already here, so that it joins
      // this part and not the one it came from.
      if (!_regions.empty()) R->PartNumber = _regions.front()->PartNumber;
      OwnTag = S->Tag;
      // Searches upwards from the source tag. With 1, 2 and 3 in use, source tag 2 becomes 4; as
      // AddSurfaceRegion files that tag at once, a following source region with tag 4 becomes 5.
      // The limit is tested before the increment, because signed overflow is undefined.
      while (_usedTags.count(OwnTag) != 0) {
        if (OwnTag == INT32_MAX) throw EGeneralException("load cases: no free region tag");
        ++OwnTag;
      }
      R->Tag = OwnTag;
      AddSurfaceRegion(std::move(R));
    }
    // Recorded for regions that were already present too, because their tag here may differ from
    // the source's and the copied faces still need translating.
    _tagTranslation[S->Tag] = OwnTag;
  }
  // Faces may have been counted while no load case existed to hold records for them. If the
  // records end at 4 and _faceCount is 6, faces 4 and 5 are appended and zeroed here, so every
  // load case reaches the full face count.
  if (GetLoadCaseCount() > 0) {
    for (std::int32_t f = RecordsPerLoadCase(); f < _faceCount; ++f) {
      Multi()->AppendFace(f + 1);
      SetFaceDefault(f);
    }
  }
}

void TQGM_MeshInformation_LoadCases::SetFaceDefault(std::int32_t Face) {
  // The count grows even when there is no load case and so no record to clear; AppendFrom relies
  // on it later to create the missing records. Face 7 raises the count to at least 8.
  if (Face >= _faceCount) _faceCount = Face + 1;
  for (const auto& LoadCase : _loadCases) {
    if (TQGM_LoadCaseRecord* R = LoadCase->GetRecord(Face)) std::memset(R, 0, sizeof(*R));
  }
}

// Needs the maps left by AppendFrom for this same Source. Own load cases without a counterpart in
// the source keep their record for Face as it is.
void TQGM_MeshInformation_LoadCases::CopyFaceFrom(std::int32_t Face, TQGM_MeshInformation* Source,
                                                  std::int32_t SourceFace) {
  auto* From = dynamic_cast<TQGM_MeshInformation_LoadCases*>(Source);
  LUM_ASSERT(From != nullptr, kModule);
  for (const auto& [Own, SourceIndex] : _loadCaseTranslation) {
    if (Own >= GetLoadCaseCount() || SourceIndex >= From->GetLoadCaseCount()) continue;
    const TQGM_LoadCaseRecord* S = From->GetLoadCase(SourceIndex)->GetRecord(SourceFace);
    TQGM_LoadCaseRecord* R = GetLoadCase(Own)->GetRecord(Face);
    if (S == nullptr || R == nullptr) continue;
    std::memcpy(R, S, sizeof(*R));
    // The tag has a meaning only when the region flag is set, so an unset one is left alone. A tag
    // without a translation is kept unchanged.
    if (R->RegionFlag != 0) {
      const auto Tag = _tagTranslation.find(R->RegionTag);
      if (Tag != _tagTranslation.end()) R->RegionTag = Tag->second;
    }
  }
}

TQGM_MeshInformation* TQGM_MeshInformation_LoadCases::CreateEmpty(std::int32_t FaceCount) {
  return new TQGM_MeshInformation_LoadCases(FaceCount);
}

// New corner k takes the data of old corner From[k]: with 1, 2, 0, corner 0 receives what corner 1
// had. Flags, directions, data bytes and magnitudes move together, because a flag or magnitude is
// meaningless beside another corner's direction.
void TQGM_MeshInformation_LoadCases::PermuteFaceCorners(std::int32_t Face, std::int32_t I0, std::int32_t I1,
                                                        std::int32_t I2) {
  LUM_ASSERT(I0 >= 0 && I0 <= 2 && I1 >= 0 && I1 <= 2 && I2 >= 0 && I2 <= 2, kModule);
  const std::int32_t From[3] = {I0, I1, I2};
  for (const auto& LoadCase : _loadCases) {
    TQGM_LoadCaseRecord* R = LoadCase->GetRecord(Face);
    if (R == nullptr) continue;
    // A full copy is needed, since the loop overwrites corners that later steps still have to
    // read.
    const TQGM_LoadCaseRecord Old = *R;
    for (std::size_t k = 0; k < 3; ++k) {
      const auto i = static_cast<std::size_t>(From[k]);
      R->CornerDirectionFlags[k] = Old.CornerDirectionFlags[i];
      std::memcpy(R->CornerDirections[k], Old.CornerDirections[i], sizeof(R->CornerDirections[k]));
      std::memcpy(R->CornerData[k], Old.CornerData[i], sizeof(R->CornerData[k]));
      R->CornerMagnitudes[k] = Old.CornerMagnitudes[i];
    }
  }
}

// Has a side effect: it remembers the XML length that WriteToStream compares with. Call it after
// the last change to load cases or regions and before each write that follows such a change.
std::int64_t TQGM_MeshInformation_LoadCases::GetStreamSize() {
  _xmlSize = static_cast<std::int64_t>(XMLText().size());
  return QGM_LOADCASES_HEADER_SIZE + _xmlSize + GetContainer()->GetStreamSize();
}

void TQGM_MeshInformation_LoadCases::WriteToStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  const std::string Text = XMLText();
  // Checked before the first byte goes out, so a stale size raises without leaving a partial form
  // in the stream. Adding a load case after GetStreamSize, for example, lengthens the text and
  // ends here.
  if (static_cast<std::int64_t>(Text.size()) != _xmlSize) {
    throw EGeneralException("loadcases invalid buffered XML Streamsize");
  }
  const std::int64_t ContainerSize = GetContainer()->GetStreamSize();
  unsigned char Header[QGM_LOADCASES_HEADER_SIZE] = {};
  QGM_PutField<std::uint32_t>(Header, 0, QGM_LOADCASES_SIGN);
  QGM_PutField<std::uint32_t>(Header, 4, 1);
  QGM_PutField<std::uint32_t>(Header, 8, QGM_LOADCASES_HEADER_SIZE);
  QGM_PutField<std::int32_t>(Header, 12, static_cast<std::int32_t>(_xmlSize));
  QGM_PutField<std::int32_t>(Header, 16, GetLoadCaseCount());
  QGM_PutField<std::int64_t>(Header, 20, ContainerSize);
  // Offsets count from the start of this form, not of the stream. With 500 bytes of XML and a
  // 1000-byte container, the container offset is 584 and the total size 1584. Bytes 44 to 83
  // remain zero.
  QGM_PutField<std::int64_t>(Header, 28, QGM_LOADCASES_HEADER_SIZE + _xmlSize);
  QGM_PutField<std::int64_t>(Header, 36, QGM_LOADCASES_HEADER_SIZE + _xmlSize + ContainerSize);
  Stream->WriteBuffer(Header, sizeof(Header));
  Stream->WriteBuffer(Text.data(), _xmlSize);
  GetContainer()->WriteToStream(Stream);
}

// Adds to the load cases and regions already present. The XML comes first, so that AddLoadCase has
// created a container for each load case before the multi container reads its records.
void TQGM_MeshInformation_LoadCases::ReadFromStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  const std::int64_t Start = Stream->Position();
  unsigned char Header[QGM_LOADCASES_HEADER_SIZE];
  Stream->ReadBuffer(Header, sizeof(Header));
  if (QGM_GetField<std::uint32_t>(Header, 0) != QGM_LOADCASES_SIGN) throw EGeneralException("invalid loadcase file sign");
  if (QGM_GetField<std::uint32_t>(Header, 4) != 1) throw EGeneralException("invalid loadcase version");
  const std::uint32_t XMLOffset = QGM_GetField<std::uint32_t>(Header, 8);
  const std::int32_t XMLSize = QGM_GetField<std::int32_t>(Header, 12);
  const std::int32_t Count = QGM_GetField<std::int32_t>(Header, 16);
  const std::int64_t ContainerSize = QGM_GetField<std::int64_t>(Header, 20);
  const std::int64_t ContainerOffset = QGM_GetField<std::int64_t>(Header, 28);
  // The parts must lie in the order header, XML, container. This keeps the later seeks from going
  // back into the header or in front of the XML.
  if (XMLOffset < QGM_LOADCASES_HEADER_SIZE || ContainerOffset < XMLOffset) {
    throw EGeneralException("invalid loadcase container in file");
  }
  const std::int32_t Before = GetLoadCaseCount();
  if (XMLOffset != QGM_LOADCASES_HEADER_SIZE) Stream->SetPosition(Start + XMLOffset);
  if (XMLSize > 0) {
    const std::unique_ptr<TXMLFile> Document = QGM_ReadXMLBytes(Stream, XMLSize);
    const TXMLNode* Root = Document->Root.get();
    for (std::int32_t i = 0; i < Root->ChildCount(); ++i) {
      const TXMLNode* Child = Root->GetChild(i);
      if (Child->Name == "loadcase") {
        AddLoadCase(RecordsPerLoadCase(), Child->ReadAttribute("name", ""), Child->ReadAttribute("identifier", ""));
      } else if (Child->Name == "surfaceregion") {
        AddSurfaceRegion(TQGM_LoadCases_SurfaceRegion::CreateFromXML(Child));
      }
    }
  }
  // Offsets are relative to Start, because the form may lie inside a larger stream. The seek is
  // skipped when the position already fits, and it also steps over any bytes between the XML text
  // and the container.
  if (Stream->Position() != Start + ContainerOffset) Stream->SetPosition(Start + ContainerOffset);
  GetContainer()->ReadFromStream(Stream);
  // Compares only the load cases added by this call. Both this check and the next run after the
  // data has been taken in, so a raise leaves the information already changed.
  if (GetLoadCaseCount() - Before != Count) throw EGeneralException("invalid loadcase count in file");
  if (GetContainer()->GetStreamSize() != ContainerSize) throw EGeneralException("invalid loadcase container in file");
}

// Load case i is saved at byte i * 160 of the area, so the third one starts at 320. The area must
// hold GetRecordSize bytes. A load case without a record for Face is saved as zeros, which leaves
// no undefined bytes for a later restore.
void TQGM_MeshInformation_LoadCases::BackupFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup) {
  LUM_ASSERT(Backup != nullptr, kModule);
  auto* Area = static_cast<unsigned char*>(Backup->GetRecord(GetKind()));
  if (Area == nullptr) return;
  for (std::size_t i = 0; i < _loadCases.size(); ++i) {
    const TQGM_LoadCaseRecord* R = _loadCases[i]->GetRecord(Face);
    unsigned char* To = Area + i * QGM_LOADCASE_RECORD_SIZE;
    if (R != nullptr) {
      std::memcpy(To, R, QGM_LOADCASE_RECORD_SIZE);
    } else {
      std::memset(To, 0, QGM_LOADCASE_RECORD_SIZE);
    }
  }
}

// Uses the same layout as BackupFace and matches load cases by index alone, so the area must cover
// every load case present now, in unchanged order.
void TQGM_MeshInformation_LoadCases::RestoreFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup) {
  LUM_ASSERT(Backup != nullptr, kModule);
  const auto* Area = static_cast<const unsigned char*>(Backup->GetRecord(GetKind()));
  if (Area == nullptr) return;
  for (std::size_t i = 0; i < _loadCases.size(); ++i) {
    if (TQGM_LoadCaseRecord* R = _loadCases[i]->GetRecord(Face))
      std::memcpy(R, Area + i * QGM_LOADCASE_RECORD_SIZE, QGM_LOADCASE_RECORD_SIZE);
  }
}

// Face is a piece of the saved face, and P0, P1 and P2 are its corners in the coordinates of that
// old face. Face-wide scalar and region data pass to every piece, corner data only where a corner
// is kept, and directions are converted to the piece's own edges.
void TQGM_MeshInformation_LoadCases::SplitFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup,
                                               const TQGM_BarycentricPosition& P0,
                                               const TQGM_BarycentricPosition& P1,
                                               const TQGM_BarycentricPosition& P2) {
  LUM_ASSERT(Backup != nullptr, kModule);
  const auto* Area = static_cast<const unsigned char*>(Backup->GetRecord(GetKind()));
  if (Area == nullptr) return;
  // The backup was made for the load cases present then.
  const std::size_t Saved = std::min<std::size_t>(
      _loadCases.size(), static_cast<std::size_t>(std::max(Backup->GetSize(), 0)) / QGM_LOADCASE_RECORD_SIZE);
  TQGM_TriangleFrame Frame;
  // Edges are taken relative to P0, since directions do not depend on position. For a piece with
  // corners (0, 0), (0.5, 0) and (0, 1), the first edge is half as long, so an old x coefficient
  // of 1 becomes 2.
  QGM_TriangleFrameInit(Frame, {0, 0}, {P1.u - P0.u, P1.v - P0.v}, {P2.u - P0.u, P2.v - P0.v});
  const TQGM_BarycentricPosition* P[3] = {&P0, &P1, &P2};
  const TQGM_BarycentricPosition OldCorners[3] = {{0, 0}, {1, 0}, {0, 1}};
  // Load cases beyond the saved ones keep their record untouched: a 320-byte backup covers two, so
  // a third added since is skipped.
  for (std::size_t i = 0; i < Saved; ++i) {
    TQGM_LoadCaseRecord* R = _loadCases[i]->GetRecord(Face);
    if (R == nullptr) continue;
    TQGM_LoadCaseRecord Old;
    std::memcpy(&Old, Area + i * QGM_LOADCASE_RECORD_SIZE, sizeof(Old));
    // Clearing first gives new corners and dropped directions their zero state; the steps below
    // fill in only what carries over.
    std::memset(R, 0, sizeof(*R));
    R->FaceDirectionFlag = Old.FaceDirectionFlag;
    R->FaceScalarFlag = Old.FaceScalarFlag;
    R->FaceScalar = Old.FaceScalar;
    R->RegionFlag = Old.RegionFlag;
    R->RegionTag = Old.RegionTag;
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t c = 0; c < 3; ++c) {
        const float DU = P[k]->u - OldCorners[c].u;
        const float DV = P[k]->v - OldCorners[c].v;
        // A new corner inherits data only if it coincides with an old one. The corner (0.5, 0) is
        // 0.5 away from both (0, 0) and (1, 0) and stays empty. Old corners lie at least 1 apart,
        // so at most one can match.
        if (!(std::sqrt(DU * DU + DV * DV) < 1e-5f)) continue;
        std::memcpy(R->CornerData[k], Old.CornerData[c], sizeof(R->CornerData[k]));
        R->CornerDirectionFlags[k] = Old.CornerDirectionFlags[c];
        if (Old.CornerDirectionFlags[c] == 0) continue;
        // The copied flag is replaced by the result, so a direction that shrinks to almost nothing
        // is marked as absent and its fields stay zero.
        R->CornerDirectionFlags[k] =
            StoreReexpressed(Frame.Inverse, GetDirection(Old.CornerDirections[c], &Old.CornerMagnitudes[c]),
                             R->CornerDirections[k], &R->CornerMagnitudes[k]);
      }
    }
    if (Old.FaceDirectionFlag != 0) {
      R->FaceDirectionFlag = StoreReexpressed(Frame.Inverse, GetDirection(Old.FaceDirection, &Old.FaceMagnitude),
                                              R->FaceDirection, &R->FaceMagnitude);
    }
  }
}

// The face's records should exist by now, because SetFaceDefault clears records but does not
// create them; for a face without one it just updates the face count.
void TQGM_MeshInformation_LoadCases::InitNewFace(TQGM_Face* FaceRecord) {
  LUM_ASSERT(FaceRecord != nullptr, kModule);
  SetFaceDefault(FaceRecord->index);
}
