/*
 * Measures candidate rotations of a part and ranks them. The calculator fills one position at a
 * time: shape, centre of gravity, support mesh and formula result. The buffer owns the positions,
 * drops near duplicates among the minima, and in EvaluateAll measures shapes one after another,
 * computes supports on a thread pool, then derives statistics, formula results and ranks in that
 * order. _ranked holds plain pointers into _positions and has to be cleared when positions are
 * added or removed. A changed formula expression repeats just the last steps on the stored
 * measurements.
 */
#include "Unit_AngularPositionBuffer.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "Unit_Exceptions.h"
#include "Unit_MeshProjecter.h"
#include "Unit_PartOrientationFormulaParser.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QuadTree.h"
#include "Unit_SupportMinimizer.h"
#include "Unit_Support_Cluster.h"
#include "Unit_System.h"
#include "Unit_ThreadPool.h"

namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;

float Dot(const TVector3f& A, const TVector3f& B) { return A[0] * B[0] + A[1] * B[1] + A[2] * B[2]; }

// EquationResult is not in this list because its statistics can be computed only after the formula
// has run, and the formula may use the statistics of these five.
const char* const kStatisticKeys[] = {"SupportedArea", "SupportVolume", "OutboxVolume", "PartHeight",
                                      "CenterOfGravityHeight"};

// The support of one position on a pool worker. The pool frees the job when
// it ends, so a failure's text goes to a slot of the waiting caller.
class TJob_AngularSupportVolume : public TJob {
 public:
  // Keeps references, so the calculator, the position and the error slot must outlive the job;
  // EvaluateAll waits for the pool before any of them goes away.
  TJob_AngularSupportVolume(const TAngularPositionCalculator& Calculator, TAngularPosition& Position, bool Fast,
                            std::string& Error)
      : _calculator(Calculator), _position(Position), _fast(Fast), _error(Error) {}
  void Execute() override {
    try {
      _calculator.MeasureGravity(_position);
      _calculator.CalculateSupport(_position, _fast, ProgressHandler.get(), CancelQuery());
    } catch (const std::exception& e) {
      _error = e.what();
      // An empty slot means success to the caller, so a failure without a text gets one.
      if (_error.empty()) _error = "support volume calculation failed";
      throw;
    }
  }

 private:
  const TAngularPositionCalculator& _calculator;
  TAngularPosition& _position;
  bool _fast;
  std::string& _error;
};

// The overhang clusters' support of a placed copy, in the copy's frame.
float FastSupportVolume(TQGM_BasicMesh& Mesh, float Angle, TQGM_BasicMesh& SupportMesh, TProgressHandler* Progress,
                        const TCancelQuery& Cancel) {
  std::unique_ptr<TQGM_Mesh_Advanced> advanced = TQGM_Mesh_Advanced::CreateFromBasicMesh(&Mesh, false);
  TClusterAnalyzer analyzer(advanced.get());
  analyzer.MinFaceArea = -1.0;
  analyzer.SkipStackingCheck = true;
  analyzer.SetParameters(0.0, 1.7e308, Angle, Angle);
  analyzer.Calculate(Progress, Cancel);
  const std::int32_t nodes = std::max<std::int32_t>(Mesh.GetNodeCount(), 1);
  // Grows with a third of the binary logarithm of the node count: 4096 nodes give 12 / 3 + 1 = 5.
  // The lower bound of one node keeps the logarithm defined for an empty mesh.
  const auto limit = static_cast<std::int32_t>(std::lround(std::log2(static_cast<double>(nodes)) / 3.0)) + 1;
  std::unique_ptr<TQuadTree> faceTree = TQuadTree::CreateForMesh(limit, &Mesh);
  for (std::int32_t i = 0; i < Mesh.GetFaceCount(); ++i)
    if (QGM_IsFaceValid(Mesh.GetFace(i))) faceTree->AddFace(Mesh.GetFace(i));
  return static_cast<float>(analyzer.CalculateSupportVolume(faceTree.get(), &SupportMesh, Progress, Cancel));
}

