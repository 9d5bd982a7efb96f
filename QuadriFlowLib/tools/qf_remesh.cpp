// Remeshes an OBJ triangle or polygon mesh into a pure quad mesh with the
// QuadriFlow remesher and writes the result as OBJ.
//
//   qf_remesh <input.obj> <output.obj> [target quads = 5000]
//             [--sharp] [--boundary | --no-boundary] [--adaptive] [--mcf]
//             [--sat] [--sat-seconds=S] [--sat-runs=N] [--keep-holes]
//
// Border loops too short for the quads (shorter than two target quad
// edges, the lattice's: pinholes of a scan, sliver holes) are closed before
// remeshing and the run says which; --keep-holes keeps them, and a failure
// then names them.
// Boundary alignment is on by default when the input has a border (the
// border vertices stay on it) and can be switched off with --no-boundary.
// --sat-seconds and --sat-runs bound the SAT flip removal as a whole
// (default 60 s and 30 solver runs).
//
// An input of several separate pieces (a hollow ball: a shell and a cavity)
// is remeshed piece by piece by the library, each with its share of the
// target by area; quads of two pieces that cross each other where the input
// does not (a gap narrower than the quads) fail the run.
//
// Prints the input and output counts, the field singularities and the time
// of each phase; a quad count more than 25 % from the target gets a
// "count:" line saying why; the remesher's notes go to stdout, its warnings
// and errors to stderr. Bad arguments or input: a message on stderr, exit code 1
// (2 for usage: an unknown option, a surplus argument, a count or value out
// of range), and no output file. --help prints the usage and exits with 0.
// The output path is checked before the remeshing starts (a directory or a
// device is refused); the file is written beside it and takes its place only
// when complete, so a failed write leaves an existing file as it was.
#include "Retopologizer.h"
#include "RemeshShared/log_sink.h"
#include "RemeshShared/remesh_obj_reader.h"
#include "RemeshShared/result_check.h"
#include "RemeshShared/small_holes.h"
#include "RemeshShared/tool_arguments.h"
#include "oscompat_output_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// True when some edge lies in a single triangle.
bool has_border(const remesh_tools::ObjMesh& mesh) {
  std::map<std::pair<int, int>, int> uses;
  for (const auto& t : mesh.triangles)
    for (int k = 0; k < 3; ++k) {
      const int a = t[k], b = t[(k + 1) % 3];
      if (a != b) ++uses[std::minmax(a, b)];
    }
  for (const auto& [edge, count] : uses)
    if (count == 1) return true;
  return false;
}

struct Options {
  bool sharp = false, boundary = false, adaptive = false, mcf = false, sat = false;
  double sat_seconds = 60, sat_runs = 30;
};

// The quads of one run of the remesher, with the time of each phase.
struct Remeshed {
  std::vector<QuadriFlow::Retopologizer::Point3> vertices;
  std::vector<int> faces;
  std::vector<QuadriFlow::Retopologizer::Singularity> singularities;
  double pre = 0, opt = 0, ext = 0;
  std::string count_reason;  // what made the count differ from the target
};

