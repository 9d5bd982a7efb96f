#include "Unit_ShellCalculation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "Unit_AdvancedOuterOffset.h"
#include "Unit_Assert.h"
#include "Unit_CalculationThread.h"
#include "Unit_Exceptions.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_MarchingCube.h"
#include "Unit_MarchingCubeRaster_SliceFile.h"
#include "Unit_MeshSmoother.h"
#include "Unit_QGM_BatchRepair.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGS_SliceFileList.h"
#include "Unit_QGS_SliceFile_Grouped.h"
#include "Unit_QGS_SliceFile_USF.h"
#include "Unit_QGS_SphereCollectionSliceFile.h"
#include "Unit_QTC_TopologicalSlicer.h"
#include "Unit_ShellSliceStore.h"

namespace {
constexpr const char* kUnit = "Unit_ShellCalculation";

// The list and the grouped file over two store entries. Both hold
// references on the entries; freeing them (under the store's lock) lets the
// store free the two slice files.
struct TGroupedSlices {
  std::unique_ptr<TQGS_SliceFileList> List;
  std::unique_ptr<TQGS_SliceFile_Grouped> Grouped;

  TGroupedSlices(std::unique_ptr<TQGS_SliceFile> rawOffset, std::unique_ptr<TQGS_SliceFile> spheres) {
    ShellSliceStore_Create();
    auto lock = ShellSliceStore_Lock();
    List = std::make_unique<TQGS_SliceFileList>();
    List->AddEntry(ShellSliceStore_AddSliceFile(std::move(rawOffset)), "raw offset", nullptr);
    List->AddEntry(ShellSliceStore_AddSliceFile(std::move(spheres)), "spheres", nullptr);
    Grouped = TQGS_SliceFile_Grouped::CreateFromList(*List);
  }
  ~TGroupedSlices() {
    auto lock = ShellSliceStore_Lock();
    Grouped.reset();
    List.reset();
  }
  TGroupedSlices(const TGroupedSlices&) = delete;
  TGroupedSlices& operator=(const TGroupedSlices&) = delete;
};

// Opens a sub-range up to End on construction (when a handler is given) and
// closes it on destruction.
class TProgressRange {
 public:
  TProgressRange(TProgressHandler* handler, float end) : _handler(handler) {
    if (_handler != nullptr) _handler->PushInterval(end);
  }
  ~TProgressRange() {
    if (_handler != nullptr) _handler->PopInterval();
  }
  TProgressRange(const TProgressRange&) = delete;
  TProgressRange& operator=(const TProgressRange&) = delete;

 private:
  TProgressHandler* _handler;
};
}  // namespace

TShellCalculation::TShellCalculation(float Thickness, std::uint8_t Mode, bool UseExplicitRasterSettings)
    : _thickness(Thickness), _mode(Mode), _useExplicitRasterSettings(UseExplicitRasterSettings) {
  LUM_ASSERT(Thickness > 0.0f, kUnit);
  LUM_ASSERT(Mode <= 3, kUnit);
}

TShellCalculation::~TShellCalculation() = default;

