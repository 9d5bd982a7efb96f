// Volume supports (entity type 4): the space under an overhang region whose
// outline the anchors draw (contour index per anchor; more than two anchors,
// fewer build nothing). From the anchors the volume builds closed natural
// splines (one per contour index), a footprint (the outlines as a slice
// layer, clockwise single outlines reversed) and, when it has none, its own
// cluster of downward part faces inside the footprint. "volume_type":
//  - MASSIVE (0): a closed body whose top follows the part's underside at
//    "volume_distance_top" and whose bottom is cast down to the part below
//    (+ "volume_distance_bottom", never below z = 0) or the platform,
//    optionally splayed by "volume_stand_angle", bent for angled supports,
//    cut into fragments, with pins on top. Tags (4, 1).
//  - STRUCTURE (1): contour walls at growing insets and hatch walls inside
//    (structure builder tags 1, 3, 4), under an optional top plate (4, 1).
// Pins (CROSS, CUBE, HATCH) stand on the plate's top faces: CUBE pins are
// closed (4, 1), CROSS and HATCH pins open walls (4, 0).
// Segments: pairs of points, each one top edge of the produced support.
// CreateMesh: Parameter is a TProgressHandler or null; Cancel (when set)
// is asked during the structure walls and ends the build with
// ECalculationTerminated (the geometry appended so far stays).
// Errors: a missing mesh, segment buffer or context, a missing slice and an
// anchor record index out of range are assertions naming
// Unit_Support_Entity_Volume; a non-finite anchor position raises
// EGeneralException and builds nothing; T2DToMeshConverter errors pass out.
// Threads: an entity is built by one thread at a time (the model buffer's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Unit_FastPointerList.h"
#include "Unit_Spline.h"
#include "Unit_Support_Entity.h"
#include "Unit_Support_StructureBuilder.h"

class TLocalization;
class TProgressHandler;
class TQGM_Mesh_Advanced;
class TQuadTree;
class TSimplePositionCalculation;
class TTree;

enum : std::int32_t { VOLUME_MASSIVE = 0, VOLUME_STRUCTURE = 1 };
enum : std::int32_t { VOLUME_FILL_XY = 0, VOLUME_FILL_Y = 1, VOLUME_FILL_NONE = 2 };
enum : std::int32_t { VOLUME_PIN_CROSS = 0, VOLUME_PIN_CUBE = 1, VOLUME_PIN_NONE = 2, VOLUME_PIN_HATCH = 3 };

// Written by the area action, read by the polyline-for-volume action; not saved.
struct TVolumeAnchorRecord {
  std::int32_t ContourIndex = 0;
  std::uint8_t FlagA = 0;
  std::uint8_t FlagB = 0;
};

class TEntity_Volume : public TEntity {
 public:
  TEntity_Volume(TEntityHandler* Handler, std::int32_t Id);
  ~TEntity_Volume() override;
  static constexpr std::int32_t ClassEntityType() { return ENTITY_TYPE_VOLUME; }

  // Moves the angled point as a point, then places it when unplaced.
  void Transform(const TMMatrix& M) override;
  void Invalidate() override { TEntity::Invalidate(); }
  // Keeps one anchor record per anchor (ContourIndex from the anchor).
  void AddAnchor(TAnchor* Anchor, bool AutoPlace, std::int32_t Index) override;
  void CreateMesh(TQGM_VirtualMesh* Mesh, TGenericRecordBuffer* Points, ISupportContext* Context, void* Parameter,
                  const std::function<void(std::int32_t)>& Callback) override;
  void ValueChanged(TEntityValue* Value) override;
  // MASSIVE: not CUBE pins; STRUCTURE: thickening 0.
  bool IsOpen() const override;
  // The footprint with inset 0.
  void AddFootprint(TQGS_Slice* Slice) override;
  std::int32_t EntityType() const override { return ENTITY_TYPE_VOLUME; }

  std::int32_t AnchorRecordCount() const { return static_cast<std::int32_t>(AnchorRecords.size()); }
  TVolumeAnchorRecord* GetAnchorRecord(std::int32_t Index);
  void SetAnchorRecord(std::int32_t Index, std::int32_t ContourIndex, std::uint8_t FlagA, std::uint8_t FlagB);
  // Only while "volume_angled_point" is still (0, 0, -1) and with more than one anchor.
  void UpdateAngledPoint();

  // --- Outline and footprint ---
  void BuildSplines();
  // Splines, then OutlinePointTree over their points.
  void BuildOutline();
  // About +2 pi for a clockwise closed outline, -2 pi for a counter-clockwise one.
  static double TurningSum(const TSpline& Outline);
  // The outlines inset by Inset (0: as they are) into Slice (required).
  void BuildFootprint(TQGS_Slice* Slice, double Inset);
  // The downward part faces flooded from the anchors inside the footprint.
  void BuildCluster(TQGM_Mesh_Advanced* PartMesh, TLocalization* PartTree);
  // Box of the outline splines sampled at 101 parameters.
  TOutbox OutlineBox() const;
  // The z of the stored outline point nearest in x and y (0 without one).
  float OutlineZ(float X, float Y) const;

