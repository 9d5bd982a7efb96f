/*
 * Triangulates integer points inside a rectangle by the Delaunay rule and forces chosen segments
 * into the result as constrained edges. The constructor lays two triangles over the frame;
 * InsertPoint finds the triangle holding a point, splits it or one of its edges, and flips edges
 * around the new vertex where the in-circle test asks for it. InsertConstraint clears the
 * triangles a segment crosses and fills both sides again. The Remove methods belong after the
 * insertions, since points in a removed area are no longer found. Deleted edges and triangles are
 * recycled, so an old pointer may later name a new record.
 */
#include "Unit_IncrementalDelaunay.h"

#include <algorithm>
#include <cstring>

#include "Unit_Assert.h"

namespace {

constexpr const char* kModule = "Unit_IncrementalDelaunay";
// Coordinate differences stay within 2^28 and products of two within 2^56, so the 64-bit sums in
// the side tests cannot overflow.
constexpr int32_t kMaxFrame = 1 << 28;

bool HasVertex(const TIDEdge* E, const TIDVertex* V) { return E->A == V || E->B == V; }

TIDVertex* OtherEnd(const TIDEdge* E, const TIDVertex* V) { return E->A == V ? E->B : E->A; }

TIDTriangle* OtherSide(const TIDEdge* E, const TIDTriangle* T) {
  return E->Side1 == T ? E->Side2 : E->Side1;
}

// The corner of T that is not an end of E.
TIDVertex* OppositeCorner(const TIDTriangle* T, const TIDEdge* E) {
  TIDVertex *K0, *K1, *K2;
  TIncrementalDelaunayAlgorithm::GetTriangleVertices(T, K0, K1, K2);
  if (!HasVertex(E, K0)) return K0;
  if (!HasVertex(E, K1)) return K1;
  return K2;
}

// The edge of T other than E that has V as an end.
TIDEdge* EdgeAt(const TIDTriangle* T, const TIDEdge* E, const TIDVertex* V) {
  for (TIDEdge* X : T->E)
    if (X != E && HasVertex(X, V)) return X;
  LUM_ASSERT(false, kModule);
  return nullptr;
}

// Two edges of a triangle already touch its three corners, so the third is not read. T must be
// alive, because a deleted triangle has null edges.
bool HasCorner(const TIDTriangle* T, const TIDVertex* V) {
  return HasVertex(T->E[0], V) || HasVertex(T->E[1], V);
}

// The edge of T with neither end at V.
TIDEdge* EdgeOpposite(const TIDTriangle* T, const TIDVertex* V) {
  for (TIDEdge* X : T->E)
    if (!HasVertex(X, V)) return X;
  LUM_ASSERT(false, kModule);
  return nullptr;
}

}  // namespace

template <typename R>
R* TIncrementalDelaunayAlgorithm::Store<R>::Make() {
  // A recycled record keeps its Index and old field values, which is why NewEdge and NewTriangle
  // set their fields again. Count grows with fresh records alone, so it includes dead ones.
  if (!Free.empty()) {
    R* Rec = Free.back();
    Free.pop_back();
    return Rec;
  }
  if (Fill >= 128) {
    Blocks.emplace_back(new R[128]());
    Fill = 0;
  }
  R* Rec = &Blocks.back()[Fill++];
  if constexpr (requires { Rec->Index; })
    Rec->Index = Count++;
  else
    ++Count;
  return Rec;
}

TIncrementalDelaunayAlgorithm::TIncrementalDelaunayAlgorithm(int32_t Width_, int32_t Height_)
    : Width(Width_), Height(Height_) {
  LUM_ASSERT(Width >= 1 && Width <= kMaxFrame, kModule);
  LUM_ASSERT(Height >= 1 && Height <= kMaxFrame, kModule);
  TIDVertex* F0 = NewVertex(0, 0);
  TIDVertex* F1 = NewVertex(Width, 0);
  TIDVertex* F2 = NewVertex(Width, Height);
  TIDVertex* F3 = NewVertex(0, Height);
  FrameVertices[0] = F0;
  FrameVertices[1] = F1;
  FrameVertices[2] = F2;
  FrameVertices[3] = F3;
  TIDEdge* E01 = NewEdge(F0, F1);
  TIDEdge* E12 = NewEdge(F1, F2);
  TIDEdge* E23 = NewEdge(F2, F3);
  TIDEdge* E30 = NewEdge(F3, F0);
  TIDEdge* E20 = NewEdge(F2, F0);
  NewTriangle(E01, E12, E20);
  NewTriangle(E20, E23, E30);
}

