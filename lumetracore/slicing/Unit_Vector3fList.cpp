/*
 * Keeps 3D vectors in a record buffer and builds direction sets, transforms and bounds on top of
 * it. The factories fill a new list through Add or AddArray; CreatePreset then runs NormalizeAll,
 * so its tables may use whatever length is convenient. CreateCopy and Transform share one helper,
 * which passes a vector through unchanged when there is no matrix. AddExtremeVectors measures a
 * transformed copy of the list, compares the other list in that same space and appends the
 * untransformed originals.
 */
#include "Unit_Vector3fList.h"

#include <numbers>

#include "Unit_Assert.h"
#include "Unit_FastIntegerList.h"

namespace {
constexpr const char* kModule = "Unit_Vector3fList";
// Powers of the golden ratio: kPhi2 = kPhi + 1 and kPhi3 = 2 kPhi + 1.
constexpr float kPhi = 1.618034f;
constexpr float kPhi2 = 2.618034f;
constexpr float kPhi3 = 4.236068f;

TVector3f Transformed(const TVector3f& v, const TMMatrix* matrix) {
  TVector3f r = v;
  if (matrix != nullptr) matrix->TransformPoint(r[0], r[1], r[2]);
  return r;
}
}  // namespace

TVector3fList::TVector3fList() : TGenericRecordBuffer(sizeof(TVector3f), 128) {}

std::unique_ptr<TVector3fList> TVector3fList::CreateCopy(const TVector3fList& source, const TMMatrix* matrix) {
  auto list = std::make_unique<TVector3fList>();
  for (std::int32_t i = 0; i < source.Count; ++i) list->Add(Transformed(*source.GetVector(i), matrix));
  return list;
}

