// Chunked streams and the Save / Load forms of the mesh classes.
#include <gtest/gtest.h>

#include <random>

#include <orbsdk.h>

#include "test_support.h"

namespace {

// Loads the quad torus and gives it the optional state that Save and Load must carry: a second map
// channel, one specified normal, and a smoothing group and material set on face 2 alone. The model
// needs at least four faces, because PolyMeshRoundTrip also reads face 3 of the map.
MNMesh sample_poly() {
  MNMesh m;
  std::string error;
  EXPECT_TRUE(OrbSDK::ObjIO::ReadObj(testsupport::data_path("torus-quad.obj"), m, &error)) << error;
  // Two channels make index 1 valid for InitMap, and the round trip expects the same count back
  // from MNum.
  m.SetMapNum(2);
  m.InitMap(1);
  MNNormalSpec* ns = m.SpecifyNormals();
  ns->SetNumFaces(m.numf);
  ns->SetNumNormals(1);
  ns->Normal(0) = Point3::ZAxis;
  // The degree comes first, since the two calls after it address corner 1 of this face.
  ns->Face(0).SetDegree(m.f[0].deg);
  ns->Face(0).SetNormalID(1, 0);
  ns->Face(0).SetSpecified(1);
  m.f[2].smGroup = 5;
  m.f[2].material = 3;
  m.OrderVerts();
  return m;
}

}  // namespace

// Writes chunk 1 holding chunks 7 and 8, then reads them in that order. OpenChunk enters the next
// child of the chunk that is open, or the next chunk at the top level.
TEST(ChunkStream, NestedChunksRoundTrip) {
  ISave s;
  s.BeginChunk(1);
  s.BeginChunk(7);
  EXPECT_EQ(s.WriteValue(std::int32_t(42)), IO_OK);
  EXPECT_EQ(s.EndChunk(), IO_OK);
  s.BeginChunk(8);
  EXPECT_EQ(s.WriteWString(L"n\u00e4me"), IO_OK);
  EXPECT_EQ(s.EndChunk(), IO_OK);
  EXPECT_EQ(s.EndChunk(), IO_OK);
  // Three chunks were begun and three ended, so a fourth EndChunk has nothing to close.
  EXPECT_EQ(s.EndChunk(), IO_ERROR);
  ILoad l(s.Bytes());
  ASSERT_EQ(l.OpenChunk(), IO_OK);
  EXPECT_EQ(l.CurChunkID(), 1);
  ASSERT_EQ(l.OpenChunk(), IO_OK);
  EXPECT_EQ(l.CurChunkID(), 7);
  std::int32_t v = 0;
  EXPECT_EQ(l.ReadValue(v), IO_OK);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(l.ReadValue(v), IO_ERROR);  // past the chunk
  // The failed read must not disturb the position: closing chunk 7 still leads on to chunk 8.
  EXPECT_EQ(l.CloseChunk(), IO_OK);
  ASSERT_EQ(l.OpenChunk(), IO_OK);
  std::wstring text;
  EXPECT_EQ(l.ReadWString(text), IO_OK);
  EXPECT_EQ(text, L"n\u00e4me");
  EXPECT_EQ(l.CloseChunk(), IO_OK);
  // IO_END opens nothing, so the single CloseChunk that follows closes chunk 1 itself.
  EXPECT_EQ(l.OpenChunk(), IO_END);
  EXPECT_EQ(l.CloseChunk(), IO_OK);
  EXPECT_EQ(l.OpenChunk(), IO_END);
}

// The mesh is saved inside an outer chunk, so Load has to start from the chunk its caller opened.
TEST(MeshStreams, PolyMeshRoundTrip) {
  const MNMesh m = sample_poly();
  ISave s;
  s.BeginChunk(2);
  ASSERT_EQ(m.Save(&s), IO_OK);
  s.EndChunk();
  ILoad l(s.Bytes());
  ASSERT_EQ(l.OpenChunk(), IO_OK);
  MNMesh back;
  ASSERT_EQ(back.Load(&l), IO_OK);
  // The counts are asserted because the loops below index the loaded mesh with the bounds of the
  // saved one.
  ASSERT_EQ(back.numv, m.numv);
  ASSERT_EQ(back.numf, m.numf);
  EXPECT_EQ(back.nume, m.nume);
  EXPECT_EQ(back.flags, m.flags);
  for (int i = 0; i < m.numv; ++i) EXPECT_EQ(back.P(i), m.P(i));
  for (int i = 0; i < m.numf; ++i) {
    EXPECT_EQ(back.f[i].deg, m.f[i].deg);
    EXPECT_EQ(back.f[i].vtx, m.f[i].vtx);
    EXPECT_EQ(back.f[i].smGroup, m.f[i].smGroup);
    EXPECT_EQ(back.f[i].material, m.f[i].material);
  }
  EXPECT_EQ(back.vedg[0], m.vedg[0]);
  EXPECT_EQ(back.MNum(), 2);
  EXPECT_EQ(back.M(1)->f[3].tv, m.M(1)->f[3].tv);
  ASSERT_NE(back.GetSpecifiedNormals(), nullptr);
  EXPECT_TRUE(back.GetSpecifiedNormals()->Face(0).GetSpecified(1));
}

