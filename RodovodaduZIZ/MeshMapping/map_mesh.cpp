/*
 * Carries the vertices of one mesh onto the surface of another and lets those that may move settle
 * there. The MeshMapper constructor runs the whole job: it copies the meshes, marks pinned
 * vertices, projects by closest point, then hands _src_positions to the expansion and the 3-D
 * relaxation, which update it in place. Both relaxations index by the face of a position, so a
 * failed or interrupted projection ends the constructor early, and positions_valid later tells
 * get_mapped_mesh whether there is anything to write. The 3-D relaxation alternates a parallel
 * search that only reads positions with a loop that commits them.
 */
#include "map_mesh.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "MeshPathUtils/mesh_path_tools.h"
#include "Programming/message.h"
#include "Programming/progress.h"

namespace Nomo {

namespace {

using V3d = GeVector3<double>;

constexpr double kNoLimit = 1.0e30;
// Used as a vertex index by compute_free_region, so a source with 61358 vertices or fewer has no
// such vertex and the debug region stays empty.
constexpr int kFreeRegionSeed = 61358;
// Smaller loops run on the calling thread: starting a team costs more.
constexpr int kParallelMinimum = 256;

// Upper bound on the team size of the loops here, none of which sets its own thread count. Buffers
// sized from it therefore have a slot for each value of thread_number.
int thread_count() {
#ifdef _OPENMP
  return omp_get_max_threads();
#else
  return 1;
#endif
}

int thread_number() {
#ifdef _OPENMP
  return omp_get_thread_num();
#else
  return 0;
#endif
}

bool interrupt_requested(Interrupter* interrupter) { return interrupter != nullptr && interrupter->interrupt_requested(); }

V3d widen(const GePoint3<float>& p) { return V3d(p.x, p.y, p.z); }

// Walk length of one vertex, kept between iterations, and its successful searches since the last
// failure or growth. During the parallel search only the thread that handles the vertex touches
// its record.
struct StepRecord {
  float step = 0.0f;
  int successes = 0;
};

// q |X|^2 + L.X of one vertex term as a function of the moved vertex's point X.
struct EnergyTerm {
  // The constant part of the energy is left out, since it does not change which candidate is
  // lowest.
  double q = 0.0;
  V3d L;
};

// What the 3-D search reads: fixed while an iteration's search loop runs.
struct SearchContext {
  const MeshMapper& mapper;
  const MeshTopology& src;
  const MeshTopology& dst;
  // Refers to the mapper's own positions, so the search sees what the previous iteration
  // committed. Writing to them during the search would make the result depend on thread order.
  const std::vector<TriangleInterpolant>& positions;
  const std::vector<bool>& constrained;
  const std::vector<GePoint3<float>>& points;
  bool quad_energy;
  // Distance a constrained vertex may keep from its own source point; at zero or less it does not
  // move at all.
  double x;
  double largest_step;
};

// Term of vertex w (ring `ring`, n entries) as a function of r's point.
EnergyTerm vertex_energy_term(bool quad_energy, int w, int r, const std::vector<GePoint3<float>>& P, const int* ring,
                              int n) {
  EnergyTerm term;
  if (n <= 0) return term;
  if (quad_energy && n == 4) {
    const V3d pw = widen(P[w]);
    // Opposite neighbours lie two places apart in a ring of four, so the pairs are (0, 2) and (1,
    // 3). A pair with a negative id at either end adds nothing.
    for (int pair = 0; pair < 2; ++pair) {
      const int f = ring[pair], s = ring[pair + 2];
      if (f < 0 || s < 0) continue;
      const V3d pf = widen(P[f]), ps = widen(P[s]);
      // The term of a pair is |pw - (pf + ps) / 2|^2. With X in place of pw it expands to |X|^2 -
      // (pf + ps).X plus a constant.
      if (r == w) {
        term.q += 1.0;
        term.L -= pf + ps;
      }
      // With X as one end the term becomes |X / 2 + ps / 2 - pw|^2, whose parts in X are 0.25
      // |X|^2 and (ps / 2 - pw).X. The other end is symmetric.
      if (r == f) {
        term.q += 0.25;
        term.L += ps * 0.5 - pw;
      }
      if (r == s) {
        term.q += 0.25;
        term.L += pf * 0.5 - pw;
      }
    }
    // Averages the two pairs, so a full ring seen from its centre has q = 1, the same scale as the
    // spring term below.
    term.q *= 0.5;
    term.L *= 0.5;
    return term;
  }
  // The spring term of w is the mean of |pw - pi|^2 over its ring. For two neighbours at x = 1 and
  // x = 3, seen from w, q = 1 and L.x = -4, which is lowest at x = 4 / 2 = 2, their mean.
  const double inv = 1.0 / n;
  if (r == w) {
    V3d sum;
    for (int i = 0; i < n; ++i)
      if (ring[i] >= 0) sum += widen(P[ring[i]]);
    term.q = 1.0;
    term.L = sum * (-2.0 * inv);
    return term;
  }
  // A vertex that occurs several times in the ring counts that many times; one that is absent
  // leaves the term at zero.
  int k = 0;
  for (int i = 0; i < n; ++i) k += ring[i] == r ? 1 : 0;
  if (k > 0) {
    term.q = k * inv;
    term.L = widen(P[w]) * (-2.0 * k * inv);
  }
  return term;
}

// Best of eight walks around r's position and the position itself; adapts
// r's step. Returns the best position and its direction ((0, 0): stay).
TriangleInterpolant search_best_position(const SearchContext& ctx, int r, StepRecord& record,
                                         std::vector<int>& ring_buffer, std::vector<int>& neighbour_buffer,
                                         double direction[2]) {
  // Collects the terms that depend on r: its own and those of its ring neighbours. The other
  // points stay fixed for the iteration, so they add up to one quadratic in X, and each candidate
  // then costs only a squared length and a dot product.
  const int n = ctx.mapper.src_vertex_ring(r, ring_buffer);
  EnergyTerm energy = vertex_energy_term(ctx.quad_energy, r, r, ctx.points, ring_buffer.data(), n);
  for (int i = 0; i < n; ++i) {
    const int w = ring_buffer[i];
    if (w < 0) continue;
    const int m = ctx.mapper.src_vertex_ring(w, neighbour_buffer);
    const EnergyTerm t = vertex_energy_term(ctx.quad_energy, w, r, ctx.points, neighbour_buffer.data(), m);
    energy.q += t.q;
    energy.L += t.L;
  }
  auto evaluate = [&](const GePoint3<float>& X) {
    const V3d p = widen(X);
    return energy.q * p.length_squared() + energy.L.dot(p);
  };
  const bool is_constrained = ctx.constrained[r];
  const GePoint3<float>& own = ctx.src.vertex(r);
  // The tolerance is measured from the vertex's own source point, not from its first projection. A
  // free vertex accepts every point.
  auto acceptable = [&](const GePoint3<float>& X) {
    return !is_constrained || !(static_cast<double>((X - own).length()) > ctx.x);
  };

  const TriangleInterpolant& p = ctx.positions[r];
  // Index 8 means staying at p, so the result is defined even when no walk reaches an acceptable
  // point.
  TriangleInterpolant best_pos = p;
  double best = 1.0e30;
  int best_index = 8;
  direction[0] = direction[1] = 0.0;
  const double c45 = std::cos(M_PI / 4.0), s45 = std::sin(M_PI / 4.0);
  double dx = 1.0, dy = 0.0;
  for (int k = 0; k < 8; ++k) {
    const TriangleInterpolant candidate = walk_on_surface(ctx.dst, p, dx, dy, record.step);
    if (candidate.face() >= 0) {
      const GePoint3<float> X = candidate.get_position(ctx.dst);
      if (acceptable(X)) {
        const double E = evaluate(X);
        if (E < best) {
          best = E;
          best_pos = candidate;
          best_index = k;
          direction[0] = dx;
          direction[1] = dy;
        }
      }
    }
    // Turns the direction by 45 degrees; from (1, 0) the eight rounds cover the full circle.
    const double rx = dx * c45 - dy * s45, ry = dx * s45 + dy * c45;
    dx = rx;
    dy = ry;
  }
  const GePoint3<float>& X = ctx.points[r];
  // Staying wins a tie, so a vertex does not drift where the energy is level. A constrained vertex
  // whose present point is beyond the tolerance skips this and takes the best acceptable walk, if
  // there is one.
  if (acceptable(X) && evaluate(X) <= best) {
    best_pos = p;
    best_index = 8;
    direction[0] = direction[1] = 0.0;
  }
  Message::assert_condition(best_pos.face() >= 0, "best_pos.face() >= 0", __FILE__, __LINE__);

  // A stay halves the step so that the next search looks closer, and two moves in a row lengthen
  // it by half up to the cap. From 0.04 with a cap of 0.1, two moves give 0.06, and a stay after
  // that gives 0.03.
  if (best_index == 8) {
    record.step = static_cast<float>(record.step * 0.5);
    record.successes = 0;
  } else if (++record.successes == 2) {
    record.step = static_cast<float>(std::min(ctx.largest_step, record.step * 1.5));
    record.successes = 0;
  }
  return best_pos;
}

// One Jacobi iteration of the 3-D relaxation; returns the largest move.
double optimize_3d_iteration(const SearchContext& ctx, std::vector<TriangleInterpolant>& positions,
                             std::vector<GePoint3<float>>& P, std::vector<StepRecord>& steps,
                             std::vector<std::vector<int>>& ring_buffers, double relaxation) {
  const int nv = static_cast<int>(positions.size());
#pragma omp parallel for schedule(static) if (nv > kParallelMinimum)
  // P must be the vector that ctx.points refers to. It is refreshed here and then left alone, so
  // each search sees its neighbours where the previous iteration put them.
  for (int v = 0; v < nv; ++v) P[v] = positions[v].get_position(ctx.dst);

  std::vector<TriangleInterpolant> buffer(static_cast<std::size_t>(nv));
#pragma omp parallel for schedule(static) if (nv > kParallelMinimum)
  for (int v = 0; v < nv; ++v) {
    if (ctx.x <= 0.0 && ctx.constrained[v]) {
      buffer[v] = positions[v];
      continue;
    }
    // Each thread owns two buffers, because the ring of v and the ring of one of its neighbours
    // are in use at the same time.
    const int tid = thread_number();
    // Read before the search, which may change the record: the relaxed walk has to scale the step
    // that was actually tested.
    const double t = steps[v].step;
    double direction[2];
    const TriangleInterpolant position =
        search_best_position(ctx, v, steps[v], ring_buffers[2 * tid], ring_buffers[2 * tid + 1], direction);
    Message::assert_condition(position.face() >= 0, "position.face() >= 0", __FILE__, __LINE__);
    if (direction[0] != 0.0 || direction[1] != 0.0) {
      // Walks only part of the way in the winning direction: a tested step of 0.2 with relaxation
      // 0.5 moves the vertex by 0.1. Neighbours move in the same iteration without seeing each
      // other's move, and damping keeps them from overshooting together.
      buffer[v] = walk_on_surface(ctx.dst, positions[v], direction[0], direction[1], relaxation * t);
      Message::assert_condition(buffer[v].face() >= 0, "buffer[v].face() >= 0", __FILE__, __LINE__);
      if (buffer[v].face() < 0) buffer[v] = positions[v];
    } else {
      buffer[v] = position.face() >= 0 ? position : positions[v];
    }
  }

  double largest = 0.0;
#pragma omp parallel for schedule(static) reduction(max : largest) if (nv > kParallelMinimum)
  // Commits only after the search loop has ended for all vertices. P still holds the old points,
  // which gives the length of each move.
  for (int v = 0; v < nv; ++v) {
    if (!(ctx.x > 0.0 || !ctx.constrained[v])) continue;
    const GePoint3<float> moved = buffer[v].get_position(ctx.dst);
    largest = std::max(largest, static_cast<double>((moved - P[v]).length()));
    positions[v] = buffer[v];
  }
  return largest;
}

}  // namespace

MeshMapper::MeshMapper(const MeshTopology& src, const MeshTopology& dst, bool quad_energy, int num_expansion_iterations,
                       int num_3d_iterations, int num_constrained, double constrained_tolerance,
                       Interrupter* interrupter, bool debug)
    : _debug_free_region(debug), _interrupter(interrupter) {
  const double a = src.average_edge_length();
  // Turns the relative tolerance into a length: an average edge of 2 and a tolerance of 0.05 allow
  // 0.1.
  const double x = a * constrained_tolerance;
  dst.get_triangulated(_dst_topo);
  _src_topo = src;
  // Later stages walk the vertex rings of both meshes, so these must be current before any of them
  // runs.
  for (MeshTopology* mesh : {&_src_topo, &_dst_topo}) {
    mesh->set_maintain_vertex_neighbours(true);
    mesh->update_vertex_neighbours();
  }
  if (interrupted()) return;
  const int nv = _src_topo.num_vertices();

  if (num_constrained > 0) {
    _src_is_constrained.assign(static_cast<std::size_t>(nv), false);
    // A count above the number of vertices pins them all.
    for (int i = 0; i < std::min(num_constrained, nv); ++i) _src_is_constrained[i] = true;
    std::vector<int> free_region;
    if (_debug_free_region) {
      // Has to follow the marking above, because it reads those flags before it narrows the free
      // set.
      compute_free_region(free_region);
      Message::print_debug("Num Free : %d\n", static_cast<int>(free_region.size()));
    }
    _src_positions.assign(static_cast<std::size_t>(nv), TriangleInterpolant::invalid());
    if (!project_src_vertices(true)) return;
    if (interrupted()) return;
    // With no tolerance and every vertex pinned nothing could move, so both relaxations are
    // skipped.
    if (x > 0.0 || num_constrained < nv) {
      if (num_expansion_iterations > 0) {
        run_expansion(num_expansion_iterations);
        if (interrupted()) return;
      }
      if (num_3d_iterations > 0) {
        const auto start = std::chrono::steady_clock::now();
        optimize_using_3d(quad_energy, num_3d_iterations, x);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        Message::print_info("optimize_using_3d : %.1f ms\n", ms);
      }
    }
    if (_debug_free_region) write_free_region(free_region);
    return;
  }

  // Constrained-source mode: pin the destination's vertices into the source.
  Message::assert_condition(num_3d_iterations == 0, "num_3d_iterations == 0", __FILE__, __LINE__);
  // The source is the projection target here, and project_mesh_vertices asserts that its target
  // has a tree.
  _src_topo.build_bvh(5);
  std::vector<TriangleInterpolant> dst_on_src(static_cast<std::size_t>(_dst_topo.num_vertices()));
  project_mesh_vertices(_src_topo, _dst_topo, std::vector<bool>(), true, dst_on_src, _interrupter);
  if (interrupted()) return;
  for (const TriangleInterpolant& p : dst_on_src)
    if (p.face() < 0) {
      Message::print_error("map_mesh: a destination vertex has no position on the source\n");
      return;
    }
  // Both arrays start at the size of the original source; build_constrained_source lengthens them
  // as it appends vertices.
  _src_positions.assign(static_cast<std::size_t>(nv), TriangleInterpolant::invalid());
  _src_is_constrained.assign(static_cast<std::size_t>(nv), false);
  build_constrained_source(dst_on_src);
  // Pinned vertices already sit on destination corners, so only the free ones are projected.
  if (!project_src_vertices(false)) return;
  if (interrupted()) return;
  run_expansion(num_expansion_iterations);
}

MeshMapper::~MeshMapper() = default;

bool MeshMapper::interrupted() const { return interrupt_requested(_interrupter); }

bool MeshMapper::positions_valid() const {
  // A size mismatch means the constructor stopped before it had set up the positions.
  if (_src_positions.size() != static_cast<std::size_t>(_src_topo.num_vertices())) return false;
  for (const TriangleInterpolant& p : _src_positions) {
    if (p.type() != TriangleInterpolant::TRIANGLE || p.face() >= _dst_topo.num_faces()) return false;
    if (!std::isfinite(p.face_u()) || !std::isfinite(p.face_v())) return false;
  }
  return true;
}

int MeshMapper::src_vertex_ring(int v, std::vector<int>& buffer) const {
  const auto& ring = _src_topo.vertex_neighbours(v);
  const int n = static_cast<int>(ring.size());
  // The buffer only grows, so entries past the returned count may be left from another vertex;
  // callers must use the count, not the buffer's size.
  if (static_cast<int>(buffer.size()) < n) buffer.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) buffer[i] = ring[i].vertex;
  return n;
}