TIncrementalDelaunayAlgorithm::~TIncrementalDelaunayAlgorithm() = default;

TIDEdge* TIncrementalDelaunayAlgorithm::GetEdge(int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < EdgeCount, kModule);
  return EdgeStore.At(Index);
}

TIDTriangle* TIncrementalDelaunayAlgorithm::GetTriangle(int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < TriangleCount, kModule);
  return Triangles.At(Index);
}

TIDVertex* TIncrementalDelaunayAlgorithm::GetVertex(int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < VertexCount, kModule);
  return Vertices.At(Index);
}

void TIncrementalDelaunayAlgorithm::GetTriangleVertices(const TIDTriangle* T, TIDVertex*& K0,
                                                        TIDVertex*& K1, TIDVertex*& K2) {
  const TIDEdge* E0 = T->E[0];
  const TIDEdge* E1 = T->E[1];
  // K1 is the corner E[0] and E[1] share, so E[0] joins K0 and K1, E[1] joins K1 and K2, and E[2]
  // joins K2 and K0. LocatePoint and InsertPoint rely on this match; the winding may be either.
  if (HasVertex(E1, E0->B)) {
    K0 = E0->A;
    K1 = E0->B;
  } else {
    K0 = E0->B;
    K1 = E0->A;
  }
  K2 = OtherEnd(E1, K1);
}

// ---- predicates -----------------------------------------------------------

bool TIncrementalDelaunayAlgorithm::IsCounterClockwise(const TIDVertex* A, const TIDVertex* B,
                                                       const TIDVertex* C) {
  const int64_t D = (int64_t(B->X) - A->X) * (int64_t(C->Y) - A->Y) -
                    (int64_t(B->Y) - A->Y) * (int64_t(C->X) - A->X);
  return D > 0;
}

int TIncrementalDelaunayAlgorithm::SideOfLine(const TIDVertex* A, const TIDVertex* B,
                                              const TIDVertex* C) {
  LUM_ASSERT(A->X != B->X || A->Y != B->Y, kModule);
  // The sign runs against IsCounterClockwise: A (0, 0), B (1, 0), C (0, 1) gives 0 * 0 - 1 * 1, so
  // a point on the left, with y upwards, is -1.
  const int64_t D = (int64_t(C->X) - A->X) * (int64_t(B->Y) - A->Y) -
                    (int64_t(C->Y) - A->Y) * (int64_t(B->X) - A->X);
  return D > 0 ? 1 : (D < 0 ? -1 : 0);
}

int TIncrementalDelaunayAlgorithm::InCircle(const TIDVertex* A, const TIDVertex* B,
                                            const TIDVertex* C, const TIDVertex* D) {
  // Coordinates stay within 2^28, so every product fits in 128 bits.
  using I128 = __int128;
  const I128 ax = int64_t(A->X) - D->X, ay = int64_t(A->Y) - D->Y;
  const I128 bx = int64_t(B->X) - D->X, by = int64_t(B->Y) - D->Y;
  const I128 cx = int64_t(C->X) - D->X, cy = int64_t(C->Y) - D->Y;
  const I128 la = ax * ax + ay * ay, lb = bx * bx + by * by, lc = cx * cx + cy * cy;
  const I128 Det = la * (bx * cy - cx * by) + lb * (cx * ay - ax * cy) + lc * (ax * by - bx * ay);
  int S = Det > 0 ? 1 : (Det < 0 ? -1 : 0);
  // The determinant is positive inside the circle when A, B, C run counter-clockwise, so the other
  // winding turns the sign. For (0, 0), (4, 0), (0, 4) the point (1, 1) gives 96 and so 1, while
  // (4, 4) lies on the circle and gives 0.
  if (!IsCounterClockwise(A, B, C)) S = -S;
  return S;
}

