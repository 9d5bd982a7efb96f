// Every writer's bytes and the mesh model's records, pinned by hash, on the
// sample meshes loaded through the importer: loads, saves and duplicates
// keep producing exactly these files and these edge pairings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_PortableZLib.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_UUIDGenerator.h"
#include "api_test_support.h"
#include "lumetracore.h"
#include "lumetracore_impl_mesh.h"

namespace {

namespace fs = std::filesystem;
using apitest::Handle;

std::uint64_t Fnv(const void* data, std::size_t size, std::uint64_t h = 14695981039346656037ull) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

std::uint64_t FileHash(const fs::path& path) {
  const std::string bytes = FileBytes(path);
  return Fnv(bytes.data(), bytes.size());
}

// The OBJ reader names its quad group "quads" + a fresh UUID, so a QCM file
// of a mesh read from quads differs from run to run in those 36 characters
// only. Such files are pinned by their inflated content with the UUID text
// set to '0'; the others by their file bytes.
std::uint64_t QCMHash(const fs::path& path) {
  const std::string bytes = FileBytes(path);
  TFastMemoryStream compressed;
  compressed.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  compressed.SetPosition(0);
  TPortableZDecompressionStream z(&compressed);
  std::string plain;
  char piece[65536];
  for (std::int32_t got; (got = z.Read(piece, sizeof piece)) > 0;) plain.append(piece, static_cast<std::size_t>(got));
  const std::string mark = "group_uuid=\"quads";
  bool masked = false;
  for (std::size_t at = plain.find(mark); at != std::string::npos; at = plain.find(mark, at + 1)) {
    const std::size_t uuid = at + mark.size();
    EXPECT_TRUE(uuid + 37 <= plain.size() && IsValidUUIDString(plain.substr(uuid, 36)) && plain[uuid + 36] == '"')
        << path;
    if (uuid + 36 <= plain.size()) plain.replace(uuid, 36, 36, '0');
    masked = true;
  }
  return masked ? Fnv(plain.data(), plain.size()) : Fnv(bytes.data(), bytes.size());
}

// Nodes, edges (nodes and faces by index, -1 for none) and faces (edges by
// index) in record order, deleted records included.
std::uint64_t ModelHash(void* handle) {
  TQGM_BasicMesh& mesh = *static_cast<TLumetraCoreMesh*>(handle)->Mesh().GetBasicMesh();
  std::vector<std::int64_t> v;
  auto index = [](const auto* r) { return r == nullptr ? std::int64_t{-1} : std::int64_t{r->index}; };
  for (std::int32_t i = 0; i < mesh.GetNodeCount(); ++i) {
    const TQGM_Node* n = mesh.GetNode(i);
    float p[3] = {n->x, n->y, n->z};
    v.push_back(static_cast<std::int64_t>(Fnv(p, sizeof p)));
  }
  for (std::int32_t i = 0; i < mesh.GetEdgeCount(); ++i) {
    const TQGM_Edge* e = mesh.GetEdge(i);
    const bool valid = QGM_IsEdgeValid(e);
    v.insert(v.end(), {valid ? e->node0->tag : -2, valid ? e->node1->tag : -2, index(e->face0), index(e->face1)});
  }
  for (std::int32_t i = 0; i < mesh.GetFaceCount(); ++i) {
    const TQGM_Face* f = mesh.GetFace(i);
    if (!QGM_IsFaceValid(f)) {
      v.push_back(-2);
      continue;
    }
    v.insert(v.end(), {index(f->edge0), index(f->edge1), index(f->edge2)});
  }
  return Fnv(v.data(), v.size() * sizeof v[0]);
}

using TLoad = LumetraCoreResult (*)(LumetraCore_MeshImporter, LumetraCore_Mesh*, const char*);
using TSave = LumetraCoreResult (*)(LumetraCore_MeshExporter, LumetraCore_Mesh, const char*);

TLoad LoaderOf(const std::string& name) {
  const std::string ext = fs::path(name).extension().string();
  if (ext == ".stl") return lumetracore_meshimporter_loadstl;
  if (ext == ".obj") return lumetracore_meshimporter_loadobj;
  if (ext == ".ply") return lumetracore_meshimporter_loadply;
  if (ext == ".gts") return lumetracore_meshimporter_loadgts;
  return lumetracore_meshimporter_loadvrml;
}

const std::vector<std::pair<std::string, TSave>>& Writers() {
  static const std::vector<std::pair<std::string, TSave>> writers = {
      {"stl", lumetracore_meshexporter_savestl}, {"obj", lumetracore_meshexporter_saveobj},
      {"ply", lumetracore_meshexporter_saveply}, {"gts", lumetracore_meshexporter_savegts},
      {"wrl", lumetracore_meshexporter_savevrml}, {"qcm", lumetracore_meshexporter_saveqcm}};
  return writers;
}

// Per sample: the model after load, then each writer's file (in Writers()
// order), then the model of the duplicate and the duplicate's files. A 0
// is not compared.
struct TPinned {
  const char* File;
  std::vector<std::uint64_t> Hashes;
};

const std::vector<TPinned>& Pinned() {
  static const std::vector<TPinned> pinned = {
#include "writer_hash_pins.inc"
  };
  return pinned;
}

std::vector<std::uint64_t> HashesOf(const std::string& file, const fs::path& folder) {
  Handle context, importer, exporter;
  EXPECT_EQ(lumetracore_createcontext(&context.h), 0);
  EXPECT_EQ(lumetracore_context_createmeshimporter(context.h, &importer.h), 0);
  EXPECT_EQ(lumetracore_context_createmeshexporter(context.h, &exporter.h), 0);
  Handle mesh, copy;
  const std::string path = std::string(TEST_DATA_DIR) + "/" + file;
  EXPECT_EQ(LoaderOf(file)(importer.h, &mesh.h, path.c_str()), 0) << file;
  if (mesh.h == nullptr) return {};
  EXPECT_EQ(lumetracore_mesh_duplicate(mesh.h, &copy.h), 0) << file;
  std::vector<std::uint64_t> hashes;
  for (void* m : {mesh.h, copy.h}) {
    hashes.push_back(ModelHash(m));
    for (const auto& [ext, save] : Writers()) {
      const fs::path out = folder / ("out." + ext);
      EXPECT_EQ(save(exporter.h, m, out.string().c_str()), 0) << file << " as " << ext;
      hashes.push_back(ext == "qcm" ? QCMHash(out) : FileHash(out));
    }
  }
  return hashes;
}

TEST(WriterHashes, SampleMeshesSaveToPinnedBytes) {
  const fs::path folder = fs::path(::testing::TempDir()) / "writer_hash_test";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const bool print = std::getenv("WRITER_HASH_PRINT") != nullptr;
  for (const TPinned& p : Pinned()) {
    const std::vector<std::uint64_t> hashes = HashesOf(p.File, folder);
    if (print) {
      std::printf("{\"%s\", {", p.File);
      for (std::size_t i = 0; i < hashes.size(); ++i) std::printf("%s0x%016llxull", i ? ", " : "", (unsigned long long)hashes[i]);
      std::printf("}},\n");
      continue;
    }
    ASSERT_EQ(hashes.size(), p.Hashes.size()) << p.File;
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      const std::size_t per = Writers().size() + 1;
      const std::string what = std::string(i >= per ? "duplicate " : "") +
                               (i % per == 0 ? "model" : Writers()[i % per - 1].first + " file");
      if (p.Hashes[i] != 0) {
        EXPECT_EQ(hashes[i], p.Hashes[i]) << p.File << ": " << what;
      }
    }
  }
  fs::remove_all(folder);
}

}  // namespace

