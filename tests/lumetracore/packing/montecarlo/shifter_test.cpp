// Movability guard, sliding managers and the shift loop of the Monte-Carlo
// shifter, driven through a toy world of one-voxel items in a box.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_MonteCarloPackerShifter.h"

namespace {

class TToyWorld;

// One voxel at Position inside [0, Size) on every axis; walls outside.
class TToyShifter : public TMonteCarloPackerShifter {
 public:
  TToyShifter(TToyWorld* World, std::int32_t Index, TVector3i Position)
      : World(World), Index(Index), Position(Position), VoxelPosition(Position), Guard(this) {}

  TToyWorld* World;
  std::int32_t Index;
  TVector3i Position;       // cell held in the world (moved by CommitStep)
  TVector3i VoxelPosition;  // the own voxel list (moved by MoveVoxels)
  TMonteCarloPackerMovabilityGuard Guard;
  std::int32_t FailedLevel[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  std::map<std::int32_t, std::int32_t> ForcedRecord;  // axis*2+side -> item index
  bool CheckedIn = true;
  bool Pinned = false;
  bool PushesFail = false;
  std::int32_t Draws = 0;
  std::int32_t ForcedLevel = -2;
  TAxisValue Prepared{-1, 0};  // shift in progress answered instead, when not -2

  void SetLevel(std::int32_t L) { _shiftLevel = L; }
  void SetPending(const TVector3i& P) { _pendingShift = P; }

  TMonteCarloPackerMovabilityGuard* GetMovabilityGuard() override { return &Guard; }
  std::int32_t GetFailedShiftLevel(std::int32_t Axis, std::int32_t Direction) override {
    return Direction == 0 ? -1 : FailedLevel[Axis][Direction > 0];
  }
  void RaiseFailedShiftLevel(std::int32_t Axis, std::int32_t Direction, std::int32_t Level) override {
    if (Direction != 0 && Level > FailedLevel[Axis][Direction > 0]) FailedLevel[Axis][Direction > 0] = Level;
  }
  void ResetFailedShiftLevels(std::int32_t Level) override {
    for (auto& a : FailedLevel)
      for (auto& l : a)
        if (l < Level) l = -1;
  }
  bool CanMove(std::int32_t Axis, std::int32_t Direction) override {
    return !Pinned && Guard.IsAllowed(Axis, Direction);
  }
  std::int32_t GetNeighbourCount(std::int32_t Axis, std::int32_t Direction) override {
    return Record(Axis, Direction) == kNone ? 0 : 1;
  }
  std::int32_t GetNeighbourItem(std::int32_t Axis, std::int32_t Direction, std::int32_t I) override {
    return I == 0 ? Record(Axis, Direction) : kNone;
  }
  TMonteCarloPackerShifter* GetShifterByIndex(std::int32_t I) override;
  std::int32_t GetShiftInProgress() override { return ForcedLevel != -2 ? ForcedLevel : _shiftLevel; }
  std::int32_t GetFailureLevel() override { return 3; }
  bool IsCheckedIn() override { return CheckedIn; }
  void UpdateNeighbours() override {}
  bool PrepareStep(std::int32_t Axis, std::int32_t Direction) override {
    Prepared = {Axis, Direction};
    return Record(Axis, Direction) == kNone;
  }
  void CancelStep() override { Prepared = {-1, 0}; }
  void CommitStep() override {
    Position[Prepared.Axis] += Prepared.Value;
    Prepared = {-1, 0};
  }
  void EnsureCheckedIn() override {}
  void MoveVoxels(std::int32_t Axis, std::int32_t Steps) override {
    VoxelPosition[Axis] += Steps;
    if (!CheckedIn) Position[Axis] += Steps;
  }
  void PushNeighbours(std::int32_t Axis, std::int32_t Amount) override;
  std::int32_t Random(std::int32_t N) override {
    ++Draws;
    return TMonteCarloPackerShifter::Random(N);
  }

  static constexpr std::int32_t kNone = -1000;
  std::int32_t Record(std::int32_t Axis, std::int32_t Direction);
};

class TToyWorld {
 public:
  explicit TToyWorld(std::int32_t Size) : Size(Size) {}
  TToyShifter& Add(TVector3i P) {
    Items.push_back(std::make_unique<TToyShifter>(this, static_cast<std::int32_t>(Items.size()), P));
    return *Items.back();
  }
  std::int32_t At(const TVector3i& P) const {
    for (const auto& i : Items)
      if (i->Position == P) return i->Index;
    return -1;
  }
  std::int32_t Size;
  std::vector<std::unique_ptr<TToyShifter>> Items;
};

TMonteCarloPackerShifter* TToyShifter::GetShifterByIndex(std::int32_t I) { return World->Items.at(I).get(); }

std::int32_t TToyShifter::Record(std::int32_t Axis, std::int32_t Direction) {
  const auto forced = ForcedRecord.find(Axis * 2 + (Direction > 0));
  if (forced != ForcedRecord.end()) return forced->second;
  TVector3i next = Position;
  next[Axis] += Direction > 0 ? 1 : -1;
  if (next[Axis] < 0) return -10 - Axis;
  if (next[Axis] >= World->Size) return -20 - Axis;
  const std::int32_t hit = World->At(next);
  return hit >= 0 ? hit : kNone;
}

void TToyShifter::PushNeighbours(std::int32_t Axis, std::int32_t Amount) {
  const std::int32_t n = Record(Axis, Amount);
  if (!PushesFail && n >= 0 && World->Items[n]->GetShiftInProgress() == -1)
    World->Items[n]->ShiftAxis(Axis, Amount > 0 ? 1 : -1, ShiftLevel());
}

// Pusher at From (level 2, pending Pending) starts the pushed element at To
// sliding on its manager of Axis.
struct TPush {
  TToyShifter& Pusher;
  TToyShifter& Pushed;
  TMonteCarloPackerSlidingManager& Manager;
};
TPush BeginPush(TToyWorld& W, TVector3i From, TVector3i To, TVector3i Pending, std::int32_t Axis) {
  TToyShifter& pusher = W.Add(From);
  TToyShifter& pushed = W.Add(To);
  pusher.SetLevel(2);
  pusher.SetPending(Pending);
  TMonteCarloPackerSlidingManager& m = pushed.Guard.SlidingManager(Axis);
  m.BeginSliding(&pusher);
  return {pusher, pushed, m};
}

}  // namespace

TEST(MovabilityGuard, ReversalKeepsOnlyTheLatestDirection) {
  TToyWorld w(4);
  TMonteCarloPackerMovabilityGuard& g = w.Add({0, 0, 0}).Guard;
  EXPECT_FALSE(g.IsAllowed(0, 0));
  EXPECT_TRUE(g.IsAllowed(0, 1));
  EXPECT_TRUE(g.IsAllowed(0, -1));
  g.Update(0, +3);
  EXPECT_EQ(g.Direction()[0], 1);
  g.Update(0, -1);
  EXPECT_EQ(g.Direction()[0], -1);
  EXPECT_FALSE(g.IsAllowed(0, +1));
  EXPECT_TRUE(g.IsAllowed(0, -2));
  g.Update(0, +5);  // no longer free: ignored
  EXPECT_EQ(g.Direction()[0], -1);
  EXPECT_TRUE(g.IsAllowed(1, 1));  // other axes untouched
  g.Reset();
  EXPECT_TRUE(g.IsAllowed(0, +1));
}

TEST(SlidingManager, ResetKeepsStateUpToItsHighestLevel) {
  TToyWorld w(8);
  TToyShifter& pusher = w.Add({1, 1, 1});
  TToyShifter& pushed = w.Add({2, 1, 1});
  TMonteCarloPackerSlidingManager& m = pushed.Guard.SlidingManager(0);
  EXPECT_EQ(m.Level(), -1);
  EXPECT_EQ(m.MaxLevel(), -1);

  pusher.SetLevel(6);
  pusher.SetPending({3, 0, 2});
  m.BeginSliding(&pusher);
  EXPECT_EQ(m.Level(), 5);
  EXPECT_EQ(m.MaxLevel(), 5);
  EXPECT_EQ(m.Pusher(), &pusher);
  EXPECT_EQ(m.ForbiddenDirection(), (TVector3i{0, 0, 1}));
  EXPECT_EQ(m.GetSlideDirection()[0], 0);
  EXPECT_EQ(m.GetSlideDirection()[2], -1);
  m.SetEscalated(true);

  m.Reset(5);  // MaxLevel 5: kept
  EXPECT_EQ(m.Level(), 5);
  EXPECT_EQ(m.Pusher(), &pusher);
  m.Reset(6);  // cleared, Escalated stays
  EXPECT_EQ(m.Level(), -1);
  EXPECT_EQ(m.MaxLevel(), -1);
  EXPECT_EQ(m.Pusher(), nullptr);
  EXPECT_EQ(m.GetSlideDirection(), (TVector3i{0, 0, 0}));
  EXPECT_EQ(m.ForbiddenDirection(), (TVector3i{0, 0, 0}));
  EXPECT_TRUE(m.Escalated());
  m.Reset(TMonteCarloPackerSlidingManager::FullReset);
  EXPECT_FALSE(m.Escalated());
}

TEST(SlidingManager, FirstSlideTurnsAwayFromThePendingShift) {
  // The pusher is pending (0, 3, 0) and pushes along z: y is forbidden, the
  // pushed element slides toward -y and draws one side on x.
  TToyWorld w(8);
  TPush p = BeginPush(w, {3, 3, 2}, {3, 3, 3}, {0, 3, 0}, 2);
  TToyShifter& pusher = p.Pusher;
  TToyShifter& pushed = p.Pushed;
  TMonteCarloPackerSlidingManager& m = p.Manager;
  EXPECT_EQ(m.ForbiddenDirection(), (TVector3i{0, 1, 0}));
  EXPECT_EQ(m.GetSlideDirection()[1], -1);
  EXPECT_EQ(m.GetSlideDirection()[2], 0);
  EXPECT_NE(m.GetSlideDirection()[0], 0);
  EXPECT_EQ(pushed.Draws, 1);
  EXPECT_EQ(m.AlternateDirection()[1], -1);
  EXPECT_EQ(m.AlternateDirection()[0], -m.GetSlideDirection()[0]);

  // The guarded element's own direction wins over a draw.
  TToyShifter& other = w.Add({5, 5, 5});
  other.Guard.Update(0, -2);
  other.Guard.SlidingManager(2).BeginSliding(&pusher);
  EXPECT_EQ(other.Guard.SlidingManager(2).GetSlideDirection(), (TVector3i{-1, -1, 0}));
  EXPECT_EQ(other.Draws, 0);

  // A later push pending on x and y forbids both: the slide turns fully back.
  pusher.SetPending({2, 1, 1});
  m.BeginSliding(&pusher);
  EXPECT_EQ(m.GetSlideDirection(), (TVector3i{-1, -1, 0}));
  EXPECT_EQ(m.AlternateDirection(), (TVector3i{-1, -1, 0}));
}

TEST(MaskDirection, ClearsMaskedComponentsOfDiagonals) {
  struct TCase {
    TVector3i V, M, Expected;
  };
  const TCase cases[] = {
      {{1, 1, 0}, {1, 0, 0}, {0, 1, 0}},   // diagonal, one masked
      {{1, 1, 0}, {1, 1, 0}, {1, 1, 0}},   // all masked: V stays
      {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}},   // a single axis is never masked
      {{-1, 1, 1}, {0, 0, 5}, {-1, 1, 0}},
  };
  for (const TCase& c : cases) EXPECT_EQ(MaskDirection(c.V, c.M), c.Expected);
}

