/*
 * Searches for a rotation that makes the box of a mesh small or lets it fit a bin, and turns the
 * mesh only at the end. _current is the trial rotation relative to the calculator's points, and
 * _baked is what has already been turned into those points; Bake moves the first into the second.
 * Searches bake before they start and leave their answer in _current. PickSmallestTurn then swaps
 * it for an equivalent quarter turn, and ApplyToMesh carries the total over to the mesh.
 */
#include "Unit_OutboxMinimizer.h"

#include <algorithm>
#include <cmath>

#include "Unit_AmoebaMinimizer.h"
#include "Unit_Exceptions.h"

namespace {

constexpr float kDomainRadius = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;

bool IsZero(const TVector3f& v) { return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f; }

TVector3f Compose(const TVector3f& a, const TVector3f& b) { return TMMatrix::ComposeRotationVectors(a, b); }

// Types and calculator modes are separate numberings: type 4 searches by height, mode 1, while
// mode 4 is the zero cost.
std::uint8_t ModeOfType(std::int32_t type) {
  switch (type) {
    case 0: case 1: return 0;
    case 2: return 2;
    case 3: return 3;
    case 4: return 1;
    default: throw EGeneralException("Unknown orientation mode");
  }
}

}  // namespace

TOutboxMinimizer::TOutboxMinimizer(TQGM_PlacedMesh* PlacedMesh, TOutboxCostFunctionCalculator* Calculator, bool Owns)
    : _placedMesh(PlacedMesh), _owned(Owns ? Calculator : nullptr), _calculator(Calculator) {}

std::unique_ptr<TOutboxMinimizer> TOutboxMinimizer::CreateForMesh(TQGM_PlacedMesh& PlacedMesh) {
  auto calculator = std::make_unique<TOutboxCostFunctionCalculator>(PlacedMesh, 3);
  std::unique_ptr<TOutboxMinimizer> minimizer(new TOutboxMinimizer(&PlacedMesh, calculator.get(), true));
  // Released only once the minimizer holds the pointer, so a failed allocation above still frees
  // the calculator.
  calculator.release();
  return minimizer;
}

std::unique_ptr<TOutboxMinimizer> TOutboxMinimizer::Create(TOutboxCostFunctionCalculator& Calculator) {
  return std::unique_ptr<TOutboxMinimizer>(new TOutboxMinimizer(nullptr, &Calculator, false));
}

TQGM_PlacedMesh& TOutboxMinimizer::RequireMesh() const {
  if (_placedMesh == nullptr) throw EGeneralException("FMesh is not assigned");
  return *_placedMesh;
}

TVector3f TOutboxMinimizer::Extents(bool UpdateExtremes) {
  TOutbox box;
  _calculator->CalcOutbox(_current, UpdateExtremes, box);
  return {box.Upper[0] - box.Lower[0], box.Upper[1] - box.Lower[1], box.Upper[2] - box.Lower[2]};
}

// Leaves the result of GetResult unchanged: the rotation only moves from _current into the points
// and _baked. Both have to change together, or the total would no longer describe the points.
void TOutboxMinimizer::Bake() {
  if (IsZero(_current)) return;
  _calculator->RotatePoints(_current);
  _baked = Compose(_baked, _current);
  _current = {0.0f, 0.0f, 0.0f};
}

void TOutboxMinimizer::SetCostMode(std::uint8_t Mode) {
  // A mode may be unable to express _current as a point, since mode 3 keeps only z. After baking,
  // _current is zero, which each mode can express.
  Bake();
  _calculator->Mode = Mode;
}

// Sets the total rotation and does not add to it, because earlier turns are undone first.
void TOutboxMinimizer::SetRotation(const TVector3f& Rotation) {
  ResetPoints();
  _current = Rotation;
  Bake();
}

void TOutboxMinimizer::GetResult(TVector3f& Rotation) const { Rotation = Compose(_baked, _current); }

void TOutboxMinimizer::ResetPoints() {
  Bake();
  // The negated rotation vector is the inverse turn. Baking first lets this single turn undo
  // everything, up to rounding.
  if (!IsZero(_baked)) _calculator->RotatePoints({-_baked[0], -_baked[1], -_baked[2]});
  _baked = {0.0f, 0.0f, 0.0f};
}

