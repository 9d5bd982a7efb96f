// Kalvor quad map and quad export: the map runs the Instant Meshes remesher
// (pure quads) on the work mesh; the export splits each quad L x L.
// The remesher gets the work mesh's own coordinates divided by a power of
// two: the same model in another unit gives numbers that differ there,
// down to their last bits, which its optimisation grows into another
// lattice (see README, "Unit and place").
//
// Sizing of the map (see README): a target face number N > 0 asks the
// remesher for N quads and, when the count comes out off by more than the
// tolerance (10 % of N when none is set), runs once more with the request
// scaled by the miss, keeping the nearer of the two (not when the remesher
// shortened the edges to keep the topology); where that run loses the
// topology, requests a few per cent to either side of it are tried until
// one lands within the tolerance (at most six). A first run whose quads
// lost faces (far fewer than asked, at their own size, over the area they
// cover: thin parts whose two sides fell onto one lattice) fails the map
// instead. The edges are shortened locally where the lattice would lose
// holes of an open work mesh or could not follow the curves
// (local_scales), so that the count stays near N.
// N = 0 takes the edge length from the target edge value: deviation d and
// length l give d (or l) x diagonal / 10, a number k gives diagonal / k
// (diagonal of the work mesh's bounding box);
// with none the remesher chooses (a sixteenth of the vertex count).
// Per-triangle face scales become per-vertex factors of the remesher's
// edge length (a local scale of its position field and extraction).
// Curve edges hold the remesher's field and lattice at their vertices and
// the quad vertices near them are then put onto them (snap_to_curves); the
// chosen quads are laid anew where a curve runs through them
// (lay_quads_along_curves). Quads of the chosen result that cross each
// other where the work mesh does not are moved apart (untangle_result);
// where some on two sides of a thin part stay crossed, the requests a few
// per cent to either side are tried for quads that do not (settle_result;
// not where more than one quad in ten stays crossed).
// Where the quads leave more than half a per cent of the curves off their
// edges, those requests are tried too and the one whose quads cover the
// curves best is kept (cover_curves). Curve corners and stretches the kept
// quads still leave off their edges get vertices (place_corners).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "RemeshShared/border_stray.h"
#include "RemeshShared/crossing_faces.h"
#include "RemeshShared/inherited_crossings.h"
#include "RemeshShared/untangle_driver.h"
#include "Retopologizer.h"
#include "curve_corners.h"
#include "curve_snap.h"
#include "near_cells.h"
#include "work_mesh.h"

namespace Kalvor {

using detail::enter;
using detail::fail;
using detail::WorkMesh;

namespace {

class Callback : public InstantMeshes::Retopologizer::UpdateCallback {
 public:
  explicit Callback(detail::LongOperation& operation) : _operation(operation) {}
  void update_progress(double progress) override {
    _progress = progress;
    if (!_operation.progress(progress)) _aborted = true;
  }
  // Asks the report again: the remesher polls this inside long steps that
  // report no progress.
  bool interrupt_requested() override {
    if (!_aborted && !_operation.progress(_progress)) _aborted = true;
    return _aborted;
  }
  bool aborted() const { return _aborted; }

 private:
  detail::LongOperation& _operation;
  double _progress = 0;
  bool _aborted = false;
};

// Face scales beyond these bounds are refused: a region of tiny quads would
// need a huge subdivided mesh, and one of huge quads has none.
constexpr double kSmallestFaceScale = 1.0 / 64, kLargestFaceScale = 64;

// Edge length factor of every work vertex from the factors of its
// triangles: the area-weighted mean of their logarithms (so 2 beside 0.5
// meets at 1). Empty when every factor is 1.
std::vector<float> vertex_scales(const WorkMesh& mesh, const std::vector<float>& face_scales) {
  if (face_scales.size() != static_cast<std::size_t>(mesh.triangle_number()) ||
      std::all_of(face_scales.begin(), face_scales.end(), [](float f) { return f == 1.0f; }))
    return {};
  const std::size_t nv = static_cast<std::size_t>(mesh.vertex_number());
  std::vector<double> sum(nv, 0.0), weight(nv, 0.0);
  for (std::size_t t = 0; t < face_scales.size(); ++t) {
    const int* c = &mesh.triangles[3 * t];
    double e[2][3];
    for (int k = 0; k < 3; ++k) {
      e[0][k] = static_cast<double>(mesh.positions[3 * static_cast<std::size_t>(c[1]) + k]) -
                mesh.positions[3 * static_cast<std::size_t>(c[0]) + k];
      e[1][k] = static_cast<double>(mesh.positions[3 * static_cast<std::size_t>(c[2]) + k]) -
                mesh.positions[3 * static_cast<std::size_t>(c[0]) + k];
    }
    const double x = e[0][1] * e[1][2] - e[0][2] * e[1][1], y = e[0][2] * e[1][0] - e[0][0] * e[1][2],
                 z = e[0][0] * e[1][1] - e[0][1] * e[1][0];
    // A triangle without area still counts a little, so that every vertex
    // of a triangle gets a factor.
    const double area = std::max(0.5 * std::sqrt(x * x + y * y + z * z), 1e-300);
    for (int k = 0; k < 3; ++k) {
      sum[static_cast<std::size_t>(c[k])] += area * std::log(static_cast<double>(face_scales[t]));
      weight[static_cast<std::size_t>(c[k])] += area;
    }
  }
  std::vector<float> scales(nv, 1.0f);
  for (std::size_t v = 0; v < nv; ++v)
    if (weight[v] > 0) scales[v] = static_cast<float>(std::exp(sum[v] / weight[v]));
  return scales;
}

double bounding_diagonal(const WorkMesh& mesh) {
  float lo[3] = {mesh.positions[0], mesh.positions[1], mesh.positions[2]};
  float hi[3] = {lo[0], lo[1], lo[2]};
  for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
    lo[i % 3] = std::min(lo[i % 3], mesh.positions[i]);
    hi[i % 3] = std::max(hi[i % 3], mesh.positions[i]);
  }
  double d2 = 0;
  for (int k = 0; k < 3; ++k) d2 += static_cast<double>(hi[k] - lo[k]) * (hi[k] - lo[k]);
  return std::sqrt(d2);
}

// Area of the work mesh and of the quads of a result (each quad as the two
// triangles of its 0-2 diagonal).
double triangle_area(const std::array<double, 3>& a, const std::array<double, 3>& b, const std::array<double, 3>& c) {
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double x = u[1] * w[2] - u[2] * w[1], y = u[2] * w[0] - u[0] * w[2], z = u[0] * w[1] - u[1] * w[0];
  return 0.5 * std::sqrt(x * x + y * y + z * z);
}
double work_area(const WorkMesh& mesh) {
  auto at = [&](int v) {
    const float* p = &mesh.positions[3 * static_cast<std::size_t>(v)];
    return std::array<double, 3>{p[0], p[1], p[2]};
  };
  double sum = 0;
  for (std::size_t t = 0; t + 2 < mesh.triangles.size(); t += 3)
    sum += triangle_area(at(mesh.triangles[t]), at(mesh.triangles[t + 1]), at(mesh.triangles[t + 2]));
  return sum;
}
double quad_area(const detail::QuadResult& result) {
  auto at = [&](int v) {
    const double* p = &result.positions[3 * static_cast<std::size_t>(v)];
    return std::array<double, 3>{p[0], p[1], p[2]};
  };
  double sum = 0;
  for (std::size_t f = 0; f + 3 < result.quads.size(); f += 4) {
    const int* q = &result.quads[f];
    sum += triangle_area(at(q[0]), at(q[1]), at(q[2])) + triangle_area(at(q[0]), at(q[2]), at(q[3]));
  }
  return sum;
}

// A result whose quads, at their own mean size, would cover the whole work
// mesh with fewer than this share of the faces asked lost faces rather than
// missed the count: where the input is thinner than the quads its two
// sides fall onto one lattice and the faces there are not traced (a plate
// 1 x 1 x 0.01 at 1500: 58 quads over 61 % of its area). Sound runs give
// 0.8 to 1.3 of the count.
constexpr double kLostFaces = 0.25;

// Border loops of a work mesh: the loop of every vertex (-1 off the
// border; border edges, those of one triangle, joined at their vertices)
// and the length of each loop (by its root vertex).
struct BorderLoops {
  std::vector<int> loop;
  std::map<int, double> length;
};

BorderLoops border_loops(const WorkMesh& mesh) {
  auto point = [&](int v) {
    const float* p = &mesh.positions[3 * static_cast<std::size_t>(v)];
    return std::array<double, 3>{p[0], p[1], p[2]};
  };
  std::map<std::pair<int, int>, int> uses;
  for (std::size_t i = 0; i + 2 < mesh.triangles.size(); i += 3)
    for (std::size_t k = 0; k < 3; ++k) ++uses[std::minmax(mesh.triangles[i + k], mesh.triangles[i + (k + 1) % 3])];
  BorderLoops out;
  std::vector<int>& parent = out.loop;
  parent.assign(static_cast<std::size_t>(mesh.vertex_number()), -1);
  auto root = [&](int v) {
    while (parent[static_cast<std::size_t>(v)] != v) {
      int& up = parent[static_cast<std::size_t>(v)];
      up = parent[static_cast<std::size_t>(up)];  // halves the path
      v = up;
    }
    return v;
  };
  for (const auto& [e, n] : uses) {
    if (n != 1) continue;
    for (int v : {e.first, e.second})
      if (parent[static_cast<std::size_t>(v)] < 0) parent[static_cast<std::size_t>(v)] = v;
    const int a = root(e.first), b = root(e.second);
    if (a != b) parent[static_cast<std::size_t>(a)] = b;
  }
  for (std::size_t v = 0; v < parent.size(); ++v)
    if (parent[v] >= 0) parent[v] = root(static_cast<int>(v));
  for (const auto& [e, n] : uses) {
    if (n != 1) continue;
    const auto a = point(e.first), b = point(e.second);
    out.length[parent[static_cast<std::size_t>(e.first)]] +=
        std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
  }
  return out;
}

// Places of the work mesh where the remesher's lattice step (`length`) is
// too long: a work vertex and the factor of the step wanted there.
using Place = std::pair<std::size_t, double>;
using Point = std::array<double, 3>;
using Cell = std::array<long long, 3>;

Point point_of(const WorkMesh& mesh, std::size_t v) {
  return Point{mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]};
}
double distance(const Point& a, const Point& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}
Point point_of(const std::vector<double>& positions, int v) {
  const std::size_t i = 3 * static_cast<std::size_t>(v);
  return Point{positions[i], positions[i + 1], positions[i + 2]};
}
Cell cell_of(const Point& p, double size) {
  return Cell{static_cast<long long>(std::floor(p[0] / size)), static_cast<long long>(std::floor(p[1] / size)),
              static_cast<long long>(std::floor(p[2] / size))};
}

