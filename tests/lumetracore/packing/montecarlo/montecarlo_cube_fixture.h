// Build-platform parts made of one 20 mm cube mesh, for the tests of the
// Monte-Carlo placement, packing tool and manager. Derived fixtures free
// their runs before this base releases the cube.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../orientation/orientation_test_support.h"
#include "Unit_QGM_MeshTree.h"
#include "Unit_QMS_ModuleOptionMeshContainer.h"

class MonteCarloCubes : public ::testing::Test {
 protected:
  MonteCarloCubes() : Manager(TQGM_MeshManager::Create(true)) {
    Cube = Manager->AddMesh(BoxMesh({0, 0, 0}, {20, 20, 20}), nullptr, false);
    Cube->AddRef();
    NewBuild();
  }
  ~MonteCarloCubes() override { Cube->Release(); }

  // Starts over on a fresh, empty build platform.
  void NewBuild() { Build = Handler.GetPlatform(TUUID::CreateNew().get()); }

  // The cube stretched by Scale, its minimum corner at (X, Y, Z).
  TQGM_Part* Add(float X, float Y, float Z = 0, const TVector3f& Scale = {1, 1, 1}) {
    TMMatrix m = TMMatrix::CreateScaling(Scale[0], Scale[1], Scale[2]);
    m.MultiplyLeft(TMMatrix::CreateTranslation(X, Y, Z));
    return Build->GetRootGroup()->AddPart(Cube, "cube", 0x112233, true, nullptr, &m);
  }

  std::vector<TQGM_Part*> Parts() const {
    std::vector<TQGM_Part*> parts;
    for (std::int32_t i = 0; i < Build->GetPartCount(); ++i) parts.push_back(Build->GetPart(i));
    return parts;
  }

  std::unique_ptr<TQGM_MeshManager> Manager;
  TQGM_MeshManagerEntry* Cube = nullptr;
  TQGM_PlatformHandler Handler;
  TQGM_BuildPlatform* Build = nullptr;
};
