// The pins of a volume support (TEntity_Volume, TEntity_Volume_PinCreator):
// short posts on a raster that rise by the connection height from the top
// faces (tag 1) of the volume's plate or massive body.
#include <cmath>
#include <memory>
#include <set>

#include "Unit_Assert.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_QuadTree.h"
#include "Unit_SimplePositionCalculation.h"
#include "Unit_Support_Entity_Volume.h"
#include "Unit_Support_VolumeValues.h"
#include "Unit_Tree.h"

using namespace structure_vector;
using namespace volume_values;

namespace {

constexpr const char* kModule = "Unit_Support_Entity_Volume";
const TVector3f kUp = {0, 0, 1};
const TVector3f kDown = {0, 0, -1};
enum : std::int32_t { PLATE_TOP = 1 };

}  // namespace

// Stands pins on the top faces of Plate and appends them to Mesh: a raster over the plate's box
// gives the positions, a tree of the top faces gives the heights, and TEntity_Volume_PinCreator
// builds the geometry. Pin type NONE or a plate without faces adds nothing.
void TEntity_Volume::CreatePins(TQGM_VirtualMesh* Plate, TQGM_VirtualMesh* Mesh) {
  LUM_ASSERT(Plate != nullptr && Mesh != nullptr, kModule);
  // A setting below 0.5 is raised to 0.5, and the same value serves both raster directions.
  const double Density = std::max(DoubleOf(Values, "volume_pin_density", 2), 0.5);
  const double Rotation = DoubleOf(Values, "volume_structure_rotation", 0);
  const std::int32_t PinType = ItemOf(Values, "volume_pin_type", VOLUME_PIN_CROSS);
  if (PinType == VOLUME_PIN_NONE || Plate->GetFaceCount() == 0) return;
  // Remembers where the pin faces begin, so that only they are marked below.
  const std::int32_t First = Mesh->GetFaceCount();
  TSimplePositionCalculation Grid(TTree::MeshBox(Plate), static_cast<float>(Density), static_cast<float>(Density),
                                  static_cast<float>(Rotation));
  std::unique_ptr<TQuadTree> TopTree = TQuadTree::CreateForMesh(4, Plate);
  // Only valid faces tagged as top enter the tree, so the pin rays cannot hit the sides or the
  // bottom of the body.
  for (std::int32_t f = 0; f < Plate->GetFaceCount(); ++f) {
    TQGM_Face* F = Plate->GetFace(f);
    if (QGM_IsFaceValid(F) && F->tag == PLATE_TOP) TopTree->AddFace(F);
  }
  TEntity_Volume_PinCreator(this, &ScratchFaces, Mesh, TopTree.get(), &Grid).Run();
  // The list is a member that outlives this call, and its pointers lead to faces of Plate, so they
  // are dropped here.
  ScratchFaces.Clear();
  // Without new faces the range would end before it starts, so marking is skipped.
  if (Mesh->GetFaceCount() > First)
    MarkSupportFaces(Mesh, ENTITY_TYPE_VOLUME, PinType == VOLUME_PIN_CUBE ? 1 : 0, First, Mesh->GetFaceCount() - 1);
}

// Stores the pointers without taking ownership; tree, raster and lists must outlive the creator.
// The settings are read once, so later value changes do not reach a running build.
TEntity_Volume_PinCreator::TEntity_Volume_PinCreator(TEntity_Volume* Entity, TFastPointerList* ScratchFaces,
                                                     TQGM_VirtualMesh* Mesh, TTree* TopTree,
                                                     TSimplePositionCalculation* Grid)
    : Mesh(Mesh), TopTree(TopTree), Grid(Grid), ScratchFaces(ScratchFaces), Entity(Entity) {
  LUM_ASSERT(Entity != nullptr && ScratchFaces != nullptr && Mesh != nullptr && TopTree != nullptr && Grid != nullptr,
             kModule);
  Width = DoubleOf(Entity->Values, "volume_pin_width", 0.4);
  Height = DoubleOf(Entity->Values, "volume_structure_connect_height", 1);
  PinType = ItemOf(Entity->Values, "volume_pin_type", VOLUME_PIN_CROSS);
}