void project_mesh_vertices(const MeshTopology& target, const MeshTopology& points, const std::vector<bool>& selection,
                           bool selected, std::vector<TriangleInterpolant>& positions, Interrupter* interrupter) {
  const MeshTopology& src_mesh = target;
  const int num_dst_vertices = points.num_vertices();
  Message::assert_condition(src_mesh.has_bvh(), "src_mesh.has_bvh()", __FILE__, __LINE__);
  const bool triangles = src_mesh.num_faces() > 0 && src_mesh.face_size(0) == 3;
  Message::assert_condition(triangles, "src_mesh.face_size(0) == 3", __FILE__, __LINE__);
  const bool sized = static_cast<int>(positions.size()) == num_dst_vertices;
  Message::assert_condition(sized, "size(dst_positions) == num_dst_vertices", __FILE__, __LINE__);
  // Leaves the positions as they were when the array does not match or the target has no faces.
  if (!sized || src_mesh.num_faces() == 0) return;
  const bool all = selection.empty();
  if (!all && static_cast<int>(selection.size()) < num_dst_vertices) return;

  std::unique_ptr<Progress> progress;
  if (num_dst_vertices > 0) progress = std::make_unique<Progress>("Projecting", num_dst_vertices, 79);
  int done = 0;
#pragma omp parallel for schedule(static) if (num_dst_vertices > kParallelMinimum)
  for (int v = 0; v < num_dst_vertices; ++v) {
    // An OpenMP loop cannot be left with break, so after an interrupt the remaining vertices are
    // passed over and keep their old entries. Callers have to poll the interrupter before they use
    // the positions.
    if (interrupt_requested(interrupter)) continue;
    if (!all && selection[v] != selected) continue;
    int face = -1, sub_index = -1;
    GePoint3<float> closest;
    GeVector3<float> normal;
    float uv[2] = {0.0f, 0.0f};
    src_mesh.find_closest_point(points.vertex(v), kNoLimit, face, sub_index, closest, normal, uv);
    if (face >= 0) {
      const int triangle_index = face;
      Message::assert_condition(src_mesh.face_size(triangle_index) == 3, "src_mesh.face_size(triangle_index) == 3",
                                __FILE__, __LINE__);
      positions[v] = TriangleInterpolant(face, static_cast<double>(uv[0]), static_cast<double>(uv[1]));
    } else {
      positions[v] = TriangleInterpolant::invalid();
    }
#pragma omp critical(nomo_map_mesh_progress)
    // The counter and the progress object are shared by the team, so both are used only inside the
    // critical section.
    progress->update(++done);
  }
}

