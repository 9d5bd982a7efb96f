// Kalvor: the engine library behind the retopology plug-in's Kalvor engine.
//
// A work mesh (IWorkMesh) is imported from a triangle mesh and then worked
// on in place by small operation objects, each made on the work mesh and
// driven by prepare / setters / commit: curve batches and symmetry cuts,
// the curvature direction field, the cross field, singularity moves and the
// quad map. Queries read the cross field (one Cross per work triangle) and
// the singularities (at work vertices); Export::QuadMesh hands out the quad
// mesh of the last map, each quad split L x L for refinement level L.
//
// Every operation answers with an Outcome (code 0 = success, otherwise
// error_message() tells why). Bad input (counts, indices, non-finite
// coordinates, a missing field) is a failed outcome, never a crash.
//
// Long operations (Basic::cross_field_compute, Map::Compute::commit) call
// the progress report installed by the calling thread (Progress::set_report;
// one slot per thread) and poll its abort_requested; an abort ends them with
// a failed outcome. The report is called on the calling thread only.
//
// Thread safety: a work mesh and the objects made on it belong to one
// thread at a time; different work meshes may be used from different
// threads at once. The journal settings are process-wide and locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define KALVOR_API __attribute__((visibility("default")))

namespace Kalvor {

class KALVOR_API Outcome {
 public:
  Outcome() = default;
  static Outcome failure(std::string message);
  bool ok() const { return code == 0; }
  const char* error_message() const { return _message.c_str(); }

  int code = 0;  // 0 success, 1 failure

 private:
  std::string _message;
};

template <class T>
struct Vector3T {
  T x = 0, y = 0, z = 0;
};

// The field in one work triangle: d1 and d2 (unit, orthogonal, in the
// triangle's plane, d2 = n x d1).
struct Cross {
  double d1[3];
  double d2[3];
};

// Library-owned array filled by a query; freed by the library.
template <class T>
class KALVOR_API ArrayT {
 public:
  ArrayT();
  ~ArrayT();
  ArrayT(const ArrayT&) = delete;
  ArrayT& operator=(const ArrayT&) = delete;

  std::size_t size() const { return _size; }
  const T* data() const { return _data; }
  const T& operator[](std::size_t i) const { return _data[i]; }
  // Replaces the content by n default values (library use).
  T* resize(std::size_t n);

 private:
  T* _data = nullptr;
  std::size_t _size = 0;
};

class KALVOR_API IWorkMesh {
 public:
  virtual ~IWorkMesh() = default;
  virtual int vertex_number() const = 0;
  virtual int triangle_number() const = 0;
};

// Owns one work mesh.
class KALVOR_API WorkMeshPtr {
 public:
  WorkMeshPtr() = default;
  ~WorkMeshPtr();
  WorkMeshPtr(const WorkMeshPtr&) = delete;
  WorkMeshPtr& operator=(const WorkMeshPtr&) = delete;
  // Takes `mesh` (may be null) and releases the previous one.
  void reset(IWorkMesh* mesh);
  IWorkMesh* get() const { return _mesh; }

 private:
  IWorkMesh* _mesh = nullptr;
};

class KALVOR_API Basic {
 public:
  Basic() = default;
  WorkMeshPtr& work_mesh() { return _work_mesh; }
  // Curvature direction field estimate and its smoothing filter.
  Outcome direction_field_curvature_estimate(double value);
  Outcome direction_field_curvature_filter(double a, double b);
  // The cross field on the work mesh (long; reports progress).
  Outcome cross_field_compute(double value);

 private:
  WorkMeshPtr _work_mesh;
};

namespace Import {
class KALVOR_API TriangleMesh {
 public:
  TriangleMesh();
  ~TriangleMesh();
  TriangleMesh(const TriangleMesh&) = delete;
  TriangleMesh& operator=(const TriangleMesh&) = delete;
  // Merge vertices at equal positions on the boundary.
  void set_stitch_boundary_on(bool on);
  // `stride`: bytes from one vertex's position to the next (at least three
  // values); indices three per triangle.
  template <class P, class I>
  Outcome setup(int num_vertices, int stride, const P* positions, int num_triangles, const I* indices);
  // Hands over the imported mesh (null before a successful setup).
  IWorkMesh* release();

 private:
  bool _stitch = false;
  IWorkMesh* _mesh = nullptr;
};
}  // namespace Import

namespace DirectionField {
namespace Curvature {
class KALVOR_API Setup {
 public:
  explicit Setup(IWorkMesh* mesh) : _mesh(mesh) {}
  Outcome prepare();
  Outcome set_regularity(double regularity);
  Outcome commit();

 private:
  IWorkMesh* _mesh;
  double _regularity = 0.5;
  bool _prepared = false;
};
}  // namespace Curvature
}  // namespace DirectionField

// Edge batches: curve constraints and symmetry cuts (vertex pairs).
class KALVOR_API EdgeBatch {
 public:
  Outcome prepare();
  Outcome edge(int a, int b);
  Outcome commit();

 protected:
  EdgeBatch(IWorkMesh* mesh, bool symmetry) : _mesh(mesh), _symmetry(symmetry) {}

