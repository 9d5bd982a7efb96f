/*
 * Builds the support beneath a line of anchors as a thin sheet, a massive wall or a generated
 * structure. CreateMesh checks the input, sets up the builder and the spline through the anchors,
 * then picks one of the three. Sheet and wall cut the path into pieces and find a top and a foot
 * for each piece end by casting rays at the part. These helpers share the context, spline, face
 * list and edge map held by the entity, so CreateMesh has to set them up first. The factory
 * defines the parameters and decides which can be edited.
 */
#include "Unit_Support_Entity_Polyline.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_GenericRecordBuffer.h"
#include "Unit_Local.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGS_SingleSlice_Offset2D.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_QuadTree.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Tree.h"

namespace {

using namespace structure_vector;

constexpr const char* kModule = "Unit_Support_Entity_Polyline";
constexpr double kEps = 1e-4;
// A wall top found more than this far above its starting point is replaced by a fallback height,
// so that a stray ray does not pull the wall up to a distant surface.
constexpr double kWallTopLimit = 20;
const TVector3f kUp = {0, 0, 1};

// The horizontal unit normal (left of D), zero for a vertical D.
TVector3f HorizontalNormal(const TVector3f& D) {
  TVector3f N = {-D[1], D[0], 0};
  VectorNormalize3f(N);
  return N;
}
TVector3f RotateAboutZ(const TVector3f& V, double Angle) {
  const double c = std::cos(Angle), s = std::sin(Angle);
  return {static_cast<float>(c * V[0] - s * V[1]), static_cast<float>(s * V[0] + c * V[1]), V[2]};
}

// Faces written into a mesh with edges shared between them.
class TFaceWriter {
 public:
  using TEdgeMap = std::map<std::pair<TQGM_Node*, TQGM_Node*>, TQGM_Edge*>;
  // The edge map belongs to the caller, so that several writers in one build join their faces
  // along common edges. It is keyed by node addresses and has to be cleared before another mesh is
  // written.
  TFaceWriter(TQGM_VirtualMesh* Mesh, TEdgeMap& Edges) : Mesh(Mesh), _edges(Edges) {}
  TQGM_Node* Node(const TVector3f& P) {
    TQGM_Node* N = Mesh->AddNode();
    N->x = P[0];
    N->y = P[1];
    N->z = P[2];
    return N;
  }
  TQGM_Edge* Edge(TQGM_Node* A, TQGM_Node* B) {
    const auto Key = A < B ? std::make_pair(A, B) : std::make_pair(B, A);
    auto It = _edges.find(Key);
    // An edge that already carries two faces is not reused; a fresh one takes its place in the
    // map, so a third face on the same node pair does not overload it.
    if (It != _edges.end() && QGM_GetEdgeFaceCount(It->second) < 2) return It->second;
    TQGM_Edge* E = Mesh->AddEdge(A, B);
    _edges[Key] = E;
    return E;
  }
  // The face (A, B, C); nothing for a degenerate corner list.
  void Triangle(TQGM_Node* A, TQGM_Node* B, TQGM_Node* C) {
    if (A == B || B == C || C == A) return;
    Mesh->AddFace(Edge(A, B), Edge(B, C), Edge(C, A));
  }
  void Quad(TQGM_Node* A, TQGM_Node* B, TQGM_Node* C, TQGM_Node* D) {
    Triangle(A, B, C);
    Triangle(A, C, D);
  }
  // The quad turned so that its normal points along Outward.
  void OrientedQuad(TQGM_Node* A, TQGM_Node* B, TQGM_Node* C, TQGM_Node* D, const TVector3f& Outward) {
    const TVector3f P[4] = {QGM_NodePosition(A), QGM_NodePosition(B), QGM_NodePosition(C), QGM_NodePosition(D)};
    // The sum of both triangle normals also serves a quad that is not flat. Passing the corners in
    // reverse moves the split from the diagonal A-C to B-D.
    const TVector3f N = VectorAdd3f(VectorCross3f(VectorSub3f(P[1], P[0]), VectorSub3f(P[2], P[0])),
                                    VectorCross3f(VectorSub3f(P[2], P[0]), VectorSub3f(P[3], P[0])));
    if (Dot(N, Outward) >= 0)
      Quad(A, B, C, D);
    else
      Quad(D, C, B, A);
  }
  void OrientedTriangle(TQGM_Node* A, TQGM_Node* B, TQGM_Node* C, const TVector3f& Outward) {
    const TVector3f N = VectorCross3f(VectorSub3f(QGM_NodePosition(B), QGM_NodePosition(A)),
                                      VectorSub3f(QGM_NodePosition(C), QGM_NodePosition(A)));
    if (Dot(N, Outward) >= 0)
      Triangle(A, B, C);
    else
      Triangle(C, B, A);
  }

  TQGM_VirtualMesh* Mesh;

