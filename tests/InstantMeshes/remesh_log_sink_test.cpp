// The remeshers' log sink: both remesher libraries, run through their
// Retopologizer interface, send whole lines to the installed sink and write
// nothing to the console (file descriptors 1 and 2 are caught), with a sink
// or without one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "InstantMeshes/Retopologizer.h"
#include "QuadriFlowLib/Retopologizer.h"
#include "RemeshShared/log_sink.h"
#include "im_test_mesh.h"
#include "test_support.h"

namespace {

// What `run` writes to file descriptors 1 and 2 (empty when the redirection
// itself fails, which the caller's expectations then show).
std::string console_output_of(const std::function<void()>& run) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return "cannot create a temporary file";
  const int saved_out = dup(1), saved_err = dup(2);
  dup2(fileno(file), 1);
  dup2(fileno(file), 2);
  run();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  std::string text;
  std::rewind(file);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

template <class Remesher>
void feed_log_test_mesh(Remesher& r, const imtest::TriMesh& m) {
  r.set_num_vertices(static_cast<int>(m.V.cols()));
  for (Eigen::Index i = 0; i < m.V.cols(); ++i) r.set_vertex(static_cast<int>(i), m.V(0, i), m.V(1, i), m.V(2, i));
  r.set_num_faces(static_cast<int>(m.F.cols()));
  for (Eigen::Index i = 0; i < m.F.cols(); ++i)
    r.set_face(static_cast<int>(i), static_cast<int>(m.F(0, i)), static_cast<int>(m.F(1, i)),
               static_cast<int>(m.F(2, i)));
}

// Instant Meshes on a sphere of 1280 triangles at 200 quads; the face count.
size_t instant_meshes_log_run() {
  InstantMeshes::Retopologizer r;
  feed_log_test_mesh(r, imtest::icosphere(3));
  std::vector<InstantMeshes::Retopologizer::Point3> vertices;
  std::vector<int> faces;
  if (!r.preprocess(-1, 50, -1, -1, true, false, 2, true, nullptr, vertices, faces) || !r.optimize({}) ||
      !r.extract(true, nullptr, vertices, faces))
    return 0;
  return faces.size() / 4;
}

// QuadriFlow on the same sphere at 100 quads, with the SAT flip removal
// asked for where its programs are not on the search path.
size_t quadriflow_log_run(const std::string& empty_folder) {
  testsupport::ScopedEnv path("PATH", empty_folder.c_str());
  QuadriFlow::Retopologizer r;
  feed_log_test_mesh(r, imtest::icosphere(3));
  std::vector<QuadriFlow::Retopologizer::Point3> vertices;
  std::vector<int> faces;
  r.preprocess(100, false, false, false, false, true, nullptr, vertices, faces);
  r.optimize({});
  r.extract(nullptr, vertices, faces);
  return faces.size() / 4;
}

struct KeptLines {
  std::mutex mutex;
  std::vector<remesh_log::Message> lines;

  remesh_log::Sink sink() {
    return [this](remesh_log::Level level, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back({level, line});
    };
  }
  // The first line that begins with `head`, or null.
  const remesh_log::Message* starting(const std::string& head) const {
    for (const auto& m : lines)
      if (m.line.rfind(head, 0) == 0) return &m;
    return nullptr;
  }
};

}  // namespace

TEST(RemeshLog, RemeshersSendWholeLinesToTheSinkAndNothingToTheConsole) {
  KeptLines kept;
  size_t im_quads = 0, qf_quads = 0;
  const std::string empty_folder = testing::TempDir() + "/remesh_log_empty_path";
  std::filesystem::create_directories(empty_folder);
  std::string console;
  {
    remesh_log::ScopedSink sink(kept.sink());
    console = console_output_of([&] {
      im_quads = instant_meshes_log_run();
      qf_quads = quadriflow_log_run(empty_folder);
    });
  }
  EXPECT_EQ(console, "");
  EXPECT_GT(im_quads, 0u);
  EXPECT_GT(qf_quads, 0u);
  for (const auto& m : kept.lines) EXPECT_EQ(m.line.find('\n'), std::string::npos) << m.line;

  const remesh_log::Message* goals = kept.starting("Output mesh goals (approximate)");
  ASSERT_NE(goals, nullptr);
  EXPECT_EQ(goals->level, remesh_log::Level::info);
  // A progress line written in pieces arrives as one line.
  const remesh_log::Message* step = kept.starting("Step 7: Extracting faces .. done. (");
  ASSERT_NE(step, nullptr);
  EXPECT_NE(step->line.find(" faces, took "), std::string::npos) << step->line;
  const remesh_log::Message* sat = kept.starting("minisat not found, \"-sat\" will not be used!");
  ASSERT_NE(sat, nullptr);
  EXPECT_EQ(sat->level, remesh_log::Level::warning);
}

TEST(RemeshLog, WithoutASinkNothingIsPrintedAndTheLastLinesAreKept) {
  remesh_log::ScopedSink none(nullptr);
  size_t quads = 0;
  const std::string console = console_output_of([&] { quads = instant_meshes_log_run(); });
  EXPECT_EQ(console, "");
  EXPECT_GT(quads, 0u);
  const std::vector<remesh_log::Message> backlog = remesh_log::backlog();
  ASSERT_FALSE(backlog.empty());
  EXPECT_LE(backlog.size(), remesh_log::kBacklogLines);
  EXPECT_EQ(backlog.back().line.rfind("Step 12: Reordering mesh for efficient access .. done. (", 0), 0u)
      << backlog.back().line;
}

// Two threads write their lines in pieces at the same time: each line comes
// out whole, without pieces of the other.
TEST(RemeshLog, PiecesOfALineStayWithTheirThread) {
  KeptLines kept;
  {
    remesh_log::ScopedSink sink(kept.sink());
    std::barrier step(2);
    auto writer = [&step](const char* name) {
      remesh_log::part() << name << " starts";
      step.arrive_and_wait();
      remesh_log::part() << " ..";
      step.arrive_and_wait();
      remesh_log::warning() << " done";
    };
    std::thread a(writer, "A"), b(writer, "B");
    a.join();
    b.join();
  }
  ASSERT_EQ(kept.lines.size(), 2u);
  EXPECT_NE(kept.starting("A starts .. done"), nullptr);
  EXPECT_NE(kept.starting("B starts .. done"), nullptr);
  for (const auto& m : kept.lines) EXPECT_EQ(m.level, remesh_log::Level::warning);
}
