// Scenes and scene items through their exports: filing meshes, placing
// items, packing options, STL export and collision checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "lumetracore.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using apitest::Handle;

// Row-order matrices of the C interface.
std::vector<float> Translation(float x, float y, float z) {
  // The translation sits at the end of the first three rows, in elements 3, 7 and 11.
  return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1};
}
const std::vector<float> kIdentity = Translation(0, 0, 0);

// An axis-aligned cube of edge Size with its least corner at the origin,
// twelve outward triangles.
std::vector<float> CubeTriangles(float size) {
  // A short name to keep the corner table readable.
  const float s = size;
  // Corner k + 4 lies above corner k, for k from 0 to 3. The triangle table below depends on this
  // order.
  const float c[8][3] = {{0, 0, 0}, {s, 0, 0}, {s, s, 0}, {0, s, 0}, {0, 0, s}, {s, 0, s}, {s, s, s}, {0, s, s}};
  const int t[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                        {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  std::vector<float> out;
  // Flattens 12 triangles of 3 corners into 108 floats without sharing corners, the layout that
  // createmeshfromtriangles is given.
  for (const auto& tri : t)
    for (int k : tri) out.insert(out.end(), {c[k][0], c[k][1], c[k][2]});
  return out;
}

// Takes the export as a parameter, so the mesh identifier, packing result and collision result are
// all read by one helper.
std::string ItemText(LumetraCoreResult (*get)(void*, uint32_t, uint32_t*, char*), void* item) {
  // Zero-filled, so a call that fails without writing yields an empty string and a clear mismatch.
  char buffer[64] = {};
  uint32_t needed = 0;
  EXPECT_EQ(get(item, sizeof buffer, &needed, buffer), 0);
  return buffer;
}

std::string Collision(void* item) { return ItemText(lumetracore_sceneitem_getcollisionresult, item); }

// Cannot go through ItemText, because this export takes the key after the buffer.
std::string Option(void* item, const char* key) {
  char buffer[64] = {};
  uint32_t needed = 0;
  EXPECT_EQ(lumetracore_sceneitem_getpackingoption(item, sizeof buffer, &needed, buffer, key), 0) << key;
  return buffer;
}

// Reads the error text kept for this handle, so call it before another failing call on the same
// handle replaces the text. The has flag is not looked at; tests compare the text itself.
std::string LastError(void* handle) {
  uint8_t has = 0;
  char buffer[256] = {};
  uint32_t needed = 0;
  EXPECT_EQ(lumetracore_getlasterror(&has, handle, sizeof buffer, &needed, buffer), 0);
  return buffer;
}

int32_t IdOf(void* item) {
  // Ids start at 0, so -1 marks an id that was not written.
  int32_t id = -1;
  EXPECT_EQ(lumetracore_sceneitem_getid(item, &id), 0);
  return id;
}

// Gives a test its own context and an empty scene, so ids start again at 0. The helpers work on
// whatever scene.h holds at the moment, which lets a test swap in another scene.
class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT leaves SetUp here on failure, so no scene is requested from a missing context.
    ASSERT_EQ(lumetracore_createcontext(&context.h), 0);
    ASSERT_EQ(lumetracore_context_createscene(context.h, &scene.h), 0);
  }

  // Files a cube of edge Size under Name.
  void FileCube(const char* name, float size) {
    // Local on purpose: the scene keeps a copy, so the given mesh is not needed once this method
    // ends.
    Handle mesh;
    const std::vector<float> cube = CubeTriangles(size);
    // The size counts floats, not triangles: 108 for a cube.
    ASSERT_EQ(lumetracore_context_createmeshfromtriangles(context.h, &mesh.h, cube.size(), cube.data()), 0);
    ASSERT_EQ(lumetracore_scene_addmesh(scene.h, mesh.h, name), 0);
  }

  // The matrix must hold 16 floats, as just its data pointer is passed on. The returned item
  // belongs to the scene and is null when the call fails without writing it.
  void* Place(const char* name, const std::vector<float>& matrix) {
    void* item = nullptr;
    EXPECT_EQ(lumetracore_scene_additem(scene.h, &item, name, matrix.data()), 0);
    return item;
  }

  bool Check() {
    // 9 is neither answer. Should the export fail without writing, the EXPECT reports it and the
    // method returns false.
    uint8_t collides = 9;
    EXPECT_EQ(lumetracore_scene_checkforcollision(scene.h, &collides), 0);
    return collides == 1;
  }

  // Declared before scene, so it is destroyed after it.
  Handle context;
  Handle scene;
};

TEST_F(SceneTest, AFreshSceneIsTheDefaultBoxWithNothingInIt) {
  // Starts away from both 0 and 100, so the getter must write all six numbers.
  float lo[3] = {9, 9, 9}, hi[3] = {9, 9, 9};
  ASSERT_EQ(lumetracore_scene_getscenesize(scene.h, lo, hi), 0);
  EXPECT_EQ(std::vector<float>(lo, lo + 3), std::vector<float>({0, 0, 0}));
  EXPECT_EQ(std::vector<float>(hi, hi + 3), std::vector<float>({100, 100, 100}));
  int32_t meshes = -1, items = -1;
  EXPECT_EQ(lumetracore_scene_getmeshcount(scene.h, &meshes), 0);
  EXPECT_EQ(lumetracore_scene_getitemcount(scene.h, &items), 0);
  EXPECT_EQ(meshes, 0);
  EXPECT_EQ(items, 0);
  // With no items there is no pair to test; the check still succeeds and answers 0.
  EXPECT_FALSE(Check());

  // The box is stored as given, unchecked.
  const float newLo[3] = {5, -1, 2}, newHi[3] = {1, 2, 3};
  // In x the lower corner 5 is above the upper corner 1, yet the call succeeds and both corners
  // are read back unchanged.
  ASSERT_EQ(lumetracore_scene_setscenesize(scene.h, newLo, newHi), 0);
  ASSERT_EQ(lumetracore_scene_getscenesize(scene.h, lo, hi), 0);
  EXPECT_EQ(std::vector<float>(lo, lo + 3), std::vector<float>(newLo, newLo + 3));
  EXPECT_EQ(std::vector<float>(hi, hi + 3), std::vector<float>(newHi, newHi + 3));
}

