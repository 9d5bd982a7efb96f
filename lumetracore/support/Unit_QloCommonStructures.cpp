/*
 * Drives the slice-representation library through resolved function pointers and moves slice file
 * layers into its models. LoadSliceFile splits the file into chunks; LoadLayers opens a layer
 * handle for each layer, fills it through AddContours and AddHatches, and finishes the chunk with
 * BuildIslands. Both fill methods create a loop and pass it to FinishLoop, which sets it up and
 * releases it. Result codes go through CheckResult, so a failing call surfaces as an exception,
 * except during cleanup, where they are ignored.
 */
#include "Unit_QloCommonStructures.h"

#include <algorithm>
#include <cstdio>

#include "Unit_Assert.h"
#include "Unit_QGS_SliceFile.h"

namespace {

constexpr const char* kModule = "Unit_QloCommonStructures";
constexpr std::int32_t kChunkLayers = 100;
constexpr std::int64_t kMaxContourWords = 0x2000000;
constexpr float kClosedTolerance = 0.01f;
constexpr std::int32_t kTagAttribute = 256;

// The buffer only has to hold the prefix and a 32-bit number, at most 24 characters; the library
// text is appended as a string and may have any length. Code 7 with text "x" gives "EBPA Error 7
// (x)".
std::string FormatError(std::int32_t code, const std::string& text) {
  char head[48];
  std::snprintf(head, sizeof head, "EBPA Error %d (", code);
  return head + text + ")";
}

}  // namespace

EPbFSRException::EPbFSRException(std::int32_t code, const std::string& text)
    : EPbException(code, FormatError(code, text)) {}

// The order matters: the pointers exist only after loading, and fsrDllInit is itself one of them.
// If loading or resolving throws, this class's destructor does not run, so fsrDllExit is not
// called on a library that was never started.
TVediVuzidozFSRLibrary::TVediVuzidozFSRLibrary(const std::string& fileName) {
  Load(fileName);
#define FSR_BINDING_RESOLVE(R, NAME, ARGS) Resolve(NAME, #NAME);
  FSR_FUNCTIONS(FSR_BINDING_RESOLVE)
#undef FSR_BINDING_RESOLVE
  fsrDllInit();
}

// The base class destructor runs after this body, so the library is still loaded when fsrDllExit
// is called.
TVediVuzidozFSRLibrary::~TVediVuzidozFSRLibrary() {
  if (fsrDllExit != nullptr) fsrDllExit();
}

// The library may be null or lack its text function; the error is then raised with the fallback
// text, so the code is not lost.
void TQloCommonFunctions::CheckResult(std::int32_t code, const TVediVuzidozFSRLibrary* library) {
  if (code == 0) return;
  const char* text = library != nullptr && library->fsrGetErrorString != nullptr ? library->fsrGetErrorString(code)
                                                                                  : nullptr;
  throw EPbFSRException(code, text != nullptr ? text : "<could not determine error string>");
}

TFsrLayerStack::TFsrLayerStack(std::int64_t layerThickness, std::uint64_t reserved, double scale,
                               TVediVuzidozFSRLibrary* library) {
  LUM_ASSERT(library != nullptr, kModule);
  std::uint64_t size = 0;
  TQloCommonFunctions::CheckResult(library->fsrGetMemoryAllocationSize(&size), library);
  TQloCommonFunctions::CheckResult(library->fsrLayerStackCreate(&Handle, layerThickness, reserved, scale), library);
  LayerThickness = layerThickness;
  Library = library;
}

TFsrLayerStack::~TFsrLayerStack() {
  if (Handle != 0 && Library != nullptr) Library->fsrLayerStackDestroy(Handle);
  Handle = 0;
}

std::unique_ptr<TFsrModel> TFsrLayerStack::CreateModel() {
  return std::make_unique<TFsrModel>(Handle, Library, LayerThickness);
}

TFsrModel::TFsrModel(fsrHandle layerStackHandle, TVediVuzidozFSRLibrary* library, std::int64_t layerThickness)
    : LayerThickness(layerThickness), Library(library) {
  LUM_ASSERT(library != nullptr, kModule);
  Check(library->fsrLayerStackCreateModel(layerStackHandle, &Handle, 0));
}

TFsrModel::~TFsrModel() {
  if (Handle != 0 && Library != nullptr) Library->fsrLayerStackReleaseModelHandle(Handle);
  Handle = 0;
}

bool TFsrModel::LoadSliceFile(TQGS_SliceFile* sliceFile, bool includeHatches, bool createLayers, bool hatchesOnly,
                              bool tagLoops, TProgressHandler* progress) {
  LUM_ASSERT(sliceFile != nullptr, kModule);
  const std::int32_t count = sliceFile->GetLayerCount();
  // Every layer from index 0 on, in chunks of 100.
  for (std::int32_t first = 0; first < count; first += kChunkLayers) {
    const std::int32_t last = std::min(count - 1, first + kChunkLayers - 1);
    LoadLayers(sliceFile, first, last, includeHatches, createLayers, hatchesOnly, tagLoops);
    if (progress != nullptr) progress->SetProgress(static_cast<std::int32_t>((std::int64_t{last} + 1) * 100 / count), "");
  }
  return true;
}

