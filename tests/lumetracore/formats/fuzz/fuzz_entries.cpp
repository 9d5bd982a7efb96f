/*
 * Each entry copies its input into a memory stream, runs one reader on it and checks what the
 * reader accepted. The bodies run inside Guarded, which takes EGeneralException as a normal end
 * and turns an assertion into an abort. Meshes then go through CheckMesh and slice files through
 * LoadEveryLayer, while the XML entry compares a copy with its source and reads its own output
 * back. A failed check ends in Finding, which never returns, so code after a check may rely on it.
 */
#include "fuzz_entries.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_STL.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_QGS_SliceFile_SLI.h"
#include "Unit_QGS_SliceFile_USF.h"
#include "Unit_XmlNode.h"

namespace {

// Layers loaded per slice file: enough to reach every record kind.
constexpr std::int32_t kMaxLayers = 64;

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::abort();
}

// Runs Body; the reader's own errors are the expected end of bad input.
template <class Body>
int Guarded(Body&& body) {
  // The assertion handler stands first, so an assertion is reported even where the general handler
  // would match it too. Exceptions of other types pass through to the caller.
  try {
    body();
  } catch (const EAssertionFailed& e) {
    Finding(e.what());
  } catch (const EGeneralException&) {
  }
  return 0;
}

// A stream block no larger than the input: big zeroed blocks dominate a run.
std::int32_t FuzzBlockFor(std::size_t size) {
  // 100 bytes give a block of 4096, 10000 bytes give 10001, and anything from 65535 bytes up gives
  // 65536.
  return static_cast<std::int32_t>(std::clamp<std::size_t>(size + 1, 4096, 65536));
}

// Writing moves the position to the end, so it is set back to 0 for the reader. Empty input skips
// the write, as its pointer may be null.
void StreamOf(TFastMemoryStream& stream, const void* data, std::size_t size) {
  if (size > 0) stream.WriteBuffer(data, static_cast<std::int64_t>(size));
  stream.SetPosition(0);
}

// What a loaded mesh promises: sane faces on finite nodes.
void CheckMesh(TQGM_BasicMesh* basic) {
  if (basic == nullptr) return;
  for (std::int32_t i = 0; i < basic->GetNodeCount(); ++i) {
    const TQGM_Node* n = basic->GetNode(i);
    if (!std::isfinite(n->x) || !std::isfinite(n->y) || !std::isfinite(n->z)) Finding("non-finite node");
  }
  for (std::int32_t i = 0; i < basic->GetFaceCount(); ++i) {
    const TQGM_Face* f = basic->GetFace(i);
    // Only faces that pass as valid have to be sane; the others are skipped.
    if (QGM_IsFaceValid(f) && !QGM_IsFaceSane(f)) Finding("insane face");
  }
  // The importers' next step.
  TQGM_Mesh_Advanced::CreateFromBasicMesh(basic, false);
}

void LoadEveryLayer(TQGS_SliceFile& file) {
  TOutbox box;
  file.GetOutbox(box);
  const std::int32_t count = file.GetLayerCount();
  if (count < 0) Finding("negative layer count");
  TQGS_Slice slice;
  for (std::int32_t i = 0; i < count && i < kMaxLayers; ++i) {
    // The answer is dropped; the call is made only to run its code on damaged layers.
    file.IsLayerEmpty(i);
    if (!std::isfinite(file.GetLayerZ(i))) Finding("non-finite layer height");
    slice.Clear();
    // An ordinary error costs one layer, whereas an assertion is passed on to Guarded. The checks
    // below run after a failed load too, so whatever reached the slice before the error must also
    // be finite.
    try {
      file.LoadLayer(i, &slice, true, nullptr, nullptr);
    } catch (const EAssertionFailed&) {
      throw;
    } catch (const EGeneralException&) {
      // A broken layer; the next may still load.
    }
    for (std::int32_t c = 0; c < slice.GetContourCount(); ++c) {
      const TQGS_SlicePolyline* contour = slice.GetContour(c);
      for (std::int32_t k = 0; k < contour->count; ++k) {
        const TQGS_SlicePoint* p = slice.GetContourPoint(contour, k);
        if (!std::isfinite(p->x) || !std::isfinite(p->y)) Finding("non-finite contour point");
      }
    }
    for (std::int32_t h = 0; h < slice.GetHatchCount(); ++h) {
      const TQGS_SliceHatch* s = slice.GetHatch(h);
      if (!std::isfinite(s->x1) || !std::isfinite(s->y1) || !std::isfinite(s->x2) || !std::isfinite(s->y2))
        Finding("non-finite hatch");
    }
  }
  // Outside the layers: nothing loads.
  slice.Clear();
  // Layers count from 0, so count is the first index past the end. The slice is cleared before the
  // call, or the last layer's contours would look like a finding.
  file.LoadLayer(count, &slice, true, nullptr, nullptr);
  if (slice.GetContourCount() != 0 || slice.GetHatchCount() != 0) Finding("a layer beyond the count loaded");
}

}  // namespace

