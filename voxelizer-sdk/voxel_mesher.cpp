// Voxel meshers: mesh storage, measures, grid sizing, surface sampling and
// the fill passes.
#include "voxel_mesher.h"

#include "voxel_mesh_thickness.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "mmesh_exception.h"
#include "trimesh.h"
#include "voxel_identifier.h"

namespace {

// A mesh with no triangles and no vertices passes, even with null arrays, and so does a bare point
// set. Triangles without any vertex fail. Every index and coordinate is read once here so that
// later code can index vertices and take minima without checking again.
bool ValidMeshArrays(int triangleCount, const int32_t* triangles, int vertexCount, const double* vertices) {
  if (triangleCount < 0 || vertexCount < 0) return false;
  if (triangleCount > 0 && (triangles == nullptr || vertexCount == 0)) return false;
  if (vertexCount > 0 && vertices == nullptr) return false;
  for (std::size_t i = 0; i < 3 * static_cast<std::size_t>(triangleCount); ++i)
    if (triangles[i] < 0 || triangles[i] >= vertexCount) return false;
  for (std::size_t i = 0; i < 3 * static_cast<std::size_t>(vertexCount); ++i)
    if (!std::isfinite(vertices[i])) return false;
  return true;
}

}  // namespace

// ---- VoxelizerBase -----------------------------------------------------------

VoxelizerBase::VoxelizerBase() : VoxelizerBase(HandleKind::None) {}

// The box starts inverted (min above max), so the first vertex replaces both corners in
// ComputeMeasures and HasExtent can tell a box that was never measured.
VoxelizerBase::VoxelizerBase(HandleKind kind)
    : ApiObject(kind), boxMin(DBL_MAX, DBL_MAX, DBL_MAX), boxMax(-DBL_MAX, -DBL_MAX, -DBL_MAX) {
  // A plain mesher belongs to the voxelizer or surface that made it.
  if (kind == HandleKind::None) SetClientOwned(false);
}

VoxelizerBase::~VoxelizerBase() = default;

void VoxelizerBase::SetMesh(int count, const int32_t* tris, int nVertices, const double* coords) {
  if (!ValidMeshArrays(count, tris, nVertices, coords)) throw MMeshException(__FILE__, __LINE__);
  triangleCount = count;
  triangles.assign(tris, tris + 3 * static_cast<std::size_t>(count));
  vertexCount = nVertices;
  vertices.assign(coords, coords + 3 * static_cast<std::size_t>(nVertices));
  ComputeMeasures();
}

// A mesh without a locator arrives as zero vertices, which SetMesh accepts only if there are no
// faces either.
void VoxelizerBase::SetMeshFromTriMesh(const TriMesh& mesh) {
  const double* coords = mesh.locator != nullptr ? mesh.locator->Points() : nullptr;
  const int nv = mesh.locator != nullptr ? mesh.locator->PointCount() : 0;
  SetMesh(static_cast<int>(mesh.faces.size() / 3), mesh.faces.empty() ? nullptr : mesh.faces.data(), nv, coords);
}

// Needs triangles: a point set leaves here without a box, so HasExtent is false for it and its
// grid has to come from SetGrid or ConfigureGrid.
void VoxelizerBase::ComputeMeasures() {
  if (triangleCount < 1 || vertexCount < 1) return;
  for (int v = 0; v < vertexCount; ++v) {
    const double* p = &vertices[3 * static_cast<std::size_t>(v)];
    boxMin.x = std::min(boxMin.x, p[0]);
    boxMin.y = std::min(boxMin.y, p[1]);
    boxMin.z = std::min(boxMin.z, p[2]);
    boxMax.x = std::max(boxMax.x, p[0]);
    boxMax.y = std::max(boxMax.y, p[1]);
    boxMax.z = std::max(boxMax.z, p[2]);
  }
  double s = 0.0, w = 0.0;
  for (int t = 0; t < triangleCount; ++t) {
    const int32_t* c = &triangles[3 * static_cast<std::size_t>(t)];
    MPoint a(&vertices[3 * static_cast<std::size_t>(c[0])]);
    MPoint b(&vertices[3 * static_cast<std::size_t>(c[1])]);
    MPoint d(&vertices[3 * static_cast<std::size_t>(c[2])]);
    MPoint n = (b - a).Cross(d - a);
    // The cross product's length is twice the triangle's area, and its dot product with a vector
    // from a fixed point is six times a signed tetrahedron volume. Hence the divisions by 2 and 6
    // below.
    s += n.Length();
    w += (a - boxMin).Dot(n);
  }
  // A negative sum means the triangles wind so that their normals point inwards. Only the flag
  // keeps that fact; the stored volume is made positive.
  if (w < 0.0) {
    orientation = 0;
    w = -w;
  } else {
    orientation = 1;
  }
  volume = w / 6.0;
  area = s / 2.0;
  const double diagonal = (boxMax - boxMin).Length();
  if (area > 0.0 && volume > 0.0)
    featureLength = (3.9 * std::exp(0.09 * (10.37 - diagonal * area / volume)) + 2.1) * volume / area;
  else
    featureLength = 0.0;
  // At most a tenth of the diagonal. For a unit cube the formula gives about 1.0 (area 6, volume
  // 1, diagonal 1.73), so the cap decides and the feature length becomes 0.173.
  featureLength = std::min(featureLength, 0.1 * diagonal);
  featureVoxels = featureLength / spacing;
}