TEST(Shifter, ShiftVectorMovesIntoFreeSpaceAndStopsAtWalls) {
  TToyWorld w(6);
  TToyShifter& a = w.Add({1, 1, 1});
  TVector3i got{9, 9, 9};
  a.ShiftVector(got, {2, 0, 0}, 0);
  EXPECT_EQ(got, (TVector3i{2, 0, 0}));
  EXPECT_EQ(a.Position, (TVector3i{3, 1, 1}));
  EXPECT_EQ(a.VoxelPosition, a.Position);
  EXPECT_EQ(a.ShiftLevel(), -1);
  EXPECT_EQ(a.PendingShift(), (TVector3i{0, 0, 0}));

  // The request runs past the upper wall on y: only the room there is taken.
  a.ShiftVector(got, {0, 10, -1}, 0);
  EXPECT_EQ(got, (TVector3i{0, 4, -1}));
  EXPECT_EQ(a.Position, (TVector3i{3, 5, 0}));
}

TEST(Shifter, LevelZeroTowardANeighbourAchievesNothing) {
  TToyWorld w(6);
  TToyShifter& a = w.Add({1, 1, 1});
  TToyShifter& b = w.Add({2, 1, 1});
  TVector3i got{9, 9, 9};
  a.ShiftVector(got, {3, 0, 0}, 0);
  EXPECT_EQ(got, (TVector3i{0, 0, 0}));
  EXPECT_EQ(a.Position, (TVector3i{1, 1, 1}));
  EXPECT_EQ(b.Position, (TVector3i{2, 1, 1}));
  EXPECT_EQ(a.Draws, 0);

  // At level 1 the neighbour is pushed ahead.
  a.ShiftVector(got, {2, 0, 0}, 1);
  EXPECT_EQ(got, (TVector3i{2, 0, 0}));
  EXPECT_EQ(a.Position, (TVector3i{3, 1, 1}));
  EXPECT_EQ(b.Position, (TVector3i{4, 1, 1}));
}