// Runs the remesher on `mesh` (throws its errors).
Remeshed remesh(const remesh_tools::ObjMesh& mesh, int target, const Options& o) {
  QuadriFlow::Retopologizer remesher;
  remesher.set_sat_budget(o.sat_seconds, static_cast<int>(o.sat_runs));
  remesher.set_num_vertices(static_cast<int>(mesh.vertices.size()));
  for (size_t i = 0; i < mesh.vertices.size(); ++i)
    remesher.set_vertex(static_cast<int>(i), mesh.vertices[i][0], mesh.vertices[i][1], mesh.vertices[i][2]);
  remesher.set_num_faces(static_cast<int>(mesh.triangles.size()));
  for (size_t i = 0; i < mesh.triangles.size(); ++i)
    remesher.set_face(static_cast<int>(i), mesh.triangles[i][0], mesh.triangles[i][1], mesh.triangles[i][2]);

  Remeshed r;
  auto phase = std::chrono::steady_clock::now();
  remesher.preprocess(target, o.sharp, o.boundary, o.adaptive, o.mcf, o.sat, nullptr, r.vertices, r.faces);
  r.pre = seconds_since(phase);
  // The prepared triangle mesh is not used here.
  std::vector<QuadriFlow::Retopologizer::Point3>().swap(r.vertices);
  std::vector<int>().swap(r.faces);
  phase = std::chrono::steady_clock::now();
  remesher.optimize({});
  r.opt = seconds_since(phase);
  remesher.get_singularities(r.singularities);
  phase = std::chrono::steady_clock::now();
  remesher.extract(nullptr, r.vertices, r.faces);
  r.ext = seconds_since(phase);
  r.count_reason = remesher.count_reason();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  remesh_log::install([](remesh_log::Level level, const std::string& line) {
    (level == remesh_log::Level::info ? std::cout : std::cerr) << line << std::endl;
  });
  Options options;
  bool boundary_on = false, boundary_off = false, keep_holes = false;
  const remesh_tools::ToolSyntax syntax{
      " <input.obj> <output.obj> [target quads] [--sharp] [--boundary | --no-boundary] [--adaptive] [--mcf] [--sat]"
      " [--sat-seconds=S] [--sat-runs=N] [--keep-holes]",
      "Remeshes a triangle or polygon OBJ mesh into quads with QuadriFlow (target: 5000 quads).\n"
      "  --sharp                    keep sharp edges\n"
      "  --boundary, --no-boundary  align to open borders (default: when the input has one)\n"
      "  --adaptive                 quad size follows the curvature\n"
      "  --mcf                      minimum-cost-flow solver\n"
      "  --sat                      remove flips with minisat (--sat-seconds=60, --sat-runs=30)\n"
      "  --keep-holes               keep border loops too short for the quads open\n"
      "Exit status: 0 written, 1 failed (no file), 2 bad arguments.\n",
      "target quad count",
      {{"--sharp", &options.sharp},
       {"--boundary", &boundary_on},
       {"--no-boundary", &boundary_off},
       {"--adaptive", &options.adaptive},
       {"--mcf", &options.mcf},
       {"--sat", &options.sat},
       {"--keep-holes", &keep_holes},
       {"--sat-seconds", nullptr, &options.sat_seconds, 0, 1e6, false},
       {"--sat-runs", nullptr, &options.sat_runs, 0, 1e6, true}}};
  remesh_tools::ToolArguments arguments;
  if (const int status = remesh_tools::parse_tool_arguments(argc, argv, syntax, arguments); status >= 0)
    return status;
  if (boundary_on && boundary_off) {
    std::cerr << "--boundary and --no-boundary together\nusage: " << argv[0] << syntax.usage << std::endl;
    return 2;
  }
  const int target = arguments.target;
  const char* const output_path = arguments.output.c_str();

  std::string why;
  if (!oscompat::CheckOutputPath(output_path, why)) {
    std::cerr << "cannot write " << output_path << ": " << why << std::endl;
    return 1;
  }

  remesh_tools::ObjMesh mesh;
  std::string error;
  if (!remesh_tools::read_obj(arguments.input, mesh, error)) {
    std::cerr << error << std::endl;
    return 1;
  }

  std::string closed_holes, kept_loops;  // kept_loops: the short loops kept open, for a failure
  if (!keep_holes)
    closed_holes =
        remesh_tools::small_holes_text(remesh_tools::close_short_loops(mesh.vertices, mesh.triangles, target, 1));
  else
    kept_loops =
        remesh_tools::kept_short_loops_text(remesh_tools::short_loops(mesh.vertices, mesh.triangles, target, 1));
  if (!closed_holes.empty()) std::cout << closed_holes << std::endl;

  // On by default when the input has a border.
  options.boundary = boundary_on || (!boundary_off && has_border(mesh));
  try {
    const size_t input_vertices = mesh.vertices.size(), input_triangles = mesh.triangles.size();
    const auto start = std::chrono::steady_clock::now();
    const Remeshed result = remesh(mesh, target, options);
    const double total = seconds_since(start);
    const double t_pre = result.pre, t_opt = result.opt, t_ext = result.ext;
    const std::vector<QuadriFlow::Retopologizer::Point3>& vertices = result.vertices;
    const std::vector<int>& faces = result.faces;
    const std::vector<QuadriFlow::Retopologizer::Singularity>& singularities = result.singularities;
    if (const std::string written = remesh_tools::written_faults(vertices, faces, mesh.vertices, mesh.triangles);
        !written.empty())
      throw std::runtime_error(written);

    size_t valence3 = 0;
    for (const auto& s : singularities) valence3 += s.valence == 3;

    oscompat::OutputFile file;
    if (!file.Begin(output_path, why)) {
      std::cerr << "cannot write " << output_path << ": " << why << std::endl;
      return 1;
    }
    errno = 0;
    std::ofstream out(file.TemporaryPath());
    // Every digit of the coordinates: rounded ones can make quads cross.
    out.precision(std::numeric_limits<double>::max_digits10);
    for (const auto& p : vertices) out << "v " << p[0] << " " << p[1] << " " << p[2] << "\n";
    for (size_t f = 0; f + 3 < faces.size(); f += 4)
      out << "f " << faces[f] + 1 << " " << faces[f + 1] + 1 << " " << faces[f + 2] + 1 << " " << faces[f + 3] + 1
          << "\n";
    out.close();
    if (!out) why = errno != 0 ? std::strerror(errno) : "the write failed";
    if (!out || !file.Commit(why)) {
      std::cerr << "cannot write " << output_path << ": " << why << std::endl;
      return 1;
    }

    std::cout << "input:  " << input_vertices << " vertices, " << input_triangles << " triangles\n"
              << "output: " << vertices.size() << " vertices, " << faces.size() / 4 << " quads -> " << output_path
              << "\n"
              << "singularities: " << singularities.size() << " (valence 3: " << valence3
              << ", valence 5: " << singularities.size() - valence3 << ")\n"
              << "time:   " << total << " s (preprocess " << t_pre << " s, optimize " << t_opt << " s, extract "
              << t_ext << " s)" << std::endl;
    const std::string count = remesh_tools::count_statement(target, static_cast<long long>(faces.size() / 4),
                                                            result.count_reason);
    if (!count.empty()) std::cout << "count:  " << count << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "remeshing failed: " << remesh_tools::with_kept_loops(e.what(), kept_loops) << std::endl;
    return 1;
  }
  return 0;
}
