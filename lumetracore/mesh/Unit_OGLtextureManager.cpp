/*
 * Counts the uses of named textures and deletes a texture with its last use. A host makes a
 * manager current with SetCurrent; the static AddUse and ReleaseUse work on that one, while
 * Register and UseCount work on the instance they are called on.
 */
#include "Unit_OGLtextureManager.h"

#include <vector>

namespace {
TOGLtextureManager* g_current = nullptr;
}

TOGLtextureManager* TOGLtextureManager::Current() { return g_current; }
void TOGLtextureManager::SetCurrent(TOGLtextureManager* Manager) { g_current = Manager; }

TOGLtextureManager::~TOGLtextureManager() {
  const auto& gl = OGLEntryPoints();
  std::vector<ogl::GLuint> names;
  for (auto* n = _textures.First(); n; n = _textures.Next(n)) names.push_back(n->Data.TextureName);
  if (gl.DeleteTextures && !names.empty()) gl.DeleteTextures(static_cast<ogl::GLsizei>(names.size()), names.data());
  // Lets a later ReleaseUse, such as from a TOGLstate destroyed after this manager, find no
  // registry instead of a dangling pointer.
  if (g_current == this) g_current = nullptr;
}

bool TOGLtextureManager::Register(const std::string& Name, std::uint32_t TextureName) {
  TOGLtexInfo rec;
  rec.Name = Name;
  rec.TextureName = TextureName;
  return _textures.Add(rec);
}

std::int32_t TOGLtextureManager::UseCount(const std::string& Name) {
  TOGLtexInfo key;
  key.Name = Name;
  auto* n = _textures.FindNode(key);
  return n ? n->Data.UseCount : -1;
}

bool TOGLtextureManager::AddUse(const std::string& Name) {
  if (!g_current || Name.empty()) return false;
  TOGLtexInfo key;
  key.Name = Name;
  auto* n = g_current->_textures.FindNode(key);
  if (!n) return false;
  ++n->Data.UseCount;
  return true;
}

void TOGLtextureManager::ReleaseUse(const std::string& Name) {
  if (!g_current || Name.empty()) return;
  TOGLtexInfo key;
  key.Name = Name;
  auto* n = g_current->_textures.FindNode(key);
  if (!n) return;
  // Records start at 0, so after two AddUse calls the second release reaches 0 and deletes.
  if (--n->Data.UseCount < 1) {
    const auto& gl = OGLEntryPoints();
    const ogl::GLuint texture = n->Data.TextureName;
    if (gl.DeleteTextures) gl.DeleteTextures(1, &texture);
    g_current->_textures.Remove(key);
  }
}