 private:
  TEdgeMap& _edges;
};

// Horizontal distance between the segment A-B and a face (z ignored).
double HorizontalSegmentFaceDistance(const TVector3f& A, const TVector3f& B, const TQGM_Face* Face) {
  // Gives 0 when an end lies inside the projected face or the segment crosses a side, otherwise
  // the smallest distance from an end to a side or from a corner to the segment. The segment (0,
  // 0)-(10, 0) and a face with corners (2, 3), (4, 3), (3, 5) give 3.
  const TQGM_FaceNodes N = QGM_GetFaceNodes(Face);
  const double Ax = A[0], Ay = A[1], Bx = B[0], By = B[1];
  double Cx[3], Cy[3];
  for (int k = 0; k < 3; ++k) {
    Cx[k] = N[k]->x;
    Cy[k] = N[k]->y;
  }
  auto PointSegment = [](double Px, double Py, double X0, double Y0, double X1, double Y1) {
    const double Dx = X1 - X0, Dy = Y1 - Y0, L2 = Dx * Dx + Dy * Dy;
    double T = L2 > 0 ? ((Px - X0) * Dx + (Py - Y0) * Dy) / L2 : 0;
    T = std::clamp(T, 0.0, 1.0);
    return std::hypot(Px - X0 - T * Dx, Py - Y0 - T * Dy);
  };
  auto Cross = [](double X0, double Y0, double X1, double Y1, double X2, double Y2) {
    return (X1 - X0) * (Y2 - Y0) - (Y1 - Y0) * (X2 - X0);
  };
  auto Inside = [&](double Px, double Py) {
    const double d0 = Cross(Cx[0], Cy[0], Cx[1], Cy[1], Px, Py), d1 = Cross(Cx[1], Cy[1], Cx[2], Cy[2], Px, Py),
                 d2 = Cross(Cx[2], Cy[2], Cx[0], Cy[0], Px, Py);
    return (d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0);
  };
  if (Inside(Ax, Ay) || Inside(Bx, By)) return 0;
  double Best = 1e300;
  for (int k = 0; k < 3; ++k) {
    const int j = (k + 1) % 3;
    const double s0 = Cross(Ax, Ay, Bx, By, Cx[k], Cy[k]), s1 = Cross(Ax, Ay, Bx, By, Cx[j], Cy[j]);
    const double s2 = Cross(Cx[k], Cy[k], Cx[j], Cy[j], Ax, Ay), s3 = Cross(Cx[k], Cy[k], Cx[j], Cy[j], Bx, By);
    if (((s0 > 0) != (s1 > 0)) && ((s2 > 0) != (s3 > 0))) return 0;
    Best = std::min({Best, PointSegment(Cx[k], Cy[k], Ax, Ay, Bx, By), PointSegment(Ax, Ay, Cx[k], Cy[k], Cx[j], Cy[j]),
                     PointSegment(Bx, By, Cx[k], Cy[k], Cx[j], Cy[j])});
  }
  return Best;
}

std::int32_t ItemOf(const TEntityValues& Values, const char* Name, std::int32_t Fallback) {
  const TEntityValue_Combobox* V = Values.FindCombobox(Name);
  return V != nullptr ? V->Value : Fallback;
}
double DoubleOf(const TEntityValues& Values, const char* Name, double Fallback) {
  const TEntityValue_Double* V = Values.FindDouble(Name);
  return V != nullptr ? V->Value : Fallback;
}
TVector3f VectorOf(const TEntityValues& Values, const char* Name) {
  const TEntityValue_Vector* V = Values.FindVector(Name);
  return V != nullptr ? V->Value : TVector3f{0, 0, -1};
}
// Item 0 is YES; an absent value falls back to item 1 and so counts as NO.
bool Yes(const TEntityValues& Values, const char* Name) { return ItemOf(Values, Name, 1) == 0; }

void SetEnabled(TEntityValues* Values, const char* Name, bool Flag) {
  if (TEntityValue* V = Values->Find(Name)) V->Enabled = Flag;
}

// "polyline_bottom_*" follow the angled support and the triangle switch.
void BottomVisibility(TEntityValues* Values) {
  const bool Straight = !Yes(*Values, "polyline_angled_support");
  SetEnabled(Values, "polyline_bottom_triangle", Straight);
  const bool Triangles = Straight && Yes(*Values, "polyline_bottom_triangle");
  SetEnabled(Values, "polyline_bottom_edge_length", Triangles);
  SetEnabled(Values, "polyline_bottom_distance", Triangles);
}

std::int32_t RoundHalfEven(double X) {
  return static_cast<std::int32_t>(std::nearbyint(std::clamp(X, -2147483647.0, 2147483647.0)));
}

}  // namespace

// ---------------------------------------------------------------------------
// Entity

TEntity_PolyLine::TEntity_PolyLine(TEntityHandler* Handler, std::int32_t Id) : TEntity(Handler, Id) {}

TEntity_PolyLine::~TEntity_PolyLine() = default;

// A thin line is a sheet without thickness, and a structure counts as open while its thickening is
// exactly 0; a massive wall is closed. Without a type value the entity is treated as a thin line.
bool TEntity_PolyLine::IsOpen() const {
  const std::int32_t Type = ItemOf(Values, "polyline_type", POLYLINE_THIN_LINE);
  return Type == POLYLINE_THIN_LINE ||
         (Type == POLYLINE_STRUCTURE && DoubleOf(Values, "polyline_structure_thickening", 0) == 0);
}

// Moves only the target point of an angled support, not the anchors. A point that ends up below z
// 0 is then replaced by the default one if there are two anchors.
void TEntity_PolyLine::Transform(const TMMatrix& M) {
  if (TEntityValue_Vector* V = Values.FindVector("polyline_angled_point")) {
    TVector3f P = V->Value;
    M.TransformPoint(P[0], P[1], P[2]);
    V->SetValue(P);
  }
  UpdateAngledPoint();
}

void TEntity_PolyLine::UpdateAngledPoint() {
  TEntityValue_Vector* V = Values.FindVector("polyline_angled_point");
  // A negative height marks a point that is not set, as in the factory default (0, 0, -1); a point
  // at or above 0 is kept.
  if (V == nullptr || AnchorCount() < 2 || !(V->Value[2] < 0)) return;
  V->SetValue(DefaultAngledPoint());
}

void TEntity_PolyLine::ValueChanged(TEntityValue* Value) {
  // Adapter 0 is switched on and off with the angled support, so it is touched only when an
  // adapter exists. The entity becomes dirty on every call, with or without an editor.
  if (Value != nullptr && Value->Name() == "polyline_angled_support" && EditorAdapterCount() > 0) {
    BottomVisibility(&Values);
    GetEditorAdapter(0)->Active = Yes(Values, "polyline_angled_support");
    UpdateAngledPoint();
  }
  Dirty = true;
}

