// Shared by the packing benchmarks: the triangles of an axis-aligned box and
// scene items through the C interface.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "lumetracore.h"

namespace packbench {

// Twelve triangles (108 floats) of the box [0, X] x [0, Y] x [0, Z].
inline std::vector<float> BoxTriangles(float X, float Y, float Z) {
  const int Quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<float> T;
  for (const auto& q : Quads)
    for (int t : {1, 2})
      for (int k : {q[0], q[t], q[t + 1]}) {
        T.push_back(k & 1 ? X : 0);
        T.push_back(k & 2 ? Y : 0);
        T.push_back(k & 4 ? Z : 0);
      }
  return T;
}

// Files Mesh in Scene under Id (the caller's reference is released) and
// adds one item of it at the identity matrix.
inline LumetraCore_SceneItem AddIdentityItem(LumetraCore_Scene Scene, LumetraCore_Mesh Mesh, const char* Id) {
  lumetracore_scene_addmesh(Scene, Mesh, Id);
  lumetracore_releaseinstance(Mesh);
  const float M[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  LumetraCore_SceneItem Item = nullptr;
  lumetracore_scene_additem(Scene, &Item, Id, M);
  return Item;
}

// True when the item's packing result reads "packed".
inline bool IsPacked(LumetraCore_SceneItem Item) {
  char Text[32] = {};
  std::uint32_t Needed = 0;
  lumetracore_sceneitem_getpackingresult(Item, sizeof Text, &Needed, Text);
  return std::strcmp(Text, "packed") == 0;
}

}  // namespace packbench