bool MeshMapper::project_src_vertices(bool constrained_first) {
  // The face tree (kept when present) serves every projection below.
  _dst_topo.build_bvh(5);
  bool placed = true;
  // Pinned vertices get their own pass, which lets a failure among them be found before the free
  // ones are projected. In constrained-source mode build_constrained_source has already placed
  // them.
  if (constrained_first) {
    project_mesh_vertices(_dst_topo, _src_topo, _src_is_constrained, true, _src_positions, _interrupter);
    if (interrupted()) return false;
    for (int i = 0; i < static_cast<int>(_src_positions.size()); ++i)
      if (_src_is_constrained[i] && _src_positions[i].face() < 0) {
        Message::assert_condition(false, "false", __FILE__, __LINE__);
        placed = false;
        break;
      }
  }
  project_mesh_vertices(_dst_topo, _src_topo, _src_is_constrained, false, _src_positions, _interrupter);
  if (interrupted()) return false;
  for (const TriangleInterpolant& p : _src_positions)
    if (p.face() < 0) {
      Message::assert_condition(false, "false", __FILE__, __LINE__);
      placed = false;
      break;
    }
  for (const TriangleInterpolant& p : _src_positions) {
    Message::assert_condition(!std::isnan(p.face_u()), "!isnan(_src_positions[i].face_u())", __FILE__, __LINE__);
    Message::assert_condition(p.face() < _dst_topo.num_faces(), "_src_positions[i].face() < _dst_topo.num_faces()",
                              __FILE__, __LINE__);
  }
  if (!placed) Message::print_error("map_mesh: a source vertex has no position on the destination\n");
  return placed;
}

