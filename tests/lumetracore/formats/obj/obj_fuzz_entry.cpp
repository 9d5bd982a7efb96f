/*
 * Splits one fuzz input at its first NUL into OBJ text and a material library, and reads the text
 * through CreateFromStream with TMemorySource answering its requests for files. Each face of the
 * resulting mesh is then checked: one that is valid but not sane aborts the run, as does a failed
 * assertion. An EGeneralException counts as a normal end, so the return value is 0 whenever the
 * function returns.
 */
#include "obj_fuzz_entry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Unit_Assert.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_QGM_Mesh_OBJ.h"

namespace {

class TMemorySource : public TQGM_TextureDataSource {
 public:
  explicit TMemorySource(std::string mtl) : fMtl(std::move(mtl)) {}
  std::unique_ptr<TStream> OpenTextureStream(const std::string& name) override {
    // The length test comes first because size() - 4 would wrap around for a shorter name. Image
    // names get null.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".mtl") != 0) return nullptr;
    const auto block = static_cast<std::int32_t>(std::clamp<std::size_t>(fMtl.size() + 1, 4096, 65536));
    auto stream = std::make_unique<TFastMemoryStream>(block);
    if (!fMtl.empty()) stream->WriteBuffer(fMtl.data(), static_cast<std::int64_t>(fMtl.size()));
    stream->SetPosition(0);
    return stream;
  }

 private:
  std::string fMtl;
};

}  // namespace

int ObjFuzzOne(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const void* nul = size > 0 ? std::memchr(text, 0, size) : nullptr;
  const std::size_t objSize = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : size;
  // The NUL belongs to neither part: 10 bytes with the NUL at offset 4 give 4 bytes of text and 5
  // of library.
  TMemorySource source(nul != nullptr ? std::string(text + objSize + 1, size - objSize - 1) : std::string());
  // A block no larger than the input: big zeroed blocks dominate a run.
  TFastMemoryStream stream(static_cast<std::int32_t>(std::clamp<std::size_t>(objSize + 1, 4096, 65536)));
  if (objSize > 0) stream.WriteBuffer(text, static_cast<std::int64_t>(objSize));
  stream.SetPosition(0);
  try {
    auto mesh = TQGM_Mesh_OBJFile::CreateFromStream(&stream, &source, nullptr);
    for (std::int32_t i = 0; i < mesh->GetFaceCount(); ++i) {
      const TQGM_Face* f = mesh->GetFace(i);
      if (QGM_IsFaceValid(f) && !QGM_IsFaceSane(f)) std::abort();  // an insane face was kept
    }
  } catch (const EAssertionFailed& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::abort();
  } catch (const EGeneralException&) {
    // The reader's own errors on bad input.
  }
  return 0;
}