void TEntity_PolyLine::RebuildPath() {
  Path = std::make_unique<TNaturalCubicSpline>();
  for (const TAnchor* A : Anchors) Path->AddPoint(A->Position, 1);
  Path->Calculate();
}

// Without smoothing there is one sample per anchor, which relies on anchor i lying at parameter i
// / (n - 1). With smoothing the length decides, but two per anchor is the minimum: 4 anchors,
// length 30 and step 5 give 6, raised to 8.
std::int32_t TEntity_PolyLine::SampleCount(double Step) const {
  LUM_ASSERT(Path != nullptr, kModule);
  if (!Yes(Values, "polyline_spline_smoothing")) return AnchorCount();
  const std::int32_t K = RoundHalfEven(Path->Length() / Step);
  return std::max(K, 2 * AnchorCount());
}

TVector3f TEntity_PolyLine::NearestRayHit(const TVector3f& Origin, const TVector3f& Direction,
                                          const TVector3f& Reference, std::int32_t Mode) const {
  double Best = 1.7e308;
  TVector3f Result = Origin;
  // A ray going down starts with its hit on the platform at z 0, and a face has to be nearer to
  // win: from z 10 straight down the distance to beat is 10. Other rays return the origin if no
  // face qualifies.
  if (Direction[2] < -kEps) {
    Result = Along(Origin, Direction, -Origin[2] / Direction[2]);
    Best = Dist(Result, Origin);
  }
  for (std::int32_t i = 0; i < FaceList.Count(); ++i) {
    const auto* F = static_cast<const TQGM_Face*>(const_cast<TFastPointerList&>(FaceList).GetItem(i));
    TVector3f H;
    double W0, W1;
    if (!QGM_IntersectRayFace(F, Origin, Direction, H, W0, W1)) continue;
    // The distance has no sign, so a face behind the origin competes on equal terms unless mode
    // bit 2 or 4 excludes it. Bit 1 asks for a face whose normal points to the side of Reference.
    const double D = Dist(H, Origin);
    if (!(D < Best)) continue;
    const double Ahead = Dot(Direction, VectorSub3f(H, Origin));
    if ((Mode & 1) && !(Dot(Reference, QGM_GetFaceNormal(F)) > kEps)) continue;
    if ((Mode & 2) && !(Ahead > kEps)) continue;
    // Mode 4: nothing behind the origin (a hit at the origin counts).
    if ((Mode & 4) && !(Ahead > -kEps)) continue;
    Best = D;
    Result = H;
  }
  return Result;
}

// Finds the nearest face looking down, at P or higher, and falls back to P itself when there is
// none. The gap is then taken off: a hit at z 12 with a gap of 0.2 gives 11.8, while a negative
// gap raises the top.
TVector3f TEntity_PolyLine::TopPoint(const TVector3f& P, TLocalization* Tree) {
  FaceList.Clear();
  if (Tree != nullptr) Tree->CollectFacesAlongLine(P, kUp, &FaceList);
  TVector3f Top = NearestRayHit(P, kUp, {0, 0, -1}, 1 | 4);
  Top[2] = static_cast<float>(Top[2] - _distanceTop);
  return Top;
}

// Follows the builder's downward direction, so directions and context have to be set first. Mode 3
// takes only faces that look against the ray and lie truly ahead, which keeps the surface at the
// top itself from becoming the foot.
TVector3f TEntity_PolyLine::BottomPoint(const TVector3f& Top) {
  const TVector3f D = Builder.Down;
  FaceList.Clear();
  TLocalization* Tree = _context->GetPartTree();
  if (Tree != nullptr) Tree->CollectFacesAlongLine(Top, D, &FaceList);
  TVector3f Bottom = NearestRayHit(Top, D, VectorScaled3f(D, -1), 3);
  // A foot on the part keeps the same gap as the top; a foot on the platform stays at z 0.
  if (Bottom[2] > kEps) Bottom[2] = static_cast<float>(Bottom[2] + _distanceTop);
  return Bottom;
}

std::vector<TEntity_PolyLine::TPiece> TEntity_PolyLine::BuildPieces(bool MassiveWall) {
  LUM_ASSERT(Path != nullptr, kModule);
  const double il = std::max(DoubleOf(Values, "polyline_intermediate_length", 5), kEps);
  const std::int32_t K = std::max(SampleCount(il), 2);
  std::vector<TVector3f> Samples(static_cast<std::size_t>(K));
  for (std::int32_t i = 0; i < K; ++i) Path->GetPoint(Samples[static_cast<std::size_t>(i)], double(i) / (K - 1));
  double Trim = -1;
  if (MassiveWall && Yes(Values, "polyline_wall_round")) {
    // Each round end adds a half disc of half the wall width, so two facing ends use up one full
    // width of the gap. With width 1 and gap 0.4 the builder leaves 1.4, of which 0.4 stays open.
    Builder.FragmentGap = _wallWidth + DoubleOf(Values, "polyline_structure_fragment_gap", 0.4);
    // The path ends are cut back by the same half width to make room for their round caps.
    Trim = _wallWidth / 2;
  }
  std::vector<TStructureSegment> Segs;
  std::vector<TStructureFragment> Frags;
  Builder.BuildSegments(K - 1, Samples, std::vector<TVector3f>(static_cast<std::size_t>(K), TVector3f{0, 0, 0}), Segs,
                        Frags);
  std::vector<TPiece> Pieces;
  for (const TStructureSegment& S : Segs) {
    const double Ls = Dist(S.Top0, S.Top1);
    if (!(Ls > 0)) continue;
    // Only what the distance to the path's end has not already used up is cut off: with a trim of
    // 0.5, a segment starting 0.2 from the first sample loses 0.3. The trim of -1 cuts nothing.
    double s = std::max(0.0, Trim - Dist(S.Top0, Samples.front()));
    const double e = std::min(Ls, Dist(S.Top1, Samples.back()) + Ls - Trim);
    while (s + kEps < e) {
      double Next = std::min(s + il, e);
      // A rest shorter than a quarter step is joined to the piece before it: a segment of 11 with
      // step 5 gives pieces of 5 and 6, not 5, 5 and 1.
      if (e < Next + il / 4) Next = e;
      Pieces.push_back({Lerp(S.Top0, S.Top1, s / Ls), Lerp(S.Top0, S.Top1, Next / Ls), S.Fragment});
      s = Next;
    }
  }
  return Pieces;
}

