// The engine interface's own state keeping, through a small scripted engine:
// the factory, the input copy, the singularity moves, the cross-field flag
// and compute_quads' field-first rule.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../Foundation/capture.h"
#include "Decimation/mesh_decimation_mapping.h"
#include "RetopologyEngines/retopology_engine_base.h"

using Nomo::MeshTopology;
using Nomo::RetopologyEngineBase;
using Result = RetopologyEngineBase::Result;
using foundation_test::Capture;
using foundation_test::ThrowingAsserts;

namespace {

// Non-throwing assertions for one scope (they print and go on).
class QuietAsserts {
 public:
  // The constructor saves the flag's current value and the destructor writes it back, so the
  // previous mode returns even when a failed ASSERT leaves the test early.
  QuietAsserts() : _was(Nomo::Message::throw_on_assert()) { Nomo::Message::set_throw_on_assert(false); }
  ~QuietAsserts() { Nomo::Message::set_throw_on_assert(_was); }

 private:
  bool _was;
};

// Adds one value of its own so a test can see whether the caller's parameters reach the engine.
// clone() copies the whole object, value included.
struct ScriptParameters : RetopologyEngineBase::Parameters {
  int value = 7;
  std::unique_ptr<Parameters> clone() const override { return std::make_unique<ScriptParameters>(*this); }
};

// Logs every slot call; each slot answers with its scripted result.
class ScriptEngine : public RetopologyEngineBase {
 public:
  // Slot names in call order. The tests compare the whole list, so an extra, missing or reordered
  // call from the base shows up as a mismatch.
  std::vector<std::string> log;
  // A default Result has code 0, so each slot succeeds until a test scripts something else.
  Result input_result, curves_result, symmetry_result, proxy_result, field_result, crosses_result,
      singularities_result, quads_result;
  bool interrupt_during_field = false;  // the field computation asks its interrupter to stop
  // Keeps the address and not a copy, so a test can tell whether the base passed its own stored
  // mesh or the caller's.
  const MeshTopology* mesh_seen = nullptr;
  int parameter_value_seen = 0;

  // The base's fields as the engine sees them.
  std::vector<int> move_sources() const { return _singularity_move_sources; }
  std::vector<int> move_targets() const { return _singularity_move_targets; }
  // Writes the base's chains directly because none of the slots below fills them. It lets a test
  // check what set_input_mesh does to them.
  void set_symmetry_chains(std::vector<std::vector<int>> chains) { _symmetry_cut_chains = std::move(chains); }

 protected:
  int engine_get_type() const override { return 1; }
  Result engine_set_input_mesh(const MeshTopology& mesh) override {
    log.push_back("input");
    mesh_seen = &mesh;
    return input_result;
  }
  Result engine_set_curves(const std::vector<std::vector<int>>&) override {
    log.push_back("curves");
    return curves_result;
  }
  Result engine_set_symmetry_curves(const std::vector<std::vector<int>>&) override {
    log.push_back("symmetry");
    return symmetry_result;
  }
  Result engine_convert_parameters_to_proxy(const Nomo::MeshDecimationMapping&, const MeshTopology&,
                                            Parameters&) override {
    log.push_back("proxy");
    return proxy_result;
  }
  Result engine_compute_cross_field(const Parameters& parameters) override {
    log.push_back("field");
    // The cast is unchecked: whoever calls compute_cross_field or compute_quads on this engine
    // must pass a ScriptParameters.
    parameter_value_seen = static_cast<const ScriptParameters&>(parameters).value;
    // Answers with one entry per pending move, whatever field_result says. With moves {0, 1} to
    // {2, 3} this leaves two entries, which the input mesh test later expects to be kept or
    // cleared.
    _singularity_move_results.assign(_singularity_move_sources.size(), {true, 4});
    // The request is raised while the slot runs, so the base sees a successful result together
    // with an interrupt. The null check is needed because many tests set no interrupter.
    if (interrupt_during_field && _interrupter != nullptr) _interrupter->request_interrupt();
    return field_result;
  }
  Result engine_get_cross_field(std::vector<Cross>&) override {
    log.push_back("crosses");
    return crosses_result;
  }
  Result engine_get_singularities(std::vector<Singularity>&) override {
    log.push_back("singularities");
    return singularities_result;
  }
  Result engine_compute_quads(const Parameters&, const std::vector<int>&, MeshTopology& quads) override {
    log.push_back("quads");
    // The vertex marks that the slot ran: a caller's empty mesh ends with one vertex if the base
    // got this far and with none if it stopped at the field.
    quads.add_vertex({1, 2, 3});
    return quads_result;
  }
};

// Code, detail and message are all filled in, so the comparison notices if the base passes on the
// code but loses the rest.
const Result kFailure{3, 5, "engine refused"};

// Two triangles sharing an edge:  2---3
//                                 | \ |
//                                 0---1
MeshTopology two_triangles() {
  MeshTopology m;
  m.add_vertex({0, 0, 0});
  m.add_vertex({1, 0, 0});
  m.add_vertex({0, 1, 0});
  m.add_vertex({1, 1, 0});
  // Both faces run counter-clockwise, so they cross the shared edge in opposite directions: 1 to 2
  // in the first, 2 to 1 in the second.
  const int a[] = {0, 1, 2}, b[] = {1, 3, 2};
  m.add_face(3, a);
  m.add_face(3, b);
  return m;
}

// Compares field by field with EXPECT, so one run reports each field that differs.
void expect_same_result(const Result& got, const Result& want) {
  EXPECT_EQ(got.code, want.code);
  EXPECT_EQ(got.detail, want.detail);
  EXPECT_EQ(got.message, want.message);
}

}  // namespace