void TOutboxMinimizer::ApplyToMesh() {
  TQGM_PlacedMesh& mesh = RequireMesh();
  Bake();
  TVector3f result;
  GetResult(result);
  mesh.Rotate(result, _calculator->Center());
  // The points stay turned and now match the turned mesh, so _baked restarts at zero and a second
  // call would not turn the mesh again.
  _baked = {0.0f, 0.0f, 0.0f};
}

void TOutboxMinimizer::LiftToPlatform() {
  TQGM_PlacedMesh& mesh = RequireMesh();
  TOutbox box;
  mesh.GetOutbox(box);
  mesh.Translate(0.0f, 0.0f, -box.Lower[2]);
}

// Runs the amoeba from random starts on the cheap cost and keeps the best rotation confirmed by an
// exact evaluation. The unrotated state is the first one to beat. Failed runs do not count as
// runs, but more than limit of them in a row end the search.
void TOutboxMinimizer::RandomRestartSearch(std::uint8_t Mode) {
  SetCostMode(Mode);
  TOutboxCostFunctionCalculator& calc = *_calculator;
  float best = calc.Cost(_current, true);
  bool bestFits = calc.FitsBin(_current, false);
  std::int32_t limit = 12, runs = 0, failures = 0;
  TAmoebaMinimizer amoeba([&calc](const TAmoebaPoint& p) { return calc.CostFunction(p); }, kDomainRadius);
  TAmoebaSimplex simplex;
  TAmoebaPoint point;
  for (;;) {
    TAmoebaMinimizer::MakeSimplex(calc.RandomPoint(), 0.1f, simplex);
    float value = 0.0f;
    std::uint8_t status = 0;
    amoeba.Minimize(simplex, point, value, status);
    if (status != 0) {
      if (++failures > limit) break;
      continue;
    }
    const TVector3f r = calc.PointToRotation(point);
    const bool fits = calc.FitsBin(r, false);
    if ((!bestFits && fits) || (value < best && fits == bestFits)) {
      // The cheap box can be too small, so a promising result is measured again over all nodes.
      // This also adds its extreme points, which sharpens the later runs.
      const float exact = calc.CostAtPoint(point, true);
      const bool exactFits = calc.FitsBin(r, false);
      if (exact < best && (exactFits == fits || exactFits == bestFits)) {
        // A gain above 0.1 % extends the search to three times the runs done so far: after 10 runs
        // the limit becomes 30, after 3 it stays 12.
        if (best - exact > 0.001f * exact) limit = std::max(12, 3 * runs);
        _current = r;
        best = exact;
        bestFits = exactFits;
      }
    }
    if (++runs > limit) break;
    failures = 0;
  }
}

// Refines from the baked rotation with a small simplex. If the exact cost turns out higher than
// the cheap one, the search repeats from the same start with the extreme points just gained. When
// nothing better is found, _current stays at the start.
void TOutboxMinimizer::LocalSearch(std::uint8_t Mode) {
  SetCostMode(Mode);
  TOutboxCostFunctionCalculator& calc = *_calculator;
  TAmoebaMinimizer amoeba([&calc](const TAmoebaPoint& p) { return calc.CostFunction(p); }, kDomainRadius);
  const TAmoebaPoint start = calc.RotationToPoint(_current);
  const float startCost = calc.CostAtPoint(start, true);
  const bool startFits = calc.FitsBin(_current, false);
  TAmoebaSimplex simplex;
  TAmoebaPoint point;
  for (;;) {
    TAmoebaMinimizer::MakeSimplex(start, 0.01f, simplex);
    float value = 0.0f;
    std::uint8_t status = 0;
    amoeba.Minimize(simplex, point, value, status);
    const TVector3f r = calc.PointToRotation(point);
    const bool fits = calc.FitsBin(r, false);
    if (!((!startFits && fits) || (value < startCost && fits == startFits))) return;
    const std::int32_t before = calc.ExtremePoints().Count;
    const float exact = calc.Cost(r, true);
    // When no extreme point was added the cheap cost was already exact, and a
    // rerun would repeat the same search: accept instead of looping.
    const bool grown = calc.ExtremePoints().Count != before;
    // The relative slack of 1e-6 absorbs rounding: a cheap cost of 100 accepts an exact cost up to
    // about 100.0001.
    if (((1.0f + 1e-6f) * value >= exact || !grown) && calc.FitsBin(r, false) == fits) {
      _current = r;
      return;
    }
    if (!grown) return;
  }
}

