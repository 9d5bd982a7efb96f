// Curve editor: change bits after removals, curves shaped without a task,
// control point compaction, shaping on a task manager and the control
// point samples of the shaped polyline.
#include <gtest/gtest.h>

#include <vector>

#include "RetopologyEditor/curve_editor.h"
#include "RetopologyEditor/task_manager.h"
#include "editor_test_meshes.h"

using Nomo::CurveEditor;
using Nomo::GePoint3;
using Nomo::TaskManager;

namespace {

// Leaves the dirty flag at its default, so a test that wants shaping sets it on the result before
// add_curve. The indices refer to the editor's control points, in the order the curve visits them.
CurveEditor::Curve make_curve(int kind, std::vector<int> points, bool geodesic = true) {
  CurveEditor::Curve c;
  c.kind = kind;
  c.control_point_indices = std::move(points);
  c.geodesic = geodesic ? 1 : 0;
  return c;
}

// Six control points on the line y = 0.5 of a 6 x 2 grid.
void add_six_points(CurveEditor& editor) {
  // Point i gets x = 0.5 + i, so a position still tells which point it was after others have been
  // removed.
  for (int i = 0; i < 6; ++i) editor.add_control_point(GePoint3<float>(0.5f + static_cast<float>(i), 0.5f, 0.0f));
}

}  // namespace

TEST(CurveEditor, RemovingACurveReportsItsKindOnce) {
  struct Case {
    int kind;
    int bits;
  } cases[] = {{CurveEditor::GUIDE_CURVE, 1}, {CurveEditor::REGION_CURVE, 2}};
  TaskManager manager;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    CurveEditor editor;
    add_six_points(editor);
    editor.add_curve(make_curve(c.kind, {0, 1}));  // clean: nothing to shape
    // A zero here shows that adding the curve left no change bit behind, so the bit seen after the
    // removal comes from the removal alone.
    EXPECT_EQ(editor.update(manager), 0);
    editor.remove_curve(0);
    EXPECT_EQ(editor.update(manager), c.bits);
    // The previous update handed the bit out and cleared it; a second call must not report the
    // same removal again.
    EXPECT_EQ(editor.update(manager), 0);
    EXPECT_EQ(editor.num_curves(), 0);
    // Points 2 to 5 belonged to no curve, yet they go too: after a removal only points that a
    // remaining curve uses are kept.
    EXPECT_TRUE(editor.control_points().empty());
  }
}

TEST(CurveEditor, ADirtyOnePointCurveThatIsNotGeodesicGetsAnEmptyPolylineWithoutATask) {
  TaskManager manager;
  CurveEditor editor;
  add_six_points(editor);
  CurveEditor::Curve c = make_curve(CurveEditor::GUIDE_CURVE, {2}, false);
  c.dirty = 1;
  // A leftover point, so that the empty polyline below proves update cleared it rather than that
  // it was never filled.
  c.points = {GePoint3<float>(1, 2, 3)};
  editor.add_curve(c);
  EXPECT_FALSE(editor.is_idle());
  // The guide bit arrives from this same call, as there is no task to wait for.
  EXPECT_EQ(editor.update(manager), 1);
  EXPECT_TRUE(editor.curve(0).points.empty());
  EXPECT_EQ(editor.curve(0).shaping_task, nullptr);
  EXPECT_TRUE(editor.is_idle());
}