int StlFuzzOne(const std::uint8_t* data, std::size_t size) {
  return Guarded([&] {
    TFastMemoryStream stream(FuzzBlockFor(size));
    StreamOf(stream, data, size);
    std::unique_ptr<TQGM_BasicMesh> basic = QGM_LoadSTLStream(&stream);
    CheckMesh(basic.get());
  });
}

int QcmFuzzOne(const std::uint8_t* data, std::size_t size) {
  // packedSize goes in as the capacity, the worst case from compressBound, and comes back as the
  // bytes really used. Only that many are streamed, without the unused tail of the vector.
  uLongf packedSize = compressBound(static_cast<uLong>(size));
  std::vector<Bytef> packed(packedSize);
  if (compress2(packed.data(), &packedSize, data, static_cast<uLong>(size), 1) != Z_OK) return 0;
  return Guarded([&] {
    TFastMemoryStream stream(FuzzBlockFor(packedSize));
    StreamOf(stream, packed.data(), packedSize);
    std::unique_ptr<TQGM_BasicMesh> basic = TQGM_BasicMesh::CreateFromQCMStream(&stream);
    CheckMesh(basic.get());
  });
}

int UsfFuzzOne(const std::uint8_t* data, std::size_t size) {
  return Guarded([&] {
    // Declared before the file, so it is destroyed after the file that was given its address.
    TFastMemoryStream stream(FuzzBlockFor(size));
    StreamOf(stream, data, size);
    TQGS_USFFile file(&stream, false, nullptr, nullptr);
    LoadEveryLayer(file);
  });
}

int SliFuzzOne(const std::uint8_t* data, std::size_t size) {
  return Guarded([&] {
    TFastMemoryStream stream(FuzzBlockFor(size));
    StreamOf(stream, data, size);
    TQGS_SLIFile file(&stream, false, nullptr, nullptr);
    LoadEveryLayer(file);
  });
}

int XmlFuzzOne(const std::uint8_t* data, std::size_t size) {
  // Each setting has its own Guarded call, so input refused in the first pass is still tried in
  // the second.
  for (const bool attributesAsChildren : {false, true}) {
    Guarded([&] {
      TFastMemoryStream stream(FuzzBlockFor(size));
      StreamOf(stream, data, size);
      std::unique_ptr<TXMLFile> document = TXMLFile::CreateFromStream(&stream, 0, attributesAsChildren);
      std::unique_ptr<TXMLNode> copy = TXMLNode::CreateCopy(document->Root.get());
      if (!copy->Equals(document->Root.get())) Finding("a copy differs from its source");
      std::string text;
      try {
        // Indentation grows with the square of the depth: only for small inputs.
        text = document->SaveToString(size < 16384);
      } catch (const EAssertionFailed&) {
        throw;
      } catch (const EGeneralException&) {
        // Leaves only the lambda; the loop goes on with the next setting.
        return;  // a name the writer refuses
      }
      // What the library writes, it reads.
      TFastMemoryStream written(FuzzBlockFor(text.size()));
      StreamOf(written, text.data(), text.size());
      // Guarded would accept a reader error as bad input. This text comes from the writer, so the
      // same error is a finding here. The setting must match the first read.
      try {
        TXMLFile::CreateFromStream(&written, 0, attributesAsChildren);
      } catch (const EAssertionFailed&) {
        throw;
      } catch (const EGeneralException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        Finding("a written document does not read back");
      }
    });
  }
  return 0;
}