// Border loops of an open work mesh that the lattice would bridge, merge
// or fill: where two loops pass closer than one step to each other the
// step is held to kNarrowShare of the gap; near a loop narrower than
// kLoopSteps steps (its length over pi) to that width over kLoopSteps.
constexpr double kNarrowShare = 0.6;
constexpr double kLoopSteps = 4;

void border_places(const WorkMesh& mesh, double length, std::vector<Place>& places) {
  const BorderLoops loops = border_loops(mesh);
  const std::vector<int>& loop = loops.loop;
  std::map<Cell, std::vector<std::size_t>> border;
  for (std::size_t v = 0; v < loop.size(); ++v)
    if (loop[v] >= 0) border[cell_of(point_of(mesh, v), length)].push_back(v);
  for (const auto& [c, list] : border)
    for (std::size_t v : list) {
      double wanted = 1;
      const double width = loops.length.at(loop[v]) / M_PI;
      if (width < kLoopSteps * length) wanted = width / (kLoopSteps * length);
      double gap = length;
      InstantMeshes::visit_near_cells(border, c, [&](std::size_t w) {
        if (loop[w] != loop[v]) gap = std::min(gap, distance(point_of(mesh, v), point_of(mesh, w)));
      });
      if (gap < length) wanted = std::min(wanted, kNarrowShare * gap / length);
      if (wanted < 1) places.emplace_back(v, wanted);
    }
}

// Curves (hard edges, guide curves) that quad edges of the lattice cannot
// follow closely: one bent with radius R over a quad edge (half a step)
// strays by its sagitta, held below kSagittaShare of a quad edge when the
// step is at most sqrt(8 kSagittaShare R / step) steps; two curves that
// pass closer than one quad edge to each other (and are not joined within
// three steps along the curves) need the quad edge at most their gap.
constexpr double kSagittaShare = 0.08;
constexpr double kCurveGapShare = 0.9;

void curve_places(const WorkMesh& mesh, double length, std::vector<Place>& places) {
  std::map<int, std::vector<int>> next;
  for (const auto& [a, b] : mesh.curve_edges) {
    if (a == b) continue;
    next[a].push_back(b);
    next[b].push_back(a);
  }
  if (next.empty()) return;
  const double edge = 0.5 * length;  // quad edge of the pure-quad split
  std::map<Cell, std::vector<int>> cells;
  for (const auto& [v, list] : next) cells[cell_of(point_of(mesh, static_cast<std::size_t>(v)), edge)].push_back(v);
  // Point at about `arc` along the curve from v, first towards `towards`;
  // stops at ends, junctions and turns of more than 30 degrees.
  const double cos_turn = std::cos(30.0 * M_PI / 180.0);
  auto ahead = [&](int v, int towards, double arc, double& walked) {
    int prev = v, cur = towards;
    walked = distance(point_of(mesh, static_cast<std::size_t>(v)), point_of(mesh, static_cast<std::size_t>(cur)));
    for (int steps = 0; walked < arc && steps < 10000; ++steps) {
      const std::vector<int>& list = next.at(cur);
      if (list.size() != 2) break;
      const int after = list[0] == prev ? list[1] : list[0];
      const Point p = point_of(mesh, static_cast<std::size_t>(prev)), q = point_of(mesh, static_cast<std::size_t>(cur)),
                  r = point_of(mesh, static_cast<std::size_t>(after));
      const Point in{q[0] - p[0], q[1] - p[1], q[2] - p[2]}, out{r[0] - q[0], r[1] - q[1], r[2] - q[2]};
      const double d = in[0] * out[0] + in[1] * out[1] + in[2] * out[2];
      if (d < cos_turn * distance(p, q) * distance(q, r)) break;
      walked += distance(q, r);
      prev = cur;
      cur = after;
    }
    return cur;
  };
  for (const auto& [v, list] : next) {
    const Point p = point_of(mesh, static_cast<std::size_t>(v));
    double wanted = 1;
    if (list.size() == 2) {
      double s0 = 0, s1 = 0;
      const Point a = point_of(mesh, static_cast<std::size_t>(ahead(v, list[0], edge, s0)));
      const Point b = point_of(mesh, static_cast<std::size_t>(ahead(v, list[1], edge, s1)));
      const Point u{p[0] - a[0], p[1] - a[1], p[2] - a[2]}, w{b[0] - p[0], b[1] - p[1], b[2] - p[2]};
      const double lu = distance(a, p), lw = distance(p, b);
      if (lu > 0 && lw > 0) {
        const double c = std::clamp((u[0] * w[0] + u[1] * w[1] + u[2] * w[2]) / (lu * lw), -1.0, 1.0);
        const double angle = std::acos(c);
        // Only bends, not corners (those get a quad vertex of their own).
        if (angle > 1e-3 && angle < 30.0 * M_PI / 180.0) {
          const double radius = 0.5 * (s0 + s1) / angle;
          wanted = std::min(wanted, std::sqrt(8 * kSagittaShare * radius / edge));
        }
      }
    }
    // Curve vertices joined to v within three steps along the curves.
    std::map<int, double> joined{{v, 0.0}};
    std::vector<int> todo{v};
    while (!todo.empty()) {
      const int x = todo.back();
      todo.pop_back();
      for (int y : next.at(x)) {
        const double t = joined[x] + distance(point_of(mesh, static_cast<std::size_t>(x)),
                                              point_of(mesh, static_cast<std::size_t>(y)));
        if (t > 3 * length) continue;
        auto it = joined.find(y);
        if (it != joined.end() && it->second <= t) continue;
        joined[y] = t;
        todo.push_back(y);
      }
    }
    double gap = edge;
    InstantMeshes::visit_near_cells(cells, cell_of(p, edge), [&](int w) {
      if (!joined.count(w)) gap = std::min(gap, distance(p, point_of(mesh, static_cast<std::size_t>(w))));
    });
    if (gap < edge) wanted = std::min(wanted, kCurveGapShare * gap / edge);
    if (wanted < 1) places.emplace_back(static_cast<std::size_t>(v), wanted);
  }
}

// Edge length factors that hold the lattice step to what `places` ask
// (at least kSmallestLocalFactor). Sharp: the factor holds within one
// step of a place and eases back to the given one over another step (in
// logarithms). Gentle: it holds within two of its own steps, then the
// step grows by kGrowth of the distance further on (about doubling every
// three steps), which the extraction follows better where the factor is
// small, at the price of more area with short edges. Multiplies `scales`
// (empty: all 1); empty when no place asks for a shorter step.
constexpr double kSmallestLocalFactor = 1.0 / 8;
constexpr double kGrowth = 0.3;

