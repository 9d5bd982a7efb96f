/*
 * Searches for a minimum by moving a simplex of n + 1 points through n dimensions. Minimize copies
 * and evaluates the start simplex, then repeats: rank the vertices, test for convergence, reflect
 * the highest vertex, and expand, contract or shrink depending on the value found. The steps share
 * the vertices, their values and feasibility flags, and a running coordinate sum that must match
 * the vertices whenever Reflect runs. _highest, _nextHighest and _lowest are slot numbers that
 * hold until values change, so Rank opens each round.
 */
#include "Unit_AmoebaMinimizer.h"

#include <cmath>
#include <string>
#include <utility>

#include "Unit_Exceptions.h"

TAmoebaMinimizer::TAmoebaMinimizer(TAmoebaCostFunction CostFunction, float DomainRadius)
    : _cost(std::move(CostFunction)), _domainRadius(DomainRadius), _domainTestActive(DomainRadius > 0.0f) {}

void TAmoebaMinimizer::EnableEvaluationCache() { _cache = std::make_unique<TEvaluatedPointBuffer>(); }

void TAmoebaMinimizer::MakeSimplex(const TAmoebaPoint& Start, float Step, TAmoebaSimplex& Simplex) {
  MakeSimplex(Start, TAmoebaPoint(Start.size(), Step), Simplex);
}

void TAmoebaMinimizer::MakeSimplex(const TAmoebaPoint& Start, const TAmoebaPoint& Steps, TAmoebaSimplex& Simplex) {
  if (Start.size() != Steps.size())
    throw EGeneralException("AInitialPosition and ASteps should have the same length");
  // The negated test refuses NaN as well as zero. A zero step would make two vertices coincide,
  // and the simplex could not move in that direction.
  for (std::size_t i = 0; i < Steps.size(); ++i)
    if (!(std::fabs(Steps[i]) > 0.0f)) throw EGeneralException("ASteps[" + std::to_string(i) + "] should be nonzero");
  Simplex.assign(Start.size() + 1, Start);
  for (std::size_t i = 0; i < Start.size(); ++i) Simplex[i][i] += Steps[i];
}

// The cost function sees the point rounded to single precision, while the domain test and the
// cache use the doubles. A coordinate equal to the radius, or NaN, counts as infeasible.
void TAmoebaMinimizer::Evaluate(const std::vector<double>& Point, double& Value, bool& Feasible) {
  _singles.resize(Point.size());
  Feasible = true;
  for (std::size_t j = 0; j < Point.size(); ++j) {
    _singles[j] = static_cast<float>(Point[j]);
    if (_domainTestActive && !(std::fabs(Point[j]) < _domainRadius)) Feasible = false;
  }
  Value = _cost(_singles);
  if (_cache) _cache->Add(Point, Value, Feasible);
  ++_evaluationCount;
}

// On equal values _highest and _lowest still name different slots, since the first two vertices
// are split by >=. Values 3, 1, 2 give highest 0, lowest 1 and next highest 2. With n = 1 the next
// highest is also the lowest.
void TAmoebaMinimizer::Rank() {
  if (_values[0] >= _values[1]) {
    _highest = 0;
    _nextHighest = _lowest = 1;
  } else {
    _highest = 1;
    _nextHighest = _lowest = 0;
  }
  for (std::int32_t i = 2; i <= _n; ++i) {
    if (_values[i] > _values[_highest]) {
      _nextHighest = _highest;
      _highest = i;
    } else if (_values[i] > _values[_nextHighest]) {
      _nextHighest = i;
    } else if (_values[i] < _values[_lowest]) {
      _lowest = i;
    }
  }
}

void TAmoebaMinimizer::RecomputeVertexSum() {
  _vertexSum.assign(static_cast<std::size_t>(_n), 0.0);
  for (const auto& v : _vertices)
    for (std::int32_t j = 0; j < _n; ++j) _vertexSum[j] += v[j];
}

void TAmoebaMinimizer::Replace(std::int32_t Vertex, const std::vector<double>& Point, double Value, bool Feasible) {
  for (std::int32_t j = 0; j < _n; ++j) {
    // Updates the sum by the difference, which needs the old coordinate, so this must come before
    // the vertex is overwritten.
    _vertexSum[j] += Point[j] - _vertices[Vertex][j];
    _vertices[Vertex][j] = Point[j];
  }
  _values[Vertex] = Value;
  _feasible[Vertex] = Feasible;
}

