// TQGS_SliceExporter: the abstract writer of slice files. A writer is told
// its layer count at construction, receives the layers in order through
// ExportLayer (or its own writing calls) and completes the file in Finish.
// Thread safety: one writer per target, one thread at a time.
#pragma once

#include <cstdint>

#include "Unit_Object.h"

class TQGS_SliceFile;

class TQGS_SliceExporter : public TObject {
 public:
  virtual std::int32_t GetWriterID() const = 0;
  virtual std::int32_t GetLayerCount() const = 0;
  // Writes layer Index of SliceFile as the writer's next layer at height Z.
  virtual void ExportLayer(TQGS_SliceFile* sliceFile, std::int32_t index, float z) = 0;
  virtual void Finish() = 0;
  virtual float GetSingleValue() const { return 0.0f; }
};