void TEntity_PolyLine::BuildThinLine(TQGM_VirtualMesh* Mesh) {
  _edges.clear();
  TFaceWriter W(Mesh, _edges);
  const std::vector<TPiece> Pieces = BuildPieces(false);
  TQGM_Node *T0 = nullptr, *B0 = nullptr;
  for (std::size_t i = 0; i < Pieces.size(); ++i) {
    const TPiece& P = Pieces[i];
    // A new fragment gets its own pair of nodes, which leaves the gap open; within a fragment each
    // piece starts from the nodes that ended the previous one, so the sheet stays connected.
    if (i == 0 || Pieces[i - 1].Fragment != P.Fragment) {
      const TVector3f T = TopPoint(P.A, _context->GetPartTree());
      T0 = W.Node(T);
      B0 = W.Node(BottomPoint(T));
    }
    const TVector3f T = TopPoint(P.B, _context->GetPartTree());
    TQGM_Node* T1 = W.Node(T);
    TQGM_Node* B1 = W.Node(BottomPoint(T));
    W.Quad(B0, T0, T1, B1);
    T0 = T1;
    B0 = B1;
  }
}

// Collects the patch of the underside that the wall meets, by spreading from the face nearest to
// each anchor over accepted neighbours. Faces over the line that are not linked to a start face
// this way stay out, so WallStation does not catch on them. Without a part, its tree or any faces,
// the patch stays null.
void TEntity_PolyLine::BuildWallFaceTree() {
  TQGM_Mesh_Advanced* Part = _context->GetPart();
  TLocalization* PartTree = _context->GetPartTree();
  WallFaceTree.reset();
  if (Part == nullptr || PartTree == nullptr || Part->GetFaceCount() == 0) return;
  WallFaceTree = TQuadTree::CreateForMesh(5, Part);
  // Half the width reaches the wall's sides, and the other quarter is margin. For width 2 the
  // limit is 1.5, measured from the straight lines between anchors even when the path is smoothed.
  const double Limit = 0.75 * _wallWidth;
  auto Accept = [&](const TQGM_Face* F) {
    if (!(QGM_GetFaceNormal(F)[2] < -kEps)) return false;
    for (std::int32_t i = 0; i + 1 < AnchorCount(); ++i)
      if (HorizontalSegmentFaceDistance(Anchors[static_cast<std::size_t>(i)]->Position,
                                        Anchors[static_cast<std::size_t>(i) + 1]->Position, F) < Limit)
        return true;
    return false;
  };
  std::set<const TQGM_Face*> Visited;
  std::vector<TQGM_Face*> Stack;
  for (const TAnchor* A : Anchors)
    if (TQGM_Face* Seed = PartTree->NearestFace(A->Position)) Stack.push_back(Seed);
  while (!Stack.empty()) {
    TQGM_Face* F = Stack.back();
    Stack.pop_back();
    if (!QGM_IsFaceValid(F) || !Visited.insert(F).second || !Accept(F)) continue;
    WallFaceTree->AddFace(F);
    for (TQGM_Face* G : QGM_GetFaceNeighbours(F))
      if (G != nullptr && Visited.count(G) == 0) Stack.push_back(G);
  }
}

// Makes one cross-section of the wall: two top and two foot nodes, index 0 on the side Normal
// points to, index 1 opposite. Normal has to be of unit length or the wall width comes out wrong.
TEntity_PolyLine::TWallStation TEntity_PolyLine::WallStation(TQGM_VirtualMesh* Mesh, const TVector3f& P,
                                                             const TVector3f& Normal) {
  TWallStation S{};
  TFaceWriter W(Mesh, _edges);
  for (int k = 0; k < 2; ++k) {
    const TVector3f Side = VectorScaled3f(Normal, static_cast<float>((k == 0 ? 1 : -1) * _wallWidth / 2));
    const TVector3f q = VectorAdd3f(P, Side);
    TVector3f Top = q;
    FaceList.Clear();
    if (WallFaceTree != nullptr) {
      WallFaceTree->CollectFacesAlongLine(q, kUp, &FaceList);
      if (FaceList.Count() > 0) {
        Top = NearestRayHit(q, kUp, {0, 0, -1}, 1 | 4);
      } else if (const TQGM_Face* F = WallFaceTree->NearestFaceToLine(q, kUp)) {
        // With no face collected for the vertical line, the side takes its top from the nearest
        // face, pulled 0.01 back towards the wall's centre. For a Side of length 0.5 the factor is
        // -0.02.
        TVector3f Closest;
        TLocalization::RayFaceDistance(q, kUp, F, Closest);
        Top = Along(Closest, Side, -0.01 / std::max(VectorLength3f(Side), 1e-6f));
      }
    }
    // The sum is finite only if all three parts are, which catches a bad coordinate that the
    // comparison lets through.
    if (Top[2] - q[2] > kWallTopLimit || !std::isfinite(Top[0] + Top[1] + Top[2])) Top = q;
    Top[2] = static_cast<float>(Top[2] - _distanceTop);
    S.Top[k] = W.Node(Top);
    S.Bottom[k] = W.Node(BottomPoint(Top));
  }
  return S;
}