void MeshMapper::build_constrained_source(const std::vector<TriangleInterpolant>& dst_on_src) {
  const MeshTopology& src = _src_topo;
  MeshTopology rebuilt;
  rebuilt.set_maintain_vertex_neighbours(false);
  // Original vertices go in first and keep their indices, so the old faces can be copied as they
  // are and inserted vertices follow at the end.
  for (int i = 0; i < src.num_vertices(); ++i) rebuilt.add_vertex(src.vertex(i));
  std::vector<int> polygon_constraints(static_cast<std::size_t>(src.num_faces()), -1);
  std::vector<bool>& src_is_constrained = _src_is_constrained;

  for (int b = 0; b < _dst_topo.num_vertices(); ++b) {
    // Receives the corner of dst_poly at which b sits; it becomes the pinned position below.
    int j = -1;
    const int dst_poly = _dst_topo.get_vertex_face(b, j);
    Message::assert_condition(dst_poly >= 0, "dst_poly >= 0", __FILE__, __LINE__);
    const TriangleInterpolant& on_src = dst_on_src[b];
    const int src_poly = on_src.face();
    if (dst_poly < 0 || j < 0 || src_poly < 0) continue;
    Message::assert_condition(src.face_size(src_poly) == 3, "src.face_size(src_poly) == 3", __FILE__, __LINE__);
    if (src.face_size(src_poly) < 3) continue;
    const double u = on_src.face_u(), v = on_src.face_v();
    const std::vector<int>& F = src.face(src_poly);
    int constrained_vertex;
    const double tol = 1e-5;
    // A destination vertex that lands on a source corner pins that corner instead of adding a
    // vertex on top of it, which would make slivers. For example, u = 0.999995 and v = 0 differ
    // from (1, 0) by 5e-6 and pick F[1].
    if (std::abs(u) <= tol && std::abs(v) <= tol) {
      constrained_vertex = F[0];
    } else if (std::abs(u - 1.0) <= tol && std::abs(v) <= tol) {
      constrained_vertex = F[1];
    } else if (std::abs(u) <= tol && std::abs(v - 1.0) <= tol) {
      constrained_vertex = F[2];
    } else {
      const GePoint3<float>& P0 = src.vertex(F[0]);
      const GePoint3<float>& P1 = src.vertex(F[1]);
      const GePoint3<float>& P2 = src.vertex(F[2]);
      // Barycentric weights of the three corners: u = 0.25 and v = 0.5 give 0.25, 0.25 and 0.5.
      const float w0 = static_cast<float>(1.0 - u - v), w1 = static_cast<float>(u), w2 = static_cast<float>(v);
      GePoint3<float> p;
      for (int k = 0; k < 3; ++k) p[k] = w0 * P0[k] + w1 * P1[k] + w2 * P2[k];
      constrained_vertex = rebuilt.add_vertex(p);
      // The flags and positions must keep one entry per vertex of the rebuilt mesh, as both are
      // indexed by the new vertex just below.
      src_is_constrained.resize(static_cast<std::size_t>(rebuilt.num_vertices()), false);
      _src_positions.resize(static_cast<std::size_t>(rebuilt.num_vertices()), TriangleInterpolant::invalid());
      Message::assert_condition(polygon_constraints[src_poly] < 0, "polygon_constraints[src_poly] < 0", __FILE__,
                                __LINE__);
      polygon_constraints[src_poly] = constrained_vertex;
    }
    Message::assert_condition(!src_is_constrained[constrained_vertex], "!src_is_constrained[constrained_vertex]",
                              __FILE__, __LINE__);
    src_is_constrained[constrained_vertex] = true;
    // Corner 0 is (0, 0), corner 1 is (1, 0) and corner 2 is (0, 1), so the pinned vertex maps
    // exactly onto destination vertex b.
    _src_positions[constrained_vertex] =
        TriangleInterpolant(dst_poly, j == 1 ? 1.0 : 0.0, j == 2 ? 1.0 : 0.0);
  }

  for (int f = 0; f < src.num_faces(); ++f) {
    const std::vector<int>& F = src.face(f);
    const int c = polygon_constraints[f];
    if (c < 0) {
      rebuilt.add_face(static_cast<int>(F.size()), F.data());
      continue;
    }
    const int m = static_cast<int>(F.size());
    // Splits the face into a fan around its inserted vertex: (a, b, d) becomes (c, a, b), (c, b,
    // d) and (c, d, a), which keeps the winding.
    for (int k = 0; k < m; ++k) {
      const int tri[3] = {c, F[k], F[(k + 1) % m]};
      rebuilt.add_face(3, tri);
    }
  }
  rebuilt.set_maintain_vertex_neighbours(true);
  // Must come last, since src refers to _src_topo and is read until here.
  _src_topo = std::move(rebuilt);
}