// The finiteness test matters although the coordinates are finite: squaring very large extents can
// overflow to infinity.
bool VoxelizerBase::HasExtent() const {
  if (triangleCount < 1 || vertexCount < 1 || boxMin.x > boxMax.x) return false;
  const double d = (boxMax - boxMin).Length();
  return d > 0.0 && std::isfinite(d);
}

void VoxelizerBase::ComputeGrid(int a) {
  // Done before the extent check, so a failed call also leaves the mesher without its former grid.
  Reset();
  voxelsPerFeature = a;
  // Without a measured extent there is nothing to size a grid by.
  if (!HasExtent()) throw MMeshException(__FILE__, __LINE__);
  const int64_t R = std::max(1, maxResolution), r = std::max(1, minResolution);
  const double m = 2.0 * margin;
  const double e = std::max(10.0, m + a);
  const int64_t limit = 2147483647;
  // U is the wanted ceiling for the cell count, and F below is the floor. The limit is divided
  // first, so the product is formed only when it fits 31 bits. With the default limits and a = 4,
  // e is 10, U is 1024 * 1024 * 10 = 10485760 and F is 96 * 96 * 10 = 92160.
  const int64_t U = e > static_cast<double>(limit / (R * R)) ? 2147483646 : R * R * static_cast<int64_t>(e);
  // The cell floor never exceeds the ceiling: a floor above it would size
  // the grid past the largest resolution (a billion cells for a large a).
  const int64_t F = std::min(U, e > static_cast<double>(limit / (r * r)) ? limit : r * r * static_cast<int64_t>(e));
  if (a <= 0) voxelsPerFeature = 1;
  double s = featureLength / voxelsPerFeature;
  const double D = (boxMax - boxMin).Length();
  // Keeps the diagonal between R and 10 R cells long. A feature length of 0 makes the quotient
  // infinite and so takes the finest spacing of that range.
  if (D / s > 10.0 * R) s = 0.1 * D / R;
  else if (D / s < R) s = D / R;
  if (!(s > 0.0) || !std::isfinite(s)) s = D / R;  // a feature length that is not a length
  const double ext[3] = {boxMax.x - boxMin.x, boxMax.y - boxMin.y, boxMax.z - boxMin.z};
  // The sizes stay doubles until the range check below has passed, since converting an oversized
  // value to an integer would be undefined.
  double n[3];
  auto dims = [&](double sp) {
    for (int k = 0; k < 3; ++k) n[k] = std::trunc(ext[k] / sp + m);
  };
  dims(s);
  // Largest side in cells without the margin, because the resolution limits apply to the mesh and
  // not to the padding around it.
  const double q = std::max({n[0], n[1], n[2]}) - std::trunc(m);
  // B is the factor for the spacing: above 1 coarsens, below 1 refines.
  double B = q < r ? q / r : q > R ? q / R : 1.0;
  const double N = n[0] * n[1] * n[2];
  // The cube root turns an excess of cells into a factor per axis. A unit cube with a = 4 first
  // gets 596 cells a side, about 20.2 times U, so B is 2.72 and the side drops to 222. The margin
  // cells do not shrink with B, so the final count can land slightly above U.
  if (N > U) B = std::max(B, std::cbrt(N / U));
  if (N < F) B = std::min(B, std::cbrt(N / F));
  if (B != 1.0) {
    s *= B;
    dims(s);
  }
  // Written as a negated test so that NaN is refused too.
  for (double v : n)
    if (!(v >= 1.0 && v < 2147483647.0)) throw std::length_error("voxel grid size out of range");
  if (!(s > 0.0) || !std::isfinite(s) || !GridSizeAcceptable(static_cast<int64_t>(n[0]), static_cast<int64_t>(n[1]),
                                                                static_cast<int64_t>(n[2]), 1))
    throw std::length_error("voxel grid too large");
  const double lo[3] = {boxMin.x, boxMin.y, boxMin.z}, hi[3] = {boxMax.x, boxMax.y, boxMax.z};
  double origin[3];
  // Centres the grid on the box, sharing the margin equally between both sides of each axis.
  for (int k = 0; k < 3; ++k) origin[k] = ((hi[k] + lo[k]) - n[k] * s) / 2.0;
  SetGrid(static_cast<int>(n[0]), static_cast<int>(n[1]), static_cast<int>(n[2]), s, origin);
}