TEST_F(SceneTest, HandlesAndArgumentsAreCheckedFirst) {
  float v[16] = {};
  int32_t n = 0;
  uint8_t flag = 0;
  void* out = nullptr;
  char text[8];
  uint32_t needed = 0;
  // Null scene 3, a context as the scene 4, for every scene export.
  struct Case {
    const char* name;
    // A signature wide enough for every row: a lambda picks the arguments its export needs and
    // ignores the rest. The lambdas capture nothing, so they convert to plain function pointers.
    LumetraCoreResult (*call)(void* scene, float* v, int32_t* n, uint8_t* flag, void** out, char* text,
                              uint32_t* needed);
  };
  // addmesh has no row, because its mesh argument is checked before the scene; its cases stand
  // further down.
  const Case cases[] = {
      {"setscenesize", [](void* s, float* v, int32_t*, uint8_t*, void**, char*, uint32_t*) {
         return lumetracore_scene_setscenesize(s, v, v);
       }},
      {"getscenesize", [](void* s, float* v, int32_t*, uint8_t*, void**, char*, uint32_t*) {
         return lumetracore_scene_getscenesize(s, v, v);
       }},
      {"getmeshcount", [](void* s, float*, int32_t* n, uint8_t*, void**, char*, uint32_t*) {
         return lumetracore_scene_getmeshcount(s, n);
       }},
      {"getmeshidentifier", [](void* s, float*, int32_t*, uint8_t*, void**, char* t, uint32_t* k) {
         return lumetracore_scene_getmeshidentifier(s, 8, k, t, 0);
       }},
      {"removemesh", [](void* s, float*, int32_t*, uint8_t*, void**, char*, uint32_t*) {
         return lumetracore_scene_removemesh(s, "a");
       }},
      {"extractmesh", [](void* s, float*, int32_t*, uint8_t*, void** o, char*, uint32_t*) {
         return lumetracore_scene_extractmesh(s, o, "a");
       }},
      {"getitemcount", [](void* s, float*, int32_t* n, uint8_t*, void**, char*, uint32_t*) {
         return lumetracore_scene_getitemcount(s, n);
       }},
      {"getitem", [](void* s, float*, int32_t*, uint8_t*, void** o, char*, uint32_t*) {
         return lumetracore_scene_getitem(s, o, 0);
       }},
      {"additem", [](void* s, float* v, int32_t*, uint8_t*, void** o, char*, uint32_t*) {
         return lumetracore_scene_additem(s, o, "a", v);
       }},
      {"removeitem", [](void* s, float*, int32_t*, uint8_t*, void**, char*, uint32_t*) {
         return lumetracore_scene_removeitem(s, 0);
       }},
      {"exporttostl", [](void* s, float*, int32_t*, uint8_t*, void**, char*, uint32_t*) {
         return lumetracore_scene_exporttostl(s, "never-written.stl");
       }},
      {"checkforcollision", [](void* s, float*, int32_t*, uint8_t* f, void**, char*, uint32_t*) {
         return lumetracore_scene_checkforcollision(s, f);
       }},
  };
  // The context is a live handle of the wrong kind. It must be told apart from null and refused
  // before the other arguments are used.
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(nullptr, v, &n, &flag, &out, text, &needed), 3) << c.name;
    EXPECT_EQ(c.call(context.h, v, &n, &flag, &out, text, &needed), 4) << c.name;
  }
  // Both calls of the export row were refused, so no file may have appeared in the working
  // directory.
  EXPECT_FALSE(fs::exists("never-written.stl"));

  // Argument rows come before the scene's own checks.
  EXPECT_EQ(lumetracore_scene_getscenesize(scene.h, nullptr, v), 3);
  EXPECT_EQ(lumetracore_scene_setscenesize(scene.h, v, nullptr), 3);
  EXPECT_EQ(lumetracore_scene_getmeshcount(scene.h, nullptr), 3);
  EXPECT_EQ(lumetracore_scene_getmeshidentifier(scene.h, 8, nullptr, nullptr, 0), 3);
  // A mesh argument that is null gives 4, not 3: code 3 for a null handle belongs to the scene
  // itself.
  EXPECT_EQ(lumetracore_scene_addmesh(scene.h, nullptr, "a"), 4);
  EXPECT_EQ(lumetracore_scene_addmesh(scene.h, context.h, "a"), 4);
  // Both the scene and the mesh are wrong here. The answer is the mesh's 4 and not the scene's 3,
  // which fixes the order of the checks.
  EXPECT_EQ(lumetracore_scene_addmesh(nullptr, context.h, "a"), 4);
  Handle mesh;
  ASSERT_EQ(lumetracore_context_createemptymesh(context.h, &mesh.h), 0);
  EXPECT_EQ(lumetracore_scene_addmesh(scene.h, mesh.h, nullptr), 3);
  // With a good mesh the null scene is reached and gives 3.
  EXPECT_EQ(lumetracore_scene_addmesh(nullptr, mesh.h, "a"), 3);
  EXPECT_EQ(lumetracore_scene_removemesh(scene.h, nullptr), 3);
  EXPECT_EQ(lumetracore_scene_extractmesh(scene.h, nullptr, "a"), 3);
  EXPECT_EQ(lumetracore_scene_extractmesh(scene.h, &out, nullptr), 3);
  EXPECT_EQ(lumetracore_scene_additem(scene.h, nullptr, "a", v), 3);
  EXPECT_EQ(lumetracore_scene_additem(scene.h, &out, nullptr, v), 3);
  EXPECT_EQ(lumetracore_scene_additem(scene.h, &out, "a", nullptr), 3);
  EXPECT_EQ(lumetracore_scene_exporttostl(scene.h, nullptr), 3);
  EXPECT_EQ(lumetracore_scene_checkforcollision(scene.h, nullptr), 3);
  // None of the refused calls that were given &out may have stored a handle in it.
  EXPECT_EQ(out, nullptr);
}

