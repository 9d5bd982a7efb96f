// Stand-in host: loads the plug-in modules of a folder through their exports
// and reads a scene mesh from an OBJ file.
//   orbhost --plugins <folder> <scene.obj>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int load_plugins(const std::filesystem::path& folder) {
  int loaded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto ext = entry.path().extension().string();
    if (ext != ".dlm" && ext != ".dlu") continue;
    void* handle = dlopen(entry.path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", entry.path().c_str(), dlerror());
      continue;
    }
    auto number_classes = reinterpret_cast<int (*)()>(dlsym(handle, "LibNumberClasses"));
    auto version = reinterpret_cast<std::uint32_t (*)()>(dlsym(handle, "LibVersion"));
    auto init = reinterpret_cast<int (*)()>(dlsym(handle, "LibInitialize"));
    if (number_classes == nullptr || version == nullptr || init == nullptr || init() == 0) {
      std::fprintf(stderr, "%s is not a plug-in module\n", entry.path().c_str());
      dlclose(handle);
      continue;
    }
    std::printf("plug-in %s: %d classes, SDK version 0x%08X\n", entry.path().filename().c_str(), number_classes(),
                version());
    ++loaded;
  }
  return loaded;
}

bool read_scene(const std::string& path, std::size_t& vertices, std::size_t& faces) {
  std::ifstream in(path);
  if (!in) return false;
  vertices = faces = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("v ", 0) == 0) ++vertices;
    else if (line.rfind("f ", 0) == 0) ++faces;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string plugin_folder = ".";
  std::string scene;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plugins") == 0 && i + 1 < argc) plugin_folder = argv[++i];
    else scene = argv[i];
  }
  if (scene.empty()) {
    std::fprintf(stderr, "usage: orbhost --plugins <folder> <scene.obj>\n");
    return 2;
  }
  if (load_plugins(plugin_folder) == 0) {
    std::fprintf(stderr, "no plug-in modules in %s\n", plugin_folder.c_str());
    return 1;
  }
  std::size_t vertices = 0, faces = 0;
  if (!read_scene(scene, vertices, faces)) {
    std::fprintf(stderr, "cannot read %s\n", scene.c_str());
    return 1;
  }
  std::printf("scene %s: %zu vertices, %zu faces\n", scene.c_str(), vertices, faces);
  return 0;
}
