/*
 * Searches for good orientations of one mesh and answers questions about the solutions through C
 * functions. A search builds a new orienter from the current parameters and runs its steps in a
 * fixed sequence; the orienter then stays in the instance as the source for the solution queries
 * until the next search replaces it. Setters and getters work on the parameter record alone and
 * need no search. The export bodies report errors by raising them and leave the result code to the
 * InstanceCall and InstanceQuery wrappers.
 */
#include "lumetracore_impl_partorientator.h"

#include <cmath>

#include "Unit_QGM_Mesh_Placed.h"

namespace {

// 200 with its text as the last error of the instance.
[[noreturn]] void RaiseNoOrientations() {
  ELumetraCoreException e(LUMETRACORE_ERROR_NOORIENTATIONS);
  e.SupplementaryMessage = LumetraCoreErrorText(LUMETRACORE_ERROR_NOORIENTATIONS);
  throw e;
}

// The position in this table is the value stored in the parameters: "arbitrary" is 0, "x" is 1,
// "y" is 2. Setter and getter both rely on it and both have the length 3 written in, so a new
// entry means changing them as well.
const char* const kConstraintTexts[] = {"arbitrary", "x", "y"};

// Passes the value through so that it can stand on the right of an assignment, which is not
// reached when the check raises. Only finiteness is tested; negative and very large values are
// accepted.
float RequireFinite(float value) {
  if (!std::isfinite(value)) RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
  return value;
}

// Pairs a criterion's text with the member of TAngularPosition it compares, so one loop can serve
// all the criteria.
struct TCriterion {
  const char* Text;
  float TAngularPosition::*Measure;
};

// The best solution is the one with the smallest measure, so a criterion where larger is better
// would not fit this table as it is.
constexpr TCriterion kCriteria[] = {{"outbox_volume", &TAngularPosition::OutboxVolume},
                                    {"part_height", &TAngularPosition::PartHeight},
                                    {"support_area", &TAngularPosition::SupportedArea},
                                    {"support_volume", &TAngularPosition::SupportVolume}};

}  // namespace

TLumetraCorePartOrientator::TLumetraCorePartOrientator(std::shared_ptr<TQCContext> context)
    : TLumetraCoreBase(std::move(context)) {
  // The defaults are loaded first so that they cannot overwrite the switch set after them.
  _parameters.LoadDefaults();
  _parameters.UseFastSupportVolume = false;
}

TLumetraCorePartOrientator::~TLumetraCorePartOrientator() = default;

void TLumetraCorePartOrientator::SetRotationAxisConstraint(const char* text) {
  // Must come before the std::string below is built, because building one from a null pointer is
  // undefined.
  CheckPointer(text);
  for (std::uint8_t i = 0; i < 3; ++i)
    if (std::string(text) == kConstraintTexts[i]) {
      _parameters.RotationAxisConstraint = i;
      return;
    }
  RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
}

std::string TLumetraCorePartOrientator::GetRotationAxisConstraint() const {
  const std::uint8_t c = _parameters.RotationAxisConstraint;
  // Parameters() hands out a writable reference, so the stored number is checked before it is used
  // as an index; a value such as 7 reads as "arbitrary".
  return c < 3 ? kConstraintTexts[c] : kConstraintTexts[0];
}

void TLumetraCorePartOrientator::SearchOrientations(TLumetraCoreMesh& mesh) {
  // Dropped before anything that can throw, so solutions of an earlier mesh cannot be mistaken for
  // those of this one.
  _orienter.reset();
  TQGM_BasicMesh* basic = mesh.Mesh().GetBasicMesh();
  // The orienter is stored before its steps run. If a step throws, it stays in place, and later
  // queries answer from what it holds instead of raising the no-orientations error.
  _orienter = std::make_unique<TPartOrienter>(TQGM_PlacedMesh::Create(basic));
  // The parameters are handed over on each search, so changes made since the last one come in
  // here.
  _orienter->Prepare(_parameters);
  _orienter->CalculateFaceOrientations();
  _orienter->MinimizeSupport();
  _orienter->EvaluateAngularPositions();
}

std::int32_t TLumetraCorePartOrientator::GetNumberOfSolutions() const {
  // Gives 0 both before a search and after one without solutions; the other queries tell the two
  // cases apart.
  return _orienter ? _orienter->GetSolutionCount() : 0;
}

// Shared gate of the queries by index. The missing search is tested first, so before a search even
// a bad index answers with the no-orientations error. With 7 solutions, 0 to 6 are valid, while -1
// and 7 are refused. The reference must not be kept across a new search, which destroys the
// orienter.
const TAngularPosition& TLumetraCorePartOrientator::Solution(std::int32_t index) const {
  if (!_orienter) RaiseNoOrientations();
  if (index < 0 || index >= _orienter->GetSolutionCount()) RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
  return *_orienter->GetSolution(index);
}