// The faces of Source whose normal under Matrix lies within Angle of down,
// copied under Matrix into a new mesh (tags as a tagged copy of the whole
// turned mesh would give them). Source is only read, so jobs may share it.
std::unique_ptr<TQGM_BasicMesh> CopyOverhangFaces(TQGM_BasicMesh& Source, const TMMatrix& Matrix, float Angle) {
  // Each node is transformed once up front, and the face test looks points up by node tag. This
  // requires every corner's tag to be its node index in Source.
  const std::int32_t nodeCount = Source.GetNodeCount();
  std::vector<TVector3f> points(static_cast<std::size_t>(std::max(nodeCount, 0)));
  for (std::int32_t i = 0; i < nodeCount; ++i) {
    TVector3f& p = points[static_cast<std::size_t>(i)];
    p = QGM_NodePosition(Source.GetNode(i));
    Matrix.TransformPoint(p[0], p[1], p[2]);
  }
  auto pointOf = [&](const TQGM_Node* N) -> const TVector3f& {
    // A tag outside the range would read past the end of points, so it is refused.
    if (N->tag < 0 || N->tag >= nodeCount) throw EGeneralException("The support copy met a node tag that is not a node index");
    return points[static_cast<std::size_t>(N->tag)];
  };
  auto target = std::make_unique<TQGM_BasicMesh>();
  Source.CopyFacesTo(
      target.get(),
      [&](const TQGM_Face* face) {
        const TQGM_FaceNodes corners = QGM_GetFaceNodes(face);
        const TVector3f& c0 = pointOf(corners[0]);
        TVector3f n = VectorCross3f(VectorSub3f(pointOf(corners[1]), c0), VectorSub3f(pointOf(corners[2]), c0));
        VectorNormalize3f(n);
        // The cosine of the angle between a unit normal and straight down is -n.z: a face looking
        // down gives 0 and a vertical wall half pi. Without the clamp, a value rounded slightly
        // above 1 would make acos return NaN, and a flat downward face would be dropped.
        return std::acos(std::clamp(-n[2], -1.0f, 1.0f)) <= Angle;
      },
      &Matrix);
  return target;
}

}  // namespace

// ---------------------------------------------------------------------------
// TAngularPosition

float* TAngularPosition::GetValueByKey(const std::string& Key) {
  if (Key == "SupportedArea") return &SupportedArea;
  if (Key == "SupportVolume") return &SupportVolume;
  if (Key == "OutboxVolume") return &OutboxVolume;
  if (Key == "PartHeight") return &PartHeight;
  if (Key == "CenterOfGravityHeight") return &CenterOfGravityHeight;
  if (Key == "EquationResult") return &EquationResult;
  return nullptr;
}

// Compares field by field, smaller first, and goes on to the next field only on exact equality.
// Without a formula the EquationResult is 0 for evaluated positions, so SupportedArea decides
// first.
bool TAngularPosition::RanksBefore(const TAngularPosition& Other) const {
  const float mine[] = {EquationResult, SupportedArea, SupportVolume, PartHeight, CenterOfGravityHeight, OutboxVolume};
  const float theirs[] = {Other.EquationResult, Other.SupportedArea, Other.SupportVolume,
                          Other.PartHeight, Other.CenterOfGravityHeight, Other.OutboxVolume};
  for (int k = 0; k < 6; ++k)
    if (mine[k] != theirs[k]) return mine[k] < theirs[k];
  return false;
}

// ---------------------------------------------------------------------------
// TAngularPositionCalculator

TAngularPositionCalculator::TAngularPositionCalculator(TOutboxCostFunctionCalculator& OutboxCalculator,
                                                       TFaceOrientationData& FaceData,
                                                       TPartOrientationFormulaParser* FormulaParser)
    : _outboxCalculator(&OutboxCalculator),
      _faceData(&FaceData),
      _formulaParser(FormulaParser),
      _outboxMinimizer(TOutboxMinimizer::Create(OutboxCalculator)) {}

