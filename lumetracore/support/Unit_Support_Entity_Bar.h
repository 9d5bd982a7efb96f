// Bar supports: a slender strut between two anchors (part to platform, part
// to part, or part to a point on another bar), entity type 1.
//
// TEntity_Bar: anchors 0 and 1 are the ends (the path runs from 0 to 1);
// every further anchor sits on this bar (a bound TAnchorRole_Bar). The path
// is a B-spline of two to four points (start, right-angle points, end) that
// leaves a part surface along its normal or vertically and starts a platform
// end above the pad; a TBarCreator (cross, solid n-gon or solid cross) turns
// it into triangles tagged 1 body, 2 pad, 4 break point. A break point is
// built when the bar is longer than 2.5 x its height, a pad when it is
// longer than 2.5 x the pad height. Nodes at or below z 0 are lifted to 0.
// TAnchorRole_Bar (role 1): an anchor at path parameter Parameter of a bar;
// XML "anchor_bar_parameter" / "anchor_bar_id", a 12-byte state. After a
// load the stored bar id is resolved: no entity of that id (or a bar that
// does not list the anchor) leaves the role unbound and logs "Invalid
// support anchor role."; an entity of another kind raises "Invalid class
// typecast", which fails the load.
// TEntityFactory_Bar: the bar parameters, dependent values and the editor
// preview circles (placements only while no renderer is bound).
// Errors: fewer than two anchors, a null spline, mesh or context, or a third
// anchor without a bar role are assertions naming Unit_Support_Entity_Bar.
// Threads: a bar builds on one thread at a time; reading its anchors while
// another thread moves them is the caller's to prevent.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "Unit_Support_BarCreator.h"
#include "Unit_Support_Entity.h"

class TSpline;
class TOGLlineContainer;
class TOGLlineModel;

class TEntity_Bar : public TEntity {
 public:
  using TEntity::TEntity;
  static constexpr std::int32_t ClassEntityType() { return ENTITY_TYPE_BAR; }

  void Invalidate() override;
  void AddAnchor(TAnchor* Anchor, bool AutoPlace, std::int32_t Index) override;
  void RemoveAnchor(TAnchor* Anchor) override;
  void CreateMesh(TQGM_VirtualMesh* Mesh, TGenericRecordBuffer* Points, ISupportContext* Context, void* Parameter,
                  const std::function<void(std::int32_t)>& Callback) override;
  void ValueChanged(TEntityValue* Value) override;
  // True for the cross contour.
  bool IsOpen() const override;
  // The octagon (nine points, last = first) around every downward-facing
  // part anchor of a solid bar.
  void AddFootprint(TQGS_Slice* Slice) override;
  std::int32_t EntityType() const override { return ENTITY_TYPE_BAR; }

  // Fills the spline with the path points and calculates it.
  void BuildPath(TSpline* Spline) const;
  // Sign +1 for anchor 0, -1 for anchor 1.
  void GetEndParameters(TBarEndRecord& Record, std::int32_t Sign, const TAnchor* Anchor, bool IsUpper) const;
  bool BreakPointApplies() const;
  bool PadApplies() const;
  // The segment count CreateMesh uses for a path of this length.
  std::int32_t SegmentCount(double PathLength) const;

  // Current values by name (assertion when the bar kind lacks the value).
  double Number(const char* Name) const;
  std::int32_t Choice(const char* Name) const;
  // A YES/NO choice is on at item 0.
  bool IsOn(const char* Name) const { return Choice(Name) == 0; }
};

class TAnchorRole_Bar : public TAnchorRole {
 public:
  using TAnchorRole::TAnchorRole;
  void SaveToXML(TXMLNode* Node) const override;
  void LoadFromXML(const TXMLNode* Node) override;
  void ResolveReferences(TEntityHandler* Handler) override;
  void EntityRemoved(TEntity* Entity) override;
  // Bound: the bar's path point and unit tangent at Parameter.
  void GetPositionAndNormal(TVector3f& Position, TVector3f& Normal) override;
  void SaveState(TStream* Stream) const override;
  void LoadState(TStream* Stream) override;
  void SetParameter(double U) { Parameter = U; }

  TEntity_Bar* Bar = nullptr;
  double Parameter = 0.5;
  std::int32_t BarId = -1;
};

class TAnchorRoleFactory_Bar : public TAnchorRoleFactory {
 public:
  std::unique_ptr<TAnchorRole> CreateRole() override { return std::make_unique<TAnchorRole_Bar>(this); }
  bool DependsOnEntity() const override { return true; }
  std::int32_t RoleId() const override { return ANCHOR_ROLE_BAR; }
};

// One editor preview circle: the unit circle (30 segments in the xy plane),
// its placement and visibility; Model exists only while a renderer is bound.
struct TBarPreviewCircle {
  TBarPreviewCircle();
  ~TBarPreviewCircle();
  std::unique_ptr<TOGLlineContainer> Lines;
  std::unique_ptr<TOGLlineModel> Model;
  TMatrix4d Matrix{};
  std::int32_t Id = 0;
  bool Visible = false;
};

class TEntityFactory_Bar : public TEntityFactory {
 public:
  TEntityFactory_Bar();
  ~TEntityFactory_Bar() override;
  void DefineProperties() override;
  TEntity* CreateEntity(TEntityHandler* Handler, std::int32_t Id) override;
  void PropertyChanged(TEntityValues* Values, TEntityValue* Value, bool& Refresh) override;
  // Numbers the circles from NextId (part, platform, break point) and hides them.
  void CreatePreviewModels(std::int32_t& NextId);
  void CreatePreviewModels() override {
    std::int32_t Next = 0;
    CreatePreviewModels(Next);
  }
  void UpdatePreview(const TVector3f& Position, const TVector3f& Direction, bool Visible) override;
  std::int32_t EntityType() const override { return ENTITY_TYPE_BAR; }

  // In order: platform, part, break point; null until created.
  std::unique_ptr<TBarPreviewCircle> PlatformCircle;
  std::unique_ptr<TBarPreviewCircle> PartCircle;
  std::unique_ptr<TBarPreviewCircle> BreakPointCircle;
};

// The class entry that registers the bar kind with a handler.
TEntityFactoryClassEntry EntityFactoryClass_Bar();
