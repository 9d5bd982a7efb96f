// The QuadriFlow remesher: turns a triangle mesh into a pure quad mesh by
// optimising orientation, scale and position fields on a multiresolution
// hierarchy, solving the integer edge lengths with network flows and
// building quads from the resulting integer field.
//
// Call order, all on one thread: set_num_vertices, set_vertex per vertex,
// set_num_faces, set_face per triangle; preprocess (returns the prepared
// triangle mesh, on which constraints are given; it consumes the input, so
// a second preprocess needs the input set again); optimize (may be repeated,
// for instance with other constraints: each run starts from the flags given
// to preprocess and from the fields of the run before); then
// get_singularities and extract in either order, as often as wanted (extract
// works on a copy of the prepared state: repeated calls give the same quads
// and the singularities stay; a quad count more than 15 % off the target
// makes extract try up to two more lattice sizes and keep the closest sound
// result, each try costing another extraction). optimize and extract before a successful
// preprocess return false. Progress goes to the UpdateCallback at fixed
// checkpoints (reported first, then interrupt_requested is asked, on the
// caller's thread); a stop makes the call return false at once. The
// refinement of long edges in preprocess also asks interrupt_requested
// (without a report) every 65536 steps. A target whose refined mesh would
// pass 4 000 000 triangles is refused up front (std::runtime_error naming
// the largest target that fits).
//
// An input of several separate pieces (a shell and its cavity) is remeshed
// piece by piece, in the order of their first faces, each with its share of
// the target by area and its own fields, as it would be alone: preprocess
// returns the pieces' prepared meshes one after the other (constraints name
// vertices of that whole list), get_singularities and extract their
// singularities and quads in the same order. Progress rises once per call,
// the pieces taking the call's span in turn; a piece's error names it
// ("piece 2 of 2 (1900 quads): ..."), the refused-target limit holds for
// each piece. Quads of two pieces that cross where the input does not (a
// gap narrower than the quads) fail extract ("... pairs of quads of
// separate pieces cross each other where the input does not ...").
//
// Errors are exceptions: std::runtime_error for bad input (no input, a face
// index out of range, non-finite coordinates, a zero extent, no area, an edge
// in more than two faces or two faces running the same way along an edge,
// all refused before any work) and
// for failures of the phases, among them a closed input whose quad mesh
// would come out with a border, an edge in more than two quads or another
// Euler characteristic (extract first tries again on lattices 0.9, 0.81 and
// 0.73 times as fine, so such an input may get up to about 1.9 times the
// quads asked for; each try costs another extraction; where the count then
// ends more than 25 % above the target, the kept lattice is tried only
// where the input is thin, longer elsewhere, and the first result that
// passes the checks below is kept, at up to five more extractions; see
// count_reason) and quads on two
// sides of a part thinner than them that cross each other where the input
// does not ("... pairs of faces of the quad mesh cross each other where the
// input does not ..."), or quads folded onto a neighbour they share a
// corner with ("... pairs of quads that share a corner are folded onto each
// other ..."; crossing quads are first moved apart on the surface, a vertex
// of valence two on a tip gives way to a small quad, crossings and quads
// turned against the input that the check of the quads as handed out still
// finds are moved apart or turned back where they lie (kept only where that
// check then finds fewer faults and nothing new), and lattices 2 to 6 %
// finer and coarser are tried; crossings of an input that crosses itself
// stay with a warning in the log), or quads with a vertex farther than their
// mean edge from the input (on an open input: a vertex of a quad away from
// the border; "... vertices of the quads lie farther than their mean edge
// from the input ...", after the same lattices 2 to 6 % finer and coarser),
// or quads that leave out a part of the input (as given) two of their
// mean edges wide or more, farther than 2.5 edges from them (on an open
// input also farther than 4.5 from its border; "... the quads leave out a
// part of the input ... wide ..."; where a part at least one edge wide is
// left out, lattices 0.9, 0.81 and 0.73 times as fine are tried first,
// none finer than 0.73 times the optimised one, and the first sound one
// that keeps it is taken; thinner tips left short stay), or, on an open
// input, quads whose border strays more than two mean edges from the
// input's ("... the border of the quads strays up to ...", after the same
// lattices 2 to 6 % finer and coarser);
// std::invalid_argument for a constraint naming
// a missing vertex or holding non-finite values (nothing is written then).
// Output coordinates are those of the input, narrowed to float. One facade
// must not be used from two threads at once; facades share nothing.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace remesh_tools {
class RetryBudget;
}

namespace QuadriFlow {

class Retopologizer {
 public:
  class UpdateCallback {
   public:
    virtual ~UpdateCallback() = default;
    virtual void update_progress(double fraction) = 0;
    virtual bool interrupt_requested() = 0;
  };

  struct VertexConstraint {
    int vertex = 0;                  // vertex of the preprocessed mesh
    unsigned char has_position = 0;  // nonzero: hold `position` as well
    float position[3] = {0, 0, 0};   // input coordinates
    float direction[3] = {0, 0, 0};  // unit direction the field follows
  };

  struct Singularity {
    float x = 0, y = 0, z = 0;  // centroid of the singular face, input coordinates
    int valence = 0;            // 3 or 5
  };

  using Point3 = std::array<float, 3>;

  Retopologizer();
  ~Retopologizer();
  Retopologizer(const Retopologizer&) = delete;
  Retopologizer& operator=(const Retopologizer&) = delete;

  bool set_num_vertices(int n);
  bool set_vertex(int i, double x, double y, double z);
  bool set_num_faces(int m);
  bool set_face(int j, int a, int b, int c);

  // target_faces: wanted number of quads (0 or less: the vertex count).
  bool preprocess(int target_faces, bool sharp_edges, bool align_to_boundaries, bool adaptive, bool min_cost_flow,
                  bool sat_flip_removal, UpdateCallback* callback, std::vector<Point3>& out_vertices,
                  std::vector<int>& out_faces);

  bool optimize(const std::vector<VertexConstraint>& constraints);

  // Four indices per quad.
  bool extract(UpdateCallback* callback, std::vector<Point3>& out_vertices, std::vector<int>& out_faces);

  bool get_singularities(std::vector<Singularity>& singularities);

  // What made the last extract's quad count differ from the target, when a
  // retry changed it (finer lattices for thin parts or a part left out);
  // empty when the optimised lattice gave it. See
  // remesh_tools::count_statement.
  std::string count_reason() const;

  // Total allowance of the SAT flip removal (when switched on) for all its
  // solver runs of one extract, its extra tries included: wall-clock seconds and number of runs
  // (default 60 s and 30). When it is used up the pass stops, says so in
  // the log and leaves the remaining flipped faces to the later steps, so
  // extract ends within the budget plus a few seconds even with a solver
  // that never answers. Negative or non-finite values count as 0.
  void set_sat_budget(double seconds, int solver_runs);

  // The time budget extract's retries spend, all pieces together (see
  // remesh_tools::RetryBudget), shared with the caller's other runs (a
  // whole modifier evaluation). Null (the default): each preprocess makes
  // its own.
  void set_retry_budget(std::shared_ptr<remesh_tools::RetryBudget> budget);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace QuadriFlow