void TLumetraCorePartOrientator::GetRotationMatrixForSolution(float* matrix, std::int32_t index) const {
  // This call also proves that the orienter exists, which the next line relies on, and it raises
  // before anything is written to the matrix.
  const TAngularPosition& solution = Solution(index);
  const TMMatrix m = _orienter->GetSolutionMatrix(solution);
  // Fills 16 floats with c running fastest: GetField(1, 2) lands in matrix[4 * 1 + 2], that is
  // matrix[6]. The caller must provide room for all 16.
  for (std::int32_t r = 0; r < 4; ++r)
    for (std::int32_t c = 0; c < 4; ++c) matrix[4 * r + c] = m.GetField(r, c);
}

void TLumetraCorePartOrientator::GetInfoForSolution(std::int32_t index, float* outboxVolume, float* partHeight,
                                                    float* supportArea, float* supportVolume) const {
  // A refused index raises here, so the four outputs are then left as they were.
  const TAngularPosition& p = Solution(index);
  *outboxVolume = p.OutboxVolume;
  *partHeight = p.PartHeight;
  *supportArea = p.SupportedArea;
  *supportVolume = p.SupportVolume;
}

// The checks run in a fixed order: no search, then a search without solutions, then an unknown
// criterion. A misspelled criterion is therefore reported only once there are solutions to
// compare.
std::int32_t TLumetraCorePartOrientator::GetIndexForBestSolutionFor(const std::string& criterion) const {
  if (!_orienter) RaiseNoOrientations();
  if (_orienter->GetSolutionCount() == 0) throw EGeneralException("The search found no orientations");
  const TCriterion* found = nullptr;
  for (const TCriterion& c : kCriteria)
    if (criterion == c.Text) found = &c;
  if (found == nullptr) RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
  std::int32_t best = 0;
  // The strict comparison keeps the earliest of equal solutions: measures 8, 5, 5 give index 1.
  // The arrow binds tighter than the member-pointer operator, so found->Measure is taken first and
  // then applied to the solution.
  for (std::int32_t i = 1; i < _orienter->GetSolutionCount(); ++i)
    if (_orienter->GetSolution(i)->*found->Measure < _orienter->GetSolution(best)->*found->Measure) best = i;
  return best;
}

// ---------------------------------------------------------------------------
// Exports

namespace {

TLumetraCorePartOrientator& Orientator(void* handle) { return RequireInstance<TLumetraCorePartOrientator>(handle); }

// The value check sits inside store, so it runs within InstanceCall and after the instance lookup;
// a refused handle is reported before a refused value.
template <class Store>
LumetraCoreResult SetParameter(void* handle, Store&& store) {
  return InstanceCall(handle, [&] { store(Orientator(handle).Parameters()); });
}

// T comes from the output pointer, so read should return that type; the switch getter below casts
// its bool for this reason.
template <class T, class Read>
LumetraCoreResult GetParameter(void* handle, T* out, Read&& read) {
  return InstanceQuery<TLumetraCorePartOrientator>(
      handle, out, [&](TLumetraCorePartOrientator& o) { return read(o.Parameters()); });
}

}  // namespace

