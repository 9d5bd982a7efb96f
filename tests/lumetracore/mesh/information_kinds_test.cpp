// Per-face information kinds 4 to 12: their records through
// mesh edits (append, split, hole faces), their stream forms, native mesh
// files, and damaged forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "Unit_FastMemoryStream.h"
#include "Unit_QGM_MeshInformation_BaseMaterial.h"
#include "Unit_QGM_MeshInformation_Displacement.h"
#include "Unit_QGM_MeshInformation_Distance.h"
#include "Unit_QGM_MeshInformation_FaceGroups.h"
#include "Unit_QGM_MeshInformation_History.h"
#include "Unit_QGM_MeshInformation_LoadCases.h"
#include "Unit_QGM_MeshInformation_ParametrizationGrid.h"
#include "Unit_QGM_MeshInformation_Simulation.h"
#include "Unit_QGM_MeshInformation_SupportInformation.h"
#include "mesh_test_support.h"
#include "stl_test_support.h"

namespace {

// Reads a value at a byte offset of a written form. The copy through memcpy avoids a misaligned
// access, since many fields sit at offsets that do not suit their type. The offset is not checked;
// the caller must keep it inside the text.
template <typename T>
T KindsAt(const std::string& Bytes, std::size_t Offset) {
  T Value;
  std::memcpy(&Value, Bytes.data() + Offset, sizeof(T));
  return Value;
}

// Overwrites a field in place without changing the length, which is how the tests damage one
// header value and leave the rest intact. The width comes from T, so callers name it explicitly
// where a literal would deduce another type.
template <typename T>
void Put(std::string& Bytes, std::size_t Offset, T Value) {
  std::memcpy(Bytes.data() + Offset, &Value, sizeof(T));
}

// The stream form of Info; its size must be the announced one.
std::string FormOf(TQGM_MeshInformation& Info) {
  // The size is asked before writing, and that order matters: load cases buffer their XML when the
  // size is taken and refuse to write if it has changed since.
  const std::int64_t Announced = Info.GetStreamSize();
  TFastMemoryStream S;
  Info.WriteToStream(&S);
  EXPECT_EQ(S.Size(), Announced);
  return StreamBytes(S);
}

// Lets an exception from the read pass through, so a caller can wrap it in ErrorOf to look at the
// message.
void ReadForm(TQGM_MeshInformation& Info, const std::string& Bytes) {
  auto S = MemoryStream(Bytes);
  Info.ReadFromStream(S.get());
}

// The text of the error Call raises; empty when it raises none.
template <typename TCall>
std::string ErrorOf(TCall Call) {
  // An empty result stands for "no error", so a test of a damaged form also has to check that the
  // text is not empty. Just exceptions derived from std::exception are caught.
  try {
    Call();
  } catch (const std::exception& E) {
    return E.what();
  }
  return std::string();
}

std::string KindsWriteQCM(TQGM_VirtualMesh& Mesh) {
  TFastMemoryStream S;
  Mesh.SaveToQCMStream(&S, true, nullptr);
  return StreamBytes(S);
}

std::unique_ptr<TQGM_BasicMesh> KindsReadQCM(const std::string& Bytes) {
  auto S = MemoryStream(Bytes);
  return TQGM_BasicMesh::CreateFromQCMStream(S.get());
}

// A backup object holding Info's record of Face.
std::unique_ptr<TQGM_MeshInformationBackupObject> BackupOf(TQGM_MeshInformation& Info, std::int32_t Face) {
  // The buffer has room for one record of one kind, placed at offset 0. The record size is taken
  // at the time of the call: a load-case information without load cases reports 0, so its load
  // cases must be added first.
  auto Backup = std::make_unique<TQGM_MeshInformationBackupObject>(Info.GetRecordSize());
  Backup->SetArea(Info.GetKind(), 0);
  Info.BackupFace(Face, Backup.get());
  return Backup;
}

// A new relief stream in the manager (pending, no reference yet).
TQGM_TextureStream* NewReliefStream(const std::string& Bytes) {
  // release() gives up the stream, so the caller must not free it; from here on it belongs with
  // the manager's entry.
  return GetTextureStreamManager()->AddTextureStream(MemoryStream(Bytes).release(), QGM_TEXTURE_DISP, "relief.disp",
                                                     true, nullptr);
}

// Adds a relief on a new stream of Bytes; returns its id.
std::int32_t AddNewRelief(TQGM_MeshInformation_Displacement& Info, const std::string& Bytes) {
  // The relief description lives just for this call, so AddRelief has to keep a copy of its own.
  // The id it returns starts at 1, because 0 in a face record means "no relief".
  const TQGM_DisplacementReliefInfo Relief(NewReliefStream(Bytes));
  return Info.AddRelief(&Relief);
}

std::int32_t References(const TUUID& UUID) {
  TQGM_TextureStream* S = GetTextureStreamManager()->FindTextureStreamByUUID(&UUID);
  // A result of -1 means the manager no longer knows the stream, which differs from a stream that
  // is known but has 0 references.
  return S != nullptr ? S->GetReferenceCount() : -1;
}

// Registers kinds 4 to 12 before each test. Without that the shared factory could not make these
// kinds, and a native file holding them could not be read back into objects.
class InformationKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    QGM_RegisterSupportInformationKind();
    QGM_RegisterDisplacementKind();
    QGM_RegisterDistanceKind();
    QGM_RegisterBaseMaterialKind();
    QGM_RegisterLoadCasesKind();
    QGM_RegisterParametrizationGridKind();
    QGM_RegisterSimulationKind();
    QGM_RegisterFaceGroupsKind();
    QGM_RegisterHistoryKind();
  }
};

//  3---2   two faces of the cube's bottom sharing the edge 0-2
//  | / |
//  0---1
void AddTwoFaces(TQGM_BasicMesh& Mesh) { AddTriangles(Mesh, CubePoints(), {{0, 2, 1}, {0, 3, 2}}); }

TEST_F(InformationKinds, FactoryMakesEveryKindWithDefaultRecords) {
  struct Case {
    std::int32_t Kind;
    std::int32_t RecordSize;
    float FaceValue;
  };
  // Each row gives the kind, its record size in bytes and the face value of a fresh record.
  for (const Case& C : {Case{4, 2, 1}, Case{5, 62, 0}, Case{6, 12, 0}, Case{7, 8, 1}, Case{9, 8, 1}, Case{8, 0, 1},
                        Case{10, 48, 1}, Case{11, 12, 1}, Case{12, 0, 0}}) {
    std::unique_ptr<TQGM_MeshInformation> Info(MeshInformationFactory()->CreateInformation(C.Kind, 3));
    ASSERT_NE(Info, nullptr) << C.Kind;
    EXPECT_EQ(Info->GetKind(), C.Kind);
    EXPECT_EQ(Info->GetRecordSize(), C.RecordSize) << C.Kind;
    // Kinds 8 and 12 have no records of their own per face: load cases keep them inside each load
    // case, and the history does not belong to faces at all. Their containers stay empty whatever
    // face count is asked for.
    EXPECT_EQ(Info->GetContainer()->GetCount(), C.Kind == 12 || C.Kind == 8 ? 0 : 3) << C.Kind;
    EXPECT_EQ(Info->GetFaceValue(1), C.FaceValue) << C.Kind;
    std::unique_ptr<TQGM_MeshInformation> Empty(Info->CreateEmpty(2));
    EXPECT_EQ(Empty->GetKind(), C.Kind);
  }
  TQGM_MeshInformation_ParametrizationGrid Grid(2);
  // Grid indices start at -1, since 0 would already be a valid index.
  EXPECT_EQ(Grid.GetRecord(1)->Indices[0], -1);
  EXPECT_EQ(Grid.GetRecord(1)->Indices[1], -1);
}

