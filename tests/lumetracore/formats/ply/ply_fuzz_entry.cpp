#include "ply_fuzz_entry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "Unit_Assert.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_QGM_Mesh_PLY.h"

int PlyFuzzOne(const std::uint8_t* data, std::size_t size) {
  // A block no larger than the input: big zeroed blocks dominate a run.
  TFastMemoryStream stream(static_cast<std::int32_t>(std::clamp<std::size_t>(size + 1, 4096, 65536)));
  if (size > 0) stream.WriteBuffer(data, static_cast<std::int64_t>(size));
  stream.SetPosition(0);
  try {
    auto mesh = TQGM_Mesh_PLYFile::CreateFromStream(&stream, nullptr);
    for (std::int32_t i = 0; i < mesh->GetFaceCount(); ++i) {
      const TQGM_Face* f = mesh->GetFace(i);
      if (QGM_IsFaceValid(f) && !QGM_IsFaceSane(f)) std::abort();
    }
  } catch (const EAssertionFailed& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::abort();
  } catch (const EGeneralException&) {
    // The reader's own errors on bad input.
  }
  return 0;
}
