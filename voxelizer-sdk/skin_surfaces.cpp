// The skin build: marking of the input's triangles from the distance field,
// the level's growth rule, keep boxes and inversion.
#include "skin_surfaces.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "polyhedron_voxelizer.h"
#include "voxel_mesher_lists.h"

namespace {

// Limits for dot products of unit normals: a product above kCos60 (about 0.5) means less than 60
// degrees apart, above kCos30 (about 0.866) less than 30.
const double kCos60 = std::cos(3.1415926 / 3.0);
const double kCos30 = std::cos(3.1415926 / 6.0);

}  // namespace

SkinSurfaces::SkinSurfaces(int32_t count, const int32_t* tris, int32_t nVertices, const double* verts)
    : WrapBoundSurfaces(HandleKind::SkinSurface, count, tris, nVertices, verts) {}

// 13 selects level 3 with inversion, while 10 itself is stored as it is, without inversion, and
// falls under the patch vote.
void SkinSurfaces::SetLevel(int32_t value) {
  if (value > 10) {
    level = value - 10;
    invert = 1;
  } else {
    level = value;
    invert = 0;
  }
}

// The values are gathered in a local array first, so a rejected box leaves keepBoxes unchanged.
// Boxes stay in place from one build to the next.
void SkinSurfaces::AddKeepBox(const double box[6]) {
  std::array<double, 6> b;
  for (int a = 0; a < 6; ++a) {
    if (!std::isfinite(box[a])) return;
    b[static_cast<std::size_t>(a)] = box[a];
  }
  keepBoxes.push_back(b);
}

bool SkinSurfaces::Build(int /*voxelsPerFeature*/, int resolution) {
  // mesher points into voxelizer, so both are dropped together before the input is rebuilt.
  UpdateBand();
  voxelizer.reset();
  mesher = nullptr;
  std::vector<float>().swap(thicknessCells);
  // Always from the caller's input as first given.
  output.Rebuild(static_cast<int>(inputTriangles_.size() / 3), inputTriangles_.data(),
                 static_cast<int>(inputVertices_.size() / 3), inputVertices_.data(), nullptr);
  output.Compact(true);
  output.RefreshCounts();
  // The triangles are copied after compaction so that index t means the same face here, in the
  // voxel lists and in the output's mask. The output must not be compacted again until the
  // unmarked faces are deleted.
  workTriangles_ = output.faces;
  workVertices_.assign(output.vertices, output.vertices + 3 * static_cast<std::size_t>(output.vertexCount));
  triangleCount = static_cast<int32_t>(workTriangles_.size() / 3);
  vertexCount = output.vertexCount;
  triangles = workTriangles_.empty() ? nullptr : workTriangles_.data();
  vertices = workVertices_.empty() ? nullptr : workVertices_.data();

  voxelizer = std::make_unique<PolyhedronVoxelizer>(5, triangleCount, triangles, vertexCount, vertices);
  mesher = static_cast<VoxelMesherTriEId*>(voxelizer->mesher.get());
  mesher->maxResolution = resolution;
  // Integer division: a resolution of 256 gives a minimum of 32.
  mesher->minResolution = resolution / 8;
  if (band + 3.0 >= 2.0) mesher->margin = band + 3.0;
  mesher->ComputeGrid(12);
  mesher->VoxelizeShell();
  SetGrid(mesher->grid);
  RefreshTriangleLists();
  // ComputeDistances refuses an array of another size, so this has to follow SetGrid. The
  // magnitude band is the limit a triangle must beat to be recorded.
  distances.assign(static_cast<std::size_t>(nodeCount), -band);
  sides.assign(static_cast<std::size_t>(nodeCount), 0);
  ComputeDistances();
  ClassifySides();

  MarkTriangles();
  std::vector<uint8_t>& mask = output.faceMask;
  // Any nonzero mark keeps a face. Inversion turns 1 into 0 and the other values into 1.
  if (invert == 1)
    for (uint8_t& m : mask) m = m == 1 ? 0 : 1;
  std::vector<double>().swap(distances);
  std::vector<uint8_t>().swap(sides);
  // Faces are only flagged for removal here and compacted afterwards, so f keeps matching the mask
  // during the loop. The mask is cleared later because its indices no longer fit.
  for (int32_t f = 0; f < static_cast<int32_t>(mask.size()); ++f)
    if (mask[static_cast<std::size_t>(f)] == 0) output.DeleteFace(f);
  output.Compact(true);
  output.faceMask.clear();
  output.RefreshCounts();
  return true;
}