void VoxelizerBase::SetGrid(int nx, int ny, int nz, double s, const double origin[3]) {
  if (!GridSizeAcceptable(nx, ny, nz, 1)) throw std::length_error("voxel grid too large");
  spacing = s;
  featureVoxels = featureLength / spacing;
  // resize zeroes only the elements it adds. ComputeGrid gets an all-zero grid because Reset
  // emptied the vector beforehand; without that, old states would remain.
  voxels.resize(static_cast<std::size_t>(nx) * ny * nz, 0);
  // The grid holds a raw pointer into voxels, so it must be set up again after each resize.
  grid.Setup(voxels.empty() ? nullptr : voxels.data(), nx, ny, nz, s, origin);
}

// Resets before checking its arguments, so a refused call leaves no grid. Measures such as
// featureVoxels are not updated here; VoxelizeOnGrid does that itself.
void VoxelizerBase::ConfigureGrid(const int32_t dimensions[3], const double origin[3], double s) {
  Reset();
  if (!GridSizeAcceptable(dimensions[0], dimensions[1], dimensions[2], 0) || !(s > 0.0) || !std::isfinite(s))
    throw std::invalid_argument("bad grid");
  spacing = s;
  voxels.assign(static_cast<std::size_t>(dimensions[0]) * dimensions[1] * dimensions[2], 0);
  grid.Setup(voxels.empty() ? nullptr : voxels.data(), dimensions[0], dimensions[1], dimensions[2], s, origin);
}

// The grid is detached along with the clearing, because later steps recognise a missing grid by
// its null data pointer. The thickness points describe the old grid and go with it.
void VoxelizerBase::Reset() {
  voxels.clear();  // the capacity stays for the next grid of the mesher
  grid.Setup(nullptr, 0, 0, 0, 0.0, nullptr);
  grid.densityMode = 0;
  thicknessPoints.reset();
}

// Each output pointer may be null. The voxel array handed out still belongs to the mesher and is
// valid only until its grid is reset or resized.
void VoxelizerBase::Run(int a, int32_t dimensions[3], double origin[3], double* spacingOut, uint8_t** voxelsOut) {
  ComputeGrid(a);
  Voxelize();
  if (dimensions != nullptr) {
    dimensions[0] = grid.nx;
    dimensions[1] = grid.ny;
    dimensions[2] = grid.nz;
  }
  if (origin != nullptr)
    for (int k = 0; k < 3; ++k) origin[k] = grid.origin[k];
  if (spacingOut != nullptr) *spacingOut = spacing;
  if (voxelsOut != nullptr) *voxelsOut = voxels.empty() ? nullptr : voxels.data();
}

// The surface has to be marked before the inside is identified, and the border pass needs the
// filled states that this leaves. fillBorder may have been changed by an earlier FillOutside call.
void VoxelizerBase::Voxelize() {
  RasterizeSurface(1.75);
  if (grid.data == nullptr) return;
  InsideVoxelIdentifier(grid, kVoxelFilledDeep).Identify();
  if (fillBorder) FillEnclosedBorder();
}

