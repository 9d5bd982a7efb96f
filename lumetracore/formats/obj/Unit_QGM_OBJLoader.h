// TObjFileLoader: the Wavefront OBJ tokenizer. Reads the stream line by line
// (1024-byte pieces, the line rule of TTextLineBuffer) and turns each
// statement into a kind with its numbers or name:
//   1 "v x y z", 2 "f ...", 3 "vt u v", 5 "mtllib name", 6 "usemtl name",
//   0 anything else (normals, groups, objects, smoothing groups) and the end.
// Face tokens v, v/t, v//n and v/t/n give vertex number - 1 (so -1 becomes
// -2; the importer resolves negatives); texture numbers are read only after
// a "vt" statement and while SetTextureCoordinatesEnabled(true) holds, and a
// token without "/" then serves as its own texture number.
//
// A UTF-8 byte order mark before the first line is skipped.
// A line holding a control byte (binary data: a binary STL, an image) raises
// "Invalid OBJ File: binary data in line N". The first line whose keyword is
// no OBJ statement is remembered (FirstForeignLine; 0 for none).
// Errors (EGeneralException): "wavefront parse error in line N" for a face
// with fewer than two tokens, a vertex with fewer than three numbers, a
// texture coordinate with fewer than two (N counts the lines read, comment
// lines included, blank lines not); "invalid OBJ" for a number that cannot
// be read, that is NaN or infinite, that overflows a single, or an index
// outside the Int32 range. Stream errors pass through.
// Cost: linear in the file. Thread safety: none; one thread per loader.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Unit_BufferedASCIIReader.h"

enum TObjStatementKind : std::int32_t {
  oskOther = 0,
  oskVertex = 1,
  oskFace = 2,
  oskTexCoord = 3,
  oskMaterialLibrary = 5,
  oskUseMaterial = 6,
};

class TObjFileLoader {
 public:
  static constexpr std::int32_t kBufferSize = 1024;

  explicit TObjFileLoader(TStream* stream);

  // point: x, y, z of a vertex, or u, v, 0 of a texture coordinate;
  // vertexIndices (required) and texIndices receive a face's numbers - 1
  // (the caller clears them); name: the material statements' name.
  std::int32_t ReadStatement(std::array<float, 3>& point, std::vector<std::int32_t>* vertexIndices,
                             std::vector<std::int32_t>* texIndices, std::string& name);
  bool EndOfFile() const { return fLines.EndOfData(); }
  void SetTextureCoordinatesEnabled(bool enabled) { fTexEnabled = enabled; }
  bool FaceHasTextureIndices() const { return fFaceHasTex; }
  std::int32_t LineNumber() const { return fLineCounter; }
  std::int32_t FirstForeignLine() const { return fFirstForeignLine; }

 private:
  [[noreturn]] void ParseError() const;
  std::int32_t ReadFace(std::string_view text, std::vector<std::int32_t>* vertexIndices,
                        std::vector<std::int32_t>* texIndices);
  std::int32_t ReadNumbers(std::string_view text, std::array<float, 3>& point, std::int32_t needed);

  TTextLineBuffer fLines;
  std::string fLine;
  std::int32_t fLineCounter = 0;
  std::int32_t fFirstForeignLine = 0;
  bool fVerticesSeen = false;
  bool fTexSeen = false;
  bool fTexEnabled = false;
  bool fFaceHasTex = false;
};

// Shared number readers of the text formats ('.' as decimal separator,
// the whole text must be the number): false when unreadable, NaN,
// infinite or out of range.
bool ObjParseFloat(std::string_view text, float& value);
bool ObjParseInt32(std::string_view text, std::int32_t& value);
