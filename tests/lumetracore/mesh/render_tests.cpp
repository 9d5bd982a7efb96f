// Render bookkeeping: view state, configuration, registries, memory units,
// drawables and models, with the entry-point table empty (as the library
// leaves it) and with test entry points that record what would be drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_OGLconfig.h"
#include "Unit_OGLdrawable.h"
#include "Unit_OGLdrawableInstanced.h"
#include "Unit_OGLlineModel.h"
#include "Unit_OGLmodel.h"
#include "Unit_OGLmodelRBTree.h"
#include "Unit_OGLrenderEngine.h"
#include "Unit_OGLstate.h"
#include "Unit_OGLtextureManager.h"

namespace {

// Nothing orders or checks the corners, so a test can pass equal ones to get a box with no extent.
// The fourth component of both corners is set to zero.
TOutbox Box(float x0, float y0, float z0, float x1, float y1, float z1) {
  TOutbox b{};
  b.Lower = {x0, y0, z0, 0.0f};
  b.Upper = {x1, y1, z1, 0.0f};
  return b;
}

// ---------------------------------------------------------------------------
// A fake GL: buffers are host memory blocks, every call is logged.
struct FakeGL {
  // GetString hands out a pointer into this string whichever name it is asked for, so assigning a
  // new version can invalidate a pointer taken earlier.
  static inline std::string version = "3.3 test";
  // Entries come from enabling an attribute, the two draw calls and the line width. The other
  // functions work silently, so a test can look at the last entry without binding or buffer
  // traffic in between.
  static inline std::vector<std::string> log;
  // Keyed by buffer name. GenBuffers only hands out a name; the block appears with BufferData and
  // goes with DeleteBuffers, so an empty map after a scope shows that its buffers were deleted.
  static inline std::map<ogl::GLuint, std::vector<std::uint8_t>> buffers;
  static inline std::map<ogl::GLenum, ogl::GLuint> bound;
  // Starts at 1 because GL reserves name 0 for no object. Buffers and vertex arrays draw from the
  // same counter, and Reset leaves it running, so a binding left over from an earlier test cannot
  // coincide with a newly generated name.
  static inline ogl::GLuint nextName = 1;
  static inline std::vector<ogl::GLuint> deletedTextures;

  static const std::uint8_t* GetString(ogl::GLenum) { return reinterpret_cast<const std::uint8_t*>(version.c_str()); }
  static void GenBuffers(ogl::GLsizei n, ogl::GLuint* b) {
    for (int i = 0; i < n; ++i) b[i] = nextName++;
  }
  static void BindBuffer(ogl::GLenum t, ogl::GLuint b) { bound[t] = b; }
  static void BufferData(ogl::GLenum t, ogl::GLsizeiptr size, const void* data, ogl::GLenum) {
    auto& v = buffers[bound[t]];
    // The block is zeroed first, so a call with null data gives readable zeros, where real GL
    // would leave the contents undefined. Resizing may move the block, which ends the life of
    // pointers from an earlier MapBuffer.
    v.assign(static_cast<std::size_t>(size), 0);
    if (data) std::memcpy(v.data(), data, static_cast<std::size_t>(size));
  }
  static void BufferSubData(ogl::GLenum, ogl::GLintptr, ogl::GLsizeiptr, const void*) {}
  // The pointer leads straight into the block, so writes through it count at once and UnmapBuffer
  // has nothing to copy back.
  static void* MapBuffer(ogl::GLenum t, ogl::GLenum) { return buffers[bound[t]].data(); }
  static ogl::GLboolean UnmapBuffer(ogl::GLenum) { return 1; }
  static void DeleteBuffers(ogl::GLsizei n, const ogl::GLuint* b) {
    for (int i = 0; i < n; ++i) buffers.erase(b[i]);
  }
  // Both offsets are ignored: the copy runs from the start of the buffer bound to r to the start
  // of the one bound to w. Each block must already hold at least size bytes, since nothing is
  // resized here.
  static void CopyBufferSubData(ogl::GLenum r, ogl::GLenum w, ogl::GLintptr, ogl::GLintptr, ogl::GLsizeiptr size) {
    std::memcpy(buffers[bound[w]].data(), buffers[bound[r]].data(), static_cast<std::size_t>(size));
  }
  static void GenVertexArrays(ogl::GLsizei n, ogl::GLuint* a) {
    for (int i = 0; i < n; ++i) a[i] = nextName++;
  }
  static void BindVertexArray(ogl::GLuint) {}
  static void DeleteVertexArrays(ogl::GLsizei, const ogl::GLuint*) {}
  static void VertexAttribPointer(ogl::GLuint, ogl::GLint, ogl::GLenum, ogl::GLboolean, ogl::GLsizei, const void*) {}
  static void VertexAttribIPointer(ogl::GLuint, ogl::GLint, ogl::GLenum, ogl::GLsizei, const void*) {}
  static void EnableVertexAttribArray(ogl::GLuint i) { log.push_back("enable attrib " + std::to_string(i)); }
  static void DisableVertexAttribArray(ogl::GLuint) {}
  // Logged as mode, first vertex and count, in that order; tests compare the whole text.
  static void DrawArrays(ogl::GLenum m, ogl::GLint first, ogl::GLsizei count) {
    log.push_back("draw arrays " + std::to_string(m) + " " + std::to_string(first) + " " + std::to_string(count));
  }
  static void DrawElements(ogl::GLenum m, ogl::GLsizei count, ogl::GLenum, const void*) {
    log.push_back("draw elements " + std::to_string(m) + " " + std::to_string(count));
  }
  static void LineWidth(ogl::GLfloat w) { log.push_back("line width " + std::to_string(w)); }
  static void DeleteTextures(ogl::GLsizei n, const ogl::GLuint* t) {
    for (int i = 0; i < n; ++i) deletedTextures.push_back(t[i]);
  }

