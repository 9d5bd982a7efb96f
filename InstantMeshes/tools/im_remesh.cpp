// Remeshes an OBJ triangle or polygon mesh into a quad mesh with the Instant
// Meshes remesher and writes the result as OBJ.
//
//   im_remesh <input.obj> <output.obj> [target faces = 5000] [--quad-dominant] [--unit-grid] [--keep-holes]
//
// Border loops too short for the quads (shorter than two lattice edges,
// four target quad edges of pure quads: pinholes of a scan, sliver holes)
// are closed before remeshing and the log says which; --keep-holes keeps
// them, and a failure then names them.
// --unit-grid: the input is moved into the box -1..1 and rounded to a fine
// grid first, so that the same model in any unit or place gives the same
// quads (see Retopologizer::set_unit_grid).
// Prints the remesher's messages, then the input and output counts and the time
// of each phase; a face count more than 25 % from the target gets a
// "count:" line saying why. A run that yields no face (a mesh the remesher cannot
// handle, such as a fin of three triangles on one edge) writes nothing and
// exits with 1 and a message. --help prints the usage and exits with 0; an
// unknown option, a surplus argument or a bad count exits with 2. The output
// path is checked before the remeshing starts (a directory or a device is
// refused); the file is written beside it and takes its place only when
// complete, so a failed write leaves an existing file as it was.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "Retopologizer.h"
#include "RemeshShared/log_sink.h"
#include "RemeshShared/remesh_obj_reader.h"
#include "RemeshShared/result_check.h"
#include "RemeshShared/small_holes.h"
#include "RemeshShared/tool_arguments.h"
#include "oscompat_output_file.h"

namespace {

using Mesh = remesh_tools::ObjMesh;
using remesh_tools::read_obj;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const char* const kImRemeshUsage = " <input.obj> <output.obj> [target faces] [--quad-dominant] [--unit-grid] [--keep-holes]";

}  // namespace

