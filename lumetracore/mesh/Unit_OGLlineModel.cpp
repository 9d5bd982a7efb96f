/*
 * Collects lines in fixed-size pages and turns them into one line drawable. AddLine stores each
 * line as two consecutive vertices, and Fill joins the pages into continuous vertex units in the
 * same order. The optional id map relies on that order to find a line's first vertex. The
 * container keeps ownership of the page arrays; the model copies what it needs.
 */
#include "Unit_OGLlineModel.h"

#include <cstring>

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_OGLlineModel";

void FreePage(TOGLlinePage& p) {
  delete[] p.Ids;
  delete[] p.Positions;
  delete[] p.Normals;
  delete[] p.Colours;
  // Nulling the pointers makes a second call harmless, as delete[] accepts null.
  p = TOGLlinePage{};
}
}  // namespace

void OGL_SetLineEnds(TOGLline& Line, const TVector3f& A, const TVector3f& B) {
  Line.P0 = A;
  Line.P1 = B;
}

TOGLlineContainer::~TOGLlineContainer() {
  for (auto& p : _pages) FreePage(p);
}

void TOGLlineContainer::AddLine(const TOGLline& Line) {
  // _freeLines counts the room left in the last page, so a new page is opened only when the next
  // line needs it.
  if (_freeLines == 0) {
    // The page table grows by _growthStep entries; those from _pageCount on have no arrays yet.
    if (_pageCount == static_cast<std::int32_t>(_pages.size())) _pages.resize(_pages.size() + _growthStep);
    TOGLlinePage& page = _pages[_pageCount];
    const auto n = static_cast<std::size_t>(2 * _pageSize);
    page.Ids = new std::int32_t[n];
    page.Positions = new TVector3f[n];
    page.Normals = new TVector3f[n];
    page.Colours = new std::uint32_t[n];
    page.LineCount = 0;
    ++_pageCount;
    _freeLines = _pageSize;
  }
  TOGLlinePage& page = _pages[_pageCount - 1];
  // Two vertices per line: the third line of a page has LineCount 2 and goes to elements 4 and 5.
  const std::size_t at = 2 * static_cast<std::size_t>(page.LineCount);
  page.Ids[at] = Line.Id;
  page.Ids[at + 1] = Line.Id;
  page.Positions[at] = Line.P0;
  page.Positions[at + 1] = Line.P1;
  page.Normals[at] = Line.N0;
  page.Normals[at + 1] = Line.N1;
  page.Colours[at] = Line.C0;
  page.Colours[at + 1] = Line.C1;
  ++page.LineCount;
  --_freeLines;
  ++_lineCount;
}

void TOGLlineContainer::GetPage(std::int32_t Index, TOGLlinePage& Page) const {
  LUM_ASSERT(Index >= 0 && Index < _pageCount, kModule);
  // Copies the page record only; its pointers still refer to arrays that the container frees.
  Page = _pages[Index];
}

TOGLlineModel::TOGLlineModel(std::uint8_t Scheme, const TOGLlineContainer* Container, bool BuildIdMap,
                             std::uint8_t FillFlags)
    : TOGLmodel(Scheme) {
  LUM_ASSERT(Container != nullptr, kModule);
  if (BuildIdMap) {
    _lineIdMap = std::make_unique<TIntMapRBTree>();
    std::int32_t v = 0;
    for (std::int32_t i = 0; i < Container->PageCount(); ++i) {
      TOGLlinePage page;
      Container->GetPage(i, page);
      LUM_ASSERT(page.Ids != nullptr, kModule);
      // v runs on across pages, so with 100 lines in page 0 the first line of page 1 maps to
      // vertex 200.
      for (std::int32_t l = 0; l < page.LineCount; ++l, v += 2) _lineIdMap->Insert(page.Ids[2 * l], v);
    }
  }
  Fill(Container, FillFlags);
  ResetLights();
}

TOGLlineModel::~TOGLlineModel() { _lineIdMap.reset(); }

bool TOGLlineModel::IsRenderable() { return TOGLmodel::IsRenderable() && OGLEntryPoints().LineWidth != nullptr; }

namespace {
// Copies one array of every page into a mapped unit, BytesPerLine at a time.
template <class T>
void CopyPages(const TOGLlineContainer& c, void* target, T* TOGLlinePage::*array, std::size_t bytesPerLine) {
  // Mapping gives null when the unit is absent; that array is then skipped.
  if (!target) return;
  auto* out = static_cast<std::uint8_t*>(target);
  for (std::int32_t i = 0; i < c.PageCount(); ++i) {
    TOGLlinePage page;
    c.GetPage(i, page);
    LUM_ASSERT(page.*array != nullptr, kModule);
    // Only filled lines are copied, so a partly used last page leaves no gap or stale data.
    const std::size_t bytes = bytesPerLine * static_cast<std::size_t>(page.LineCount);
    std::memcpy(out, page.*array, bytes);
    out += bytes;
  }
}
}  // namespace

void TOGLlineModel::Fill(const TOGLlineContainer* Container, std::uint8_t Flags) {
  LUM_ASSERT(Container != nullptr, kModule);
  // Returns before touching _drawables; Refill clears them first, so an empty container leaves it
  // with none.
  if (Container->LineCount() == 0) return;
  // Mode 1 is GL_LINES, which takes two vertices per line. Hence 24 bytes per line for positions
  // and normals (2 * 12) and 8 for colours and ids (2 * 4).
  std::unique_ptr<TOGLdrawable> d = CreateDrawable(1, 2 * Container->LineCount());
  d->AllocatePositions();
  CopyPages(*Container, d->MapPositions(), &TOGLlinePage::Positions, 24);
  d->UnmapPositions();
  if (Flags & ffNormals) {
    d->AllocateNormals();
    CopyPages(*Container, d->MapNormals(), &TOGLlinePage::Normals, 24);
    d->UnmapNormals();
  }
  if (Flags & ffColours) {
    d->AllocateColours();
    CopyPages(*Container, d->MapColours(), &TOGLlinePage::Colours, 8);
    d->UnmapColours();
  }
  if (Flags & ffIds) {
    d->AllocateIds();
    CopyPages(*Container, d->MapIds(), &TOGLlinePage::Ids, 8);
    d->UnmapIds();
  }
  d->SetLineStyleEnabled(true);
  d->SetLineStyle(OGLDefaultLineStyle);
  _drawables.clear();
  _drawables.push_back(std::move(d));
}

void TOGLlineModel::Refill(const TOGLlineContainer* Container, std::uint8_t Flags) {
  _drawables.clear();
  Fill(Container, Flags);
}

void TOGLlineModel::SetLineStyle(const TOGLlineStyle& Style) {
  // Without a drawable the style is dropped unchecked, not kept for a later Fill, which applies
  // the default style.
  if (_drawables.empty()) return;
  LUM_ASSERT(Style.Width > 0.0f, kModule);
  LUM_ASSERT(_drawables.front() != nullptr, kModule);
  _drawables.front()->SetLineStyle(Style);
  _drawables.front()->SetLineStyleEnabled(true);
}
