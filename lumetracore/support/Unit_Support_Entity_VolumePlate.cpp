// The top plate and massive body of a volume support (TEntity_Volume): the
// footprint triangulated flat, laid onto the part's underside, optionally
// cut into fragments, extruded and shaped into a slab (STRUCTURE) or a body
// reaching down to the part below or the platform (MASSIVE).
#include <algorithm>
#include <cmath>

#include "Unit_2DToMeshConverter.h"
#include "Unit_Assert.h"
#include "Unit_Local.h"
#include "Unit_MeshProjecter.h"
#include "Unit_MeshRefiner.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_SimplePlaneCutter.h"
#include "Unit_SimplePositionCalculation.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Cluster.h"
#include "Unit_Support_Entity_Volume.h"
#include "Unit_Support_VolumeValues.h"
#include "Unit_Tree.h"

using namespace structure_vector;
using namespace volume_values;

namespace {

constexpr const char* kModule = "Unit_Support_Entity_Volume";
constexpr double kEps = 1e-4;
const TVector3f kUp = {0, 0, 1};
const TVector3f kDown = {0, 0, -1};

// Face roles that BuildTopPlate assigns after the extrusion. StandDirection finds the lower rim
// through SIDE and BOTTOM, and CreatePins looks for the value of TOP on the plate it receives.
enum : std::int32_t { PLATE_SIDE = 0, PLATE_TOP = 1, PLATE_BOTTOM = 2 };

TVector3f Centroid(const TQGM_Face* F) {
  const TQGM_FaceNodes N = QGM_GetFaceNodes(F);
  return {(N[0]->x + N[1]->x + N[2]->x) / 3, (N[0]->y + N[1]->y + N[2]->y) / 3, (N[0]->z + N[1]->z + N[2]->z) / 3};
}

}  // namespace

// Fills the outlines with flat triangles, lifts them to the outline's height and records the
// border as segments. The outline must be built beforehand, as both the footprint and the heights
// come from it.
void TEntity_Volume::TriangulateFootprint(TQGM_Mesh_Advanced* Plate) {
  TQGS_Slice Footprint;
  BuildFootprint(&Footprint, 0.0);
  TSliceToMesh Source(&Footprint);
  std::unique_ptr<TQGM_BasicMesh> Flat = T2DToMeshConverter(&Source, 0.0f).Execute();
  for (std::int32_t n = 0; n < Flat->GetNodeCount(); ++n) {
    TQGM_Node* N = Flat->GetNode(n);
    // Inner nodes too take the height of the nearest outline point, which is only a starting
    // height for the later upward projection.
    N->z = OutlineZ(N->x, N->y);
  }
  // An edge with a single face lies on the border. This runs after the lift so that the segments
  // carry the outline's heights.
  for (std::int32_t e = 0; e < Flat->GetEdgeCount(); ++e) {
    const TQGM_Edge* E = Flat->GetEdge(e);
    if (QGM_IsEdgeValid(E) && QGM_GetEdgeFaceCount(E) == 1)
      AddSegment(QGM_NodePosition(E->node0), QGM_NodePosition(E->node1));
  }
  Plate->AddMesh(Flat.get(), nullptr, false, false);
}

// Makes the sheet face down, because it later becomes the bottom of the extruded body. The
// majority decides and all faces turn together, which keeps neighbours consistent.
void TEntity_Volume::OrientPlateDown(TQGM_Mesh_Advanced* Plate) {
  std::int32_t Up = 0;
  for (std::int32_t f = 0; f < Plate->GetFaceCount(); ++f) {
    const TQGM_Face* F = Plate->GetFace(f);
    if (QGM_IsFaceValid(F) && QGM_GetFaceNormal(F)[2] > 0) ++Up;
  }
  // With 10 faces, 6 upward ones flip the sheet; 5 leave it as it is.
  if (2 * Up <= Plate->GetFaceCount()) return;
  for (std::int32_t f = 0; f < Plate->GetFaceCount(); ++f)
    if (QGM_IsFaceValid(Plate->GetFace(f))) Plate->InvertFace(Plate->GetFace(f));
}

// Lays the sheet onto the part's underside by casting each node straight up. A node whose ray hits
// nothing keeps its position.
void TEntity_Volume::ProjectPlateUp(TQGM_Mesh_Advanced* Plate, TLocalization* Primary, TLocalization* Secondary) {
  for (std::int32_t n = 0; n < Plate->GetNodeCount(); ++n) {
    TQGM_Node* N = Plate->GetNode(n);
    const TVector3f P = QGM_NodePosition(N);
    ScratchFaces.Clear();
    if (Primary != nullptr) Primary->CollectFacesAlongLine(P, kUp, &ScratchFaces);
    // The second tree is asked only when the first yields no candidate faces at all, not when its
    // candidates are missed by the ray.
    if (ScratchFaces.Count() == 0 && Secondary != nullptr)
      Secondary->CollectFacesAlongLine(P, kUp, &ScratchFaces);
    TVector3f Hit, Normal;
    if (TTree::RayCastFaceList(Hit, Normal, P, kUp, kDown, &ScratchFaces, 1, true)) {
      N->x = Hit[0];
      N->y = Hit[1];
      N->z = Hit[2];
    }
  }
  // Drops the pointers to part faces, since the member list lives on after the build.
  ScratchFaces.Clear();
}