// Closes the wall at station S with one flat quad or with a half disc bulging towards Outward. It
// reuses the station's nodes, so the cap shares its edges with the wall's own faces.
void TEntity_PolyLine::AddWallEnd(TQGM_VirtualMesh* Mesh, const TWallStation& S, const TVector3f& Outward) {
  TFaceWriter W(Mesh, _edges);
  if (!Yes(Values, "polyline_wall_round")) {
    W.OrientedQuad(S.Top[0], S.Top[1], S.Bottom[1], S.Bottom[0], Outward);
    return;
  }
  // A half disc: the half-width vector turned in ten steps through the outside.
  const TVector3f T0 = QGM_NodePosition(S.Top[0]), T1 = QGM_NodePosition(S.Top[1]);
  const TVector3f Mid = Lerp(T0, T1, 0.5);
  TVector3f Half = VectorSub3f(T0, Mid);
  Half[2] = 0;
  // The turn has to lead through the outside, not back through the wall. For Half (0.5, 0, 0) and
  // Outward (0, 1, 0) the cross product points up, so each step is +18 degrees and step 5 lands on
  // (0, 0.5, 0).
  const double Turn = Dot(VectorCross3f(Half, Outward), kUp) > 0 ? M_PI / 10 : -M_PI / 10;
  std::vector<TQGM_Node*> Tops = {S.Top[0]}, Bottoms = {S.Bottom[0]};
  for (int i = 1; i <= 9; ++i) {
    const TVector3f Pos = VectorAdd3f(Mid, RotateAboutZ(Half, Turn * i));
    TVector3f Top = TopPoint(Pos, _context->GetPartTree());
    // TopPoint has already taken off the gap; it is put back so that the limit is checked against
    // the bare hit, and taken off again below. The fallback adds it too, and so ends at the height
    // of T0.
    Top[2] = static_cast<float>(Top[2] + _distanceTop);
    if (Top[2] - Pos[2] > kWallTopLimit) Top = {Pos[0], Pos[1], T0[2] + static_cast<float>(_distanceTop)};
    Top[2] = static_cast<float>(Top[2] - _distanceTop);
    Tops.push_back(W.Node(Top));
    Bottoms.push_back(W.Node(BottomPoint(Top)));
  }
  Tops.push_back(S.Top[1]);
  Bottoms.push_back(S.Bottom[1]);
  for (std::size_t i = 1; i + 1 < Tops.size(); ++i) {
    W.OrientedTriangle(Tops[0], Tops[i], Tops[i + 1], kUp);
    W.OrientedTriangle(Bottoms[0], Bottoms[i], Bottoms[i + 1], {0, 0, -1});
  }
  for (std::size_t i = 0; i + 1 < Tops.size(); ++i) {
    const TVector3f Centre = Lerp(QGM_NodePosition(Tops[i]), QGM_NodePosition(Tops[i + 1]), 0.5);
    TVector3f Out = VectorSub3f(Centre, Mid);
    Out[2] = 0;
    W.OrientedQuad(Tops[i], Tops[i + 1], Bottoms[i + 1], Bottoms[i], Out);
  }
}

// Each piece adds two sides, a roof and a floor between its start and end station, and caps close
// the first and last piece of each fragment. The face tree must be ready before the first station
// is made.
void TEntity_PolyLine::BuildMassiveWall(TQGM_VirtualMesh* Mesh) {
  BuildWallFaceTree();
  _edges.clear();
  const std::vector<TPiece> Pieces = BuildPieces(true);
  TFaceWriter W(Mesh, _edges);
  TWallStation Start{};
  for (std::size_t i = 0; i < Pieces.size(); ++i) {
    const TPiece& P = Pieces[i];
    const TVector3f Dir = VectorSub3f(P.B, P.A);
    const TVector3f N = HorizontalNormal(Dir);
    const bool First = i == 0 || Pieces[i - 1].Fragment != P.Fragment;
    const bool Last = i + 1 == Pieces.size() || Pieces[i + 1].Fragment != P.Fragment;
    if (First) {
      Start = WallStation(Mesh, P.A, N);
      AddWallEnd(Mesh, Start, VectorScaled3f(Dir, -1));
    }
    TVector3f EndNormal = N;
    if (!Last) {
      // At a bend both pieces share one station, set along the mean of their normals, so no wedge
      // opens between them. Normals (0, 1, 0) and (-1, 0, 0) give (-0.71, 0.71, 0). Where the path
      // turns straight back the mean vanishes and the piece's own normal stays.
      const TVector3f Mean = VectorAdd3f(N, HorizontalNormal(VectorSub3f(Pieces[i + 1].B, Pieces[i + 1].A)));
      if (VectorLength3f(Mean) > kEps) EndNormal = Mean;
      VectorNormalize3f(EndNormal);
    }
    const TWallStation End = WallStation(Mesh, P.B, EndNormal);
    W.OrientedQuad(Start.Top[0], End.Top[0], End.Bottom[0], Start.Bottom[0], N);
    W.OrientedQuad(Start.Top[1], End.Top[1], End.Bottom[1], Start.Bottom[1], VectorScaled3f(N, -1));
    W.OrientedQuad(Start.Top[0], End.Top[0], End.Top[1], Start.Top[1], kUp);
    W.OrientedQuad(Start.Bottom[0], End.Bottom[0], End.Bottom[1], Start.Bottom[1], {0, 0, -1});
    if (Last) AddWallEnd(Mesh, End, Dir);
    Start = End;
  }
}

