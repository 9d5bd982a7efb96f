// Shared pieces of the graph-support tests: a slice file of square layers
// and a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "../slicing/memory_slice_file.h"
#include "../slicing/slice_file_test_support.h"
#include "Unit_QloGraphSupportGenerator.h"

namespace graphtest {

// Layers 0 .. Count-1 at z = i x Step; the layers First .. Last hold the
// square [x0, x1] x [y0, y1].
inline std::unique_ptr<TMemorySliceFile> SquareLayers(std::int32_t Count, float Step, std::int32_t First,
                                                      std::int32_t Last, float x0, float y0, float x1, float y1) {
  auto File = std::make_unique<TMemorySliceFile>();
  for (std::int32_t i = 0; i < Count; ++i) {
    TQGS_Slice* Layer = File->AddLayer(static_cast<float>(i) * Step);
    if (i >= First && i <= Last) TMemorySliceFile::AddSquare(Layer, x0, y0, x1, y1);
  }
  return File;
}

// A fresh empty folder below the test's scratch folder.
inline std::string ScratchFolder(const std::string& Name) {
  const std::filesystem::path P = std::filesystem::temp_directory_path() / Name;
  std::filesystem::remove_all(P);
  std::filesystem::create_directories(P);
  return P.string();
}

}  // namespace graphtest