void TFsrModel::LoadLayers(TQGS_SliceFile* sliceFile, std::int32_t firstLayer, std::int32_t lastLayer,
                           bool includeHatches, bool createLayers, bool hatchesOnly, bool tagLoops) {
  LUM_ASSERT(sliceFile != nullptr, kModule);
  for (std::int32_t i = firstLayer; i <= lastLayer; ++i) {
    // Widening the index first keeps the product in 64 bits. With a thickness of 50, layer 3 lies
    // at z = 150.
    const std::int64_t z = std::int64_t{i} * LayerThickness;
    fsrHandle layer = 0;
    // Without createLayers the layer is looked up in the model by height instead of being added.
    Check(createLayers ? Library->fsrModelCreateLayer(Handle, z, &layer)
                       : Library->fsrModelGetLayerHandle(Handle, z, FSR_LOOKUP_ABOVE, &layer));
    try {
      TQGS_Slice slice;
      // In this mode contour edges are turned into hatches and joined by the layer's own hatches,
      // so no contours are written and includeHatches has no effect.
      if (hatchesOnly) {
        TQGS_Slice source;
        sliceFile->LoadLayer(i, &source, true, nullptr, nullptr);
        slice.AddContourEdgesAsHatches(&source);
        slice.AddHatchesFrom(&source);
        AddHatches(&slice, layer, tagLoops);
      } else {
        sliceFile->LoadLayer(i, &slice, true, nullptr, nullptr);
        AddContours(&slice, layer, tagLoops);
        if (includeHatches) AddHatches(&slice, layer, tagLoops);
      }
    } catch (...) {
      // The result of this release is ignored so that the original exception reaches the caller.
      // On the normal path below it is checked.
      Library->fsrModelReleaseLayerHandle(layer, 0);
      throw;
    }
    Check(Library->fsrModelReleaseLayerHandle(layer, 0));
  }
  // Islands are built once the whole range is filled. The test keeps an empty range from asking
  // for a reversed pair of heights.
  if (firstLayer <= lastLayer) BuildIslands(std::int64_t{firstLayer} * LayerThickness, std::int64_t{lastLayer} * LayerThickness);
}

// Takes over the loop handle: it is released whether or not the setup succeeds, so callers must
// not use or release it afterwards.
void TFsrModel::FinishLoop(fsrHandle loop, std::int32_t count, std::int32_t mode, bool tagLoops, const float* points) {
  try {
    Check(Library->fsrLoopInit(loop, count));
    Check(Library->fsrLoopSetPolygonMode(loop, mode));
    if (tagLoops) {
      const std::int32_t two = 2;
      Check(Library->fsrLoopSetAttribute(loop, kTagAttribute, 4, &two, -1));
    }
    // A point is two 4-byte floats, so 3 points pass 24 bytes. The contour limit keeps 8 * count
    // at or below 134217728, well inside 32 bits.
    if (count > 0) Check(Library->fsrLoopSetPointAttribute(loop, 0, 8, points, 8 * count, 0));
  } catch (...) {
    Library->fsrReleaseLoopHandle(loop);
    throw;
  }
  Check(Library->fsrReleaseLoopHandle(loop));
}

void TFsrModel::AddContours(const TQGS_Slice* slice, fsrHandle layer, bool tagLoops) {
  LUM_ASSERT(slice != nullptr, kModule);
  std::vector<float> buffer(8);
  for (std::int32_t c = 0; c < slice->GetContourCount(); ++c) {
    const TQGS_SlicePolyline* contour = slice->GetContour(c);
    const std::int32_t n = contour->count;
    // Checked before the loop is created, so no handle needs releasing here. The product is formed
    // in 64 bits because doubling a large count could overflow.
    if (2 * std::int64_t{n} > kMaxContourWords) throw EGeneralException("contour point overflow");
    // The buffer is shared by all contours and grows to twice the need. A contour of 10 points
    // needs 20 floats and resizes it to 40, so a following one of 15 points fits without another
    // resize. Values left behind a shorter contour do no harm, as only its own count is passed on.
    if (buffer.size() < 2 * static_cast<std::size_t>(n)) buffer.resize(4 * static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
      const TQGS_SlicePoint* p = slice->GetContourPoint(contour, i);
      buffer[2 * static_cast<std::size_t>(i)] = p->x;
      buffer[2 * static_cast<std::size_t>(i) + 1] = p->y;
    }
    // A contour without points counts as open.
    const bool closed = n > 0 && slice->IsContourClosed(contour, kClosedTolerance);
    fsrHandle loop = 0;
    Check(closed ? Library->fsrLayerCreateRawPolyline(layer, 2, &loop)
                 : Library->fsrLayerCreateOpenPolyline(layer, 2, &loop));
    FinishLoop(loop, n, closed ? FSR_POLYGON_CLOSED : FSR_POLYGON_OPEN, tagLoops, buffer.data());
  }
  LastPointBufferWords = buffer.size();
}

void TFsrModel::AddHatches(const TQGS_Slice* slice, fsrHandle layer, bool tagLoops) {
  LUM_ASSERT(slice != nullptr, kModule);
  for (std::int32_t h = 0; h < slice->GetHatchCount(); ++h) {
    const TQGS_SliceHatch* s = slice->GetHatch(h);
    const float points[4] = {s->x1, s->y1, s->x2, s->y2};
    fsrHandle loop = 0;
    Check(Library->fsrLayerCreateOpenPolyline(layer, 2, &loop));
    FinishLoop(loop, 2, FSR_POLYGON_OPEN, tagLoops, points);
  }
}

// The raw polygons are the input of the islands, so they may be deleted only after the islands
// exist. If building fails, the exception leaves the raw data in place.
void TFsrModel::BuildIslands(std::int64_t firstZ, std::int64_t lastZ) {
  Check(Library->fsrModelCreateIslandsFromRawPolygons(Handle, firstZ, lastZ));
  Check(Library->fsrModelDeleteLayerData(Handle, firstZ, lastZ, FSR_DELETE_RAW));
}
