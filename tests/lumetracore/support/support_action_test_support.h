// Shared pieces of the support action tests: the bars a holder's generator
// holds, and the bunny scaled by 100 and lifted 5 above the platform.
#pragma once

#include <memory>
#include <vector>

#include "../mesh/mesh_test_support.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Holder.h"

namespace supporttest {

inline std::vector<TEntity*> BarsOf(TSupportHolder& Holder) {
  std::vector<TEntity*> B;
  TEntityHandler* H = Holder.Generator().GetEntityHandler();
  for (std::int32_t i = 0; i < H->EntityCount(); ++i)
    if (H->GetEntity(i)->EntityType() == ENTITY_TYPE_BAR) B.push_back(H->GetEntity(i));
  return B;
}

inline std::unique_ptr<TQGM_BasicMesh> LiftedBunnyMesh() {
  auto Bunny = LoadSampleMesh("bunny.obj");
  TOutbox Box;
  Bunny->GetOutbox(Box, nullptr);
  for (std::int32_t i = 0; i < Bunny->GetNodeCount(); ++i) {
    TQGM_Node* N = Bunny->GetNode(i);
    N->x *= 100;
    N->y *= 100;
    N->z = (N->z - Box.Lower[2]) * 100 + 5;
  }
  return Bunny;
}

}  // namespace supporttest