 private:
  IWorkMesh* _mesh;
  bool _symmetry;
  bool _prepared = false;
  std::vector<int> _edges;  // pairs
};

namespace Curve {
namespace Add {
class KALVOR_API Batch : public EdgeBatch {
 public:
  explicit Batch(IWorkMesh* mesh) : EdgeBatch(mesh, false) {}
};
}  // namespace Add
}  // namespace Curve

namespace Symmetry {
namespace Add {
class KALVOR_API Cut : public EdgeBatch {
 public:
  explicit Cut(IWorkMesh* mesh) : EdgeBatch(mesh, true) {}
};
}  // namespace Add
}  // namespace Symmetry

namespace Singularity {
struct Info {
  int vertex = -1;
  int valence = -1;
  unsigned char flag = 0;
  float position[3] = {0, 0, 0};  // the work vertex's position
};

namespace Move {
// Moves the singularity at a work vertex to another work vertex; two
// singularities meeting with valences adding to 8 cancel (valence 4).
class KALVOR_API Single {
 public:
  explicit Single(IWorkMesh* mesh) : _mesh(mesh) {}
  Outcome prepare();
  Outcome set_from_vertex(int vertex);
  // Fills info.valence with the valence at the destination after the move.
  Outcome set_to_vertex(int vertex, Info& info);
  Outcome commit();

 private:
  IWorkMesh* _mesh;
  bool _prepared = false;
  int _from = -1;
  int _to = -1;
};
}  // namespace Move

class KALVOR_API Query {
 public:
  explicit Query(IWorkMesh* mesh) : _mesh(mesh) {}
  Outcome all(ArrayT<Info>& infos);

 private:
  IWorkMesh* _mesh;
};
}  // namespace Singularity

namespace CrossField {
class KALVOR_API Query {
 public:
  explicit Query(IWorkMesh* mesh) : _mesh(mesh) {}
  // One cross per work triangle, in triangle order.
  Outcome all(ArrayT<Cross>& crosses);

 private:
  IWorkMesh* _mesh;
};
}  // namespace CrossField

namespace Map {
// The quad map of the work mesh (pure quads). Sizing: a target face number
// N > 0 asks for about N quads (within the tolerance when one is set);
// N = 0 takes the size from the target edge value last set.
class KALVOR_API Compute {
 public:
  explicit Compute(IWorkMesh* mesh) : _mesh(mesh) {}
  Outcome prepare();
  Outcome set_adaptivity(double value);
  Outcome set_anisotropy(double value);
  Outcome set_target_edge_deviation(double value);
  Outcome set_target_edge_length(double value);
  Outcome set_target_edge_number(double value);
  Outcome set_target_face_number(int number);
  Outcome set_target_face_number_tolerance(int tolerance);
  // Edge length factors of one work triangle (both positive, their
  // geometric mean within 1/64 to 64): the quads there get edges that much
  // longer. Triangles not given keep factor 1.
  Outcome set_face_target_edge_length_scales(int triangle, double scale1, double scale2);
  // Computes the map (long; reports progress).
  Outcome commit();

 private:
  IWorkMesh* _mesh;
  bool _prepared = false;
  int _edge_mode = -1;  // 0 deviation, 1 length, 2 number
  double _edge_value = 0;
  int _face_number = 0;
  int _tolerance = -1;
  std::vector<float> _face_scales;  // per work triangle; empty: none given
};
}  // namespace Map

namespace Export {
class KALVOR_API QuadMesh {
 public:
  explicit QuadMesh(IWorkMesh* mesh) : _mesh(mesh) {}
  Outcome set_refinement_level(int level);
  // Builds the exported mesh from the last map.
  Outcome extract();
  template <class T>
  Outcome vertex_positions(ArrayT<Vector3T<T>>& positions);
  // Four indices per quad.
  template <class I>
  Outcome quad_indices(ArrayT<I>& indices);
  int symmetry_cut_number() const;
  // Pairs of exported vertex indices.
  template <class I>
  Outcome symmetry_cut_edge_indices(int cut, ArrayT<I>& indices);

 private:
  IWorkMesh* _mesh;
  int _level = 1;
  bool _extracted = false;
  std::vector<double> _positions;
  std::vector<int> _quads;
};

class KALVOR_API TriangleMesh {
 public:
  explicit TriangleMesh(IWorkMesh* mesh) : _mesh(mesh) {}
  // `capacity`: values the buffer holds (3 per vertex / per triangle).
  template <class T>
  Outcome vertex_positions(T* buffer, std::size_t capacity);
  template <class I>
  Outcome triangle_indices(I* buffer, std::size_t capacity);

 private:
  IWorkMesh* _mesh;
};
}  // namespace Export

namespace Progress {
struct Info {
  int stages_total = 0;
  int stages_done = 0;
  std::int64_t reserved = 0;
  double fraction = 0;  // 0 to 1 within the current operation
  const char* node_name = "";
};

class KALVOR_API IReport {
 public:
  virtual void report(const Info& info) = 0;
  virtual bool abort_requested() = 0;
  virtual ~IReport() = default;
};

// Installs the calling thread's report (null clears it); not owned.
KALVOR_API void set_report(IReport* report);
KALVOR_API IReport* report();
}  // namespace Progress

namespace Journal {
// Process-wide: when on, every cross field and quad map computation writes
// one text file under the base path.
class KALVOR_API Config {
 public:
  static bool on();
  static void set_on(bool on);
  static void set_base_path(const std::string& path);
  static std::string base_path();
};
}  // namespace Journal

}  // namespace Kalvor