// Marks the hinted triangle and then the still unmarked ones listed in the same voxel. A negative
// hint is a folded label from outside the triangle's face; it is unfolded and its mark is lowered
// to 1.
void SkinSurfaces::Mark(int32_t v, int32_t h, uint8_t value) {
  std::vector<uint8_t>& mask = output.faceMask;
  if (h < 0) {
    value = 1;
    h = ~h;
  }
  bool withNormal = false, usable = false;
  MPoint n;
  if (h < triangleCount) {
    usable = withNormal = true;
    n = output.faceNormals[static_cast<std::size_t>(h)];
  } else {
    // Without a usable hint the first neighbour node with a valid label supplies the triangle. Its
    // normal is not trusted for comparison, so the voxel's other triangles are then marked without
    // an angle test.
    for (int m = 0; m < 26 && !usable; ++m) {
      const int64_t w = static_cast<int64_t>(v) + grid.offsets[m];
      if (w < 0 || w >= nodeCount) continue;
      int32_t label = labels[static_cast<std::size_t>(w)];
      if (label < 0) label = ~label;
      if (label < triangleCount) {
        h = label;
        usable = true;
      }
    }
  }
  if (!usable) return;
  mask[static_cast<std::size_t>(h)] = value;
  if (!(grid.data[v] & kVoxelBorder)) return;
  ForEachListed(v, [&](int32_t t) {
    // The range tests must come before the mask lookup. Triangles that already have a mark keep
    // it, whereas the hinted one above is overwritten.
    if (t == h || t < 0 || t >= triangleCount || mask[static_cast<std::size_t>(t)] != 0) return;
    if (!withNormal) mask[static_cast<std::size_t>(t)] = 1;
    else if (n.Dot(output.faceNormals[static_cast<std::size_t>(t)]) > normalThreshold)
      mask[static_cast<std::size_t>(t)] = value;
  });
}

void SkinSurfaces::MarkTriangles() {
  output.faceMask.assign(static_cast<std::size_t>(triangleCount), 0);
  // Level 5 spreads a mark only to triangles within 60 degrees of the hinted one; other levels
  // accept up to just over 90.
  normalThreshold = level == 5 ? kCos60 : -0.001;
  output.ComputeFaceNormals();
  const int32_t n = nodeCount, slice = grid.slice, nx = grid.nx, ny = grid.ny, nz = grid.nz;
  const double* d = distances.data();
  for (int32_t v = slice; v < n - slice; ++v) {
    const int32_t i = v % nx, j = (v % slice) / nx, k = v / slice;
    if (!(1 < i && i < nx - 2 && 1 < j && j < ny - 2 && 1 < k && k < nz - 2)) continue;
    double largest = -band, smallest = band;
    // Equals ~triangleCount, so with 100 triangles the start is -101, which Mark unfolds to 100,
    // recognises as no triangle and replaces by its neighbour search.
    int32_t hint = -(triangleCount + 1);
    for (int c = 27; c <= 34; ++c) {
      const int32_t w = v + grid.offsets[c];
      const double dw = d[w];
      if (dw > largest) {
        largest = dw;
        if (dw > 0.0) {
          const int32_t label = labels[static_cast<std::size_t>(w)];
          // A label from inside a face replaces the hint, while an outside label is taken only as
          // long as no inside one was found. Corners 0.2 with label -5, 0.5 with 9 and 0.8 with -7
          // end with hint 9, although the last is the farthest.
          if (label > 0) hint = label;
          else if (hint < 0 && std::llabs(static_cast<long long>(label)) < triangleCount)
            hint = label;
        }
      }
      smallest = std::min(smallest, dw);
    }
    const bool surface = (grid.data[v] & kVoxelBorder) != 0;
    // Mark 2 stands for a voxel the offset level passes through, mark 1 for a surface voxel wholly
    // on the positive side. The order matters: the crossing test has priority.
    if (largest > offset && smallest < offset) Mark(v, hint, 2);
    else if (smallest > 0.0 && surface) Mark(v, hint, 1);
    else if (level == 5 && largest > 0.125 && surface && std::llabs(static_cast<long long>(hint)) < triangleCount)
      Mark(v, hint, 1);
  }
  // The keep boxes come last so that the patch vote cannot clear their triangles and growth does
  // not start from them.
  ApplyLevelRule();
  MarkKeepBoxes();
}