// Turns a border voxel deep when all six face neighbours are filled, so it no longer counts as
// surface. The first and last slices are skipped to keep the neighbour accesses inside the array.
void VoxelizerBase::FillEnclosedBorder() {
  uint8_t* d = grid.data;
  const int32_t nx = grid.nx, slice = grid.slice;
  for (int32_t v = slice; v < grid.count - slice; ++v) {
    if (!(d[v] & kVoxelBorder)) continue;
    if ((d[v - slice] & kVoxelFilled) && (d[v - nx] & kVoxelFilled) && (d[v - 1] & kVoxelFilled) &&
        (d[v + 1] & kVoxelFilled) && (d[v + nx] & kVoxelFilled) && (d[v + slice] & kVoxelFilled))
      d[v] = kVoxelFilledDeep;
  }
}

// Taking over the other grid's size, origin and spacing makes the two state arrays correspond
// index by index.
void VoxelizerBase::VoxelizeOnGrid(const MeshGrid& other) {
  const int32_t dims[3] = {other.nx, other.ny, other.nz};
  ConfigureGrid(dims, other.origin, other.spacing);
  featureVoxels = featureLength / spacing;
  Voxelize();
}

// Thins the plain border voxels (0xC0) in place. One that touches a deep voxel among its 26
// neighbours is kept, one that touches only free space is released, and one that touches neither
// waits for the next pass.
void VoxelizerBase::ShellPasses(int maxPasses) {
  uint8_t* d = grid.data;
  if (d == nullptr) return;
  // Keep every neighbour of the visited voxels inside the array.
  int32_t lo = std::max(grid.slice, grid.slice + grid.nx + 1);
  int32_t hi = grid.count - grid.slice - grid.nx - 1;
  for (int pass = 0; pass < maxPasses && lo < hi; ++pass) {
    bool changed = false;
    int32_t lowest = -1, highest = -1;
    for (int32_t v = lo; v < hi; ++v) {
      if (d[v] != kVoxelFilledBorder) continue;
      bool deep = false, free = false;
      for (int e = 0; e < 26; ++e) {
        const uint8_t s = d[v + grid.offsets[e]];
        deep = deep || (s & kVoxelFilledDeep) == kVoxelFilledDeep;
        free = free || s < 2;
      }
      if (deep) {
        // The extra bit makes the state differ from 0xC0, so later passes leave the voxel alone,
        // while it still does not count as deep for its neighbours.
        d[v] = 0xC4;
      } else if (free) {
        d[v] = kVoxelReleased;
        changed = true;
      } else {
        if (lowest < 0) lowest = v;
        highest = v;
      }
    }
    // Without a release no voxel has gained a new deep or free neighbour, so another pass would
    // decide the same.
    if (!changed) break;
    if (lowest < 0) break;
    // Only voxels between the first and last undecided one can still change.
    lo = lowest;
    hi = highest + 1;
  }
}

// The flags select steps, which run in the fixed order below. Returns false only when there is no
// grid. The fillBorder changes happen even then and last beyond this call; with both 0x40 and 0x04
// set, 0x04 wins.
bool VoxelizerBase::FillOutside(uint8_t value, int flags) {
  if (flags & 0x40) fillBorder = 0;
  if (flags & 0x04) fillBorder = 1;
  uint8_t* d = grid.data;
  if (d == nullptr || grid.count <= 0) return false;
  const int32_t count = grid.count, slice = grid.slice;
  if (flags & 0x02)
    for (int32_t v = 0; v < count; ++v)
      if (!(d[v] & kVoxelBorder)) d[v] = 0;
  OutsideVoxelIdentifier(grid, value).Identify((flags & 0x20) != 0);
  if (flags & 0x100) {
    // Marking first fixes the set of voxels to release before ReleaseVoxel changes any state.
    for (int32_t v = slice; v < count - slice; ++v)
      if (d[v] & kVoxelBorder) d[v] = kVoxelReleaseMark;
    for (int32_t v = slice; v < count - slice; ++v)
      if (d[v] == kVoxelReleaseMark) grid.ReleaseVoxel(v);
  }
  if (flags & 0x10) BoundInitializer(grid).PeelSurface();
  if ((flags & 0x28) == 0x08 && value == kVoxelFilledDeep) BoundInitializer(grid).InitBounds(1, 1, 1, 1, 1, 1);
  if (flags & 0x40) {
    // Old points are dropped even if no new ones follow, which is the case for a mesher that is
    // not a VoxelMesher.
    thicknessPoints.reset();
    if (auto* mesher = dynamic_cast<VoxelMesher*>(this)) thicknessPoints = std::make_unique<VoxelMeshIBPoints>(*mesher);
  }
  if (flags & 0x04) BoundInitializer(grid).MarkFilledBorder();
  return true;
}

