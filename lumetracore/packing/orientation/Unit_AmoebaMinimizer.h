// TAmoebaMinimizer: downhill-simplex (Nelder-Mead) minimisation of a function
// of n singles, computed in double precision.
//
// A point is feasible when every coordinate's absolute value is below
// DomainRadius (radius <= 0: every point is feasible). Infeasible points are
// evaluated and used all the same; feasibility only decides the status.
// Minimize runs from a simplex of n + 1 vertices of n coordinates and answers
// the lowest vertex, its value and a status: 0 converged at a feasible vertex,
// 1 converged at an infeasible one (or no vertex feasible after a shrink),
// 2 budget of MaxEvaluations (100000) counted evaluations spent. Convergence:
// the spread of the values below 2.2e-7 absolute or relative to the lowest.
// Errors (EGeneralException): "Invalid array dimentions of the simplex",
// "AInitialPosition and ASteps should have the same length",
// "ASteps[..] should be nonzero"; exceptions of the cost function pass through.
// Cost: one or two evaluations per step; O(n) work besides.
// Threads: one thread at a time per minimizer; nothing is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Unit_EvaluatedPointBuffer.h"

using TAmoebaPoint = std::vector<float>;
using TAmoebaSimplex = std::vector<TAmoebaPoint>;
using TAmoebaCostFunction = std::function<float(const TAmoebaPoint&)>;

class TAmoebaMinimizer {
 public:
  TAmoebaMinimizer(TAmoebaCostFunction CostFunction, float DomainRadius);

  std::int32_t MaxEvaluations = 100000;
  double RelativeTolerance = 2.2e-7;
  double AbsoluteTolerance = 2.2e-7;

  // Frees any existing cache and starts an empty one.
  void EnableEvaluationCache();
  const TEvaluatedPointBuffer* EvaluationCache() const { return _cache.get(); }
  TEvaluatedPointBuffer* EvaluationCache() { return _cache.get(); }
  std::int32_t EvaluationCount() const { return _evaluationCount; }

  // Vertex i < n is Start with Step added to coordinate i; vertex n is Start.
  static void MakeSimplex(const TAmoebaPoint& Start, float Step, TAmoebaSimplex& Simplex);
  static void MakeSimplex(const TAmoebaPoint& Start, const TAmoebaPoint& Steps, TAmoebaSimplex& Simplex);

  void Minimize(const TAmoebaSimplex& Simplex, TAmoebaPoint& BestPoint, float& BestValue, std::uint8_t& Status);

 private:
  void Evaluate(const std::vector<double>& Point, double& Value, bool& Feasible);
  void Rank();
  void RecomputeVertexSum();
  void Replace(std::int32_t Vertex, const std::vector<double>& Point, double Value, bool Feasible);
  double Reflect(double Factor);
  void Shrink();
  bool Converged() const;
  bool ConvergedWithCentreTest();

  TAmoebaCostFunction _cost;
  double _domainRadius;
  bool _domainTestActive;
  std::int32_t _n = 0;
  std::vector<std::vector<double>> _vertices;
  std::vector<double> _values;
  std::vector<bool> _feasible;
  std::vector<double> _vertexSum;
  std::vector<double> _trial;
  TAmoebaPoint _singles;
  std::int32_t _highest = 0, _nextHighest = 0, _lowest = 0;
  std::int32_t _evaluationCount = 0;
  std::unique_ptr<TEvaluatedPointBuffer> _cache;
};