bool TIncrementalDelaunayAlgorithm::RayCrossesSegment(const TIDVertex* A, const TIDVertex* B,
                                                      const TIDVertex* C, const TIDVertex* D) {
  const int SC = SideOfLine(A, B, C);
  const int SD = SideOfLine(A, B, D);
  // C and D must lie strictly on opposite sides, so a ray through an end of the segment does not
  // count as crossing it.
  if (SC == 0 || SD == 0 || SC == SD) return false;
  const int64_t Den = (int64_t(B->Y) - A->Y) * (int64_t(D->X) - C->X) -
                      (int64_t(B->X) - A->X) * (int64_t(D->Y) - C->Y);
  if (Den == 0) return false;
  const int64_t F = (int64_t(C->Y) - A->Y) * (int64_t(D->X) - C->X) -
                    (int64_t(C->X) - A->X) * (int64_t(D->Y) - C->Y);
  // F / Den is the place of the crossing along AB, with A at 0 and B at 1; equal signs mean ahead
  // of A, possibly beyond B. A (0, 0), B (2, 0), C (1, -1), D (1, 1) give -2 / -4 = 0.5.
  return F != 0 && ((F > 0) == (Den > 0));
}

bool TIncrementalDelaunayAlgorithm::IsLocallyDelaunay(const TIDEdge* E, const TIDTriangle* T) {
  const TIDTriangle* Other = OtherSide(E, T);
  LUM_ASSERT(Other != nullptr, kModule);
  TIDVertex *K0, *K1, *K2;
  GetTriangleVertices(T, K0, K1, K2);
  // A corner exactly on the circle passes; otherwise the corners of a square would call for a flip
  // with either diagonal, with no gain.
  return InCircle(K0, K1, K2, OppositeCorner(Other, E)) < 1;
}

// ---- records --------------------------------------------------------------

TIDVertex* TIncrementalDelaunayAlgorithm::NewVertex(int32_t X, int32_t Y) {
  TIDVertex* V = Vertices.Make();
  V->X = X;
  V->Y = Y;
  return V;
}

TIDEdge* TIncrementalDelaunayAlgorithm::NewEdge(TIDVertex* A, TIDVertex* B) {
  LUM_ASSERT(A != nullptr && B != nullptr && A != B, kModule);
  TIDEdge* E = EdgeStore.Make();
  E->A = A;
  E->B = B;
  E->Side1 = E->Side2 = nullptr;
  E->Alive = -1;
  E->Constrained = 0;
  E->Data = nullptr;
  for (TIDVertex* V : {A, B}) {
    TIDEdgeRef* R = Refs.Make();
    R->Edge = E;
    R->Next = V->Edges;
    V->Edges = R;
  }
  return E;
}

TIDTriangle* TIncrementalDelaunayAlgorithm::NewTriangle(TIDEdge* E0, TIDEdge* E1, TIDEdge* E2) {
  TIDTriangle* T = Triangles.Make();
  T->E[0] = E0;
  T->E[1] = E1;
  T->E[2] = E2;
  T->Alive = -1;
  T->Data = nullptr;
  for (TIDEdge* E : T->E) {
    LUM_ASSERT(E->Alive != 0 && E->Side1 != T && E->Side2 != T, kModule);
    if (E->Side1 == nullptr)
      E->Side1 = T;
    else {
      LUM_ASSERT(E->Side2 == nullptr, kModule);
      E->Side2 = T;
    }
  }
  return T;
}

