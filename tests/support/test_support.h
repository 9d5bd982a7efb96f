// Test helpers shared by every test folder: sample paths, a dlopen guard and
// a plain sample-mesh reader that does not depend on the product code.
#pragma once

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

inline std::string data_path(const std::string& name) { return std::string(TEST_DATA_DIR) + "/" + name; }

// Sets (or with null unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* key, const char* value) : key_(key) {
    if (const char* old = std::getenv(key)) old_ = old, had_ = true;
    if (value != nullptr) setenv(key, value, 1);
    else unsetenv(key);
  }
  ~ScopedEnv() {
    if (had_) setenv(key_, old_.c_str(), 1);
    else unsetenv(key_);
  }

 private:
  const char* key_;
  std::string old_;
  bool had_ = false;
};

// Output and exit status of a command line the test composed itself.
struct CommandResult {
  std::string output;
  int status = -1;
};

inline CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return result;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) result.output += buffer;
  result.status = pclose(p);
  return result;
}

// Owns a dlopen handle; resolves exports by name. The library stays mapped
// after close so that sanitizers can still name its frames at exit.
class Library {
 public:
  explicit Library(const char* path) : _handle(dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
    if (_handle == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
  }
  ~Library() {
    if (_handle != nullptr) dlclose(_handle);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  template <typename Fn>
  Fn symbol(const char* name) const {
    return reinterpret_cast<Fn>(dlsym(_handle, name));
  }

 private:
  void* _handle;
};

// A sample mesh as plain arrays: polygons keep their corners.
struct SampleMesh {
  std::vector<std::array<double, 3>> vertices;
  std::vector<std::vector<int>> faces;

  std::size_t num_triangles() const {
    std::size_t n = 0;
    for (const auto& f : faces) n += f.size() >= 3 ? f.size() - 2 : 0;
    return n;
  }
};

// Reads the "v" and "f" records of an OBJ sample (1-based, negative
// indices relative, "i/t/n" corners reduced to the vertex index).
inline SampleMesh read_obj(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  SampleMesh mesh;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string tag;
    ls >> tag;
    if (tag == "v") {
      std::array<double, 3> p{};
      ls >> p[0] >> p[1] >> p[2];
      mesh.vertices.push_back(p);
    } else if (tag == "f") {
      std::vector<int> face;
      std::string corner;
      while (ls >> corner) {
        int idx = std::stoi(corner.substr(0, corner.find('/')));
        idx = idx < 0 ? static_cast<int>(mesh.vertices.size()) + idx : idx - 1;
        if (idx < 0 || idx >= static_cast<int>(mesh.vertices.size())) throw std::runtime_error("bad index in " + path);
        face.push_back(idx);
      }
      mesh.faces.push_back(std::move(face));
    }
  }
  return mesh;
}

// Signed volume of a closed mesh (fan triangulation of each polygon).
inline double signed_volume(const SampleMesh& m) {
  double v = 0.0;
  for (const auto& f : m.faces) {
    const auto& a = m.vertices[f[0]];
    for (std::size_t i = 1; i + 1 < f.size(); ++i) {
      const auto& b = m.vertices[f[i]];
      const auto& c = m.vertices[f[i + 1]];
      v += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
  }
  return v / 6.0;
}

}  // namespace testsupport
