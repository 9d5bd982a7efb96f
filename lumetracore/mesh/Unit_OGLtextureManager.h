// Texture-use registry of the render layer: texture names with use counts,
// keyed by name. The module-wide registry is never created in this library, so
// AddUse answers false and ReleaseUse does nothing; a registry made by a
// caller counts uses and deletes a texture (when the entry point is set) with
// its last use.
// Thread safety: none.
#pragma once

#include <cstdint>
#include <string>

#include "Unit_OGLfacility.h"
#include "Unit_RBTreeImpl.h"

struct TOGLtexInfo {
  std::string Name;
  std::uint32_t TextureName = 0;
  std::int32_t Target = static_cast<std::int32_t>(ogl::GL_TEXTURE_2D);
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::int32_t UseCount = 0;
};

inline std::int32_t TOGLtexInfoCompare(void*, const TOGLtexInfo* a, const TOGLtexInfo* b) {
  const int c = a->Name.compare(b->Name);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

class TOGLtexInfoTree
    : public TRBTree<TOGLtexInfo, TTypedElementHeap<TRBTreeNode<TOGLtexInfo>>, TStaticCompare<&TOGLtexInfoCompare>> {
 public:
  TOGLtexInfoTree() : TRBTree(&TOGLtexInfoCompare, nullptr) {}
};

class TOGLtextureManager : public TObject {
 public:
  TOGLtextureManager() = default;
  ~TOGLtextureManager() override;
  TOGLtextureManager(const TOGLtextureManager&) = delete;
  TOGLtextureManager& operator=(const TOGLtextureManager&) = delete;

  // One more use of Name; true when the registry exists and knows Name.
  static bool AddUse(const std::string& Name);
  // One use less; the last use deletes the texture and its record.
  static void ReleaseUse(const std::string& Name);

  // The module-wide registry (null in this library) and a way for a host to set it.
  static TOGLtextureManager* Current();
  static void SetCurrent(TOGLtextureManager* Manager);

  // Files a texture record with a use count of 0 (replacing none).
  bool Register(const std::string& Name, std::uint32_t TextureName);
  // The use count of Name, -1 when unknown.
  std::int32_t UseCount(const std::string& Name);

 private:
  TOGLtexInfoTree _textures;
};
