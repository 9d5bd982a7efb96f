// The lib3mf binding and the writer's load cases over stand-in libraries
// built by these tests (fake3mf_full: every entry point; fake3mf_missing:
// one left out), and the binding's path rule with the system library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "Unit_3MFFunctions.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_Lib3MF.h"
#include "Unit_QGM_MeshInformation_LoadCases.h"
#include "Unit_QGM_MeshManager.h"
#include "Unit_QGM_MeshWriter_3MF.h"
#include "Unit_QMS_ModuleOptionMeshContainer.h"
#include "mesh_test_support.h"

namespace {

std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// The stand-in's log of load-case calls (the library is loaded by then).
std::string FakeLog() {
  void* handle = dlopen(FAKE3MF_FULL, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return "not loaded";
  auto log = reinterpret_cast<const char* (*)()>(dlsym(handle, "fake3mf_log"));
  const std::string text = log();
  reinterpret_cast<void (*)()>(dlsym(handle, "fake3mf_clear"))();
  dlclose(handle);
  return text;
}

// Writes Mesh as one entry named Name through the registered binding.
void WriteMesh(TQGM_VirtualMesh& Mesh, const std::string& Name) {
  auto manager = TQGM_MeshManager::Create(false);
  auto container = TMeshContainer::Create();
  container->AddEntry(nullptr, manager->AddMesh(&Mesh, nullptr, false), nullptr)->Name = Name;
  TFastMemoryStream stream;
  TQGM_MeshWriter_3MF writer(&stream, false, false, "n", "");
  writer.WriteMeshes(container.get(), nullptr, TCancelQuery());
  writer.EndWrite(nullptr);
  EXPECT_EQ(stream.GetSize(), 4);
}

}  // namespace

TEST(Lib3MFBinding, NamesTheEntryPointsOnceWithTheLoadCaseInterfaceOptional) {
  std::set<std::string> names;
  int optional = 0;
  for (int i = 0; i < LIB3MF_ENTRY_COUNT; ++i) {
    const std::string name = Lib3MF_EntryName(i);
    EXPECT_EQ(name.rfind("lib3mf_", 0), 0u) << name;
    names.insert(name);
    if (!Lib3MF_EntryRequired(i)) {
      ++optional;
      EXPECT_NE(name.find("loadcase"), std::string::npos) << name;
    }
  }
  EXPECT_EQ(names.size(), 272u);
  EXPECT_EQ(optional, 34);
  EXPECT_EQ(std::string(Lib3MF_EntryName(0)), "lib3mf_getspecversion");
  EXPECT_EQ(std::string(Lib3MF_EntryName(271)), "lib3mf_meshobject_setslicestack");
}

TEST(Lib3MFBinding, InterfaceVersionsAreJudged) {
  TLib3MF library(FAKE3MF_FULL);
  struct Case {
    const char* version;
    const char* message;
  } cases[] = {
      {"1.1", "no error"},
      {"1.8", "no error"},
      {"1.0", "3mf error 0x80004005: A003 (invalid minor interface version 0. should be at least 1.)"},
      {"2.0", "3mf error 0x80004005: A002 (invalid major interface version 2. should be 1.)"},
      {"0.9", "3mf error 0x80004005: A002 (invalid major interface version 0. should be 1.)"},
  };
  for (const Case& c : cases) {
    setenv("FAKE3MF_VERSION", c.version, 1);
    EXPECT_EQ(Message([&] { library.CheckInterfaceVersion(); }), c.message) << c.version;
  }
  unsetenv("FAKE3MF_VERSION");
  EXPECT_TRUE(library.HasLoadCases());
}

TEST(Lib3MFBinding, LoadAndBindFailuresNameTheFileOrTheFunction) {
  EXPECT_EQ(Message([] { TLib3MF library(FAKE3MF_MISSING); }),
            "could not find function lib3mf_slice_addindextopolygon");
  const std::string missing = Message([] { TLib3MF library("/nonexistent-lumetra/lib3MF.so.1"); });
  EXPECT_EQ(missing.rfind("could not load dll file: /nonexistent-lumetra/lib3MF.so.1(", 0), 0u) << missing;
  // A folder loads the library's file from it; the packaged one lacks the load cases.
  TLib3MF system(LIB3MF_FOLDER);
  EXPECT_EQ(system.LoadedFileName, std::string(LIB3MF_FOLDER) + "/lib3MF.so.1");
  EXPECT_FALSE(system.HasLoadCases());
}

TEST(Lib3MFBinding, ExceptionTextsPadTheCodes) {
  EXPECT_STREQ(E3MFException(0x80004005u, 0xA1, "x").what(), "3mf error 0x80004005: 00A1 (x)");
  EXPECT_STREQ(E3MFException(1, 0x12345, "y").what(), "3mf error 0x00000001: 12345 (y)");
}

TEST(Lib3MFLoadCases, FaceLocalVectorsScaleWithTheEdgesAndSnapToTheGrid) {
  TQGM_BasicMesh mesh;
  AddTriangles(mesh, {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}}, {{0, 1, 2}});
  const TQGM_Face* face = mesh.GetFace(0);
  struct Case {
    TLoadVector local, global;
  } cases[] = {
      {{1, 0, 0}, {2, 0, 0}},
      {{0, 1, 0}, {0, 3, 0}},
      {{0, 0, 1}, {0, 0, 1}},
      {{0.5, 0.5, 2}, {1, 1.5, 2}},
  };
  for (const Case& c : cases) {
    const TLoadVector g = TransformFaceLocalVector(face, c.local, true, nullptr);
    EXPECT_DOUBLE_EQ(g.x, c.global.x);
    EXPECT_DOUBLE_EQ(g.y, c.global.y);
    EXPECT_DOUBLE_EQ(g.z, c.global.z);
    const TLoadVector back = TransformFaceLocalVector(face, g, false, nullptr);
    EXPECT_NEAR(back.x, c.local.x, 1e-12);
    EXPECT_NEAR(back.y, c.local.y, 1e-12);
    EXPECT_NEAR(back.z, c.local.z, 1e-12);
  }
  const TMMatrix moved = TMMatrix::CreateTranslation(5, 5, 5);
  EXPECT_DOUBLE_EQ(TransformFaceLocalVector(face, {1, 0, 0}, true, &moved).x, 2);
  const std::pair<double, float> snaps[] = {{0.0004, 0.0f}, {0.0016, 0.002f}, {0.0015, 0.001f}, {-0.0026, -0.003f},
                                            {2.0, 2.0f}};
  // (0.0015 lies just below 1.5 steps of the single-precision 0.001.)
  for (const auto& [value, snapped] : snaps) EXPECT_FLOAT_EQ(SnapToLoadGrid(value), snapped) << value;
  // A degenerate face has no inverse frame.
  TQGM_BasicMesh flat;
  AddTriangles(flat, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}});
  EXPECT_EQ(Message([&] { TransformFaceLocalVector(flat.GetFace(0), {1, 0, 0}, false, nullptr); }),
            "Singular matrix");
}