void MeshMapper::optimize_using_3d(bool quad_energy, int num_3d_iterations, double x) {
  const int nv = _src_topo.num_vertices();
  const double a = _src_topo.average_edge_length();
  std::vector<StepRecord> steps(static_cast<std::size_t>(nv));
  for (StepRecord& s : steps) s.step = static_cast<float>(0.25 * a);
  const double largest_step = 0.1 * a;
  std::size_t largest_ring = 0;
  for (int v = 0; v < nv; ++v) largest_ring = std::max(largest_ring, _src_topo.vertex_neighbours(v).size());
  // Sized for the largest ring up front, so src_vertex_ring does not allocate inside the parallel
  // search.
  std::vector<std::vector<int>> ring_buffers(static_cast<std::size_t>(2 * thread_count()),
                                             std::vector<int>(largest_ring));
  std::vector<GePoint3<float>> points(static_cast<std::size_t>(nv));
  const SearchContext ctx{*this, _src_topo, _dst_topo, _src_positions, _src_is_constrained, points,
                          quad_energy, x, largest_step};

  Progress progress("optimize mesh 3d", num_3d_iterations, 79);
  for (int i = 0; i < num_3d_iterations; ++i) {
    const double d = optimize_3d_iteration(ctx, _src_positions, points, steps, ring_buffers, 0.5);
    double s = 0.0;
    // Convergence is judged by the longest step among movable vertices. With a step of 0.25 and no
    // successful search, 25 halvings bring it below 1e-8. With no movable vertex it is 0 and the
    // loop ends after one iteration.
    for (int v = 0; v < nv; ++v)
      if (x > 0.0 || !_src_is_constrained[v]) s = std::max(s, static_cast<double>(steps[v].step));
    const bool stop = i == num_3d_iterations - 1 || s < 1e-8;
    progress.update(stop ? num_3d_iterations : i + 1);
    if (stop || (i + 1) % 1000 == 0)
      Message::print_info("Iter : %6d/%d : %30.25f  (%30.25f)\n", i + 1, num_3d_iterations, s, d);
    if (stop) break;
    if (i % 10 == 0 && interrupted()) break;
  }
}

