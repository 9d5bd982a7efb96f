// Fuzz entries of the stand-in host: its OBJ reader and its scene loader.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "orb_host.h"
#include "orb_obj.h"
#include "outside_fuzz_entries.h"

int OrbObjFuzzOne(const std::uint8_t* data, std::size_t size) {
  MNMesh mesh;
  std::string error;
  if (!OrbSDK::ObjIO::ReadObjText(std::string(reinterpret_cast<const char*>(data), size), mesh, &error)) return 0;
  // What it accepts: every face corner names a vertex read.
  for (int f = 0; f < mesh.FNum(); ++f)
    for (int k = 0; k < mesh.F(f)->deg; ++k) {
      const int v = mesh.F(f)->vtx[k];
      if (v < 0 || v >= mesh.VNum()) {
        std::fprintf(stderr, "fuzz finding: face %d names vertex %d of %d\n", f, v, mesh.VNum());
        std::abort();
      }
    }
  return 0;
}

int OrbSceneFuzzOne(const std::uint8_t* data, std::size_t size) {
  std::string error;
  OrbSDK::Host::Host::Get().LoadScene(FuzzInputFile(data, size, ".orbscene"), &error);
  return 0;
}
