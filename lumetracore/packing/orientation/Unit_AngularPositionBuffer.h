// Angular positions: the candidate orientations of one search and their
// measures.
//
// TAngularPosition is one orientation (a rotation vector) with its support
// area and volume, outbox volume, part height (outbox height plus the
// platform distance) and centre of gravity. Kinds: 1 input orientation,
// 2 axis-aligned turn, 3 support-area minimum, 4 support-volume minimum.
// TAngularPositionCalculator measures one position; TAngularPositionBuffer
// holds the positions in insertion order (the input orientation, six turns
// of the smallest "VolumeFlat" outbox, then accepted minima), merges minima of
// one kind closer than SmallestDistanceBetweenMinima (the cheaper stays, a tie
// keeps the older), evaluates all of them and ranks them (EquationResult,
// SupportedArea, SupportVolume, PartHeight, CenterOfGravityHeight,
// OutboxVolume, ascending). The outbox of each position is taken over the
// extreme points of that very rotation, so it is the exact placed outbox.
// EvaluateAll then runs one job per position on a thread pool (one worker per
// logical processor) that measures the position's centre of gravity and
// builds its support mesh in the mesh's own frame: plain, the faces within
// the support angle of down (copied alone from the shared mesh copy, which
// the jobs only read) extruded to the platform plane; fast, the overhang
// clusters' support solids over a whole turned copy, whose volume then
// replaces SupportVolume. Each job writes only its own position, so the
// result does not depend on the thread count. The support minimizer's priced
// directions (SetAreaPoints, SetVolumePoints) receive each position's
// measures. Progress and cancel through ProgressManager.
// Threads: one thread at a time (the jobs run while EvaluateAll waits).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Unit_FaceOrientationData.h"
#include "Unit_OutboxCostFunctionCalculator.h"
#include "Unit_OutboxMinimizer.h"
#include "Unit_Progress.h"
#include "Unit_ProgressManager.h"

class TPartOrientationFormulaParser;
class TSimplexPointBuffer;

class TAngularPosition {
 public:
  TAngularPosition(const TVector3f& Rotation, float Value, std::uint8_t Kind)
      : Rotation(Rotation), Kind(Kind), Value(Value) {}

  TVector3f Rotation;
  float SupportedArea = 0.0f;
  float SupportVolume = 0.0f;
  float OutboxVolume = 0.0f;
  float PartHeight = 0.0f;
  float CenterOfGravity[2] = {0.0f, 0.0f};
  float CenterOfGravityHeight = 0.0f;
  bool HasEquationResult = false;
  std::uint8_t Kind;
  float Value;
  float EquationResult = 0.0f;
  std::int32_t Rank = 0;
  std::unique_ptr<TQGM_BasicMesh> SupportMesh;

  // The field of one of "SupportedArea", "SupportVolume", "OutboxVolume",
  // "PartHeight", "CenterOfGravityHeight", "EquationResult"; null otherwise.
  float* GetValueByKey(const std::string& Key);
  // The ranking order: true when this position ranks before Other.
  bool RanksBefore(const TAngularPosition& Other) const;
};

class TAngularPositionCalculator {
 public:
  // All borrowed; FormulaParser may be null (every EquationResult is 0).
  TAngularPositionCalculator(TOutboxCostFunctionCalculator& OutboxCalculator, TFaceOrientationData& FaceData,
                             TPartOrientationFormulaParser* FormulaParser);

  // All measures of one position: EvaluateShape, then MeasureGravity.
  void Evaluate(TAngularPosition& Position);
  // Outbox (minima turned about z first), part height, support area and volume.
  void EvaluateShape(TAngularPosition& Position);
  // Centre of gravity and its height; only reads: safe for different
  // positions at once.
  void MeasureGravity(TAngularPosition& Position) const;
  void EvaluateFormula(TAngularPosition& Position);
  TVector3f MinimizeOutboxRotation();
  void SnapToBottom(TVector3f& Rotation) { _faceData->SnapToBottom(Rotation); }
  const TPartOrienterParameters& GetParameters() const { return _faceData->Parameters(); }
  // The support mesh (and in the fast variant the support volume) of one
  // position; safe to run for different positions at once.
  void CalculateSupport(TAngularPosition& Position, bool Fast, TProgressHandler* Progress,
                        const TCancelQuery& Cancel) const;
  TFaceOrientationData& FaceData() const { return *_faceData; }
  TPartOrientationFormulaParser* FormulaParser() const { return _formulaParser; }

 private:
  TOutboxCostFunctionCalculator* _outboxCalculator;
  TFaceOrientationData* _faceData;
  TPartOrientationFormulaParser* _formulaParser;
  std::unique_ptr<TOutboxMinimizer> _outboxMinimizer;
};

class TAngularPositionBuffer {
 public:
  explicit TAngularPositionBuffer(TAngularPositionCalculator& Calculator);
  ~TAngularPositionBuffer();
  TAngularPositionBuffer(const TAngularPositionBuffer&) = delete;
  TAngularPositionBuffer& operator=(const TAngularPositionBuffer&) = delete;

  void Init();
  // True when the minimum was taken.
  bool AddMinimum(const TVector3f& Rotation, float Value, std::uint8_t Kind);
  // Fast: the support volume of the overhang clusters replaces the faces' one.
  // A cancel noticed by the progress manager ends the loop; the wait for the
  // jobs then raises ECalculationTerminated (no statistics, no ranking).
  void EvaluateAll(bool Fast);
  void EvaluateFormulaAndSort();

  std::int32_t GetCount() const { return static_cast<std::int32_t>(_positions.size()); }
  // Insertion order; an index outside the buffer raises "invalid array index".
  TAngularPosition& GetPosition(std::int32_t Index);
  bool HasPositions() const { return _hasPositions; }
  void SnapToBottom(TVector3f& Rotation, std::int32_t Index);
  const TAngularPosition& StatMax() const { return _statMax; }
  const TAngularPosition& StatMin() const { return _statMin; }
  const TAngularPosition& StatAvg() const { return _statAvg; }
  const TAngularPosition& StatStdDev() const { return _statStdDev; }
  // The support minimizer's priced directions (the buffer takes them over);
  // EvaluateAll adds each position's support area, respectively volume.
  void SetAreaPoints(std::unique_ptr<TSimplexPointBuffer> Points);
  void SetVolumePoints(std::unique_ptr<TSimplexPointBuffer> Points);
  const TSimplexPointBuffer* AreaPoints() const { return _areaPoints.get(); }
  const TSimplexPointBuffer* VolumePoints() const { return _volumePoints.get(); }
  TProgressManager& ProgressManager() { return _progress; }

 private:
  void Append(std::unique_ptr<TAngularPosition> Position);
  void AddAxisPositions();
  void ComputeStatistics(const std::string& Key);
  void HandStatisticsToParser();
  void Sort();

  TAngularPositionCalculator* _calculator;
  std::vector<std::unique_ptr<TAngularPosition>> _positions;
  std::vector<TAngularPosition*> _ranked;
  float _cosMinDistance;
  bool _hasPositions = false;
  TAngularPosition _statMax{{0, 0, 0}, 0, 0}, _statMin{{0, 0, 0}, 0, 0};
  TAngularPosition _statAvg{{0, 0, 0}, 0, 0}, _statStdDev{{0, 0, 0}, 0, 0};
  std::unique_ptr<TSimplexPointBuffer> _areaPoints, _volumePoints;
  TProgressManager _progress;
};