void TIncrementalDelaunayAlgorithm::DeleteTriangle(TIDTriangle* T) {
  // The edges stay, even with no triangle left, but T->E is cleared; a caller that still needs the
  // edges or corners has to read them beforehand.
  LUM_ASSERT(T->Alive != 0, kModule);
  for (TIDEdge* E : T->E) {
    if (E->Side1 == T)
      E->Side1 = nullptr;
    else if (E->Side2 == T)
      E->Side2 = nullptr;
    else
      LUM_ASSERT(false, kModule);
  }
  T->E[0] = T->E[1] = T->E[2] = nullptr;
  T->Data = nullptr;
  T->Alive = 0;
  Triangles.Free.push_back(T);
}

void TIncrementalDelaunayAlgorithm::DeleteEdge(TIDEdge* E) {
  LUM_ASSERT(E->Alive != 0 && E->Side1 == nullptr && E->Side2 == nullptr, kModule);
  for (TIDVertex* V : {E->A, E->B}) {
    TIDEdgeRef** Link = &V->Edges;
    while (*Link != nullptr && (*Link)->Edge != E) Link = &(*Link)->Next;
    LUM_ASSERT(*Link != nullptr, kModule);
    TIDEdgeRef* R = *Link;
    *Link = R->Next;
    R->Edge = nullptr;
    R->Next = nullptr;
    Refs.Free.push_back(R);
  }
  E->A = E->B = nullptr;
  E->Alive = 0;
  E->Constrained = 0;
  E->Data = nullptr;
  EdgeStore.Free.push_back(E);
}

TIDEdge* TIncrementalDelaunayAlgorithm::FindEdge(TIDVertex* A, TIDVertex* B) const {
  for (TIDEdgeRef* R = A->Edges; R != nullptr; R = R->Next)
    if (R->Edge->Alive != 0 && HasVertex(R->Edge, B)) return R->Edge;
  return nullptr;
}

TIDEdge* TIncrementalDelaunayAlgorithm::FindOrCreateEdge(TIDVertex* A, TIDVertex* B) {
  TIDEdge* E = FindEdge(A, B);
  return E != nullptr ? E : NewEdge(A, B);
}

// ---- insertion --------------------------------------------------------------

TIDTriangle* TIncrementalDelaunayAlgorithm::LocatePoint(int32_t X, int32_t Y, int& Class) const {
  TIDVertex P;
  P.X = X;
  P.Y = Y;
  // Class tells where the point lies: 1 inside, 2 to 4 on E[0] to E[2], 5 to 7 at K0 to K2, 0 in
  // no triangle. The search time grows with the number of records.
  for (int32_t I = 0; I < TriangleCount; ++I) {
    TIDTriangle* T = Triangles.At(I);
    if (T->Alive == 0) continue;
    TIDVertex *K0, *K1, *K2;
    GetTriangleVertices(T, K0, K1, K2);
    int C;
    if (K0->X == X && K0->Y == Y)
      C = 5;
    else if (K1->X == X && K1->Y == Y)
      C = 6;
    else if (K2->X == X && K2->Y == Y)
      C = 7;
    else {
      const int S0 = SideOfLine(K0, K1, &P);
      const int S1 = SideOfLine(K1, K2, &P);
      const int S2 = SideOfLine(K2, K0, &P);
      // On the line of an edge the other two signs must agree. With K0 (0, 0), K1 (4, 0), K2 (0,
      // 4), point (2, 0) gives 0, -1, -1 and lies on E[0], while (6, 0) gives 0, 1, -1 and lies
      // outside.
      if (S0 == 0)
        C = S1 == S2 ? 2 : 0;
      else if (S1 == 0)
        C = S0 == S2 ? 3 : 0;
      else if (S2 == 0)
        C = S0 == S1 ? 4 : 0;
      else
        C = (S0 == S1 && S1 == S2) ? 1 : 0;
    }
    if (C != 0) {
      Class = C;
      return T;
    }
  }
  Class = 0;
  return nullptr;
}