TEST_F(SceneTest, MeshesAreFiledAsCopiesUnderUniqueIdentifiers) {
  FileCube("cube", 10);
  FileCube("", 2);  // the empty identifier is an identifier
  Handle other;
  ASSERT_EQ(lumetracore_context_createemptymesh(context.h, &other.h), 0);
  // Identifiers are unique whatever the mesh: a different, empty mesh under a taken name gives
  // 300, and the count below stays at 2.
  EXPECT_EQ(lumetracore_scene_addmesh(scene.h, other.h, "cube"), 300);
  int32_t count = 0;
  EXPECT_EQ(lumetracore_scene_getmeshcount(scene.h, &count), 0);
  EXPECT_EQ(count, 2);
  char text[16];
  uint32_t needed = 99;
  EXPECT_EQ(lumetracore_scene_getmeshidentifier(scene.h, sizeof text, &needed, text, 0), 0);
  EXPECT_STREQ(text, "cube");
  EXPECT_EQ(lumetracore_scene_getmeshidentifier(scene.h, sizeof text, &needed, text, 1), 0);
  // The length leaves out the terminating zero, so the empty identifier reports 0.
  EXPECT_EQ(needed, 0u);
  // An index out of range is an error here, on both sides. getitem differs: it succeeds and
  // answers null.
  EXPECT_EQ(lumetracore_scene_getmeshidentifier(scene.h, sizeof text, &needed, text, 2), 6);
  EXPECT_EQ(lumetracore_scene_getmeshidentifier(scene.h, sizeof text, &needed, text, -1), 6);
  // "cube" needs five bytes with its terminating zero, so a buffer of two is refused with 5.
  EXPECT_EQ(lumetracore_scene_getmeshidentifier(scene.h, 2, &needed, text, 0), 5);

  // Identifiers are matched exactly: a capital letter or a trailing blank makes another name. The
  // three exports that look up a mesh by name agree on 302.
  for (const char* unfiled : {"nope", "Cube", "cube "}) {
    void* out = nullptr;
    EXPECT_EQ(lumetracore_scene_removemesh(scene.h, unfiled), 302) << unfiled;
    EXPECT_EQ(lumetracore_scene_extractmesh(scene.h, &out, unfiled), 302) << unfiled;
    EXPECT_EQ(lumetracore_scene_additem(scene.h, &out, unfiled, kIdentity.data()), 302) << unfiled;
    EXPECT_EQ(out, nullptr);
  }

  // Changing or releasing the given mesh leaves the filed copy alone.
  Handle source;
  const std::vector<float> cube = CubeTriangles(1);
  ASSERT_EQ(lumetracore_context_createmeshfromtriangles(context.h, &source.h, cube.size(), cube.data()), 0);
  ASSERT_EQ(lumetracore_scene_addmesh(scene.h, source.h, "unit"), 0);
  const float far[3] = {50, 50, 50};
  // Moved after filing. If the scene shared the mesh, the box checked below would end at 51
  // instead of 1.
  ASSERT_EQ(lumetracore_mesh_move(source.h, far), 0);
  lumetracore_releaseinstance(source.h);
  // The handle was released by hand, so the wrapper must no longer hold it.
  source.h = nullptr;
  // Placed only after the source is gone, so the item can rely on nothing but the filed copy.
  void* item = Place("unit", kIdentity);
  Handle placed;
  ASSERT_EQ(lumetracore_sceneitem_getmesh(item, &placed.h), 0);
  float lo[3], hi[3];
  ASSERT_EQ(lumetracore_mesh_outbox(placed.h, lo, hi), 0);
  EXPECT_EQ(std::vector<float>(hi, hi + 3), std::vector<float>({1, 1, 1}));

  // Removal keeps the order of the others; extraction hands the mesh over.
  ASSERT_EQ(lumetracore_scene_removemesh(scene.h, ""), 0);
  // The order was "cube", "", "unit"; with the empty name removed "unit" moves from index 2 to
  // index 1.
  EXPECT_EQ(lumetracore_scene_getmeshidentifier(scene.h, sizeof text, &needed, text, 1), 0);
  EXPECT_STREQ(text, "unit");
  Handle extracted;
  // Allowed because the one item in the scene uses "unit", not "cube".
  ASSERT_EQ(lumetracore_scene_extractmesh(scene.h, &extracted.h, "cube"), 0);
  uint32_t faces = 0;
  EXPECT_EQ(lumetracore_mesh_getfacecount(extracted.h, &faces), 0);
  EXPECT_EQ(faces, 12u);
  EXPECT_EQ(lumetracore_scene_getmeshcount(scene.h, &count), 0);
  EXPECT_EQ(count, 1);
  // Extraction also takes the mesh out of the scene, so the name is unknown afterwards.
  EXPECT_EQ(lumetracore_scene_removemesh(scene.h, "cube"), 302);
}