// ---- VoxelMesher -------------------------------------------------------------

VoxelMesher::VoxelMesher() : VoxelizerBase(HandleKind::None) {}

VoxelMesher::VoxelMesher(HandleKind kind) : VoxelizerBase(kind) {}

VoxelMesher::VoxelMesher(int count, const int32_t* tris, int nVertices, const double* coords)
    : VoxelizerBase(HandleKind::None) {
  // Inside a constructor this virtual call reaches the version known to VoxelMesher, never an
  // override in a subclass.
  SetMesh(count, tris, nVertices, coords);
}

VoxelMesher::~VoxelMesher() = default;

// The plane lists refer to voxels of the grid being dropped, so they cannot outlive it.
void VoxelMesher::Reset() {
  VoxelizerBase::Reset();
  planes.clear();
  planeHeads.clear();
  planeNodes.clear();
}

void VoxelMesher::ConfigureGrid(const int32_t dimensions[3], const double origin[3], double s) {
  VoxelizerBase::ConfigureGrid(dimensions, origin, s);
  // Lets RasterizeTriangle be called directly on a configured grid, without RasterizeSurface
  // having set the density.
  density = 1.75 / spacing;
}

void VoxelMesher::VoxelizeShell() {
  RasterizeSurface(1.75);
  FillOutside(kVoxelFilledDeep, 0x10);
  ShellPasses(shellPasses_);
}

bool VoxelMesher::RasterizeSurface(double samplesPerVoxel) {
  if (triangleCount == 0 && vertexCount == 0) return false;
  if (grid.data == nullptr || !(spacing > 0.0)) return false;
  // Samples per unit of length: 1.75 per voxel at spacing 0.5 gives 3.5, so neighbouring samples
  // lie at most 0.286 apart.
  density = samplesPerVoxel / spacing;
  if (triangleCount > 0) {
    for (int t = 0; t < triangleCount; ++t) {
      // RecordTrianglePlane and MarkPoint are not passed a triangle number, so overrides can read
      // it here.
      currentTriangle = t;
      const int32_t* c = &triangles[3 * static_cast<std::size_t>(t)];
      RasterizeTriangle(MPoint(&vertices[3 * static_cast<std::size_t>(c[0])]),
                        MPoint(&vertices[3 * static_cast<std::size_t>(c[1])]),
                        MPoint(&vertices[3 * static_cast<std::size_t>(c[2])]));
    }
  } else {
    for (int v = 0; v < vertexCount; ++v) MarkPoint(MPoint(&vertices[3 * static_cast<std::size_t>(v)]));
  }
  return true;
}

int32_t VoxelMesher::MarkPoint(const MPoint& p) {
  const int32_t index = grid.PointToIndex(p.x, p.y, p.z);
  // Points outside are skipped, so a mesh may reach beyond a grid chosen by the caller.
  if (index < 0) return -1;
  grid.data[index] = kVoxelFilledBorder;
  return index;
}

// Splits edge k into equal steps no longer than 1 / density. At density 3.5 an edge of length 1
// gives s = 3.5, hence 4 steps of 0.25. The count is of steps, so it stands for one fewer inner
// points.
void VoxelMesher::SetEdge(int k, const MPoint& e) {
  const double length = e.Length();
  edgeLengths[k] = length;
  double s = length * density;
  // An edge far longer than the grid only repeats samples outside it.
  const double cap = 4.0 * (static_cast<double>(grid.nx) + grid.ny + grid.nz) * std::max(1.0, density * spacing) + 16;
  // The negated comparison also catches NaN, and the cap keeps the conversion to int32_t below in
  // range.
  if (!(s < cap)) s = cap;
  if (s < 1.0) {
    sampleCounts[k] = 1;
    stepLengths[k] = length;
    edgeSteps[k] = e;
  } else {
    sampleCounts[k] = static_cast<int32_t>(s + 1.0);
    stepLengths[k] = length / sampleCounts[k];
    edgeSteps[k] = e * (1.0 / sampleCounts[k]);
  }
}