LumetraCoreResult lumetracore_partorientator_setsuppportangle(LumetraCore_PartOrientator pPartOrientator,
                                                              float fValue) {
  return SetParameter(pPartOrientator, [&](TPartOrienterParameters& p) { p.SupportAngle = RequireFinite(fValue); });
}
LumetraCoreResult lumetracore_partorientator_getsuppportangle(LumetraCore_PartOrientator pPartOrientator,
                                                              float* pValue) {
  return GetParameter(pPartOrientator, pValue, [](const TPartOrienterParameters& p) { return p.SupportAngle; });
}
LumetraCoreResult lumetracore_partorientator_setsmallestdistancebetweenminima(
    LumetraCore_PartOrientator pPartOrientator, float fValue) {
  return SetParameter(pPartOrientator,
                      [&](TPartOrienterParameters& p) { p.SmallestDistanceBetweenMinima = RequireFinite(fValue); });
}
LumetraCoreResult lumetracore_partorientator_getsmallestdistancebetweenminima(
    LumetraCore_PartOrientator pPartOrientator, float* pValue) {
  return GetParameter(pPartOrientator, pValue,
                      [](const TPartOrienterParameters& p) { return p.SmallestDistanceBetweenMinima; });
}
LumetraCoreResult lumetracore_partorientator_setdistancefromplatform(LumetraCore_PartOrientator pPartOrientator,
                                                                    float fValue) {
  return SetParameter(pPartOrientator,
                      [&](TPartOrienterParameters& p) { p.DistanceFromPlatform = RequireFinite(fValue); });
}
LumetraCoreResult lumetracore_partorientator_getdistancefromplatform(LumetraCore_PartOrientator pPartOrientator,
                                                                    float* pValue) {
  // Reads through the method and not the stored field. After 5 is set with bottom support off this
  // gives 0, although the field holds 5.
  return GetParameter(pPartOrientator, pValue,
                      [](const TPartOrienterParameters& p) { return p.GetDistanceFromPlatform(); });
}
LumetraCoreResult lumetracore_partorientator_setsupportbottomsurface(LumetraCore_PartOrientator pPartOrientator,
                                                                    uint8_t bValue) {
  return SetParameter(pPartOrientator, [&](TPartOrienterParameters& p) { p.SupportBottomSurface = bValue != 0; });
}
LumetraCoreResult lumetracore_partorientator_getsupportbottomsurface(LumetraCore_PartOrientator pPartOrientator,
                                                                    uint8_t* pValue) {
  // The setter reduces the byte to a bool, so a switch set with 7 reads back as 1.
  return GetParameter(pPartOrientator, pValue,
                      [](const TPartOrienterParameters& p) { return static_cast<uint8_t>(p.SupportBottomSurface); });
}
LumetraCoreResult lumetracore_partorientator_setrotationaxisconstraint(LumetraCore_PartOrientator pPartOrientator,
                                                                      const char* pConstraint) {
  return InstanceCall(pPartOrientator, [&] {
    CheckPointer(pConstraint);
    Orientator(pPartOrientator).SetRotationAxisConstraint(pConstraint);
  });
}
LumetraCoreResult lumetracore_partorientator_getrotationaxisconstraint(LumetraCore_PartOrientator pPartOrientator,
                                                                      uint32_t nBufferSize, uint32_t* pNeeded,
                                                                      char* pBuffer) {
  return InstanceCall(pPartOrientator, [&] {
    CheckTextOut(pNeeded, pBuffer);
    WriteTextOut(Orientator(pPartOrientator).GetRotationAxisConstraint(), nBufferSize, pNeeded, pBuffer);
  });
}

LumetraCoreResult lumetracore_partorientator_searchorientations(LumetraCore_PartOrientator pPartOrientator,
                                                               LumetraCore_Mesh pMesh) {
  return InstanceCall(pPartOrientator, [&] {
    // The mesh handle is resolved before the search starts, so a refused one leaves the previous
    // solutions in place.
    TLumetraCoreMesh& mesh = RequireHandle<TLumetraCoreMesh>(pMesh);
    Orientator(pPartOrientator).SearchOrientations(mesh);
  });
}
LumetraCoreResult lumetracore_partorientator_getnumberofsolutions(LumetraCore_PartOrientator pPartOrientator,
                                                                 int32_t* pCount) {
  return InstanceQuery<TLumetraCorePartOrientator>(
      pPartOrientator, pCount, [](TLumetraCorePartOrientator& o) { return o.GetNumberOfSolutions(); });
}
LumetraCoreResult lumetracore_partorientator_getrotationmatrixforsolution(LumetraCore_PartOrientator pPartOrientator,
                                                                         float* pMatrix, int32_t nIndex) {
  return InstanceCall(pPartOrientator, [&] {
    CheckPointer(pMatrix);
    Orientator(pPartOrientator).GetRotationMatrixForSolution(pMatrix, nIndex);
  });
}
LumetraCoreResult lumetracore_partorientator_getinfoforsolution(LumetraCore_PartOrientator pPartOrientator,
                                                               int32_t nIndex, float* pOutboxVolume,
                                                               float* pPartHeight, float* pSupportArea,
                                                               float* pSupportVolume) {
  return InstanceCall(pPartOrientator, [&] {
    // All four pointers are checked before the query, so no output is written when one of them is
    // refused.
    CheckPointer(pOutboxVolume);
    CheckPointer(pPartHeight);
    CheckPointer(pSupportArea);
    CheckPointer(pSupportVolume);
    Orientator(pPartOrientator).GetInfoForSolution(nIndex, pOutboxVolume, pPartHeight, pSupportArea, pSupportVolume);
  });
}
LumetraCoreResult lumetracore_partorientator_getindexforbestsolutionfor(LumetraCore_PartOrientator pPartOrientator,
                                                                       int32_t* pIndex, const char* pCriterion) {
  return InstanceCall(pPartOrientator, [&] {
    CheckPointer(pIndex);
    // Needed before the call below, which turns the text into a std::string.
    CheckPointer(pCriterion);
    *pIndex = Orientator(pPartOrientator).GetIndexForBestSolutionFor(pCriterion);
  });
}