std::vector<float> local_scales(const WorkMesh& mesh, const std::vector<float>& scales, double length, bool curves,
                                bool gentle) {
  if (!(length > 0)) return {};
  std::vector<Place> places;
  border_places(mesh, length, places);
  if (curves) curve_places(mesh, length, places);
  if (places.empty()) return {};
  for (Place& place : places) place.second = std::max(kSmallestLocalFactor, place.second);
  const std::size_t nv = static_cast<std::size_t>(mesh.vertex_number());
  const double reach = (gentle ? 2 + 1 / kGrowth : 2) * length;
  std::map<Cell, std::vector<Place>> near;
  for (const Place& place : places) near[cell_of(point_of(mesh, place.first), reach)].push_back(place);
  std::vector<float> out = scales.empty() ? std::vector<float>(nv, 1.0f) : scales;
  for (std::size_t v = 0; v < nv; ++v) {
    const Point p = point_of(mesh, v);
    double factor = 1;
    InstantMeshes::visit_near_cells(near, cell_of(p, reach), [&](const Place& place) {
      const double d = distance(p, point_of(mesh, place.first));
      if (gentle) {
        factor = std::min(factor, place.second + kGrowth * std::max(0.0, d - 2 * place.second * length) / length);
      } else if (d < reach) {
        const double t = std::clamp((d - length) / length, 0.0, 1.0);
        factor = std::min(factor, std::exp((1 - t) * std::log(place.second)));
      }
    });
    out[v] = static_cast<float>(out[v] * factor);
  }
  return out;
}

// Requests tried on either side of a corrected one whose lattice lost the
// topology, and their step (a share of it).
constexpr int kNearbyRequests = 3;
// Crossing pairs that nearby requests are tried for whatever the count.
constexpr std::size_t kManyCrossings = 16;
constexpr double kNearbyStep = 0.02;

// The k-th nearby try (k = 1, 2, ...: 2 % lower, higher, 4 % lower, ...):
// the request scaled by it, or without a request (`asked` <= 0) the edge
// length that gives as many more faces.
struct NearbyTry {
  int request = -1;
  double length = 0;
};
NearbyTry nearby_try(int k, int asked, double edge_length) {
  const double step = kNearbyStep * ((k + 1) / 2) * (k % 2 == 1 ? -1 : 1);
  if (asked > 0) return {std::max(1, static_cast<int>(std::lround(asked * (1 + step)))), edge_length};
  return {-1, edge_length / std::sqrt(1 + step)};
}

// One remesher run; false with `message` on failure or abort. With
// `align` the field and the lattice are held to the border of an open work
// mesh (the remesher's alignment to boundaries).
// `finer` tells whether the remesher had to shorten the edges to keep the
// topology. With `local` other than Local::none the edges are also
// shortened where holes (and but for Local::holes curves) need it
// (local_scales): `scales` then holds the factors used.
enum class Local { none, holes, sharp, gentle };

bool remesh(const WorkMesh& mesh, double edge_length, int face_count, std::vector<float>& scales, Local local,
            detail::LongOperation& operation, detail::QuadResult& result, std::string& message, bool& finer,
            bool align = false) {
  InstantMeshes::Retopologizer r;
  const int nv = mesh.vertex_number(), nt = mesh.triangle_number();
  r.set_num_vertices(nv);
  for (int v = 0; v < nv; ++v)
    r.set_vertex(v, mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]);
  if (!r.set_vertex_scales(scales)) return message = "quad map: invalid face scales", false;
  r.set_num_faces(nt);
  for (int t = 0; t < nt; ++t) r.set_face(t, mesh.triangles[3 * t], mesh.triangles[3 * t + 1], mesh.triangles[3 * t + 2]);
  Callback callback(operation);
  std::vector<InstantMeshes::Retopologizer::Point3> vertices;
  std::vector<int> faces;
  if (!operation.step(1, "preprocess")) return message = "quad map aborted", false;
  if (!r.preprocess(edge_length, face_count, -1, -1.0, true, align, 2, true, &callback, vertices, faces) ||
      callback.aborted() || !operation.step(2, "optimize"))
    return message = "quad map aborted", false;
  if (local != Local::none) {
    // Gentle: a target count makes the step elsewhere longer once it is
    // shorter near such places, so they are looked for again at the longer
    // step (at most three times).
    const std::vector<float> given = scales;
    double step = r.target_edge_length();
    for (int round = 0; round < (local == Local::gentle ? 3 : 1); ++round) {
      std::vector<float> narrowed = local_scales(mesh, given, step, local != Local::holes, local == Local::gentle);
      if (narrowed.empty()) break;
      operation.note("shorter edges near holes and curves the lattice would not keep");
      scales = std::move(narrowed);
      if (!r.set_vertex_scales(scales)) return message = "quad map: invalid face scales", false;
      if (!r.preprocess(edge_length, face_count, -1, -1.0, true, align, 2, true, &callback, vertices, faces) ||
          callback.aborted())
        return message = "quad map aborted", false;
      if (!(r.target_edge_length() > 1.02 * step)) break;
      step = r.target_edge_length();
    }
  }
  // Curve edges (guide curves and hard edges) hold the field to their
  // direction and the lattice to their end points, as creases: the quads
  // then run along them. Work vertices keep their index in the remesher's
  // mesh (its subdivision only appends).
  std::vector<InstantMeshes::Retopologizer::VertexConstraint> constraints;
  for (const auto& [v, d] : detail::curve_directions(mesh)) {
    InstantMeshes::Retopologizer::VertexConstraint c;
    c.vertex = v;
    c.has_position = true;
    for (int k = 0; k < 3; ++k) {
      c.position[k] = mesh.positions[3 * static_cast<std::size_t>(v) + k];
      c.direction[k] = d[k];
    }
    constraints.push_back(c);
  }
  if (!r.optimize(constraints) || callback.aborted()) return message = "quad map aborted", false;
  // Opened tips add quads to a run: the count correction compares runs by
  // their quad count, and runs on the edge of losing holes then land
  // elsewhere.
  r.set_tip_opening(false);
  // Runs are picked by their quad count: their crossing quads are judged on
  // the chosen one.
  r.set_crossing_failure(false);
  // Runs of open inputs are judged by their border loops and topology only
  // (with the surface check, punched inputs on the edge of losing holes
  // lost every run).
  r.set_open_surface_check(false);
  if (!operation.step(3, "extract")) return message = "quad map aborted", false;
  if (!r.extract(true, &callback, vertices, faces) || callback.aborted()) return message = "quad map aborted", false;
  finer = r.finer_runs() > 0;
  // Every quad is kept (a dropped one would leave a hole): one with a
  // repeated corner fails the map and names the quad.
  std::vector<int> index(vertices.size(), -1);
  result.positions.clear();
  result.quads.clear();
  for (std::size_t f = 0; f + 3 < faces.size(); f += 4) {
    const int* q = &faces[f];
    if (q[0] == q[1] || q[0] == q[2] || q[0] == q[3] || q[1] == q[2] || q[1] == q[3] || q[2] == q[3])
      return message = "the quad map has a quad with a repeated corner (quad " + std::to_string(f / 4) + ": " +
                       std::to_string(q[0]) + " " + std::to_string(q[1]) + " " + std::to_string(q[2]) + " " +
                       std::to_string(q[3]) + ")",
             false;
    for (int k = 0; k < 4; ++k) {
      int& i = index[static_cast<std::size_t>(q[k])];
      if (i < 0) {
        i = static_cast<int>(result.positions.size() / 3);
        for (int c = 0; c < 3; ++c) result.positions.push_back(vertices[static_cast<std::size_t>(q[k])][c]);
      }
      result.quads.push_back(i);
    }
  }
  if (result.quads.empty()) return message = "the quad map has no quads", false;
  // The lattice runs along the curves; its vertices near them go onto them.
  InstantMeshes::snap_to_curves(mesh.positions, mesh.curve_edges, result.positions, result.quads);
  return true;
}

// Quads of a chosen result that cross each other away from where the work
// mesh crosses itself (within one mean quad edge counts as there), and how
// many of those pairs join quads that share no corner (quads on two sides
// of a part thinner than they are).
struct OwnCrossings {
  std::size_t pairs = 0, apart = 0;
};

