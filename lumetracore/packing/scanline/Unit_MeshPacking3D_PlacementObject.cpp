/*
 * Builds the orientations of one object: a matrix is composed, shifted and handed to the raster
 * handler, and the raster it returns is stored beside the matrix. Copies reuse the template's
 * rasters and request nothing. Both ways of creation pass through the private constructor, which
 * adds a user to the description; the destructor gives it back.
 */
#include "Unit_MeshPacking3D_PlacementObject.h"

#include <algorithm>
#include <numbers>

#include "Unit_Assert.h"
#include "Unit_GrahamScan.h"

namespace {

constexpr const char* kUnit = "Unit_MeshPacking3D_PlacementObject";

TMeshPackingObjectDescription* Required(TMeshPackingObjectDescription* D) {
  LUM_ASSERT(D != nullptr, kUnit);
  return D;
}

// R shifted so that Box starts at (1, 1, 1).
void ShiftToOne(TMMatrix& R, const TOutbox& Box) {
  // A box starting at (5, -2, 0) is moved by (-4, 3, 1).
  R.MultiplyLeft(TMMatrix::CreateTranslation(1 - Box.Lower[0], 1 - Box.Lower[1], 1 - Box.Lower[2]));
}

}  // namespace

// Once this delegated constructor has finished, the destructor runs even if the public
// constructor's body throws, so the user added here is still given back.
T3DPlacementObject::T3DPlacementObject(TMeshPackingObjectDescription* D) : Description(Required(D)) {
  Description->AddRef();
}

T3DPlacementObject::T3DPlacementObject(TMeshPackingObjectDescription* D, const T2DPointRecord* const* Hull,
                                       std::int32_t HullCount, const TMMatrix& Matrix, std::int32_t AngleCount,
                                       std::int32_t Coarsening, TQGA_RasterHandler* RasterHandler)
    : T3DPlacementObject(D) {
  LUM_ASSERT(RasterHandler != nullptr, kUnit);
  SortKey = Description->Priority;
  const TMMatrix& DM = Description->Matrix;
  auto Request = [&](const TMMatrix& R) {
    TQGA_Raster* Raster = RasterHandler->RequestRaster(Description, &R, Coarsening, 1, true);
    Orientations.push_back(std::make_unique<T3DPlacementOrientation>(Raster, R));
  };
  if (AngleCount <= 0) {
    TMMatrix R = DM;
    TOutbox Box;
    Description->GetOutbox(Box, R);
    ShiftToOne(R, Box);
    Request(R);
    return;
  }
  TMMatrix MD = Matrix;
  MD.Multiply(DM);
  TOutbox Box;
  Description->GetOutbox(Box, MD);
  // A turn about z leaves heights unchanged, so the z range is taken once; the 2D hull points
  // cannot supply it.
  const float ZMin = Box.Lower[2], ZMax = Box.Upper[2];
  for (std::int32_t k = 0; k < AngleCount; ++k) {
    // With AngleCount 4 the turns are 0, 45, 90 and 135 degrees.
    const float Angle = static_cast<float>(k * std::numbers::pi / AngleCount);
    TMMatrix R = TMMatrix::CreateRotationAxis(TMVector::CreateXYZ(0, 0, 1), Angle);
    R.Multiply(Matrix);
    if (HullCount > 0) {
      // The hull points already include the part's placement, so R must not contain DM yet; it is
      // multiplied in after the box is taken.
      HullBounds(Box, Hull, HullCount - 1, &R);
      Box.Lower[2] = ZMin;
      Box.Upper[2] = ZMax;
    }
    R.Multiply(DM);
    ShiftToOne(R, Box);
    Request(R);
  }
}

std::unique_ptr<T3DPlacementObject> T3DPlacementObject::CreateCopy(const T3DPlacementObject& Template,
                                                                   TMeshPackingObjectDescription* D) {
  std::unique_ptr<T3DPlacementObject> Copy(new T3DPlacementObject(D));
  for (const auto& O : Template.Orientations)
    Copy->Orientations.push_back(std::make_unique<T3DPlacementOrientation>(O->Raster, O->Matrix));
  Copy->SortKey = 0;
  return Copy;
}

T3DPlacementObject::~T3DPlacementObject() { Description->Release(); }

float T3DPlacementObject::MaxVolume() const {
  float V = 0.0f;
  for (const auto& O : Orientations) V = std::max(V, O->Volume());
  return V;
}
