// The binding of the slice-representation library (libqloSliceRep.so, id
// 27) and the program's owners of its layer stacks and models.
//
// TVediVuzidozFSRLibrary loads the library from the path it is given,
// resolves all 69 entry points (a missing one raises "could not find
// function <name>" and unloads the library again), starts it (fsrDllInit)
// and shuts it down (fsrDllExit) before unloading.
// TQloCommonFunctions::CheckResult turns a nonzero result code into
// EPbFSRException "EBPA Error <code> (<library text>)", the text
// "<could not determine error string>" when the library has none.
// TFsrLayerStack / TFsrModel own one stack or model handle each; models must
// go before their stack. TFsrModel::LoadSliceFile copies every layer i of a
// slice file to z = i x LayerThickness in chunks of 100 layers: closed
// contours as raw polylines (mode 0) that become islands per chunk, open
// contours (and contours without points) as open polylines (mode 1), hatch
// segments as two-point open polylines when asked. Points go as (x, y)
// single pairs. A contour above 16777216 points raises "contour point
// overflow" before anything of it reaches the library.
// Errors: a missing library, slice file or slice is an assertion failure;
// library failures raise EPbFSRException (handles made so far stay owned).
// Threads: one thread at a time per stack and its models.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Unit_DynamicLibraryWrapper.h"
#include "Unit_Exceptions.h"
#include "Unit_Progress.h"
#include "qloSliceRep.h"

class TQGS_Slice;
class TQGS_SliceFile;

class EPbException : public EGeneralException {
 public:
  EPbException(std::int32_t code, const std::string& message) : EGeneralException(message), Code(code) {}
  std::int32_t Code;
};

class EPbFSRException : public EPbException {
 public:
  EPbFSRException(std::int32_t code, const std::string& text);
};

class TVediVuzidozFSRLibrary : public TDynamicLibraryWrapper {
 public:
  explicit TVediVuzidozFSRLibrary(const std::string& fileName);
  ~TVediVuzidozFSRLibrary() override;
  static std::int32_t LibraryID() { return 27; }

#define FSR_BINDING_SLOT(R, NAME, ARGS) NAME##_t NAME = nullptr;
  FSR_FUNCTIONS(FSR_BINDING_SLOT)
#undef FSR_BINDING_SLOT
};

class TQloCommonFunctions : public TObject {
 public:
  static void CheckResult(std::int32_t code, const TVediVuzidozFSRLibrary* library);
};

class TFsrModel;

class TFsrLayerStack : public TObject {
 public:
  TFsrLayerStack(std::int64_t layerThickness, std::uint64_t reserved, double scale, TVediVuzidozFSRLibrary* library);
  // Releases the stack; a failure of the library is not raised here.
  ~TFsrLayerStack() override;
  TFsrLayerStack(const TFsrLayerStack&) = delete;
  TFsrLayerStack& operator=(const TFsrLayerStack&) = delete;
  std::unique_ptr<TFsrModel> CreateModel();

  fsrHandle Handle = 0;
  std::int64_t LayerThickness = 0;
  TVediVuzidozFSRLibrary* Library = nullptr;
};

class TFsrModel : public TObject {
 public:
  TFsrModel(fsrHandle layerStackHandle, TVediVuzidozFSRLibrary* library, std::int64_t layerThickness);
  ~TFsrModel() override;
  TFsrModel(const TFsrModel&) = delete;
  TFsrModel& operator=(const TFsrModel&) = delete;

  bool LoadSliceFile(TQGS_SliceFile* sliceFile, bool includeHatches, bool createLayers, bool hatchesOnly,
                     bool tagLoops, TProgressHandler* progress);
  void LoadLayers(TQGS_SliceFile* sliceFile, std::int32_t firstLayer, std::int32_t lastLayer, bool includeHatches,
                  bool createLayers, bool hatchesOnly, bool tagLoops);
  void AddContours(const TQGS_Slice* slice, fsrHandle layer, bool tagLoops);
  void AddHatches(const TQGS_Slice* slice, fsrHandle layer, bool tagLoops);
  void BuildIslands(std::int64_t firstZ, std::int64_t lastZ);

  fsrHandle Handle = 0;
  std::int64_t LayerThickness = 0;
  TVediVuzidozFSRLibrary* Library = nullptr;
  // Words the point buffer of the last AddContours held at its end.
  std::size_t LastPointBufferWords = 0;

 private:
  void Check(std::int32_t code) const { TQloCommonFunctions::CheckResult(code, Library); }
  void FinishLoop(fsrHandle loop, std::int32_t count, std::int32_t mode, bool tagLoops, const float* points);
};