// Only splits faces along the gap borders; DeleteGapFaces then removes what lies between. It
// relies on these cuts, because it judges a face by its centroid alone.
void TEntity_Volume::CutPlateFragments(TQGM_Mesh_Advanced* Plate, const TSimplePositionCalculation& Grid) {
  const double Sizes[2] = {DoubleOf(Values, "volume_fragment_x", 10), DoubleOf(Values, "volume_fragment_y", 10)};
  const double G = DoubleOf(Values, "volume_fragment_gap", 3);
  const TVector3f Start = Grid.StartCorner();
  const TVector3f Corners[2] = {Grid.UCorner(), Grid.VCorner()};
  // Along both raster directions: a piece, then a gap, repeated.
  TPlaneCutter Cutter(Plate);
  for (int k = 0; k < 2; ++k) {
    const TVector3f A = Unit(VectorSub3f(Corners[k], Start));
    // Skips an axis that is too short to have a direction, and a period near zero, with which the
    // loop below would never advance to its end.
    if (!(VectorLength3f(A) > 0.5f) || !(Sizes[k] + G > kEps)) continue;
    TVector3f S = Along(Start, A, Sizes[k]);
    // With size 10, gap 3 and a box 25 long, the cuts fall at 10, 13, 23 and 26; the next start,
    // 36, lies past the corner and ends the loop.
    while (Dot(A, VectorSub3f(Corners[k], S)) > 0) {
      Cutter.Cut(S, A, nullptr);
      S = Along(S, A, G);
      Cutter.Cut(S, A, nullptr);
      S = Along(S, A, Sizes[k]);
    }
  }
}

void TEntity_Volume::DeleteGapFaces(TQGM_Mesh_Advanced* Plate, const TSimplePositionCalculation& Grid) {
  const double Sizes[2] = {DoubleOf(Values, "volume_fragment_x", 10), DoubleOf(Values, "volume_fragment_y", 10)};
  const double G = DoubleOf(Values, "volume_fragment_gap", 3);
  const TVector3f Start = Grid.StartCorner();
  const TVector3f Axes[2] = {Unit(VectorSub3f(Grid.UCorner(), Start)), Unit(VectorSub3f(Grid.VCorner(), Start))};
  // Faces whose centroid lies in a gap [m (size + G) + size, (m + 1)(size + G)).
  for (std::int32_t f = 0; f < Plate->GetFaceCount(); ++f) {
    TQGM_Face* F = Plate->GetFace(f);
    if (!QGM_IsFaceValid(F)) continue;
    TVector3f c = VectorSub3f(Centroid(F), Start);
    // Distances are measured in the plane, so the height of a face does not shift it along the
    // raster.
    c[2] = 0;
    bool InGap = false;
    for (int k = 0; k < 2 && !InGap; ++k) {
      const double a = std::fabs(Dot(Axes[k], c)), Period = Sizes[k] + G;
      // A point is in a gap when adding the gap carries it into the next period. With size 10 and
      // gap 3, 9 gives 0 and 0 (kept), 11 gives 0 and 1 (gap), and 13 gives 1 and 1 (kept).
      InGap = Period > 0 && std::floor(a / Period) != std::floor((a + G) / Period);
    }
    if (InGap) Plate->DeleteFace(F);
  }
}

// Cuts the sheet into separate pieces before it is extruded, so each piece gets side walls of its
// own. RasterBox must be set already, and both steps use the same raster so that cuts and
// deletions agree.
void TEntity_Volume::FragmentPlate(TQGM_Mesh_Advanced* Plate) {
  const TSimplePositionCalculation Grid(RasterBox, 1.0f, 1.0f,
                                        static_cast<float>(DoubleOf(Values, "volume_structure_rotation", 0)));
  CutPlateFragments(Plate, Grid);
  DeleteGapFaces(Plate, Grid);
  Plate->MergeDuplicateNodes();
  Plate->MergeDoubleBorderEdges(false, false);
  // The edges of the deleted faces would reach the output without faces.
  Plate->DeleteUnusedEdges();
}