TVector3f TAngularPositionCalculator::MinimizeOutboxRotation() {
  _outboxMinimizer->Minimize(1);
  TVector3f rotation;
  _outboxMinimizer->GetResult(rotation);
  _outboxMinimizer->ResetPoints();
  return rotation;
}

void TAngularPositionCalculator::EvaluateShape(TAngularPosition& Position) {
  // Kinds 1 and 2 are the start and axis positions that Init creates, and they keep their
  // rotation. For other kinds the minimizer starts from the given rotation and its result
  // overwrites Position.Rotation, so the measurements below must come after it.
  if (Position.Kind != 1 && Position.Kind != 2) {
    _outboxMinimizer->SetRotation(Position.Rotation);
    _outboxMinimizer->Minimize(3);
    _outboxMinimizer->GetResult(Position.Rotation);
  }
  _outboxMinimizer->ResetPoints();
  // The extreme points are brought up to this rotation: the box is exact.
  TOutbox box;
  _outboxCalculator->CalcOutbox(Position.Rotation, true, box);
  const float lift = GetParameters().GetDistanceFromPlatform();
  const float ex = box.Upper[0] - box.Lower[0], ey = box.Upper[1] - box.Lower[1], ez = box.Upper[2] - box.Lower[2];
  Position.OutboxVolume = ex * ey * ez;
  // The height includes the distance from the platform, the volume does not: a box of 10 x 20 x 30
  // with a distance of 5 gives 6000 and 35.
  Position.PartHeight = ez + lift;

  Position.SupportedArea = _faceData->SupportArea(Position.Rotation, false);
  // This volume comes from the face data; the fast support calculation later replaces it with its
  // own.
  Position.SupportVolume = _faceData->SupportVolume(Position.Rotation);
}

void TAngularPositionCalculator::Evaluate(TAngularPosition& Position) {
  EvaluateShape(Position);
  MeasureGravity(Position);
}

// Writes to Position alone and leaves the calculator's members as they are, which lets pool jobs
// for different positions call it on one calculator.
void TAngularPositionCalculator::MeasureGravity(TAngularPosition& Position) const {
  const float lift = GetParameters().GetDistanceFromPlatform();
  const TMMatrix m = TMMatrix::CreateRotationVector(Position.Rotation);
  TVector3f c;
  _faceData->MeshCopy().CalcCenterOfGravity(c, &m);
  TOutbox meshBox;
  _faceData->MeshCopy().GetOutbox(meshBox, &m);
  Position.CenterOfGravity[0] = c[0];
  Position.CenterOfGravity[1] = c[1];
  // Height of the centre above the platform, taken from the lowest point of the mesh under the
  // same matrix: a centre at 4, a lowest point at -6 and a distance of 5 give 4 + 6 + 5 = 15.
  Position.CenterOfGravityHeight = c[2] - meshBox.Lower[2] + lift;
}

void TAngularPositionCalculator::CalculateSupport(TAngularPosition& Position, bool Fast, TProgressHandler* Progress,
                                                  const TCancelQuery& Cancel) const {
  const float angle = GetParameters().GetSupportAngleRad();
  std::unique_ptr<TQGM_PlacedMesh> placed = TQGM_PlacedMesh::CreateWithRotation(&_faceData->MeshCopy(), Position.Rotation);
  TOutbox box;
  placed->GetOutbox(box);
  // Lifts the part until its lowest point is at the platform distance: with Lower at -6 and a
  // distance of 5 it moves up by 11. This has to happen before any faces are copied, because the
  // platform is taken as z = 0 below.
  placed->Translate(0.0f, 0.0f, GetParameters().GetDistanceFromPlatform() - box.Lower[2]);
  std::unique_ptr<TQGM_BasicMesh> support;
  if (Fast) {
    // The cluster analysis needs the whole turned part.
    std::unique_ptr<TQGM_BasicMesh> copy = placed->CreateTransformedMesh();
    support = std::make_unique<TQGM_BasicMesh>();
    // The fast way overwrites the SupportVolume set by EvaluateShape; the other branch leaves that
    // value standing.
    Position.SupportVolume = FastSupportVolume(*copy, angle, *support, Progress, Cancel);
  } else {
    support = CopyOverhangFaces(_faceData->MeshCopy(), placed->Matrix(), angle);
    // Remembers the count before the projection, so that the loop below flattens just the nodes
    // added by it onto the platform plane and leaves the overhang nodes at their height.
    const std::int32_t k = support->GetNodeCount();
    TMeshProjecter::ProjectOntoMesh(support.get(), {0.0f, 0.0f, 0.0f});
    for (std::int32_t i = k; i < support->GetNodeCount(); ++i) support->GetNode(i)->z = 0.0f;
  }
  // Inverts the placement after the lift was added, so the lift is undone together with the
  // rotation. Combined with the face data's inverse matrix, it takes the support out of the turned
  // frame before it is stored.
  TMMatrix back = TMMatrix::CreateInverse(placed->Matrix());
  back.MultiplyLeft(_faceData->InverseMatrix());
  support->Transform(&back);
  Position.SupportMesh = std::move(support);
}