TEST(Shifter, NoMovableDirectionDrawsNothing) {
  TToyWorld w(6);
  TToyShifter& a = w.Add({1, 1, 1});
  a.Pinned = true;
  TVector3i got{9, 9, 9};
  a.ShiftVector(got, {3, -2, 1}, 2);
  EXPECT_EQ(got, (TVector3i{0, 0, 0}));
  EXPECT_EQ(a.Draws, 0);
  EXPECT_EQ(a.ChooseAxis({0, 0, 0}), -1);
  EXPECT_EQ(a.Draws, 0);

  // A guard that saw the element reverse on x forbids the old direction.
  TToyShifter& b = w.Add({3, 3, 3});
  b.Guard.Update(0, 1);
  b.Guard.Update(0, -1);
  b.ShiftVector(got, {2, 0, 0}, 0);
  EXPECT_EQ(got, (TVector3i{0, 0, 0}));
  EXPECT_EQ(b.Draws, 0);
}

TEST(Shifter, ChooseAxisPrefersFreeDirections) {
  TToyWorld w(6);
  TToyShifter& a = w.Add({1, 1, 1});
  w.Add({2, 1, 1});  // blocks +x
  for (int i = 0; i < 20; ++i) EXPECT_EQ(a.ChooseAxis({5, 1, 0}), 1);
  // With nothing free, every axis counts by its amount.
  a.Pinned = true;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(a.ChooseAxis({0, 0, -4}), 2);
  EXPECT_EQ(a.Draws, 40);
}

