// The measures that the orientation search takes from its shared mesh copy
// on several threads at once: the same answers as the plain one-thread forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "Unit_AngularPositionBuffer.h"
#include "Unit_FaceOrientationData.h"
#include "Unit_MeshProjecter.h"
#include "../../mesh/mesh_test_support.h"
#include "orientation_pipeline_support.h"

namespace {

TPartOrienterParameters Defaults() { return DefaultOrienterParameters(); }

// The search pipeline on a sample mesh of tests/data.
struct SamplePipeline : OrientationPipeline {
  SamplePipeline(const char* Name, const TPartOrienterParameters& P) : OrientationPipeline(LoadSampleMesh(Name), P) {}
};

// The plain support of one rotation built from a whole turned copy whose
// faces are tagged: the overhang faces extruded to the platform plane,
// brought back to the frame of the mesh.
std::unique_ptr<TQGM_BasicMesh> TaggedCopySupport(TFaceOrientationData& FaceData, const TVector3f& Rotation) {
  const TPartOrienterParameters& p = FaceData.Parameters();
  auto placed = TQGM_PlacedMesh::CreateWithRotation(&FaceData.MeshCopy(), Rotation);
  TOutbox box;
  placed->GetOutbox(box);
  placed->Translate(0.0f, 0.0f, p.GetDistanceFromPlatform() - box.Lower[2]);
  std::unique_ptr<TQGM_BasicMesh> copy = placed->CreateTransformedMesh();
  for (std::int32_t i = 0; i < copy->GetFaceCount(); ++i) {
    TQGM_Face* face = copy->GetFace(i);
    const float z = std::clamp(-QGM_GetFaceNormal(face)[2], -1.0f, 1.0f);
    face->tag = std::acos(z) <= p.GetSupportAngleRad() ? 1 : 0;
  }
  auto support = std::make_unique<TQGM_BasicMesh>();
  copy->CopyTaggedFacesTo(support.get(), 1, nullptr);
  const std::int32_t k = support->GetNodeCount();
  TMeshProjecter::ProjectOntoMesh(support.get(), {0.0f, 0.0f, 0.0f});
  for (std::int32_t i = k; i < support->GetNodeCount(); ++i) support->GetNode(i)->z = 0.0f;
  TMMatrix back = TMMatrix::CreateInverse(placed->Matrix());
  back.MultiplyLeft(FaceData.InverseMatrix());
  support->Transform(&back);
  return support;
}

void ExpectSameMesh(TQGM_BasicMesh& A, TQGM_BasicMesh& B) {
  ASSERT_EQ(A.GetNodeCount(), B.GetNodeCount());
  ASSERT_EQ(A.GetFaceCount(), B.GetFaceCount());
  ASSERT_EQ(A.GetEdgeCount(), B.GetEdgeCount());
  for (std::int32_t i = 0; i < A.GetNodeCount(); ++i) {
    const TQGM_Node *a = A.GetNode(i), *b = B.GetNode(i);
    ASSERT_TRUE(a->x == b->x && a->y == b->y && a->z == b->z) << "node " << i;
  }
  for (std::int32_t i = 0; i < A.GetFaceCount(); ++i) {
    const TQGM_FaceNodes a = QGM_GetFaceNodes(A.GetFace(i)), b = QGM_GetFaceNodes(B.GetFace(i));
    for (std::int32_t k = 0; k < 3; ++k) ASSERT_EQ(a[k]->tag, b[k]->tag) << "face " << i;
    ASSERT_EQ(A.GetFace(i)->tag, B.GetFace(i)->tag) << "face " << i;
  }
  for (std::int32_t i = 0; i < A.GetEdgeCount(); ++i) ASSERT_EQ(A.GetEdge(i)->tag, B.GetEdge(i)->tag) << "edge " << i;
}

}  // namespace

