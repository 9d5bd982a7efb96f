/*
 * Gives a base source that supplies no textures and one that opens files below a folder for shared
 * reading.
 */
#include "Unit_QGM_TextureSource.h"

#include "Unit_UniCode.h"

TQGM_TextureStream* TQGM_TextureDataSource::FindTextureStream(const std::string&) { return nullptr; }

std::unique_ptr<TStream> TQGM_TextureDataSource::OpenTextureStream(const std::string&) { return nullptr; }

TQGM_TextureDataSource_File::TQGM_TextureDataSource_File(std::string Folder) : _folder(std::move(Folder)) {
  // An empty folder stays empty, so names are then used as they are instead of starting at the
  // root.
  if (!_folder.empty() && _folder.back() != '/') _folder.push_back('/');
}

std::unique_ptr<TStream> TQGM_TextureDataSource_File::OpenTextureStream(const std::string& Name) {
  const std::string Path = _folder + Name;
  if (Name.empty() || !FileExistsUTF8Name(Path)) return nullptr;
  return std::make_unique<TUniCodeFileStream>(Path, fmOpenRead | fmShareDenyNone);
}
