// STL reading (binary and ASCII) and the core of the binary STL writer.
//
// QGM_DetectSTLKind: binary when the size is 84 + 50 n (n the int32 at byte
// 80; 84 bytes with n = 0 is the empty mesh) or up to 16 zero bytes more;
// otherwise ASCII when the first 255 bytes
// are text (bytes 0, 9, 10, 13 and 32..255) and contain "solid" in any case;
// otherwise unknown. Reads at most 275 bytes and restores the position.
//
// TSTLFile: the header of a binary STL stream (facet count, "UNITS=MM" /
// "UNITS=INCH", a "COLOR=" word followed by a little-endian colour inside
// the 80 header bytes). A size outside [84 + 50 n, 84 + 50 n + 16] raises
// "Invalid STL File...". The facets are read by
// TQGM_BasicMesh::CreateFromSTLFile in chunks of 65536 facets.
//
// TAsciiSTL: parses "solid" / "loop" / "vertex" x y z / "endloop" words
// (keywords in any case; other words such as normal are ignored, so normals
// are never read) into binary facet records with zero normal and attribute.
// A stream that ends after "facet" or inside a vertex loop raises "Invalid
// ASCII STL File: the file ends inside a facet", one that ends inside a
// keyword ("endfa") "...: the file ends inside a keyword" (a missing
// "endfacet" or "endsolid" after a complete loop is accepted: NoEndsolid).
// Structure errors raise "Invalid ASCII STL File"; a coordinate that is no finite single raises the conversion error naming
// the word ("nan", "1e999"); underflow reads as 0. A word of 1023 bytes or
// more is a structure error. A last word at the very end of the stream is
// processed too. NUL bytes separate words; text holding a NUL byte that
// yields no facet raises "Invalid ASCII STL File". Solid names are converted
// from Windows-1252 to UTF-8 unless the text starts with a UTF-8 byte-order
// mark.
//
// TSTLWriter: writes the 80-byte header "STL File created by lumetra - "
// <address> " UNITS=MM" and a facet count placeholder; Finish writes the
// count at byte 80 (the destructor finishes a writer that was not finished).
//
// Files of this library (a binary header starting "STL File created by
// lumetra", an ASCII "endsolid" line ending with QGM_STL_EXACT_WORD) hold
// exact positions: their corners merge only where positions are equal.
// Other files merge on the 1e-4 grid of TMeshBuilder.
//
// QGM_LoadSTLFile: the mesh of an STL file (owned by the caller), null when
// the content is neither ASCII nor binary STL. Facets with a non-finite
// corner are dropped; when some were, the last progress report says
// "N facets with non-finite coordinates dropped", and a file whose facets
// all are non-finite raises "Invalid STL File: no facet with finite
// coordinates". A file whose facets all lack an area (repeated corners) is
// refused by QGM_CheckReadResult. Readers and stream are freed on every
// path.
// Threads: none; one thread at a time per object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Unit_Object.h"
#include "Unit_Progress.h"
#include "Unit_QGM_MeshBuilder.h"
#include "Unit_Stream.h"

class TQGM_BasicMesh;

constexpr std::int32_t QGM_STL_ASCII = 0;
constexpr std::int32_t QGM_STL_BINARY = 1;
constexpr std::int32_t QGM_STL_UNKNOWN = 2;

// The maker's address in written headers.
extern const char* const QGM_STL_WRITER_ADDRESS;
// The last word of the "endsolid" line of this library's ASCII STL files:
// their positions are exact, so corners merge only at equal positions.
extern const char* const QGM_STL_EXACT_WORD;

std::int32_t QGM_DetectSTLKind(TStream* Stream);

class TSTLFile : public TObject {
 public:
  // Stream required; owned (freed with the reader, also on failure) when
  // OwnsStream. Leaves the stream at position 0.
  TSTLFile(TStream* Stream, bool OwnsStream);
  ~TSTLFile() override;
  TSTLFile(const TSTLFile&) = delete;
  TSTLFile& operator=(const TSTLFile&) = delete;