// Sends a vertical ray up from each raster point and sets one pin of the chosen type on each
// distinct top face it meets, so faces lying above each other each get their own.
void TEntity_Volume_PinCreator::Run() {
  TFastPointerList Faces(1024);
  // Both ends are included: CountU = 4 gives five columns.
  for (std::int32_t i = 0; i <= Grid->CountU; ++i)
    for (std::int32_t j = 0; j <= Grid->CountV; ++j) {
      const TVector3f P = Grid->GridPoint(i, j);
      Faces.Clear();
      TopTree->CollectFacesAlongLine(P, kUp, &Faces);
      std::set<const TQGM_Face*> Seen;
      for (std::int32_t k = 0; k < Faces.Count(); ++k) {
        const auto* F = static_cast<const TQGM_Face*>(Faces.GetItem(k));
        // A face kept in several tree nodes is collected once per node.
        if (!Seen.insert(F).second) continue;
        TVector3f H;
        double W0 = 0, W1 = 0;
        // Skips faces that the ray misses and hits that lie below the raster point.
        if (!QGM_IntersectRayFace(F, P, kUp, H, W0, W1) || H[2] < P[2]) continue;
        if (PinType == VOLUME_PIN_CROSS) AddCrossPin(H);
        if (PinType == VOLUME_PIN_HATCH) AddHatchPin(H);
        if (PinType == VOLUME_PIN_CUBE) AddCubePin(H);
      }
    }
}

void TEntity_Volume_PinCreator::SnapTopCorner(TVector3f* Nodes, std::int32_t Base, std::int32_t K) {
  TVector3f& T = Nodes[Base + K];
  ScratchFaces->Clear();
  TopTree->CollectFacesAlongLine(T, kDown, ScratchFaces);
  if (ScratchFaces->Count() == 0) return;
  TVector3f R, Normal;
  TTree::RayCastFaceList(R, Normal, T, kDown, kDown, ScratchFaces, 1, true);
  if (Dist(R, T) < 1.0) T = {R[0], R[1], static_cast<float>(R[2] + Height)};
}

// Finds foot corner K by casting from head corner Base + K along Dir, so SnapTopCorner must have
// run for that corner first.
void TEntity_Volume_PinCreator::PlaceBottomCorner(TVector3f* Nodes, std::int32_t Base, std::int32_t K,
                                                  const TVector3f& Dir) {
  const TVector3f T = Nodes[Base + K];
  ScratchFaces->Clear();
  TopTree->CollectFacesAlongLine(T, Dir, ScratchFaces);
  if (ScratchFaces->Count() == 0) {
    // With no candidate faces the foot hangs straight below the head by the pin height.
    Nodes[K] = {T[0], T[1], static_cast<float>(T[2] - Height)};
    return;
  }
  TVector3f R, Normal;
  TTree::RayCastFaceList(R, Normal, T, Dir, Dir, ScratchFaces, 1, true);
  // A hit farther away than Height + 1 belongs to some lower face; the corner then keeps its
  // frustum position.
  if (Dist(R, T) < Height + 1.0) Nodes[K] = R;
  // Sinks the foot slightly below the face, whether it was moved to the hit or kept.
  Nodes[K][2] = static_cast<float>(Nodes[K][2] - 0.0001);
}

namespace {

// Frustum corner (a, b, c) of a pin at H: the foot 2 Width wide, the head Width.
TVector3f FrustumNode(const TVector3f& H, int a, int b, int c, double Width, double Height, bool Flat) {
  // The half width is Width at the foot (c = 0) and Width / 2 at the head (c = 1): for 0.4,
  // corners lie 0.4 and 0.2 from H. Flat drops the y offset, which leaves a wall without
  // thickness.
  const double s = (2 - c) * Width * 0.5;
  return {static_cast<float>(H[0] + s * (2 * a - 1)), Flat ? H[1] : static_cast<float>(H[1] + s * (2 * b - 1)),
          static_cast<float>(H[2] + c * Height)};
}

// The 8 corners of a pin's frustum at H, index 4c + 2b + a.
void FrustumNodes(const TVector3f& H, double Width, double Height, TVector3f (&N)[8]) {
  for (int c = 0; c < 2; ++c)
    for (int b = 0; b < 2; ++b)
      for (int a = 0; a < 2; ++a) N[4 * c + 2 * b + a] = FrustumNode(H, a, b, c, Width, Height, false);
}

// Adds the corners of one pin to the mesh once and hands out edges by corner index, so the quads
// of a pin share their nodes while separate pins share none.
struct TPinWriter {
  TQGM_VirtualMesh* Mesh;
  std::vector<TQGM_Node*> Nodes;
  TPinWriter(TQGM_VirtualMesh* Mesh, const TVector3f* P, int Count) : Mesh(Mesh) {
    for (int i = 0; i < Count; ++i) {
      TQGM_Node* N = Mesh->AddNode();
      N->x = P[i][0];
      N->y = P[i][1];
      N->z = P[i][2];
      Nodes.push_back(N);
    }
  }
  TQGM_Edge* Edge(int a, int b) {
    return Mesh->AddEdge(Nodes[static_cast<std::size_t>(a)], Nodes[static_cast<std::size_t>(b)]);
  }
};

}  // namespace