// Lays the smallest extent along z by a quarter turn, which only swaps extents and so keeps the
// volume. Extents (10, 30, 20) turn about y into (20, 30, 10). WithTurn adds a turn about z when x
// would be longer than y, so the longer side lies along y.
void TOutboxMinimizer::Flatten(bool WithTurn) {
  Bake();
  const TVector3f s = Extents(true);
  TVector3f axis{0.0f, 0.0f, 0.0f};
  bool turnWanted = false;
  if (s[1] < s[2] && s[0] < s[1]) {
    axis = {0.0f, 1.0f, 0.0f};
    turnWanted = true;
  } else if (s[1] < s[2]) {
    axis = {1.0f, 0.0f, 0.0f};
    turnWanted = s[0] > s[2];
  } else if (s[0] < s[2]) {
    axis = {0.0f, 1.0f, 0.0f};
    turnWanted = s[2] > s[1];
  } else {
    turnWanted = s[0] > s[1];
  }
  _current = {axis[0] * kHalfPi, axis[1] * kHalfPi, axis[2] * kHalfPi};
  if (WithTurn && turnWanted) _current = Compose(_current, {0.0f, 0.0f, kHalfPi});
}

// Among quarter turns that keep the measure, picks the one with the least total rotation. If 100
// degrees about z are baked, the candidate of -90 leaves only 10. Type 0 tries 6 x 4 = 24 turns,
// as volume survives them all; types 1, 2 and 4 try 8 that keep z vertical, and type 3 only the 4
// about z.
void TOutboxMinimizer::PickSmallestTurn(std::int32_t Type) {
  Bake();
  static const TVector3f kVolume[] = {{0, 0, 0},        {kHalfPi, 0, 0}, {-kHalfPi, 0, 0},
                                      {0, kHalfPi, 0},  {0, -kHalfPi, 0}, {0, kPi, 0}};
  static const TVector3f kUpright[] = {{0, 0, 0}, {0, kPi, 0}};
  std::span<const TVector3f> candidates;
  switch (Type) {
    case 0: candidates = kVolume; break;
    case 3: candidates = std::span<const TVector3f>(kVolume, 1); break;
    case 1: case 2: case 4: candidates = kUpright; break;
    default: throw EGeneralException("Invalid orientation mode");
  }
  static const TVector3f kTurns[] = {{0, 0, 0}, {0, 0, kHalfPi}, {0, 0, -kHalfPi}, {0, 0, kPi}};
  float bestLength = 3.4e38f;
  bool bestFits = false;
  for (const TVector3f& c : candidates) {
    for (const TVector3f& z : kTurns) {
      const TVector3f t = Compose(c, z);
      const float length = VectorLength3f(Compose(_baked, t));
      const bool fits = _calculator->FitsBin(t, false);
      // Fitting the bin outranks a short turn. Without a penalty weight FitsBin is true
      // throughout, and length alone decides.
      if ((!bestFits && fits) || (length < bestLength && fits == bestFits)) {
        _current = t;
        bestLength = length;
        bestFits = fits;
      }
    }
  }
}

void TOutboxMinimizer::Minimize(std::int32_t Type) {
  // Resolved first, so an unknown type raises before the calculator is changed.
  const std::uint8_t mode = ModeOfType(Type);
  _calculator->SetPenaltyWeight(0.0f);
  RandomRestartSearch(mode);
  // Turns about z keep the height just found, so the base area can be reduced without losing it.
  if (Type == 4) RandomRestartSearch(3);
  if (Type == 1) Flatten(false);
  PickSmallestTurn(Type);
}