// The remesher's runs are compared by their quad count and keep their
// crossing quads; on the chosen result quads that cross away from where the
// work mesh crosses itself are moved apart on it, with the remedies in this
// order: corners moved to other places on the surface (and folds into the
// kernels of their rings), valence-two tips opened into small quads, quads
// folded along a short diagonal collapsed, quads folded across an edge
// rotated; after each change what crosses is moved again. Vertices on
// curves stay where they are, and quads with such a vertex are neither
// collapsed nor rotated (the shared driver, remesh_tools::Untangler, with
// the curves' vertices held). The changes are kept only when fewer such
// pairs remain. Deterministic.
OwnCrossings untangle_result(const WorkMesh& mesh, detail::QuadResult& result) {
  using remesh_tools::CrossFace;
  using remesh_tools::CrossVec;
  std::vector<CrossVec> pos(result.positions.size() / 3);
  for (std::size_t i = 0; i < pos.size(); ++i)
    pos[i] = {result.positions[3 * i], result.positions[3 * i + 1], result.positions[3 * i + 2]};
  std::vector<CrossFace> faces(result.quads.size() / 4);
  for (std::size_t f = 0; f < faces.size(); ++f)
    faces[f] = {result.quads[4 * f], result.quads[4 * f + 1], result.quads[4 * f + 2], result.quads[4 * f + 3]};
  std::vector<std::pair<int, int>> pairs = remesh_tools::find_crossing_faces(pos, faces);
  if (pairs.empty()) return {};
  std::vector<CrossVec> points(static_cast<std::size_t>(mesh.vertex_number()));
  for (std::size_t v = 0; v < points.size(); ++v)
    points[v] = {mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]};
  std::vector<std::array<int, 3>> triangles(static_cast<std::size_t>(mesh.triangle_number()));
  for (std::size_t t = 0; t < triangles.size(); ++t)
    triangles[t] = {mesh.triangles[3 * t], mesh.triangles[3 * t + 1], mesh.triangles[3 * t + 2]};
  std::vector<std::pair<CrossVec, CrossVec>> curves;
  for (const auto& [a, b] : mesh.curve_edges)
    curves.push_back({points[static_cast<std::size_t>(a)], points[static_cast<std::size_t>(b)]});
  const remesh_tools::InputCrossingsOnDemand input(points, triangles);
  remesh_tools::UntangleSetup setup;
  setup.points = &points;
  setup.triangles = &triangles;
  setup.own_of = [&input](const std::vector<CrossVec>& p, const std::vector<CrossFace>& f,
                          const remesh_tools::CrossPairs& found) {
    return remesh_tools::own_crossing_pairs(p, f, found, input, remesh_tools::mean_face_edge(p, f));
  };
  setup.held_of = [&curves](const std::vector<CrossVec>& p, const std::vector<CrossFace>& f) {
    const double edge = remesh_tools::mean_face_edge(p, f);
    return remesh_tools::points_on_segments(p, curves, 1e-4 * edge, edge);
  };
  remesh_tools::Untangler run(setup, pos, faces, nullptr);
  run.pairs = std::move(pairs);
  run.update_own();
  auto count = [&]() {
    return OwnCrossings{run.own.size(), remesh_tools::pairs_apart(faces, run.own)};
  };
  const OwnCrossings before = count();
  if (before.pairs == 0) return before;
  const std::vector<CrossVec> pos_was = pos;
  const std::vector<CrossFace> faces_was = faces;
  run.remedies();
  const OwnCrossings after = count();
  if (after.apart > before.apart || (after.apart == before.apart && after.pairs >= before.pairs)) {
    pos = pos_was;
    faces = faces_was;
    return before;
  }
  result.positions.resize(3 * pos.size());
  for (std::size_t i = 0; i < pos.size(); ++i)
    for (int k = 0; k < 3; ++k)
      result.positions[3 * i + static_cast<std::size_t>(k)] = pos[i][static_cast<std::size_t>(k)];
  result.quads.resize(4 * faces.size());
  for (std::size_t f = 0; f < faces.size(); ++f)
    for (int k = 0; k < 4; ++k)
      result.quads[4 * f + static_cast<std::size_t>(k)] = faces[f][static_cast<std::size_t>(k)];
  return after;
}

// Share of the curves that runs along quad edges: of three points on each
// curve edge (at a quarter, half and three quarters), those within a tenth
// of the mean quad edge of a quad edge. 1 without curves.
double curve_coverage(const WorkMesh& mesh, const detail::QuadResult& result) {
  if (mesh.curve_edges.empty()) return 1.0;
  auto at = [&](std::size_t v) {
    return Point{result.positions[3 * v], result.positions[3 * v + 1], result.positions[3 * v + 2]};
  };
  std::vector<std::pair<int, int>> edges;
  double h = 0;
  for (std::size_t f = 0; f + 3 < result.quads.size(); f += 4)
    for (std::size_t k = 0; k < 4; ++k) {
      const int a = result.quads[f + k], b = result.quads[f + (k + 1) % 4];
      edges.push_back(std::minmax(a, b));
      h += distance(at(static_cast<std::size_t>(a)), at(static_cast<std::size_t>(b)));
    }
  h /= static_cast<double>(std::max<std::size_t>(1, edges.size()));
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  if (!(h > 0) || !std::isfinite(h)) return 0.0;
  auto lerp = [](const Point& a, const Point& b, double t) {
    return Point{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
  };
  // Quad edges by the cells of points at most half a mean edge apart.
  std::map<Cell, std::vector<std::size_t>> cells;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const Point a = at(static_cast<std::size_t>(edges[i].first)), b = at(static_cast<std::size_t>(edges[i].second));
    const int steps = 1 + static_cast<int>(std::min(1e6, distance(a, b) / (0.5 * h)));
    for (int k = 0; k <= steps; ++k) {
      std::vector<std::size_t>& list = cells[cell_of(lerp(a, b, static_cast<double>(k) / steps), h)];
      if (list.empty() || list.back() != i) list.push_back(i);
    }
  }
  std::size_t near = 0, total = 0;
  for (const auto& [u, w] : mesh.curve_edges) {
    if (u == w) continue;
    const Point a = point_of(mesh, static_cast<std::size_t>(u)), b = point_of(mesh, static_cast<std::size_t>(w));
    for (double t : {0.25, 0.5, 0.75}) {
      const Point p = lerp(a, b, t);
      bool hit = false;
      InstantMeshes::visit_near_cells(cells, cell_of(p, h), [&](std::size_t i) {
        if (hit) return;
        const Point e0 = at(static_cast<std::size_t>(edges[i].first)), e1 = at(static_cast<std::size_t>(edges[i].second));
        const Point d{e1[0] - e0[0], e1[1] - e0[1], e1[2] - e0[2]};
        const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        const double s = dd > 0 ? std::clamp(((p[0] - e0[0]) * d[0] + (p[1] - e0[1]) * d[1] + (p[2] - e0[2]) * d[2]) / dd,
                                             0.0, 1.0)
                                : 0.0;
        hit = distance(p, lerp(e0, e1, s)) <= 0.1 * h;
      });
      ++total;
      near += hit ? 1 : 0;
    }
  }
  return total > 0 ? static_cast<double>(near) / static_cast<double>(total) : 1.0;
}

// Coverage (curve_coverage) below which other runs are tried, at which the
// search stops, and below which none are (curves mostly off the quad edges,
// such as many short hard edges on a noisy surface, are not a matter of
// where the lattice falls).
constexpr double kCoverageWanted = 0.995, kCoverageEnough = 0.999, kCoverageHopeless = 0.9;

// Curve corners and stretches the kept quads leave off their edges get
// vertices (place_curve_corners; its edits are judged with the quads moved
// apart as by untangle_result); kept only when the quads then cover no less
// of the curves.
// `left`: what untangle_result left crossing on `result`.
void place_corners(const WorkMesh& mesh, OwnCrossings left, detail::QuadResult& result,
                   detail::LongOperation& operation) {
  if (mesh.curve_edges.empty()) return;
  const double before = curve_coverage(mesh, result);
  if (before >= 1.0 || before < kCoverageHopeless) return;
  detail::QuadResult was = result;
  const int placed = detail::place_curve_corners(
      mesh.positions, mesh.curve_edges, result.positions, result.quads,
      [&mesh](std::vector<double>& positions, std::vector<int>& quads) {
        detail::QuadResult r{positions, quads};
        const OwnCrossings after = untangle_result(mesh, r);
        positions = std::move(r.positions);
        quads = std::move(r.quads);
        return after.apart * 1000000 + after.pairs;
      },
      left.apart * 1000000 + left.pairs);
  const double after = placed > 0 ? curve_coverage(mesh, result) : before;
  auto crossings = [](const detail::QuadResult& r) {
    std::vector<remesh_tools::CrossVec> pos(r.positions.size() / 3);
    for (std::size_t i = 0; i < pos.size(); ++i) pos[i] = {r.positions[3 * i], r.positions[3 * i + 1], r.positions[3 * i + 2]};
    std::vector<remesh_tools::CrossFace> faces(r.quads.size() / 4);
    for (std::size_t f = 0; f < faces.size(); ++f)
      faces[f] = {r.quads[4 * f], r.quads[4 * f + 1], r.quads[4 * f + 2], r.quads[4 * f + 3]};
    return remesh_tools::find_crossing_faces(pos, faces).size();
  };
  if (after < before || (placed > 0 && crossings(result) > crossings(was))) {
    result = std::move(was);
    return;
  }
  if (placed > 0)
    operation.note(std::to_string(placed) + " places on the curves given quad vertices: the quads cover " +
                   detail::number(100 * after) + " % of the curves");
}