// Gives the splayed cast direction for a bottom node: the outward normals of its rim edges are
// summed, then tilted from straight down by StandAngle. It needs the face tags and current node
// edge lists.
TVector3f TEntity_Volume::StandDirection(TQGM_Mesh_Advanced* Plate, std::int32_t Node) {
  TVector3f R = {0, 0, 0};
  TQGM_Node* N = Plate->GetNode(Node);
  for (TQGM_NodeEdgeEntry* Entry = Plate->GetNodeEdges(N); Entry != nullptr; Entry = Entry->next) {
    const TQGM_Edge* E = Entry->edge;
    if (!QGM_IsEdgeValid(E) || E->face0 == nullptr || E->face1 == nullptr) continue;
    const TQGM_Face* Bottom = nullptr;
    // Only an edge between a bottom and a side face is on the rim; inner nodes find none and get a
    // vertical direction.
    if (E->face0->tag == PLATE_BOTTOM && E->face1->tag == PLATE_SIDE) Bottom = E->face0;
    if (E->face1->tag == PLATE_BOTTOM && E->face0->tag == PLATE_SIDE) Bottom = E->face1;
    if (Bottom == nullptr) continue;
    const TVector3f D = Unit(VectorSub3f(QGM_NodePosition(E->node0), QGM_NodePosition(E->node1)));
    // The edge direction turned by 90 degrees in the plane. Its sign depends on the order of the
    // edge's nodes, so the bottom face's centroid decides below which side is outward.
    TVector3f Nrm = {-D[1], D[0], 0};
    const TVector3f Mid = Lerp(QGM_NodePosition(E->node0), QGM_NodePosition(E->node1), 0.5);
    if (Dot(Nrm, VectorSub3f(Mid, Centroid(Bottom))) < 0) Nrm = VectorScaled3f(Nrm, -1);
    R = VectorAdd3f(R, Nrm);
  }
  // Normals that cancel out leave a zero sum, which is not normalized and also ends in a vertical
  // direction.
  if (VectorLength3f(R) > kEps) R = Unit(R);
  // With 30 degrees in radians and an outward normal (1, 0, 0), the result is (0.5, 0, -0.866).
  const double s = std::sin(StandAngle), c = std::cos(StandAngle);
  return {static_cast<float>(R[0] * s), static_cast<float>(R[1] * s), static_cast<float>(-c)};
}

// Separates the two coinciding sheets of the extrusion: each base node becomes a bottom node and
// its copy in NodeMap the top node. A node without a copy (-1) stays where it is.
void TEntity_Volume::ShapePlate(TQGM_Mesh_Advanced* Plate, ISupportContext* Context,
                                const std::vector<std::int32_t>& NodeMap, std::int32_t BaseNodeCount) {
  const std::int32_t T = ItemOf(Values, "volume_type", VOLUME_MASSIVE);
  const bool Pins = ItemOf(Values, "volume_pin_type", VOLUME_PIN_CROSS) != VOLUME_PIN_NONE;
  // With pins, the top sinks further by the connection height, which leaves them room below the
  // part.
  const double Dt =
      DoubleOf(Values, "volume_distance_top", 0) + (Pins ? DoubleOf(Values, "volume_structure_connect_height", 1) : 0);
  const double Db = DoubleOf(Values, "volume_distance_bottom", 0);
  const double Ht = DoubleOf(Values, "volume_top_layer_height", 0.5);
  auto CopyOf = [&](std::int32_t n) {
    return n < static_cast<std::int32_t>(NodeMap.size()) ? NodeMap[static_cast<std::size_t>(n)] : -1;
  };
  // The slab follows the projected sheet at constant thickness. With gap 0, connection height 1
  // and layer height 0.5, a node at z 20 gives a top at 19 and a bottom at 18.5.
  if (T != VOLUME_MASSIVE) {
    for (std::int32_t n = 0; n < BaseNodeCount; ++n) {
      const std::int32_t c = CopyOf(n);
      if (c < 0) continue;
      TQGM_Node* B = Plate->GetNode(n);
      const float z = B->z;
      B->z = static_cast<float>(z - Dt - Ht);
      Plate->GetNode(c)->z = static_cast<float>(z - Dt);
    }
    return;
  }
  // All directions are computed before any node moves, because StandDirection reads the positions
  // of neighbouring nodes.
  std::vector<TVector3f> Direction(static_cast<std::size_t>(BaseNodeCount), Builder.Down);
  if (StandAngle > kEps)
    for (std::int32_t n = 0; n < BaseNodeCount; ++n)
      if (CopyOf(n) >= 0) Direction[static_cast<std::size_t>(n)] = StandDirection(Plate, n);
  TLocalization* PartTree = Context->GetPartTree();
  for (std::int32_t n = 0; n < BaseNodeCount; ++n) {
    const std::int32_t c = CopyOf(n);
    if (c < 0) continue;
    TQGM_Node* B = Plate->GetNode(n);
    const TVector3f P = QGM_NodePosition(B);
    TVector3f H;
    Builder.CollectFaces(P, kUp, PartTree);
    Builder.CastRay(H, P, kUp, kDown, 1);
    TQGM_Node* Top = Plate->GetNode(c);
    Top->x = H[0];
    Top->y = H[1];
    Top->z = static_cast<float>(H[2] - Dt);
    // The downward ray starts a little below the underside, so that it does not hit the face it
    // has just come from.
    const TVector3f From = {H[0], H[1], static_cast<float>(H[2] - 0.005)};
    const TVector3f& D = Direction[static_cast<std::size_t>(n)];
    TVector3f L;
    Builder.CollectFaces(From, D, PartTree);
    Builder.CastRay(L, From, D, D, 2);
    // Only landings above z = 0 get the bottom distance, and the result is held at 0 or more: 4
    // with 0.2 gives 4.2, 4 with -5 gives 0. A landing on the platform keeps its height.
    if (L[2] > 0) L[2] = static_cast<float>(std::max(L[2] + Db, 0.0));
    B->x = L[0];
    B->y = L[1];
    B->z = L[2];
  }
  Builder.FaceList.Clear();
}