  // --- Top plate and massive body ---
  void BuildTopPlate(TQGM_Mesh_Advanced* Plate, TQGM_VirtualMesh* Mesh, ISupportContext* Context);
  // Fragments of "volume_fragment_x" by "volume_fragment_y" with gaps of
  // "volume_fragment_gap" along the raster's axes from its start corner.
  void CutPlateFragments(TQGM_Mesh_Advanced* Plate, const TSimplePositionCalculation& Grid);
  // Deletes the faces whose centroid lies in a gap (half-open: its start
  // belongs to the gap, its end to the next fragment).
  void DeleteGapFaces(TQGM_Mesh_Advanced* Plate, const TSimplePositionCalculation& Grid);

  // --- Structure walls ---
  void BuildStructure(TQGM_VirtualMesh* Mesh, TProgressHandler* Progress);

  // --- Pins ---
  void CreatePins(TQGM_VirtualMesh* Plate, TQGM_VirtualMesh* Mesh);

  std::vector<std::unique_ptr<TNaturalCubicSpline>> Outlines;
  std::unique_ptr<TQuadTree> OutlinePointTree;
  TFastPointerList ScratchFaces{32};
  TOutbox RasterBox;
  TStructureBuilder Builder;
  std::vector<TVolumeAnchorRecord> AnchorRecords;
  // The segment buffer of the build in progress (not owned).
  TGenericRecordBuffer* Segments = nullptr;
  double StandAngle = 0;
  // Asked during the structure walls; true ends the build.
  std::function<bool()> Cancel;

 private:
  friend class TEntity_Volume_PinCreator;
  void AddSegment(const TVector3f& A, const TVector3f& B);
  void CheckCancel();
  // Plate steps.
  void TriangulateFootprint(TQGM_Mesh_Advanced* Plate);
  void OrientPlateDown(TQGM_Mesh_Advanced* Plate);
  void ProjectPlateUp(TQGM_Mesh_Advanced* Plate, TLocalization* Primary, TLocalization* Secondary);
  void FragmentPlate(TQGM_Mesh_Advanced* Plate);
  void ShapePlate(TQGM_Mesh_Advanced* Plate, ISupportContext* Context, const std::vector<std::int32_t>& NodeMap,
                  std::int32_t BaseNodeCount);
  TVector3f StandDirection(TQGM_Mesh_Advanced* Plate, std::int32_t Node);
  // Wall steps.
  TVector3f StandOffset(const TVector3f& P) const;
  TVector3f LiftToPart(const TVector3f& P, double TopGap);
  void BuildWallSegment(TNaturalCubicSpline& Top, TNaturalCubicSpline& Lean, const TVector3f& A, const TVector3f& B,
                        double Step, double TopGap, double BaseLength);
  void AppendWall(TQGM_VirtualMesh* Mesh, TNaturalCubicSpline& Top, TNaturalCubicSpline& Lean,
                  std::int32_t SegmentCount);
  void BuildContourWalls(TQGM_VirtualMesh* Mesh);
  void BuildFragmentCells(TQGM_VirtualMesh* Mesh, TSimplePositionCalculation& Grid, TQGS_Slice& HatchArea,
                          TProgressHandler* Progress);
  std::vector<std::pair<TVector3f, TVector3f>> HatchPieces(TQGS_Slice& Area, const TVector3f& Origin,
                                                           const TVector3f& Direction, double SortAngle);

  std::vector<TVector3f> _outlinePoints;
};

// Builds one pin at each raster point whose vertical meets the plate's top.
class TEntity_Volume_PinCreator : public TObject {
 public:
  TEntity_Volume_PinCreator(TEntity_Volume* Entity, TFastPointerList* ScratchFaces, TQGM_VirtualMesh* Mesh,
                            TTree* TopTree, TSimplePositionCalculation* Grid);
  void Run();
  void SnapTopCorner(TVector3f* Nodes, std::int32_t Base, std::int32_t K);
  void PlaceBottomCorner(TVector3f* Nodes, std::int32_t Base, std::int32_t K, const TVector3f& Dir);
  void AddCubePin(const TVector3f& H);
  void AddCrossPin(const TVector3f& H);
  void AddHatchPin(const TVector3f& H);

  double Width = 0.4;
  double Height = 1;
  std::int32_t PinType = VOLUME_PIN_CROSS;
  TQGM_VirtualMesh* Mesh;
  TTree* TopTree;
  TSimplePositionCalculation* Grid;
  TFastPointerList* ScratchFaces;
  TEntity_Volume* Entity;
};

class TEntityFactory_Volume : public TEntityFactory {
 public:
  void DefineProperties() override;
  TEntity* CreateEntity(TEntityHandler* Handler, std::int32_t Id) override;
  void PropertyChanged(TEntityValues* Values, TEntityValue* Value, bool& Refresh) override;
  std::int32_t EntityType() const override { return ENTITY_TYPE_VOLUME; }
};

// The class entry that registers the volume kind with a handler.
TEntityFactoryClassEntry EntityFactoryClass_Volume();
