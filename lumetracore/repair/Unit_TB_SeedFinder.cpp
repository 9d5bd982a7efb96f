/*
 * Shoots exact axis-parallel rays through a face's source triangle and picks a seed from the faces
 * they cross. FindSeed walks through the prime pairs; for each, CastRay expresses the ray point as
 * two integers over a common scale and hands a ray object to the bucket tree, which calls back
 * into it. That object tests scene triangles in 128-bit integers, then finds the triangulation
 * face on the same plane with rationals from the shared universe, and records a hit. Hits hold
 * universe numbers, so they have to pass through ReleaseHits before the next pair is tried or the
 * search ends.
 */
#include "Unit_TB_SeedFinder.h"

#include <algorithm>
#include <set>

#include "Unit_Assert.h"
#include "Unit_TB_Exception.h"

namespace {

constexpr const char* kUnit = "Unit_TB_SeedFinder";

// Trial division up to the square root, both bounds included; the result is ascending, which fixes
// the order in which FindSeed tries its rays.
std::vector<std::int64_t> PrimesBetween(std::int64_t Low, std::int64_t High) {
  std::vector<std::int64_t> primes;
  for (std::int64_t n = Low; n <= High; ++n) {
    bool prime = n > 1;
    for (std::int64_t d = 2; d * d <= n && prime; ++d) prime = n % d != 0;
    if (prime) primes.push_back(n);
  }
  return primes;
}

const std::vector<std::int64_t>& LargePrimes() {
  static const std::vector<std::int64_t> primes = PrimesBetween(32003, 32503);
  return primes;
}
// These lie below the large primes, so P and Q always differ, and 1/Q + 1/P stays far below 1 (at
// most 1/11 + 1/32003), which keeps the ray point off the triangle's edges.
const std::vector<std::int64_t>& SmallPrimes() {
  static const std::vector<std::int64_t> primes = PrimesBetween(11, 89);
  return primes;
}

int Sign128(__int128 V) { return V > 0 ? 1 : (V < 0 ? -1 : 0); }

// An exact rational living in a universe for the scope of one computation.
class TQ {
 public:
  // Pairs InitQ with ReleaseQ, so temporaries go back to the universe on early returns and
  // exceptions too. Copying is barred because two owners would release one number twice.
  explicit TQ(TNumberUniverse64& U) : _u(U) { _u.InitQ(Value); }
  ~TQ() { _u.ReleaseQ(Value); }
  TQ(const TQ&) = delete;
  TQ& operator=(const TQ&) = delete;
  TNumberUniverseQ Value;

 private:
  TNumberUniverse64& _u;
};

class TZ {
 public:
  TZ(TNumberUniverse64& U, std::int64_t V) : _u(U) {
    _u.InitZ(Value);
    _u.SetZFromInt64(Value, V);
  }
  explicit TZ(TNumberUniverse64& U) : _u(U) { _u.InitZ(Value); }
  ~TZ() { _u.ReleaseZ(Value); }
  TZ(const TZ&) = delete;
  TZ& operator=(const TZ&) = delete;
  TNumberUniverseZ Value;

 private:
  TNumberUniverse64& _u;
};

// Sign of cross(E - S, P - S) for rational 2D points.
int CrossSign(TNumberUniverse64& U, const TNumberUniverseQ* S, const TNumberUniverseQ* E, const TNumberUniverseQ* P) {
  // Compares the two products of the cross product instead of subtracting them. FindFaceAtRay
  // tests two results for equality, so it relies on CompareQ giving one fixed value per sign.
  TQ ex(U), ey(U), px(U), py(U), l(U), r(U);
  U.SubQ(ex.Value, E[0], S[0]);
  U.SubQ(ey.Value, E[1], S[1]);
  U.SubQ(px.Value, P[0], S[0]);
  U.SubQ(py.Value, P[1], S[1]);
  U.MulQ(l.Value, ex.Value, py.Value);
  U.MulQ(r.Value, ey.Value, px.Value);
  return U.CompareQ(l.Value, r.Value);
}

}  // namespace