// Puts up an equilateral triangle across the path, its base centred on B and its tip above: an
// edge of 3 gives a height of about 2.6. A thickness turns it into a prism along the path
// direction.
void TEntity_PolyLine::AddBottomTriangle(TQGM_VirtualMesh* Mesh, const TVector3f& B, const TVector3f& Direction,
                                         double EdgeLength, double Thickness) {
  TVector3f U = {Direction[0], Direction[1], 0};
  VectorNormalize3f(U);
  // After normalising, the length is 1 or 0, so this sorts out a vertical direction, which has no
  // crosswise side.
  if (!(VectorLength3f(U) > 0.5f)) return;
  const TVector3f M = HorizontalNormal(U);
  TFaceWriter W(Mesh, _edges);
  const TVector3f P[3] = {Along(B, M, EdgeLength / 2), Along(B, M, -EdgeLength / 2),
                          Along(B, kUp, std::sqrt(3.0) / 2 * EdgeLength)};
  TQGM_Node* N[3] = {W.Node(P[0]), W.Node(P[1]), W.Node(P[2])};
  W.Triangle(N[0], N[1], N[2]);
  if (!(Thickness > kEps)) return;
  TQGM_Node* C[3];
  for (int k = 0; k < 3; ++k) C[k] = W.Node(Along(P[k], U, Thickness));
  // The copy runs in reverse order and the side quads take each front edge backwards, so that the
  // faces of the prism are wound alike.
  W.Triangle(C[2], C[1], C[0]);
  for (int k = 0; k < 3; ++k) {
    const int j = (k + 1) % 3;
    W.Quad(N[j], N[k], C[k], C[j]);
  }
}

void TEntity_PolyLine::AddBottomTriangles(TQGM_VirtualMesh* Mesh) {
  _edges.clear();
  const double Spacing = std::max(DoubleOf(Values, "polyline_bottom_distance", 5), kEps);
  const double Edge = DoubleOf(Values, "polyline_bottom_edge_length", 3);
  const double Thickness = DoubleOf(Values, "polyline_structure_thickening", 0);
  TLocalization* Tree = _context->GetPartTree();
  // Up onto the part's underside, then down to what lies below (the platform counting).
  auto BottomBelow = [&](const TVector3f& P) {
    FaceList.Clear();
    if (Tree != nullptr) Tree->CollectFacesAlongLine(P, kUp, &FaceList);
    TVector3f Up, Down, Normal;
    TTree::RayCastFaceList(Up, Normal, P, kUp, {0, 0, -1}, &FaceList, 1, true);
    TTree::RayCastFaceList(Down, Normal, Up, {0, 0, -1}, kUp, &FaceList, 3, true);
    return Down;
  };
  if (Yes(Values, "polyline_spline_smoothing")) {
    // Run is the length travelled along the foot points, jumps in height included. With Mark
    // starting one spacing below 0, a spacing of 5 gives places at the first samples past 0, 5, 10
    // and so on.
    double Run = 0, Mark = -Spacing;
    TVector3f Previous{};
    for (int i = 0; i < 200; ++i) {
      const double u = (i + 1) / 200.0;
      TVector3f P, T;
      Path->GetPoint(P, u);
      Path->GetTangent(T, u);
      const TVector3f B = BottomBelow(P);
      if (i > 0) Run += Dist(B, Previous);
      Previous = B;
      if (Run - Spacing > Mark) {
        // Only a foot exactly on the platform gets a triangle; the mark moves on either way, so
        // stretches that stand on the part do not upset the spacing.
        if (B[2] == 0) AddBottomTriangle(Mesh, B, T, Edge, Thickness);
        Mark += Spacing;
      }
    }
  } else {
    const std::int32_t n = AnchorCount();
    for (std::int32_t i = 0; i + 1 < n; ++i) {
      TVector3f A, E;
      Path->GetPoint(A, double(i) / (n - 1));
      Path->GetPoint(E, double(i + 1) / (n - 1));
      const double L = Dist(A, E);
      if (!(L > 0)) continue;
      // The spacing starts anew at each anchor: a stretch of 12 with spacing 5 gets places at 0, 5
      // and 10.
      for (std::int32_t k = 0; k * Spacing < L && k < 100000; ++k) {
        const TVector3f B = BottomBelow(Lerp(A, E, k * Spacing / L));
        if (B[2] == 0) AddBottomTriangle(Mesh, B, VectorSub3f(E, A), Edge, Thickness);
      }
    }
  }
}

