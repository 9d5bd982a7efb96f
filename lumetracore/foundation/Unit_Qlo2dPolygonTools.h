// TQlo2dPolygonToolsLibrary: the binding of the outside 2D polygon-tools
// library (id 32, file "libqlo_2d_polygon_tools.so"), reached through the
// singleton handler (factory id 2). Loading never raises: a missing file or
// entry point leaves InitState 0 and no usable entry points; with all 21
// entry points resolved the library is initialised through zir_init and shut
// down through zir_exit with the binding. CheckResult raises
// EPolygonToolsException "polygon tools error: #<code>" for codes other than 1.
// Thread safety: calls through the binding from one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "Unit_DynamicLibraryWrapper.h"
#include "Unit_Exceptions.h"
#include "Unit_SingletonHandler.h"

class EPolygonToolsException : public EGeneralException {
 public:
  explicit EPolygonToolsException(std::int32_t code)
      : EGeneralException("polygon tools error: #" + std::to_string(code)), Code(code) {}
  std::int32_t Code;
};

class TQlo2dPolygonToolsLibrary : public TDynamicLibraryWrapper {
 public:
  // The entry points' argument lists belong to the outside library; they are
  // held untyped here and cast by their users.
  using TEntry = std::int32_t (*)();

  explicit TQlo2dPolygonToolsLibrary(const std::string& fileName);
  ~TQlo2dPolygonToolsLibrary() override;

  static std::int32_t LibraryID() { return 32; }
  static void CheckResult(std::int32_t code);

  std::int32_t InitState = -1;
  TEntry zir_init = nullptr, zir_exit = nullptr, zir_get_error_string = nullptr, zir_get_version_info = nullptr,
         zir_create_context = nullptr, zir_release = nullptr, zir_create_pathset = nullptr,
         zir_create_path = nullptr, zir_calculate_narrow_paths = nullptr, zir_get_path_count = nullptr,
         zir_get_path_xy_coordinates = nullptr, zir_get_path_medial_radii = nullptr, zir_get_path_xyr = nullptr,
         zir_get_path_turning_counter_clockwise = nullptr, zir_get_path_is_closed = nullptr,
         zir_pathset_healing = nullptr, zir_pathset_clear = nullptr, zir_path_nesting = nullptr,
         zir_clip_paths = nullptr, zir_create_hatch_paths = nullptr, zir_get_hatch_paths = nullptr;
};

class TSingletonFactory_PolygonTools : public TSingletonFactory {
 public:
  std::int32_t GetID() const override { return 2; }
  TObject* CreateInstance() const override;
};

// The process-wide binding from the singleton handler (raises as the handler does).
TQlo2dPolygonToolsLibrary* GetPolygonToolsLibrary();
