// Shared by the OBJ tests: a context with importer and exporter, fresh
// folders for files, the basic mesh behind a mesh handle, and its counts
// read through the exports.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "Unit_QGM_Mesh_Advanced.h"
#include "api_test_support.h"
#include "lumetracore.h"
#include "lumetracore_impl_base.h"
#include "lumetracore_impl_mesh.h"

namespace objtest {

namespace fs = std::filesystem;
using apitest::Handle;
using apitest::LastText;

struct Session {
  Session() {
    EXPECT_EQ(lumetracore_createcontext(&context.h), 0);
    EXPECT_EQ(lumetracore_context_createmeshimporter(context.h, &importer.h), 0);
    EXPECT_EQ(lumetracore_context_createmeshexporter(context.h, &exporter.h), 0);
  }
  Handle context, importer, exporter;
};

// One folder per process: ctest runs the tests of this binary side by side.
inline fs::path FreshFolder(const std::string& name) {
  const fs::path folder = fs::path(::testing::TempDir()) / (name + "_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

inline TQGM_BasicMesh& Basic(void* mesh) {
  auto* instance = dynamic_cast<TLumetraCoreMesh*>(FindLiveInstance(mesh));
  EXPECT_NE(instance, nullptr);
  return *instance->Mesh().GetBasicMesh();
}

// The node edge lists of a loaded mesh against those the editing layer
// builds on the same records: same entries per node in the same order, same
// chunk count.
inline void ExpectListsOfAWholeBuild(void* mesh, const std::string& name) {
  auto* instance = dynamic_cast<TLumetraCoreMesh*>(FindLiveInstance(mesh));
  ASSERT_NE(instance, nullptr) << name;
  TQGM_Mesh_Advanced& loaded = instance->Mesh();
  auto built = TQGM_Mesh_Advanced::CreateFromBasicMesh(loaded.GetBasicMesh(), false);
  EXPECT_EQ(loaded.GetChunkCount(), built->GetChunkCount()) << name;
  for (std::int32_t i = 0; i < loaded.GetNodeCount(); ++i) {
    const TQGM_NodeEdgeEntry* p = loaded.GetNodeEdges(loaded.GetNode(i));
    const TQGM_NodeEdgeEntry* q = built->GetNodeEdges(built->GetNode(i));
    for (; p != nullptr && q != nullptr; p = p->next, q = q->next) ASSERT_EQ(p->edge, q->edge) << name << " node " << i;
    EXPECT_TRUE(p == nullptr && q == nullptr) << name << ": lists of node " << i << " differ in length";
  }
}

struct Counts {
  std::uint32_t vertices = 0, edges = 0, faces = 0;
  float volume = 0;
};

inline Counts CountsOf(void* mesh) {
  Counts c;
  EXPECT_EQ(lumetracore_mesh_getvertexcount(mesh, &c.vertices), 0);
  EXPECT_EQ(lumetracore_mesh_getedgecount(mesh, &c.edges), 0);
  EXPECT_EQ(lumetracore_mesh_getfacecount(mesh, &c.faces), 0);
  EXPECT_EQ(lumetracore_mesh_volume(mesh, &c.volume), 0);
  return c;
}

inline void Load(Session& s, Handle& mesh, const fs::path& path) {
  ASSERT_EQ(lumetracore_meshimporter_loadobj(s.importer.h, &mesh.h, path.c_str()), 0) << LastText(s.importer.h);
}

}  // namespace objtest