TIDVertex* TIncrementalDelaunayAlgorithm::InsertPoint(int32_t X, int32_t Y) {
  LUM_ASSERT(FlipStack.empty(), kModule);
  int Class = 0;
  TIDTriangle* T = LocatePoint(X, Y, Class);
  // A point outside the remaining triangles gives null, and one at an existing corner gives that
  // vertex, so a repeated point adds nothing.
  if (T == nullptr) return nullptr;
  TIDVertex *K0, *K1, *K2;
  GetTriangleVertices(T, K0, K1, K2);
  switch (Class) {
    case 5: return K0;
    case 6: return K1;
    case 7: return K2;
    case 2: return SplitEdge(T->E[0], X, Y);
    case 3: return SplitEdge(T->E[1], X, Y);
    case 4: return SplitEdge(T->E[2], X, Y);
    default: break;
  }
  TIDEdge* E0 = T->E[0];
  TIDEdge* E1 = T->E[1];
  TIDEdge* E2 = T->E[2];
  TIDVertex* V = NewVertex(X, Y);
  DeleteTriangle(T);
  TIDEdge* A = NewEdge(K0, V);
  TIDEdge* B = NewEdge(K1, V);
  TIDEdge* C = NewEdge(K2, V);
  NewTriangle(A, E0, B);
  NewTriangle(B, E1, C);
  NewTriangle(C, E2, A);
  FlipStack.push_back(E0);
  FlipStack.push_back(E1);
  FlipStack.push_back(E2);
  LegalizeAround(V);
  return V;
}

TIDVertex* TIncrementalDelaunayAlgorithm::SplitEdge(TIDEdge* E, int32_t X, int32_t Y) {
  LUM_ASSERT(FlipStack.empty(), kModule);
  const int32_t Constrained = E->Constrained;
  TIDVertex* EA = E->A;
  TIDVertex* EB = E->B;
  struct SideInfo {
    TIDEdge* ToA;
    TIDEdge* ToB;
    TIDVertex* Opposite;
  };
  SideInfo Sides[2];
  int SideCount = 0;
  // The braces copy both pointers before DeleteTriangle clears them in E. Edges and corners are
  // noted first, because the deletion empties T->E.
  for (TIDTriangle* T : {E->Side1, E->Side2}) {
    if (T == nullptr) continue;
    TIDVertex* O = OppositeCorner(T, E);
    Sides[SideCount++] = {EdgeAt(T, E, EA), EdgeAt(T, E, EB), O};
    DeleteTriangle(T);
  }
  DeleteEdge(E);
  TIDVertex* V = NewVertex(X, Y);
  TIDEdge* HalfA = NewEdge(EA, V);
  TIDEdge* HalfB = NewEdge(EB, V);
  // The halves inherit the constraint, so a split segment stays closed to flips and to the flood
  // in RemoveOuterTriangles.
  HalfA->Constrained = HalfB->Constrained = Constrained;
  for (int I = 0; I < SideCount; ++I) {
    TIDEdge* M = NewEdge(V, Sides[I].Opposite);
    NewTriangle(HalfA, M, Sides[I].ToA);
    NewTriangle(HalfB, M, Sides[I].ToB);
  }
  if (SideCount == 2) {
    for (int I = 0; I < 2; ++I) {
      FlipStack.push_back(Sides[I].ToA);
      FlipStack.push_back(Sides[I].ToB);
    }
    LegalizeAround(V);
  }
  return V;
}

void TIncrementalDelaunayAlgorithm::LegalizeAround(TIDVertex* V) {
  while (!FlipStack.empty()) {
    TIDEdge* E = FlipStack.back();
    FlipStack.pop_back();
    LUM_ASSERT(!HasVertex(E, V), kModule);
    if (E->Constrained != 0 || E->Side1 == nullptr || E->Side2 == nullptr) continue;
    const bool In1 = HasCorner(E->Side1, V);
    const bool In2 = HasCorner(E->Side2, V);
    LUM_ASSERT(In1 != In2, kModule);
    TIDTriangle* T = In1 ? E->Side1 : E->Side2;
    TIDTriangle* Other = In1 ? E->Side2 : E->Side1;
    if (IsLocallyDelaunay(E, T)) continue;
    // The far edges are stacked before FlipEdge, which clears Other->E; after the flip they lie
    // opposite V themselves.
    for (TIDEdge* X : Other->E)
      if (X != E) FlipStack.push_back(X);
    FlipEdge(E);
  }
}

