// TPartOrienter: the orientation search of one part for 3D printing.
//
// Finds orientations that need little support and a small outbox and hands
// them back as solutions in insertion order: 0 the part as given, 1-6 the
// axis-aligned turns of its smallest "VolumeFlat" outbox, then the support
// minima (area, then volume) as they were accepted. Use: Prepare(Parameters),
// then CalculateFaceOrientations, MinimizeSupport, EvaluateAngularPositions.
// The placed mesh is reset at creation (lowest point at z = 0); its mesh is
// borrowed and is read again by GetSolutionMatrix, so it must stay alive and
// unchanged. The parameters are borrowed for the life of the pipeline.
// A solution's matrix turns the mesh about its box centre and lifts it so
// that its lowest point lies at GetDistanceFromPlatform.
// Errors: the stages' exceptions pass through; a mesh without faces raises
// "The mesh has no faces to orient" and leaves no solutions. Progress and
// cancel: see ProgressManager.
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "Unit_AngularPositionBuffer.h"
#include "Unit_FaceOrientationData.h"
#include "Unit_PartOrientationFormulaParser.h"
#include "Unit_ProgressManager.h"
#include "Unit_SupportMinimizer.h"

class TPartOrienter {
 public:
  TPartOrienter(std::unique_ptr<TQGM_PlacedMesh> PlacedMesh);
  ~TPartOrienter();

  void Prepare(const TPartOrienterParameters& Parameters);
  void CalculateFaceOrientations();
  void MinimizeSupport();
  void EvaluateAngularPositions();

  std::int32_t GetSolutionCount() const;
  // Null without a buffer; an index outside it raises "invalid array index".
  TAngularPosition* GetSolution(std::int32_t Index) const;
  const TPartOrienterParameters* GetParameters() const;
  TMMatrix GetSolutionMatrix(const TAngularPosition& Position) const;
  TPartOrientationFormulaParser& FormulaParser() { return _formulaParser; }
  // The root of the stages' progress managers: a handler and a cancel query
  // set here reach every stage. A step that notices a cancel frees the
  // pipeline when it ends (no solutions); in EvaluateAngularPositions the
  // wait for the jobs raises ECalculationTerminated.
  TProgressManager& ProgressManager() { return _progress; }
  // The priced directions of the support minimizer (area, then volume
  // mode) with the positions' measures added; null before MinimizeSupport.
  const TSimplexPointBuffer* GetAreaPoints() const;
  const TSimplexPointBuffer* GetVolumePoints() const;

 private:
  void FreePipeline();

  void FreePipelineWhenCancelled();

  TProgressManager _progress;
  std::unique_ptr<TQGM_PlacedMesh> _placedMesh;
  TMMatrix _initialMatrix, _workingMatrix;
  TPartOrientationFormulaParser _formulaParser;
  std::unique_ptr<TFaceOrientationData> _faceData;
  std::unique_ptr<TOutboxCostFunctionCalculator> _outboxCalculator;
  std::unique_ptr<TAngularPositionCalculator> _calculator;
  std::unique_ptr<TAngularPositionBuffer> _positionBuffer;
  std::unique_ptr<TSupportCostFunctionCalculator> _supportCalculator;
  std::unique_ptr<TSupportMinimizer> _supportMinimizer;
};
