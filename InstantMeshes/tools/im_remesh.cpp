// Remeshes an OBJ triangle or polygon mesh into a quad mesh with the Instant
// Meshes remesher and writes the result as OBJ.
//
//   im_remesh <input.obj> <output.obj> [target faces = 5000] [--quad-dominant] [--unit-grid] [--keep-holes]
//
// Border loops shorter than the target quad edge (pinholes of a scan) are
// closed before remeshing and the log says which; --keep-holes keeps them.
// --unit-grid: the input is moved into the box -1..1 and rounded to a fine
// grid first, so that the same model in any unit or place gives the same
// quads (see Retopologizer::set_unit_grid).
// Prints the remesher's messages, then the input and output counts and the time
// of each phase; a face count more than 25 % from the target gets a
// "count:" line saying why. A run that yields no face (a mesh the remesher cannot
// handle, such as a fin of three triangles on one edge) writes nothing and
// exits with 1 and a message. --help prints the usage and exits with 0; an
// unknown option or a bad count exits with 2. The output path is checked
// before the remeshing starts.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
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
#include "RemeshShared/writable_path.h"

namespace {

using Mesh = remesh_tools::ObjMesh;
using remesh_tools::read_obj;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const char* const kImRemeshUsage = " <input.obj> <output.obj> [target faces] [--quad-dominant] [--unit-grid] [--keep-holes]";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << "usage: " << argv[0] << kImRemeshUsage << "\n"
                << "Remeshes a triangle or polygon OBJ mesh into quads with Instant Meshes (target: 5000 faces).\n"
                << "  --quad-dominant  quads and triangles instead of pure quads\n"
                << "  --unit-grid      round the input to a fine grid in its box first\n"
                << "  --keep-holes     keep border loops shorter than a quad edge open\n"
                << "Exit status: 0 written, 1 failed (no file), 2 bad arguments." << std::endl;
      return 0;
    }
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << kImRemeshUsage << std::endl;
    return 2;
  }
  int target = 5000;
  bool pureQuad = true;
  bool unitGrid = false;
  bool keepHoles = false;
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--quad-dominant") {
      pureQuad = false;
    } else if (arg == "--unit-grid") {
      unitGrid = true;
    } else if (arg == "--keep-holes") {
      keepHoles = true;
    } else if (arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9')) {
      std::cerr << "unknown option " << arg << "\nusage: " << argv[0] << kImRemeshUsage << std::endl;
      return 2;
    } else {
      char* end = nullptr;
      long value = std::strtol(arg.c_str(), &end, 10);
      if (*end != '\0' || value < 1 || value > 100000000) {
        std::cerr << "bad target face count: " << arg << std::endl;
        return 2;
      }
      target = static_cast<int>(value);
    }
  }

  std::string why;
  if (!remesh_tools::output_writable(argv[2], why)) {
    std::cerr << "cannot write " << argv[2] << ": " << why << std::endl;
    return 1;
  }

  Mesh mesh;
  std::string error;
  if (!read_obj(argv[1], mesh, error)) {
    std::cerr << error << std::endl;
    return 1;
  }

  bool pinholesClosed = false;
  if (!keepHoles) {
    const std::string closed = remesh_tools::small_holes_text(remesh_tools::close_small_holes(
        mesh.vertices, mesh.triangles, remesh_tools::target_quad_edge(mesh.vertices, mesh.triangles, target)));
    if (!closed.empty()) std::cout << closed << std::endl;
    pinholesClosed = !closed.empty();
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
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (failure.empty() && faces.size() < 4)
    failure = "the remesher produced no faces (is the input a manifold surface?)";
  if (!failure.empty()) {
    std::cerr << "remeshing failed: " << failure << std::endl;
    return 1;
  }

  {
    std::ofstream out(argv[2]);
    if (!out) {
      std::cerr << "cannot write " << argv[2] << ": " << std::strerror(errno) << std::endl;
      return 1;
    }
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
    if (!out) {
      std::cerr << "cannot write " << argv[2] << ": " << std::strerror(errno) << std::endl;
      std::remove(argv[2]);
      return 1;
    }

    std::cout << "input:  " << mesh.vertices.size() << " vertices, " << mesh.triangles.size() << " triangles\n"
              << "output: " << vertices.size() << " vertices, " << quads << " quads, " << triangles << " triangles -> "
              << argv[2] << "\n"
              << "time:   " << total << " s (preprocess " << tPre << " s, optimize " << tOpt << " s, extract " << tExt
              << " s)" << std::endl;
    const std::string count =
        remesh_tools::count_statement(target, static_cast<long long>(quads + triangles), countReason);
    if (!count.empty()) std::cout << "count:  " << count << std::endl;
  }
  return 0;
}
