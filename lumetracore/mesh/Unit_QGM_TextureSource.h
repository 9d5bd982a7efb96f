// Where mesh readers get texture images from.
//
// TQGM_TextureDataSource: FindTextureStream (Name) answers a texture stream
// already known for a file name (none here); OpenTextureStream (Name) opens
// a new stream on the file's bytes, owned by the caller (none here).
// TQGM_TextureDataSource_File: names relative to a folder (a path delimiter
// is appended to a non-empty folder that lacks one); a missing file gives
// none. Names are used as the reader found them (relative and absolute).
// Threads: a source is used by one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "Unit_Object.h"
#include "Unit_Stream.h"

class TQGM_TextureStream;

class TQGM_TextureDataSource : public TObject {
 public:
  virtual TQGM_TextureStream* FindTextureStream(const std::string& Name);
  virtual std::unique_ptr<TStream> OpenTextureStream(const std::string& Name);
};

class TQGM_TextureDataSource_File : public TQGM_TextureDataSource {
 public:
  explicit TQGM_TextureDataSource_File(std::string Folder);
  std::unique_ptr<TStream> OpenTextureStream(const std::string& Name) override;
  const std::string& GetFolder() const { return _folder; }

 private:
  std::string _folder;
};