  // Must run before a test asks for support or makes a drawable on buffer objects, because SetUp
  // has just emptied the table. Entries not assigned here stay as Reset left them.
  static void Install() {
    auto& gl = OGLEntryPoints();
    gl.GetString = GetString;
    gl.GenBuffers = GenBuffers;
    gl.BindBuffer = BindBuffer;
    gl.BufferData = BufferData;
    gl.BufferSubData = BufferSubData;
    gl.MapBuffer = MapBuffer;
    gl.UnmapBuffer = UnmapBuffer;
    gl.DeleteBuffers = DeleteBuffers;
    gl.CopyBufferSubData = CopyBufferSubData;
    gl.GenVertexArrays = GenVertexArrays;
    gl.BindVertexArray = BindVertexArray;
    gl.DeleteVertexArrays = DeleteVertexArrays;
    gl.VertexAttribPointer = VertexAttribPointer;
    gl.VertexAttribIPointer = VertexAttribIPointer;
    gl.EnableVertexAttribArray = EnableVertexAttribArray;
    gl.DisableVertexAttribArray = DisableVertexAttribArray;
    gl.DrawArrays = DrawArrays;
    gl.DrawElements = DrawElements;
    gl.LineWidth = LineWidth;
    gl.DeleteTextures = DeleteTextures;
  }
};

// Every test starts and ends with the table empty, as the library leaves it.
class Render : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // Runs on both sides of a test, so a test that fails midway cannot pass its table or version on
  // to the next. Locals of a test body are destroyed before TearDown, so their units are still
  // released while the fake entry points are in place.
  static void Reset() {
    OGLEntryPoints() = TOGLEntryPoints{};
    FakeGL::version = "3.3 test";
    FakeGL::log.clear();
    FakeGL::buffers.clear();
    FakeGL::deletedTextures.clear();
  }
};

// ---------------------------------------------------------------------------
// View state