// The support jobs read the shared copy without tagging it; each position's
// support is the one a tagged whole copy gives, and its centre of gravity is
// the one of the one-thread evaluation.
TEST(AngularPositionBuffer, PlainSupportJobsMatchATaggedCopyAndLeaveTheSharedMeshAlone) {
  for (bool bottomSupported : {false, true}) {
    SCOPED_TRACE(bottomSupported);
    TPartOrienterParameters p = Defaults();
    p.SupportBottomSurface = bottomSupported;
    p.DistanceFromPlatform = 2.0f;
    SamplePipeline s("fandisk.obj", p);
    TAngularPositionBuffer buffer(s.calculator);
    buffer.Init();
    buffer.AddMinimum({0.7f, -0.4f, 0.0f}, 1.0f, 3);
    buffer.AddMinimum({-2.1f, 0.9f, 0.0f}, 1.0f, 4);
    TQGM_BasicMesh& shared = s.faceData.MeshCopy();
    for (std::int32_t i = 0; i < shared.GetFaceCount(); ++i) shared.GetFace(i)->tag = 7;
    buffer.EvaluateAll(false);
    for (std::int32_t i = 0; i < shared.GetFaceCount(); ++i) ASSERT_EQ(shared.GetFace(i)->tag, 7) << i;
    std::int32_t supported = 0;
    for (std::int32_t i = 0; i < buffer.GetCount(); ++i) {
      SCOPED_TRACE(i);
      const TAngularPosition& position = buffer.GetPosition(i);
      ASSERT_NE(position.SupportMesh, nullptr);
      supported += position.SupportMesh->GetFaceCount() > 0 ? 1 : 0;
      ExpectSameMesh(*position.SupportMesh, *TaggedCopySupport(s.faceData, position.Rotation));
      TAngularPosition alone(position.Rotation, 0.0f, 1);
      s.calculator.MeasureGravity(alone);
      EXPECT_EQ(alone.CenterOfGravity[0], position.CenterOfGravity[0]);
      EXPECT_EQ(alone.CenterOfGravity[1], position.CenterOfGravity[1]);
      EXPECT_EQ(alone.CenterOfGravityHeight, position.CenterOfGravityHeight);
    }
    EXPECT_GT(supported, 0);
  }
}

// A large mesh has its faces measured on the job pool: each bottom candidate
// is the face whose plane no node passes by more than 1e-5. The camel is
// modelled in metres: its small faces keep unit normals all the same.
TEST(FaceOrientationData, BottomCandidatesOfALargeMeshMatchTheDirectTest) {
  SamplePipeline s("camel.obj", Defaults());
  TQGM_BasicMesh& mesh = s.faceData.MeshCopy();
  ASSERT_GT(mesh.GetFaceCount(), 16384);
  const auto dot = [](const TVector3f& a, const TQGM_Node* n) { return a[0] * n->x + a[1] * n->y + a[2] * n->z; };
  std::int32_t candidates = 0, checked = 0, small = 0;
  for (std::int32_t i = 0; i < mesh.GetFaceCount(); i += 7, ++checked) {
    const TFaceOrientationRecord& r = s.faceData.Faces()[i];
    const TQGM_Face* face = mesh.GetFace(i);
    ASSERT_EQ(r.Area, QGM_GetFaceArea(face)) << i;
    const TVector3f n = QGM_GetFaceNormal(face);
    small += VectorLength3f(n) < 0.5f ? 1 : 0;
    ASSERT_NEAR(VectorLength3f(r.Normal), 1.0f, 1e-6f) << i;
    ASSERT_NEAR(VectorDot3f(r.Normal, n), VectorLength3f(n), 1e-6f * VectorLength3f(n)) << i;
    float m = -2147483648.0f;
    for (const TQGM_Node* c : QGM_GetFaceNodes(face)) m = std::max(m, dot(r.Normal, c));
    bool passed = false;
    for (std::int32_t k = 0; k < mesh.GetNodeCount() && !passed; ++k) passed = dot(r.Normal, mesh.GetNode(k)) > m + 1e-5f;
    ASSERT_EQ(r.BottomCandidate, !passed) << i;
    candidates += r.BottomCandidate ? 1 : 0;
  }
  // Both answers occur among the faces checked, and so do faces whose mesh
  // normal is far from unit length.
  EXPECT_GT(candidates, 0);
  EXPECT_LT(candidates, checked);
  EXPECT_GT(small, checked / 4);
}
