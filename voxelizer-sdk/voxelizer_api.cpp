// The exported factory of the voxelizer library.
#include "voxelizer_api.h"

namespace {
OZI_VoxelizerAPI g_api{};
}  // namespace

OZI_VoxelizerAPI* OZI_CreateVoxelizerAPI(void) { return &g_api; }