TEST_F(Render, FitToBoxOrthographicAndPerspective) {
  TOGLstate s;
  // diagonal 2 (a cube of edge 2/sqrt(3)), margin 0.03
  const float e = static_cast<float>(2.0 / std::sqrt(3.0));
  // Half the diagonal of 2 gives radius 1, and the margin of 0.03 scales it to 1.03.
  EXPECT_TRUE(s.FitToBox({0, 0, 1}, {0, 1, 0}, Box(0, 0, 0, e, e, e), 0.03));
  EXPECT_NEAR(s.SceneRadius, 1.03, 1e-6);
  // The four side bounds are plus and minus the radius. The depth bounds run from 0 to twice the
  // radius, 2.06, which encloses the sphere because the eye sits one radius from its centre.
  const std::array<double, 6> expected{-1.03, 1.03, -1.03, 1.03, 0.0, 2.06};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(s.OrthoBounds[i], expected[i], 1e-6) << i;
  EXPECT_NEAR(s.Eye[2], s.SceneCentre[2] + 1.03, 1e-6);
  EXPECT_EQ(s.ChangeFlags, TOGLstate::ChangedCamera | TOGLstate::ChangedProjection);

  // A flat box is fitted as if 0.01 thick.
  TOGLstate flat;
  // Both corners are the same point, so each of the three extents becomes 0.01: the diagonal is
  // 0.01 * sqrt(3) and the radius half of it. The centre moves from z = 5 to 5.005, so the box
  // grows from its lower corner.
  flat.FitToBox({0, 0, 1}, {0, 1, 0}, Box(0, 0, 5, 0, 0, 5), 0.0);
  EXPECT_NEAR(flat.SceneRadius, std::sqrt(3.0) * 0.01 / 2, 1e-9);
  EXPECT_NEAR(flat.SceneCentre[2], 5.005, 1e-6);

  // Perspective, field of view pi/2, radius 1 (a box of diagonal 2, no margin).
  TOGLstate p;
  p.ProjectionKind = TOGLstate::Perspective;
  p.FieldOfView = M_PI / 2;
  // The box is centred on the origin, so the x of the eye is the viewing distance itself: 1 /
  // sin(pi/4) = 1.414. Near and far lie one radius to either side of the centre, at 0.414 and
  // 2.414.
  p.FitToBox({1, 0, 0}, {0, 0, 1}, Box(-e / 2, -e / 2, -e / 2, e / 2, e / 2, e / 2), 0.0);
  EXPECT_NEAR(p.PerspectiveNear, 0.414, 1e-3);
  EXPECT_NEAR(p.PerspectiveFar, 2.414, 1e-3);
  EXPECT_NEAR(p.Eye[0], 1.0 / std::sin(M_PI / 4), 1e-6);
}

