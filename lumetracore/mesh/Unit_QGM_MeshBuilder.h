// TMeshBuilder: collects loose triangles (binary and ASCII STL facets, or
// vertices and faces filled in directly) and turns them into a
// TQGM_BasicMesh with shared nodes and edges.
//
// Merging: a facet corner's key is (round(10000 x), round(10000 y),
// round(10000 z)), each product in single precision rounded to the nearest
// integer with ties to even; corners with equal keys are one vertex, placed
// where the first of them was. With SetExactMerge (true) the key is the
// position itself: only equal positions are one vertex (for files this
// library wrote, whose positions are exact). A facet whose corners fall on
// fewer than three vertices is dropped; so is a facet with a non-finite
// coordinate (counted in NonFiniteCount); the corners of a dropped facet
// add no vertex. The facet normal is never read.
// Colour: the 16-bit attribute word w gives, when bit 15 is clear, the
// colour (w & 31) * 8 + ((w >> 5) & 31) * 8 * 256 + ((w >> 10) & 31) * 8 *
// 65536, and the default colour (SetDefaultColor) when it is set; any w other
// than 0 clears AllDefault, and then the mesh gets corner colours.
// Conversion (BuildMesh): builder vertex i becomes node i (tag i), builder
// face e becomes face e with corners in facet order (so the facet's
// orientation is kept); an edge used by one or two faces is shared, an edge
// used by three or more faces becomes one border edge per face. A mesh edge
// runs in the direction of the first face (in face order) that uses it.
// The face sides are grouped by vertex pair in per-vertex buckets (counting
// sort), which needs 3 x 4 bytes per face side at the peak.
//
// Records live in blocks of 8192 and never move (pointers stay valid); more
// than 2^31 - 1 records raise "mesh builder: too many records".
// Cost: one hash probe per corner; conversion linear in the records
// (plus a sort of each vertex's few face sides).
// Threads: none; one thread at a time per builder.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_FastIntegerList.h"
#include "Unit_Matrix.h"
#include "Unit_Progress.h"
#include "Unit_QGM_STLTree.h"

class TQGM_BasicMesh;

// One binary STL facet as stored in the file: 50 bytes, little-endian.
#pragma pack(push, 1)
struct TSTLFacet {
  float Normal[3];
  float Vertex[3][3];
  std::uint16_t Attribute;
};
#pragma pack(pop)
static_assert(sizeof(TSTLFacet) == 50, "STL facets are 50 bytes");

struct TMeshBuilderVertex {
  float x, y, z;
  std::int32_t Index;  // the vertex's position in the builder
};

struct TMeshBuilderFace {
  TMeshBuilderVertex* Vertex[3];
  void* UserData;
};

// Records of one kind in blocks of 512 that never move.
template <typename TRecord>
class TMeshBuilderBlocks {
 public:
  static constexpr std::int32_t kBlockSize = 8192;
  TRecord* Add();
  // Raises "invalid array index" outside 0..Count - 1.
  TRecord* Get(std::int32_t Index) const;
  TRecord& operator[](std::int32_t Index) const {
    return _blocks[static_cast<std::size_t>(Index / kBlockSize)][Index % kBlockSize];
  }
  void RemoveLast() { --_count; }
  void Clear() { _count = 0; }
  std::int32_t Count() const { return _count; }

 private:
  std::vector<std::unique_ptr<TRecord[]>> _blocks;
  std::int32_t _count = 0;
};

class TMeshBuilder {
 public:
  TMeshBuilder();
  ~TMeshBuilder();
  TMeshBuilder(const TMeshBuilder&) = delete;
  TMeshBuilder& operator=(const TMeshBuilder&) = delete;

  // Plain record access for code that fills positions and corners itself;
  // the caller sets every field it needs (a new vertex has Index set).
  TMeshBuilderVertex* AddVertex();
  TMeshBuilderVertex* GetVertex(std::int32_t Index) const { return _vertices.Get(Index); }
  TMeshBuilderFace* AddFace();
  TMeshBuilderFace* GetFace(std::int32_t Index) const { return _faces.Get(Index); }
  std::int32_t GetVertexCount() const { return _vertices.Count(); }
  std::int32_t GetFaceCount() const { return _faces.Count(); }

  // Prepares the merge map for about Facets facets (closed meshes have
  // about half as many vertices as faces).
  void Reserve(std::int64_t Facets) { _tree.Reserve(Facets / 2 + 1); }
  // Adds one facet; true when it became a face.
  bool AddSTLFacet(const TSTLFacet& Facet, void* UserData);
  // Adds Count facets; Progress (optional) gets i * 100 / Count after facet
  // i every Count / 100 facets (after every facet below 100 facets).
  void AddSTLFacets(const TSTLFacet* Facets, std::int64_t Count, const TProgressEvent& Progress);
  // The same over facets handed out one by one (Facet (i) for i = 0..Count - 1).
  template <typename TFacetAt>
  void AddSTLFacetsFrom(const TFacetAt& Facet, std::int64_t Count, const TProgressEvent& Progress) {
    const std::int64_t Step = Count / 100;
    std::int64_t Counter = 0;
    for (std::int64_t i = 0; i < Count; ++i) {
      if (i + kPrefetchDistance < Count) PrefetchCorners(Facet(i + kPrefetchDistance));
      AddSTLFacet(Facet(i), nullptr);
      if (++Counter >= Step) {
        Counter = 0;
        if (Progress) Progress(static_cast<std::int32_t>(i * 100 / Count), std::string());
      }
    }
  }

  // Merge only equal positions instead of positions on one 1e-4 grid
  // point; set before the first facet.
  void SetExactMerge(bool Exact) { _exactMerge = Exact; }
  // The scale BuildMesh will apply (through its matrix): a facet with a
  // corner coordinate that scales beyond the float range is dropped as
  // non-finite too. Set before the first facet.
  void SetFiniteScale(float Scale) { _finiteScale = Scale; }
  void SetDefaultColor(std::int32_t Color) { _defaultColor = Color; }
  std::int32_t GetDefaultColor() const { return _defaultColor; }
  bool AllDefault() const { return _allDefault; }
  // Colour of face e (one entry per face made from a facet).
  TFastIntegerList& GetColorList() { return _colors; }
  // Facets dropped for a NaN or infinite corner coordinate.
  std::int64_t NonFiniteCount() const { return _nonFinite; }

  // Turns the content into nodes, edges and faces of Mesh, which must be
  // empty (assertion); Matrix (optional) transforms every position.
  void BuildMesh(TQGM_BasicMesh* Mesh, const TMMatrix* Matrix);

 private:
  static constexpr std::int64_t kPrefetchDistance = 8;
  void PrefetchCorners(const TSTLFacet& Facet) const;
  TSTLKey KeyOf(const float* P) const;

  TMeshBuilderBlocks<TMeshBuilderVertex> _vertices;
  TMeshBuilderBlocks<TMeshBuilderFace> _faces;
  TSTLBinaryTree _tree;
  TFastIntegerList _colors;
  std::int32_t _defaultColor = 0;
  bool _allDefault = true;
  bool _exactMerge = false;
  float _finiteScale = 1.0f;
  std::int64_t _nonFinite = 0;
};

// The 32-bit colour of an STL attribute word without bit 15 (see above).
std::int32_t QGM_DecodeSTLColor(std::uint16_t Word);