TEST_F(InformationKinds, NativeFileCarriesEveryKind) {
  TQGM_BasicMesh Mesh;
  AddTwoFaces(Mesh);
  auto* Support = new TQGM_MeshInformation_SupportInformation(2);
  Mesh.AddInformation(Support);
  auto Text = MemoryStream("abc");
  Support->LoadSupportStream(Text.get());
  *Support->GetRecord(1) = {4, 1};
  auto* Displacement = new TQGM_MeshInformation_Displacement(2);
  Mesh.AddInformation(Displacement);
  // The record stores the relief id in 16 bits, hence the narrowing cast.
  Displacement->GetRecord(1)->ReliefId =
      static_cast<std::uint16_t>(AddNewRelief(*Displacement, "relief of the every-kind file"));
  // The UUID is copied out now because the handler, and the relief with it, is freed before the
  // file is read back.
  const TUUID ReliefUUID = Displacement->GetRelief(1)->GetUUID();
  auto* Distance = new TQGM_MeshInformation_Distance(2);
  Mesh.AddInformation(Distance);
  Distance->Values = {5, 6, 7, 8};
  *Distance->GetRecord(0) = {{1, 2, 3}};
  auto* Materials = new TQGM_MeshInformation_BaseMaterial(2);
  Mesh.AddInformation(Materials);
  *Materials->GetRecord(1) = {3, 2};
  auto* Grid = new TQGM_MeshInformation_ParametrizationGrid(2);
  Mesh.AddInformation(Grid);
  *Grid->GetRecord(0) = {{7, 8}};
  auto* Simulation = new TQGM_MeshInformation_Simulation(2);
  Mesh.AddInformation(Simulation);
  Simulation->Values = {1, 2, 3, 4};
  Simulation->GetRecord(1)->Vectors[2] = {0.5f, 0.25f, 1};
  auto* Groups = new TQGM_MeshInformation_FaceGroups(2);
  Mesh.AddInformation(Groups);
  *Groups->GetRecord(0) = {Groups->AddGroup("A"), 1, 1};
  *Groups->GetRecord(1) = {Groups->AddGroup("B"), 1, 2};
  auto* Loads = new TQGM_MeshInformation_LoadCases(2);
  Mesh.AddInformation(Loads);
  Loads->AddLoadCase(2, "case", "id-1")->GetRecord(1)->FaceScalar = 2.5f;
  auto Skin = std::make_unique<TQGM_LoadCases_SurfaceRegion>();
  Skin->UUID = "region-1";
  Skin->Tag = 3;
  Skin->Type = "skin";
  Skin->Value = 0.5f;
  Loads->AddSurfaceRegion(std::move(Skin));
  // The XML text is kept for later: comparing it with the text built after reading covers load
  // cases and regions in one check.
  const std::string LoadXML = StreamBytes(*Loads->BuildXML());
  auto* History = new TQGM_MeshInformation_History();
  Mesh.AddInformation(History);
  History->AddNode("n")->SetValue("a", "1");
  // Setting a key a second time does not replace the entry but adds another with the same name, so
  // the node ends up with two keys "a".
  History->GetNode(0)->SetValue("a", "2");

  // The block: kind 4 in the first table, the eight others in the second.
  TFastMemoryStream Block;
  Mesh.GetInformationHandler()->WriteToStream(&Block);
  const std::string BlockBytes = StreamBytes(Block);
  // The block header counts its two tables separately, at offsets 8 and 16.
  EXPECT_EQ(KindsAt<std::int32_t>(BlockBytes, 8), 1);
  EXPECT_EQ(KindsAt<std::int32_t>(BlockBytes, 16), 8);

  const std::string File = KindsWriteQCM(Mesh);
  // Freeing the handler drops the last reference to the relief stream. The null lookup below
  // proves that reading has to restore it from the file and cannot find it still in memory.
  Mesh.FreeInformationHandler();  // the relief stream leaves the manager
  EXPECT_EQ(GetTextureStreamManager()->FindTextureStreamByUUID(&ReliefUUID), nullptr);
  auto Back = KindsReadQCM(File);
  TQGM_MeshInformationHandler* H = Back->GetInformationHandler();
  ASSERT_NE(H, nullptr);
  auto* BackDisplacement = H->GetInformationOf<TQGM_MeshInformation_Displacement>();
  ASSERT_NE(BackDisplacement, nullptr);
  ASSERT_EQ(BackDisplacement->GetReliefCount(), 1);
  EXPECT_TRUE(BackDisplacement->GetRelief(1)->GetUUID().Equals(&ReliefUUID));
  // The stream read back has exactly one owner, the relief that was read; loading leaves no
  // reference of its own behind.
  EXPECT_EQ(References(ReliefUUID), 1);
  // The unary plus hands the macro a copy of the field. The comparison macros bind references, and
  // a displacement record is packed: the 2-byte id comes first, then three corners of five floats,
  // 62 bytes in all, so its floats are not aligned.
  EXPECT_EQ(+BackDisplacement->GetRecord(1)->ReliefId, 1);
  auto* BackSupport = H->GetInformationOf<TQGM_MeshInformation_SupportInformation>();
  ASSERT_NE(BackSupport, nullptr);
  ASSERT_NE(BackSupport->GetSupportStream(), nullptr);
  EXPECT_EQ(StreamBytes(*BackSupport->GetSupportStream()), "abc");
  EXPECT_EQ(BackSupport->GetAuxiliaryStream(), nullptr);
  EXPECT_EQ(BackSupport->GetRecord(1)->EntityType, 4);
  EXPECT_EQ(BackSupport->GetRecord(1)->Flags, 1);
  auto* BackDistance = H->GetInformationOf<TQGM_MeshInformation_Distance>();
  ASSERT_NE(BackDistance, nullptr);
  EXPECT_EQ(BackDistance->Values, (std::array<std::uint32_t, 4>{5, 6, 7, 8}));
  EXPECT_FLOAT_EQ(BackDistance->GetFaceValue(0), 6.0f);
  auto* BackMaterials = H->GetInformationOf<TQGM_MeshInformation_BaseMaterial>();
  ASSERT_NE(BackMaterials, nullptr);
  EXPECT_EQ(BackMaterials->GetRecord(1)->GroupId, 3);
  EXPECT_EQ(BackMaterials->GetRecord(1)->EntryIndex, 2);
  auto* BackGrid = H->GetInformationOf<TQGM_MeshInformation_ParametrizationGrid>();
  ASSERT_NE(BackGrid, nullptr);
  EXPECT_EQ(BackGrid->GetRecord(0)->Indices[1], 8);
  EXPECT_EQ(BackGrid->GetRecord(1)->Indices[0], -1);
  auto* BackSimulation = H->GetInformationOf<TQGM_MeshInformation_Simulation>();
  ASSERT_NE(BackSimulation, nullptr);
  EXPECT_EQ(BackSimulation->Values, (std::array<std::int64_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(BackSimulation->GetRecord(1)->Vectors[2], (TVector3f{0.5f, 0.25f, 1}));
  auto* BackGroups = H->GetInformationOf<TQGM_MeshInformation_FaceGroups>();
  ASSERT_NE(BackGroups, nullptr);
  // Ids 1 and 2 are taken, so the next free id must also survive the file; otherwise a group added
  // later could reuse one.
  EXPECT_EQ(BackGroups->GetNextGroupId(), 3);
  EXPECT_EQ(BackGroups->FindGroup("A"), 1);
  EXPECT_EQ(BackGroups->FindGroup("B"), 2);
  EXPECT_EQ(BackGroups->GetRecord(1)->GroupId, 2);
  EXPECT_EQ(BackGroups->GetRecord(1)->Element, 2);
  auto* BackLoads = H->GetInformationOf<TQGM_MeshInformation_LoadCases>();
  ASSERT_NE(BackLoads, nullptr);
  EXPECT_EQ(StreamBytes(*BackLoads->BuildXML()), LoadXML);
  ASSERT_EQ(BackLoads->GetLoadCaseCount(), 1);
  EXPECT_EQ(+BackLoads->GetLoadCase(0)->GetRecord(1)->FaceScalar, 2.5f);
  auto* BackHistory = H->GetInformationOf<TQGM_MeshInformation_History>();
  ASSERT_NE(BackHistory, nullptr);
  ASSERT_EQ(BackHistory->GetNodeCount(), 1);
  const TQGM_MeshInformation_HistoryNode* Node = BackHistory->GetNode(0);
  EXPECT_EQ(Node->GetIdentifier(), "n");
  ASSERT_EQ(Node->GetKeyCount(), 2);
  EXPECT_EQ(Node->GetKey(0), "a");
  EXPECT_EQ(Node->GetKey(1), "a");
  // Both entries answer to the same name, and the lookup gives the value set last.
  EXPECT_EQ(Node->GetValue("a", true), "2");
}

TEST_F(InformationKinds, AppendingMeshesTranslatesGroupsAndCarriesRecords) {
  TQGM_BasicMesh Source;
  AddTwoFaces(Source);
  auto* SourceGroups = new TQGM_MeshInformation_FaceGroups(2);
  Source.AddInformation(SourceGroups);
  *SourceGroups->GetRecord(0) = {SourceGroups->AddGroup("shared"), 1, 7};
  *SourceGroups->GetRecord(1) = {9, 1, 8};  // no group 9: no translation
  auto* SourceMaterials = new TQGM_MeshInformation_BaseMaterial(2);
  Source.AddInformation(SourceMaterials);
  ASSERT_TRUE(SourceMaterials->AddGroupWithID(3));
  SourceMaterials->GetGroup(3)->AddEntry("red", 0xFF0000FFu);
  ASSERT_TRUE(SourceMaterials->AddGroupWithID(5));
  SourceMaterials->GetGroup(5)->AddEntry("green", 0xFF00FF00u);
  *SourceMaterials->GetRecord(0) = {3, 0};
  *SourceMaterials->GetRecord(1) = {5, 0};
  auto* SourceGrid = new TQGM_MeshInformation_ParametrizationGrid(2);
  Source.AddInformation(SourceGrid);
  *SourceGrid->GetRecord(0) = {{1, 2}};
  auto* SourceHistory = new TQGM_MeshInformation_History();
  Source.AddInformation(SourceHistory);
  SourceHistory->AddNode("s1");
  SourceHistory->AddNode("s2");

  TQGM_BasicMesh Target;
  AddTriangles(Target, CubePoints(), {{4, 5, 6}});
  auto* Groups = new TQGM_MeshInformation_FaceGroups(1);
  Target.AddInformation(Groups);
  // "shared" becomes group 4 here but is group 1 in the source, so group ids cannot simply be
  // copied on appending.
  for (const char* Name : {"x", "y", "z", "shared"}) Groups->AddGroup(Name);
  auto* Materials = new TQGM_MeshInformation_BaseMaterial(1);
  Target.AddInformation(Materials);
  ASSERT_TRUE(Materials->AddGroupWithID(3));  // a different group 3
  Materials->GetGroup(3)->AddEntry("blue", 0xFFFF0000u);
  auto* History = new TQGM_MeshInformation_History();
  Target.AddInformation(History);
  History->AddNode("t");

  // The target has one face of its own, so source faces 0 and 1 arrive as faces 1 and 2.
  Target.AddMesh(&Source, nullptr, false, false);
  ASSERT_EQ(Target.GetFaceCount(), 3);
  // Groups are matched by name: source id 1 is "shared", which is id 4 here, and no new group is
  // made.
  EXPECT_EQ(Groups->GetRecord(1)->GroupId, 4);  // named like own group 4
  EXPECT_EQ(Groups->GetRecord(1)->Element, 7);
  // Source id 9 has no group to match and becomes 0, while the element number of the record is
  // kept.
  EXPECT_EQ(Groups->GetRecord(2)->GroupId, 0);
  EXPECT_EQ(Groups->GetRecord(2)->Element, 8);
  EXPECT_EQ(Groups->GetNextGroupId(), 5);
  // Source group 3 clashes: first free id in 1..2; group 5 keeps its id.
  EXPECT_EQ(Materials->GetGroupCount(), 3);
  // The target already has a different group 3, so the source's group 3 moves to id 1 and the
  // copied record follows it. Group 5 is free in the target and keeps its id.
  EXPECT_EQ(Materials->GetRecord(1)->GroupId, 1);
  EXPECT_EQ(Materials->GetGroup(1)->GetEntry(0)->GetName(), "red");
  EXPECT_EQ(Materials->GetRecord(2)->GroupId, 5);
  EXPECT_EQ(Materials->GetGroup(5)->GetEntry(0)->GetColor(), 0xFF00FF00u);
  EXPECT_EQ(Materials->GetGroup(5)->GetEntry(1), nullptr);
  // Copied grid records keep their default; history nodes follow the own ones.
  auto* Grid = Target.GetInformationHandler()->GetInformationOf<TQGM_MeshInformation_ParametrizationGrid>();
  // The target had no grid information before; appending created it, along with records for faces
  // that have no values.
  ASSERT_NE(Grid, nullptr);
  EXPECT_EQ(Grid->GetRecord(1)->Indices[0], -1);
  ASSERT_EQ(History->GetNodeCount(), 3);
  // The target's own node "t" stays first, followed by "s1" and "s2".
  EXPECT_EQ(History->GetNode(2)->GetIdentifier(), "s2");

  // Appending again reuses the equal groups: nothing is added.
  Target.AddMesh(&Source, nullptr, false, false);
  // The source's group 3 now equals the target's group 1, entry for entry, and is recognised as
  // such. Without that comparison each further append would add another copy.
  EXPECT_EQ(Materials->GetGroupCount(), 3);
  // Face 3 is source face 0 from the second append: one own face plus the two from the first.
  EXPECT_EQ(Materials->GetRecord(3)->GroupId, 1);
  EXPECT_EQ(Groups->GetNextGroupId(), 5);
}

TEST_F(InformationKinds, NewHoleFacesTakeTheirNeighbours) {
  // Face 3 of the tetrahedron has a neighbour across each edge.
  TQGM_BasicMesh Mesh;
  AddTetraByRecords(Mesh);
  auto* Support = new TQGM_MeshInformation_SupportInformation(4);
  auto* Groups = new TQGM_MeshInformation_FaceGroups(4);
  auto* Distance = new TQGM_MeshInformation_Distance(4);
  auto* Simulation = new TQGM_MeshInformation_Simulation(4);
  for (TQGM_MeshInformation* Info : std::initializer_list<TQGM_MeshInformation*>{Support, Groups, Distance, Simulation})
    Mesh.AddInformation(Info);
  TQGM_Face* Face = Mesh.GetFace(3);
  const TQGM_FaceNeighbours Neighbours = QGM_GetFaceNeighbours(Face);
  // The three neighbours get records that all differ, so the result tells which one was used.
  const TQGM_SupportRecord Marks[3] = {{1, 0}, {2, 1}, {4, 0}};
  for (std::size_t e = 0; e < 3; ++e) {
    const std::int32_t N = Neighbours[e]->index;
    *Support->GetRecord(N) = Marks[e];
    *Groups->GetRecord(N) = {static_cast<std::int32_t>(e) + 1, 0, 0};
    // Every corner of a neighbour carries its node's index.
    const TQGM_FaceNodes Nodes = QGM_GetFaceNodes(Neighbours[e]);
    for (std::size_t k = 0; k < 3; ++k) {
      // Neighbours that meet in a node carry the same number there, so averaging over any of them
      // gives exactly that number. A corner matched to the wrong node would show as a different
      // index.
      Distance->GetRecord(N)->Values[k] = static_cast<float>(Nodes[k]->tag);
      Simulation->GetRecord(N)->Vectors[k] = {0, static_cast<float>(Nodes[k]->tag), 0};
    }
  }
  // Face 3 already exists; the call treats it as just created and fills its records from the faces
  // across its three edges.
  Mesh.GetInformationHandler()->InitNewFace(Face);
  // The record equals the one across edge 2, taken as a whole: entity type 4 with flag 0, not
  // mixed with the flag 1 set across edge 1. The group id 3 comes from the same neighbour.
  EXPECT_EQ(Support->GetRecord(3)->EntityType, 4);
  EXPECT_EQ(Support->GetRecord(3)->Flags, 0);
  EXPECT_EQ(Groups->GetRecord(3)->GroupId, 3);
  const TQGM_FaceNodes Nodes = QGM_GetFaceNodes(Face);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(Distance->GetRecord(3)->Values[k], static_cast<float>(Nodes[k]->tag));
    EXPECT_FLOAT_EQ(Simulation->GetRecord(3)->Vectors[k][1], static_cast<float>(Nodes[k]->tag));
  }

  // A face without neighbours.
  TQGM_BasicMesh Lone;
  // With no neighbour each kind falls back to a default of its own: -1 in each field for groups, 0
  // for support and distance. The old values set below must not survive.
  AddTriangles(Lone, CubePoints(), {{0, 1, 2}});
  auto* LoneGroups = new TQGM_MeshInformation_FaceGroups(1);
  auto* LoneSupport = new TQGM_MeshInformation_SupportInformation(1);
  auto* LoneDistance = new TQGM_MeshInformation_Distance(1);
  Lone.AddInformation(LoneGroups);
  Lone.AddInformation(LoneSupport);
  Lone.AddInformation(LoneDistance);
  *LoneSupport->GetRecord(0) = {9, 9};
  *LoneDistance->GetRecord(0) = {{4, 5, 6}};
  Lone.GetInformationHandler()->InitNewFace(Lone.GetFace(0));
  EXPECT_EQ(LoneGroups->GetRecord(0)->GroupId, -1);
  EXPECT_EQ(LoneGroups->GetRecord(0)->Tag, -1);
  EXPECT_EQ(LoneGroups->GetRecord(0)->Element, -1);
  EXPECT_EQ(LoneSupport->GetRecord(0)->EntityType, 0);
  EXPECT_EQ(LoneDistance->GetFaceValue(0), 0.0f);
}

TEST_F(InformationKinds, SplitsInterpolateOrKeepTheRecord) {
  TQGM_MeshInformation_Distance Distance(1);
  *Distance.GetRecord(0) = {{1, 2, 3}};
  TQGM_MeshInformation_Simulation Simulation(1);
  *Simulation.GetRecord(0) = {{1, 2, 3}, {TVector3f{1, 0, 0}, TVector3f{0, 1, 0}, TVector3f{0, 0, 1}}};
  // The backup is needed because the split writes into the same face 0 it interpolates from. From
  // the second case on, the record no longer holds the original corners.
  auto DistanceBackup = BackupOf(Distance, 0);
  auto SimulationBackup = BackupOf(Simulation, 0);
  struct Case {
    TQGM_BarycentricPosition P;
    float Value;
  };
  const float Third = 1.0f / 3.0f;
  // The corner values 1, 2 and 3 give 1 + u + 2v, so (1/3, 1/3) yields 2 and (0.5, 0) yields 1.5.
  for (const Case& C : {Case{{Third, Third}, 2.0f}, Case{{0, 1}, 3.0f}, Case{{1, 0}, 2.0f}, Case{{0, 0}, 1.0f},
                        Case{{0.5f, 0}, 1.5f}}) {
    Distance.SplitFace(0, DistanceBackup.get(), C.P, {0, 0}, {1, 0});
    EXPECT_NEAR(Distance.GetRecord(0)->Values[0], C.Value, 1e-6) << C.P.u << "," << C.P.v;
    // The third position is (1, 0), which is old corner 1, so this value stays 2 in each case.
    EXPECT_FLOAT_EQ(Distance.GetRecord(0)->Values[2], 2.0f);
    Simulation.SplitFaceAtEdge(0, 1, SimulationBackup.get(), C.P);
    EXPECT_NEAR(Simulation.GetRecord(0)->Scalars[1], C.Value, 1e-6);
    const TVector3f& V = Simulation.GetRecord(0)->Vectors[1];
    // The corner vectors are the three axes, so the interpolated vector is the weights themselves,
    // (1 - u - v, u, v). They add up to 1, and the last component is v.
    EXPECT_NEAR(V[0] + V[1] + V[2], 1.0f, 1e-6);
    EXPECT_NEAR(V[2], C.P.v, 1e-6);
  }
  EXPECT_TRUE(Simulation.CornersEqual(0, 0, 0, 0));
  EXPECT_FALSE(Simulation.CornersEqual(0, 0, 0, 2));
  // There is no corner 3, so the comparison is false instead of reading past the record.
  EXPECT_FALSE(Distance.CornersEqual(0, 0, 0, 3));
  *Distance.GetRecord(0) = {{1, 2, 3}};
  Distance.PermuteFaceCorners(0, 2, 0, 1);
  EXPECT_EQ(Distance.GetRecord(0)->Values[0], 3.0f);
  EXPECT_EQ(Distance.GetRecord(0)->Values[1], 1.0f);

  // Per-face kinds hand the backed-up record to the piece; the base
  // material too, so a split face keeps its material.
  TQGM_MeshInformation_BaseMaterial Materials(2);
  *Materials.GetRecord(0) = {1, 2};
  *Materials.GetRecord(1) = {7, 2};
  // The two records differ in group, 1 against 7, but share entry 2, and they still compare as
  // equal.
  EXPECT_TRUE(Materials.CornersEqual(0, 0, 1, 2));
  // The backup takes face 0 and the split writes face 1, so a record can be handed from one face
  // to another.
  auto MaterialBackup = BackupOf(Materials, 0);
  TQGM_MeshInformation_FaceGroups Groups(2);
  *Groups.GetRecord(0) = {1, 2, 3};
  auto GroupBackup = BackupOf(Groups, 0);
  TQGM_MeshInformation_SupportInformation Support(2);
  *Support.GetRecord(0) = {2, 1};
  auto SupportBackup = BackupOf(Support, 0);
  // Face 1 is cleared first, so what it holds after the split can only come from the backup.
  for (TQGM_MeshInformation* Info : std::initializer_list<TQGM_MeshInformation*>{&Materials, &Groups, &Support})
    Info->ClearFace(1);
  // The positions have no effect for these kinds: a piece of a face belongs to the same material,
  // group and support entity as the whole.
  Materials.SplitFace(1, MaterialBackup.get(), {0.5f, 0}, {1, 0}, {0, 1});
  Groups.SplitFace(1, GroupBackup.get(), {0.5f, 0}, {1, 0}, {0, 1});
  Support.SplitFace(1, SupportBackup.get(), {0.5f, 0}, {1, 0}, {0, 1});
  EXPECT_EQ(Materials.GetRecord(1)->GroupId, 1);
  EXPECT_EQ(Materials.GetRecord(1)->EntryIndex, 2);
  EXPECT_TRUE(Groups.CornersEqual(0, 0, 1, 1));
  EXPECT_TRUE(Support.CornersEqual(0, 2, 1, 0));
}

TEST_F(InformationKinds, ReliefStreamsTravelInNativeFiles) {
  // Faces on reliefs 1 and 2; the file alone brings both streams back.
  TQGM_BasicMesh Mesh;
  AddTwoFaces(Mesh);
  auto* Info = new TQGM_MeshInformation_Displacement(2);
  Mesh.AddInformation(Info);
  for (std::int32_t f = 0; f < 2; ++f) {
    Info->GetRecord(f)->ReliefId = static_cast<std::uint16_t>(AddNewRelief(*Info, "relief " + std::to_string(f)));
    // Each face gets its own texture coordinate, 0.25 and 0.5, so records swapped between faces
    // would be noticed.
    Info->GetRecord(f)->Corners[1].UV[0] = 0.25f * static_cast<float>(f + 1);
  }
  const TUUID UUIDs[2] = {Info->GetRelief(1)->GetUUID(), Info->GetRelief(2)->GetUUID()};
  EXPECT_EQ(References(UUIDs[0]), 1);
  const std::string File = KindsWriteQCM(Mesh);
  Mesh.FreeInformationHandler();
  // Both streams must be gone from the manager before the read, or the check could succeed without
  // the file's copy.
  for (const TUUID& UUID : UUIDs) EXPECT_EQ(GetTextureStreamManager()->FindTextureStreamByUUID(&UUID), nullptr);

  auto Back = KindsReadQCM(File);
  auto* BackInfo = Back->GetInformationHandler()->GetInformationOf<TQGM_MeshInformation_Displacement>();
  ASSERT_NE(BackInfo, nullptr);
  ASSERT_EQ(BackInfo->GetReliefCount(), 2);
  for (std::int32_t f = 0; f < 2; ++f) {
    // Reliefs keep their order in the file, so face f still names relief f + 1.
    EXPECT_EQ(+BackInfo->GetRecord(f)->ReliefId, f + 1);
    EXPECT_FLOAT_EQ(BackInfo->GetRecord(f)->Corners[1].UV[0], 0.25f * static_cast<float>(f + 1));
    EXPECT_TRUE(BackInfo->GetRelief(f + 1)->GetUUID().Equals(&UUIDs[f]));
    EXPECT_EQ(References(UUIDs[f]), 1) << f;
  }
  // Reading the file again shares the streams; freeing both meshes drops them.
  auto Again = KindsReadQCM(File);
  // The manager already holds a stream with this UUID, so the second mesh adds a reference to it
  // and no second copy.
  EXPECT_EQ(References(UUIDs[0]), 2);
  // Each mesh gives back its own reference. The stream disappears with the last one, which is why
  // the lookup ends at -1 and not at 0.
  Again.reset();
  Back.reset();
  EXPECT_EQ(References(UUIDs[1]), -1);
}

TEST_F(InformationKinds, ReliefsInUseAreRenumberedOnReading) {
  TQGM_MeshInformation_Displacement Info(3);
  for (std::int32_t r = 1; r <= 3; ++r) AddNewRelief(Info, "numbered relief " + std::to_string(r));
  // All three faces name relief 2, so reliefs 1 and 3 can be left out of the written form.
  for (std::int32_t f = 0; f < 3; ++f) Info.GetRecord(f)->ReliefId = 2;
  // A relief counts as used when it is added, so the two that no face names are marked unused by
  // hand.
  Info.GetRelief(1)->SetUsed(false);
  Info.GetRelief(3)->SetUsed(false);
  EXPECT_EQ(Info.GetUsedReliefCount(), 1);
  const std::string Form = FormOf(Info);
  EXPECT_EQ(KindsAt<std::int32_t>(Form, 8), 1);   // U
  EXPECT_EQ(KindsAt<std::int32_t>(Form, 12), 3);  // T
  // The first stored relief record begins at offset 64 and carries its old id, 2. The reader needs
  // that id to translate the face records.
  EXPECT_EQ(KindsAt<std::int32_t>(Form, 64 + 8), 2);
  TQGM_MeshInformation_Displacement Back(0);
  ReadForm(Back, Form);
  ASSERT_EQ(Back.GetReliefCount(), 1);
  // The single stored relief becomes number 1 in the new table, and each face that named 2 now
  // names 1.
  for (std::int32_t f = 0; f < 3; ++f) EXPECT_EQ(Back.GetRecord(f)->ReliefId, 1);

  // A face naming a relief that was not stored (9 of T = 3) reads as none.
  std::string Stray = Form;
  // The form ends with the face records of 62 bytes each, and a record starts with its relief id,
  // so this changes face 2 alone.
  Put<std::uint16_t>(Stray, Stray.size() - 62, 9);
  TQGM_MeshInformation_Displacement StrayBack(0);
  ReadForm(StrayBack, Stray);
  EXPECT_EQ(+StrayBack.GetRecord(2)->ReliefId, 0);
  EXPECT_EQ(+StrayBack.GetRecord(1)->ReliefId, 1);

  // Relief records: the information's own sign, another version, a
  // stream the manager lacks.
  std::string WrongSign = Form;
  // A relief record has a sign and a version of its own, at offsets 64 and 68. The sign of the
  // surrounding information must not be accepted in its place.
  Put<std::uint32_t>(WrongSign, 64, QGM_DISPLACEMENT_SIGN);
  std::string WrongVersion = Form;
  Put<std::uint32_t>(WrongVersion, 68, 2);
  std::string Unknown = Form;
  // Exclusive-or with a non-zero constant changes the byte whatever it held, so the stored
  // reference no longer fits a stream in the manager.
  Put<std::uint8_t>(Unknown, 64 + 60, static_cast<std::uint8_t>(Unknown[64 + 60] ^ 0x5A));
  std::string Negative = Form;
  Put<std::int32_t>(Negative, 12, -1);
  for (const auto& [Bytes, Error] : {std::pair{WrongSign, "invalid displacement relief info file sign"},
                                     std::pair{WrongVersion, "invalid displacement relief info file header version"},
                                     std::pair{Unknown, "ATextureStream is not assigned"},
                                     std::pair{Negative, "displacement: negative relief count"}}) {
    // A new object for each form, so that a refused read leaves nothing behind for the next case.
    TQGM_MeshInformation_Displacement Refused(0);
    EXPECT_EQ(ErrorOf([&] { ReadForm(Refused, Bytes); }), Error);
  }
}

TEST_F(InformationKinds, DisplacementThroughEdits) {
  // Split: directions interpolated and re-normalised.
  TQGM_MeshInformation_Displacement Info(2);
  TQGM_DisplacementRecord* R = Info.GetRecord(0);
  R->ReliefId = 1;
  R->Corners[1] = {{1, 0}, {1, 0, 0}};
  R->Corners[2] = {{0, 1}, {0, 1, 0}};
  auto Backup = BackupOf(Info, 0);
  // The first corner lies midway between old corners 1 and 2. Its direction is (0.5, 0.5, 0)
  // before scaling and 0.7071 in both components after it, while its texture coordinate stays at
  // the plain mean of 0.5.
  Info.SplitFace(1, Backup.get(), {0.5f, 0.5f}, {1, 0}, {0, 0});
  const TQGM_DisplacementRecord* Split = Info.GetRecord(1);
  EXPECT_EQ(+Split->ReliefId, 1);
  EXPECT_NEAR(Split->Corners[0].Direction[0], 0.70710678f, 1e-5);
  EXPECT_NEAR(Split->Corners[0].Direction[1], 0.70710678f, 1e-5);
  EXPECT_EQ(+Split->Corners[0].Direction[2], 0.0f);
  EXPECT_FLOAT_EQ(Split->Corners[0].UV[0], 0.5f);
  EXPECT_EQ(+Split->Corners[1].Direction[0], 1.0f);
  // Old corner 0 has no direction set. A zero vector has no length to divide by, so it has to be
  // passed through unscaled.
  EXPECT_EQ(+Split->Corners[2].Direction[0], 0.0f);  // zero vector stays zero
  // New corner 0 takes old corner 1. The relief id belongs to the whole face and is not touched by
  // reordering corners.
  Info.PermuteFaceCorners(1, 1, 2, 0);
  EXPECT_EQ(+Info.GetRecord(1)->Corners[0].Direction[0], 1.0f);
  EXPECT_EQ(+Info.GetRecord(1)->ReliefId, 1);

  // Appending twice: reliefs in use are matched by stream, faces follow.
  TQGM_BasicMesh Source;
  AddTwoFaces(Source);
  auto* SourceInfo = new TQGM_MeshInformation_Displacement(2);
  Source.AddInformation(SourceInfo);
  AddNewRelief(*SourceInfo, "appended relief 1");
  AddNewRelief(*SourceInfo, "appended relief 2");
  SourceInfo->GetRecord(0)->ReliefId = 2;
  SourceInfo->GetRecord(1)->ReliefId = 7;  // no such relief
  TQGM_BasicMesh Target;
  // The target starts empty, so the first append also creates its displacement information.
  Target.AddMesh(&Source, nullptr, false, false);
  Target.AddMesh(&Source, nullptr, false, false);
  auto* TargetInfo = Target.GetInformationHandler()->GetInformationOf<TQGM_MeshInformation_Displacement>();
  ASSERT_NE(TargetInfo, nullptr);
  EXPECT_EQ(TargetInfo->GetReliefCount(), 2);  // the second time both are found
  // Both reliefs are carried over, but just relief 2 is named by a face, so one counts as used.
  EXPECT_EQ(TargetInfo->GetUsedReliefCount(), 1);
  EXPECT_EQ(+TargetInfo->GetRecord(0)->ReliefId, 2);
  // Face 2 is source face 0 from the second append. The relief was found by its stream, so the id
  // is the same as in face 0.
  EXPECT_EQ(+TargetInfo->GetRecord(2)->ReliefId, 2);
  // Relief 7 does not exist in the source, and so the copied face gets 0, meaning none.
  EXPECT_EQ(+TargetInfo->GetRecord(1)->ReliefId, 0);
  // One reference belongs to the source and one to the target; the second append must not take
  // another.
  EXPECT_EQ(References(SourceInfo->GetRelief(2)->GetUUID()), 2);

  // A new hole face takes its neighbours' directions, nothing else.
  TQGM_BasicMesh Mesh;
  AddTetraByRecords(Mesh);
  auto* Holes = new TQGM_MeshInformation_Displacement(4);
  Mesh.AddInformation(Holes);
  for (std::int32_t f = 0; f < 3; ++f) {
    const TQGM_FaceNodes Nodes = QGM_GetFaceNodes(Mesh.GetFace(f));
    for (std::size_t k = 0; k < 3; ++k) {
      // Each direction carries the node's index in x, and so neighbours agree wherever they meet.
      Holes->GetRecord(f)->Corners[k] = {{0.5f, 0.5f}, {static_cast<float>(Nodes[k]->tag), 0, 1}};
    }
  }
  Holes->GetRecord(3)->ReliefId = 5;
  Mesh.GetInformationHandler()->InitNewFace(Mesh.GetFace(3));
  const TQGM_FaceNodes Nodes = QGM_GetFaceNodes(Mesh.GetFace(3));
  EXPECT_EQ(+Holes->GetRecord(3)->ReliefId, 0);
  for (std::size_t k = 0; k < 3; ++k) {
    // The mean is stored without scaling it to length 1: at node 3 the direction stays (3, 0, 1).
    EXPECT_EQ(+Holes->GetRecord(3)->Corners[k].Direction[0], static_cast<float>(Nodes[k]->tag));
    EXPECT_EQ(+Holes->GetRecord(3)->Corners[k].UV[0], 0.0f);
  }
}

// A load-case information with one load case "c" and regions of the given tags.
TQGM_MeshInformation_LoadCases* AddLoads(TQGM_BasicMesh& Mesh, const std::string& Identifier,
                                         std::initializer_list<std::pair<const char*, std::int32_t>> Regions) {
  // The number of records is taken from the mesh, so the faces must be in place before this helper
  // is called.
  auto* Loads = new TQGM_MeshInformation_LoadCases(Mesh.GetFaceCount());
  Mesh.AddInformation(Loads);
  Loads->AddLoadCase(Mesh.GetFaceCount(), "c", Identifier);
  for (const auto& [UUID, Tag] : Regions) {
    auto Region = std::make_unique<TQGM_LoadCases_SurfaceRegion>();
    Region->UUID = UUID;
    Region->Tag = Tag;
    Region->Type = "solid";
    Loads->AddSurfaceRegion(std::move(Region));
  }
  return Loads;
}

TEST_F(InformationKinds, LoadCasesAreAppendedOnce) {
  TQGM_BasicMesh Source;
  AddTwoFaces(Source);
  // The source load case has an empty identifier, which leaves nothing to recognise it by when it
  // is appended a second time.
  TQGM_MeshInformation_LoadCases* SourceLoads = AddLoads(Source, "", {{"r3", 3}});
  TQGM_LoadCaseRecord* R = SourceLoads->GetLoadCase(0)->GetRecord(1);
  R->RegionFlag = 1;
  R->RegionTag = 3;
  R->FaceScalarFlag = 1;

  TQGM_BasicMesh Target;
  AddTriangles(Target, CubePoints(), {{4, 5, 6}});
  // The target has a region of its own with tag 3, so the tag of the source region clashes
  // although the two regions differ.
  TQGM_MeshInformation_LoadCases* Loads = AddLoads(Target, "own", {{"mine", 3}});
  // Appending also changes the source: its load case is given an identifier, so that the next
  // append can find it in the target.
  Target.AddMesh(&Source, nullptr, false, false);
  // The source load case got an identifier; the copy carries it.
  const std::string Identifier = SourceLoads->GetLoadCase(0)->GetIdentifier();
  // Thirty-six characters is the length of a UUID written as text with hyphens.
  EXPECT_EQ(Identifier.size(), 36u);
  ASSERT_EQ(Loads->GetLoadCaseCount(), 2);
  EXPECT_EQ(Loads->GetLoadCase(1)->GetIdentifier(), Identifier);
  ASSERT_EQ(Loads->GetSurfaceRegionCount(), 2);
  EXPECT_EQ(Loads->GetSurfaceRegion(1)->Tag, 4);  // tag 3 was taken
  // Target face 2 is source face 1. Its region tag moves from 3 to 4 with the region, or it would
  // point at the target's own region.
  EXPECT_EQ(+Loads->GetLoadCase(1)->GetRecord(2)->RegionTag, 4);
  EXPECT_EQ(+Loads->GetLoadCase(1)->GetRecord(2)->FaceScalarFlag, 1);
  EXPECT_EQ(+Loads->GetLoadCase(0)->GetRecord(2)->FaceScalarFlag, 0);  // own load case untouched
  Target.AddMesh(&Source, nullptr, false, false);
  // The load case is recognised by its identifier and the region by its UUID, so a second append
  // adds faces but no further definitions.
  EXPECT_EQ(Loads->GetLoadCaseCount(), 2);
  EXPECT_EQ(Loads->GetSurfaceRegionCount(), 2);
  // Face 4 is source face 1 again: one own face, two from the first append, then index 1 of the
  // second. Its tag has to be translated even though no region was added this time.
  EXPECT_EQ(+Loads->GetLoadCase(1)->GetRecord(4)->RegionTag, 4);

  // A mesh read from a native file knows its load cases and regions too.
  auto Read = KindsReadQCM(KindsWriteQCM(Target));
  TQGM_BasicMesh Twice;
  Twice.AddMesh(Read.get(), nullptr, false, false);
  Twice.AddMesh(Read.get(), nullptr, false, false);
  auto* TwiceLoads = Twice.GetInformationHandler()->GetInformationOf<TQGM_MeshInformation_LoadCases>();
  ASSERT_NE(TwiceLoads, nullptr);
  EXPECT_EQ(TwiceLoads->GetLoadCaseCount(), 2);
  EXPECT_EQ(TwiceLoads->GetSurfaceRegionCount(), 2);
  auto* ReadLoads = Read->GetInformationHandler()->GetInformationOf<TQGM_MeshInformation_LoadCases>();
  // Source and target are the same object here, so the lists being read are also the lists that
  // could grow. Recognising each entry keeps both at two.
  Read->AddMesh(Read.get(), nullptr, false, false);
  EXPECT_EQ(ReadLoads->GetLoadCaseCount(), 2);
  EXPECT_EQ(ReadLoads->GetSurfaceRegionCount(), 2);
}

TEST_F(InformationKinds, LoadCaseXMLAndForms) {
  TQGM_MeshInformation_LoadCases Empty(1);
  const std::string EmptyForm = FormOf(Empty);
  // The length of the XML is stored at offset 12, and without load cases 84 fixed bytes come
  // before the text.
  const std::int32_t XMLSize = KindsAt<std::int32_t>(EmptyForm, 12);
  EXPECT_EQ(static_cast<std::int64_t>(EmptyForm.size()), 84 + XMLSize);
  // The trailing blank matters: it matches an element that has attributes, but not a longer name
  // that begins the same way.
  EXPECT_EQ(EmptyForm.substr(84, static_cast<std::size_t>(XMLSize)).find("loadcase "), std::string::npos);
  TQGM_MeshInformation_LoadCases EmptyBack(1);
  ReadForm(EmptyBack, EmptyForm);
  EXPECT_EQ(EmptyBack.GetLoadCaseCount(), 0);

  TQGM_MeshInformation_LoadCases Loads(2);
  Loads.AddLoadCase(2, "first", "a");
  // Two regions with opposite settings: the first has a variable thickness, the second a uniform
  // one.
  for (const bool Variable : {true, false}) {
    auto Region = std::make_unique<TQGM_LoadCases_SurfaceRegion>();
    Region->UUID = Variable ? "v" : "u";
    Region->Tag = Variable ? 1 : 2;
    Region->Enabled = Variable;
    Region->Type = "skin";
    Region->DirectionOut = Variable;
    Region->ThicknessVariable = Variable;
    Region->Threshold = 0.25f;
    Region->Minimum = 1.5f;
    Region->Maximum = 2;
    Region->Value = 3;
    Loads.AddSurfaceRegion(std::move(Region));
  }
  TXMLFile Document;
  Loads.WriteSurfaceRegions("part 7", &Document);
  ASSERT_EQ(Document.Root->ChildCount(), 2);
  const TXMLNode* VariableThickness = Document.Root->GetChild(0)->FindChild("skindescription", true)->FindChild(
      "thickness", true);
  // A variable thickness is written as its limits and without a value; a uniform one, further
  // down, has a value and no limits.
  EXPECT_EQ(VariableThickness->GetAttribute("min"), "1.5");
  EXPECT_FALSE(VariableThickness->HasAttribute("value"));
  const TXMLNode* Uniform = Document.Root->GetChild(1);
  EXPECT_EQ(Uniform->GetAttribute("direction"), "in");
  EXPECT_EQ(Uniform->GetAttribute("partnumber"), "part 7");
  EXPECT_EQ(Uniform->FindChild("skindescription", true)->FindChild("thickness", true)->GetAttribute("value"), "3");
  EXPECT_FALSE(Uniform->FindChild("skindescription", true)->FindChild("thickness", true)->HasAttribute("max"));
  auto Back = TQGM_LoadCases_SurfaceRegion::CreateFromXML(Document.Root->GetChild(0));
  EXPECT_TRUE(Back->Enabled && Back->DirectionOut && Back->ThicknessVariable);
  EXPECT_EQ(Back->Maximum, 2.0f);
  EXPECT_EQ(Back->Tag, 1);

  const std::string Form = FormOf(Loads);
  TQGM_MeshInformation_LoadCases Read(2);
  ReadForm(Read, Form);
  // Comparing the generated XML covers the load case and both regions at once, including their
  // order.
  EXPECT_EQ(StreamBytes(*Read.BuildXML()), StreamBytes(*Loads.BuildXML()));

  // Damaged forms.
  std::string WrongSign = Form;
  Put<std::uint32_t>(WrongSign, 0, 0x85AB2420u);
  std::string WrongVersion = Form;
  Put<std::uint32_t>(WrongVersion, 4, 2);
  std::string WrongCount = Form;
  Put<std::int32_t>(WrongCount, 16, 2);
  std::string WrongContainer = Form;
  Put<std::int64_t>(WrongContainer, 20, 1);
  std::string LongXML = Form;
  Put<std::int32_t>(LongXML, 12, 1 << 30);
  // The stored total size is raised together with the XML size, so the header agrees with itself.
  // The claim can then be caught just by comparing it with the bytes that are really there.
  Put<std::int64_t>(LongXML, 28, 84 + (std::int64_t{1} << 30));
  std::string BadTag = Form;
  // The replacement has the same seven characters in length, so the stored sizes stay right and
  // the error comes from the number itself.
  BadTag.replace(BadTag.find("tag=\"1\""), 7, "tag=\"x\"");
  for (const auto& [Bytes, Error] :
       {std::pair{WrongSign, "invalid loadcase file sign"}, std::pair{WrongVersion, "invalid loadcase version"},
        std::pair{WrongCount, "invalid loadcase count in file"},
        std::pair{WrongContainer, "invalid loadcase container in file"},
        std::pair{LongXML, "mesh information data: size beyond the stream"}, std::pair{BadTag, ""}}) {
    TQGM_MeshInformation_LoadCases Refused(2);
    const std::string Got = ErrorOf([&] { ReadForm(Refused, Bytes); });
    EXPECT_FALSE(Got.empty());
    // rfind at position 0 tests whether the message starts with the expected text. The empty text
    // given for the bad tag fits any message, so that case requires an error but not its wording.
    EXPECT_EQ(Got.rfind(Error, 0), 0u) << Got;
  }
  // A write whose XML changed since the size was taken.
  Loads.GetStreamSize();
  Loads.AddLoadCase(2, "second", "b");
  TFastMemoryStream Out;
  EXPECT_EQ(ErrorOf([&] { Loads.WriteToStream(&Out); }), "loadcases invalid buffered XML Streamsize");
}

TEST_F(InformationKinds, LoadCaseSplitsReexpressDirections) {
  TQGM_MeshInformation_LoadCases Loads(2);
  Loads.AddLoadCase(2, "c", "id");
  TQGM_LoadCaseRecord* R = Loads.GetLoadCase(0)->GetRecord(0);
  R->FaceDirectionFlag = 1;
  // The face load is direction (0.6, 0, 0.8) times magnitude 5, that is the vector (3, 0, 4). The
  // numbers further down are worked out from it.
  R->FaceDirection[0] = 0.6;
  R->FaceDirection[2] = 0.8;
  R->FaceMagnitude = 5;
  R->FaceScalarFlag = 1;
  R->FaceScalar = 7;
  R->RegionFlag = 1;
  R->RegionTag = 4;
  for (std::size_t k = 0; k < 3; ++k) {
    R->CornerDirectionFlags[k] = 1;
    // Corner k points along axis k with a magnitude of k + 0.00001, so each corner can be told
    // apart and corner 0 has almost no load.
    R->CornerDirections[k][k] = 1;
    R->CornerMagnitudes[k] = 1e-5 + static_cast<double>(k);
    R->CornerData[k][0] = static_cast<std::uint8_t>(10 + k);
  }
  auto Backup = BackupOf(Loads, 0);
  // At the face's own corners everything stays (corner 0's load is tiny: dropped).
  Loads.SplitFace(1, Backup.get(), {0, 0}, {1, 0}, {0, 1});
  const TQGM_LoadCaseRecord* Same = Loads.GetLoadCase(0)->GetRecord(1);
  // A split at the old corners must give back the same bits, not merely close values, so the bytes
  // are compared.
  EXPECT_EQ(+std::memcmp(Same->FaceDirection, R->FaceDirection, sizeof(R->FaceDirection)), 0);
  EXPECT_DOUBLE_EQ(Same->FaceMagnitude, 5);
  EXPECT_EQ(+Same->RegionTag, 4);
  EXPECT_EQ(+Same->FaceScalar, 7.0f);
  EXPECT_EQ(+Same->CornerDirectionFlags[0], 0);
  for (std::size_t k = 1; k < 3; ++k) {
    EXPECT_EQ(+Same->CornerDirectionFlags[k], 1);
    EXPECT_EQ(+Same->CornerDirections[k][k], 1.0);
    EXPECT_NEAR(Same->CornerMagnitudes[k], R->CornerMagnitudes[k], 1e-12);
    EXPECT_EQ(+Same->CornerData[k][0], 10 + k);
  }
  // Half-size piece at corner 0: x and y double, z stays; a corner in the
  // middle of an old edge gets no corner load.
  Loads.SplitFace(1, Backup.get(), {0.5f, 0}, {1, 0}, {0.5f, 0.5f});
  const TQGM_LoadCaseRecord* Half = Loads.GetLoadCase(0)->GetRecord(1);
  // The new corner 0 is at (0.5, 0), the middle of an old edge. Corner loads are not interpolated,
  // so its flag and its data are cleared. New corner 1 is old corner 1 and keeps its load.
  EXPECT_EQ(+Half->CornerDirectionFlags[0], 0);
  EXPECT_EQ(+Half->CornerData[0][0], 0);
  EXPECT_EQ(+Half->CornerDirectionFlags[1], 1);
  // Old corner 1, (0, 1, 0) x (1 + 1e-5), in the frame with axes (0.5, 0), (0, 0.5).
  EXPECT_NEAR(Half->CornerMagnitudes[1], 2 * (1 + 1e-5), 1e-6);
  // The load lies along one axis, so changing the axes alters its length but not its direction.
  EXPECT_NEAR(Half->CornerDirections[1][1], 1, 1e-12);
  // Face (3, 0, 4): x doubles to 6, z stays 4.
  EXPECT_NEAR(Half->FaceMagnitude, std::sqrt(52.0), 1e-5);
  // The re-expressed vector is (6, 0, 4) with length sqrt(52), about 7.211. Direction and
  // magnitude are stored separately, so the direction is divided by that length: 4 / 7.211 is
  // about 0.555.
  EXPECT_NEAR(Half->FaceDirection[2], 4 / std::sqrt(52.0), 1e-6);
  Loads.PermuteFaceCorners(0, 2, 0, 1);
  // Face 0 was not split and still has data 10, 11 and 12; after the reordering its first corner
  // holds old corner 2.
  EXPECT_EQ(+Loads.GetLoadCase(0)->GetRecord(0)->CornerData[0][0], 12);
}

TEST_F(InformationKinds, SupportFormsOldAndNew) {
  TQGM_MeshInformation_SupportInformation Support(3);
  *Support.GetRecord(2) = {1, 1};
  // Gives the information a new, empty stream to write into; until this is called, no support
  // stream exists.
  Support.ResetSupportStream();
  const std::string Data(1000, 's');
  Support.GetSupportStream()->WriteBuffer(Data.data(), 1000);
  const std::int64_t Container = Support.GetContainer()->GetStreamSize();
  const std::string Form = FormOf(Support);
  // The form is a header of 52 bytes, the record container and then the support data; an absent
  // auxiliary stream adds nothing.
  ASSERT_EQ(static_cast<std::int64_t>(Form.size()), 52 + Container + 1000);
  EXPECT_EQ(KindsAt<std::uint32_t>(Form, 0), QGM_SUPPORT_INFORMATION_SIGN);
  EXPECT_EQ(KindsAt<std::uint32_t>(Form, 4), 2u);
  // The field at offset 8 says where the support data begins, and the fields at 16 and 24 hold the
  // sizes of the support and auxiliary data.
  EXPECT_EQ(KindsAt<std::int64_t>(Form, 8), 52 + Container);
  EXPECT_EQ(KindsAt<std::int64_t>(Form, 16), 1000);
  EXPECT_EQ(KindsAt<std::int64_t>(Form, 24), 0);

  // Version 1 ignores the auxiliary size.
  Support.ResetAuxiliaryStream();
  Support.GetAuxiliaryStream()->WriteBuffer("aux", 3);
  std::string Version1 = FormOf(Support);
  // The bytes are those of version 2 with just the version number changed, so the auxiliary data
  // is still present and the reader has to leave it alone because of the version.
  Put<std::uint32_t>(Version1, 4, 1);
  TQGM_MeshInformation_SupportInformation Old(0);
  ReadForm(Old, Version1);
  EXPECT_EQ(StreamBytes(*Old.GetSupportStream()), Data);
  EXPECT_EQ(Old.GetAuxiliaryStream(), nullptr);
  TQGM_MeshInformation_SupportInformation New(0);
  ReadForm(New, FormOf(Support));
  EXPECT_EQ(StreamBytes(*New.GetAuxiliaryStream()), "aux");
  // An empty copy starts with fresh records but takes the support data along, since that describes
  // the whole part and not single faces.
  std::unique_ptr<TQGM_MeshInformation> Copy(New.CreateEmpty(1));
  EXPECT_EQ(StreamBytes(*static_cast<TQGM_MeshInformation_SupportInformation*>(Copy.get())->GetSupportStream()),
            Data);

  // The older form is the bare record container.
  TFastMemoryStream Bare;
  Support.GetContainer()->WriteToStream(&Bare);
  TQGM_MeshInformation_SupportInformation FromBare(0);
  // A bare container starts with a sign of its own instead of the support sign, and that tells the
  // two forms apart. The records are read and both streams stay absent.
  ReadForm(FromBare, StreamBytes(Bare));
  ASSERT_EQ(FromBare.GetContainer()->GetCount(), 3);
  EXPECT_EQ(FromBare.GetRecord(2)->Flags, 1);
  EXPECT_EQ(FromBare.GetSupportStream(), nullptr);
}

TEST_F(InformationKinds, DistanceAndSimulationHeaders) {
  TQGM_MeshInformation_Distance Distance(1);
  Distance.Values = {5, 6, 7, 8};
  const std::string Form = FormOf(Distance);
  EXPECT_EQ(KindsAt<std::uint32_t>(Form, 8), 60u);
  // The four values are stored in reverse order, from value 4 at offset 12 to value 1 at offset
  // 24.
  EXPECT_EQ(KindsAt<std::uint32_t>(Form, 12), 8u);  // value 4 first
  EXPECT_EQ(KindsAt<std::uint32_t>(Form, 24), 5u);
  std::unique_ptr<TQGM_MeshInformation> Empty(Distance.CreateEmpty(2));
  // An empty copy resets the first value to 0 and keeps the other three.
  EXPECT_EQ(static_cast<TQGM_MeshInformation_Distance*>(Empty.get())->Values,
            (std::array<std::uint32_t, 4>{0, 6, 7, 8}));

  TQGM_MeshInformation_Simulation Simulation(2);
  Simulation.Values = {1, 2, 3, 4};
  std::string SimulationForm = FormOf(Simulation);
  // Just the middle two values are checked for order here: the third comes before the second in
  // the file.
  EXPECT_EQ(KindsAt<std::int64_t>(SimulationForm, 16), 3);  // value 3 before value 2
  EXPECT_EQ(KindsAt<std::int64_t>(SimulationForm, 24), 2);
  // A foreign sign leaves the information unchanged.
  Put<std::uint32_t>(SimulationForm, 0, 0x12345678u);
  TQGM_MeshInformation_Simulation Other(1);
  // Reading a foreign sign raises no error; the record count and the values stay as they were.
  // Load cases differ, as they refuse a wrong sign with a message.
  ReadForm(Other, SimulationForm);
  EXPECT_EQ(Other.GetContainer()->GetCount(), 1);
  EXPECT_EQ(Other.Values, (std::array<std::int64_t, 4>{}));
}

TEST_F(InformationKinds, HistoryNodesKeysAndXML) {
  TQGM_MeshInformation_History History;
  const std::string EmptyForm = FormOf(History);
  // The fields at offsets 8 and 16 give the start of the XML, directly after the 48-byte header,
  // and its length. Even a history without nodes writes its root element.
  EXPECT_EQ(KindsAt<std::int64_t>(EmptyForm, 8), 48);
  EXPECT_EQ(KindsAt<std::int64_t>(EmptyForm, 16), static_cast<std::int64_t>(EmptyForm.size()) - 48);
  EXPECT_NE(EmptyForm.find("history"), std::string::npos);

  TQGM_MeshInformation_HistoryNode* Node = History.AddNode("first");
  Node->SetValue("a", "1");
  Node->SetValue("a", "2");
  EXPECT_EQ(Node->GetValue("b", false), "");
  // The second argument decides what a missing key does: true raises an error that names the key,
  // and false gives an empty string.
  EXPECT_EQ(ErrorOf([&] { Node->GetValue("b", true); }), "History value not found: b");
  TXMLFile Document;
  History.WriteToXML(Document.Root.get());
  EXPECT_EQ(Document.Root->Name, "history");
  const TXMLNode* Written = Document.Root->GetChild(0);
  ASSERT_EQ(Written->ChildCount(), 2);
  // Both entries named "a" are written, each with the value found for that name, so the first
  // one's "1" does not reach the XML.
  for (std::int32_t i = 0; i < 2; ++i) EXPECT_EQ(Written->GetChild(i)->GetAttribute("value"), "2");

  // Reading replaces the nodes present.
  TQGM_MeshInformation_History Other;
  Other.AddNode("old");
  Other.AddNode("older");
  // The two old nodes must be gone afterwards, because reading does not add to what is present.
  ReadForm(Other, FormOf(History));
  ASSERT_EQ(Other.GetNodeCount(), 1);
  EXPECT_EQ(Other.GetNode(0)->GetIdentifier(), "first");
  EXPECT_EQ(Other.GetNode(0)->GetKeyCount(), 2);
  // A foreign sign is skipped.
  std::string Foreign = FormOf(History);
  Put<std::uint32_t>(Foreign, 0, 1u);
  ReadForm(Other, Foreign);
  // After a foreign sign the node from the previous read is still there, so skipping does not
  // clear the history.
  EXPECT_EQ(Other.GetNodeCount(), 1);
}

TEST_F(InformationKinds, FaceGroupTable) {
  TQGM_MeshInformation_FaceGroups Groups(1);
  EXPECT_EQ(Groups.FindGroup("A"), -1);
  EXPECT_EQ(Groups.AddGroup("A"), 1);
  // Adding a name that exists returns its id and uses up no new one.
  EXPECT_EQ(Groups.AddGroup("A"), 1);
  EXPECT_EQ(Groups.GetNextGroupId(), 2);
  auto Xml = MemoryStream(
      "<facegroupregion><facegroupmap group_id=\"5\" group_uuid=\"five\"/>"
      "<other group_id=\"2\" group_uuid=\"two\"/><facegroupmap group_id=\"7\"/></facegroupregion>");
  // Loading adds to the group "A" already present. The element name is not checked, so "two" is
  // accepted as well, but the entry with id 7 has no group_uuid and is left out. The highest id is
  // then 5 and the next free one 6, not 8.
  Groups.LoadGroupsXML(Xml.get());
  EXPECT_EQ(Groups.GetNextGroupId(), 6);
  EXPECT_EQ(Groups.GetGroupCount(), 3);
  EXPECT_EQ(Groups.FindGroup("two"), 2);
  std::unique_ptr<TQGM_MeshInformation> Empty(Groups.CreateEmpty(2));
  auto* Copy = static_cast<TQGM_MeshInformation_FaceGroups*>(Empty.get());
  // An empty copy keeps the group table and the next free id, so records copied into it later
  // still find their groups.
  EXPECT_EQ(Copy->FindGroup("five"), 5);
  EXPECT_EQ(Copy->GetNextGroupId(), 6);
  TFastMemoryStream Text;
  Groups.BuildXML(&Text);
  EXPECT_NE(StreamBytes(Text).find("group_uuid=\"five\""), std::string::npos);

  // A foreign sign is skipped.
  std::string Foreign = FormOf(Groups);
  // The field at offset 12 equals 112 fixed bytes plus the record container.
  EXPECT_EQ(KindsAt<std::int64_t>(Foreign, 12), 112 + Groups.GetContainer()->GetStreamSize());
  Put<std::uint32_t>(Foreign, 0, 1u);
  TQGM_MeshInformation_FaceGroups Other(1);
  ReadForm(Other, Foreign);
  EXPECT_EQ(Other.GetGroupCount(), 0);
}

TEST_F(InformationKinds, BaseMaterialsAreNotStored) {
  TQGM_MeshInformation_BaseMaterial Materials(2);
  ASSERT_TRUE(Materials.AddGroupWithID(4));
  // An id that is in use is refused with false, and the existing group stays.
  EXPECT_FALSE(Materials.AddGroupWithID(4));
  *Materials.GetRecord(1) = {4, 1};
  const std::string Form = FormOf(Materials);
  // The form begins with the container's own sign: there is no header for this kind, and no place
  // where groups could be written.
  EXPECT_EQ(KindsAt<std::uint32_t>(Form, 0), QGM_INFORMATION_CONTAINER_SIGN);
  TQGM_MeshInformation_BaseMaterial Back(0);
  ReadForm(Back, Form);
  // The record still names group 4 although no such group exists after reading, so a reader of
  // these records has to allow for a missing group.
  EXPECT_EQ(Back.GetRecord(1)->GroupId, 4);
  EXPECT_EQ(Back.GetGroupCount(), 0);
}

TEST_F(InformationKinds, DamagedFormsGiveClearErrors) {
  TQGM_MeshInformation_SupportInformation Support(1);
  Support.ResetSupportStream();
  Support.GetSupportStream()->WriteBuffer("abc", 3);
  std::string HugeSupport = FormOf(Support);
  // A size of 2^62 has to be compared with the stream before memory is reserved or an end position
  // is computed from it.
  Put<std::int64_t>(HugeSupport, 16, std::int64_t{1} << 62);
  std::string NegativeSupport = FormOf(Support);
  Put<std::int64_t>(NegativeSupport, 16, -5);
  NegativeSupport = FormOf(Support);
  Put<std::int64_t>(NegativeSupport, 24, -5);  // read as "none"
  TFastMemoryStream BareForm;
  Support.GetContainer()->WriteToStream(&BareForm);
  std::string HugeBare = StreamBytes(BareForm);
  // The bare container holds its record count at offset 8. The largest 32-bit count claims far
  // more data than the stream has.
  Put<std::int32_t>(HugeBare, 8, std::numeric_limits<std::int32_t>::max());

  TQGM_MeshInformation_History History;
  History.AddNode("n")->SetValue("k", "v");
  std::string LongHistory = FormOf(History);
  // The XML length becomes the size of the whole form, which is too long by just the 48-byte
  // header.
  Put<std::int64_t>(LongHistory, 16, static_cast<std::int64_t>(LongHistory.size()));
  std::string HugeHistory = FormOf(History);
  // A length of 2^40 meets a separate upper limit on XML text, and therefore gives a different
  // message from the other oversized forms.
  Put<std::int64_t>(HugeHistory, 16, std::int64_t{1} << 40);
  std::string BrokenHistory = FormOf(History);
  // The header still states the full XML length while the last five bytes are missing.
  BrokenHistory.resize(BrokenHistory.size() - 5);

  TQGM_MeshInformation_FaceGroups Groups(1);
  Groups.AddGroup("A");
  std::string LongGroups = FormOf(Groups);
  // One byte too many is the smallest possible excess, which tests the exact border of the check.
  Put<std::int64_t>(LongGroups, 20, KindsAt<std::int64_t>(LongGroups, 20) + 1);
  std::string BadId = FormOf(Groups);
  // Both texts have twelve characters, so the stored length stays correct and the id itself must
  // cause the error.
  BadId.replace(BadId.find("group_id=\"1\""), 12, "group_id=\"x\"");

  struct Case {
    const char* Name;
    std::int32_t Kind;
    std::string Form;
    const char* Error;  // start of the expected message
  };
  const Case Cases[] = {
      {"support size 2^62", 4, HugeSupport, "mesh information data: size beyond the stream"},
      {"bare form count", 4, HugeBare, "mesh information data: size beyond the stream"},
      {"history XML beyond the stream", 12, LongHistory, "mesh information data: size beyond the stream"},
      {"history XML of 2^40", 12, HugeHistory, "mesh information data: XML text too large"},
      {"history XML cut", 12, BrokenHistory, "mesh information data: size beyond the stream"},
      {"group XML beyond the stream", 11, LongGroups, "mesh information data: size beyond the stream"},
      {"group id not a number", 11, BadId, ""},
      {"truncated header", 10, std::string(20, '\0'), "Stream read error"},
  };
  for (const Case& C : Cases) {
    // The object comes from the factory by kind number, so one loop can serve unrelated classes;
    // it relies on the registrations made in SetUp.
    std::unique_ptr<TQGM_MeshInformation> Info(MeshInformationFactory()->CreateInformation(C.Kind, 1));
    const std::string Error = ErrorOf([&] { ReadForm(*Info, C.Form); });
    EXPECT_FALSE(Error.empty()) << C.Name;
    EXPECT_EQ(Error.rfind(C.Error, 0), 0u) << C.Name << ": " << Error;
  }
  TQGM_MeshInformation_SupportInformation NoAuxiliary(0);
  // A negative auxiliary size counts as "no stream": the read succeeds and the pointer stays null.
  ReadForm(NoAuxiliary, NegativeSupport);
  EXPECT_EQ(NoAuxiliary.GetAuxiliaryStream(), nullptr);
}

}  // namespace