// Marks only the inner points; the end points have been marked as corners or as samples of the
// adjoining edges.
void VoxelMesher::SampleEdge(int k) {
  MPoint p = corners[k];
  for (int j = 1; j < sampleCounts[k]; ++j) {
    p += edgeSteps[k];
    MarkPoint(p);
  }
}

void VoxelMesher::RasterizeTriangle(const MPoint& a, const MPoint& b, const MPoint& c) {
  corners[0] = a;
  corners[1] = b;
  corners[2] = c;
  const MPoint e[3] = {b - a, c - b, a - c};
  // Called once the corners are set and before the first MarkPoint, so an override of MarkPoint
  // can already use the plane.
  RecordTrianglePlane();
  int total = 0;
  for (int k = 0; k < 3; ++k) {
    SetEdge(k, e[k]);
    total += sampleCounts[k];
  }
  MarkPoint(a);
  MarkPoint(b);
  MarkPoint(c);
  if (total == 3) return;
  bool unitEdge = false;
  for (int k = 0; k < 3; ++k) {
    if (sampleCounts[k] > 1) SampleEdge(k);
    else unitEdge = true;
  }
  // With one edge shorter than a sample distance, no line across the triangle parallel to it is
  // longer, so the samples on the other two edges cover the inside.
  if (unitEdge) return;
  int u;
  // Picks the corner opposite the shortest edge, where the sweep starts.
  if (edgeLengths[2] < edgeLengths[0] && edgeLengths[2] < edgeLengths[1]) u = 1;
  else if (edgeLengths[0] <= edgeLengths[1]) u = 2;
  else u = 0;
  SweepTriangle(u, total);
}

// Treats the triangle as a quadrilateral by doubling corner u and putting an edge of length zero
// between the copies. That edge is the first front. The shift runs downwards so that no entry is
// overwritten before it is copied.
void VoxelMesher::SweepTriangle(int u, int total) {
  for (int i = 2; i >= u; --i) {
    corners[i + 1] = corners[i];
    edgeSteps[i + 1] = edgeSteps[i];
    sampleCounts[i + 1] = sampleCounts[i];
    edgeLengths[i + 1] = edgeLengths[i];
    stepLengths[i + 1] = stepLengths[i];
  }
  edgeLengths[u] = 0.0;
  sampleCounts[u] = 0;
  if (total <= 4) return;
  int front = u;
  // Every advance consumes a step of both side edges; the bound only
  // guards against a front that fails to shrink.
  const int64_t bound = 4 * static_cast<int64_t>(total) + 16;
  for (int64_t iteration = 0; iteration < bound; ++iteration) {
    AdvanceFront(front);
    // The shortest edge becomes the next front. For an equilateral triangle of side 1 at density
    // 3.5, the first front grows from 0 to 0.25 and needs no inner sample; the second reaches 0.5
    // and gets one.
    front = 0;
    for (int k = 1; k < 4; ++k)
      if (edgeLengths[k] < edgeLengths[front]) front = k;
    if (sampleCounts[0] + sampleCounts[1] + sampleCounts[2] + sampleCounts[3] <= 4) break;
  }
}

// Moves front a inwards by one step of both neighbouring edges. Edge b starts at the front, so its
// corner moves forwards; edge p ends at it, so corner a moves back by p's step. The front's length
// changes with this, so its steps are computed afresh.
void VoxelMesher::AdvanceFront(int a) {
  const int b = (a + 1) % 4, p = (a + 3) % 4;
  sampleCounts[b] -= 1;
  edgeLengths[b] -= stepLengths[b];
  corners[b] += edgeSteps[b];
  sampleCounts[p] -= 1;
  edgeLengths[p] -= stepLengths[p];
  corners[a] -= edgeSteps[p];
  SetEdge(a, corners[b] - corners[a]);
  if (sampleCounts[a] > 1) SampleEdge(a);
}
