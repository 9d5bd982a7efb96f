// curve_editor: the user curves of one retopology editor and their shaping.
//
// Guide curves (kind bit 0) steer the cross field; region curves (kind
// bit 1) give the faces on one side of a closed loop a pair of edge-length
// scales. A curve runs through control points shared by all curves; a dirty
// curve is shaped on the surface by a SmoothCurveTask on the caller's curve
// task manager, and update() collects the result as a polyline and a
// surface path. update() reports what changed: 1 guide curves changed,
// 2 region curves changed, 4 a guide curve is being shaped, 8 a region
// curve is being shaped.
//
// The mesh is not owned; the caller keeps it unchanged while a shaping task
// runs (clear_curves and remove_curve stop a curve's task and wait for it).
// Broken invariants are assertions: a control point index out of range
// ("0 <= vertex_index && vertex_index < num_vertices"), a dirty curve
// without control points ("n > 0"), an empty shaped polyline with control
// points left to place ("closest_index >= 0").
//
// Thread safety: none; all calls on the owning editor's thread. Shaping runs
// on the task manager's worker; its results are read only once finished.
#pragma once

#include <utility>
#include <vector>

#include "Math/ge_point.h"
#include "Mesh/mesh_topology.h"
#include "MeshPathUtils/mesh_path_tools.h"
#include "task_manager.h"
#include "tasks.h"

namespace Nomo {

class CurveEditor {
 public:
  enum Kind { GUIDE_CURVE = 1, REGION_CURVE = 2 };
  enum ChangeBits { GUIDE_CURVES_CHANGED = 1, REGION_CURVES_CHANGED = 2, GUIDE_CURVE_SHAPING = 4,
                    REGION_CURVE_SHAPING = 8 };

  struct ControlPoint {
    GePoint3<float> position;
    unsigned char selected = 0;
  };

  struct Curve {
    unsigned char dirty = 0;
    unsigned char selected = 0;
    unsigned char closed = 0;
    unsigned char geodesic = 0;
    double geodesic_angle = 0.0;
    int kind = GUIDE_CURVE;
    int region_side = 0;  // 0: the faces on the right of the loop
    double region_scales[2] = {1.0, 1.0};
    SmoothCurveTask* shaping_task = nullptr;  // owned by the curve task manager
    std::vector<int> control_point_indices;
    std::vector<GePoint3<float>> points;
    MeshPath surface_path;
    std::vector<int> control_point_samples;
  };

  using Polyline = std::vector<GePoint3<float>>;

  CurveEditor() = default;
  CurveEditor(const CurveEditor&) = delete;
  CurveEditor& operator=(const CurveEditor&) = delete;

  void set_mesh(const MeshTopology* mesh) { _curve_mesh = mesh; }
  void set_average_edge_length(double length) { _average_edge_length = length; }
  double average_edge_length() const { return _average_edge_length; }

  // Building curves (callers outside the editor): a new control point or a
  // new dirty curve, returning its index.
  int add_control_point(const GePoint3<float>& position);
  int add_curve(const Curve& curve);
  int num_curves() const { return static_cast<int>(_curves.size()); }
  const Curve& curve(int i) const { return _curves[i]; }
  const std::vector<ControlPoint>& control_points() const { return _control_points; }
  int selected_point() const { return _selected_point; }
  int selected_curve() const { return _selected_curve; }

  void remove_curve(int i);
  // Removes every curve, last first; bit 1 if a guide curve went, bit 2 if a
  // region curve went.
  int clear_curves();
  void compact_control_points();
  void set_selection(int point, int curve);

  void collect_guide_curves(std::vector<Polyline>& polylines, std::vector<MeshPath>& paths,
                            std::vector<bool>& closed) const;
  void collect_region_curves(std::vector<Polyline>& polylines, std::vector<MeshPath>& paths,
                             std::vector<bool>& closed, std::vector<bool>& side,
                             std::vector<std::pair<float, float>>& scales) const;

  // No curve is dirty or being shaped.
  bool is_idle() const;
  // Collects finished shaping, starts shaping of dirty curves; change bits.
  int update(TaskManager& task_manager);
  // Runs update_curve on every curve every 10 ms until none is shaped.
  void wait_for_shaping(TaskManager& task_manager);

 private:
  bool update_curve(Curve& curve, TaskManager& task_manager);
  void update_control_point_samples(Curve& curve) const;

  const MeshTopology* _curve_mesh = nullptr;
  std::vector<ControlPoint> _control_points;
  std::vector<Curve> _curves;
  bool _guide_curves_changed = false;
  bool _region_curves_changed = false;
  double _average_edge_length = 0.1;
  // Settings no operation here reads.
  unsigned char _setting_byte = 0;
  double _setting_a = 10.0;
  int _setting_count = 1;
  double _setting_b = 2.0;
  double _setting_c = 2.0;
  int _selected_point = -1;
  int _selected_curve = -1;
};

}  // namespace Nomo