TEST(Lib3MFLoadCases, EveryFaceRecordBecomesLoadCallsInMeshCoordinates) {
  Lib3MF_Register(FAKE3MF_FULL);
  TQGM_BasicMesh mesh;
  AddTriangles(mesh, {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}}, {{0, 1, 2}});
  auto* loads = new TQGM_MeshInformation_LoadCases(1);
  mesh.AddInformation(loads);
  TQGM_LoadCaseRecord* r = loads->AddLoadCase(1, "weight", "w-1")->GetRecord(0);
  ASSERT_NE(r, nullptr);
  *r = TQGM_LoadCaseRecord{};
  r->CornerDirectionFlags[0] = r->CornerDirectionFlags[1] = r->CornerDirectionFlags[2] = 1;
  const double directions[3][3] = {{1, 0, 0}, {0.0002, 0, 0}, {0.0008, 0, 0}};
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 3; ++i) r->CornerDirections[k][i] = directions[k][i];
    r->CornerMagnitudes[k] = 1;
  }
  r->FaceDirectionFlag = 1;
  r->FaceDirection[2] = 1;
  r->FaceMagnitude = 2.5;
  r->FaceScalarFlag = 1;
  r->FaceScalar = 5;
  r->RegionFlag = 1;
  r->RegionTag = 7;
  r->CornerData[1][4] = 1;
  FakeLog();
  WriteMesh(mesh, "part");
  EXPECT_EQ(FakeLog(),
            "loadcase weight w-1\n"
            "global 0 0 0 2.5\n"
            "normal 0 5\n"
            "tag 0 7\n"
            "force 0 0 2 0 0\n"
            "force 0 1 0 0 0\n"
            "restraint 0 1 4 1\n"
            "force 0 2 0.002 0 0\n");
}

TEST(Lib3MFLoadCases, AFailingCallWithoutErrorTextReportsUnknownError) {
  Lib3MF_Register(FAKE3MF_FULL);
  TQGM_BasicMesh mesh;
  AddTriangles(mesh, {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}}, {{0, 1, 2}});
  EXPECT_EQ(Message([&] { WriteMesh(mesh, "fail"); }), "3mf error 0x8000FFFF: 1234 (unknown error)");
}