void TShellCalculation::PrepareRawOffset(TQGM_BasicMesh* Mesh, const TMMatrix* Matrix,
                                         TProgressHandler* ProgressHandler, const TCancelQuery& CancelQuery) {
  LUM_ASSERT(Mesh != nullptr, kUnit);
  _rawOffsetSliceFile.reset();
  _spheresSliceFile.reset();
  const float resolution = _useExplicitRasterSettings ? _explicitResolution : _baseResolution * 0.25f;
  const float creaseStep = _useExplicitRasterSettings ? _explicitCreaseAngle : 10.0f;
  const float patchAngle = _useExplicitRasterSettings ? _explicitCreaseAngle * 0.5f : 5.0f;
  const bool inner = Inner();
  bool anyFace = false;
  for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) {
    const TQGM_Face* face = Mesh->GetFace(i);
    if (!QGM_IsFaceValid(face)) continue;
    anyFace = true;
    for (const TQGM_Node* node : QGM_GetFaceNodes(face))
      if (!std::isfinite(node->x) || !std::isfinite(node->y) || !std::isfinite(node->z))
        throw EGeneralException("mesh has non-finite coordinates");
  }
  // Nothing to offset: an empty result would pass for a shell.
  if (!anyFace) throw EGeneralException("could not fix raw offset");

  // Everything below works around a local origin at the low corner of the
  // placed mesh: single precision and the slice grids keep their resolution
  // far from the world origin. Calculate moves the result back.
  TOutbox placed;
  Mesh->GetOutbox(placed, Matrix);
  _origin = {placed.Lower[0], placed.Lower[1], placed.Lower[2]};
  _extent = std::max({placed.Upper[0] - placed.Lower[0], placed.Upper[1] - placed.Lower[1],
                      placed.Upper[2] - placed.Lower[2]});
  // The raster resolution and the slicer's and the mesh builder's grids are
  // fixed lengths that fit work of size 100 and more: a smaller model (its
  // box diagonal plus four thicknesses, which the offset's box stays
  // within) is worked on enlarged by a power of two (exact both ways), with
  // the thickness and the cell size in proportion.
  const double dx = static_cast<double>(placed.Upper[0]) - placed.Lower[0];
  const double dy = static_cast<double>(placed.Upper[1]) - placed.Lower[1];
  const double dz = static_cast<double>(placed.Upper[2]) - placed.Lower[2];
  const double size = std::sqrt(dx * dx + dy * dy + dz * dz) + 4.0 * static_cast<double>(_thickness);
  _enlargement = 1.0f;
  while (size * _enlargement < kReferenceSize && _enlargement < 0x1p100f) _enlargement *= 2.0f;
  TMMatrix local = Matrix != nullptr ? *Matrix : TMMatrix();
  local.MultiplyLeft(TMMatrix::CreateTranslation(-_origin[0], -_origin[1], -_origin[2]));
  local.MultiplyLeft(TMMatrix::CreateScaling(_enlargement, _enlargement, _enlargement));

  std::unique_ptr<TAdvancedOuterOffset> offset;
  {
    std::unique_ptr<TQGM_Mesh_Advanced> wrapper = TQGM_Mesh_Advanced::CreateFromBasicMesh(Mesh, false);
    wrapper->SplitNonManifoldNodes();
    offset = std::make_unique<TAdvancedOuterOffset>(wrapper.get(), &local, _thickness * _enlargement, patchAngle,
                                                    creaseStep, resolution, inner, CancelQuery);
  }
  RaiseIfCancelled(CancelQuery);
  std::unique_ptr<TQGM_BasicMesh> raw = offset->TakeMesh();
  if (raw == nullptr) throw ECalculationTerminated();
  std::unique_ptr<TQGM_Mesh_Advanced> surface = TQGM_Mesh_Advanced::CreateFromBasicMesh(raw.release(), true);
  surface->DeleteDegenerateFaces();
  surface->DeleteUnusedEdges();
  surface->OrientFacesConsistently();
  surface->CloseTrivialHoles(nullptr, nullptr, CancelQuery);
  {
    TProgressRange range(ProgressHandler, 25.0f);
    TQGM_BatchRepair(surface.get()).CloseHoles(ProgressHandler, TCancelQuery(), nullptr, -1.0f, -1.0f);
  }
  TProgressRange range(ProgressHandler, 100.0f);
  if (!surface->IsClosed()) throw EGeneralException("could not fix raw offset");
  RaiseIfCancelled(CancelQuery);

  TOutbox box;
  surface->GetOutbox(box, nullptr);
  // The slicer counts its layers from the box's bottom but starts them at
  // the layer grid below it, so its last layer can stop short of the top:
  // one more layer height keeps the topmost layer at or above the surface.
  TQTCTopologySlicer slicer(resolution, 0.001f, surface.get(), nullptr, box.Lower[2], box.Upper[2] + resolution);
  auto stream = std::make_unique<TFastMemoryStream>(65536);
  slicer.SliceToUSF(stream.get(), ProgressHandler, TCancelQuery());
  stream->SetPosition(0);
  auto usf = std::make_unique<TQGS_USFFile>(stream.get(), true, nullptr, nullptr);
  stream.release();
  _spheresSliceFile = TSphereCollectionSliceFile::CreateFromSphereCollection(offset->GetSphereCollection());
  _rawOffsetSliceFile = std::move(usf);
}

