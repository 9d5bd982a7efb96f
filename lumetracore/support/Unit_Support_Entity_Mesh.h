// Mesh supports: a support entity (type 5) that carries a finished triangle
// mesh instead of parameters. The mesh is stored in the support XML as
// Base64 text of its compact (QCM) stream in the child "mesh", with
// "isopen" beside it, and is appended to the support mesh as it is.
// Errors: a "mesh" text that is no valid stream raises the mesh reader's
// errors; the entity then has no mesh.
#pragma once

#include <memory>

#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_Support_Entity.h"

class TEntity_Mesh : public TEntity {
 public:
  using TEntity::TEntity;
  static constexpr std::int32_t ClassEntityType() { return ENTITY_TYPE_MESH; }

  // Takes the mesh (the previous one is freed); the caller's pointer is cleared.
  void SetMesh(std::unique_ptr<TQGM_BasicMesh>& NewMesh);
  TQGM_BasicMesh* GetMesh() const { return Mesh.get(); }

  void Transform(const TMMatrix& M) override;
  void SaveToXML(TXMLNode* Node) const override;
  void LoadFromXML(const TXMLNode* Node) override;
  void CreateMesh(TQGM_VirtualMesh* Target, TGenericRecordBuffer* Points, ISupportContext* Context, void* Parameter,
                  const std::function<void(std::int32_t)>& Callback) override;
  bool IsOpen() const override { return IsOpenFlag; }
  std::int32_t EntityType() const override { return ENTITY_TYPE_MESH; }

  std::unique_ptr<TQGM_BasicMesh> Mesh;
  bool IsOpenFlag = false;
};

class TEntityFactory_Mesh : public TEntityFactory {
 public:
  void DefineProperties() override { CaptionKey = "GRIPSUPPORT_EDITENTITYMESH_CAPTION"; }
  TEntity* CreateEntity(TEntityHandler* Handler, std::int32_t Id) override;
  std::int32_t EntityType() const override { return ENTITY_TYPE_MESH; }
};

// The class entry that registers the mesh kind with a handler.
TEntityFactoryClassEntry EntityFactoryClass_Mesh();
