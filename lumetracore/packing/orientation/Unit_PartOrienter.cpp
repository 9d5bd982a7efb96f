/*
 * Runs the orientation search of one placed part as a chain of stages. Prepare builds the stage
 * objects, handing later ones references to earlier ones, and hangs the progress managers of the
 * face data, position buffer and minimizer under one root. The minimizer then feeds its minima
 * into the shared position buffer, whose entries are the solutions. The stage methods and getters
 * test whether the pipeline exists, so a stage called after a cancel has freed it does nothing.
 */
#include "Unit_PartOrienter.h"

#include <cassert>

#include "Unit_CalculationThread.h"
#include "Unit_Exceptions.h"

// The matrices are read through the member, since the parameter is already moved from; this relies
// on _placedMesh being declared before them.
TPartOrienter::TPartOrienter(std::unique_ptr<TQGM_PlacedMesh> PlacedMesh)
    : _placedMesh(std::move(PlacedMesh)), _initialMatrix(_placedMesh->Matrix()), _workingMatrix(_placedMesh->Matrix()) {
  // Assigning the same matrix still marks the cached box dirty, so GetOutbox below measures the
  // mesh afresh.
  _placedMesh->SetMatrix(_workingMatrix);
  TOutbox box;
  _placedMesh->GetOutbox(box);
  _placedMesh->Translate(0.0f, 0.0f, -box.Lower[2]);
}

TPartOrienter::~TPartOrienter() { FreePipeline(); }

// Frees in reverse order of construction, because later stages were given references to earlier
// ones.
void TPartOrienter::FreePipeline() {
  _supportMinimizer.reset();
  _supportCalculator.reset();
  _positionBuffer.reset();
  _calculator.reset();
  _outboxCalculator.reset();
  _faceData.reset();
}

void TPartOrienter::Prepare(const TPartOrienterParameters& Parameters) {
  FreePipeline();
  _initialMatrix = _workingMatrix;
  // Checked after FreePipeline, so a failed Prepare leaves no solutions from an earlier run.
  if (_placedMesh->Mesh()->GetFaceCount() <= 0) throw EGeneralException("The mesh has no faces to orient");
  _faceData = std::make_unique<TFaceOrientationData>(Parameters, *_placedMesh);
  _progress.AddChild(&_faceData->ProgressManager());
  _outboxCalculator = std::make_unique<TOutboxCostFunctionCalculator>(*_placedMesh, 3);
  _calculator = std::make_unique<TAngularPositionCalculator>(*_outboxCalculator, *_faceData, &_formulaParser);
  _positionBuffer = std::make_unique<TAngularPositionBuffer>(*_calculator);
  _progress.AddChild(&_positionBuffer->ProgressManager());
  // Runs after its manager is attached, so the handler and cancel query are already in place.
  _positionBuffer->Init();
  _supportCalculator = std::make_unique<TSupportCostFunctionCalculator>(*_faceData);
  _supportMinimizer = std::make_unique<TSupportMinimizer>(*_supportCalculator, *_positionBuffer);
  _progress.AddChild(&_supportMinimizer->ProgressManager());
}

void TPartOrienter::FreePipelineWhenCancelled() {
  if (_progress.IsCancelled()) FreePipeline();
}

void TPartOrienter::CalculateFaceOrientations() {
  if (_faceData) {
    TProgressRange range(_progress, 100.0f);
    _faceData->Calculate();
  }
  FreePipelineWhenCancelled();
}

void TPartOrienter::MinimizeSupport() {
  if (_supportMinimizer && _positionBuffer->HasPositions()) {
    {
      TProgressRange range(_progress, 50.0f);
      _supportMinimizer->Run(0);
      // Must be taken before the second Run, which replaces the minimizer's evaluated points. The
      // inner scope also closes the first half of the progress before the second opens.
      _positionBuffer->SetAreaPoints(_supportMinimizer->TakeEvaluatedPoints());
    }
    TProgressRange range(_progress, 100.0f);
    _supportMinimizer->Run(1);
    _positionBuffer->SetVolumePoints(_supportMinimizer->TakeEvaluatedPoints());
  }
  FreePipelineWhenCancelled();
}

void TPartOrienter::EvaluateAngularPositions() {
  if (_positionBuffer) {
    TProgressRange range(_progress, 100.0f);
    try {
      _positionBuffer->EvaluateAll(_faceData->Parameters().UseFastSupportVolume);
    } catch (const ECalculationTerminated&) {
      // The cancel leaves by exception and would bypass the check at the end, so the pipeline is
      // freed here. The open range refers to the orienter's own manager and outlives it.
      FreePipeline();
      throw;
    }
  }
  FreePipelineWhenCancelled();
}

const TSimplexPointBuffer* TPartOrienter::GetAreaPoints() const {
  return _positionBuffer ? _positionBuffer->AreaPoints() : nullptr;
}

const TSimplexPointBuffer* TPartOrienter::GetVolumePoints() const {
  return _positionBuffer ? _positionBuffer->VolumePoints() : nullptr;
}

std::int32_t TPartOrienter::GetSolutionCount() const { return _positionBuffer ? _positionBuffer->GetCount() : 0; }

TAngularPosition* TPartOrienter::GetSolution(std::int32_t Index) const {
  return _positionBuffer ? &_positionBuffer->GetPosition(Index) : nullptr;
}

const TPartOrienterParameters* TPartOrienter::GetParameters() const {
  return _faceData ? &_faceData->Parameters() : nullptr;
}

// Builds P^-1 * T(c) * R * T(-c) * P, with P the placement and c the placed box centre. The turn
// is thus made in placed coordinates, but the result applies directly to the unplaced mesh.
TMMatrix TPartOrienter::GetSolutionMatrix(const TAngularPosition& Position) const {
  TOutbox box;
  _placedMesh->GetOutbox(box);
  const TVector3f c = OutboxCenter(box);
  const TMMatrix& p = _placedMesh->Matrix();
  TMMatrix m = p;
  m.MultiplyLeft(TMMatrix::CreateTranslation(-c[0], -c[1], -c[2]));
  m.MultiplyLeft(TMMatrix::CreateRotationVector(Position.Rotation));
  m.MultiplyLeft(TMMatrix::CreateTranslation(c[0], c[1], c[2]));
  m.MultiplyLeft(TMMatrix::CreateInverse(p));
  TOutbox turned;
  _placedMesh->Mesh()->GetOutbox(turned, &m);
  const TPartOrienterParameters* parameters = GetParameters();
  const float lift = parameters != nullptr ? parameters->GetDistanceFromPlatform() : 0.0f;
  // Measured after the turn, as turning changes the lowest point: with that at z = -4 and a lift
  // of 2 the shift is 6, which puts it at 2.
  m.MultiplyLeft(TMMatrix::CreateTranslation(0.0f, 0.0f, lift - turned.Lower[2]));
  return m;
}