TEST(RetopologyEngineBase, SupportedTypesAreZeroToTwo) {
  // The values -1 and 3 sit just outside the two ends of the supported range, so an off-by-one at
  // either end fails here.
  const struct {
    int type;
    bool supported;
  } cases[] = {{-1, false}, {0, true}, {1, true}, {2, true}, {3, false}, {1000, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(RetopologyEngineBase::is_retopology_engine_supported(c.type), c.supported) << c.type;
  }
}

TEST(RetopologyEngineBase, UnsupportedTypeReportsTheAssertionAndYieldsNoEngine) {
  for (int type : {3, -1}) {
    QuietAsserts quiet;
    Capture capture;
    // With printing assertions the factory carries on past the failed check, so it has to return
    // null by itself.
    EXPECT_EQ(RetopologyEngineBase::create_retopology_engine(type), nullptr) << type;
    // The message quotes the asserted expression, so rewording that condition in the factory means
    // changing this text too.
    EXPECT_NE(capture.text().find("Assert is_retopology_engine_supported(type) in file"), std::string::npos);
    for (const auto& line : capture.lines()) EXPECT_EQ(line.first, Nomo::Message::PRINT_ASSERT);
  }
  ThrowingAsserts throwing;
  Capture capture;
  // In throwing mode the assertion leaves the factory as an exception of type int, so no pointer
  // is returned at all.
  EXPECT_THROW(RetopologyEngineBase::create_retopology_engine(3), int);
}

TEST(RetopologyEngineBase, SupportedTypeYieldsItsEngineOrNoneWhenItsClassIsNotBuilt) {
  for (int type : {0, 1, 2}) {
    QuietAsserts quiet;
    Capture capture;
    std::unique_ptr<RetopologyEngineBase> engine = RetopologyEngineBase::create_retopology_engine(type);
    // Holds in both outcomes below: a supported type passes the range check even if no engine can
    // be made for it.
    EXPECT_EQ(capture.text().find("is_retopology_engine_supported"), std::string::npos);
    if (engine) {
      EXPECT_EQ(engine->get_type(), type);
      EXPECT_FALSE(engine->cross_field_computed());
      EXPECT_EQ(engine->interrupter(), nullptr);
    } else {
      EXPECT_NE(capture.text().find("Assert false in file"), std::string::npos) << type;
    }
  }
}

TEST(RetopologyEngineBase, SingularityMovesOfUnequalLengthAreAssertedAndRefused) {
  ScriptEngine engine;
  // A valid pair of lists goes in first, so the checks at the end can show that the refused calls
  // left {4} and {5} in place.
  ASSERT_EQ(engine.set_singularity_moves({4}, {5}).code, 0);
  {
    ThrowingAsserts throwing;
    Capture capture;
    EXPECT_THROW(engine.set_singularity_moves({1, 2}, {3, 4, 5}), int);
    EXPECT_NE(capture.text().find("Assert src_vertices.size() == dst_vertices.size() in file"), std::string::npos);
  }
  {
    // Where assertions only print, the lists never reach the engine.
    QuietAsserts quiet;
    Capture capture;
    EXPECT_EQ(engine.set_singularity_moves({1, 2}, {3, 4, 5}).code, 3);
    EXPECT_NE(capture.text().find("src_vertices.size() == dst_vertices.size()"), std::string::npos);
  }
  EXPECT_EQ(engine.move_sources(), std::vector<int>({4}));
  EXPECT_EQ(engine.move_targets(), std::vector<int>({5}));
  EXPECT_TRUE(engine.log.empty());
}

TEST(RetopologyEngineBase, NewMovesOrEmptyMovesClearTheCrossField) {
  ScriptEngine engine;
  ScriptParameters parameters;
  ASSERT_EQ(engine.compute_cross_field(parameters).code, 0);
  ASSERT_TRUE(engine.cross_field_computed());
  // Two empty lists have equal length and are accepted. They still drop the field, since a field
  // computed with earlier moves no longer matches.
  expect_same_result(engine.set_singularity_moves({}, {}), Result());
  EXPECT_FALSE(engine.cross_field_computed());

  // This second computation passes without an assertion because the empty moves reset the flag.
  ASSERT_EQ(engine.compute_cross_field(parameters).code, 0);
  ASSERT_EQ(engine.set_singularity_moves({0, 1}, {3, 2}).code, 0);
  EXPECT_FALSE(engine.cross_field_computed());
  EXPECT_EQ(engine.move_sources(), std::vector<int>({0, 1}));
  EXPECT_EQ(engine.move_targets(), std::vector<int>({3, 2}));
  EXPECT_EQ(engine.log, std::vector<std::string>({"field", "field"}));  // the engine is not called for moves
}

TEST(RetopologyEngineBase, SecondCrossFieldIsAsserted) {
  ScriptEngine engine;
  ScriptParameters parameters;
  ASSERT_EQ(engine.compute_cross_field(parameters).code, 0);
  ThrowingAsserts throwing;
  Capture capture;
  EXPECT_THROW(engine.compute_cross_field(parameters), int);
  EXPECT_NE(capture.text().find("Assert ! _cross_field_computed in file"), std::string::npos);
  // A single entry shows that the assertion fires before the slot is called, so the engine does
  // not repeat the work.
  EXPECT_EQ(engine.log, std::vector<std::string>({"field"}));
}

TEST(RetopologyEngineBase, CrossFieldFlagFollowsResultAndInterrupt) {
  // The third row separates the result from the flag: the slot reports success, yet an interrupt
  // during the computation keeps the field from counting.
  const struct {
    const char* name;
    Result field;
    bool interrupt;
    bool computed;
  } cases[] = {
      {"success", Result(), false, true},
      {"failure", kFailure, false, false},
      {"interrupted success", Result(), true, false},
  };
  for (const auto& c : cases) {
    ScriptEngine engine;
    Nomo::Interrupter interrupter;
    engine.set_interrupter(&interrupter);
    engine.field_result = c.field;
    engine.interrupt_during_field = c.interrupt;
    ScriptParameters parameters;
    parameters.value = 11;
    // The slot's result comes back unchanged even after an interrupt, so code 0 alone does not
    // tell a caller that a field exists; cross_field_computed() does.
    expect_same_result(engine.compute_cross_field(parameters), c.field);
    EXPECT_EQ(engine.cross_field_computed(), c.computed) << c.name;
    EXPECT_EQ(engine.parameter_value_seen, 11);
    if (!c.computed) {
      // A field that did not come out may be computed again without assertion.
      ThrowingAsserts throwing;
      EXPECT_NO_THROW(engine.compute_cross_field(parameters)) << c.name;
    }
  }
}

TEST(RetopologyEngineBase, ComputeQuadsComputesAMissingFieldFirst) {
  // Each log covers the whole life of the engine. In the "field present" row the "field" entry
  // comes from the test's own call, so compute_quads adds just "quads"; in the "field missing" row
  // it adds both.
  const struct {
    const char* name;
    Result field;
    bool field_first;  // field already computed before compute_quads
    bool interrupt;    // interrupt requested before compute_quads
    std::vector<std::string> log;
    Result expected;
    int quad_vertices;
  } cases[] = {
      {"field missing", Result(), false, false, {"field", "quads"}, Result(), 1},
      {"field present", Result(), true, false, {"field", "quads"}, Result(), 1},
      {"field fails", kFailure, false, false, {"field"}, kFailure, 0},
      {"interrupted", Result(), false, true, {"field"}, Result(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptEngine engine;
    Nomo::Interrupter interrupter;
    engine.set_interrupter(&interrupter);
    engine.field_result = c.field;
    ScriptParameters parameters;
    if (c.field_first) {
      ASSERT_EQ(engine.compute_cross_field(parameters).code, 0);
    }
    // A request made beforehand does not keep the field slot from running. The base calls it,
    // leaves the flag unset and skips the quads slot, returning the field's successful result with
    // an empty mesh.
    if (c.interrupt) interrupter.request_interrupt();
    MeshTopology quads;
    expect_same_result(engine.compute_quads(parameters, {}, quads), c.expected);
    EXPECT_EQ(engine.log, c.log);
    EXPECT_EQ(quads.num_vertices(), c.quad_vertices);
    // The flag ends up set whether the field was computed by the test or by compute_quads, and
    // stays unset after a failure or an interrupt.
    EXPECT_EQ(engine.cross_field_computed(), c.expected.code == 0 && !c.interrupt);
  }
}

TEST(RetopologyEngineBase, SetInputMeshKeepsStateOnFailureAndResetsItOnSuccess) {
  ScriptEngine engine;
  ScriptParameters parameters;
  engine.set_symmetry_chains({{1, 2, 1}});
  // The moves must come before the field, because setting them afterwards would clear it and the
  // later check for a kept field would fail.
  ASSERT_EQ(engine.set_singularity_moves({0, 1}, {2, 3}).code, 0);
  ASSERT_EQ(engine.compute_cross_field(parameters).code, 0);
  ASSERT_EQ(engine.singularity_move_results().size(), 2u);

  // Failure: the engine's copy is the new mesh, everything else stays.
  engine.input_result = kFailure;
  const MeshTopology mesh = two_triangles();
  expect_same_result(engine.set_input_mesh(mesh), kFailure);
  // The slot received the base's stored mesh, so the copy is made before the engine is asked and
  // is already replaced when the engine refuses it.
  EXPECT_EQ(engine.mesh_seen, &engine.input_mesh());
  EXPECT_EQ(engine.input_mesh().num_faces(), 2);
  EXPECT_TRUE(engine.cross_field_computed());
  EXPECT_EQ(engine.move_sources(), std::vector<int>({0, 1}));
  EXPECT_EQ(engine.singularity_move_results().size(), 2u);

  // Success: the moves and their results are gone, the field is due again;
  // the symmetry cuts of the last quads stay.
  engine.input_result = Result();
  expect_same_result(engine.set_input_mesh(mesh), Result());
  EXPECT_FALSE(engine.cross_field_computed());
  EXPECT_TRUE(engine.move_sources().empty());
  EXPECT_TRUE(engine.move_targets().empty());
  EXPECT_TRUE(engine.singularity_move_results().empty());
  // These chains were planted at the start and have now outlived both a refused and an accepted
  // mesh.
  EXPECT_EQ(engine.symmetry_cut_chains(), std::vector<std::vector<int>>({{1, 2, 1}}));

  // The copy is the engine's own: the caller's mesh may go away.
  {
    MeshTopology temporary = two_triangles();
    ASSERT_EQ(engine.set_input_mesh(temporary).code, 0);
  }
  EXPECT_EQ(engine.input_mesh().num_vertices(), 4);
  // Vertex 3 is (1, 1, 0), read here after the temporary mesh is destroyed.
  EXPECT_EQ(engine.input_mesh().vertex(3).x, 1.0f);
}

// No mesh is set and no field computed here, yet the getters still reach their slots: the base
// forwards these five calls without checking its own state.
TEST(RetopologyEngineBase, PassThroughCallsReturnTheEngineResultUnchanged) {
  ScriptEngine engine;
  engine.curves_result = kFailure;
  engine.symmetry_result = {3, 0, "symmetry not supported"};
  // Success with a nonzero detail: the base must hand on the detail even when the code is 0.
  engine.proxy_result = {0, 9, ""};
  engine.crosses_result = {3, 1, "no field"};
  engine.singularities_result = {3, 2, "no singularities"};
  ScriptParameters parameters;
  Nomo::MeshDecimationMapping mapping;
  std::vector<RetopologyEngineBase::Cross> crosses;
  std::vector<RetopologyEngineBase::Singularity> singularities;

  expect_same_result(engine.set_curves({{0, 1, 2}}), engine.curves_result);
  expect_same_result(engine.set_symmetry_curves({{0, 1}}), engine.symmetry_result);
  expect_same_result(engine.convert_parameters_to_proxy(mapping, two_triangles(), parameters), engine.proxy_result);
  expect_same_result(engine.get_cross_field(crosses), engine.crosses_result);
  expect_same_result(engine.get_singularities(singularities), engine.singularities_result);
  // Each call reaches its own slot exactly once, so two forwards swapped by mistake would show
  // here.
  EXPECT_EQ(engine.log, std::vector<std::string>({"curves", "symmetry", "proxy", "crosses", "singularities"}));
  EXPECT_EQ(engine.get_type(), 1);
  EXPECT_FALSE(engine.cross_field_computed());
}
