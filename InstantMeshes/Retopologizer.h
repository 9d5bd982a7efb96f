// The Instant Meshes remesher: turns a triangle mesh into a quad-dominant
// or pure-quad mesh by optimising an orientation and a position field on a
// multiresolution hierarchy and extracting faces from the position field.
//
// Call order, all on one thread: set_num_vertices, set_vertex per vertex,
// set_num_faces, set_face per triangle; preprocess (may be repeated; returns
// the preprocessed triangle mesh, on which constraints are given); optimize;
// get_singularities; extract. optimize/extract/get_singularities before a
// preprocess return false. Progress and cancellation go through the caller's
// UpdateCallback (called on the caller's thread only); an interrupted
// preprocess, optimize or extract returns false (preprocess polls between
// its steps and inside the subdivision and the hierarchy build).
// preprocess refuses up front, with TargetTooLarge, a target whose
// subdivided mesh would need more memory than the limit (the smallest of
// set_memory_limit, the available physical memory and half the machine's:
// a run must fit however much is free when it starts). Its preparation
// (subdivision, hierarchy) fails once it has taken the budget's least time
// before the first run (remesh_tools::RetryBudget::preparation_spent); a
// subdivision whose midpoints round onto their ends fails at once. A part
// far from the origin for its size is worked on around its centre, and
// quads shorter than two float steps there are refused
// (remesh_tools::float_place_problem). Errors (bad face indices, non-finite coordinates,
// a mesh without area, errors of the optimiser thread) arrive as exceptions.
// extract from a closed input (pure quads or quad-dominant) gives a closed
// manifold mesh of its Euler characteristic without repeated corners, and of
// any input at least one face: otherwise it
// preprocesses and optimises again with shorter edges (up to three times,
// the constraints moved to the new mesh), then throws std::runtime_error
// saying what was lost; after a shorter run that keeps the topology, up to
// two lengths between it and the last one that lost it are tried (longest
// first) and the longest that keeps it is returned. Small separate pieces
// (thin tips cut off; at most 5 % of the faces or of the area) are joined
// back to the rest by short tubes.
// With a crease angle, the crease lines (edges whose faces meet at more than
// the angle) hold the field to their direction and the lattice to their
// vertices, as the border does with align to boundaries (not where they meet
// or bend), and extract then puts the output vertices near a crease onto it
// (see curve_snap.h; where the quad edges cut a corner off a crease next to
// a junction, a vertex is split by a new quad).
// Last, vertices of valence two are merged away and faces that cross each
// other are moved apart on the surface (crossing_faces.h); when faces that
// share no corner stay crossed (quads longer than a thin part is thick) the
// whole run is repeated at the same edge length with edges 0.6 and then 0.4
// times as long within a few quads of them (skipped where that would add
// more than 12 % faces), then with edges 0.92 and 0.85 times as long
// everywhere (with set_crossing_failure off, not on an input that crosses
// itself); with set_crossing_failure on, quads folded onto a neighbour at a
// shared corner get a diagonal collapse, an edge rotation and a wider
// relocation, and where only such folds stay the run is repeated with
// edges 2, 4 and 6 % shorter and longer instead; the first run without
// crossings is returned, or else the first run, with a warning in the log
// (or the failure of set_crossing_failure). With set_crossing_failure on,
// faces turned against the input get the shared local remedies
// (RemeshShared/turned_remedy.h: moving corners, then taking turned faces
// out by merging two corners); those they leave are a fault like crossing
// faces (runs at nearby edge lengths, then the failure, which counts them
// and names where the first lies).
// Crossings are judged on the positions as rounded to floats. One extract repeats the whole run at
// most 16 times: past that, a run that lost the topology fails with what
// it lost and one with crossing faces keeps the first run's faces (or fails
// as above).
// The runs after the first are the tries of the shared retry policy
// (remesh_tools::instant_meshes_tries, the table in
// docs/retopology-checks.md); each asks the time budget (set_retry_budget)
// before it starts; out of time, extract fails naming the budget and the
// last fault (crossing faces left with set_crossing_failure off stay).
// Output coordinates are those of the input; the work runs on the input
// scaled into a box of size about 1 (see set_unit_grid). One facade must not
// be used from two threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace remesh_tools {
class RetryBudget;
}

namespace InstantMeshes {

class Retopologizer {
 public:
  class UpdateCallback {
   public:
    virtual ~UpdateCallback() = default;
    virtual void update_progress(double progress) = 0;
    virtual bool interrupt_requested() = 0;
  };

  struct VertexConstraint {
    int vertex = 0;              // index into the preprocessed mesh
    bool has_position = false;   // also impose `position`
    float position[3] = {0, 0, 0};
    float direction[3] = {0, 0, 0};  // direction the field must follow (unit)
  };

  struct Singularity {
    float position[3];  // centroid of the singular face
    int valence;        // 3 or 5
  };

  using Point3 = std::array<float, 3>;

  // A target whose preprocessing would not fit in memory. `largest` is the
  // largest target of the same kind that fits: a face or vertex count, or
  // for an edge length the smallest length.
  // `bytes` the estimate, `usable` the limit it was held to.
  class TargetTooLarge : public std::runtime_error {
   public:
    TargetTooLarge(const std::string& what, double largest, double bytes = 0, double usable = 0)
        : std::runtime_error(what), largest(largest), bytes(bytes), usable(usable) {}
    double largest, bytes, usable;
  };

  // Estimated bytes held per triangle of the preprocessed (subdivided)
  // mesh by preprocessing, optimisation and extraction (measured: 1.95 GB
  // resident for the 2.1 million triangles of the cow at 1 000 000 faces,
  // still optimising).
  static constexpr double kBytesPerTriangle = 1000.0;