// The axis-parallel line through (A, B) / Scale on the coordinates
// (Axis + 1) mod 3 and (Axis + 2) mod 3.
class TTB_SceneBucketRayNU : public TTB_SceneBucketRay {
 public:
  TTB_SceneBucketRayNU(TTB_SeedFinderNU* Finder, std::int32_t Axis, std::int64_t A, std::int64_t B,
                       std::int64_t Scale, std::vector<TTB_SeedFinderNU::THit>& Hits)
      : _finder(Finder), _axis(Axis), _a(A), _b(B), _scale(Scale), _hits(Hits) {}

  bool IntersectsBox(const TInt32Outbox& Box) override {
    const int ia = (_axis + 1) % 3, ib = (_axis + 2) % 3;
    // The box is scaled up rather than the point divided, which keeps the test in integers. With
    // scale 352033 (32003 x 11), a side from 0 to 10 admits A from 1 to 3520329; a point on the
    // border is a miss.
    return static_cast<__int128>(Box.Lower[ia]) * _scale < _a && _a < static_cast<__int128>(Box.Upper[ia]) * _scale &&
           static_cast<__int128>(Box.Lower[ib]) * _scale < _b && _b < static_cast<__int128>(Box.Upper[ib]) * _scale;
  }

  // 0 strictly inside, 1 miss, 2 degenerate projection.
  int TestTriangle2D(const TTB_SceneTriangle* T) const {
    const int ia = (_axis + 1) % 3, ib = (_axis + 2) % 3;
    __int128 p[3][2];
    for (int k = 0; k < 3; ++k) {
      const TInt32Vector& v = *_finder->_scene->GetVertex(T->Vertices[k]);
      p[k][0] = v[ia];
      p[k][1] = v[ib];
    }
    static constexpr int kEdges[3][3] = {{0, 1, 2}, {1, 2, 0}, {0, 2, 1}};
    bool degenerate = false;
    // The ray point must lie on the same side of each edge as the opposite corner. For corners
    // (0,0), (10,0), (0,10) and scale 1, the point (2,3) matches on all three edges and gives 0,
    // while (12,3) yields -50 against 100 on the second edge and returns 1. The products outgrow
    // 64 bits, hence __int128.
    for (const auto& e : kEdges) {
      const __int128* s = p[e[0]];
      const __int128* t = p[e[1]];
      const __int128* o = p[e[2]];
      const __int128 dx = t[0] - s[0], dy = t[1] - s[1];
      const int s1 = Sign128(dx * (o[1] - s[1]) - dy * (o[0] - s[0]));
      const int s2 = Sign128(dx * (_b - s[1] * _scale) - dy * (_a - s[0] * _scale));
      if (s1 == s2 && s1 != 0) continue;
      // Both zero means that the corners project onto one line and the point is on it. The loop
      // goes on, since a later edge can still prove a miss.
      if (s1 == 0 && s2 == 0) {
        degenerate = true;
        continue;
      }
      return 1;
    }
    return degenerate ? 2 : 0;
  }

  bool IntersectsTriangle(const TTB_SceneTriangle* Triangle) override { return TestTriangle2D(Triangle) == 0; }

  void ProcessTriangle(const TTB_SceneTriangle* Triangle) override {
    if (!_seen.insert(Triangle->Index).second) return;  // a triangle may sit in several leaves
    if (!IntersectsTriangle(Triangle)) return;
    bool negative = false;
    PTB_TriangulationFace face = FindFaceAtRay(Triangle->Plane, negative);
    if (!face) {
      // The point is strictly inside the scene triangle, yet no face on its plane holds it
      // strictly. The flag stays set, and CastRay then rejects the whole ray, including hits
      // already stored.
      OnEdge = true;
      return;
    }
    TTB_SeedFinderNU::THit hit;
    hit.Face = face;
    // From here the number belongs to the entry in the hit list and is given back by ReleaseHits,
    // not by this method.
    _finder->_universe->InitQ(hit.Param);
    CalcHitParameter(Triangle, hit.Param);
    _hits.push_back(hit);
  }