TEST(Shifter, ElementsOutsideTheRasterMoveTheWholeRequest) {
  TToyWorld w(4);
  TToyShifter& a = w.Add({1, 1, 1});
  a.CheckedIn = false;
  EXPECT_EQ(a.StepAlong(0, 7), 7);
  EXPECT_EQ(a.VoxelPosition, (TVector3i{8, 1, 1}));
}

TEST(Shifter, PushChecksFollowTheNeighbourRecords) {
  TToyWorld w(6);
  TToyShifter& a = w.Add({1, 1, 1});
  TToyShifter& b = w.Add({2, 1, 1});
  EXPECT_FALSE(a.CheckMove(0, 1, 0, {0, 0, 0}, true));  // level 0: the neighbour blocks
  EXPECT_TRUE(a.CheckMove(0, 1, 1, {0, 0, 0}, true));   // level 1: the neighbour can yield
  b.Pinned = true;
  EXPECT_FALSE(a.CheckMove(0, 1, 1, {0, 0, 0}, true));
  // A wall record fails the chain; a record -1 is an error.
  TToyShifter& c = w.Add({0, 4, 4});
  EXPECT_FALSE(c.CheckMove(0, -1, 1, {0, 0, 0}, true));
  c.ForcedRecord[1] = -1;
  EXPECT_THROW(c.CheckMove(0, 1, 1, {0, 0, 0}, true), EGeneralException);
  try {
    c.CheckMove(0, 1, 1, {0, 0, 0}, true);
  } catch (const EGeneralException& e) {
    EXPECT_STREQ(e.what(), "Invalid item ID.");
  }
  EXPECT_EQ(c.ShiftLevel(), -1);
  // A busy element answers only for its own level.
  b.Pinned = false;
  b.ForcedLevel = 2;
  EXPECT_FALSE(b.CheckMove(0, 1, 1, {0, 0, 0}, true));
  EXPECT_TRUE(b.CanYield(0, 1, 2, {0, 0, 0}));
  EXPECT_FALSE(b.CanYield(0, 1, 1, {0, 0, 0}));
}