namespace {

// Five triangles on the node pair (0, 1): each new face takes the edge most
// recently made for the pair while it has fewer than two faces, so faces
// 0 and 1 share one edge, 2 and 3 the next and 4 gets a third.
const char* const kFanPoints[] = {"0 0 0", "1 0 0", "0 1 0", "0 -1 0", "0 0 1", "0 0 -1", "0.5 1 1"};
const int kFanFaces[5][3] = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {1, 0, 5}, {0, 1, 6}};

void WriteFan(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  const std::string ext = path.extension().string();
  if (ext == ".ply") {
    out << "ply\nformat ascii 1.0\nelement vertex 7\nproperty float x\nproperty float y\nproperty float z\n"
           "element face 5\nproperty list uchar int vertex_indices\nend_header\n";
    for (const char* p : kFanPoints) out << p << "\n";
    for (const auto& f : kFanFaces) out << "3 " << f[0] << " " << f[1] << " " << f[2] << "\n";
  } else if (ext == ".obj") {
    for (const char* p : kFanPoints) out << "v " << p << "\n";
    for (const auto& f : kFanFaces) out << "f " << f[0] + 1 << " " << f[1] + 1 << " " << f[2] + 1 << "\n";
  } else {
    out << "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [\n";
    for (const char* p : kFanPoints) out << p << ",\n";
    out << "] }\ncoordIndex [\n";
    for (const auto& f : kFanFaces) out << f[0] << " " << f[1] << " " << f[2] << " -1\n";
    out << "] } }\n";
  }
}