// Builds a closed box of six quads with a splayed foot.
void TEntity_Volume_PinCreator::AddCubePin(const TVector3f& H) {
  TVector3f N[8];
  FrustumNodes(H, Width, Height, N);
  for (int k = 0; k < 4; ++k) {
    SnapTopCorner(N, 4, k);
    // The signs of x and y follow corner k, so each ray leaves outward: one unit sideways in x and
    // in y per three down. On a flat top with Height 1 the foot lands 1/3 beyond the head on both
    // axes.
    PlaceBottomCorner(N, 4, k, {static_cast<float>(2 * (k % 2) - 1), static_cast<float>(2 * (k / 2) - 1), -3});
  }
  TPinWriter W(Mesh, N, 8);
  // Corner indices differ by 1 along X, 2 along Y and 4 along Z. Each of the twelve edges is
  // created once and used by exactly two quads, which closes the box.
  TQGM_Edge* X[4] = {W.Edge(0, 1), W.Edge(2, 3), W.Edge(4, 5), W.Edge(6, 7)};
  TQGM_Edge* Y[4] = {W.Edge(0, 2), W.Edge(1, 3), W.Edge(4, 6), W.Edge(5, 7)};
  TQGM_Edge* Z[4] = {W.Edge(0, 4), W.Edge(1, 5), W.Edge(2, 6), W.Edge(3, 7)};
  QGM_AddQuad(Mesh, X[0], Y[0], X[1], Y[1]);  // bottom 0-1, 0-2, 2-3, 1-3
  QGM_AddQuad(Mesh, X[0], Z[1], X[2], Z[0]);  // 0-1, 1-5, 4-5, 0-4
  QGM_AddQuad(Mesh, Y[1], Z[3], Y[3], Z[1]);  // 1-3, 3-7, 5-7, 1-5
  QGM_AddQuad(Mesh, Y[0], Z[0], Y[2], Z[2]);  // 0-2, 0-4, 4-6, 2-6
  QGM_AddQuad(Mesh, X[1], Z[2], X[3], Z[3]);  // 2-3, 2-6, 6-7, 3-7
  QGM_AddQuad(Mesh, X[2], Y[3], X[3], Y[2]);  // top 4-5, 5-7, 6-7, 4-6
}

// Builds two upright walls over the diagonals 0-3 and 1-2 of the frustum; they cross without
// sharing nodes. The rays go straight down, so a foot corner that finds a face nearby ends under
// its head corner, not at the wider frustum foot.
void TEntity_Volume_PinCreator::AddCrossPin(const TVector3f& H) {
  TVector3f N[8];
  FrustumNodes(H, Width, Height, N);
  for (int k = 0; k < 4; ++k) {
    SnapTopCorner(N, 4, k);
    PlaceBottomCorner(N, 4, k, kDown);
  }
  TPinWriter W(Mesh, N, 8);
  QGM_AddQuad(Mesh, W.Edge(0, 3), W.Edge(0, 4), W.Edge(4, 7), W.Edge(3, 7));
  QGM_AddQuad(Mesh, W.Edge(1, 2), W.Edge(1, 5), W.Edge(5, 6), W.Edge(2, 6));
}

// Builds a single upright wall along x through H. It has only four corners, index 2c + a, so the
// head starts at 2.
void TEntity_Volume_PinCreator::AddHatchPin(const TVector3f& H) {
  TVector3f N[4];
  for (int c = 0; c < 2; ++c)
    for (int a = 0; a < 2; ++a) N[2 * c + a] = FrustumNode(H, a, 0, c, Width, Height, true);
  for (int a = 0; a < 2; ++a) {
    SnapTopCorner(N, 2, a);
    PlaceBottomCorner(N, 2, a, kDown);
  }
  TPinWriter W(Mesh, N, 4);
  // The edges run round the outline 0-1-3-2, since 2 lies above 0 and 3 above 1.
  QGM_AddQuad(Mesh, W.Edge(0, 1), W.Edge(1, 3), W.Edge(3, 2), W.Edge(2, 0));
}