// Puts the trial at c + Factor * (highest - c), c being the centroid of the other n vertices,
// computed from the sum without forming c. For n = 1 with vertices 0 and 4, 4 being highest,
// Factor -1 gives f1 = 2, f2 = 3 and 4 * 2 - 4 * 3 = -4. The trial's value is returned even when
// it is not kept.
double TAmoebaMinimizer::Reflect(double Factor) {
  const double f1 = (1.0 - Factor) / _n;
  const double f2 = f1 - Factor;
  _trial.resize(static_cast<std::size_t>(_n));
  for (std::int32_t j = 0; j < _n; ++j) _trial[j] = _vertexSum[j] * f1 - _vertices[_highest][j] * f2;
  bool feasible = false;
  double value = 0.0;
  Evaluate(_trial, value, feasible);
  if (value < _values[_highest]) Replace(_highest, _trial, value, feasible);
  return value;
}

void TAmoebaMinimizer::Shrink() {
  for (std::int32_t i = 0; i <= _n; ++i) {
    // The lowest vertex is the fixed point of the shrink, so it keeps its place and value; the
    // other n are evaluated again.
    if (i == _lowest) continue;
    for (std::int32_t j = 0; j < _n; ++j) _vertices[i][j] = (_vertices[i][j] + _vertices[_lowest][j]) * 0.5;
    double value = 0.0;
    bool feasible = false;
    Evaluate(_vertices[i], value, feasible);
    _values[i] = value;
    _feasible[i] = feasible;
  }
  RecomputeVertexSum();
}

bool TAmoebaMinimizer::Converged() const {
  const double d = std::fabs(_values[_highest] - _values[_lowest]);
  // Either tolerance is enough: for values 1000 and 1000.0001 the spread of 0.0001 fails the
  // absolute test but is below 1000 * 2.2e-7 = 0.00022.
  return AbsoluteTolerance > d || d < std::fabs(_values[_lowest]) * RelativeTolerance;
}

bool TAmoebaMinimizer::ConvergedWithCentreTest() {
  if (!Converged()) return false;
  // The centre VertexSum / n (not n + 1).
  _trial.resize(static_cast<std::size_t>(_n));
  for (std::int32_t j = 0; j < _n; ++j) _trial[j] = _vertexSum[j] / _n;
  bool feasible = false;
  double value = 0.0;
  Evaluate(_trial, value, feasible);
  // Convergence stands unless the extra point beats the lowest vertex; then it replaces the
  // highest one, and the test is repeated on fresh ranks.
  if (!(value < _values[_lowest])) return true;
  Replace(_highest, _trial, value, feasible);
  Rank();
  return Converged();
}

void TAmoebaMinimizer::Minimize(const TAmoebaSimplex& Simplex, TAmoebaPoint& BestPoint, float& BestValue,
                                std::uint8_t& Status) {
  const std::int32_t n = static_cast<std::int32_t>(Simplex.size()) - 1;
  if (n < 1) throw EGeneralException("Invalid array dimentions of the simplex");
  for (const TAmoebaPoint& v : Simplex)
    if (static_cast<std::int32_t>(v.size()) != n) throw EGeneralException("Invalid array dimentions of the simplex");
  _n = n;
  _vertices.assign(Simplex.size(), std::vector<double>(static_cast<std::size_t>(n)));
  _values.assign(Simplex.size(), 0.0);
  _feasible.assign(Simplex.size(), false);
  for (std::size_t i = 0; i < Simplex.size(); ++i) {
    for (std::int32_t j = 0; j < n; ++j) _vertices[i][j] = Simplex[i][j];
    double value = 0.0;
    bool feasible = false;
    Evaluate(_vertices[i], value, feasible);
    _values[i] = value;
    _feasible[i] = feasible;
  }
  RecomputeVertexSum();
  // The evaluations of the start simplex are not charged to the budget.
  _evaluationCount = 0;

  Status = 2;
  for (;;) {
    Rank();
    if (ConvergedWithCentreTest()) {
      Status = _feasible[_lowest] ? 0 : 1;
      break;
    }
    // Tested once a round, so the count can pass the budget by the evaluations of the round under
    // way.
    if (_evaluationCount >= MaxEvaluations) break;
    const double trial = Reflect(-1.0);
    if (trial <= _values[_lowest]) {
      // There is no Rank in between: if the reflected point was kept, _highest names its slot, and
      // factor 2 carries it further in the same direction.
      Reflect(2.0);
      continue;
    }
    if (trial < _values[_nextHighest]) continue;
    // Must be read before the contraction, which may overwrite this slot; it is the better of the
    // old highest value and the reflected one.
    const double worst = _values[_highest];
    if (Reflect(0.5) >= worst) {
      Shrink();
      bool anyFeasible = false;
      for (bool f : _feasible) anyFeasible = anyFeasible || f;
      if (!anyFeasible) {
        Status = 1;
        break;
      }
    }
  }
  BestValue = static_cast<float>(_values[_lowest]);
  BestPoint.assign(_vertices[_lowest].begin(), _vertices[_lowest].end());
}