void TIncrementalDelaunayAlgorithm::FlipEdge(TIDEdge* E) {
  // The corners must form a convex quadrilateral, which is not checked here but holds after a
  // failed in-circle test. E's record goes to the free list and is taken at once for D, so a held
  // pointer to E then names the new diagonal.
  TIDTriangle* T1 = E->Side1;
  TIDTriangle* T2 = E->Side2;
  LUM_ASSERT(T1 != nullptr && T2 != nullptr, kModule);
  TIDVertex* EA = E->A;
  TIDVertex* EB = E->B;
  TIDVertex* O1 = OppositeCorner(T1, E);
  TIDVertex* O2 = OppositeCorner(T2, E);
  TIDEdge* A1 = EdgeAt(T1, E, EA);
  TIDEdge* B1 = EdgeAt(T1, E, EB);
  TIDEdge* A2 = EdgeAt(T2, E, EA);
  TIDEdge* B2 = EdgeAt(T2, E, EB);
  DeleteTriangle(T1);
  DeleteTriangle(T2);
  DeleteEdge(E);
  TIDEdge* D = NewEdge(O1, O2);
  NewTriangle(D, A1, A2);
  NewTriangle(D, B1, B2);
}

// ---- constraints ------------------------------------------------------------

TIDTriangle* TIncrementalDelaunayAlgorithm::FindFirstCrossedTriangle(TIDVertex* A,
                                                                     TIDVertex* B) const {
  TIDTriangle* Found = nullptr;
  for (int32_t I = 0; I < TriangleCount; ++I) {
    TIDTriangle* T = Triangles.At(I);
    if (T->Alive == 0 || !HasCorner(T, A)) continue;
    const TIDEdge* E = EdgeOpposite(T, A);
    // The triangles around A cover separate directions, so at most one far edge is crossed. None
    // is when A and B already share an edge, as the ray then runs through a corner.
    if (RayCrossesSegment(A, B, E->A, E->B)) {
      LUM_ASSERT(Found == nullptr, kModule);
      Found = T;
    }
  }
  return Found;
}

TIDEdge* TIncrementalDelaunayAlgorithm::InsertConstraint(TIDVertex* A, TIDVertex* B) {
  LUM_ASSERT(A != nullptr && B != nullptr && A != B, kModule);
  TIDTriangle* T = FindFirstCrossedTriangle(A, B);
  if (T != nullptr) {
    std::vector<TIDVertex*> Negative, Positive;
    TIDVertex* V = A;
    TIDEdge* Crossed = nullptr;
    while (!HasCorner(T, B)) {
      TIDEdge* E = EdgeOpposite(T, V);
      TIDTriangle* Next = OtherSide(E, T);
      LUM_ASSERT(Next != nullptr, kModule);
      TIDVertex* M = OppositeCorner(Next, E);
      const int SA = SideOfLine(A, B, E->A);
      const int SB = SideOfLine(A, B, E->B);
      // A vertex on the constraint segment is not supported.
      LUM_ASSERT(SA != 0 && SB != 0 && SA != SB, kModule);
      TIDVertex* Neg = SA < 0 ? E->A : E->B;
      TIDVertex* Pos = SA < 0 ? E->B : E->A;
      // While the walk turns around a vertex, that vertex comes up in several crossed edges in a
      // row; it is listed once, which leaves the chain in order from A to B.
      if (Negative.empty() || Negative.back() != Neg) Negative.push_back(Neg);
      if (Positive.empty() || Positive.back() != Pos) Positive.push_back(Pos);
      const int SM = M == B ? 0 : SideOfLine(A, B, M);
      // The segment leaves Next through the edge from M to the vertex on the other side. With M on
      // the negative side that edge is M-Pos, opposite Neg, so V becomes Neg.
      V = SM < 0 ? Neg : (SM > 0 ? Pos : B);
      DeleteTriangle(T);
      // Crossed is the edge from the step before; with T gone both its triangles are deleted, as
      // DeleteEdge demands, while E still borders Next.
      if (Crossed != nullptr) DeleteEdge(Crossed);
      T = Next;
      Crossed = E;
    }
    DeleteTriangle(T);
    if (Crossed != nullptr) DeleteEdge(Crossed);
    // The first call makes the edge A-B and the second finds it, so the two refilled sides end up
    // joined along it.
    TriangulatePseudoPolygon(Negative, A, B, 0, int(Negative.size()) - 1);
    TriangulatePseudoPolygon(Positive, A, B, 0, int(Positive.size()) - 1);
  }
  TIDEdge* E = FindOrCreateEdge(A, B);
  E->Constrained = -1;
  return E;
}