  Retopologizer();
  ~Retopologizer();
  Retopologizer(const Retopologizer&) = delete;
  Retopologizer& operator=(const Retopologizer&) = delete;

  bool set_num_vertices(int n);
  bool set_vertex(int i, double x, double y, double z);
  bool set_num_faces(int n);
  bool set_face(int i, int a, int b, int c);

  // Negative target edge length / counts mean "not given"; crease angle in
  // degrees, negative switches crease detection off.
  bool preprocess(double target_edge_length, int target_face_count, int target_vertex_count, double crease_angle,
                  bool extrinsic, bool align_to_boundaries, int smoothing_iterations, bool deterministic,
                  UpdateCallback* callback, std::vector<Point3>& out_vertices, std::vector<int>& out_faces);

  bool optimize(const std::vector<VertexConstraint>& constraints);

  bool get_singularities(std::vector<Singularity>& singularities);

  // Faces come as four indices each; a triangle repeats its third index.
  bool extract(bool pure_quad, UpdateCallback* callback, std::vector<Point3>& out_vertices,
               std::vector<int>& out_faces);

  // Local edge length factors, one per input vertex (positive and finite):
  // near a vertex the target edge length is multiplied by its factor (a
  // target face or vertex count then counts the area of each face divided
  // by the square of its factor). The position field and the extraction use
  // the local length; the orientation field does not change. Empty clears
  // them; they hold for later preprocess calls (given after set_num_vertices).
  // False, and nothing changes, on a wrong count or value.
  bool set_vertex_scales(const std::vector<float>& factors);

  // Target edge length chosen by the last preprocess (where the factor is 1).
  double target_edge_length() const;

  // Runs with shorter edges the last extract needed to keep the topology.
  int finer_runs() const;

  // What the last extract's runs did to the face count (shorter edges for
  // thin parts, narrow holes or crossing faces), in the caller's units;
  // empty when the first run's lattice gave it. See
  // remesh_tools::count_statement.
  std::string count_reason() const;

  // Cap in bytes on the estimated memory of a preprocessing (0: none but
  // the available physical memory).
  void set_memory_limit(std::size_t bytes);

  // Whether extract may replace a vertex of valence two on a tip, whose
  // two quads still cross away from where the input crosses itself, by a
  // small quad (two quads become five; see open_valence_two_tips). On by
  // default; a caller that picks among runs by their quad count may turn
  // it off.
  void set_tip_opening(bool on);

  // Whether a run of an open input counts as one that lost the topology
  // when vertices of its faces away from the border lie farther than their
  // mean edge from the input, or when quads come out stretched into a pole
  // with input far from them (as on a closed input); and whether the faces
  // handed out must follow the input's border and leave out no part of it
  // away from the border (see remesh_tools::check_result; else a run held
  // to the border, runs at nearby lengths, then the failure, as for
  // folds). On by default.
  void set_open_surface_check(bool on);

  // Whether small holes of the input were closed before it was given (a
  // punched closed part): its faces as handed out must leave out no part
  // of it, as on an open input, also with the open-surface check off and
  // other holes left open. (The faces of a closed input always must.) Off
  // by default.
  void set_pinholes_closed(bool on);

  // Whether extract throws when quads on two sides of a thin part (pairs
  // of faces that share no corner, away from where the input crosses
  // itself) or quads folded onto each other at a shared corner still cross
  // after its remedies and repeated runs. On by default; off, the run is
  // kept with a warning in the log and folds get no remedies or runs of
  // their own (a caller that repeats runs may decide at its end).
  void set_crossing_failure(bool on);

  // Whether a run with shorter edges where the input is thin (or near holes
  // that span less than two quad edges) that loses the topology is tried
  // again with edges elsewhere closer to the first run's (15, 30, 50 % more
  // faces) and from other random starts of the fields before the runs with
  // shorter edges everywhere: the face count then stays near the target in
  // any unit. Such a run whose quads still cross where the input does not
  // (after the runs for crossing faces) counts as one that lost the
  // topology, and makes way for the next at once. A first run that keeps
  // the topology but whose quads cross where the input does not gets one
  // such run at the same face count before the runs for crossing faces.
  // The edges near narrow holes are short enough for the longest
  // of these runs. Off by default (a caller that picks among runs by their
  // quad count keeps its runs as they are).
  void set_thin_part_retries(bool on);

  // The time budget extract's repeated runs spend (see
  // remesh_tools::RetryBudget), shared with the caller's other runs (a
  // whole modifier evaluation). Null (the default): each preprocess makes
  // its own.
  void set_retry_budget(std::shared_ptr<remesh_tools::RetryBudget> budget);

  // Whether preprocess moves the input into the box -1..1 around its centre
  // and rounds it to a grid of 2^-22 of that box, so that the same model in
  // any unit or place, given in doubles, gives the same faces. Off (the
  // default), it is only divided by a power of two near its size: the faces
  // of the input's own float coordinates, in any unit without overflow or
  // underflow (a part farther from the origin than 16 times its size is
  // first moved to its centre; its own floats still come back unchanged).
  // Takes effect at the next preprocess. With the grid, the
  // preprocessed mesh's points differ from the input's by that rounding.
  void set_unit_grid(bool on);

 private:
  // preprocess and optimize on the mesh in the unit box (lengths and
  // positions in its unit).
  bool preprocess_in_box(double target_edge_length, int target_face_count, int target_vertex_count,
                         double crease_angle, bool extrinsic, bool align_to_boundaries, int smoothing_iterations,
                         bool deterministic, UpdateCallback* callback, std::vector<Point3>& out_vertices,
                         std::vector<int>& out_faces);
  bool optimize_in_box(const std::vector<VertexConstraint>& constraints);

  struct Private;
  Private* d;
};

}  // namespace InstantMeshes
