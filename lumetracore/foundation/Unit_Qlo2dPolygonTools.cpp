/*
 * Binds a shared library by name at run time and keeps its entry points as untyped pointers. The
 * constructor loads, resolves everything and only then calls zir_init; the destructor calls
 * zir_exit under the same condition. GetPolygonToolsLibrary obtains the instance from the
 * singleton handler through the factory.
 */
#include "Unit_Qlo2dPolygonTools.h"

TQlo2dPolygonToolsLibrary::TQlo2dPolygonToolsLibrary(const std::string& fileName) {
  InitState = -1;
  try {
    Load(fileName);
    Resolve(zir_init, "zir_init");
    Resolve(zir_exit, "zir_exit");
    Resolve(zir_get_error_string, "zir_get_error_string");
    Resolve(zir_get_version_info, "zir_get_version_info");
    Resolve(zir_create_context, "zir_create_context");
    Resolve(zir_release, "zir_release");
    Resolve(zir_create_pathset, "zir_create_pathset");
    Resolve(zir_create_path, "zir_create_path");
    Resolve(zir_calculate_narrow_paths, "zir_calculate_narrow_paths");
    Resolve(zir_get_path_count, "zir_get_path_count");
    Resolve(zir_get_path_xy_coordinates, "zir_get_path_xy_coordinates");
    Resolve(zir_get_path_medial_radii, "zir_get_path_medial_radii");
    Resolve(zir_get_path_xyr, "zir_get_path_xyr");
    Resolve(zir_get_path_turning_counter_clockwise, "zir_get_path_turning_counter_clockwise");
    Resolve(zir_get_path_is_closed, "zir_get_path_is_closed");
    Resolve(zir_pathset_healing, "zir_pathset_healing");
    Resolve(zir_pathset_clear, "zir_pathset_clear");
    Resolve(zir_path_nesting, "zir_path_nesting");
    Resolve(zir_clip_paths, "zir_clip_paths");
    Resolve(zir_create_hatch_paths, "zir_create_hatch_paths");
    Resolve(zir_get_hatch_paths, "zir_get_hatch_paths");
  } catch (...) {
    // One failed step lands here and marks the whole binding unusable. Pointers resolved before
    // the failure keep their values, so users must test InitState, not a single pointer.
    InitState = 0;
  }
  // InitState stays at -1 after a successful load; 0 means failure.
  if (InitState == -1) zir_init();
}

TQlo2dPolygonToolsLibrary::~TQlo2dPolygonToolsLibrary() {
  // Runs before the base class part is destroyed, and skips zir_exit where zir_init was never
  // called.
  if (InitState != 0 && zir_exit) zir_exit();
}

void TQlo2dPolygonToolsLibrary::CheckResult(std::int32_t code) {
  if (code != 1) throw EPolygonToolsException(code);
}

TObject* TSingletonFactory_PolygonTools::CreateInstance() const {
  return new TQlo2dPolygonToolsLibrary("libqlo_2d_polygon_tools.so");
}

TQlo2dPolygonToolsLibrary* GetPolygonToolsLibrary() {
  // Static, so the handler is given the same factory address on each call.
  static const TSingletonFactory_PolygonTools factory;
  return static_cast<TQlo2dPolygonToolsLibrary*>(TSingletonHandler::GetInstance(&factory));
}
