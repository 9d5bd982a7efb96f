// The orientation search pipeline on one mesh, built as the part orienter
// builds it (face data calculated, no formula parser).
#pragma once

#include <memory>

#include "Unit_AngularPositionBuffer.h"
#include "Unit_FaceOrientationData.h"
#include "Unit_OutboxCostFunctionCalculator.h"

inline TPartOrienterParameters DefaultOrienterParameters() {
  TPartOrienterParameters p;
  p.LoadDefaults();
  return p;
}

struct OrientationPipeline {
  OrientationPipeline(std::unique_ptr<TQGM_BasicMesh> Mesh, const TPartOrienterParameters& P)
      : parameters(P),
        mesh(std::move(Mesh)),
        placed(TQGM_PlacedMesh::Create(mesh.get())),
        faceData(parameters, *placed),
        outbox(*placed, 3),
        calculator(outbox, faceData, nullptr) {
    faceData.Calculate();
  }
  TPartOrienterParameters parameters;
  std::unique_ptr<TQGM_BasicMesh> mesh;
  std::unique_ptr<TQGM_PlacedMesh> placed;
  TFaceOrientationData faceData;
  TOutboxCostFunctionCalculator outbox;
  TAngularPositionCalculator calculator;
};
