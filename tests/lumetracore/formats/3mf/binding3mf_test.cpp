// The lib3mf binding over stand-in libraries built by these tests
// (fake3mf_full: every entry point; fake3mf_missing: one left out), the
// binding's path rule with the system library, and the face-local vectors of
// the load cases. The writer's load-case calls through the stand-in run in
// the writer-registry tests, where the stand-in is the process's lib3mf.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "Unit_3MFFunctions.h"
#include "Unit_Lib3MF.h"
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