// Appends to Mesh, so the face counts taken before a step tell which faces are new and get tagged.
// Input is checked before any state is set: fewer than two anchors add nothing, and a coordinate
// that is not finite raises an exception.
void TEntity_PolyLine::CreateMesh(TQGM_VirtualMesh* Mesh, TGenericRecordBuffer* Points, ISupportContext* Context,
                                  void*, const std::function<void(std::int32_t)>&) {
  LUM_ASSERT(Context != nullptr, kModule);
  LUM_ASSERT(Mesh != nullptr, kModule);
  if (AnchorCount() < 2) return;
  auto Finite = [](const TVector3f& V) { return std::isfinite(V[0]) && std::isfinite(V[1]) && std::isfinite(V[2]); };
  for (const TAnchor* A : Anchors)
    if (!Finite(A->Position)) throw EGeneralException("polyline support: an anchor position is not finite");
  if (!Finite(VectorOf(Values, "polyline_angled_point")) || !Finite(VectorOf(Values, "polyline_angled_bottom")))
    throw EGeneralException("polyline support: the angled support point is not finite");
  _context = Context;
  Builder.ReadParameters("polyline_", &Values, Context->GetPartTree(), nullptr);
  const bool Angled = Yes(Values, "polyline_angled_support");
  if (!Angled) {
    Builder.ResetDirections();
  } else {
    TVector3f A = VectorOf(Values, "polyline_angled_point");
    TVector3f Lo, Hi;
    AnchorBox(Lo, Hi);
    // The target is held at least 1 below the lowest anchor, so the direction from the box centre
    // to it leads down. With that anchor at z 10, a point at z 12 is used as z 9; the stored value
    // does not change.
    A[2] = std::min(A[2], Lo[2] - 1);
    Builder.SetDirections(VectorSub3f(A, Lerp(Lo, Hi, 0.5)), VectorOf(Values, "polyline_angled_bottom"), A, kUp);
  }
  Builder.DensityMap = Context->GetDensityMap();
  RebuildPath();
  if (Points != nullptr) {
    // Points are written in pairs, each pair one line: 2 (n - 1) records for n anchors, or 200
    // along the smoothed path.
    auto Add = [Points](const TVector3f& P) { *static_cast<TVector3f*>(Points->NewRecord()) = P; };
    if (!Yes(Values, "polyline_spline_smoothing")) {
      for (std::int32_t i = 0; i + 1 < AnchorCount(); ++i) {
        Add(Anchors[static_cast<std::size_t>(i)]->Position);
        Add(Anchors[static_cast<std::size_t>(i) + 1]->Position);
      }
    } else {
      for (int i = 0; i < 100; ++i) {
        TVector3f P, Q;
        Path->GetPoint(P, i / 100.0);
        Path->GetPoint(Q, (i + 1) / 100.0);
        Add(P);
        Add(Q);
      }
    }
  }
  _distanceTop = DoubleOf(Values, "polyline_distance_top", 0);
  _wallWidth = DoubleOf(Values, "polyline_wall_width", 1);
  const std::int32_t Type = ItemOf(Values, "polyline_type", POLYLINE_THIN_LINE);
  const std::int32_t First = Mesh->GetFaceCount();
  if (Type == POLYLINE_THIN_LINE || Type == POLYLINE_MASSIVE_WALL) {
    if (Type == POLYLINE_THIN_LINE)
      BuildThinLine(Mesh);
    else
      BuildMassiveWall(Mesh);
    if (Mesh->GetFaceCount() > First)
      MarkSupportFaces(Mesh, 1, Type == POLYLINE_THIN_LINE ? 0 : 1, First, Mesh->GetFaceCount() - 1);
    if (Angled) {
      // A basic mesh is wrapped for the bending step, and a mesh of neither class is left as it
      // is.
      if (auto* Advanced = dynamic_cast<TQGM_Mesh_Advanced*>(Mesh)) {
        Builder.BendBelowPlane(Advanced);
      } else if (auto* Basic = dynamic_cast<TQGM_BasicMesh*>(Mesh)) {
        auto Wrapped = TQGM_Mesh_Advanced::CreateFromBasicMesh(Basic, false);
        Builder.BendBelowPlane(Wrapped.get());
      }
    }
  } else if (Type == POLYLINE_STRUCTURE) {
    Builder.DistanceBottom = Builder.DistanceTop = _distanceTop;
    const double il = std::max(DoubleOf(Values, "polyline_intermediate_length", 5), kEps);
    // The smoothed length over the step is rounded up, so 23 with step 5 gives 5 segments. The cap
    // comes before the conversion to keep it in range.
    const std::int32_t Segments = Yes(Values, "polyline_spline_smoothing")
                                      ? static_cast<std::int32_t>(std::min(std::ceil(Path->Length() / il), 1e6))
                                      : AnchorCount() - 1;
    // Build is not given the mesh; its faces arrive with AppendTo below, after the foot triangles
    // have been counted and tagged.
    Builder.Build(Path.get(), nullptr, Segments);
  }
  if (Yes(Values, "polyline_bottom_triangle") && !Angled) {
    const std::int32_t Before = Mesh->GetFaceCount();
    AddBottomTriangles(Mesh);
    if (Mesh->GetFaceCount() > Before) MarkSupportFaces(Mesh, 2, 0, Before, Mesh->GetFaceCount() - 1);
  }
  if (Type == POLYLINE_THIN_LINE || Type == POLYLINE_STRUCTURE) {
    Builder.AppendTo(Mesh);
    Builder.FreeResult();
  }
  _context = nullptr;
  // The map holds pointers to nodes and edges of this mesh, which must not carry over to the next
  // one.
  _edges.clear();
}

void TEntity_PolyLine::AddFootprint(TQGS_Slice* Slice) {
  LUM_ASSERT(Slice != nullptr, kModule);
  const std::int32_t Type = ItemOf(Values, "polyline_type", POLYLINE_THIN_LINE);
  const double Width = Type == POLYLINE_MASSIVE_WALL ? DoubleOf(Values, "polyline_wall_width", 1)
                       : Type == POLYLINE_STRUCTURE  ? DoubleOf(Values, "polyline_structure_thickening", 0)
                                                     : 0;
  if (!(Width > kEps) || AnchorCount() < 2) return;
  RebuildPath();
  const std::int32_t K = std::max(SampleCount(1.0), 2);
  std::vector<TVector3f> Samples(static_cast<std::size_t>(K));
  for (std::int32_t i = 0; i < K; ++i) Path->GetPoint(Samples[static_cast<std::size_t>(i)], double(i) / (K - 1));
  TQGS_Slice Scratch;
  TQGS_SlicePolyline* Contour = Scratch.AddContour();
  for (std::int32_t i = 0; i < K; ++i) Scratch.AddContourPoint(Contour, Samples[i][0], Samples[i][1]);
  // The way back closes the line into a contour without area, which the offset then widens by half
  // the width. Three samples give the points 0, 1, 2, 1, 0.
  for (std::int32_t i = K - 2; i >= 0; --i) Scratch.AddContourPoint(Contour, Samples[i][0], Samples[i][1]);
  TQGS_SingleSliceOffset2D(&Scratch, false, Slice, false, static_cast<float>(Width / 2),
                           static_cast<float>(M_PI / 4), false)
      .Calculate();
}

// ---------------------------------------------------------------------------
// Factory