void TOutboxMinimizer::FitIntoBin(const TVector3f& Size, std::uint8_t Mode, std::uint8_t FallbackMode) {
  _calculator->SetBinSize(Size);
  // Set after the size, because a nonzero weight makes the calculator check the bin, whose extents
  // start at zero.
  _calculator->SetPenaltyWeight(1.0f);
  RandomRestartSearch(Mode);
  // Updates the extreme points, since the cheap test could report a fit that the full node set
  // does not have.
  if (!_calculator->FitsBin(_current, true)) {
    // Any fitting turn first, then the measure again near it.
    RandomRestartSearch(FallbackMode);
    if (_calculator->FitsBin(_current, true)) {
      _calculator->SetPenaltyWeight(10.0f);
      LocalSearch(Mode);
    }
  }
  // Values 0 and 3 select the same measure as a mode and as a type, so Mode can be passed on here.
  PickSmallestTurn(Mode);
}

void TOutboxMinimizer::FitIntoBin3D(const TVector3f& Size) { FitIntoBin(Size, 0, 4); }

void TOutboxMinimizer::FitIntoBinZ(const TVector3f& Size) { FitIntoBin(Size, 3, 5); }

// The huge height passes the check for a positive extent and leaves only x and y to limit the fit.
void TOutboxMinimizer::FitIntoFootprint(float X, float Y) { FitIntoBinZ({X, Y, 3.4e38f}); }

void TOutboxMinimizer::FitIntoBinWithFlips(const TVector3f& Size) {
  Minimize(1);
  const TVector3f s = Extents(true);
  Bake();
  const float bx = Size[0], by = Size[1], bz = Size[2];
  if (bx >= s[0] && by >= s[1]) return;
  // Minimize(1) has put the smallest extent along z, so no quarter turn can suit a bin lower than
  // this.
  if (bz < s[2]) return;
  const TVector3f zTurn{0, 0, kHalfPi}, yTurn{0, kHalfPi, 0}, xTurn{kHalfPi, 0, 0};
  // A quarter turn about z swaps the x and y extents: a box 80 x 30 goes into a footprint of 40 x
  // 90.
  if (by >= s[0] && bx >= s[1]) {
    _current = zTurn;
  } else if (bx >= s[0] && bz >= s[1] && by >= s[2]) {
    _current = xTurn;
  } else if (bz >= s[0] && by >= s[1] && bx >= s[2]) {
    _current = yTurn;
  } else if (bz >= s[0] && bx >= s[1] && by >= s[2]) {
    _current = Compose(zTurn, yTurn);
  } else if (by >= s[0] && bz >= s[1] && bx >= s[2]) {
    _current = Compose(zTurn, xTurn);
  } else {
    FitIntoBinZ(Size);
    const TVector3f f = Extents(true);
    if (f[0] <= bx && f[1] <= by) return;
    FitIntoBin3D(Size);
    Bake();
    FitIntoBinZ(Size);
  }
}

void TOutboxMinimizer::MinimizeOutbox(TQGM_PlacedMesh& PlacedMesh, std::int32_t Type, bool Lift) {
  std::unique_ptr<TOutboxMinimizer> minimizer = CreateForMesh(PlacedMesh);
  minimizer->Minimize(Type);
  minimizer->ApplyToMesh();
  // Lifted after the turn, because the turn changes the lowest z of the mesh.
  if (Lift) minimizer->LiftToPlatform();
}

// Turns the mesh about z only, so its height and its up direction are kept.
void TOutboxMinimizer::MinimizeOutboxInFootprint(TQGM_PlacedMesh& PlacedMesh, const float XY[2]) {
  std::unique_ptr<TOutboxMinimizer> minimizer = CreateForMesh(PlacedMesh);
  minimizer->FitIntoFootprint(XY[0], XY[1]);
  minimizer->ApplyToMesh();
}

void TOutboxMinimizer::MinimizeOutboxInBin(TQGM_PlacedMesh& PlacedMesh, const TVector3f& Size) {
  std::unique_ptr<TOutboxMinimizer> minimizer = CreateForMesh(PlacedMesh);
  minimizer->FitIntoBinWithFlips(Size);
  minimizer->ApplyToMesh();
}