// Without a formula the result is set to 0, which makes positions tie on the first ranking field.
// The parser is shared between positions, so all five variables are set again before each
// evaluation.
void TAngularPositionCalculator::EvaluateFormula(TAngularPosition& Position) {
  if (_formulaParser == nullptr || _formulaParser->IsBlank()) {
    Position.EquationResult = 0.0f;
    Position.HasEquationResult = false;
    return;
  }
  _formulaParser->SetVariable("SA", Position.SupportedArea);
  _formulaParser->SetVariable("SV", Position.SupportVolume);
  _formulaParser->SetVariable("OV", Position.OutboxVolume);
  _formulaParser->SetVariable("PH", Position.PartHeight);
  _formulaParser->SetVariable("CGH", Position.CenterOfGravityHeight);
  Position.EquationResult = static_cast<float>(_formulaParser->Evaluate());
  Position.HasEquationResult = true;
}

// ---------------------------------------------------------------------------
// TAngularPositionBuffer

TAngularPositionBuffer::TAngularPositionBuffer(TAngularPositionCalculator& Calculator)
    : _calculator(&Calculator),
      _cosMinDistance(static_cast<float>(std::cos(static_cast<double>(Calculator.GetParameters().GetMinimaDistanceRad())))) {
  // Lets a changed expression re-rank the buffer at once. The callback captures this, so the
  // buffer must stay at its address while it is registered.
  if (TPartOrientationFormulaParser* parser = Calculator.FormulaParser())
    parser->ExpressionChanged = [this] { EvaluateFormulaAndSort(); };
}

TAngularPositionBuffer::~TAngularPositionBuffer() {
  // Takes the callback back, as it would otherwise run on a destroyed buffer. The calculator and
  // its parser must therefore still exist here.
  if (TPartOrientationFormulaParser* parser = _calculator->FormulaParser()) parser->ExpressionChanged = nullptr;
}

void TAngularPositionBuffer::Append(std::unique_ptr<TAngularPosition> Position) {
  _positions.push_back(std::move(Position));
  // Sort rebuilds the ranking only when the sizes differ. Replacing one position by another keeps
  // the size equal, and without this clear _ranked would still point at the deleted one.
  _ranked.clear();
  _hasPositions = true;
}

void TAngularPositionBuffer::Init() {
  _positions.clear();
  _ranked.clear();
  Append(std::make_unique<TAngularPosition>(TVector3f{0.0f, 0.0f, 0.0f}, 0.0f, 1));
  AddAxisPositions();
}

// Starts from the rotation found by the outbox minimizer and adds turns of 0, 90, -90 and 180
// degrees about X and 90 and -90 about Y, enough to bring each of the six sides of a box to the
// bottom.
void TAngularPositionBuffer::AddAxisPositions() {
  const TVector3f base = _calculator->MinimizeOutboxRotation();
  const TVector3f turns[] = {{0, 0, 0},           {kHalfPi, 0, 0}, {-kHalfPi, 0, 0},
                             {kPi, 0, 0},         {0, kHalfPi, 0}, {0, -kHalfPi, 0}};
  for (const TVector3f& t : turns)
    Append(std::make_unique<TAngularPosition>(TMMatrix::ComposeRotationVectors(base, t), 0.0f, 2));
}