bool MeshMapper::get_mapped_mesh(MeshTopology& output) const {
  // Checked before the output is touched, so a mapping without positions leaves the caller's mesh
  // as it was.
  if (!positions_valid()) {
    Message::print_error("map_mesh: the mapping has no position for every source vertex\n");
    return false;
  }
  output.set_maintain_vertex_neighbours(false);
  output.clear();
  for (int i = 0; i < _src_topo.num_vertices(); ++i) {
    output.add_vertex(_src_positions[i].get_position(_dst_topo));
    if (i % 1000 == 0 && interrupted()) return false;
  }
  for (int i = 0; i < _src_topo.num_faces(); ++i) {
    const std::vector<int>& F = _src_topo.face(i);
    output.add_face(static_cast<int>(F.size()), F.data());
    if (i % 1000 == 0 && interrupted()) return false;
  }
  output.set_maintain_vertex_neighbours(true);
  return true;
}

void MeshMapper::compute_free_region(std::vector<int>& reached) {
  reached.clear();
  const int nv = _src_topo.num_vertices();
  if (kFreeRegionSeed >= nv) {
    Message::print_error("map_mesh: debug free region seed %d is not a source vertex (%d vertices)\n",
                         kFreeRegionSeed, nv);
    return;
  }
  // The old flags are needed after the fill below: a reached vertex gets its former flag back, so
  // one that was pinned stays pinned.
  const std::vector<bool> was = _src_is_constrained;
  std::vector<char> seen(static_cast<std::size_t>(nv), 0);
  reached.push_back(kFreeRegionSeed);
  seen[kFreeRegionSeed] = 1;
  for (int pass = 0; pass < 2; ++pass) {
    // The end is fixed before the pass, so vertices found in it are expanded only in the next one
    // and two passes reach exactly two face rings.
    const int end = static_cast<int>(reached.size());
    for (int i = 0; i < end; ++i)
      for (const auto& record : _src_topo.vertex_neighbours(reached[i])) {
        if (record.face < 0) continue;
        for (int w : _src_topo.face(record.face))
          if (!seen[w]) {
            seen[w] = 1;
            reached.push_back(w);
          }
      }
  }
  std::fill(_src_is_constrained.begin(), _src_is_constrained.end(), true);
  for (int v : reached) _src_is_constrained[v] = was[v];
}

void MeshMapper::write_free_region(const std::vector<int>& reached) const {
  if (reached.empty() || !positions_valid()) return;
  MeshTopology markers;
  for (int v : reached) markers.add_sphere(_src_positions[v].get_position(_dst_topo), 0.01, 0.01, 0.01, 20, false);
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error) / "MeshMapping";
  // create_directories also returns false when the folder already exists, so the comma expression
  // drops its result and tests only the error code.
  if (error || (std::filesystem::create_directories(folder, error), error)) {
    Message::print_error("map_mesh: cannot create the debug folder\n");
    return;
  }
  markers.write((folder / "free_vertices.obj").string(), false, 6);
}

bool map_mesh(const MeshTopology& dst, const MeshTopology& src, int num_constrained, int num_expansion_iterations,
              int num_3d_iterations, double constrained_tolerance, Interrupter* interrupter, MeshTopology& output) {
  // The mapper takes the source first, so the two meshes change places here.
  MeshMapper mapper(src, dst, false, num_expansion_iterations, num_3d_iterations, num_constrained,
                    constrained_tolerance, interrupter, false);
  if (interrupt_requested(interrupter)) return false;
  return mapper.get_mapped_mesh(output);
}

}  // namespace Nomo
