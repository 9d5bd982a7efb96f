// The 3MF writer's load-case calls through the stand-in lib3mf
// (fake3mf_full, built in 3mf/), which logs every load-case call. lib3mf is
// bound once per process, so these tests share a process with tests that
// register the stand-in too, never with those that use the system library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Unit_FastMemoryStream.h"
#include "Unit_Lib3MF.h"
#include "Unit_QGM_MeshInformation_LoadCases.h"
#include "Unit_QGM_MeshManager.h"
#include "Unit_QGM_MeshWriter_3MF.h"
#include "Unit_QMS_ModuleOptionMeshContainer.h"
#include "mesh_test_support.h"

namespace {

// Registers the stand-in and checks that it is the library in use.
void UseStandIn() {
  Lib3MF_Register(FAKE3MF_FULL);
  ASSERT_EQ(GetLib3MF().LoadedFileName, FAKE3MF_FULL) << "another lib3mf was registered first in this process";
}

std::string FailureText(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// The stand-in's log of load-case calls, emptied on reading.
std::string StandInLog() {
  void* handle = dlopen(FAKE3MF_FULL, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return "not loaded";
  auto log = reinterpret_cast<const char* (*)()>(dlsym(handle, "fake3mf_log"));
  const std::string text = log();
  reinterpret_cast<void (*)()>(dlsym(handle, "fake3mf_clear"))();
  dlclose(handle);
  return text;
}

// Writes Mesh as one entry named Name through the registered binding.
void WriteOneEntry(TQGM_VirtualMesh& Mesh, const std::string& Name) {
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

TEST(Lib3MFLoadCases, EveryFaceRecordBecomesLoadCallsInMeshCoordinates) {
  ASSERT_NO_FATAL_FAILURE(UseStandIn());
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
  StandInLog();
  WriteOneEntry(mesh, "part");
  EXPECT_EQ(StandInLog(),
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
  ASSERT_NO_FATAL_FAILURE(UseStandIn());
  TQGM_BasicMesh mesh;
  AddTriangles(mesh, {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}}, {{0, 1, 2}});
  EXPECT_EQ(FailureText([&] { WriteOneEntry(mesh, "fail"); }), "3mf error 0x8000FFFF: 1234 (unknown error)");
}