TEST_F(SceneTest, ItemIdsAreNeverReusedAndRemovedItemsDropOutOfTheWalk) {
  FileCube("cube", 10);
  void* items[3];
  for (int i = 0; i < 3; ++i) {
    // Ids follow the order of placing: 0, 1, 2.
    items[i] = Place("cube", Translation(20.0f * i, 0, 0));
    EXPECT_EQ(IdOf(items[i]), i);
  }
  // A mesh under an active item stays filed.
  void* out = nullptr;
  // 301 means the mesh is in use, as opposed to 302 for an unknown name. Extraction is refused the
  // same way and leaves out alone.
  EXPECT_EQ(lumetracore_scene_removemesh(scene.h, "cube"), 301);
  EXPECT_EQ(lumetracore_scene_extractmesh(scene.h, &out, "cube"), 301);
  EXPECT_EQ(out, nullptr);

  // removeitem takes an id, while getitem below takes a position among the active items. Both are
  // 1 here but mean different things.
  ASSERT_EQ(lumetracore_scene_removeitem(scene.h, 1), 0);
  int32_t count = 0;
  EXPECT_EQ(lumetracore_scene_getitemcount(scene.h, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(lumetracore_scene_getitem(scene.h, &out, 1), 0);
  // The active items are now ids 0 and 2, so position 1 is the item with id 2.
  EXPECT_EQ(out, items[2]);
  for (int32_t index : {-1, 2, 1000}) {
    // Set to a real item first, so the test shows that null is actually written for a bad index.
    out = items[0];
    EXPECT_EQ(lumetracore_scene_getitem(scene.h, &out, index), 0);
    EXPECT_EQ(out, nullptr) << index;
  }
  // Removing the same item again succeeds. Ids that were not given out, 3 and -1, give 304.
  EXPECT_EQ(lumetracore_scene_removeitem(scene.h, 1), 0);
  EXPECT_EQ(lumetracore_scene_removeitem(scene.h, 3), 304);
  EXPECT_EQ(lumetracore_scene_removeitem(scene.h, -1), 304);
  // The gap left by id 1 is not filled; the next item gets 3.
  EXPECT_EQ(IdOf(Place("cube", kIdentity)), 3);

  // A removed item answers 303 except for its selection flag.
  int32_t id = -1;
  // The handle of a removed item can still be passed in and is answered with an error code, so the
  // scene must keep the object.
  EXPECT_EQ(lumetracore_sceneitem_getid(items[1], &id), 303);
  // The null flag pointer is an argument error and gives 3, ahead of the 303 for a removed item.
  EXPECT_EQ(lumetracore_getlasterror(nullptr, items[1], 0, nullptr, nullptr), 3);
  float m[16];
  EXPECT_EQ(lumetracore_sceneitem_getmatrix(items[1], m), 303);
  EXPECT_EQ(lumetracore_sceneitem_setpackingoption(items[1], "priority", "2"), 303);
  EXPECT_EQ(lumetracore_sceneitem_getmesh(items[1], &out), 303);
  // Both the setter and the getter of the flag still work, and the new value is kept.
  EXPECT_EQ(lumetracore_sceneitem_setselectionflag(items[1], 0), 0);
  uint8_t selected = 9;
  EXPECT_EQ(lumetracore_sceneitem_getselectionflag(items[1], &selected), 0);
  EXPECT_EQ(selected, 0);

  // Releasing an item handle does nothing: the scene owns it.
  EXPECT_EQ(lumetracore_releaseinstance(items[0]), 0);
  // The item answers as before after the release, so client code cannot shorten its life this way.
  EXPECT_EQ(IdOf(items[0]), 0);

  // Free again once every item using it is removed.
  for (int32_t i : {0, 2, 3}) ASSERT_EQ(lumetracore_scene_removeitem(scene.h, i), 0);
  EXPECT_EQ(lumetracore_scene_removemesh(scene.h, "cube"), 0);
  // With the mesh gone its name is unknown again, so placing gives 302 and not 301.
  EXPECT_EQ(lumetracore_scene_additem(scene.h, &out, "cube", kIdentity.data()), 302);
}

TEST_F(SceneTest, ANewItemCarriesTheDefaultsAndItsMatrix) {
  FileCube("cube", 10);
  std::vector<float> given(16);
  // Values from -3 to 4.5, which is no sensible placement: even the last row is not 0, 0, 0, 1.
  // Steps of 0.5 are exact in a float, so the comparison below can ask for equality.
  for (int i = 0; i < 16; ++i) given[i] = 0.5f * i - 3;
  void* item = Place("cube", given);
  EXPECT_EQ(ItemText(lumetracore_sceneitem_getpackingresult, item), "notpacked");
  EXPECT_EQ(Collision(item), "notchecked");
  EXPECT_EQ(ItemText(lumetracore_sceneitem_getmeshidentifier, item), "cube");
  uint8_t selected = 0;
  EXPECT_EQ(lumetracore_sceneitem_getselectionflag(item, &selected), 0);
  EXPECT_EQ(selected, 1);
  float m[16];
  ASSERT_EQ(lumetracore_sceneitem_getmatrix(item, m), 0);
  // All 16 elements come back, so nothing is normalised or dropped on the way in.
  EXPECT_EQ(std::vector<float>(m, m + 16), given);
  const std::vector<float> moved = Translation(1, 2, 3);
  ASSERT_EQ(lumetracore_sceneitem_setmatrix(item, moved.data()), 0);
  ASSERT_EQ(lumetracore_sceneitem_getmatrix(item, m), 0);
  EXPECT_EQ(std::vector<float>(m, m + 16), moved);

  // The readable options of an untouched item. "state" is among them, though it cannot be set.
  const std::pair<const char*, const char*> defaults[] = {{"restriction", "norestriction"}, {"priority", "1"},
                                                          {"rotate", "default"},         {"itemtype", "part"},
                                                          {"attachedto", "none"},        {"state", "indefinite"}};
  for (const auto& [key, value] : defaults) EXPECT_EQ(Option(item, key), value) << key;
}

TEST_F(SceneTest, PackingOptionsGoThroughTheirTextForm) {
  FileCube("cube", 10);
  void* item = Place("cube", kIdentity);
  // One attempt to set an option on the same item. The rows run in order, so what a row reads back
  // may come from an earlier one.
  struct Case {
    const char* key;
    const char* value;
    // 0 when the value is taken, 3 when it is refused.
    int32_t code;
    const char* reads;  // the option afterwards
  };
  // Accepted and refused values alternate to show that a refusal keeps the old one: "10" is
  // stored, "11", "-1", "abc" and "" leave it, and "0" replaces it. Words must match exactly,
  // without blanks or a change of case.
  const Case cases[] = {
      {"priority", "10", 0, "10"},
      {"priority", "11", 3, "10"},
      {"priority", "-1", 3, "10"},
      {"priority", "abc", 3, "10"},
      {"priority", "", 3, "10"},
      {"priority", "0", 0, "0"},
      {"restriction", "locked", 0, "locked"},
      {"restriction", " locked", 3, "locked"},
      {"restriction", "LOCKED", 3, "locked"},
      {"rotate", "zaxis", 0, "zaxis"},
      {"rotate", "z", 3, "zaxis"},
      {"itemtype", "nobuildzone", 0, "nobuildzone"},
      {"attachedto", "top", 0, "top"},
      {"attachedto", "floor ", 3, "top"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lumetracore_sceneitem_setpackingoption(item, c.key, c.value), c.code) << c.key << "=" << c.value;
    // Read back after refusals as well, since the code alone would not show a value that was
    // stored all the same.
    EXPECT_EQ(Option(item, c.key), c.reads) << c.key << "=" << c.value;
  }
  // Read-only and unknown keys, and the text the failure leaves.
  EXPECT_EQ(lumetracore_sceneitem_setpackingoption(item, "state", "packed"), 3);
  // The refused key is quoted in the text, followed by the keys that can be set.
  EXPECT_EQ(LastError(item),
            "Unknown packing option for part: \"state\". Use restriction, priority, rotate, itemtype, attachedto.");
  EXPECT_EQ(lumetracore_sceneitem_setpackingoption(item, "priority", "11"), 3);
  // The newer failure has replaced the previous text on the same item.
  EXPECT_EQ(LastError(item), "Invalid packing priority for part: \"11\". Must be in [0, 10].");
  char text[64];
  uint32_t needed = 0;
  EXPECT_EQ(lumetracore_sceneitem_getpackingoption(item, sizeof text, &needed, text, "Locked"), 3);
  EXPECT_EQ(LastError(item),
            "Unknown packing option for part: \"Locked\". Use locked, priority, rotateinz, rotateinxy or state.");
  // Argument rows, then the item checks.
  EXPECT_EQ(lumetracore_sceneitem_getpackingoption(item, sizeof text, &needed, text, nullptr), 3);
  EXPECT_EQ(lumetracore_sceneitem_getpackingoption(item, 0, nullptr, nullptr, "state"), 3);
  // A buffer of two bytes is too short for "indefinite", which gives 5.
  EXPECT_EQ(lumetracore_sceneitem_getpackingoption(item, 2, &needed, text, "state"), 5);
  EXPECT_EQ(lumetracore_sceneitem_setpackingoption(item, nullptr, "1"), 3);
  EXPECT_EQ(lumetracore_sceneitem_setpackingoption(item, "priority", nullptr), 3);
  // A scene is a live handle but not an item, hence 4; null below gives 3.
  EXPECT_EQ(lumetracore_sceneitem_setpackingoption(scene.h, "priority", "1"), 4);
  EXPECT_EQ(lumetracore_sceneitem_setpackingoption(nullptr, "priority", "1"), 3);
}

TEST_F(SceneTest, ItemExportsRefuseNullAndForeignHandles) {
  float m[16] = {};
  int32_t id = 0;
  uint8_t flag = 0;
  void* out = nullptr;
  char text[8];
  uint32_t needed = 0;
  struct Case {
    const char* name;
    // The same device as in the scene test: one wide signature, and a lambda passes on just what
    // its export takes.
    LumetraCoreResult (*call)(void* item, float* m, int32_t* id, uint8_t* flag, void** out, char* text,
                              uint32_t* needed);
  };
  // The two packing option exports have no row here; their handle checks belong to the options
  // test.
  const Case cases[] = {
      {"getid", [](void* i, float*, int32_t* id, uint8_t*, void**, char*, uint32_t*) {
         return lumetracore_sceneitem_getid(i, id);
       }},
      {"getmeshidentifier", [](void* i, float*, int32_t*, uint8_t*, void**, char* t, uint32_t* n) {
         return lumetracore_sceneitem_getmeshidentifier(i, 8, n, t);
       }},
      {"getmatrix", [](void* i, float* m, int32_t*, uint8_t*, void**, char*, uint32_t*) {
         return lumetracore_sceneitem_getmatrix(i, m);
       }},
      {"setmatrix", [](void* i, float* m, int32_t*, uint8_t*, void**, char*, uint32_t*) {
         return lumetracore_sceneitem_setmatrix(i, m);
       }},
      {"getmesh", [](void* i, float*, int32_t*, uint8_t*, void** o, char*, uint32_t*) {
         return lumetracore_sceneitem_getmesh(i, o);
       }},
      {"setselectionflag", [](void* i, float*, int32_t*, uint8_t*, void**, char*, uint32_t*) {
         return lumetracore_sceneitem_setselectionflag(i, 1);
       }},
      {"getselectionflag", [](void* i, float*, int32_t*, uint8_t* f, void**, char*, uint32_t*) {
         return lumetracore_sceneitem_getselectionflag(i, f);
       }},
      {"getpackingresult", [](void* i, float*, int32_t*, uint8_t*, void**, char* t, uint32_t* n) {
         return lumetracore_sceneitem_getpackingresult(i, 8, n, t);
       }},
      {"getcollisionresult", [](void* i, float*, int32_t*, uint8_t*, void**, char* t, uint32_t* n) {
         return lumetracore_sceneitem_getcollisionresult(i, 8, n, t);
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(nullptr, m, &id, &flag, &out, text, &needed), 3) << c.name;
    // Here the scene plays the handle of the wrong kind.
    EXPECT_EQ(c.call(scene.h, m, &id, &flag, &out, text, &needed), 4) << c.name;
  }
  FileCube("cube", 1);
  // A real item is needed from here on, so that the null output or input is the only thing left to
  // refuse.
  void* item = Place("cube", kIdentity);
  EXPECT_EQ(lumetracore_sceneitem_getid(item, nullptr), 3);
  EXPECT_EQ(lumetracore_sceneitem_getmatrix(item, nullptr), 3);
  EXPECT_EQ(lumetracore_sceneitem_setmatrix(item, nullptr), 3);
  EXPECT_EQ(lumetracore_sceneitem_getmesh(item, nullptr), 3);
  EXPECT_EQ(lumetracore_sceneitem_getselectionflag(item, nullptr), 3);
  EXPECT_EQ(lumetracore_sceneitem_getcollisionresult(item, 8, nullptr, nullptr), 3);
}

TEST_F(SceneTest, GetMeshAnswersAnIndependentPlacedCopy) {
  FileCube("cube", 10);
  // Both items use one filed mesh, so a change leaking into that mesh would show in the other item
  // too.
  void* item = Place("cube", Translation(5, 6, 7));
  void* other = Place("cube", kIdentity);
  Handle first, second;
  ASSERT_EQ(lumetracore_sceneitem_getmesh(item, &first.h), 0);
  // Asked for before the first copy is moved, so both start out equal.
  ASSERT_EQ(lumetracore_sceneitem_getmesh(item, &second.h), 0);
  const float shift[3] = {100, 0, 0};
  // Moves the first copy to x = 105. The second must stay at 5, which shows that the two share no
  // corners.
  ASSERT_EQ(lumetracore_mesh_move(first.h, shift), 0);
  float lo[3], hi[3];
  ASSERT_EQ(lumetracore_mesh_outbox(second.h, lo, hi), 0);
  EXPECT_EQ(std::vector<float>(lo, lo + 3), std::vector<float>({5, 6, 7}));
  EXPECT_EQ(std::vector<float>(hi, hi + 3), std::vector<float>({15, 16, 17}));
  Handle third;
  // Fetched after the move: it still starts at the origin, so the filed mesh was not touched
  // either.
  ASSERT_EQ(lumetracore_sceneitem_getmesh(other, &third.h), 0);
  ASSERT_EQ(lumetracore_mesh_outbox(third.h, lo, hi), 0);
  EXPECT_EQ(std::vector<float>(lo, lo + 3), std::vector<float>({0, 0, 0}));
}

// ---------------------------------------------------------------------------
// Export

class SceneExportTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // Process id and test name go into the folder name, so tests running at the same time do not
    // see each other's files. The tests count the folder's entries and depend on that.
    folder = fs::temp_directory_path() /
             ("lumetra_scene_export_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder);
  }
  // Removes the folder with everything in it, including what a failed test left.
  void TearDown() override { fs::remove_all(folder); }

  std::vector<unsigned char> Bytes(const fs::path& path) {
    // Binary mode keeps the bytes as they are. A file that cannot be opened yields an empty
    // vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
  }

  fs::path folder;
};

uint32_t FacetCountAt80(const std::vector<unsigned char>& bytes) {
  uint32_t n = 0;
  // Copied instead of read through a cast pointer, which would need alignment. The vector must
  // hold at least 84 bytes; the count follows the 80-byte header.
  std::memcpy(&n, bytes.data() + 80, 4);
  return n;
}

TEST_F(SceneExportTest, EveryActiveItemIsWrittenUnderItsMatrix) {
  const fs::path empty = folder / "empty.stl";
  ASSERT_EQ(lumetracore_scene_exporttostl(scene.h, empty.c_str()), 0);
  // A scene without items still gives a valid file: header and count, 80 + 4 bytes, with a count
  // of 0.
  EXPECT_EQ(Bytes(empty).size(), 84u);
  EXPECT_EQ(FacetCountAt80(Bytes(empty)), 0u);

  Handle importer, bunny;
  ASSERT_EQ(lumetracore_context_createmeshimporter(context.h, &importer.h), 0);
  ASSERT_EQ(lumetracore_meshimporter_loadstl(importer.h, &bunny.h, testsupport::data_path("bunny.stl").c_str()), 0);
  uint32_t faces = 0;
  ASSERT_EQ(lumetracore_mesh_getfacecount(bunny.h, &faces), 0);
  ASSERT_EQ(lumetracore_scene_addmesh(scene.h, bunny.h, "bunny"), 0);
  Place("bunny", kIdentity);
  Place("bunny", Translation(1, 0, 0));
  // A third copy that is removed again. If the export went by all items ever placed, the file
  // would hold three copies instead of two.
  void* removed = Place("bunny", kIdentity);
  ASSERT_EQ(lumetracore_scene_removeitem(scene.h, IdOf(removed)), 0);

  // An existing longer file is replaced as a whole.
  const fs::path target = folder / "two.stl";
  { std::ofstream(target, std::ios::binary) << std::string(84 + 100 * faces, 'x'); }
  ASSERT_EQ(lumetracore_scene_exporttostl(scene.h, target.c_str()), 0);
  const std::vector<unsigned char> bytes = Bytes(target);
  // Two copies at 50 bytes a facet make 100 bytes per face of the mesh.
  ASSERT_EQ(bytes.size(), 84u + 100u * faces);
  EXPECT_EQ(FacetCountAt80(bytes), 2 * faces);
  // The second copy is the first moved by 1 along x (first corner of the first facet).
  float a = 0, b = 0;
  // A facet begins with its normal, three floats or 12 bytes, so the x of its first corner is at
  // 84 + 12 = 96.
  std::memcpy(&a, bytes.data() + 84 + 12, 4);
  // Skips the whole first copy, 50 bytes for each of its faces. This counts on items being written
  // in the order they were placed.
  std::memcpy(&b, bytes.data() + 84 + 50 * faces + 12, 4);
  EXPECT_FLOAT_EQ(b, a + 1);
  // Just empty.stl and two.stl: no temporary file stays behind after a successful export.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST_F(SceneExportTest, AFailedExportLeavesNoPartialFile) {
  FileCube("cube", 1);
  Place("cube", kIdentity);
  // The target cannot be replaced: a folder stands there.
  const fs::path blocked = folder / "blocked.stl";
  fs::create_directory(blocked);
  // The inner folder shows afterwards that the contents of the blocking folder were left alone.
  fs::create_directory(blocked / "keep");
  EXPECT_EQ(lumetracore_scene_exporttostl(scene.h, blocked.c_str()), 6);
  // The failure is recorded on the scene, the handle the export was called with.
  EXPECT_FALSE(LastError(scene.h).empty());
  EXPECT_TRUE(fs::is_directory(blocked / "keep"));
  // A folder that does not exist.
  EXPECT_EQ(lumetracore_scene_exporttostl(scene.h, (folder / "none" / "x.stl").c_str()), 6);
  // Nothing else was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// ---------------------------------------------------------------------------
// Collisions

TEST_F(SceneTest, CubesCollideOnlyWhenTheirSurfacesCross) {
  FileCube("cube", 10);
  FileCube("small", 2);
  // One second mesh and its placement, tested against a cube of edge 10 at the origin.
  struct Case {
    const char* name;
    const char* meshB;
    std::vector<float> placeB;
    bool collides;
  };
  // A collision means crossing surfaces, not shared volume. The small cube at 4 to 6 lies wholly
  // inside the large one and passes, while at 9 to 11 it pierces the face at x = 10. Two cubes
  // that merely touch at x = 10 pass as well.
  const Case cases[] = {
      {"sharing a face", "cube", Translation(10, 0, 0), false},
      {"overlapping by 5 mm", "cube", Translation(5, 0, 0), true},
      {"overlapping diagonally", "cube", Translation(5, 5, 5), true},
      {"apart", "cube", Translation(10.5f, 0, 0), false},
      {"small inside large", "small", Translation(4, 4, 4), false},
      {"small through a face", "small", Translation(9, 4, 4), true},
  };
  for (const Case& c : cases) {
    // Each case gets an empty scene, so items of earlier cases take no part in the check.
    Handle fresh;
    ASSERT_EQ(lumetracore_context_createscene(context.h, &fresh.h), 0);
    // The helpers use scene.h, so the new scene is swapped in for the case and the fixture's own
    // scene waits in fresh.
    std::swap(fresh.h, scene.h);
    FileCube("cube", 10);
    FileCube("small", 2);
    void* a = Place("cube", kIdentity);
    void* b = Place(c.meshB, c.placeB);
    EXPECT_EQ(Check(), c.collides) << c.name;
    // Both partners carry the outcome, and it has to agree with the flag for the whole scene.
    const char* expected = c.collides ? "collision" : "nocollision";
    EXPECT_EQ(Collision(a), expected) << c.name;
    EXPECT_EQ(Collision(b), expected) << c.name;
    // Swapped back before fresh goes out of scope, so the case's scene ends here and the fixture
    // keeps its own.
    std::swap(fresh.h, scene.h);
  }
}

TEST_F(SceneTest, NoBuildZonesAreNotTestedAgainstEachOther) {
  FileCube("cube", 10);
  void* zoneA = Place("cube", kIdentity);
  // Overlaps the first zone from x = 5 to 10, so two ordinary parts placed like this would
  // collide.
  void* zoneB = Place("cube", Translation(5, 0, 0));
  ASSERT_EQ(lumetracore_sceneitem_setpackingoption(zoneA, "itemtype", "nobuildzone"), 0);
  ASSERT_EQ(lumetracore_sceneitem_setpackingoption(zoneB, "itemtype", "nobuildzone"), 0);
  EXPECT_FALSE(Check());
  // The zones do take part in the check: their text changes to "nocollision", it does not stay
  // "notchecked".
  EXPECT_EQ(Collision(zoneA), "nocollision");
  EXPECT_EQ(Collision(zoneB), "nocollision");

  // Moved by 5 in y, the part crosses the surfaces of both zones.
  void* part = Place("cube", Translation(0, 5, 0));
  EXPECT_TRUE(Check());
  // A zone collides with a part as usual, and the new check replaces the earlier text.
  EXPECT_EQ(Collision(zoneA), "collision");
  EXPECT_EQ(Collision(zoneB), "collision");
  EXPECT_EQ(Collision(part), "collision");
}

TEST_F(SceneTest, OnlySelectedActiveItemsAreCheckedAndMovesAreSeen) {
  FileCube("cube", 10);
  void* a = Place("cube", kIdentity);
  void* b = Place("cube", Translation(5, 0, 0));
  // At x = 40 to 50, clear of both others, so the check has to tell items apart within one scene.
  void* c = Place("cube", Translation(40, 0, 0));
  EXPECT_TRUE(Check());
  EXPECT_EQ(Collision(a), "collision");
  EXPECT_EQ(Collision(b), "collision");
  EXPECT_EQ(Collision(c), "nocollision");

  // Deselected: its text stays, the other collides with nothing now.
  ASSERT_EQ(lumetracore_sceneitem_setselectionflag(b, 0), 0);
  EXPECT_FALSE(Check());
  // An item that is not selected is skipped entirely, so its text can be older than the last
  // check.
  EXPECT_EQ(Collision(b), "collision");
  EXPECT_EQ(Collision(a), "nocollision");

  // The checker keeps its trees; a moved item is seen at its new place.
  ASSERT_EQ(lumetracore_sceneitem_setselectionflag(b, 1), 0);
  // Puts b at x = 20 to 30, between a, which ends at 10, and c, which starts at 40.
  const std::vector<float> away = Translation(20, 0, 0);
  ASSERT_EQ(lumetracore_sceneitem_setmatrix(b, away.data()), 0);
  EXPECT_FALSE(Check());
  // At x = 35 to 45 b now crosses c's face at x = 40 and stays clear of a. The shift by 3 in y and
  // z keeps their faces from lying in one plane.
  const std::vector<float> onto = Translation(35, 3, 3);
  ASSERT_EQ(lumetracore_sceneitem_setmatrix(b, onto.data()), 0);
  EXPECT_TRUE(Check());
  EXPECT_EQ(Collision(a), "nocollision");
  EXPECT_EQ(Collision(b), "collision");
  EXPECT_EQ(Collision(c), "collision");

  // A removed item is no longer checked and keeps its text.
  ASSERT_EQ(lumetracore_scene_removeitem(scene.h, IdOf(c)), 0);
  EXPECT_FALSE(Check());
  EXPECT_EQ(Collision(b), "nocollision");
  // The missing length pointer is refused with 3 before the item is found to be removed, which
  // would give 303.
  EXPECT_EQ(lumetracore_sceneitem_getcollisionresult(c, 0, nullptr, nullptr), 3);
}

TEST_F(SceneTest, APlacementThatIsNotFiniteFailsTheCheckQuickly) {
  FileCube("cube", 10);
  void* a = Place("cube", kIdentity);
  void* b = Place("cube", Translation(5, 0, 0));
  // A good check first, so there are known texts that the failing checks must leave alone.
  EXPECT_TRUE(Check());
  // 1e38 is itself finite, but scaling the cube's edge of 10 by it gives 1e39, beyond the largest
  // float of about 3.4e38. The test therefore covers overflow in the placed corners as well as a
  // NaN in the matrix.
  const float nan = std::numeric_limits<float>::quiet_NaN(), huge = 1e38f;
  for (float bad : {nan, huge}) {
    std::vector<float> m = Translation(5, 0, 0);
    // Elements 0 and 5 scale x and y.
    m[0] = bad;
    m[5] = bad;
    // The setter takes such a matrix without complaint; the fault shows when the check places the
    // mesh.
    ASSERT_EQ(lumetracore_sceneitem_setmatrix(b, m.data()), 0);
    uint8_t collides = 9;
    // Calls the export directly, since Check() expects success.
    EXPECT_EQ(lumetracore_scene_checkforcollision(scene.h, &collides), 6) << bad;
    EXPECT_EQ(LastError(scene.h), "collision check: a placed mesh is not finite");
    // The texts of the last good check stay.
    EXPECT_EQ(Collision(a), "collision");
    EXPECT_EQ(Collision(b), "collision");
  }
  const std::vector<float> away = Translation(50, 0, 0);
  // A usable matrix is enough to recover: the failed checks leave nothing behind that spoils the
  // next one.
  ASSERT_EQ(lumetracore_sceneitem_setmatrix(b, away.data()), 0);
  EXPECT_FALSE(Check());
}

TEST_F(SceneTest, TheBunnyCollidesWithANearCopyOnly) {
  Handle importer, bunny;
  ASSERT_EQ(lumetracore_context_createmeshimporter(context.h, &importer.h), 0);
  ASSERT_EQ(lumetracore_meshimporter_loadstl(importer.h, &bunny.h, testsupport::data_path("bunny.stl").c_str()), 0);
  float lo[3], hi[3];
  ASSERT_EQ(lumetracore_mesh_outbox(bunny.h, lo, hi), 0);
  // The width in x serves as the unit for both shifts, so the test does not depend on the model's
  // size.
  const float size = hi[0] - lo[0];
  ASSERT_EQ(lumetracore_scene_addmesh(scene.h, bunny.h, "bunny"), 0);
  Place("bunny", kIdentity);
  // Moved by 1 % of its width, the copy's surface still crosses the original's.
  void* copy = Place("bunny", Translation(0.01f * size, 0, 0));
  EXPECT_TRUE(Check());
  // Moved by 101 % of the width, the two boxes are 1 % of it apart in x, so the surfaces cannot
  // meet.
  const std::vector<float> beyond = Translation(1.01f * size, 0, 0);
  ASSERT_EQ(lumetracore_sceneitem_setmatrix(copy, beyond.data()), 0);
  EXPECT_FALSE(Check());
}

}  // namespace
