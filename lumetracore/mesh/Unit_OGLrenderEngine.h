// Render-engine registry: the current engine (whose viewport a view state
// copies) and six owned engine slots. The module-wide registry is never
// created in this library, so CurrentEngine answers null.
// Thread safety: none.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "Unit_Object.h"

// An engine as the view state sees it: its viewport rectangle.
class TOGLrenderEngine : public TObject {
 public:
  std::int32_t ViewportX = 0;
  std::int32_t ViewportY = 0;
  std::int32_t ViewportWidth = 0;
  std::int32_t ViewportHeight = 0;
};

class TOGLrenderEngineRegistry : public TObject {
 public:
  static constexpr int SlotCount = 6;

  // The registry's current engine, null when there is no registry.
  static TOGLrenderEngine* CurrentEngine();
  // The module-wide registry (never set by the library itself).
  static TOGLrenderEngineRegistry* Registry();

  TOGLrenderEngine* Current = nullptr;
  std::array<std::unique_ptr<TOGLrenderEngine>, SlotCount> Slots;
};