TEST(Shifter, FailedLevelsBlockPushesAndSideEscape) {
  TToyWorld w(6);
  TToyShifter& a = w.Add({2, 2, 2});
  EXPECT_TRUE(a.CanPush(0, 1, 1));
  a.RaiseFailedShiftLevel(0, 1, 3);
  EXPECT_FALSE(a.CanPush(0, 1, 3));
  EXPECT_TRUE(a.CanPush(0, 1, 4));
  // Side escape along z: y and x are both open until all four sides fail.
  EXPECT_TRUE(a.CanMoveAside(2, 3, {0, 0, 0}));
  for (std::int32_t k = 0; k < 2; ++k)
    for (std::int32_t d : {-1, 1}) a.RaiseFailedShiftLevel(k, d, 3);
  EXPECT_FALSE(a.CanMoveAside(2, 3, {0, 0, 0}));
  // A given direction V asks only for the sides opposite to it.
  a.ResetFailedShiftLevels(4);
  a.RaiseFailedShiftLevel(1, -1, 3);
  EXPECT_FALSE(a.CanMoveAside(2, 3, {0, 1, 7}));
  EXPECT_TRUE(a.CanMoveAside(2, 3, {0, -1, 7}));
}

TEST(SlidingManager, NextSlideDirectionTakesAReachableSide) {
  // Pushed along x with nothing forbidden: after a failed slide the manager
  // moves to another side and counts the attempt.
  TToyWorld w(8);
  TPush p = BeginPush(w, {2, 4, 4}, {3, 4, 4}, {1, 0, 0}, 0);
  TToyShifter& pushed = p.Pushed;
  TMonteCarloPackerSlidingManager& m = p.Manager;
  const TVector3i first = m.GetSlideDirection();
  EXPECT_EQ(first[0], 0);
  m.NextSlideDirection();
  EXPECT_EQ(m.Attempts(), 1);
  EXPECT_FALSE(m.Exhausted());
  EXPECT_EQ(m.GetSlideDirection()[0], 0);
  EXPECT_EQ(std::abs(m.LastCandidate()[0]) + std::abs(m.LastCandidate()[1]) + std::abs(m.LastCandidate()[2]), 1);

  // With every side failed the manager falls back and is exhausted.
  for (std::int32_t k = 1; k < 3; ++k)
    for (std::int32_t d : {-1, 1}) pushed.RaiseFailedShiftLevel(k, d, 5);
  m.NextSlideDirection();
  EXPECT_TRUE(m.Exhausted());
  EXPECT_EQ(m.GetSlideDirection()[1], m.AlternateDirection()[1]);
}

TEST(Shifter, APushThatFreesNothingEndsTheShift) {
  // The neighbour could yield but the push moves nothing: the shift must end
  // instead of retrying the same blocked step for ever.
  TToyWorld w(6);
  TToyShifter& a = w.Add({1, 1, 1});
  TToyShifter& b = w.Add({2, 1, 1});
  a.PushesFail = true;
  TVector3i got{9, 9, 9};
  a.ShiftVector(got, {2, 0, 0}, 1);
  EXPECT_EQ(got, (TVector3i{0, 0, 0}));
  EXPECT_EQ(a.Position, (TVector3i{1, 1, 1}));
  EXPECT_EQ(b.Position, (TVector3i{2, 1, 1}));
  EXPECT_EQ(a.ShiftLevel(), -1);
}

TEST(Shifter, ChooseAxisTakesExtremeRequests) {
  TToyWorld w(6);
  TToyShifter& a = w.Add({1, 1, 1});
  const std::int32_t big = 2147483647;
  for (int i = 0; i < 10; ++i) {
    const std::int32_t k = a.ChooseAxis({big, -big, big});
    EXPECT_GE(k, 0);
    EXPECT_LE(k, 2);
  }
}
