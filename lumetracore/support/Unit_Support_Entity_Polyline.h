// Polyline supports (entity type 2): a wall that hangs under the part along
// a natural spline through the anchors (at least two; fewer build nothing).
// Types by "polyline_type": 0 thin line, a ribbon of zero thickness from the
// part's underside down to the platform or the part (tags (1, 0)); 1 massive
// wall, a closed box "polyline_wall_width" wide, with flat or half-round
// ends (tags (1, 1)); 2 structure, a patterned fence of the structure
// builder (tags 1 body, 3 lower band, 4 upper band; byte 1 = 1 when
// thickened). Options: fragments with gaps, an angled support bent below a
// plane toward "polyline_angled_point", small standing bottom triangles on
// the platform (tags (2, 0), only where the bottom lies on z = 0), and a
// footprint (the path offset by half the width).
// Geometry: up is +z, the platform is z = 0; tops are lowered and bottoms
// above the platform raised by "polyline_distance_top".
// Errors: a null support context is an assertion naming
// Unit_Support_Entity_Polyline; a non-finite anchor position or angled
// point raises EGeneralException and builds nothing; spline errors propagate.
// Threads: an entity is built by one thread at a time (the model buffer's).
#pragma once

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Unit_FastPointerList.h"
#include "Unit_Spline.h"
#include "Unit_Support_Entity.h"
#include "Unit_Support_StructureBuilder.h"

class TLocalization;
class TTree;
struct TQGM_Edge;
struct TQGM_Node;

enum : std::int32_t { POLYLINE_THIN_LINE = 0, POLYLINE_MASSIVE_WALL = 1, POLYLINE_STRUCTURE = 2 };

class TEntity_PolyLine : public TEntity {
 public:
  TEntity_PolyLine(TEntityHandler* Handler, std::int32_t Id);
  ~TEntity_PolyLine() override;
  static constexpr std::int32_t ClassEntityType() { return ENTITY_TYPE_POLYLINE; }

  // Moves the angled point with the anchors, then places it when unplaced.
  void Transform(const TMMatrix& M) override;
  void Invalidate() override { TEntity::Invalidate(); }
  void CreateMesh(TQGM_VirtualMesh* Mesh, TGenericRecordBuffer* Points, ISupportContext* Context, void* Parameter,
                  const std::function<void(std::int32_t)>& Callback) override;
  void ValueChanged(TEntityValue* Value) override;
  bool IsOpen() const override;
  void AddFootprint(TQGS_Slice* Slice) override;
  std::int32_t EntityType() const override { return ENTITY_TYPE_POLYLINE; }

  // An angled point below z = 0 (not yet placed) moves to the middle of the
  // entity's box (or of the anchors, halfway down, before the first build).
  void UpdateAngledPoint();

  struct TPiece {
    TVector3f A, B;
    std::int32_t Fragment;
  };
  // The path cut into pieces of about "polyline_intermediate_length".
  std::vector<TPiece> BuildPieces(bool MassiveWall);
  // Sample count of the path for pieces (and, rounded, for the footprint).
  std::int32_t SampleCount(double Step) const;

  std::unique_ptr<TNaturalCubicSpline> Path;
  TFastPointerList FaceList{32};
  TStructureBuilder Builder;
  std::unique_ptr<TTree> WallFaceTree;

 private:
  struct TWallStation {
    TQGM_Node* Top[2];
    TQGM_Node* Bottom[2];
  };
  void RebuildPath();
  TVector3f NearestRayHit(const TVector3f& Origin, const TVector3f& Direction, const TVector3f& Reference,
                          std::int32_t Mode) const;
  TVector3f TopPoint(const TVector3f& P, TLocalization* Tree);
  TVector3f BottomPoint(const TVector3f& Top);
  void BuildThinLine(TQGM_VirtualMesh* Mesh);
  void BuildMassiveWall(TQGM_VirtualMesh* Mesh);
  void BuildWallFaceTree();
  TWallStation WallStation(TQGM_VirtualMesh* Mesh, const TVector3f& P, const TVector3f& Normal);
  void AddWallEnd(TQGM_VirtualMesh* Mesh, const TWallStation& S, const TVector3f& Outward);
  void AddBottomTriangles(TQGM_VirtualMesh* Mesh);
  void AddBottomTriangle(TQGM_VirtualMesh* Mesh, const TVector3f& B, const TVector3f& Direction, double EdgeLength,
                         double Thickness);

  // Set for the duration of one CreateMesh.
  ISupportContext* _context = nullptr;
  double _distanceTop = 0;
  double _wallWidth = 1;
  // Edges shared by the faces of one build.
  std::map<std::pair<TQGM_Node*, TQGM_Node*>, TQGM_Edge*> _edges;
};

class TEntityFactory_Polyline : public TEntityFactory {
 public:
  void DefineProperties() override;
  TEntity* CreateEntity(TEntityHandler* Handler, std::int32_t Id) override;
  void PropertyChanged(TEntityValues* Values, TEntityValue* Value, bool& Refresh) override;
  std::int32_t EntityType() const override { return ENTITY_TYPE_POLYLINE; }
};

// The class entry that registers the polyline kind with a handler.
TEntityFactoryClassEntry EntityFactoryClass_Polyline();