TEST_F(Render, FitToBoxFailuresKeepTheCamera) {
  TOGLstate p;
  p.ProjectionKind = TOGLstate::Perspective;
  p.SetCamera({1, 2, 3}, {0, 0, 0}, {0, 0, 1});
  // The values cover both ends of the open range from 0 to pi, one below it, and NaN, which fails
  // every ordered comparison and so needs a check that does not let it through.
  for (double fovy : {0.0, M_PI, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    p.FieldOfView = fovy;
    try {
      p.FitToBox({1, 0, 0}, {0, 0, 1}, Box(0, 0, 0, 1, 1, 1), 0.0);
      FAIL() << "no exception for fovy " << fovy;
    } catch (const EOGLstate& e) {
      EXPECT_STREQ(e.what(), "Erroneous fovy for perspective projection.");
    }
    // The eye is unchanged after the exception, so the field of view has to be checked before the
    // camera is written.
    EXPECT_EQ(p.Eye, (TVector3d{1, 2, 3}));
  }
  // A direction too short to normalise keeps the eye and writes no NaN.
  TOGLstate o;
  o.SetCamera({1, 2, 3}, {0, 0, 0}, {0, 0, 1});
  // This failure is reported by the return value, unlike the bad field of view, which raises.
  // Callers have to handle both.
  EXPECT_FALSE(o.FitToBox({0, 0, 1e-5}, {0, 1, 0}, Box(0, 0, 0, 1, 1, 1), 0.0));
  EXPECT_EQ(o.Eye, (TVector3d{1, 2, 3}));
  for (double v : o.OrthoBounds) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(Render, LightsViewportAndRegistries) {
  TOGLstate s;
  ASSERT_EQ(s.Lights.size(), 1u);
  s.Lights[0].Factor = 0.9f;
  // Growing from 1 to 3 appends default lights behind the existing one; the changed factor 0.9 in
  // front shows that the list is not rebuilt.
  s.SetLightCount(3);
  ASSERT_EQ(s.Lights.size(), 3u);
  EXPECT_FLOAT_EQ(s.Lights[0].Factor, 0.9f);  // the first light is kept
  EXPECT_EQ(s.Lights[2].Position, OGLDefaultLight().Position);
  EXPECT_FLOAT_EQ(s.Lights[2].Factor, 0.05f);
  EXPECT_THROW(s.SetLightCount(8), EAssertionFailed);
  s.SetLightCount(0);
  EXPECT_TRUE(s.Lights.empty());

  // The current engine is always null; handing it on changes nothing.
  EXPECT_EQ(TOGLrenderEngineRegistry::CurrentEngine(), nullptr);
  s.SetViewport(TOGLrenderEngineRegistry::CurrentEngine());
  EXPECT_EQ(s.ChangeFlags, 0);
  TOGLrenderEngine engine;
  engine.ViewportWidth = 640;
  engine.ViewportHeight = 480;
  s.SetViewport(&engine);
  EXPECT_EQ(s.Viewport, (std::array<std::int32_t, 4>{0, 0, 640, 480}));
  EXPECT_EQ(s.ChangeFlags, TOGLstate::ChangedViewport | TOGLstate::ChangedProjection);
  // Cleared by hand so that the next call can be judged alone: setting the same 640 by 480 again
  // must raise no flag, or unchanged viewports would cause needless updates.
  s.ChangeFlags = 0;
  s.SetViewport(&engine);
  EXPECT_EQ(s.ChangeFlags, 0);

  const TOGLconfig& config = TOGLconfig::GetConfig();
  // Compares addresses: both calls must return the same object, not equal copies.
  EXPECT_EQ(&config, &TOGLconfig::GetConfig());
  EXPECT_TRUE(config.Flag1);
  EXPECT_TRUE(config.PreferBufferObjects);
  EXPECT_FALSE(config.Flag3);

  // No registry is current here, so a use cannot be counted and the answer is false whatever the
  // name.
  EXPECT_FALSE(TOGLtextureManager::AddUse("wood"));
  EXPECT_FALSE(TOGLtextureManager::AddUse(""));
}

TEST_F(Render, TextureUsesCountedWhenARegistryExists) {
  // Needed because the last release of a texture goes through DeleteTextures, which records the
  // name.
  FakeGL::Install();
  {
    // The inner scope ends the registry's life before the final check, which shows that its
    // destructor also withdraws it as the current one. Otherwise later calls would reach a dead
    // object.
    TOGLtextureManager registry;
    TOGLtextureManager::SetCurrent(&registry);
    // Registering counts as no use. Two AddUse calls give 2 and the first release leaves 1; the
    // second reaches 0, which drops the entry and deletes texture 42. UseCount then answers -1,
    // the value for an unknown name, not 0.
    ASSERT_TRUE(registry.Register("wood", 42));
    EXPECT_TRUE(TOGLtextureManager::AddUse("wood"));
    EXPECT_TRUE(TOGLtextureManager::AddUse("wood"));
    EXPECT_FALSE(TOGLtextureManager::AddUse("stone"));
    TOGLtextureManager::ReleaseUse("wood");
    EXPECT_EQ(registry.UseCount("wood"), 1);
    TOGLtextureManager::ReleaseUse("wood");
    EXPECT_EQ(registry.UseCount("wood"), -1);
    EXPECT_EQ(FakeGL::deletedTextures, std::vector<ogl::GLuint>{42});
  }
  EXPECT_EQ(TOGLtextureManager::Current(), nullptr);
}

// ---------------------------------------------------------------------------
// Memory units and drawables

TEST_F(Render, WithoutEntryPointsNoDrawableCanBeMade) {
  EXPECT_FALSE(TOGLvboUnit::IsSupported());
  EXPECT_FALSE(TOGLarrayUnit::IsSupported());
  EXPECT_FALSE(TOGLmodel::IsRenderable());
  EXPECT_FALSE(TOGLlineModel::IsRenderable());
  const std::int32_t before = TOGLdrawable::DrawableCount();
  // Takes a callable so that the constructor throws inside the try block. Both the exception type
  // and its exact text are checked, since callers can tell the failure from an assertion by them.
  auto expectNoUnit = [](auto make) {
    try {
      make();
      ADD_FAILURE() << "drawable made without entry points";
    } catch (const EOGLdrawable& e) {
      EXPECT_STREQ(e.what(), "No valid memory unit found.");
    }
  };
  expectNoUnit([] { TOGLdrawableEnhanced d(4, 3); });
  expectNoUnit([] { TOGLdrawableFallback d(1, 2, 2); });
  expectNoUnit([] { TOGLdrawableInstanced d(4, 3); });
  // The three failed constructions are counted as well, so this number does not tell how many
  // usable drawables exist.
  EXPECT_EQ(TOGLdrawable::DrawableCount(), before + 3);

  // The table is still empty, yet the assertion comes rather than the missing-unit exception, so
  // the primitive is checked before a unit is looked for.
  EXPECT_THROW(TOGLdrawableFallback(9, 3), EAssertionFailed);  // primitive above 8
}

TEST_F(Render, ArrayUnitsAndReferenceCounts) {
  for (std::int64_t size : {0, -4}) {
    try {
      TOGLarrayUnit::CreateUnit(ogl::GL_ARRAY_BUFFER, size, ogl::GL_STATIC_DRAW);
      ADD_FAILURE();
    } catch (const EOGLarrayUnit& e) {
      EXPECT_STREQ(e.what(), "Illegal vertex data.");
    }
  }
  EXPECT_THROW(TOGLarrayUnit::CreateUnitWithData(ogl::GL_ARRAY_BUFFER, 4, nullptr, ogl::GL_STATIC_DRAW),
               EOGLarrayUnit);
  const std::uint8_t bytes[4] = {1, 2, 3, 4};
  // No entry points are installed in this test: array units live in client memory and can be
  // created and mapped without GL.
  TOGLmemoryUnit* u = TOGLarrayUnit::CreateUnitWithData(ogl::GL_ARRAY_BUFFER, 4, bytes, ogl::GL_STATIC_DRAW);
  EXPECT_EQ(std::memcmp(u->Map(ogl::GL_ARRAY_BUFFER, ogl::GL_READ_ONLY), bytes, 4), 0);
  // A new unit starts with no reference. Two AddRef calls and one Release leave 1, and the last
  // Release destroys the unit, so u must not be used after it.
  u->AddRef();
  u->AddRef();
  u->Release();
  EXPECT_EQ(u->RefCount(), 1);
  u->Release();  // freed (the leak check of the sanitizer build sees it)
}

TEST_F(Render, CapabilityFollowsTheVersionText) {
  FakeGL::Install();
  struct Case {
    const char* version;
    bool vbo, array, enhanced;
  };
  // Major and minor number decide together: buffer objects need 1.5, client arrays 1.1. Text
  // without two numeric parts supports nothing, which is why "2" fails where "3.0 Mesa" passes.
  const Case cases[] = {
      {"2", false, false, false},         // one part only
      {"1.5 build", true, true, false},   // buffer objects from 1.5
      {"1.4.2 vendor", false, true, false},
      {"1.1", false, true, false},
      {"1.0", false, false, false},
      {"3.0 Mesa", true, true, true},     // vertex arrays need a major above 2
      {"", false, false, false},
      {"x.y", false, false, false},
  };
  for (const Case& c : cases) {
    // Each query sees the new text at once, so support is worked out from the current version and
    // not remembered from the first call.
    FakeGL::version = c.version;
    EXPECT_EQ(TOGLvboUnit::IsSupported(), c.vbo) << c.version;
    EXPECT_EQ(TOGLarrayUnit::IsSupported(), c.array) << c.version;
    EXPECT_EQ(TOGLdrawableEnhanced::IsSupported(), c.enhanced) << c.version;
  }
}

TEST_F(Render, DrawableSettingsAndRangeChecks) {
  FakeGL::Install();
  // Below 1.5 there are no buffer objects, so the fallback drawable has to settle on array units,
  // with no secondary kind.
  FakeGL::version = "1.1";  // client arrays only
  TOGLdrawableFallback tri(4, 3);
  EXPECT_EQ(tri.PrimaryKind(), &TOGLarrayUnit::Class());
  EXPECT_EQ(tri.SecondaryKind(), nullptr);
  EXPECT_EQ(tri.DrawCount, 3);

  tri.AllocateColours();
  auto* colours = static_cast<std::uint8_t*>(tri.MapColours());
  ASSERT_NE(colours, nullptr);
  // The pointer taken before this call sees the change, so SetAlpha writes into the colour array
  // already allocated and not only into the drawable's own colour. 0.5 * 255 = 127.5 is stored as
  // 128 in the fourth byte of each vertex.
  tri.SetAlpha(0.5f);
  for (int v = 0; v < 3; ++v) EXPECT_EQ(colours[4 * v + 3], 128);
  EXPECT_FLOAT_EQ(tri.Color()[3], 0.5f);

  // Range checks are assertions naming the module; NaN is out of range.
  EXPECT_THROW(tri.SetColor(1.5f, 0, 0, 1), EAssertionFailed);
  EXPECT_THROW(tri.SetFactor(std::numeric_limits<float>::quiet_NaN()), EAssertionFailed);
  try {
    tri.SetSecondColor(-0.1f, 0, 0);
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Unit_OGLdrawable"), std::string::npos);
  }

  // Enabling needs the unit: normals are absent, colours present.
  tri.EnableNormals(true);
  EXPECT_EQ(tri.GetEnabledArrays(), 0);
  // A request for an array without a unit is dropped silently rather than refused, so the result
  // can hold fewer bits than were asked for.
  tri.SetEnabledArrays(TOGLdrawable::amNormals | TOGLdrawable::amColours);
  EXPECT_EQ(tri.GetEnabledArrays(), TOGLdrawable::amColours);

  // Depth range, polygon offset on surfaces, line style on lines.
  EXPECT_EQ(tri.GetDepthRange(), (std::array<double, 2>{0.0, 1.0}));
  tri.SetDepthRangeEnabled(true);
  EXPECT_TRUE(tri.DepthRangeEnabled());
  tri.SetPolygonOffsetEnabled(true);
  EXPECT_TRUE(tri.PolygonOffsetEnabled());
  EXPECT_EQ(tri.GetPolygonOffset(), (std::array<float, 2>{0.0f, 0.0f}));
  // Ignored without an error, because line style applies to line primitives only. The line
  // drawable below shows the mirror case, where polygon offset is ignored and its getter returns
  // an empty optional.
  tri.SetLineStyleEnabled(true);
  EXPECT_FALSE(tri.LineStyleEnabled());

  TOGLdrawableFallback line(1, 2);
  line.SetPolygonOffsetEnabled(true);
  EXPECT_FALSE(line.PolygonOffsetEnabled());
  EXPECT_FALSE(line.GetPolygonOffset().has_value());
  line.SetLineStyleEnabled(true);
  ASSERT_TRUE(line.LineStyle().has_value());
  EXPECT_FLOAT_EQ(line.LineStyle()->Width, 2.0f);
  EXPECT_FLOAT_EQ(line.LineStyle()->AlternateWidth, 4.0f);

  // A copy shares the units and keeps the settings; reallocation keeps the contents.
  TOGLdrawableFallback copy(&tri);
  EXPECT_EQ(copy.Unit(TOGLdrawable::usColours), tri.Unit(TOGLdrawable::usColours));
  EXPECT_EQ(tri.Unit(TOGLdrawable::usColours)->RefCount(), 2);
  EXPECT_FALSE(copy.DepthRangeEnabled());
  EXPECT_FLOAT_EQ(copy.Color()[3], 0.5f);
  // Gives the copy a unit of its own and drops its reference to the shared one, taking the count
  // back to 1. The alpha byte 128 must survive the move.
  copy.ReallocateColours(ogl::GL_STATIC_DRAW);
  ASSERT_NE(copy.Unit(TOGLdrawable::usColours), tri.Unit(TOGLdrawable::usColours));
  EXPECT_EQ(tri.Unit(TOGLdrawable::usColours)->RefCount(), 1);
  EXPECT_EQ(static_cast<std::uint8_t*>(copy.MapColours())[3], 128);

  // A copy into the wrong class is refused.
  FakeGL::version = "3.3";
  TOGLdrawableEnhanced enhanced(4, 3);
  EXPECT_THROW(TOGLdrawableFallback bad(&enhanced), EAssertionFailed);
  EXPECT_THROW(TOGLdrawableInstanced bad(&enhanced), EAssertionFailed);
}

TEST_F(Render, EnhancedDrawablesRenderThroughTheEntryPoints) {
  FakeGL::Install();
  // A baseline rather than zero, so the checks hold whatever units were alive before this test.
  const std::int32_t liveBefore = TOGLvboUnit::LiveCount();
  {
    TOGLdrawableEnhanced d(4, 6);
    EXPECT_EQ(d.PrimaryKind(), &TOGLvboUnit::Class());
    d.AllocatePositions();
    d.AllocateNormals();
    EXPECT_EQ(TOGLvboUnit::LiveCount(), liveBefore + 2);
    d.EnableNormals(true);
    EXPECT_TRUE(d.LayoutDirty);
    // Draws the second half of six vertices: 3 + 3 = 6 just fits. With DrawCount raised to 4 the
    // end would be 7, past the vertex count, and Render must refuse before drawing.
    d.First = 3;
    d.DrawCount = 3;
    d.Render();
    EXPECT_FALSE(d.LayoutDirty);
    ASSERT_FALSE(FakeGL::log.empty());
    // The draw call has to be the last entry, since attributes are enabled ahead of it and also
    // leave entries in the log.
    EXPECT_EQ(FakeGL::log.back(), "draw arrays 4 3 3");
    d.DrawCount = 4;  // beyond the vertex count
    EXPECT_THROW(d.Render(), EAssertionFailed);
  }
  EXPECT_EQ(TOGLvboUnit::LiveCount(), liveBefore);
  EXPECT_TRUE(FakeGL::buffers.empty());

  // Instanced: normals read as 1, instance colours as 32, set from 2.
  TOGLdrawableInstanced inst(4, 3);
  inst.AllocateNormals();
  inst.AllocateInstances(5);
  // The bit used to request instance colours differs from the bit that reports them, so a value
  // read back cannot be compared directly with the one set.
  inst.SetEnabledArrays(TOGLdrawable::amNormals | TOGLdrawableInstanced::amInstanceColoursSet);
  EXPECT_EQ(inst.GetEnabledArrays(), TOGLdrawable::amNormals | TOGLdrawableInstanced::amInstanceColoursRead);
  TOGLdrawableInstanced copy(&inst);
  EXPECT_EQ(copy.InstanceCapacity, 5);
  EXPECT_EQ(inst.InstanceMatrices()->RefCount(), 2);
}

// ---------------------------------------------------------------------------
// Models, line containers, model map

TEST_F(Render, ModelSchemesLightsAndFactor) {
  EXPECT_THROW(TOGLmodel(3), EAssertionFailed);
  TOGLmodel m(2);
  EXPECT_FLOAT_EQ(m.LightingFactor(), 0.1f);
  struct {
    // Values above 0.75 are cut to 0.75, and NaN also ends there. The limit must therefore be
    // written so that a failed comparison picks the cap, or NaN would reach the lighting.
    float in, stored;
  } factors[] = {{0.9f, 0.75f}, {0.5f, 0.5f}, {std::numeric_limits<float>::quiet_NaN(), 0.75f}, {0.75f, 0.75f}};
  for (auto f : factors) {
    m.SetLightingFactor(f.in);
    EXPECT_FLOAT_EQ(m.LightingFactor(), f.stored) << f.in;
  }
  TOGLlightRecord lights[8] = {};
  // Enabled lights are counted but not packed together: light 5 keeps its position in slot 5
  // although only three are on.
  for (int i : {0, 3, 5}) {
    lights[i].Enabled = 1;
    lights[i].Position[0] = 1.5;
  }
  lights[3].SecondFlag = 1;
  m.SetLights(lights);
  EXPECT_EQ(m.EnabledLightCount, 3);
  EXPECT_EQ(m.SecondFlagCount, 1);
  EXPECT_FLOAT_EQ(m.LightPositions[5][0], 1.5f);
  TOGLlightRecord none[8] = {};
  m.SetLights(none);
  EXPECT_EQ(m.EnabledLightCount, 0);

  // Without drawables the getters give their neutral answers.
  EXPECT_FALSE(m.GetDepthRangeEnabled());
  EXPECT_EQ(m.GetDepthRange(), (std::array<double, 2>{0.0, 1.0}));
  EXPECT_FALSE(m.GetPolygonOffsetEnabled());
  EXPECT_FALSE(m.GetPolygonOffset().has_value());
  EXPECT_EQ(m.Hook(), nullptr);

  TVector3f c;
  // Red is the lowest byte, so 0x0000FF is pure red. In 0x00FF8000 the low byte 00 is red, 80 is
  // green with 128/255, and FF is blue with 1.
  RGBToColorVector(0x0000FF, c);
  EXPECT_EQ(c, (TVector3f{1.0f, 0.0f, 0.0f}));
  RGBToColorVector(0x00FF8000, c);
  EXPECT_FLOAT_EQ(c[1], 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(c[2], 1.0f);
}

TEST_F(Render, LineContainerPagesAndLineModels) {
  TOGLlineContainer c;
  TOGLline line{};
  // One line more than a page of 8192 holds. The second page gets a single line, leaving 2 * 8192
  // - 8193 = 8191 free.
  for (int i = 0; i < 8193; ++i) {
    line.Id = i;
    c.AddLine(line);
  }
  EXPECT_EQ(c.PageCount(), 2);
  EXPECT_EQ(c.PageCapacity(), 32);
  EXPECT_EQ(c.FreeLines(), 8191);
  TOGLlinePage page;
  c.GetPage(1, page);
  EXPECT_EQ(page.LineCount, 1);
  EXPECT_EQ(page.Ids[0], 8192);
  EXPECT_THROW(c.GetPage(2, page), EAssertionFailed);
  // Brings the total to 32 * 8192 + 1 lines, one more than 32 pages hold, so the 33rd page forces
  // the page table to grow from 32 to 64 slots.
  for (int i = 8193; i < 32 * 8192 + 1; ++i) c.AddLine(line);
  EXPECT_EQ(c.PageCount(), 33);
  EXPECT_EQ(c.PageCapacity(), 64);

  // Empty container: no drawable, neutral getters.
  TOGLlineContainer empty;
  // Works even with the table empty, because without lines no drawable is made and so no memory
  // unit is needed.
  TOGLlineModel lm(1, &empty, true, 0);
  EXPECT_TRUE(lm.Drawables().empty());
  EXPECT_FALSE(lm.GetDepthRangeEnabled());

  // Lines without entry points: the constructor raises.
  TOGLlineContainer ids;
  // The repeated id 7 is deliberate: it shows below which of two lines with one id the map keeps.
  for (int id : {7, 9, 7}) {
    line.Id = id;
    ids.AddLine(line);
  }
  EXPECT_THROW(TOGLlineModel(1, &ids, true, 0), EOGLdrawable);

  // With test entry points: the id map and one line drawable.
  FakeGL::Install();
  FakeGL::version = "1.1";  // fixed-function scheme on client memory
  ids.GetPage(0, page);
  // The page refers to the container's own storage, so this write changes the first line itself.
  // It has to come before the model is built, which then shows z = 3 in its first vertex.
  page.Positions[0] = {1, 2, 3};
  TOGLlineModel model(1, &ids, true, TOGLlineModel::ffColours | TOGLlineModel::ffIds);
  std::int32_t v = -1;
  ASSERT_TRUE(model.LineIdMap()->Find(7, v));
  EXPECT_EQ(v, 4);
  ASSERT_TRUE(model.LineIdMap()->Find(9, v));
  EXPECT_EQ(v, 2);
  ASSERT_EQ(model.Drawables().size(), 1u);
  TOGLdrawable& d = *model.Drawables()[0];
  EXPECT_EQ(d.VertexCount, 6);
  EXPECT_TRUE(d.LineStyleEnabled());
  EXPECT_EQ(static_cast<float*>(d.MapPositions())[2], 3.0f);
  // Ids are stored per vertex, so element 5 is the second end of the third line, whose id is 7.
  EXPECT_EQ(static_cast<std::int32_t*>(d.MapIds())[5], 7);
  EXPECT_EQ(d.Unit(TOGLdrawable::usNormals), nullptr);
  EXPECT_THROW(model.SetLineStyle(TOGLlineStyle{0, 0.0f, 1.0f, 1.0f}), EAssertionFailed);
  // The new style reaches the drawable that already exists; the model need not be rebuilt.
  model.SetLineStyle(TOGLlineStyle{1, 3.0f, 5.0f, 2.0f});
  EXPECT_FLOAT_EQ(d.LineStyle()->Width, 3.0f);
}

TEST_F(Render, ModelMapRefusesASecondModelUnderOneId) {
  TOGLmodelRBTree map;
  TOGLmodel a(1), b(2);
  a.Id = b.Id = 5;
  // The map keeps the address, not a copy, as the lookup below returns &a. The refused second
  // insertion must leave this first entry in place.
  TOGLmodelRBTree::AddModel(map, &a);
  try {
    TOGLmodelRBTree::AddModel(map, &b);
    FAIL();
  } catch (const EOGLmodelRBTree& e) {
    EXPECT_STREQ(e.what(), "Model already exists.");
  }
  EXPECT_EQ(map.FindModel(5), &a);
  EXPECT_THROW(TOGLmodelRBTree::AddModel(map, nullptr), EAssertionFailed);
}

}  // namespace
