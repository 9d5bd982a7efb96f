/* Cubelor voxelizer library: the one exported factory and its table of C
 * function pointers. Every other operation is reached through the table. */
#ifndef CUBELOR_VOXELIZER_API_H
#define CUBELOR_VOXELIZER_API_H

#ifdef __cplusplus
#define OZI_EXTERN extern "C"
#else
#define OZI_EXTERN extern
#endif
#define OZI_DECLSPEC OZI_EXTERN __attribute__((visibility("default")))

#define OZI_VOXELIZER_API_SLOTS 116

/* The function table; slots are filled in fixed order. */
typedef struct OZI_VoxelizerAPI {
  void* slots[OZI_VOXELIZER_API_SLOTS];
} OZI_VoxelizerAPI;

/* Returns the library's one table; calling it again returns the same table. */
OZI_DECLSPEC OZI_VoxelizerAPI* OZI_CreateVoxelizerAPI(void);

#endif /* CUBELOR_VOXELIZER_API_H */