  // Coordinate Axis of the crossing with the triangle's plane, reduced:
  // (-D x Scale - n_a A - n_b B) / (n_axis x Scale).
  void CalcHitParameter(const TTB_SceneTriangle* Triangle, TNumberUniverseQ& Param) const {
    TNumberUniverse64& U = *_finder->_universe;
    const TTB_Plane* plane = _finder->_scene->GetPlane(Triangle->Plane);
    const int ia = (_axis + 1) % 3, ib = (_axis + 2) % 3;
    // Holds for a triangle that passed the 2D test: with a zero component its projection would be
    // a line, which that test does not accept.
    LUM_ASSERT(plane->Normal[_axis] != 0, kUnit);
    TZ d(U, -plane->D), scale(U, _scale), na(U, plane->Normal[ia]), nb(U, plane->Normal[ib]), a(U, _a), b(U, _b);
    TZ dScaled(U), naA(U), nbB(U), sum1(U), sum2(U), den(U);
    TZ nAxis(U, plane->Normal[_axis]);
    // For axis 2, normal (1, 0, 2), D = -10, scale 1 and A = 4 this gives (10 - 4 - 0) / 2 = 3,
    // and indeed 4 + 2 x 3 - 10 = 0.
    U.MulZ(dScaled.Value, d.Value, scale.Value);
    U.MulZ(naA.Value, na.Value, a.Value);
    U.MulZ(nbB.Value, nb.Value, b.Value);
    U.SubZ(sum1.Value, dScaled.Value, naA.Value);
    U.SubZ(sum2.Value, sum1.Value, nbB.Value);
    U.MulZ(den.Value, nAxis.Value, scale.Value);
    U.SetQFromZ(Param, sum2.Value, den.Value);
    U.ReduceQ(Param);
  }

  // The face of Plane whose projection contains the ray point strictly;
  // null when the point lies on an edge of every candidate.
  PTB_TriangulationFace FindFaceAtRay(std::int32_t Plane, bool& Negative) const {
    TNumberUniverse64& U = *_finder->_universe;
    TTB_Interface* predicates = _finder->_triangulation->GetPredicates();
    TQ r0(U), r1(U);
    {
      TZ a(U, _a), b(U, _b), s(U, _scale);
      U.SetQFromZ(r0.Value, a.Value, s.Value);
      U.SetQFromZ(r1.Value, b.Value, s.Value);
    }
    // Plain copies that borrow the numbers of r0 and r1; those two stay the owners, so R must not
    // be released. The array p below borrows in the same way.
    TNumberUniverseQ R[2] = {r0.Value, r1.Value};
    if (Plane < 0 || Plane + 1 >= static_cast<std::int32_t>(_finder->_planeStart.size())) return nullptr;
    const std::size_t first = static_cast<std::size_t>(_finder->_planeStart[static_cast<std::size_t>(Plane)]);
    const std::size_t end = static_cast<std::size_t>(_finder->_planeStart[static_cast<std::size_t>(Plane) + 1]);
    for (std::size_t i = first; i < end; ++i) {
      PTB_TriangulationFace face = _finder->_planeFaces[i];
      const auto nodes = TB_GetFaceNodes(face);
      TQ u0(U), v0(U), u1(U), v1(U), u2(U), v2(U);
      predicates->GetVertexProjection(nodes[0]->Point, _axis, u0.Value, v0.Value);
      predicates->GetVertexProjection(nodes[1]->Point, _axis, u1.Value, v1.Value);
      predicates->GetVertexProjection(nodes[2]->Point, _axis, u2.Value, v2.Value);
      const TNumberUniverseQ p[3][2] = {{u0.Value, v0.Value}, {u1.Value, v1.Value}, {u2.Value, v2.Value}};
      static constexpr int kEdges[3][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}};
      bool inside = true;
      for (const auto& e : kEdges) {
        const int s1 = CrossSign(U, p[e[0]], p[e[1]], p[e[2]]);
        const int s2 = CrossSign(U, p[e[0]], p[e[1]], R);
        // A zero s1 is a face whose projection has collapsed. A point on an edge has s2 = 0 and so
        // differs from a nonzero s1; both cases reject the face.
        if (s1 == 0 || s1 != s2) {
          inside = false;
          break;
        }
      }
      if (!inside) continue;
      const std::int32_t n = _finder->_scene->GetPlane(Plane)->Normal[_axis];
      LUM_ASSERT(n != 0, kUnit);
      Negative = n < 0;
      return face;
    }
    return nullptr;
  }

  bool OnEdge = false;

 private:
  TTB_SeedFinderNU* _finder;
  std::int32_t _axis;
  // The ray point's two coordinates as numerators over the common denominator _scale.
  std::int64_t _a, _b, _scale;
  std::vector<TTB_SeedFinderNU::THit>& _hits;
  std::set<std::int32_t> _seen;
};