// Adds the candidate when no position of its kind is near, or when it is better than every near
// one, which it then replaces. With near values 5 and 3, a new 4 is refused although it beats the
// 5, while a new 2 removes both. An equal value is refused too.
bool TAngularPositionBuffer::AddMinimum(const TVector3f& Rotation, float Value, std::uint8_t Kind) {
  auto p = std::make_unique<TAngularPosition>(Rotation, Value, Kind);
  // Nearness is judged by the down direction, so rotations that share it count as the same
  // minimum.
  const TVector3f down = TFaceOrientationData::DownDirection(Rotation);
  bool newMinimum = true, replaces = true;
  std::vector<std::int32_t> toDelete;
  for (std::int32_t i = 0; i < GetCount(); ++i) {
    const TAngularPosition& q = *_positions[i];
    // A smaller cosine means a larger angle: for a minimum distance of 10 degrees the limit is
    // about 0.985, so directions 8 degrees apart, at 0.990, count as near.
    if (q.Kind != Kind || Dot(down, TFaceOrientationData::DownDirection(q.Rotation)) < _cosMinDistance) continue;
    newMinimum = false;
    if (Value < q.Value)
      toDelete.push_back(i);
    else
      replaces = false;
  }
  if (!newMinimum && !replaces) return false;
  // Erases from the highest index down, since each erase shifts the later elements and would make
  // larger stored indices wrong.
  if (!newMinimum)
    for (auto it = toDelete.rbegin(); it != toDelete.rend(); ++it) _positions.erase(_positions.begin() + *it);
  Append(std::move(p));
  return true;
}

void TAngularPositionBuffer::SetAreaPoints(std::unique_ptr<TSimplexPointBuffer> Points) {
  _areaPoints = std::move(Points);
}

void TAngularPositionBuffer::SetVolumePoints(std::unique_ptr<TSimplexPointBuffer> Points) {
  _volumePoints = std::move(Points);
}

// The index follows the storage order and not the rank, and it can change when AddMinimum removes
// positions.
TAngularPosition& TAngularPositionBuffer::GetPosition(std::int32_t Index) {
  if (Index < 0 || Index >= GetCount()) throw EGeneralException("invalid array index");
  return *_positions[Index];
}

void TAngularPositionBuffer::SnapToBottom(TVector3f& Rotation, std::int32_t Index) {
  Rotation = GetPosition(Index).Rotation;
  _calculator->SnapToBottom(Rotation);
}

void TAngularPositionBuffer::EvaluateAll(bool Fast) {
  _ranked.clear();
  // The centre of gravity of each position is measured by its job.
  for (std::unique_ptr<TAngularPosition>& p : _positions) {
    if (_progress.IsCancelled()) break;
    // Runs on the calling thread, one position after another, because EvaluateShape works through
    // the calculator's single outbox minimizer and its state.
    _calculator->EvaluateShape(*p);
    // A result from an earlier run no longer fits the new measurements.
    p->HasEquationResult = false;
    // Recorded after EvaluateShape, which may have refined the rotation.
    if (_areaPoints) _areaPoints->AddRotation(p->Rotation, p->SupportedArea);
    if (_volumePoints) _volumePoints->AddRotation(p->Rotation, p->SupportVolume);
  }
  // Sized once before the jobs start and not resized afterwards, as each job holds a reference to
  // its own slot.
  std::vector<std::string> errors(_positions.size());
  {
    TThreadPool pool(TSystemInformation::NumberOfProcessors(), 200);
    for (std::size_t i = 0; i < _positions.size(); ++i)
      pool.AddJob(new TJob_AngularSupportVolume(*_calculator, *_positions[i], Fast, errors[i]));
    // The slots may be read only after the jobs are done; the enclosing block also destroys the
    // pool before that.
    pool.WaitForAll(_progress.GetHandler(), _progress.GetCancelCallback());
  }
  // A failed job is no success: its position would lack its support.
  for (const std::string& e : errors)
    if (!e.empty()) throw EGeneralException(e);
  // The order matters: the parser needs the finished statistics before the formula runs, because
  // an expression may use names such as AVG_SA.
  for (const char* key : kStatisticKeys) ComputeStatistics(key);
  HandStatisticsToParser();
  EvaluateFormulaAndSort();
}