// Growth in levels 2 to 4 starts from faces marked 1 and changes only faces marked 0, so a 2
// neither spreads nor is overwritten there.
void SkinSurfaces::ApplyLevelRule() {
  std::vector<uint8_t>& mask = output.faceMask;
  const int32_t nf = triangleCount;
  std::vector<int32_t> around;
  if (level == 2) {
    std::vector<std::pair<int32_t, int32_t>> edges;
    std::vector<int32_t> edgeStart, edgeNumbers;
    output.EdgeList(edges, edgeStart, edgeNumbers);
    output.ComputeFaceNormals();
    // Each pass carries marks across edges with exactly two faces that bend by less than 30
    // degrees. Open and branching edges stop it, as does the limit of 10 passes.
    for (int pass = 0; pass < 10 && nf > 0; ++pass) {
      bool grew = false;
      for (const auto& e : edges) {
        const double cosine = output.EdgeDihedral(e.first, e.second, around);
        if (around.size() != 2 || !(cosine > kCos30)) continue;
        uint8_t& a = mask[static_cast<std::size_t>(around[0])];
        uint8_t& b = mask[static_cast<std::size_t>(around[1])];
        if (a != 1 && b != 1) continue;
        for (uint8_t* m : {&a, &b})
          if (*m == 0) {
            *m = 1;
            grew = true;
          }
      }
      if (!grew) break;
    }
  } else if (level == 3) {
    output.ComputeFaceNormals();
    output.BuildTopology(0);
    // One ascending sweep: a face marked on the way spreads in turn only if its index is still
    // ahead. Face 3 marking face 8 lets 8 spread later, but marking face 2 does not.
    for (int32_t f = 0; f < output.GetFaceCount(); ++f) {
      if (mask[static_cast<std::size_t>(f)] != 1) continue;
      const int32_t* c = output.GetFace(f);
      for (int k = 0; k < 3; ++k) {
        output.RingFaceList(c[k], around);
        for (int32_t g : around)
          if (g >= 0 && g < nf && mask[static_cast<std::size_t>(g)] == 0 &&
              output.faceNormals[static_cast<std::size_t>(f)].Dot(output.faceNormals[static_cast<std::size_t>(g)]) >
                  kCos60)
            mask[static_cast<std::size_t>(g)] = 1;
      }
    }
  } else if (level == 4) {
    std::vector<int32_t> shell;
    const int shells = output.LabelVertexShells(shell);
    // The extra entry keeps the array non-empty when there are no shells.
    std::vector<uint8_t> chosen(static_cast<std::size_t>(std::max(shells, 0)) + 1, 0);
    auto shellOf = [&](int32_t f) {
      const int32_t s = shell[static_cast<std::size_t>(output.GetFace(f)[0])];
      return s >= 0 && s < static_cast<int32_t>(chosen.size()) ? s : -1;
    };
    for (int32_t f = 0; f < nf; ++f)
      if (mask[static_cast<std::size_t>(f)] == 1 && shellOf(f) >= 0) chosen[static_cast<std::size_t>(shellOf(f))] = 1;
    // Shells are vertex-connected: a face lies in the shell of its corners.
    for (int32_t f = 0; f < nf; ++f)
      if (mask[static_cast<std::size_t>(f)] == 0 && shellOf(f) >= 0 && chosen[static_cast<std::size_t>(shellOf(f))])
        mask[static_cast<std::size_t>(f)] = 1;
  } else {
    output.SegmentPatches(45.0);
    output.ComputeFaceNormals();
    const auto& start = output.patchStart;
    const auto& faces = output.patchFaces;
    // Written as p + 1 < size so that an empty patchStart does not wrap the unsigned count.
    for (std::size_t p = 0; p + 1 < start.size(); ++p) {
      double total = 0.0, marked = 0.0;
      bool crossing = false;
      for (int32_t q = start[p]; q < start[p + 1]; ++q) {
        const int32_t f = faces[static_cast<std::size_t>(q)];
        const double a = 0.5 * output.faceDoubleAreas[static_cast<std::size_t>(f)];
        total += a;
        if (mask[static_cast<std::size_t>(f)] > 0) marked += a;
        crossing = crossing || mask[static_cast<std::size_t>(f)] == 2;
      }
      uint8_t value;
      // One crossing face keeps the whole patch. Otherwise less than half of the area marked
      // clears it: 1.5 of 4 is 0.375, so all its faces go to 0. At half or more the single marks
      // stay as they are. Testing total first avoids dividing by zero.
      if (crossing) value = 1;
      else if (total == 0.0 || marked / total < 0.5) value = 0;
      else continue;
      for (int32_t q = start[p]; q < start[p + 1]; ++q) mask[static_cast<std::size_t>(faces[static_cast<std::size_t>(q)])] = value;
    }
  }
}

// Marks each triangle listed in a border voxel within the box, so a triangle that only partly
// reaches into it is kept whole.
void SkinSurfaces::MarkKeepBoxes() {
  const int32_t dims[3] = {grid.nx, grid.ny, grid.nz};
  for (const auto& box : keepBoxes) {
    int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      double mn = (box[static_cast<std::size_t>(a)] - grid.origin[a]) / grid.spacing;
      double mx = (box[static_cast<std::size_t>(a) + 3] - grid.origin[a]) / grid.spacing;
      // Raised to 1 and lowered to the last node; a box beyond the grid marks nothing.
      mn = std::min(std::max(mn, 1.0), static_cast<double>(dims[a]));
      mx = std::max(std::min(mx, static_cast<double>(dims[a] - 1)), -1.0);
      // Clamping comes before the cast, so a huge coordinate cannot overflow. With origin 0 and
      // spacing 0.5, a box from 1.2 to 3.4 becomes 2.4 to 6.8 and covers voxels 2 to 6.
      lo[a] = static_cast<int32_t>(mn);
      hi[a] = static_cast<int32_t>(mx);
    }
    for (int32_t k = lo[2]; k <= hi[2]; ++k)
      for (int32_t j = lo[1]; j <= hi[1]; ++j)
        for (int32_t i = lo[0]; i <= hi[0]; ++i) {
          const int32_t v = i + j * grid.nx + k * grid.slice;
          if (!(grid.data[v] & kVoxelBorder)) continue;
          ForEachListed(v, [&](int32_t t) {
            if (t >= 0 && t < triangleCount) output.faceMask[static_cast<std::size_t>(t)] = 1;
          });
        }
  }
}
