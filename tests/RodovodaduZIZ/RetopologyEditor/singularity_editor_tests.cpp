// Singularity editor: moves collected from the requested targets, engine
// records copied in, move results applied, and pairs that met and vanished
// marked cancelled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Foundation/capture.h"
#include "RetopologyEditor/singularity_editor.h"
#include "RetopologyEditor/task_manager.h"

using Nomo::RetopologyEngineBase;
using Nomo::SingularityEditor;
using foundation_test::Capture;

namespace {

RetopologyEngineBase::Singularity record(int vertex, int valence) {
  RetopologyEngineBase::Singularity s;
  s.vertex = vertex;
  s.valence = valence;
  s.position = Nomo::GePoint3<float>(static_cast<float>(vertex), 0.0f, 0.0f);
  return s;
}

// Singularities of valence 3 at vertex 1 and 5 at vertex 4.
const std::vector<RetopologyEngineBase::Singularity> kPair = {record(1, 3), record(4, 5)};

}  // namespace

TEST(SingularityEditor, WithoutTargetsRecordsAreCopiedAndNoMoveIsCollected) {
  SingularityEditor editor;
  EXPECT_FALSE(editor.update_from_engine(kPair));
  ASSERT_EQ(editor.size(), 2);
  EXPECT_EQ(editor.entry(1).vertex, 4);
  EXPECT_EQ(editor.valence_of(1), 5);
  EXPECT_EQ(editor.entry(1).target, -1);
  EXPECT_EQ(editor.entry(1).valence_after_move, -1);
  EXPECT_EQ(editor.entry(1).moved, 1);
  std::vector<int> sources = {9}, targets = {9};
  editor.collect_moves(sources, targets);
  EXPECT_TRUE(sources.empty());
  EXPECT_TRUE(targets.empty());
  editor.clear();
  EXPECT_EQ(editor.size(), 0);
}

TEST(SingularityEditor, AMoveOntoItsOwnVertexIsNoMove) {
  SingularityEditor editor;
  editor.set_targets({-1, 1, -1, -1, -1});  // vertex 1 "moves" to itself
  EXPECT_TRUE(editor.update_from_engine(kPair));
  std::vector<int> sources, targets;
  editor.collect_moves(sources, targets);
  EXPECT_TRUE(sources.empty());
  editor.apply_move_results({});  // no result expected for it
  EXPECT_EQ(editor.entry(0).cancelled, 0);
}

TEST(SingularityEditor, AMovedSingularityThatVanishesCancelsWithTheOneItMet) {
  struct Case {
    int reported_valence;
    bool cancelled;
  } cases[] = {{4, true}, {3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported_valence);
    SingularityEditor editor;
    editor.set_targets({-1, 4, -1, -1, -1});  // the valence 3 at 1 goes onto the valence 5 at 4
    ASSERT_TRUE(editor.update_from_engine(kPair));
    std::vector<int> sources, targets;
    editor.collect_moves(sources, targets);
    EXPECT_EQ(sources, std::vector<int>{1});
    EXPECT_EQ(targets, std::vector<int>{4});
    editor.apply_move_results({{true, c.reported_valence}});
    EXPECT_EQ(editor.entry(0).valence_after_move, c.reported_valence);
    EXPECT_EQ(editor.entry(0).cancelled != 0, c.cancelled);
    EXPECT_EQ(editor.entry(1).cancelled != 0, c.cancelled);
    // The targets outlive a clear and come back with the next field.
    editor.clear();
    EXPECT_TRUE(editor.update_from_engine(kPair));
    EXPECT_EQ(editor.entry(0).target, 4);
  }
}

TEST(SingularityEditor, MoveResultsThatDoNotMatchTheMovesAreAssertions) {
  Nomo::TaskManager assertions_throw;  // switches assertions to throwing
  struct Case {
    std::vector<RetopologyEngineBase::SingularityMoveResult> results;
    const char* assertion;
  } cases[] = {{{{true, 4}, {true, 4}}, "index == size(results)"}, {{}, "index < size(results)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assertion);
    SingularityEditor editor;
    editor.set_targets({-1, 4});
    ASSERT_TRUE(editor.update_from_engine(kPair));
    Capture capture;
    EXPECT_ANY_THROW(editor.apply_move_results(c.results));
    EXPECT_NE(capture.text().find(c.assertion), std::string::npos) << capture.text();
  }
}