  std::uint8_t Units = 0;  // 0 none, 1 "UNITS=MM", 2 "UNITS=INCH"
  // The header starts with "STL File created by lumetra" (TSTLWriter): the
  // corners are merged only where their positions are equal.
  bool WrittenByThisLibrary = false;
  std::uint32_t Color = 0;
  bool HasColor = false;
  std::uint32_t FacetCount = 0;
  // Set by TQGM_BasicMesh::CreateFromSTLFile: facets dropped for a
  // non-finite corner.
  std::int64_t NonFiniteFacets = 0;
  TStream* GetStream() const { return _stream; }

 private:
  TStream* _stream;
  bool _ownsStream;
};

class TAsciiSTLSolid : public TObject {
 public:
  TAsciiSTLSolid(std::string Name, std::int32_t FirstFacet) : Name(std::move(Name)), FirstFacet(FirstFacet) {}
  std::string Name;         // UTF-8
  std::int32_t FirstFacet;  // facets read before its "solid" line
};

class TAsciiSTL : public TObject {
 public:
  static constexpr std::int32_t kBlockSize = 16384;
  static constexpr std::size_t kMaxWord = 1022;

  // Stream required; parsed from position 0. Progress (optional) gets 0 at
  // the start and position * 100 / size before every block.
  explicit TAsciiSTL(TStream* Stream, const TProgressEvent& Progress = {});

  // All facets for a negative Solid, else those of that solid; a Solid
  // beyond the solids raises "invalid array index".
  std::vector<TSTLFacet> GetFacets(std::int32_t Solid) const;
  // Facet I (0..FacetTotal - 1, unchecked); facets never move.
  const TSTLFacet& Facet(std::int32_t I) const {
    return _blocks[static_cast<std::size_t>(I / kFacetsPerBlock)][I % kFacetsPerBlock];
  }
  std::int32_t SolidCount() const { return static_cast<std::int32_t>(_solids.size()); }
  TAsciiSTLSolid* GetSolid(std::int32_t Index) const;
  std::int32_t FacetTotal() const { return _total; }
  // An "endsolid" line ended with QGM_STL_EXACT_WORD.
  bool WrittenByThisLibrary() const { return _writtenByThisLibrary; }
  // Facets were read but no "endsolid" follows the last (a cut file, or a
  // write that was cancelled).
  bool NoEndsolid() const { return _noEndsolid; }
  void Clear();

 private:
  friend class TAsciiSTLParser;
  static constexpr std::int32_t kFacetsPerBlock = 512;
  void AddFacet(const TSTLFacet& Facet);

  std::vector<std::unique_ptr<TSTLFacet[]>> _blocks;
  std::int32_t _total = 0;
  std::vector<std::unique_ptr<TAsciiSTLSolid>> _solids;
  bool _writtenByThisLibrary = false;
  bool _noEndsolid = false;
};

class TSTLWriter : public TObject {
 public:
  // Stream required and at position 0; owned when OwnsStream.
  TSTLWriter(TStream* Stream, bool OwnsStream);
  ~TSTLWriter() override;
  TSTLWriter(const TSTLWriter&) = delete;
  TSTLWriter& operator=(const TSTLWriter&) = delete;

  void WriteFacets(const TSTLFacet* Facets, std::int32_t N);
  // Writes the facet count at byte 80 and leaves the position at 84.
  void Finish();
  std::int32_t GetFacetCount() const { return _facetCount; }

 private:
  TStream* _stream;
  bool _ownsStream;
  bool _finished = false;
  std::int32_t _facetCount = 0;
};

// NonFiniteFacets (optional) receives the number of facets dropped for a
// non-finite corner; NoEndsolid (optional) whether an ASCII file's facets
// have no "endsolid" after them.
std::unique_ptr<TQGM_BasicMesh> QGM_LoadSTLFile(const std::string& FileName, const TProgressEvent& Progress = {},
                                                std::int64_t* NonFiniteFacets = nullptr, bool* NoEndsolid = nullptr);
// The same over an open stream (read from position 0, not freed).
std::unique_ptr<TQGM_BasicMesh> QGM_LoadSTLStream(TStream* Stream, const TProgressEvent& Progress = {},
                                                  std::int64_t* NonFiniteFacets = nullptr, bool* NoEndsolid = nullptr);