// Works in double and stores the four results in the same named field of the four statistics
// records. With no positions, the start values of max and min and an average of 0 are stored.
void TAngularPositionBuffer::ComputeStatistics(const std::string& Key) {
  double max = -3.4e38, min = 3.4e38, sum = 0.0;
  for (const std::unique_ptr<TAngularPosition>& p : _positions) {
    const double v = *p->GetValueByKey(Key);
    max = std::max(max, v);
    min = std::min(min, v);
    sum += v;
  }
  double avg = sum, stdDev = 0.0;
  const std::size_t count = _positions.size();
  // Uses the sample deviation, dividing by count - 1: for 2, 4 and 6 the average is 4, the squares
  // add up to 8, and 8 / 2 gives a deviation of 2. A single position skips this, keeps its own
  // value as average and has deviation 0.
  if (count >= 2) {
    avg = sum / static_cast<double>(count);
    double squares = 0.0;
    for (const std::unique_ptr<TAngularPosition>& p : _positions) {
      const double d = *p->GetValueByKey(Key) - avg;
      squares += d * d;
    }
    stdDev = std::sqrt(squares / static_cast<double>(count - 1));
  }
  *_statMax.GetValueByKey(Key) = static_cast<float>(max);
  *_statMin.GetValueByKey(Key) = static_cast<float>(min);
  *_statAvg.GetValueByKey(Key) = static_cast<float>(avg);
  *_statStdDev.GetValueByKey(Key) = static_cast<float>(stdDev);
}

// Builds the variable names from a prefix and the short names that EvaluateFormula uses, for
// example MIN_PH for the smallest part height.
void TAngularPositionBuffer::HandStatisticsToParser() {
  TPartOrientationFormulaParser* parser = _calculator->FormulaParser();
  if (parser == nullptr) return;
  const std::pair<const char*, const TAngularPosition*> records[] = {
      {"AVG_", &_statAvg}, {"MIN_", &_statMin}, {"MAX_", &_statMax}, {"STDS_", &_statStdDev}};
  for (const auto& [prefix, r] : records) {
    const std::string p = prefix;
    parser->SetVariable(p + "SA", r->SupportedArea);
    parser->SetVariable(p + "SV", r->SupportVolume);
    parser->SetVariable(p + "OV", r->OutboxVolume);
    parser->SetVariable(p + "PH", r->PartHeight);
    parser->SetVariable(p + "CGH", r->CenterOfGravityHeight);
  }
}

// Also serves as the parser's callback; it reads the stored measurements and repeats no geometry
// work. Results must be in place before Sort, which compares EquationResult first.
void TAngularPositionBuffer::EvaluateFormulaAndSort() {
  for (std::unique_ptr<TAngularPosition>& p : _positions) _calculator->EvaluateFormula(*p);
  ComputeStatistics("EquationResult");
  Sort();
}

void TAngularPositionBuffer::Sort() {
  if (_ranked.size() != _positions.size()) {
    _ranked.clear();
    for (std::unique_ptr<TAngularPosition>& p : _positions) _ranked.push_back(p.get());
  }
  // Stable: equal positions keep their insertion order.
  std::stable_sort(_ranked.begin(), _ranked.end(),
                   [](const TAngularPosition* A, const TAngularPosition* B) { return A->RanksBefore(*B); });
  // Rank 0 is the best position; _positions itself stays in its own order.
  for (std::size_t i = 0; i < _ranked.size(); ++i) _ranked[i]->Rank = static_cast<std::int32_t>(i);
}
