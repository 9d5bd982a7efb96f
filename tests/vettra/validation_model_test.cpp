// The finding record, the finding kinds and the option defaults.
#include <gtest/gtest.h>

#include <cstring>

#include "validation_model.h"

// The values run in blocks of 256 per category: 769 is 3 * 256 + 1, so it belongs to Face, while 0
// and 1 fall in General. Value 257 has no row between 256 and 258.
TEST(VettraValidationModel, ErrorTypesHaveTheirValuesAndCategories) {
  struct Case {
    MeshValidationResults::ErrorType type;
    int value;
    MeshValidationResults::ErrorCategory category;
  };
  using R = MeshValidationResults;
  // Rows must stand in the order of kAllErrorTypes, because the loop compares the two arrays index
  // by index.
  const Case cases[] = {
      {R::None, 0, R::General},
      {R::Unknown, 1, R::General},
      {R::MapChannelFacesUnallocated, 256, R::MapChannel},
      {R::MapChannelFacesOverAllocated, 258, R::MapChannel},
      {R::MapChannelFacesUnderAllocated, 259, R::MapChannel},
      {R::MapChannelVerticesUnallocated, 260, R::MapChannel},
      {R::MapChannelVerticesOverAllocated, 261, R::MapChannel},
      {R::VertexPositionInvalid, 512, R::Vertex},
      {R::VertexNonManifold, 513, R::Vertex},
      {R::FaceDegenerate, 768, R::Face},
      {R::FaceVertexIndexInvalid, 769, R::Face},
      {R::FaceVerticesCoincident, 770, R::Face},
      {R::FaceNonPlanar, 771, R::Face},
      {R::FaceEdgeIsNull, 772, R::Face},
      {R::FaceSelfIntersect, 773, R::Face},
      {R::FaceSmall, 774, R::Face},
      {R::MeshVertexIsolated, 1024, R::MeshTopology},
      {R::MeshEdgeNonManifold, 1025, R::MeshTopology},
      {R::MeshEdgeCoincident, 1026, R::MeshTopology},
      {R::NormalFacesUnderAllocated, 1280, R::SpecifiedNormals},
      {R::NormalFaceIndexInvalid, 1281, R::SpecifiedNormals},
      {R::NormalValueInvalid, 1282, R::SpecifiedNormals},
  };
  // Stops the test on a length mismatch, since the loop would otherwise read past the end of
  // kAllErrorTypes.
  ASSERT_EQ(std::size(cases), std::size(kAllErrorTypes));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].value);
    EXPECT_EQ(static_cast<int>(cases[i].type), cases[i].value);
    EXPECT_EQ(kAllErrorTypes[i], cases[i].type);
    EXPECT_EQ(MeshValidationResults::CategoryOf(cases[i].type), cases[i].category);
  }
}

TEST(VettraValidationModel, FindingIsTwentyLittleEndianBytes) {
  ValidationResult r = ValidationResult::OfVertex(MeshValidationResults::VertexNonManifold, 0x01020304);
  // Only the second face slot is set, so the bytes show which slot comes first: the other keeps
  // its -1.
  r.faceIndex[1] = 7;
  unsigned char bytes[sizeof(ValidationResult)];
  std::memcpy(bytes, &r, sizeof bytes);
  ASSERT_EQ(sizeof bytes, 20u);
  // In order: type 513 (0x0201), the vertex index with its low byte first, faceIndex[0] = -1 as
  // four 0xff, faceIndex[1] = 7, and the default channel -1000, which is 0xfffffc18.
  const unsigned char expected[20] = {0x01, 0x02, 0, 0,    0x04, 0x03, 0x02, 0x01, 0xff, 0xff,
                                      0xff, 0xff, 7, 0, 0, 0,    0x18, 0xfc, 0xff, 0xff};
  EXPECT_EQ(std::memcmp(bytes, expected, 20), 0);

  const ValidationResult empty;
  EXPECT_EQ(empty.errorType, MeshValidationResults::None);
  EXPECT_EQ(empty.vertexIndex, -1);
  EXPECT_EQ(empty.faceIndex[0], -1);
  EXPECT_EQ(empty.faceIndex[1], -1);
  // The unset channel is -1000 rather than -1, because findings can carry -1 and -2 as channels.
  EXPECT_EQ(empty.mapChannel, -1000);
  const ValidationResult face = ValidationResult::OfFace(MeshValidationResults::FaceDegenerate, 4, -2);
  EXPECT_EQ(face.faceIndex[0], 4);
  EXPECT_EQ(face.mapChannel, -2);
  EXPECT_EQ(face.vertexIndex, -1);
}

TEST(VettraValidationModel, OptionDefaults) {
  const ValidationOptions o;
  // The switches are joined by OR, so a failure says that one is on but not which.
  EXPECT_FALSE(o.checkIsolatedVertices || o.checkCoincidentFaceVertices || o.checkIfManifold ||
               o.checkSelfIntersections || o.checkSmallFaces || o.checkNonPlanarFaces);
  EXPECT_TRUE(o.skipCoplanarPairs);
  // The comparison allows four units in the last place of a double, so a default stored as the
  // float 0.0001f would fail.
  EXPECT_DOUBLE_EQ(o.coincidentOverlapThreshold, 0.0001);
  EXPECT_DOUBLE_EQ(o.selfIntersectionRelTol, -0.005);
  EXPECT_DOUBLE_EQ(o.selfIntersectionCoplanarityRelTol, 0.001);
  EXPECT_DOUBLE_EQ(o.smallFaceAreaThreshold, 0.001);
  EXPECT_DOUBLE_EQ(o.nonPlanarThreshold, 20.0);
}