TEST(WriterHashes, FacesOnOneNodePairPairUpInFileOrder) {
  const fs::path folder = fs::path(::testing::TempDir()) / "writer_hash_fan";
  fs::create_directories(folder);
  for (const char* name : {"fan.ply", "fan.obj", "fan.wrl"}) {
    SCOPED_TRACE(name);
    const fs::path path = folder / name;
    WriteFan(path);
    Handle context, importer, mesh;
    ASSERT_EQ(lumetracore_createcontext(&context.h), 0);
    ASSERT_EQ(lumetracore_context_createmeshimporter(context.h, &importer.h), 0);
    ASSERT_EQ(LoaderOf(name)(importer.h, &mesh.h, path.string().c_str()), 0);
    TQGM_BasicMesh& basic = *static_cast<TLumetraCoreMesh*>(mesh.h)->Mesh().GetBasicMesh();
    ASSERT_EQ(basic.GetFaceCount(), 5);
    // The edge of each face on the pair (0, 1), found by its end points.
    std::vector<const TQGM_Edge*> pairEdge;
    for (std::int32_t i = 0; i < 5; ++i) {
      const TQGM_Face* f = basic.GetFace(i);
      for (const TQGM_Edge* e : {f->edge0, f->edge1, f->edge2}) {
        const auto lo = std::min(e->node0->tag, e->node1->tag), hi = std::max(e->node0->tag, e->node1->tag);
        if (lo == 0 && hi == 1) pairEdge.push_back(e);
      }
    }
    ASSERT_EQ(pairEdge.size(), 5u);
    EXPECT_EQ(pairEdge[0], pairEdge[1]);
    EXPECT_EQ(pairEdge[2], pairEdge[3]);
    EXPECT_NE(pairEdge[1], pairEdge[2]);
    EXPECT_NE(pairEdge[3], pairEdge[4]);
    EXPECT_NE(pairEdge[1], pairEdge[4]);
    // Edge records are packed: their fields are copied before comparing.
    const TQGM_Face* first = pairEdge[0]->face0;
    const TQGM_Face* second = pairEdge[0]->face1;
    const TQGM_Face* lastSecond = pairEdge[4]->face1;
    EXPECT_EQ(first, basic.GetFace(0));
    EXPECT_EQ(second, basic.GetFace(1));
    EXPECT_EQ(lastSecond, nullptr);
    EXPECT_EQ(basic.GetEdgeCount(), 3 + 10);
  }
  fs::remove_all(folder);
}

}  // namespace