TTB_SeedFinderNU::TTB_SeedFinderNU(TTB_Scene* Scene, TTB_SceneBucketTree* Tree, TNumberUniverse64* Universe,
                                   TTB_Triangulation* Triangulation)
    : _scene(Scene), _tree(Tree), _universe(Universe), _triangulation(Triangulation) {
  LUM_ASSERT(Scene && Tree && Universe && Triangulation && Tree->GetScene() == Scene, kUnit);
  const std::size_t planes = static_cast<std::size_t>(Scene->GetPlaneCount());
  // Counted one slot ahead of the starts, so that the fill moves each
  // plane's start up to the next one's in place; the spare slot then goes.
  _planeStart.assign(planes + 2, 0);
  for (std::int32_t i = 0; i < Triangulation->GetFaceCount(); ++i) {
    PTB_TriangulationFace face = Triangulation->GetFace(i);
    // Also keeps the write below in range: the highest plane number plus 2 is the last slot.
    LUM_ASSERT(face->Plane >= 0 && face->Plane < Scene->GetPlaneCount(), kUnit);
    ++_planeStart[static_cast<std::size_t>(face->Plane) + 2];
  }
  // For two planes and faces on planes 1, 0, 1 the counts {0, 0, 1, 2} become {0, 0, 1, 3}. The
  // fill moves them to {0, 1, 3, 3}, and dropping the last slot leaves plane 0 with entry 0 and
  // plane 1 with entries 1 and 2.
  for (std::size_t p = 2; p < planes + 2; ++p) _planeStart[p] += _planeStart[p - 1];
  _planeFaces.resize(static_cast<std::size_t>(Triangulation->GetFaceCount()));
  for (std::int32_t i = 0; i < Triangulation->GetFaceCount(); ++i) {
    PTB_TriangulationFace face = Triangulation->GetFace(i);
    _planeFaces[static_cast<std::size_t>(_planeStart[static_cast<std::size_t>(face->Plane) + 1]++)] = face;
  }
  _planeStart.pop_back();
}

// Clearing the list keeps a second call from releasing the same numbers again.
void TTB_SeedFinderNU::ReleaseHits(std::vector<THit>& Hits) {
  for (THit& hit : Hits) _universe->ReleaseQ(hit.Param);
  Hits.clear();
}