void TIncrementalDelaunayAlgorithm::TriangulatePseudoPolygon(const std::vector<TIDVertex*>& Chain,
                                                             TIDVertex* A, TIDVertex* B, int Lo,
                                                             int Hi) {
  TIDVertex* C = nullptr;
  if (!Chain.empty() && Lo < Hi) {
    int Pos = Lo;
    C = Chain[Lo];
    for (int I = Lo; I <= Hi; ++I) {
      // Moves on to a vertex inside the current circle, so that the circle through A, B and the
      // final C holds no other vertex of the range.
      if (InCircle(A, B, C, Chain[I]) > 0) {
        C = Chain[I];
        Pos = I;
      }
    }
    // A chain of 3 with Pos 1 leaves the ranges 0..0 and 2..2, so it gives three triangles in all.
    // An empty range such as Lo..Lo-1 leaves C null and makes none.
    TriangulatePseudoPolygon(Chain, A, C, Lo, Pos - 1);
    TriangulatePseudoPolygon(Chain, C, B, Pos + 1, Hi);
  } else if (!Chain.empty() && Lo == Hi) {
    C = Chain[Lo];
  }
  if (C != nullptr) {
    TIDEdge* AB = FindOrCreateEdge(A, B);
    TIDEdge* BC = FindOrCreateEdge(B, C);
    TIDEdge* CA = FindOrCreateEdge(C, A);
    NewTriangle(AB, BC, CA);
  }
}

void TIncrementalDelaunayAlgorithm::RemoveFrameTriangles() {
  for (int32_t I = TriangleCount - 1; I >= 0; --I) {
    TIDTriangle* T = Triangles.At(I);
    if (T->Alive == 0) continue;
    for (TIDVertex* F : FrameVertices) {
      if (HasCorner(T, F)) {
        // The break is needed, since the deletion cleared T->E and HasCorner would read it for the
        // next corner. Edges and vertices stay in place.
        DeleteTriangle(T);
        break;
      }
    }
  }
}

void TIncrementalDelaunayAlgorithm::RemoveOuterTriangles() {
  std::vector<TIDTriangle*> Outer;
  std::vector<char> Seen(static_cast<std::size_t>(TriangleCount), 0);
  auto Visit = [&](TIDTriangle* T) {
    if (T == nullptr || T->Alive == 0 || Seen[static_cast<std::size_t>(T->Index)] != 0) return;
    Seen[static_cast<std::size_t>(T->Index)] = 1;
    Outer.push_back(T);
  };
  for (int32_t I = 0; I < TriangleCount; ++I) {
    TIDTriangle* T = Triangles.At(I);
    if (T->Alive == 0) continue;
    for (TIDVertex* F : FrameVertices)
      if (HasCorner(T, F)) Visit(T);
  }
  // Outer serves as result and queue at once. The flood stops at constrained edges, so a region
  // survives if a closed loop of them surrounds it; through a gap in the loop the flood gets in.
  for (std::size_t Next = 0; Next < Outer.size(); ++Next) {
    for (TIDEdge* E : Outer[Next]->E)
      if (E->Constrained == 0) Visit(OtherSide(E, Outer[Next]));
  }
  // Deletion waits for the end, because the flood reads edges and sides that DeleteTriangle
  // clears.
  for (TIDTriangle* T : Outer) DeleteTriangle(T);
}