TEST(CurveEditor, RemovingTheOnlyCurveOfTwoPointsDropsThemAndClearsTheSelection) {
  TaskManager manager;
  CurveEditor editor;
  add_six_points(editor);
  editor.add_curve(make_curve(CurveEditor::GUIDE_CURVE, {0, 1, 2, 3}));
  editor.add_curve(make_curve(CurveEditor::REGION_CURVE, {4, 5}));
  // Shares points 3 and 1 with the first curve, in reverse order, to check that compaction keeps
  // shared points and each curve's own order.
  editor.add_curve(make_curve(CurveEditor::GUIDE_CURVE, {3, 1}));
  // Selects point 5 and curve 1, both of which the removal below takes away.
  editor.set_selection(5, 1);
  EXPECT_EQ(editor.control_points()[5].selected, 1);
  editor.remove_curve(1);
  ASSERT_EQ(editor.control_points().size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(editor.control_points()[i].position.x, 0.5f + static_cast<float>(i));
  EXPECT_EQ(editor.curve(0).control_point_indices, (std::vector<int>{0, 1, 2, 3}));
  // The former third curve has moved down to index 1. Its indices are unchanged because the
  // dropped points 4 and 5 came after the ones it uses.
  EXPECT_EQ(editor.curve(1).control_point_indices, (std::vector<int>{3, 1}));
  EXPECT_EQ(editor.selected_point(), -1);
  EXPECT_EQ(editor.selected_curve(), -1);
  for (const auto& p : editor.control_points()) EXPECT_EQ(p.selected, 0);
  EXPECT_EQ(editor.update(manager), 2);
}

TEST(CurveEditor, ShapingRunsOnTheManagerAndSamplesFollowThePolyline) {
  const Nomo::MeshTopology mesh = editor_test::grid(6, 2);
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed);
    TaskManager manager;
    CurveEditor editor;
    editor.set_mesh(&mesh);
    editor.set_average_edge_length(0.25);
    editor.add_control_point(GePoint3<float>(0.5f, 0.5f, 0.0f));
    editor.add_control_point(GePoint3<float>(3.0f, 1.5f, 0.0f));
    editor.add_control_point(GePoint3<float>(5.5f, 0.5f, 0.0f));
    CurveEditor::Curve c = make_curve(CurveEditor::REGION_CURVE, {0, 1, 2});
    c.dirty = 1;
    c.closed = closed ? 1 : 0;
    editor.add_curve(c);
    // Masked because other change bits may be set in the same result.
    EXPECT_EQ(editor.update(manager) & 8, 8);  // a region curve is being shaped
    EXPECT_FALSE(editor.is_idle());
    // The shaped points and samples are read only after this wait, since the work runs as a task
    // on the manager.
    editor.wait_for_shaping(manager);
    EXPECT_TRUE(editor.is_idle());
    const CurveEditor::Curve& shaped = editor.curve(0);
    ASSERT_GE(shaped.points.size(), 3u);
    EXPECT_FALSE(shaped.surface_path.empty());
    ASSERT_EQ(shaped.control_point_samples.size(), 3u);
    EXPECT_EQ(shaped.control_point_samples[0], 0);
    const int last = shaped.control_point_samples[2];
    // A closed curve continues from its last control point back towards the first, so only an open
    // one must end at the last sample.
    if (!closed) {
      EXPECT_EQ(last, static_cast<int>(shaped.points.size()) - 1);
    }
    const int middle = shaped.control_point_samples[1];
    EXPECT_GE(last, middle);
    // The middle sample is the polyline point nearest to its control point.
    const auto d2 = [&](int k) {
      const auto d = shaped.points[k] - editor.control_points()[1].position;
      return d.x * d.x + d.y * d.y + d.z * d.z;
    };
    // Compares squared distances against every polyline point; the small margin lets rounding or a
    // near tie pass.
    for (int k = 0; k < static_cast<int>(shaped.points.size()); ++k) EXPECT_LE(d2(middle), d2(k) + 1e-6f) << k;

    std::vector<CurveEditor::Polyline> polylines;
    std::vector<Nomo::MeshPath> paths;
    std::vector<bool> closed_bits, sides;
    std::vector<std::pair<float, float>> scales;
    editor.collect_region_curves(polylines, paths, closed_bits, sides, scales);
    ASSERT_EQ(polylines.size(), 1u);
    EXPECT_EQ(closed_bits[0], closed);
    EXPECT_TRUE(sides[0]);
    // Reuses the vector that still holds the region curve, so the empty result shows both that the
    // old entry is dropped and that a region curve is not collected as a guide.
    editor.collect_guide_curves(polylines, paths, closed_bits);
    EXPECT_TRUE(polylines.empty());
  }
}