// The chosen result (from `asked` quads, or with no count the edge length
// `edge_length`, and the factors `scales`) laid along the curves and its
// crossing quads moved apart (untangle_result). Where quads that share no
// corner still cross, runs a few per cent to either side (those of the
// count correction) are tried, nearest first; the first whose quads,
// laid and moved apart the same way, cross nowhere away from where the
// work mesh crosses itself and whose count is within `tolerance` of
// `face_number` (or no farther than the chosen one's) replaces it. Not
// where the count correction found that requests near the chosen one lose
// the topology (`fragile`): runs there mostly do too.
// Returns what crosses on the result kept; false in `ok` when aborted.
OwnCrossings settle_result(const WorkMesh& mesh, double edge_length, int asked, const std::vector<float>& scales,
                           bool align, int face_number, int tolerance, bool fragile, detail::LongOperation& operation,
                           detail::QuadResult& result, bool& ok, bool& nearby) {
  ok = true;
  nearby = false;
  // No straight corners: the export maps the quads onto the input, which
  // moves such a corner off the line and folds its quad.
  InstantMeshes::lay_quads_along_curves(mesh.positions, mesh.curve_edges, result.positions, result.quads, false);
  OwnCrossings left = untangle_result(mesh, result);
  if (left.pairs > 0)
    operation.note(std::to_string(left.pairs) + " pairs of quads cross away from where the input crosses itself, " +
                   std::to_string(left.apart) + " of them sharing no corner");
  if (left.apart == 0) return left;
  const long long chosen = static_cast<long long>(result.quads.size() / 4);
  auto miss = [&](long long n) { return face_number > 0 ? std::llabs(n - face_number) : 0LL; };
  const long long allowed = std::max<long long>(tolerance, miss(chosen));
  if (asked <= 0 && !(edge_length > 0)) return left;  // the remesher chose the length: nothing to vary
  if (fragile) {
    operation.note("requests near it lost the topology: no others tried for the crossing quads");
    return left;
  }
  // Quads a few per cent longer or shorter move a thin part's crossings
  // apart where it is about as thick as they are long, not where more than
  // one in ten quads stays crossed (a plate much thinner than the quads;
  // a few pairs on a few quads still get them).
  if (left.pairs > kManyCrossings && left.pairs * 10 > static_cast<std::size_t>(chosen)) {
    operation.note("too many crossing quads for nearby requests to move apart: none tried");
    return left;
  }
  nearby = true;
  for (int k = 1; k <= 2 * kNearbyRequests; ++k) {
    const auto [request, length] = nearby_try(k, asked, edge_length);
    operation.note("quads cross on two sides of a thin part: trying " +
                   (asked > 0 ? "a request of " + std::to_string(request) : "edge length " + std::to_string(length)));
    detail::QuadResult other;
    std::string why;
    bool finer = false;
    std::vector<float> with = scales;
    bool done = false;
    try {
      done = remesh(mesh, length, request, with, Local::none, operation, other, why, finer, align);
    } catch (const InstantMeshes::Retopologizer::TargetTooLarge&) {
      continue;
    } catch (const std::exception& e) {
      operation.note(std::string("that run failed: ") + e.what());
      continue;
    }
    if (!done) {
      if (why == "quad map aborted") return ok = false, left;
      operation.note("that run failed: " + why);
      continue;
    }
    if (face_number > 0 && miss(static_cast<long long>(other.quads.size() / 4)) > allowed) {
      operation.note("that run gave " + std::to_string(other.quads.size() / 4) + " quads");
      continue;
    }
    InstantMeshes::lay_quads_along_curves(mesh.positions, mesh.curve_edges, other.positions, other.quads, false);
    const OwnCrossings found = untangle_result(mesh, other);
    operation.note("that run gave " + std::to_string(other.quads.size() / 4) + " quads, " +
                   std::to_string(found.pairs) + " pairs crossing away from where the input crosses itself");
    if (found.pairs == 0) {
      result = std::move(other);
      return found;
    }
  }
  return left;
}

// Where the settled result (from `asked`, see settle_result) leaves more
// than half a per cent of the curves off the quad edges, how the lattice
// falls at the given size decides it (quad edges too long to follow
// curves closer together, or a corner without a quad vertex): the requests
// 2, 4 and 6 % to either side are run, nearest first, laid and moved apart
// the same way, and the one whose quads cover the curves best replaces it,
// when its count is within `tolerance` of `face_number` (or no farther than
// the chosen one's) and its quads cross no more than the chosen ones
// (`left`); stops at 99.9 %. Not below 90 %. False when aborted.
bool cover_curves(const WorkMesh& mesh, double edge_length, int asked, const std::vector<float>& scales,
                  bool align, int face_number, int tolerance, OwnCrossings& left, detail::LongOperation& operation,
                  detail::QuadResult& result) {
  if (mesh.curve_edges.empty() || (asked <= 0 && !(edge_length > 0))) return true;
  double best = curve_coverage(mesh, result);
  if (best >= kCoverageWanted || best < kCoverageHopeless) return true;
  operation.note("quads cover " + detail::number(100 * best) + " % of the curves: trying nearby requests");
  const long long chosen = static_cast<long long>(result.quads.size() / 4);
  auto miss = [&](long long n) { return face_number > 0 ? std::llabs(n - face_number) : 0LL; };
  const long long allowed = std::max<long long>(tolerance, miss(chosen));
  for (int k = 1; k <= 2 * kNearbyRequests && best < kCoverageEnough; ++k) {
    const auto [request, length] = nearby_try(k, asked, edge_length);
    detail::QuadResult other;
    std::string why;
    bool finer = false;
    std::vector<float> with = scales;
    bool done = false;
    try {
      done = remesh(mesh, length, request, with, Local::none, operation, other, why, finer, align);
    } catch (const std::exception& e) {
      operation.note(std::string("that run failed: ") + e.what());
      continue;
    }
    if (!done) {
      if (why == "quad map aborted") return false;
      operation.note("that run failed: " + why);
      continue;
    }
    if (finer) {
      operation.note("that run needed shorter edges");
      continue;
    }
    InstantMeshes::lay_quads_along_curves(mesh.positions, mesh.curve_edges, other.positions, other.quads, false);
    const long long count = static_cast<long long>(other.quads.size() / 4);
    if (miss(count) > allowed) {
      operation.note("that run gave " + std::to_string(count) + " quads");
      continue;
    }
    const OwnCrossings found = untangle_result(mesh, other);
    const double covered = curve_coverage(mesh, other);
    operation.note("that run gave " + std::to_string(count) + " quads covering " + detail::number(100 * covered) +
                   " % of the curves, " + std::to_string(found.pairs) + " pairs crossing");
    if (covered > best && found.apart <= left.apart && found.pairs <= left.pairs) {
      best = covered;
      result = std::move(other);
      left = found;
    }
  }
  return true;
}

// ---- refinement of the exported quads

// Mean edge of the quads `quads` over `positions` (3 per vertex).
double mean_quad_edge(const std::vector<double>& positions, const std::vector<int>& quads) {
  double sum = 0;
  for (std::size_t f = 0; f + 3 < quads.size(); f += 4)
    for (std::size_t k = 0; k < 4; ++k)
      sum += distance(point_of(positions, quads[f + k]), point_of(positions, quads[f + (k + 1) % 4]));
  return quads.empty() ? 0.0 : sum / static_cast<double>(quads.size());
}

// How far the border of `result` strays from the work mesh's border (see
// remesh_tools::border_stray). Nothing for a closed work mesh.
remesh_tools::BorderStray border_stray(const WorkMesh& mesh, const detail::QuadResult& result) {
  double mesh_edge = 0, border_edge = 0;
  const std::vector<remesh_tools::BorderSegment> border = remesh_tools::border_segments(
      mesh.triangles.size() / 3, [](std::size_t) { return 3; },
      [&mesh](std::size_t t, int k) { return mesh.triangles[3 * t + static_cast<std::size_t>(k)]; },
      [&mesh](int v) { return point_of(mesh, static_cast<std::size_t>(v)); }, mesh_edge);
  if (border.empty()) return {};
  return remesh_tools::border_stray(
      border, mesh_edge,
      remesh_tools::border_segments(
          result.quads.size() / 4, [](std::size_t) { return 4; },
          [&result](std::size_t f, int k) { return result.quads[4 * f + static_cast<std::size_t>(k)]; },
          [&result](int v) { return point_of(result.positions, v); }, border_edge),
      mean_quad_edge(result.positions, result.quads));
}

// Normal of every vertex: the sum of its quads' normals (the cross product
// of each quad's diagonals).
std::vector<Point> quad_vertex_normals(const std::vector<double>& positions, const std::vector<int>& quads) {
  using namespace remesh_tools::crossing_detail;
  std::vector<Point> normals(positions.size() / 3, Point{0, 0, 0});
  for (std::size_t f = 0; f + 3 < quads.size(); f += 4) {
    const Point n = cross(sub(point_of(positions, quads[f + 2]), point_of(positions, quads[f])),
                          sub(point_of(positions, quads[f + 3]), point_of(positions, quads[f + 1])));
    for (std::size_t k = 0; k < 4; ++k) {
      Point& sum = normals[static_cast<std::size_t>(quads[f + k])];
      sum = add(sum, n);
    }
  }
  return normals;
}