bool TTB_SeedFinderNU::CastRay(const TTB_SceneTriangle* Triangle, std::int64_t P, std::int64_t Q,
                               std::int32_t& Axis, std::vector<THit>& Hits) {
  // Hits must come in empty: crossings are appended, and the check for an empty list below would
  // miss a failed ray otherwise. The caller releases them after a false result as well.
  LUM_ASSERT(P >= 1 && Q >= 1, kUnit);
  const TTB_Plane* plane = _scene->GetPlane(Triangle->Plane);
  Axis = TTB_DominantAxis(plane->Normal);
  if (Axis < 0 || Axis > 2) throw ETBException(20);
  const int ia = (Axis + 1) % 3, ib = (Axis + 2) % 3;
  const TInt32Vector& c0 = *_scene->GetVertex(Triangle->Vertices[0]);
  const TInt32Vector& c1 = *_scene->GetVertex(Triangle->Vertices[1]);
  const TInt32Vector& c2 = *_scene->GetVertex(Triangle->Vertices[2]);
  const std::int64_t scale = P * Q;
  auto at = [&](int k) {
    // This is the point times P x Q, so c1 - c0 carries the factor P and ends up divided by Q.
    // With P = 32003, Q = 11 and coordinates 0, 11, 32003 the sum is 704066, which over 352033 is
    // 2 = 11/11 + 32003/32003. Widening before the subtraction avoids 32-bit overflow.
    return scale * c0[k] + P * (static_cast<std::int64_t>(c1[k]) - c0[k]) +
           Q * (static_cast<std::int64_t>(c2[k]) - c0[k]);
  };
  TTB_SceneBucketRayNU ray(this, Axis, at(ia), at(ib), scale, Hits);
  _tree->ForEachRayHit(&ray);
  // Must precede the empty check: a ray whose only crossing fell on an edge has no hits either,
  // but calls for another prime pair, not for an error.
  if (ray.OnEdge) return false;
  if (Hits.empty()) throw ETBException(23);
  return true;
}

TTB_Seed TTB_SeedFinderNU::FindSeed(const TTB_TriangulationFace* Face, const TTB_OpenFaceQuery& IsOpen) {
  LUM_ASSERT(Face != nullptr, kUnit);
  const TTB_SceneTriangle* triangle = _scene->GetTriangle(Face->Data.SourceTriangle);
  std::vector<THit> hits;
  std::int32_t axis = 0;
  for (std::int64_t p : LargePrimes()) {
    for (std::int64_t q : SmallPrimes()) {
      bool usable = false;
      try {
        usable = CastRay(triangle, p, q, axis, hits);
      } catch (...) {
        ReleaseHits(hits);
        throw;
      }
      // Guarantees an open face among the hits; the backward search below has no other stop.
      if (usable) usable = std::any_of(hits.begin(), hits.end(), [&](const THit& h) { return IsOpen(h.Face); });
      if (!usable) {
        ReleaseHits(hits);
        continue;
      }
      std::sort(hits.begin(), hits.end(),
                [&](const THit& a, const THit& b) { return _universe->CompareQ(a.Param, b.Param) < 0; });
      // s ends one past the last open hit, so hits[s] is the crossing beyond it. With hits open,
      // closed, open, closed, s goes from 4 to 3: Face is hits[2] and Next is hits[3], which is
      // never an open face.
      std::size_t s = hits.size();
      while (!IsOpen(hits[s - 1].Face)) --s;
      TTB_Seed seed;
      seed.Face = hits[s - 1].Face;
      seed.Next = s < hits.size() ? hits[s].Face : nullptr;
      seed.Axis = axis;
      const bool sAlong = _scene->GetPlane(seed.Face->Plane)->Normal[axis] > 0;
      seed.Negative = !sAlong;
      if (!seed.Next) {
        seed.Kind = sAlong ? 0 : 1;
      } else {
        const bool nAlong = _scene->GetPlane(seed.Next->Plane)->Normal[axis] > 0;
        // For example, a normal component of -3 at S and 5 at N gives Kind 5 with Negative set.
        seed.Kind = nAlong ? (sAlong ? 4 : 5) : (sAlong ? 2 : 3);
      }
      // The seed keeps face pointers but no ray parameter, so the numbers can go now.
      ReleaseHits(hits);
      return seed;
    }
  }
  throw ETBException(24);
}
