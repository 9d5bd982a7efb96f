// Fuzz entries of readers of outside data beyond the mesh library's file
// formats. Each takes one input and returns 0; a reader's documented refusal
// ends the input, anything else (a crash, a sanitizer report, a result that
// breaks the reader's promise) aborts.
//
// Inputs:
// - MeshDx: the answers of a caller's mesh-dx record, in call order: the
//   signature and table version words, then per callback a status byte (0xFF
//   fails the call) and its values (int32 counts and indices, float
//   positions), read by MeshDX_CheckInterface and MeshDX_ReadMesh as
//   convertfrommeshdx does.
// - Base64: the text of a support mesh element ("mesh" child of the support
//   XML): decoded, then read as the QCM stream it carries.
// - RemeshObj: an OBJ file for the remeshing tools' reader.
// - NomoObj: an OBJ file for the toolkit's reader into a mesh topology.
// - NomoCache: a decimation cache file (4-byte length, the cache bytes, then
//   the OBJ text of the cached result) for a fixed small source mesh.
//   NomoCacheFuzzHit tells whether the input was served from the cache;
//   NomoCacheFuzzSeed makes an input that is (the seed of the fuzzer).
// - OrbObj: an OBJ text for the stand-in host's reader.
// - OrbScene: a scene file (chunks) for the stand-in host's loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

int MeshDxFuzzOne(const std::uint8_t* data, std::size_t size);
int Base64FuzzOne(const std::uint8_t* data, std::size_t size);
int RemeshObjFuzzOne(const std::uint8_t* data, std::size_t size);
int NomoObjFuzzOne(const std::uint8_t* data, std::size_t size);
int NomoCacheFuzzOne(const std::uint8_t* data, std::size_t size);
bool NomoCacheFuzzHit(const std::uint8_t* data, std::size_t size);
std::string NomoCacheFuzzSeed();
int OrbObjFuzzOne(const std::uint8_t* data, std::size_t size);
int OrbSceneFuzzOne(const std::uint8_t* data, std::size_t size);

// A file of this process holding the input (rewritten per call), for
// readers that take a path.
const char* FuzzInputFile(const std::uint8_t* data, std::size_t size, const char* extension);
