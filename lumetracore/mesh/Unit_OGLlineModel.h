// Line containers and line models.
// TOGLlineContainer stores coloured line segments in pages of 8192 lines (the
// page array grows by 32 pages); TOGLlineModel builds one line drawable from a
// container (and optionally a map from line id to the line's first vertex).
// A line model over a non-empty container raises "No valid memory unit found."
// while the OpenGL entry points are unbound.
// Thread safety: none.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_GeometryFunctions.h"
#include "Unit_IntMapRBTree.h"
#include "Unit_OGLmodel.h"

#pragma pack(push, 1)
struct TOGLline {
  std::int32_t Id;
  TVector3f P0, P1;
  TVector3f N0, N1;
  std::uint32_t C0, C1;
};
#pragma pack(pop)
static_assert(sizeof(TOGLline) == 60);

void OGL_SetLineEnds(TOGLline& Line, const TVector3f& A, const TVector3f& B);

struct TOGLlinePage {
  std::int32_t LineCount = 0;
  std::int32_t* Ids = nullptr;          // two per line
  TVector3f* Positions = nullptr;       // two per line
  TVector3f* Normals = nullptr;         // two per line
  std::uint32_t* Colours = nullptr;     // two per line
};

class TOGLlineContainer : public TObject {
 public:
  static constexpr std::int32_t DefaultPageSize = 8192;
  static constexpr std::int32_t DefaultGrowthStep = 32;

  TOGLlineContainer() = default;
  ~TOGLlineContainer() override;
  TOGLlineContainer(const TOGLlineContainer&) = delete;
  TOGLlineContainer& operator=(const TOGLlineContainer&) = delete;

  void AddLine(const TOGLline& Line);
  // Copy of page record Index (asserted below the page count).
  void GetPage(std::int32_t Index, TOGLlinePage& Page) const;

  std::int32_t GrowthStep() const { return _growthStep; }
  std::int32_t PageCount() const { return _pageCount; }
  std::int32_t PageSize() const { return _pageSize; }
  std::int32_t PageCapacity() const { return static_cast<std::int32_t>(_pages.size()); }
  std::int32_t LineCount() const { return _lineCount; }
  std::int32_t FreeLines() const { return _freeLines; }

 private:
  std::int32_t _growthStep = DefaultGrowthStep;
  std::int32_t _pageCount = 0;
  std::int32_t _pageSize = DefaultPageSize;
  std::vector<TOGLlinePage> _pages;  // size = page array capacity
  std::int32_t _lineCount = 0;
  std::int32_t _freeLines = 0;
};

class TOGLlineModel : public TOGLmodel {
 public:
  enum TFillFlags : std::uint8_t { ffNormals = 1, ffColours = 2, ffIds = 8 };

  TOGLlineModel(std::uint8_t Scheme, const TOGLlineContainer* Container, bool BuildIdMap, std::uint8_t FillFlags);
  ~TOGLlineModel() override;

  static bool IsRenderable();
  virtual void Fill(const TOGLlineContainer* Container, std::uint8_t Flags);
  virtual void Refill(const TOGLlineContainer* Container, std::uint8_t Flags);
  // Copies Style into the drawable and enables its line style (width > 0 asserted).
  void SetLineStyle(const TOGLlineStyle& Style);

  // Line id -> first vertex of that line; null unless requested.
  TIntMapRBTree* LineIdMap() { return _lineIdMap.get(); }

 private:
  std::unique_ptr<TIntMapRBTree> _lineIdMap;
};
