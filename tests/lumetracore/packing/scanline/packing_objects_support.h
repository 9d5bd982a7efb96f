// A small build platform of box parts for the packing-object tests.
#pragma once

#include <functional>
#include <memory>

#include "Unit_MeshPackingObjectDescription.h"
#include "Unit_QGM_PartTree.h"
#include "scanline_test_support.h"

using namespace scanline;

// Builds parts over meshes that Manager holds, numbering them from one counter across all groups.
// Manager is declared before Root, so it is destroyed after the parts that refer to its entries.
struct TTestPlatform {
  std::unique_ptr<TQGM_MeshManager> Manager = TQGM_MeshManager::Create(true);
  TQGM_PartGroup Root{-1};
  std::int32_t NextId = 1;

  TQGM_MeshManagerEntry* NewMesh(std::unique_ptr<TQGM_BasicMesh> Mesh) {
    return Manager->AddMesh(std::move(Mesh), nullptr, false);
  }
  TQGM_MeshManagerEntry* NewBox(const TVector3f& Hi) { return NewMesh(BoxMesh({0, 0, 0}, Hi)); }
  TQGM_Part* Add(TQGM_MeshManagerEntry* Entry, const TMMatrix& M, TQGM_PartGroup* Group = nullptr) {
    return (Group != nullptr ? Group : &Root)->AddPart(std::make_unique<TQGM_Part>(NextId++, Entry, M));
  }
};

// The rotation about z by Angle, then the translation.
inline TMMatrix TurnedZ(float Angle, float Dx = 0, float Dy = 0, float Dz = 0) {
  TMMatrix M = TMMatrix::CreateRotationAxis(TMVector::CreateXYZ(0, 0, 1), Angle);
  // Applied after the turn, so the offset itself is not rotated: Dx = 5 moves 5 along x at any
  // Angle.
  M.MultiplyLeft(TMMatrix::CreateTranslation(Dx, Dy, Dz));
  return M;
}

// The whole message must equal Text; an exception not derived from std::exception passes through
// to the caller.
inline void ExpectMessage(const std::function<void()>& Call, const char* Text) {
  try {
    Call();
    ADD_FAILURE() << "no error, expected \"" << Text << "\"";
  } catch (const std::exception& E) {
    EXPECT_STREQ(E.what(), Text);
  }
}
