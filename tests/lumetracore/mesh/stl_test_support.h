// STL images built in memory for the reader, builder and writer tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_STL.h"
#include "mesh_test_support.h"

inline TSTLFacet MakeFacet(const TVector3f& A, const TVector3f& B, const TVector3f& C, std::uint16_t Attribute = 0) {
  TSTLFacet F{};
  for (std::size_t i = 0; i < 3; ++i) {
    F.Vertex[0][i] = A[i];
    F.Vertex[1][i] = B[i];
    F.Vertex[2][i] = C[i];
  }
  F.Attribute = Attribute;
  return F;
}

// Header text (zero padded to 80 bytes), the count (the facet count unless
// given), the facets and Trailing bytes of value Fill.
inline std::string BinarySTL(const std::string& Header, const std::vector<TSTLFacet>& Facets, std::size_t Trailing = 0,
                             char Fill = 0, std::int64_t Count = -1) {
  std::string Bytes(84, '\0');
  std::memcpy(Bytes.data(), Header.data(), std::min<std::size_t>(Header.size(), 80));
  const auto N = static_cast<std::uint32_t>(Count < 0 ? static_cast<std::int64_t>(Facets.size()) : Count);
  std::memcpy(Bytes.data() + 80, &N, 4);
  Bytes.append(reinterpret_cast<const char*>(Facets.data()), Facets.size() * sizeof(TSTLFacet));
  Bytes.append(Trailing, Fill);
  return Bytes;
}

inline std::unique_ptr<TFastMemoryStream> MemoryStream(const std::string& Bytes) {
  auto S = std::make_unique<TFastMemoryStream>();
  if (!Bytes.empty()) S->WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
  S->SetPosition(0);
  return S;
}

inline std::string StreamBytes(TStream& S) {
  std::string Bytes(static_cast<std::size_t>(S.Size()), '\0');
  S.SetPosition(0);
  if (!Bytes.empty()) S.ReadBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
  return Bytes;
}

inline std::unique_ptr<TQGM_BasicMesh> LoadBytes(const std::string& Bytes, const TProgressEvent& Progress = {}) {
  auto S = MemoryStream(Bytes);
  return QGM_LoadSTLStream(S.get(), Progress);
}

// Writes Bytes to a file in the test's temporary folder; returns its name.
inline std::string WriteTempFile(const std::string& Name, const std::string& Bytes) {
  const std::string Path = ::testing::TempDir() + Name;
  std::ofstream Out(Path, std::ios::binary);
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  return Path;
}

// The 12 outward facets of the cube 0..10.
inline std::vector<TSTLFacet> CubeFacets(float Size = 10.0f) {
  std::vector<TSTLFacet> Facets;
  const auto& P = CubePoints();
  auto At = [&](std::int32_t i) {
    return TVector3f{P[static_cast<std::size_t>(i)][0] * Size, P[static_cast<std::size_t>(i)][1] * Size,
                     P[static_cast<std::size_t>(i)][2] * Size};
  };
  for (const TTriangle& T : CubeTriangles()) Facets.push_back(MakeFacet(At(T[0]), At(T[1]), At(T[2])));
  return Facets;
}

// The cube as ASCII STL with keywords in mixed case, one coordinate written
// "0.E+000", ending right after the last "endloop" (no line break).
inline std::string CubeAscii(const std::string& SolidLine = "solid cube") {
  static const char* const kVertex[3] = {"vertex", "VERTEX", "Vertex"};
  std::string Text = SolidLine + "\n";
  bool First = true;
  for (const TSTLFacet& F : CubeFacets()) {
    Text += "  facet normal 0 0 0\n    OUTER Loop\n";
    for (std::size_t k = 0; k < 3; ++k) {
      Text += std::string("      ") + kVertex[k];
      for (std::size_t c = 0; c < 3; ++c) {
        if (First && F.Vertex[k][c] == 0.0f) {
          Text += " 0.E+000";
          First = false;
        } else {
          Text += " " + std::to_string(F.Vertex[k][c]);
        }
      }
      Text += "\n";
    }
    Text += "    EndLoop\n  endfacet\n";
  }
  Text.resize(Text.size() - std::string("\n  endfacet\n").size());
  return Text;
}

inline void ExpectCounts(TQGM_VirtualMesh& Mesh, std::int32_t Nodes, std::int32_t Edges, std::int32_t Faces) {
  EXPECT_EQ(Mesh.GetNodeCount(), Nodes);
  EXPECT_EQ(Mesh.GetEdgeCount(), Edges);
  EXPECT_EQ(Mesh.GetFaceCount(), Faces);
}
