// Stand-in for the outside 2D polygon-tools library: the 21 entry points the
// binding resolves by name. Only initialisation state is modelled: zir_init
// and zir_exit switch it, zir_get_version_info answers it; every other entry
// point answers 1 (success).
#define ZIR_EXPORT extern "C" __attribute__((visibility("default"))) int

namespace {
int gInitialised = 0;
}

ZIR_EXPORT zir_init() {
  gInitialised = 1;
  return 1;
}
ZIR_EXPORT zir_exit() {
  gInitialised = 0;
  return 1;
}
ZIR_EXPORT zir_get_version_info() { return gInitialised; }
ZIR_EXPORT zir_get_error_string() { return 1; }
ZIR_EXPORT zir_create_context() { return 1; }
ZIR_EXPORT zir_release() { return 1; }
ZIR_EXPORT zir_create_pathset() { return 1; }
ZIR_EXPORT zir_create_path() { return 1; }
ZIR_EXPORT zir_calculate_narrow_paths() { return 1; }
ZIR_EXPORT zir_get_path_count() { return 1; }
ZIR_EXPORT zir_get_path_xy_coordinates() { return 1; }
ZIR_EXPORT zir_get_path_medial_radii() { return 1; }
ZIR_EXPORT zir_get_path_xyr() { return 1; }
ZIR_EXPORT zir_get_path_turning_counter_clockwise() { return 1; }
ZIR_EXPORT zir_get_path_is_closed() { return 1; }
ZIR_EXPORT zir_pathset_healing() { return 1; }
ZIR_EXPORT zir_pathset_clear() { return 1; }
ZIR_EXPORT zir_path_nesting() { return 1; }
ZIR_EXPORT zir_clip_paths() { return 1; }
ZIR_EXPORT zir_create_hatch_paths() { return 1; }
ZIR_EXPORT zir_get_hatch_paths() { return 1; }