std::unique_ptr<TVector3fList> TVector3fList::CreatePreset(std::uint8_t kind) {
  static const TVector3f kCube[] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                                    {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};
  static const TVector3f kAxes[] = {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  static const TVector3f kIcosahedron[] = {{0, -1, -kPhi}, {0, 1, -kPhi}, {-kPhi, 0, -1}, {kPhi, 0, -1},
                                           {-1, -kPhi, 0}, {1, -kPhi, 0}, {-1, kPhi, 0},  {1, kPhi, 0},
                                           {-kPhi, 0, 1},  {kPhi, 0, 1},  {0, -1, kPhi},  {0, 1, kPhi}};
  // The corners lie on one sphere even before normalising: (kPhi2, kPhi2, kPhi2) has the squared
  // length 3 x 6.854 = 20.56, and (kPhi, 0, kPhi3) has 2.618 + 17.944 = 20.56.
  static const TVector3f kDodecahedron[] = {
      {-kPhi, 0, -kPhi3},    {kPhi, 0, -kPhi3},      {-kPhi2, -kPhi2, -kPhi2}, {kPhi2, -kPhi2, -kPhi2},
      {-kPhi2, kPhi2, -kPhi2}, {kPhi2, kPhi2, -kPhi2}, {0, -kPhi3, -kPhi},      {0, kPhi3, -kPhi},
      {-kPhi3, -kPhi, 0},    {kPhi3, -kPhi, 0},      {-kPhi3, kPhi, 0},        {kPhi3, kPhi, 0},
      {0, -kPhi3, kPhi},     {0, kPhi3, kPhi},       {-kPhi2, -kPhi2, kPhi2},  {kPhi2, -kPhi2, kPhi2},
      {-kPhi2, kPhi2, kPhi2}, {kPhi2, kPhi2, kPhi2},  {-kPhi, 0, kPhi3},        {kPhi, 0, kPhi3}};
  auto list = std::make_unique<TVector3fList>();
  switch (kind) {
    case 0: list->AddArray(kCube); break;
    case 1: list->AddArray(kAxes); break;
    case 2: list->AddArray(kIcosahedron); break;
    case 3: list->AddArray(kDodecahedron); break;
    default: break;
  }
  list->NormalizeAll();
  return list;
}

std::unique_ptr<TVector3fList> TVector3fList::CreateCircle(std::int32_t count, std::int32_t axis) {
  LUM_ASSERT(count >= 1, kModule);
  LUM_ASSERT(axis >= 0 && axis <= 2, kModule);
  // The start must be perpendicular to the axis; otherwise the rotation would trace a cone or
  // leave the vector in place.
  TVector3f v = axis == 2 ? TVector3f{1, 0, 0} : TVector3f{0, 0, 1};
  TVector3f rotation{0, 0, 0};
  rotation[static_cast<std::size_t>(axis)] = static_cast<float>(2.0 * std::numbers::pi / count);
  const TMMatrix step = TMMatrix::CreateRotationVector(rotation);
  auto list = std::make_unique<TVector3fList>();
  list->Add(v);
  for (std::int32_t i = 1; i < count; ++i) {
    // v is turned in place, so each step builds on the last and rounding adds up with count. Count
    // 4 turns by pi / 2 three times, and the start is not repeated at the end.
    step.TransformPoint(v[0], v[1], v[2]);
    list->Add(v);
  }
  return list;
}

void TVector3fList::Add(const TVector3f& v) { *static_cast<TVector3f*>(NewRecord()) = v; }

void TVector3fList::AddArray(std::span<const TVector3f> vectors) {
  for (const TVector3f& v : vectors) Add(v);
}

void TVector3fList::Transform(const TMMatrix* matrix) {
  LUM_ASSERT(matrix != nullptr, kModule);
  for (std::int32_t i = 0; i < Count; ++i) {
    TVector3f* v = GetVector(i);
    *v = Transformed(*v, matrix);
  }
}

void TVector3fList::Rotate(const TVector3f& rotation) {
  const TMMatrix m = TMMatrix::CreateRotationVector(rotation);
  Transform(&m);
}

void TVector3fList::NormalizeAll() {
  for (std::int32_t i = 0; i < Count; ++i) VectorNormalizeRobust3f(*GetVector(i));
}

void TVector3fList::GetBounds(float bounds[6]) const {
  for (int a = 0; a < 3; ++a) {
    // Inverted limits let the first vector set both sides.
    bounds[a] = 3.4e38f;
    bounds[a + 3] = -3.4e38f;
  }
  for (std::int32_t i = 0; i < Count; ++i) {
    const TVector3f& v = *GetVector(i);
    for (int a = 0; a < 3; ++a) {
      if (v[a] < bounds[a]) bounds[a] = v[a];
      if (v[a] > bounds[a + 3]) bounds[a + 3] = v[a];
    }
  }
}

void TVector3fList::AddExtremeVectors(float bounds[6], const TVector3fList& other, const TMMatrix* matrix) {
  CreateCopy(*this, matrix)->GetBounds(bounds);
  std::int32_t minIndex[3] = {-1, -1, -1};
  std::int32_t maxIndex[3] = {-1, -1, -1};
  for (std::int32_t i = 0; i < other.Count; ++i) {
    const TVector3f v = Transformed(*other.GetVector(i), matrix);
    for (int a = 0; a < 3; ++a) {
      // The bounds move along with the search, so one index per axis and side survives: if this
      // list ends at x = 1 and Other holds x = 3, 5, 5, index 1 replaces index 0 and index 2
      // changes nothing.
      if (v[a] < bounds[a]) {
        bounds[a] = v[a];
        minIndex[a] = i;
      }
      if (v[a] > bounds[a + 3]) {
        bounds[a + 3] = v[a];
        maxIndex[a] = i;
      }
    }
  }
  TFastIntegerList indices;
  for (int a = 0; a < 3; ++a) {
    if (maxIndex[a] >= 0) indices.Add(maxIndex[a]);
    if (minIndex[a] >= 0) indices.Add(minIndex[a]);
  }
  // One vector may be extreme on several axes; without this step it would be appended once for
  // each of them.
  indices.SortUnique();
  for (std::int32_t k = 0; k < indices.Count(); ++k) Add(*other.GetVector(indices.GetItem(k)));
}