// Puts points near the work mesh onto it: where the line along the point's
// normal meets a work triangle facing the same way nearest to the point (so
// that a point between the two sides of a thin part stays on its own side,
// and points over a crease spread along it rather than gather on it);
// without such a meeting within `reach`, onto the nearest point of a
// triangle facing that way, else of any triangle within `reach`.
class SurfacePlacer {
 public:
  SurfacePlacer(const WorkMesh& mesh, double cell) {
    using namespace remesh_tools::crossing_detail;
    _vertices.resize(mesh.positions.size() / 3);
    for (std::size_t v = 0; v < _vertices.size(); ++v) _vertices[v] = point_of(mesh, v);
    _triangles.resize(mesh.triangles.size() / 3);
    std::vector<Box> boxes(_triangles.size());
    for (std::size_t t = 0; t < _triangles.size(); ++t) {
      for (std::size_t k = 0; k < 3; ++k) _triangles[t][k] = mesh.triangles[3 * t + k];
      boxes[t] = face_box(_vertices, {_triangles[t][0], _triangles[t][1], _triangles[t][2], _triangles[t][2]}, 0);
    }
    _grid.build(boxes, cell);
  }

  Point place(const Point& p, const Point& normal, double reach, double keep) {
    using namespace remesh_tools::crossing_detail;
    const double length = norm(normal);
    if (!(length > 0) || !(reach > 0) || !std::isfinite(reach)) return p;
    const Point n = mul(normal, 1 / length);
    _grid.query({sub(p, {reach, reach, reach}), add(p, {reach, reach, reach})}, _near);
    double best_ray = reach, best_near = reach * reach;
    Point on_ray = p, nearest = p;
    double best_any = reach * reach;
    Point nearest_any = p;
    bool hit = false, near = false;
    for (std::size_t t : _near) {
      const Point& a = _vertices[static_cast<std::size_t>(_triangles[t][0])];
      const Point& b = _vertices[static_cast<std::size_t>(_triangles[t][1])];
      const Point& c = _vertices[static_cast<std::size_t>(_triangles[t][2])];
      const Point e1 = sub(b, a), e2 = sub(c, a);
      const Point q = closest_on_triangle(p, a, b, c);
      const double d = dot(sub(q, p), sub(q, p));
      if (!(dot(cross(e1, e2), n) > 0)) {
        if (d < best_any) best_any = d, nearest_any = q;
        continue;
      }
      if (d < best_near) best_near = d, nearest = q, near = true;
      // Where the line p + x n meets the triangle (barycentrics u, v).
      const Point h = cross(n, e2);
      const double det = dot(e1, h);
      if (det == 0) continue;
      const Point s = sub(p, a);
      const double u = dot(s, h) / det;
      const Point r = cross(s, e1);
      const double v = dot(n, r) / det;
      const double x = dot(e2, r) / det;
      if (u >= 0 && v >= 0 && u + v <= 1 && std::abs(x) < best_ray) {
        best_ray = std::abs(x);
        on_ray = add(p, mul(n, x));
        hit = true;
      }
    }
    // Points already near the surface stay where the flat quads put them.
    if (std::min(best_near, best_any) <= keep * keep) return p;
    if (hit) return on_ray;
    return near ? nearest : nearest_any;
  }

 private:
  std::vector<Point> _vertices;
  std::vector<std::array<int, 3>> _triangles;
  remesh_tools::crossing_detail::BoxGrid _grid;
  std::vector<std::size_t> _near;
};

}  // namespace

// ---- Map::Compute

Outcome Map::Compute::prepare() {
  Outcome failure;
  if (enter("Map::Compute::prepare", failure)) return failure;
  if (detail::work_mesh(_mesh) == nullptr) return fail("no work mesh");
  _prepared = true;
  return Outcome();
}

