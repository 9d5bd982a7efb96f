// Whole-mesh algorithms on real sample meshes, checked against the plain
// sample reader of the test support and against invariants.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "mesh_test_support.h"
#include "test_support.h"

namespace {

std::unique_ptr<TQGM_BasicMesh> LoadSample(const std::string& Name, testsupport::SampleMesh& Sample) {
  return LoadSampleMesh(Name, &Sample);
}

struct SampleCase {
  const char* file;
  bool closed;
  std::int32_t borderEdges;
};

class RealMeshes : public ::testing::TestWithParam<SampleCase> {};

TEST_P(RealMeshes, VolumeShellsHolesAndOrientation) {
  const SampleCase& C = GetParam();
  testsupport::SampleMesh Sample;
  auto Mesh = LoadSample(C.file, Sample);
  ExpectLinked(*Mesh);
  EXPECT_TRUE(Mesh->IsTopologySane());
  EXPECT_EQ(Mesh->IsClosed(), C.closed);
  EXPECT_FALSE(Mesh->HasOrientationConflict());
  EXPECT_EQ(Mesh->GetShellCount(), 1);

  float Volume = 0;
  float Area = 0;
  Mesh->CalcVolumeAndArea(Volume, Area, nullptr);
  if (C.closed) {
    const double Expected = testsupport::signed_volume(Sample);
    EXPECT_NEAR(Volume, Expected, 1e-3 * std::abs(Expected));
    EXPECT_EQ(Mesh->IsOK(), Expected >= 0);
  }

  // Holes: every border edge lies on exactly one loop; after splitting
  // every loop passes each node once.
  auto Holes = Mesh->FindHoles(nullptr);
  Holes->SplitHoles(nullptr);
  std::set<const TQGM_Edge*> Seen;
  for (std::int32_t h = 0; h < Holes->Count(); ++h) {
    const TMeshHole* Hole = Holes->GetHole(h);
    std::set<const TQGM_Node*> Nodes;
    for (std::int32_t k = 0; k < Hole->EdgeCount(); ++k) {
      const TMeshHoleEdge* E = Hole->GetEdge(k);
      EXPECT_EQ(E->end, Hole->GetEdge((k + 1) % Hole->EdgeCount())->start);
      EXPECT_TRUE(Seen.insert(E->edge).second);
      EXPECT_EQ(QGM_GetEdgeFaceCount(E->edge), 1);
      Nodes.insert(E->start->node);
    }
    EXPECT_TRUE(Hole->SplitFailed || static_cast<std::int32_t>(Nodes.size()) == Hole->EdgeCount());
  }
  EXPECT_EQ(static_cast<std::int32_t>(Seen.size()), C.borderEdges);

  // Scramble the orientation of a third of the faces: the consistent
  // orientation restores a conflict-free mesh of the same volume.
  std::mt19937 Random(7);
  for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) {
    if (Random() % 3 == 0) Mesh->InvertFace(Mesh->GetFace(i));
  }
  EXPECT_TRUE(Mesh->HasOrientationConflict());
  Mesh->OrientFacesConsistently(nullptr);
  EXPECT_FALSE(Mesh->HasOrientationConflict());
  Mesh->OrientShellsOutward();
  float After = 0;
  Mesh->CalcVolumeAndArea(After, Area, nullptr);
  if (C.closed) {
    EXPECT_NEAR(After, std::abs(Volume), 1e-3 * std::abs(Volume));
    EXPECT_TRUE(Mesh->IsOK());
  }

  // The exact copy hashes the same; the compacting copy of a mesh without
  // deleted records does too.
  unsigned char A[16];
  unsigned char B[16];
  Mesh->CalcGeometryHash(A);
  TQGM_BasicMesh::CreateExactCopy(Mesh.get())->CalcGeometryHash(B);
  EXPECT_EQ(0, std::memcmp(A, B, 16));
  TQGM_BasicMesh::CreateFromMesh(Mesh.get())->CalcGeometryHash(B);
  EXPECT_EQ(0, std::memcmp(A, B, 16));
}

INSTANTIATE_TEST_SUITE_P(Samples, RealMeshes,
                         ::testing::Values(SampleCase{"fandisk.obj", true, 0}, SampleCase{"elephant.obj", true, 0},
                                           SampleCase{"anchor.obj", true, 0}, SampleCase{"holes.obj", false, 304}),
                         [](const auto& Info) {
                           std::string Name = Info.param.file;
                           return Name.substr(0, Name.find('.'));
                         });

}  // namespace