std::unique_ptr<TQGM_BasicMesh> TShellCalculation::Calculate(float Accuracy, bool Smooth, std::int32_t Subsampling,
                                                             TProgressHandler* ProgressHandler,
                                                             const TCancelQuery& CancelQuery) {
  if (!IsPrepared()) throw EGeneralException("shell calculation: the raw offset is not prepared");
  // Moved back to the mesh's place, the result must still resolve its
  // cells and its thickness in single precision.
  const float farthest = std::max({std::fabs(_origin[0]), std::fabs(_origin[1]), std::fabs(_origin[2])}) +
                         _extent + 2.0f * _thickness;
  const float spacing = std::nextafter(farthest, std::numeric_limits<float>::infinity()) - farthest;
  if (!std::isfinite(farthest) || !(spacing * 2.0f <= std::min(Accuracy, _thickness)))
    throw EGeneralException("shell calculation: the mesh lies too far from the origin for this cell size");
  TMarchingCube::TProgressCallback progress;
  if (ProgressHandler != nullptr)
    progress = [ProgressHandler](std::int32_t percent, const char*) { ProgressHandler->SetProgress(percent, ""); };

  // A non-finite or non-positive cell size stays so for the raster's check.
  const float cell = Accuracy * _enlargement;
  TGroupedSlices slices(std::move(_rawOffsetSliceFile), std::move(_spheresSliceFile));
  TMQRaster_SliceFile raster(slices.Grouped.get(), cell, Subsampling, true);
  TMarchingCube cubes(&raster, cell);
  cubes.SetIsoLevel(static_cast<float>(static_cast<double>(Subsampling) * Subsampling * Subsampling * 0.5));
  // Moved back, every coordinate is rounded to the float spacing there (a
  // sixteenth at 1e6): a vertex kept over half a spacing from the corners
  // of its cell edge rounds to a point strictly inside the edge where the
  // corners lie on that grid, so that vertices do not meet there, and it
  // stays within a spacing of where it was. Near the origin this is the
  // cubes' own least step.
  cubes.SetLeastStep(0.5f * 1.001f * spacing / Accuracy);
  cubes.Calculate(progress, CancelQuery, true);
  std::unique_ptr<TQGM_BasicMesh> result = cubes.TakeMesh();
  if (result == nullptr) throw ECalculationTerminated();

  if (Smooth) {
    std::unique_ptr<TQGM_Mesh_Advanced> wrapper = TQGM_Mesh_Advanced::CreateFromBasicMesh(result.get(), false);
    TMeshSmoother(wrapper.get()).Smooth(1, nullptr);
  }
  const TOutbox& origin = raster.GetOutbox();
  const TMMatrix move = TMMatrix::CreateTranslation(origin.Lower[0], origin.Lower[1], origin.Lower[2]);
  result->Transform(&move);
  if (_enlargement != 1.0f) {
    const float shrink = 1.0f / _enlargement;
    const TMMatrix scale = TMMatrix::CreateScaling(shrink, shrink, shrink);
    result->Transform(&scale);
  }
  const TMMatrix back = TMMatrix::CreateTranslation(_origin[0], _origin[1], _origin[2]);
  result->Transform(&back);
  if (_mode == 0 || _mode == 3) result->InvertAllFaces();
  return result;
}