#define KALVOR_SETTER(NAME, TYPE, BODY)                                          \
  Outcome Map::Compute::NAME(TYPE value) {                                       \
    Outcome failure;                                                             \
    if (enter("Map::Compute::" #NAME, failure, "(" + detail::number(value) + ")")) return failure; \
    if (!_prepared) return fail("Map::Compute::" #NAME " before prepare");       \
    if (!std::isfinite(static_cast<double>(value))) return fail(#NAME ": not finite"); \
    BODY return Outcome();                                                       \
  }

KALVOR_SETTER(set_adaptivity, double, (void)value;)
KALVOR_SETTER(set_anisotropy, double, (void)value;)
KALVOR_SETTER(set_target_edge_deviation, double, _edge_mode = 0; _edge_value = value;)
KALVOR_SETTER(set_target_edge_length, double, _edge_mode = 1; _edge_value = value;)
KALVOR_SETTER(set_target_edge_number, double, _edge_mode = 2; _edge_value = value;)
KALVOR_SETTER(set_target_face_number, int, if (value < 0) return fail("negative target face number");
              _face_number = value;)
KALVOR_SETTER(set_target_face_number_tolerance, int, _tolerance = value;)
#undef KALVOR_SETTER

Outcome Map::Compute::set_face_target_edge_length_scales(int triangle, double scale1, double scale2) {
  Outcome failure;
  if (enter("Map::Compute::set_face_target_edge_length_scales", failure)) return failure;
  WorkMesh* mesh = detail::work_mesh(_mesh);
  if (mesh == nullptr) return fail("no work mesh");
  if (triangle < 0 || triangle >= mesh->triangle_number()) return fail("face scale for a triangle outside the mesh");
  if (!std::isfinite(scale1) || !std::isfinite(scale2)) return fail("face scale not finite");
  if (!(scale1 > 0) || !(scale2 > 0)) return fail("face scale not positive");
  // One edge length per place: the geometric mean of the two.
  const double factor = std::sqrt(scale1 * scale2);
  if (!(factor >= kSmallestFaceScale && factor <= kLargestFaceScale))
    return fail("face scale outside " + detail::number(kSmallestFaceScale) + " to " +
                detail::number(kLargestFaceScale));
  if (_face_scales.size() != static_cast<std::size_t>(mesh->triangle_number()))
    _face_scales.assign(static_cast<std::size_t>(mesh->triangle_number()), 1.0f);
  _face_scales[static_cast<std::size_t>(triangle)] = static_cast<float>(factor);
  return Outcome();
}

Outcome Map::Compute::commit() {
  Outcome failure;
  if (enter("Map::Compute::commit", failure)) return failure;
  WorkMesh* mesh = detail::work_mesh(_mesh);
  if (mesh == nullptr) return fail("no work mesh");
  if (!_prepared) return fail("commit before prepare");
  if (!mesh->field_valid) return fail("no cross field: compute it before the quad map");

  detail::LongOperation operation("Map::Compute::commit", 3);
  double edge_length = -1.0;
  int request = -1;
  // Pure-quad extraction splits every face of the remesher's own result
  // into quads (3.5 each on typical meshes, with edges half as long): ask
  // for that share of the faces, or for edges twice as long.
  if (_face_number > 0) {
    request = std::max(1, static_cast<int>(std::lround(_face_number / 3.5)));
  } else if (_edge_mode >= 0) {
    const double diagonal = bounding_diagonal(*mesh);
    if (_edge_mode == 2)
      edge_length = _edge_value > 0 ? diagonal / _edge_value : -1.0;
    else
      edge_length = _edge_value * diagonal / 10.0;
    if (!(edge_length > 0)) return fail("target edge value must be positive");
    edge_length *= 2.0;
  }
  operation.note("face number " + std::to_string(_face_number) + ", tolerance " + std::to_string(_tolerance) +
                 ", edge length " + std::to_string(edge_length));
  std::vector<float> scales = vertex_scales(*mesh, _face_scales);
  if (!scales.empty()) operation.note("face scales given");
  detail::QuadResult result;
  std::string message;
  Outcome outcome;
  const int tolerance = _tolerance >= 0 ? _tolerance : std::max(1, _face_number / 10);
  // Of two sound results the one nearer the target count (with an edge
  // length asked: the one with fewer quads, as shorter runs only add some).
  auto better = [&](const detail::QuadResult& a, const detail::QuadResult& b) {
    const long long na = static_cast<long long>(a.quads.size() / 4), nb = static_cast<long long>(b.quads.size() / 4);
    return _face_number > 0 ? std::llabs(na - _face_number) < std::llabs(nb - _face_number) : na < nb;
  };
  int kept_request = request;  // the request of the result kept
  bool aligned = false;        // the result kept was held to the border
  bool fragile = false;        // requests near it lost the topology
  // A further run from the given factors `base` that may only improve the
  // result: one that fails (other than by an abort) leaves it as it is.
  // False when aborted.
  auto try_again = [&](int asked, const std::vector<float>& base, Local local, bool& finer,
                       bool* missed = nullptr) {
    if (missed != nullptr) *missed = true;
    detail::QuadResult other;
    std::string why;
    bool other_finer = false;
    bool ok = false;
    std::vector<float> with = base;
    try {
      ok = remesh(*mesh, edge_length, asked, with, local, operation, other, why, other_finer);
    } catch (const InstantMeshes::Retopologizer::TargetTooLarge&) {
      throw;
    } catch (const std::exception& e) {
      operation.note(std::string("further run failed: ") + e.what());
      return true;
    }
    if (!ok) {
      operation.note("further run failed: " + why);
      return why != "quad map aborted";
    }
    operation.note("further run: " + std::to_string(other.quads.size() / 4) + " quads");
    if (missed != nullptr) *missed = other_finer;
    if (result.quads.empty() || better(other, result)) {
      kept_request = asked;
      result = std::move(other);
      finer = other_finer;
      scales = std::move(with);
    }
    return true;
  };
  try {
    bool finer = false;
    const std::vector<float> given = scales;
    const bool curves = !mesh->curve_edges.empty();
    bool ok = false;
    try {
      ok = remesh(*mesh, edge_length, request, scales, Local::sharp, operation, result, message, finer);
    } catch (const InstantMeshes::Retopologizer::TargetTooLarge&) {
      throw;
    } catch (const std::exception& e) {
      // Lost the topology also with shorter edges: once more with the
      // local factors for holes only, then with all spread gently; the
      // first failure is the one reported.
      if (scales == given) throw;  // no local factors: nothing else to try
      const std::string lost = e.what();
      scales = given;
      result = detail::QuadResult();
      ok = true;
      if (curves) ok = try_again(request, given, Local::holes, finer);
      if (ok && result.quads.empty()) ok = try_again(request, given, Local::gentle, finer);
      if (!ok) message = "quad map aborted";
      if (ok && result.quads.empty()) throw std::runtime_error(lost);
    }
    // Shorter edges near the curves can make the lattice lose the topology
    // where it would keep it without them: after runs with shorter edges
    // everywhere, once more without them, the nearer count kept.
    if (ok && finer && curves && scales != given) {
      operation.note("shorter edges everywhere were needed: once more without shorter edges near the curves");
      ok = try_again(request, given, Local::holes, finer);
      if (!ok) message = "quad map aborted";
    }
    // A count missed because the edges had to be shorter is not asked again.
    if (ok && _face_number > 0 && !finer) {
      const int got = static_cast<int>(result.quads.size() / 4);
      // Scaling the request by a miss from lost faces asks for many times
      // the faces, and runs near the first lose them again.
      const bool off_count = std::abs(got - _face_number) > tolerance;
      const double area = off_count ? work_area(*mesh) : 0.0, covered = area > 0 ? quad_area(result) / area : 1.0;
      if (off_count && got < kLostFaces * _face_number * covered) {
        operation.note("got " + std::to_string(got) + " quads covering " + detail::number(100 * covered) +
                       " % of the input's area");
        throw std::runtime_error(
            "the " + std::to_string(got) + " quads for a target of " + std::to_string(_face_number) +
            " faces are far larger than asked and cover only " + detail::number(std::round(100 * covered)) +
            " % of the input's area: where the input is thinner than the quads its two sides fall onto one "
            "lattice and the faces there are lost (more faces, with quads shorter than the part is thick, or "
            "another engine may help)");
      }
      if (off_count) {
        operation.note("got " + std::to_string(got) + " quads, asking again");
        request = std::max(1, static_cast<int>(std::lround(static_cast<double>(request) * _face_number / got)));
        bool missed = false;
        ok = try_again(request, scales, Local::none, finer, &missed);
        // Whether the lattice keeps thin parts and narrow holes turns on how
        // it falls at the given length: where it lost them at the corrected
        // request (the run failed or had to shorten its edges) and the count
        // still misses, requests a few per cent to either side are tried,
        // nearest first, until one lands within the tolerance.
        const int asked = request;
        for (int k = 1; ok && missed && k <= 2 * kNearbyRequests; ++k) {
          if (std::abs(static_cast<int>(result.quads.size() / 4) - _face_number) <= tolerance) break;
          request = nearby_try(k, asked, 0).request;
          operation.note("the lattice lost the topology: asking for " + std::to_string(request));
          fragile = true;
          ok = try_again(request, scales, Local::none, finer);
        }
        if (!ok) message = "quad map aborted";
      }
    }
    // Quads that stop short of an open work mesh's border (the lattice runs
    // across it and the cells it cuts are left out): once more with the
    // field and the lattice held to the border, kept when its border follows
    // the work mesh's; a count that misses by more than the tolerance is
    // asked again with the request scaled by the miss (the nearer one that
    // follows kept). Not the first choice: held to the borders of holes
    // about a quad edge apart, the lattice loses them on many runs; nor where
    // requests near the kept one lost the topology (`fragile`).
    if (ok && !fragile) {
      const remesh_tools::BorderStray was = border_stray(*mesh, result);
      // A run held to the border at `asked`: its quads, factors and whether
      // it followed the border; false when aborted.
      auto held = [&](int asked, detail::QuadResult& other, std::vector<float>& with, bool& other_finer,
                      bool& follows) {
        follows = false;
        std::string why;
        with = scales;
        bool done = false;
        try {
          done = remesh(*mesh, edge_length, asked, with, Local::none, operation, other, why, other_finer, true);
        } catch (const InstantMeshes::Retopologizer::TargetTooLarge&) {
          throw;
        } catch (const std::exception& e) {
          why = e.what();
        }
        if (!done) {
          operation.note("that run failed: " + why);
          return why != "quad map aborted";
        }
        const remesh_tools::BorderStray now = border_stray(*mesh, other);
        operation.note("that run gave " + std::to_string(other.quads.size() / 4) + " quads, the border " +
                       detail::number(now.farthest) + " mean edges inside");
        follows = now.far == 0;
        return true;
      };
      if (was.far > 0) {
        operation.note("the quads' border lies " + detail::number(was.farthest) +
                       " mean edges inside the work mesh's border: once more held to the border");
        detail::QuadResult other;
        std::vector<float> with;
        bool other_finer = false, follows = false;
        ok = held(kept_request, other, with, other_finer, follows);
        const int got = static_cast<int>(other.quads.size() / 4);
        if (ok && follows && _face_number > 0 && !other_finer && std::abs(got - _face_number) > tolerance) {
          const int asked =
              std::max(1, static_cast<int>(std::lround(static_cast<double>(kept_request) * _face_number / got)));
          detail::QuadResult again;
          std::vector<float> again_with;
          bool again_finer = false, again_follows = false;
          ok = held(asked, again, again_with, again_finer, again_follows);
          if (ok && again_follows && better(again, other)) {
            other = std::move(again);
            with = std::move(again_with);
            other_finer = again_finer;
            kept_request = asked;
          }
        }
        if (ok && follows) {
          result = std::move(other);
          scales = std::move(with);
          finer = other_finer;
          aligned = true;
        }
        if (!ok) message = "quad map aborted";
      }
    }
    if (!ok) outcome = fail(message);
  } catch (const InstantMeshes::Retopologizer::TargetTooLarge& e) {
    // The remesher was asked for a share of the quads: name the caller's own.
    if (_face_number > 0)
      outcome = fail("quad map: the target of " + std::to_string(_face_number) +
                     " faces needs more memory than can be used; the largest target that fits is " +
                     std::to_string(static_cast<long long>(e.largest * 3.5)) + " faces");
    else
      outcome = fail(std::string("quad map: ") + e.what());
  } catch (const std::exception& e) {
    outcome = fail(std::string("quad map: ") + e.what());
  }
  if (outcome.ok()) {
    // Quads left crossing on two sides of a thin part are for the caller to
    // judge where it puts them onto its own mesh.
    bool settled = true, nearby = false;
    OwnCrossings left = settle_result(*mesh, edge_length, kept_request, scales, aligned, _face_number, tolerance,
                                      fragile, operation, result, settled, nearby);
    // Not where requests near it lose the topology or one of them was taken
    // for the crossing quads.
    if (settled && !fragile && !nearby)
      settled = cover_curves(*mesh, edge_length, kept_request, scales, aligned, _face_number, tolerance, left,
                             operation, result);
    if (settled) place_corners(*mesh, left, result, operation);
    if (!settled) outcome = fail("quad map aborted");
  }
  if (outcome.ok()) {
    mesh->map = std::move(result);
    mesh->mapped = true;
    operation.note("quads " + std::to_string(mesh->map.quads.size() / 4));
  }
  operation.finish(outcome);
  return outcome;
}

// ---- Export::QuadMesh

Outcome Export::QuadMesh::set_refinement_level(int level) {
  Outcome failure;
  if (enter("Export::QuadMesh::set_refinement_level", failure, "(" + std::to_string(level) + ")")) return failure;
  if (level < 1 || level > 64) return fail("refinement level must lie between 1 and 64");
  _level = level;
  return Outcome();
}

Outcome Export::QuadMesh::extract() {
  Outcome failure;
  if (enter("Export::QuadMesh::extract", failure)) return failure;
  WorkMesh* mesh = detail::work_mesh(_mesh);
  if (mesh == nullptr) return fail("no work mesh");
  if (!mesh->mapped) return fail("no quad map to export");
  const std::vector<double>& P = mesh->map.positions;
  const std::vector<int>& Q = mesh->map.quads;
  const long long L = _level;
  if (static_cast<long long>(Q.size()) * L * L > (1LL << 28)) return fail("refined quad mesh too large");
  _positions = P;
  _quads.clear();
  _quads.reserve(Q.size() * static_cast<std::size_t>(L * L));
  const int n = _level;
  // New points farther than half a small quad edge from the work mesh go
  // onto it: a coarse quad over a curved or creased place stands off the
  // surface by more than its small quads' edges, which would leave their
  // points off the input.
  std::optional<SurfacePlacer> placer;
  double keep = 0;          // points nearer the surface than this stay
  std::vector<Point> flat;  // each new point as the flat quads put it
  std::vector<Point> normals;  // per map vertex, from its quads
  if (n > 1 && !Q.empty()) {
    keep = 0.5 * mean_quad_edge(P, Q) / n;
    placer.emplace(*mesh, 2 * keep);
    normals = quad_vertex_normals(P, Q);
  }
  auto add_point = [&](const int* corners, double s, double t) {
    const double w[4] = {(1 - s) * (1 - t), s * (1 - t), s * t, (1 - s) * t};
    Point p{0, 0, 0}, normal{0, 0, 0};
    for (int i = 0; i < 4; ++i)
      for (std::size_t k = 0; k < 3; ++k) {
        p[k] += w[i] * P[3 * static_cast<std::size_t>(corners[i]) + k];
        if (placer) normal[k] += w[i] * normals[static_cast<std::size_t>(corners[i])][k];
      }
    flat.push_back(p);
    if (placer) {
      // The corners lie on the surface: the place sought is no farther.
      double reach = 0;
      for (int i = 0; i < 4; ++i) reach = std::max(reach, distance(p, point_of(P, corners[i])));
      p = placer->place(p, normal, reach, keep);
    }
    _positions.insert(_positions.end(), p.begin(), p.end());
    return static_cast<int>(_positions.size() / 3 - 1);
  };
  // Inner points of each side, shared by the two quads along it, stored
  // from the smaller to the larger corner index.
  std::map<std::pair<int, int>, std::vector<int>> sides;
  for (std::size_t f = 0; f < Q.size(); f += 4) {
    const int* q = &Q[f];
    // grid[i][j]: point at s = i / n, t = j / n over corners q0 (0,0), q1 (1,0), q2 (1,1), q3 (0,1).
    std::vector<int> grid(static_cast<std::size_t>((n + 1) * (n + 1)), -1);
    auto at = [&](int i, int j) -> int& { return grid[static_cast<std::size_t>(i * (n + 1) + j)]; };
    at(0, 0) = q[0];
    at(n, 0) = q[1];
    at(n, n) = q[2];
    at(0, n) = q[3];
    // Sides: (corner a, corner b, grid walk from a to b).
    const int ends[4][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
    for (int s = 0; s < 4 && n > 1; ++s) {
      const int a = q[ends[s][0]], b = q[ends[s][1]];
      auto key = std::minmax(a, b);
      auto it = sides.find(key);
      if (it == sides.end()) {
        std::vector<int> inner;
        for (int i = 1; i < n; ++i) {
          const double x = static_cast<double>(i) / n;
          const int ends_ab[4] = {key.first, key.second, key.second, key.first};
          inner.push_back(add_point(ends_ab, x, 0.0));
        }
        it = sides.emplace(key, std::move(inner)).first;
      }
      for (int i = 1; i < n; ++i) {
        const int id = it->second[static_cast<std::size_t>(a < b ? i - 1 : n - 1 - i)];
        switch (s) {
          case 0: at(i, 0) = id; break;
          case 1: at(n, i) = id; break;
          case 2: at(n - i, n) = id; break;
          default: at(0, n - i) = id; break;
        }
      }
    }
    for (int i = 1; i < n; ++i)
      for (int j = 1; j < n; ++j)
        at(i, j) = add_point(q, static_cast<double>(i) / n, static_cast<double>(j) / n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) _quads.insert(_quads.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
  }
  // Where placed points make small quads cross that did not cross on the
  // flat quads (a coarse quad over a thin or strongly bent place), the new
  // points of those quads go back towards where the flat quads put them,
  // half of the way left at a time, all of it after three times.
  if (placer) {
    const std::size_t first = P.size() / 3;
    const std::vector<double> placed(_positions.begin() + static_cast<std::ptrdiff_t>(3 * first), _positions.end());
    std::vector<int> steps(flat.size(), 0);
    auto positions_of = [&](bool flat_points) {
      std::vector<remesh_tools::CrossVec> pos(_positions.size() / 3);
      for (std::size_t v = 0; v < pos.size(); ++v)
        pos[v] = flat_points && v >= first ? flat[v - first] : point_of(_positions, static_cast<int>(v));
      return pos;
    };
    std::vector<remesh_tools::CrossFace> faces(_quads.size() / 4);
    for (std::size_t f = 0; f < faces.size(); ++f)
      for (std::size_t k = 0; k < 4; ++k) faces[f][k] = _quads[4 * f + k];
    auto crossing = [&](const std::vector<remesh_tools::CrossVec>& pos) {
      std::set<std::pair<int, int>> pairs;
      for (auto [a, b] : remesh_tools::find_crossing_faces(pos, faces)) pairs.insert(std::minmax(a, b));
      return pairs;
    };
    const std::set<std::pair<int, int>> before = crossing(positions_of(true));
    for (int round = 0; round < 6; ++round) {
      std::set<std::size_t> back;
      for (const auto& pair : crossing(positions_of(false))) {
        if (before.count(pair)) continue;
        for (int f : {pair.first, pair.second})
          for (int v : faces[static_cast<std::size_t>(f)])
            if (static_cast<std::size_t>(v) >= first && steps[static_cast<std::size_t>(v) - first] < 3)
              back.insert(static_cast<std::size_t>(v) - first);
      }
      if (back.empty()) break;
      for (std::size_t i : back) {
        const int step = ++steps[i];
        const double w = step >= 3 ? 1.0 : 1.0 - std::pow(0.5, step);
        for (std::size_t k = 0; k < 3; ++k)
          _positions[3 * (first + i) + k] = (1 - w) * placed[3 * i + k] + w * flat[i][k];
      }
    }
  }
  _extracted = true;
  return Outcome();
}

template <class T>
Outcome Export::QuadMesh::vertex_positions(ArrayT<Vector3T<T>>& positions) {
  Outcome failure;
  if (enter("Export::QuadMesh::vertex_positions", failure)) return failure;
  if (!_extracted) return fail("vertex positions before extract");
  Vector3T<T>* out = positions.resize(_positions.size() / 3);
  for (std::size_t i = 0; i < _positions.size() / 3; ++i)
    out[i] = {static_cast<T>(_positions[3 * i]), static_cast<T>(_positions[3 * i + 1]),
              static_cast<T>(_positions[3 * i + 2])};
  return Outcome();
}

template <class I>
Outcome Export::QuadMesh::quad_indices(ArrayT<I>& indices) {
  Outcome failure;
  if (enter("Export::QuadMesh::quad_indices", failure)) return failure;
  if (!_extracted) return fail("quad indices before extract");
  I* out = indices.resize(_quads.size());
  for (std::size_t i = 0; i < _quads.size(); ++i) out[i] = static_cast<I>(_quads[i]);
  return Outcome();
}

int Export::QuadMesh::symmetry_cut_number() const {
  detail::log_call("Export::QuadMesh::symmetry_cut_number");
  std::vector<std::vector<std::pair<int, int>>> cuts;
  return detail::scripted_cuts(cuts) ? static_cast<int>(cuts.size()) : 0;
}

template <class I>
Outcome Export::QuadMesh::symmetry_cut_edge_indices(int cut, ArrayT<I>& indices) {
  Outcome failure;
  if (enter("Export::QuadMesh::symmetry_cut_edge_indices", failure, "(" + std::to_string(cut) + ")")) return failure;
  std::vector<std::vector<std::pair<int, int>>> cuts;
  detail::scripted_cuts(cuts);
  if (cut < 0 || cut >= static_cast<int>(cuts.size())) return fail("no symmetry cut " + std::to_string(cut));
  const auto& edges = cuts[static_cast<std::size_t>(cut)];
  I* out = indices.resize(2 * edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    out[2 * i] = static_cast<I>(edges[i].first);
    out[2 * i + 1] = static_cast<I>(edges[i].second);
  }
  return Outcome();
}

template KALVOR_API Outcome Export::QuadMesh::vertex_positions<double>(ArrayT<Vector3T<double>>&);
template KALVOR_API Outcome Export::QuadMesh::quad_indices<int>(ArrayT<int>&);
template KALVOR_API Outcome Export::QuadMesh::symmetry_cut_edge_indices<int>(int, ArrayT<int>&);

}  // namespace Kalvor