int main(int argc, char** argv) {
  bool quadDominant = false, unitGrid = false, keepHoles = false;
  const remesh_tools::ToolSyntax syntax{
      kImRemeshUsage,
      "Remeshes a triangle or polygon OBJ mesh into quads with Instant Meshes (target: 5000 faces).\n"
      "  --quad-dominant  quads and triangles instead of pure quads\n"
      "  --unit-grid      round the input to a fine grid in its box first\n"
      "  --keep-holes     keep border loops too short for the quads open\n"
      "Exit status: 0 written, 1 failed (no file), 2 bad arguments.\n",
      "target face count",
      {{"--quad-dominant", &quadDominant}, {"--unit-grid", &unitGrid}, {"--keep-holes", &keepHoles}}};
  remesh_tools::ToolArguments arguments;
  if (const int status = remesh_tools::parse_tool_arguments(argc, argv, syntax, arguments); status >= 0)
    return status;
  const int target = arguments.target;
  const bool pureQuad = !quadDominant;
  const double lattice = pureQuad ? 2 : 1;  // the lattice edge in quad edges
  const char* const outputPath = arguments.output.c_str();

  std::string why;
  if (!oscompat::CheckOutputPath(outputPath, why)) {
    std::cerr << "cannot write " << outputPath << ": " << why << std::endl;
    return 1;
  }

  Mesh mesh;
  std::string error;
  if (!read_obj(arguments.input, mesh, error)) {
    std::cerr << error << std::endl;
    return 1;
  }

  bool pinholesClosed = false;
  std::string keptLoops;  // the short loops kept open, for a failure
  if (!keepHoles) {
    const std::string closed =
        remesh_tools::small_holes_text(remesh_tools::close_short_loops(mesh.vertices, mesh.triangles, target, lattice));
    if (!closed.empty()) std::cout << closed << std::endl;
    pinholesClosed = !closed.empty();
  } else {
    keptLoops =
        remesh_tools::kept_short_loops_text(remesh_tools::short_loops(mesh.vertices, mesh.triangles, target, lattice));
  }

  std::vector<InstantMeshes::Retopologizer::Point3> vertices;
  std::vector<int> faces;
  double tPre = 0, tOpt = 0, tExt = 0, total = 0;
  std::string failure, countReason;
  {
    // The remesher's messages, warnings included, go to standard output
    // before the summary.
    remesh_log::ScopedSink printer(
        [](remesh_log::Level, const std::string& line) { std::cout << line << std::endl; });
    try {
      InstantMeshes::Retopologizer remesher;
      remesher.set_unit_grid(unitGrid);
      remesher.set_thin_part_retries(true);
      remesher.set_pinholes_closed(pinholesClosed);
      remesher.set_num_vertices(static_cast<int>(mesh.vertices.size()));
      for (size_t i = 0; i < mesh.vertices.size(); ++i)
        remesher.set_vertex(static_cast<int>(i), mesh.vertices[i][0], mesh.vertices[i][1], mesh.vertices[i][2]);
      remesher.set_num_faces(static_cast<int>(mesh.triangles.size()));
      for (size_t i = 0; i < mesh.triangles.size(); ++i)
        remesher.set_face(static_cast<int>(i), mesh.triangles[i][0], mesh.triangles[i][1], mesh.triangles[i][2]);

      auto start = std::chrono::steady_clock::now();
      // A pure-quad extraction splits every face into four.
      const int faceGoal = pureQuad ? std::max(1, target / 4) : target;
      if (!remesher.preprocess(-1, faceGoal, -1, -1, true, false, 2, true, nullptr, vertices, faces))
        failure = "preprocessing failed";
      tPre = seconds_since(start);
      auto phase = std::chrono::steady_clock::now();
      if (failure.empty() && !remesher.optimize({})) failure = "field optimisation failed";
      tOpt = seconds_since(phase);
      phase = std::chrono::steady_clock::now();
      if (failure.empty() && !remesher.extract(pureQuad, nullptr, vertices, faces)) failure = "extraction failed";
      countReason = remesher.count_reason();
      tExt = seconds_since(phase);
      total = seconds_since(start);
    } catch (const InstantMeshes::Retopologizer::TargetTooLarge& e) {
      // The remesher was asked for a quarter of the faces of a pure-quad
      // target: the limit in the user's unit.
      char text[256];
      std::snprintf(text, sizeof text,
                    "the target of %d faces needs about %.1f GB of memory, more than the %.1f GB a run may use here; "
                    "the largest target that fits is %.0f faces",
                    target, e.bytes / 1e9, e.usable / 1e9, pureQuad ? 4 * e.largest : e.largest);
      failure = text;
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (failure.empty() && faces.size() < 4)
    failure = "the remesher produced no faces (is the input a manifold surface?)";
  if (failure.empty()) failure = remesh_tools::written_faults(vertices, faces, mesh.vertices, mesh.triangles);
  if (!failure.empty()) {
    if (!keptLoops.empty()) failure = remesh_tools::with_kept_loops(failure, keptLoops);
    std::cerr << "remeshing failed: " << failure << std::endl;
    return 1;
  }

  {
    oscompat::OutputFile file;
    if (!file.Begin(outputPath, why)) {
      std::cerr << "cannot write " << outputPath << ": " << why << std::endl;
      return 1;
    }
    errno = 0;
    std::ofstream out(file.TemporaryPath());
    // Every digit of the floats: quads that nearly touch must not cross
    // once the coordinates are read back.
    out.precision(std::numeric_limits<float>::max_digits10);
    for (const auto& p : vertices) out << "v " << p[0] << " " << p[1] << " " << p[2] << "\n";
    size_t quads = 0, triangles = 0;
    for (size_t f = 0; f + 3 < faces.size(); f += 4) {
      if (faces[f + 2] == faces[f + 3]) {
        out << "f " << faces[f] + 1 << " " << faces[f + 1] + 1 << " " << faces[f + 2] + 1 << "\n";
        ++triangles;
      } else {
        out << "f " << faces[f] + 1 << " " << faces[f + 1] + 1 << " " << faces[f + 2] + 1 << " " << faces[f + 3] + 1
            << "\n";
        ++quads;
      }
    }
    out.close();
    if (!out && errno != 0) why = std::strerror(errno);
    else if (!out) why = "the write failed";
    if (!out || !file.Commit(why)) {
      std::cerr << "cannot write " << outputPath << ": " << why << std::endl;
      return 1;
    }

    std::cout << "input:  " << mesh.vertices.size() << " vertices, " << mesh.triangles.size() << " triangles\n"
              << "output: " << vertices.size() << " vertices, " << quads << " quads, " << triangles << " triangles -> "
              << outputPath << "\n"
              << "time:   " << total << " s (preprocess " << tPre << " s, optimize " << tOpt << " s, extract " << tExt
              << " s)" << std::endl;
    const std::string count =
        remesh_tools::count_statement(target, static_cast<long long>(quads + triangles), countReason);
    if (!count.empty()) std::cout << "count:  " << count << std::endl;
  }
  return 0;
}
