// TTB_SceneBuilder: turns a triangle collection into a TTB_Scene.
// Create with the collection (required) and whether the builder frees it;
// Build(mesh, matrix) builds the scene (mesh: the source mesh whose node
// positions, transformed by the matrix when given, the scene keeps; may be
// null for none); ExtractScene hands the scene over to the caller.
// The collection is released (freed when owned) during Build.
// TTB_SceneBuilder_Implementation (Unit_TB_SceneBuilder_Implementation.h)
// is the one implementation. Thread safety: none.
#pragma once

#include <memory>

#include "Unit_Matrix.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_TB_Scene.h"
#include "Unit_TB_TriangleCollection.h"

class TTB_SceneBuilder {
 public:
  TTB_SceneBuilder(TTB_TriangleCollection* Collection, bool OwnsCollection);
  virtual ~TTB_SceneBuilder();
  TTB_SceneBuilder(const TTB_SceneBuilder&) = delete;
  TTB_SceneBuilder& operator=(const TTB_SceneBuilder&) = delete;

  virtual void Build(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) = 0;
  // The built scene (null before Build); the caller owns it afterwards.
  TTB_Scene* ExtractScene() { return _scene.release(); }

 protected:
  // Frees the collection when owned and forgets it.
  void ReleaseCollection();

  TTB_TriangleCollection* _collection;
  bool _ownsCollection;
  std::unique_ptr<TTB_Scene> _scene;
};