// Runs the plate from outline to finished body: triangulate, orient, refine, project up,
// optionally fragment, extrude, shape, optionally bend, then append to Mesh. Plate keeps the
// tagged result.
void TEntity_Volume::BuildTopPlate(TQGM_Mesh_Advanced* Plate, TQGM_VirtualMesh* Mesh, ISupportContext* Context) {
  LUM_ASSERT(Plate != nullptr, kModule);
  LUM_ASSERT(Mesh != nullptr && Context != nullptr, kModule);
  TLocalization* PartTree = Context->GetPartTree();
  TriangulateFootprint(Plate);
  OrientPlateDown(Plate);
  if (Plate->GetFaceCount() > 0) {
    Plate->BuildNodeEdgeLists();
    // Refined while still unprojected, so that there are enough inner nodes to follow a curved
    // underside.
    TMeshRefiner(Plate).Refine(static_cast<float>(DoubleOf(Values, "volume_plate_accuracy", 2)), nullptr);
  }
  // The cluster's faces come first, so nodes prefer the supported region; the whole part serves as
  // fallback, or as the only source without a cluster.
  ProjectPlateUp(Plate, Cluster != nullptr ? Cluster->Tree() : PartTree, PartTree);
  // Taken before fragmenting, because FragmentPlate lays its raster over this box.
  RasterBox = TTree::MeshBox(Plate);
  if (Plate->GetFaceCount() == 0) return;
  if (Yes(Values, "volume_fragment")) FragmentPlate(Plate);

  TMeshProjecter Projecter(Plate);
  // A zero offset leaves the copied sheet on top of its source; ShapePlate pulls the two apart
  // afterwards.
  Projecter.Execute({0, 0, 0});
  // Every face starts as a side; the copied and source faces are then retagged, so what remains is
  // the wall between them.
  for (std::int32_t f = 0; f < Plate->GetFaceCount(); ++f) Plate->GetFace(f)->tag = PLATE_SIDE;
  for (std::int32_t i = 0; i < Projecter.NewFaces.Count(); ++i)
    Plate->GetFace(Projecter.NewFaces.GetItem(i))->tag = PLATE_TOP;
  for (std::int32_t i = 0; i < Projecter.SourceFaces.Count(); ++i)
    Plate->GetFace(Projecter.SourceFaces.GetItem(i))->tag = PLATE_BOTTOM;
  const std::int32_t BaseNodeCount = Projecter.StartNodeCount;
  std::vector<std::int32_t> NodeMap(static_cast<std::size_t>(BaseNodeCount), -1);
  for (std::int32_t n = 0; n < BaseNodeCount; ++n) {
    std::int32_t c = -1;
    if (Projecter.NodeMap.Find(n, c)) NodeMap[static_cast<std::size_t>(n)] = c;
  }
  // The extrusion added edges, and StandDirection walks these lists.
  Plate->BuildNodeEdgeLists();
  ShapePlate(Plate, Context, NodeMap, BaseNodeCount);
  Plate->BuildNodeEdgeLists();
  if (Yes(Values, "volume_angled_support") && ItemOf(Values, "volume_type", VOLUME_MASSIVE) == VOLUME_MASSIVE)
    Builder.BendBelowPlane(Plate);
  const std::int32_t First = Mesh->GetFaceCount();
  Plate->BuildNodeEdgeLists();
  Mesh->AddMesh(Plate, nullptr, false, false);
  if (Mesh->GetFaceCount() > First) MarkSupportFaces(Mesh, ENTITY_TYPE_VOLUME, 1, First, Mesh->GetFaceCount() - 1);
}