TEST(MeshStreams, TriMeshRoundTrip) {
  Mesh m;
  std::string error;
  ASSERT_TRUE(OrbSDK::ObjIO::ReadObj(testsupport::data_path("fandisk.obj"), m, &error)) << error;
  m.setMapSupport(1);
  m.SpecifyNormals()->SetNumFaces(m.numFaces);
  m.faces[5].flags = 32;
  ISave s;
  // Unlike the poly mesh above, this one is saved straight to the top level of the stream.
  ASSERT_EQ(m.Save(&s), IO_OK);
  ILoad l(s.Bytes());
  Mesh back;
  ASSERT_EQ(back.Load(&l), IO_OK);
  EXPECT_EQ(back.numVerts, m.numVerts);
  EXPECT_EQ(back.numFaces, m.numFaces);
  EXPECT_EQ(back.faces[5].flags, 32u);
  EXPECT_EQ(back.faces[100].v[1], m.faces[100].v[1]);
  EXPECT_TRUE(back.mapSupport(1));
  EXPECT_EQ(back.GetSpecifiedNormals()->GetNumFaces(), m.numFaces);
}

// Truncations and random bytes must give IO_ERROR or a consistent mesh,
// never a crash or a huge allocation.
TEST(MeshStreams, LoadSurvivesTruncationAndRandomBytes) {
  const MNMesh m = sample_poly();
  ISave s;
  ASSERT_EQ(m.Save(&s), IO_OK);
  const std::vector<std::uint8_t>& good = s.Bytes();
  // The step keeps this to at most 300 loads: 3000 bytes give a step of 11 and 273 cuts. The cut
  // stays below the full size, so each stream is incomplete, starting with an empty one.
  for (std::size_t cut = 0; cut < good.size(); cut += 1 + good.size() / 300) {
    ILoad l(std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(cut)));
    MNMesh back;
    EXPECT_EQ(back.Load(&l), IO_ERROR) << cut;
  }
  Mesh tri;
  OrbSDK::ObjIO::ToTriMesh(m, tri);
  tri.setMapSupport(1);
  ISave ts;
  ASSERT_EQ(tri.Save(&ts), IO_OK);
  const std::vector<std::uint8_t> tri_good = ts.Bytes();
  // The fixed seed gives the same bytes on each run, so a failing round can be repeated.
  std::mt19937 rng(1234);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::uint8_t> bytes = good;
    if (round % 2 == 0) {
      // Flip a few bytes of a valid stream.
      for (int k = 0; k < 4; ++k) bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
    } else {
      bytes.resize(rng() % 512);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
      // Buffers of fewer than four bytes, the empty one included, are loaded without this start.
      if (bytes.size() >= 4) { bytes[0] = 0x31; bytes[1] = 0x4D; bytes[2] = 0x4E; bytes[3] = 0x4D; }
    }
    {
      ILoad l(bytes);
      MNMesh back;
      // Damaged bytes may still load; then no face may refer to a vertex the mesh does not have.
      if (back.Load(&l) == IO_OK) {
        for (int i = 0; i < back.numf; ++i)
          for (int j = 0; j < back.f[i].deg; ++j) EXPECT_LT(back.f[i].vtx[j], back.numv);
      }
    }
    {
      std::vector<std::uint8_t> tri_bytes = tri_good;
      for (int k = 0; k < 4; ++k) tri_bytes[rng() % tri_bytes.size()] = static_cast<std::uint8_t>(rng());
      // Every third round hands the triangle mesh the bytes made for the poly mesh, flipped ones
      // in round 0 and random ones in round 3.
      ILoad l(round % 3 == 0 ? bytes : tri_bytes);
      Mesh back;
      (void)back.Load(&l);
    }
    {
      ILoad l(bytes);
      // Nothing is closed here, so each pass goes one chunk deeper until OpenChunk refuses.
      while (l.OpenChunk() == IO_OK) {
        std::int32_t v;
        (void)l.ReadValue(v);
      }
    }
  }
}