void TEntityFactory_Polyline::DefineProperties() {
  CaptionKey = "GRIPSUPPORT_EDITENTITYPOLYLINEFORM_CAPTION";
  const std::string F = "GRIPSUPPORT_EDITENTITYPOLYLINEFORM_";
  auto Choice = [&](const std::string& Name, const std::string& Caption, std::initializer_list<std::string> Items,
                    std::int32_t Default, TEntityProperty_Group* Group) {
    TEntityProperty_Combobox* P = AddComboboxProperty(Name, Caption);
    for (const std::string& I : Items) P->AddItem(I);
    P->Default = Default;
    if (Group != nullptr) Group->AddMember(P);
    return P;
  };
  // The stored value is the item's position and is compared with the POLYLINE_ constants, so the
  // item order must match them. In the yes/no choices below, a default of 1 means off.
  Choice("polyline_type", F + "TYPE", {F + "TYPE_THINLINE", F + "TYPE_MASSIVEWALL", F + "TYPE_STRUCTURE"}, 0,
         nullptr);
  AddLengthProperty("polyline_distance_top", F + "DISTANCETOMESH", -1, 1, 0);
  AddLengthProperty("polyline_intermediate_length", F + "INTERMEDIATE_LENGHT", 0.1, 20, 5);
  Choice("polyline_spline_smoothing", F + "SPLINE_SMOOTHING", {"GENERAL_YES", "GENERAL_NO"}, 0, nullptr)->Kind =
      "option_spline";
  AddLengthProperty("polyline_wall_width", F + "MASSIVEWALLWIDTH", 0.1, 10, 1);
  Choice("polyline_wall_round", F + "MASSIVEWALLROUND", {"GENERAL_YES", "GENERAL_NO"}, 1, nullptr);
  TEntityProperty_Group* Structure =
      AddGroupProperty("polyline_structure_group", "GRIPSUPPORT_EDITENTITYVOLUME_STRUCTE_PROPERTIES");
  Structure->Kind = "option_support_structure";
  TStructureBuilder::RegisterStructureProperties("polyline_", this, Structure);
  TEntityProperty_Group* Fragment = AddGroupProperty("polyline_fragment_group", "GRIPSUPPORT_EDITENTITYVOLUME_FRAGMENT");
  Fragment->Kind = "option_support_fragment";
  TStructureBuilder::RegisterFragmentProperties("polyline_", this, Fragment);
  TEntityProperty_Group* Connection = AddGroupProperty("polyline_connection_group", "GRIPSUPPORT_STRUCTURE_CONNECTION");
  TStructureBuilder::RegisterConnectionGroups("polyline_", this, Connection);
  // The property comes from the registrations above and is used without a check, so this line has
  // to stay after them.
  FindIntegerProperty("polyline_structure_connect_plat_hatches")->Default = 1;
  Choice("polyline_bottom_triangle", F + "BOTTM_TRIANGLE", {"GENERAL_YES", "GENERAL_NO"}, 0, Connection);
  AddLengthProperty("polyline_bottom_distance", F + "BOTTM_DISTANCE", 1, 30, 5, Connection);
  AddLengthProperty("polyline_bottom_edge_length", F + "BOTTM_EDGE_WIDTH", 0.5, 20, 3, Connection);
  Choice("polyline_angled_support", "GRIPSUPPORT_EDITENTITYVOLUME_ANGLED", {"GENERAL_YES", "GENERAL_NO"}, 1, nullptr)
      ->HookFlag = false;
  for (const char* Name : {"polyline_angled_point", "polyline_angled_bottom"}) {
    TEntityProperty_Vector* V = AddVectorProperty(Name, "_not_visible_");
    // The negative height lets UpdateAngledPoint see that no point has been chosen yet.
    V->Default = {0, 0, -1};
    V->Visible = false;
    V->HookFlag = false;
  }
}

TEntity* TEntityFactory_Polyline::CreateEntity(TEntityHandler* Handler, std::int32_t Id) {
  auto* E = new TEntity_PolyLine(Handler, Id);
  InitEntity(E);
  return E;
}

// Enables the parameters that matter for the chosen type and reports through Refresh whether the
// editor has to redraw them. A null Value matches none of the names and takes the general branch.
void TEntityFactory_Polyline::PropertyChanged(TEntityValues* Values, TEntityValue* Value, bool& Refresh) {
  LUM_ASSERT(Values != nullptr, kModule);
  Refresh = false;
  const std::string Name = Value != nullptr ? Value->Name() : std::string();
  const std::int32_t T = ItemOf(*Values, "polyline_type", POLYLINE_THIN_LINE);
  if (Name == "polyline_type") {
    SetEnabled(Values, "polyline_wall_width", T == POLYLINE_MASSIVE_WALL);
    SetEnabled(Values, "polyline_wall_round", T == POLYLINE_MASSIVE_WALL);
    TStructureBuilder::UpdateStructureVisibility("polyline_", Values, Value, T == POLYLINE_STRUCTURE, true);
    Refresh = true;
  } else if (Name == "polyline_bottom_triangle") {
    BottomVisibility(Values);
    Refresh = true;
  } else {
    Refresh = TStructureBuilder::UpdateStructureVisibility("polyline_", Values, Value, T == POLYLINE_STRUCTURE, true);
  }
  // Fragments divide the sheet and the wall as well as the structure, so the switch is enabled for
  // every type. This comes after the structure update in order to have the last word.
  SetEnabled(Values, "polyline_structure_fragment", true);
  const bool Fragments = Yes(*Values, "polyline_structure_fragment");
  SetEnabled(Values, "polyline_structure_fragment_gap", Fragments);
  SetEnabled(Values, "polyline_structure_fragment_length", Fragments);
  if (Name == "polyline_structure_fragment") Refresh = true;
  if (Name == "polyline_angled_support") {
    BottomVisibility(Values);
    Refresh = true;
  }
}

TEntityFactoryClassEntry EntityFactoryClass_Polyline() {
  return {ENTITY_TYPE_POLYLINE, [] { return std::make_unique<TEntityFactory_Polyline>(); }};
}
