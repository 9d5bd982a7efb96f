// Stand-in support-graph library. Per layer of every part model, the area
// not carried by the layer below (grown by thickness x tan of the part's
// self-supporting angle) yields contact points on a grid of the cone radius
// limit (at least one per island); each contact point is carried straight
// down to the platform, or to the part (or, when docking, the docking model)
// below; contact points within the cone radius of a group's first point
// share one trunk that starts below the group, except those whose branch to
// it would pass through a model: they keep straight trunks of their own.
#include "sup_gen.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qloSliceRep.h"

namespace {

const char* const kVersion = "sup_gen stand-in 1.0";
constexpr double kPi = 3.14159265358979323846;

// Holds null pointers until fspgInit has resolved the whole table, and goes back to null in
// fspgExit. The model readers call through it without testing single entries, so a new entry needs
// a bind line in fspgInit as well.
struct SliceApi {
  fsrLayerStackGetLayerThickness_t LayerThickness = nullptr;
  fsrLayerStackGetStringAttributeA_t StackAttribute = nullptr;
  fsrModelGetFirstLayerHandle_t FirstLayer = nullptr;
  fsrModelGetNextLayerHandle_t NextLayer = nullptr;
  fsrLayerGetZposition_t LayerZ = nullptr;
  fsrLayerGetFirstIslandHandle_t FirstIsland = nullptr;
  fsrLayerGetNextIslandHandle_t NextIsland = nullptr;
  fsrIslandGetOuterLoopHandle_t OuterLoop = nullptr;
  fsrIslandGetFirstInnerLoopHandle_t FirstInner = nullptr;
  fsrIslandGetNextInloopHandle_t NextInner = nullptr;
  fsrLoopGetNumPoints_t PointCount = nullptr;
  fsrLoopGetPointAttribute_t Points = nullptr;
  fsrLayerReleaseIslandHandle_t ReleaseIsland = nullptr;
  fsrReleaseLoopHandle_t ReleaseLoop = nullptr;
  fsrModelReleaseLayerHandle_t ReleaseLayer = nullptr;
};

using Polygon = std::vector<double>;  // x, y pairs
// loops[0] must be the outer loop: the box and the fallback contact search both read it. ReadModel
// drops an island whose outer loop has fewer than three points, so loops is not empty here.
struct IslandShape {
  std::vector<Polygon> loops;  // outer first, then holes
  // Box of the outer loop, used to reject points before the edge tests.
  double lo[2], hi[2];
};
struct LayerShape {
  double z = 0;  // caller's unit
  std::vector<IslandShape> islands;
};
using ModelShape = std::vector<LayerShape>;  // by z ascending

// Points live in one list per context and refer to one another by index. parent is the next point
// on the way down, -1 at the foot of a trunk. starting and ending count the elements that have
// this point as their upper or lower end, so a junction of three branches has ending 3 and
// starting 1.
struct ControlPoint {
  double x, y, z;
  std::int32_t ending = 0, starting = 0, parent = -1, structure = 0;
  void* userData = nullptr;
};
struct Element {
  // Indices into Context::points, upper end first. Elements that meet at a junction hold the same
  // index.
  std::vector<std::int32_t> points;
  void* userData = nullptr;
};
struct Structure {
  std::vector<Element> elements;
  void* userData = nullptr;
};
struct ContactPoint {
  double xyz[3];
  bool enabled = true;
  void* userData = nullptr;
};

struct Context {
  // Raw record exchanged with the caller byte for byte; the calculations read doubles from it at
  // fixed offsets.
  unsigned char parameters[FSPG_PARAMETERS_SIZE] = {};
  std::uint64_t stack = 0;
  std::vector<std::uint64_t> parts, supports;
  bool docking = true;
  // The position in this vector is the index callers use. Points are appended or cleared together,
  // so an index holds until the next clear.
  std::vector<ContactPoint> contacts;
  std::vector<ControlPoint> points;
  std::vector<Structure> structures;
  double Parameter(std::size_t offset) const {
    double v;
    // The byte array has no alignment guarantee for a double, so the value is copied out rather
    // than read through a cast pointer.
    std::memcpy(&v, parameters + offset, sizeof v);
    return v;
  }
  void SetParameter(std::size_t offset, double v) { std::memcpy(parameters + offset, &v, sizeof v); }
};

struct State {
  // Recursive because progress and assertion callbacks run with the lock held; one that calls back
  // into the library on the same thread would deadlock on a plain mutex.
  std::recursive_mutex lock;
  bool initialised = false;
  SliceApi api;
  std::map<fspgContext, std::unique_ptr<Context>> contexts;
  // Handles count up from 1 and fspgExit does not reset the counter, so a handle from before an
  // exit does not match a context created after it.
  fspgContext next = 1;
  fspgAssertCallback assertCallback = nullptr;
  void* assertData = nullptr;
};

// Freed when the module is unloaded.
State& S() {
  // Built on first use, which C++ makes thread-safe, so the lock inside it exists before an entry
  // point takes it.
  static State state;
  return state;
}

// Comes before CONTEXT in the entry points, since the lookup and the reference it yields are valid
// only while the context map cannot change.
#define LOCKED std::lock_guard<std::recursive_mutex> guard(S().lock)
// A failed precondition: the assertion callback, then the error code.
#define REQUIRE(cond, explanation)                                                      \
  if (!(cond)) {                                                                         \
    if (S().assertCallback) S().assertCallback(__FILE__, __LINE__, #cond, explanation, S().assertData); \
    return FSPG_ERROR_PRECONDITION;                                                      \
  }
// Declares a reference to the context under the given name and returns the precondition error from
// the enclosing function if the handle is unknown. It expands to several statements, so it cannot
// be the body of an unbraced if.
#define CONTEXT(handle, name)                                    \
  auto found_##name = S().contexts.find(handle);                 \
  REQUIRE(found_##name != S().contexts.end(), "unknown context"); \
  Context& name = *found_##name->second

// Even-odd test: counts the edges crossed by a ray from the point towards larger x. For the square
// (0,0) to (10,10) and the point (5,5), the right edge at x = 10 toggles the result and the left
// edge at x = 0 does not, so the point is inside. An empty polygon holds nothing.
bool Inside(const Polygon& p, double x, double y) {
  bool in = false;
  const std::size_t n = p.size() / 2;
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const double yi = p[2 * i + 1], yj = p[2 * j + 1], xi = p[2 * i], xj = p[2 * j];
    // The first comparison demands that the edge's ends lie on different sides of y. This skips
    // horizontal edges, keeps the division from having a zero divisor, and counts a vertex shared
    // by two edges consistently.
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

// Shortest distance from the point to the polygon's edges, whether the point is inside or outside.
// An empty polygon gives 1e300, so no realistic limit accepts it.
double BoundaryDistance(const Polygon& p, double x, double y) {
  double best = 1e300;
  const std::size_t n = p.size() / 2;
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const double ax = p[2 * j], ay = p[2 * j + 1], bx = p[2 * i], by = p[2 * i + 1];
    const double dx = bx - ax, dy = by - ay, l2 = dx * dx + dy * dy;
    // Position of the nearest point along the edge, 0 at its start and 1 at its end. An edge of
    // zero length, from a repeated point, uses its start; the clamp below keeps the result on the
    // segment.
    double t = l2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / l2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    best = std::min(best, std::hypot(ax + t * dx - x, ay + t * dy - y));
  }
  return best;
}

// Toggles once for each loop that holds the point, so a point inside a hole is in the outer loop
// and in the hole and comes out as false. This does not depend on the winding direction of the
// loops.
bool InIsland(const IslandShape& s, double x, double y) {
  if (x < s.lo[0] || y < s.lo[1] || x > s.hi[0] || y > s.hi[1]) return false;
  bool in = false;
  for (const Polygon& p : s.loops)
    if (Inside(p, x, y)) in = !in;
  return in;
}

bool InLayer(const LayerShape& l, double x, double y) {
  for (const IslandShape& s : l.islands)
    if (InIsland(s, x, y)) return true;
  return false;
}

// Inside the layer or within Grow of its boundary.
bool Carried(const LayerShape* below, double x, double y, double grow) {
  if (below == nullptr) return false;
  for (const IslandShape& s : below->islands) {
    // The box is widened by grow as well, or points just outside the island but still within reach
    // of its edge would be rejected here.
    if (x < s.lo[0] - grow || y < s.lo[1] - grow || x > s.hi[0] + grow || y > s.hi[1] + grow) continue;
    if (InIsland(s, x, y)) return true;
    for (const Polygon& p : s.loops)
      if (BoundaryDistance(p, x, y) <= grow) return true;
  }
  return false;
}

// Replaces out with the loop's points and releases the loop handle on success. False means that
// the library refused the count or the points.
bool ReadLoop(std::uint64_t loop, Polygon& out) {
  const SliceApi& a = S().api;
  std::int32_t n = 0;
  if (a.PointCount(loop, &n) != FSR_OK || n < 0) return false;
  std::vector<float> xy(2 * static_cast<std::size_t>(n));
  // A point is two floats, 8 bytes, so the buffer of 2 * n floats is 8 * n bytes long.
  if (n > 0 && a.Points(loop, 0, 8, xy.data(), 8 * n, 0) != FSR_OK) return false;
  // A closing point that repeats the first is dropped.
  if (n > 1 && xy[0] == xy[xy.size() - 2] && xy[1] == xy[xy.size() - 1]) xy.resize(xy.size() - 2);
  out.assign(xy.begin(), xy.end());
  a.ReleaseLoop(loop);
  return true;
}

// Appends one LayerShape per library layer, with z turned from the stack's integer unit into the
// caller's by scale. StandHeight and Crosses depend on the layers arriving by ascending z, since
// nothing sorts them here. A model whose first layer cannot be had counts as empty, not as an
// error.
bool ReadModel(std::uint64_t model, double scale, ModelShape& out) {
  const SliceApi& a = S().api;
  fsrHandle layer = 0;
  if (a.FirstLayer(model, &layer) != FSR_OK) return true;  // no layers
  while (layer != 0) {
    LayerShape shape;
    std::int64_t z = 0;
    if (a.LayerZ(layer, &z) != FSR_OK) return false;
    shape.z = static_cast<double>(z) * scale;
    fsrHandle island = 0;
    if (a.FirstIsland(layer, &island) != FSR_OK) island = 0;
    while (island != 0) {
      IslandShape s;
      fsrHandle loop = 0;
      Polygon p;
      if (a.OuterLoop(island, &loop) != FSR_OK || !ReadLoop(loop, p)) return false;
      // Six values are three points, the fewest that enclose an area. If the outer loop is
      // dropped, the loop over the holes does not start, so a hole cannot end up as loops[0].
      if (p.size() >= 6) s.loops.push_back(p);
      if (a.FirstInner(island, &loop) != FSR_OK) loop = 0;
      while (loop != 0 && !s.loops.empty()) {
        if (!ReadLoop(loop, p)) return false;
        if (p.size() >= 6) s.loops.push_back(p);
        if (a.NextInner(loop, &loop) != FSR_OK) loop = 0;
      }
      if (!s.loops.empty()) {
        // Starts the box at a real point; the minimum and maximum below then widen it over the
        // rest of the outer loop.
        s.lo[0] = s.hi[0] = s.loops[0][0];
        s.lo[1] = s.hi[1] = s.loops[0][1];
        for (std::size_t i = 0; i < s.loops[0].size(); i += 2)
          for (int k = 0; k < 2; ++k) {
            s.lo[k] = std::min(s.lo[k], s.loops[0][i + static_cast<std::size_t>(k)]);
            s.hi[k] = std::max(s.hi[k], s.loops[0][i + static_cast<std::size_t>(k)]);
          }
        shape.islands.push_back(std::move(s));
      }
      a.ReleaseIsland(island);
      if (a.NextIsland(island, &island) != FSR_OK) island = 0;
    }
    // Layers without islands are stored too, so the contact search sees an empty layer below
    // instead of pairing a layer with one further down.
    out.push_back(std::move(shape));
    // The next layer is asked for through the current handle, so that handle may be released only
    // afterwards.
    const fsrHandle current = layer;
    if (a.NextLayer(current, &layer) != FSR_OK) layer = 0;
    a.ReleaseLayer(current, 0);
  }
  return true;
}

// Yields the layer thickness in the caller's unit and the factor from the stack's integer unit to
// it. A raw thickness of 300 with the scale text "0.0001" gives 0.03.
bool StackUnits(std::uint64_t stack, double& thickness, double& scale) {
  const SliceApi& a = S().api;
  std::int64_t t = 0;
  if (a.LayerThickness(stack, &t) != FSR_OK) return false;
  char text[64] = {};
  // One less than the buffer, which leaves room for the terminator written at text[length] once
  // the call has set the length.
  std::int32_t length = 63;
  if (a.StackAttribute(stack, "scale", text, &length) != FSR_OK) return false;
  text[length] = 0;
  scale = std::strtod(text, nullptr);
  thickness = static_cast<double>(t) * scale;
  // Text that is not a number parses as 0 and is refused here. The thickness must be positive
  // because later code uses it as a gap and tolerance.
  return std::isfinite(scale) && scale > 0 && thickness > 0;
}

// Percent through the callback; false when the caller asked to stop.
bool GoOn(fspgProgressCallback callback, void* data, std::int64_t done, std::int64_t total) {
  if (callback == nullptr) return true;
  // Integer division rounds down: 1 of 3 reports 33. A total of 0 reports 100 instead of dividing
  // by zero.
  const auto percent = static_cast<std::int32_t>(total > 0 ? done * 100 / total : 100);
  return callback(percent, data) != 0;
}

// The height a straight trunk at (x, y) coming down from Top stands on: the
// highest layer of the models below Top - Gap that holds the point, else 0.
double StandHeight(const std::vector<const ModelShape*>& models, double x, double y, double top, double gap) {
  // 0 is the platform's height and the result when no layer qualifies.
  double best = 0;
  for (const ModelShape* m : models)
    for (auto it = m->rbegin(); it != m->rend(); ++it) {
      // Skips layers too close to the top, and those that cannot beat the best height from another
      // model. With top 10 and gap 1, layers at 9 and above are left out, so a contact does not
      // stand on the layer it supports.
      if (it->z >= top - gap || it->z <= best) continue;
      if (InLayer(*it, x, y)) {
        // The walk goes from high to low, so the first layer that holds the point is this model's
        // highest.
        best = it->z;
        break;
      }
    }
  return best;
}

// Whether the segment from the upper point A down to B meets a layer of the
// models that holds it, on the layers between B's z and A's z - Skip (the
// contact's own layer and the one below it are left out by Skip).
bool Crosses(const std::vector<const ModelShape*>& models, const double* a, const double* b, double skip) {
  const double top = a[2] - skip, bottom = b[2];
  // Also guards the division below: with a non-negative skip, passing this test means that a lies
  // above b.
  if (!(top > bottom)) return false;
  for (const ModelShape* m : models) {
    // First layer strictly above the lower end. The binary search needs the ascending order of
    // ModelShape.
    auto it = std::upper_bound(m->begin(), m->end(), bottom,
                               [](double z, const LayerShape& l) { return z < l.z; });
    for (; it != m->end() && it->z < top; ++it) {
      // Share of the way from a to b at this layer's height. With a at z 10, b at z 6 and a layer
      // at 7, t is 0.75, so x and y are taken three quarters of the way to b.
      const double t = (a[2] - it->z) / (a[2] - b[2]);
      if (InLayer(*it, a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]))) return true;
    }
  }
  return false;
}

// Returns an index rather than a pointer, since the vector may move its points when it grows.
// Members not listed keep their defaults, so a new point has parent -1.
std::int32_t AddPoint(Context& c, double x, double y, double z) {
  c.points.push_back({x, y, z});
  return static_cast<std::int32_t>(c.points.size() - 1);
}

// An element from point A down to point B through points every Step.
void AddElement(Context& c, Structure& s, std::int32_t a, std::int32_t b, double step) {
  Element e;
  e.points.push_back(a);
  // Copies, not references: AddPoint in the loop below may reallocate c.points.
  const ControlPoint A = c.points[static_cast<std::size_t>(a)], B = c.points[static_cast<std::size_t>(b)];
  const double length = std::sqrt((A.x - B.x) * (A.x - B.x) + (A.y - B.y) * (A.y - B.y) + (A.z - B.z) * (A.z - B.z));
  // Number of equal segments, at most 1000. A length of 23 with step 5 gives 4 segments of 5.75
  // and so three points in between. Rounding down keeps segments from becoming shorter than step.
  // A step of 0 leaves just the two ends.
  const auto inner = step > 0 ? static_cast<std::int32_t>(std::min(1000.0, std::floor(length / step))) : 0;
  for (std::int32_t i = 1; i < inner; ++i) {
    const double t = static_cast<double>(i) / inner;
    e.points.push_back(AddPoint(c, A.x + t * (B.x - A.x), A.y + t * (B.y - A.y), A.z + t * (B.z - A.z)));
  }
  e.points.push_back(b);
  c.points[static_cast<std::size_t>(a)].starting++;
  c.points[static_cast<std::size_t>(b)].ending++;
  // The last point's parent is left alone: a junction gets its own from the trunk element that
  // starts there, and a foot keeps -1.
  for (std::size_t i = 0; i + 1 < e.points.size(); ++i) c.points[static_cast<std::size_t>(e.points[i])].parent = e.points[i + 1];
  // The structure is not in the list yet, so the current size is the index it will have. The
  // caller must push s before another structure is pushed.
  for (std::int32_t p : e.points) c.points[static_cast<std::size_t>(p)].structure = static_cast<std::int32_t>(c.structures.size());
  s.elements.push_back(std::move(e));
}

// Reads the handles in order and stops at the first unreadable one. out gets its final size up
// front, so the shapes do not move while they are filled.
std::int32_t ReadModels(const Context& c, const std::vector<std::uint64_t>& handles, double scale,
                        std::vector<ModelShape>& out) {
  out.resize(handles.size());
  for (std::size_t i = 0; i < handles.size(); ++i) REQUIRE(ReadModel(handles[i], scale, out[i]), "unreadable model");
  (void)c;
  return FSPG_OK;
}

// Offsets 8 and 16 are read as angles in degrees, 496 as the contact grid spacing and the grouping
// radius, and 544, times 5, as the distance between trunk points. The rest of the record stays
// zero.
void DefaultParameters(Context& c) {
  c.SetParameter(8, 44);
  c.SetParameter(16, 50);
  c.SetParameter(448, 1);
  c.SetParameter(496, 7);
  c.SetParameter(544, 1);
}

}  // namespace

extern "C" {

std::int32_t fspgInit(std::int32_t, void* sliceLibraryModule, std::int32_t) {
  LOCKED;
  REQUIRE(sliceLibraryModule != nullptr, "no slice-representation library");
  SliceApi a;
  bool ok = true;
  // Keeps going after a missing name, but ok stays false from then on. The cast type comes from
  // the slot, so the slot's declared type has to match the function named.
  auto bind = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(sliceLibraryModule, name));
    ok = ok && slot != nullptr;
  };
  bind(a.LayerThickness, "fsrLayerStackGetLayerThickness");
  bind(a.StackAttribute, "fsrLayerStackGetStringAttributeA");
  bind(a.FirstLayer, "fsrModelGetFirstLayerHandle");
  bind(a.NextLayer, "fsrModelGetNextLayerHandle");
  bind(a.LayerZ, "fsrLayerGetZposition");
  bind(a.FirstIsland, "fsrLayerGetFirstIslandHandle");
  bind(a.NextIsland, "fsrLayerGetNextIslandHandle");
  bind(a.OuterLoop, "fsrIslandGetOuterLoopHandle");
  bind(a.FirstInner, "fsrIslandGetFirstInnerLoopHandle");
  bind(a.NextInner, "fsrIslandGetNextInloopHandle");
  bind(a.PointCount, "fsrLoopGetNumPoints");
  bind(a.Points, "fsrLoopGetPointAttribute");
  bind(a.ReleaseIsland, "fsrLayerReleaseIslandHandle");
  bind(a.ReleaseLoop, "fsrReleaseLoopHandle");
  bind(a.ReleaseLayer, "fsrModelReleaseLayerHandle");
  REQUIRE(ok, "the slice-representation library lacks an island or loop function");
  // Reached only when the functions were all found, so a failed call leaves the table from an
  // earlier successful one in place.
  S().api = a;
  S().initialised = true;
  return FSPG_OK;
}

// Destroys the contexts with their points and structures, but keeps the assertion callback. User
// data pointers are dropped, not freed; they stay the caller's concern.
std::int32_t fspgExit() {
  LOCKED;
  S().contexts.clear();
  S().initialised = false;
  S().api = SliceApi();
  return FSPG_OK;
}

std::int32_t fspgCreateContext(fspgContext* context) {
  LOCKED;
  REQUIRE(S().initialised, "library not initialised");
  REQUIRE(context != nullptr, "no context out argument");
  auto c = std::make_unique<Context>();
  DefaultParameters(*c);
  *context = S().next++;
  S().contexts[*context] = std::move(c);
  return FSPG_OK;
}

std::int32_t fspgDeleteContext(fspgContext context) {
  LOCKED;
  REQUIRE(S().contexts.erase(context) == 1, "unknown context");
  return FSPG_OK;
}

std::int32_t fspgContextGetParameters(fspgContext context, void* parameters) {
  LOCKED;
  CONTEXT(context, c);
  REQUIRE(parameters != nullptr, "no parameter record");
  // Copies the full record, so the caller's buffer must hold FSPG_PARAMETERS_SIZE bytes.
  std::memcpy(parameters, c.parameters, FSPG_PARAMETERS_SIZE);
  return FSPG_OK;
}

std::int32_t fspgContextSetParameters(fspgContext context, const void* parameters) {
  LOCKED;
  CONTEXT(context, c);
  REQUIRE(parameters != nullptr, "no parameter record");
  // Values are stored as given. The calculations limit the ones they use when they read them, so
  // reading the record back returns what was set.
  std::memcpy(c.parameters, parameters, FSPG_PARAMETERS_SIZE);
  return FSPG_OK;
}

// Common body of the three setters. It stores handles and reads no geometry, so the models must
// still exist when a calculation runs. A count of 0 empties the list.
static std::int32_t SetModels(fspgContext context, std::uint64_t layerStack, const std::uint64_t* models,
                              std::int32_t count, int which) {
  LOCKED;
  CONTEXT(context, c);
  REQUIRE(count >= 0 && (count == 0 || models != nullptr), "invalid model array");
  REQUIRE(count == 0 || layerStack != 0, "no layer stack");
  // One stack serves parts and supports: the last non-zero handle wins and supplies thickness and
  // scale for both.
  if (layerStack != 0) c.stack = layerStack;
  std::vector<std::uint64_t> list(models, models + count);
  if (which == 0) {
    c.parts = std::move(list);
  } else {
    // Docking and blocking models share this list, so setting one kind replaces the other.
    c.supports = std::move(list);
    c.docking = which == 1;
  }
  return FSPG_OK;
}

std::int32_t fspgContextSetModelData(fspgContext context, std::uint64_t layerStack, const std::uint64_t* models,
                                     std::int32_t count) {
  return SetModels(context, layerStack, models, count, 0);
}

std::int32_t fspgContextSetSupportDockingModelData(fspgContext context, std::uint64_t layerStack,
                                                   const std::uint64_t* models, std::int32_t count) {
  return SetModels(context, layerStack, models, count, 1);
}

std::int32_t fspgContextSetSupportBlockingModelData(fspgContext context, std::uint64_t layerStack,
                                                    const std::uint64_t* models, std::int32_t count) {
  return SetModels(context, layerStack, models, count, 2);
}

std::int32_t fspgContextSetContactPointsModelLayerFlags(fspgContext context, std::uint64_t, std::int32_t) {
  LOCKED;
  CONTEXT(context, c);
  (void)c;
  return FSPG_OK;
}

// Rebuilds the contact list from the part models, so points added by hand and their user data are
// lost. Each layer is compared with the one below it in the same part; parts do not carry each
// other.
std::int32_t fspgContextCalculateContactPoints(fspgContext context, fspgProgressCallback callback, void* data) {
  LOCKED;
  CONTEXT(context, c);
  c.contacts.clear();
  if (c.parts.empty()) {
    GoOn(callback, data, 1, 1);
    return FSPG_OK;
  }
  double thickness = 0, scale = 0;
  REQUIRE(StackUnits(c.stack, thickness, scale), "invalid layer stack");
  std::vector<ModelShape> parts;
  if (const std::int32_t r = ReadModels(c, c.parts, scale, parts); r != FSPG_OK) return r;
  const double angle = std::clamp(c.Parameter(8), 0.0, 89.0) * kPi / 180;
  // Overhang one layer can carry. At thickness 0.1 and 45 degrees it is 0.1, so an edge may step
  // out by up to one thickness per layer.
  const double grow = thickness * std::tan(angle);
  const double spacing = std::max(c.Parameter(496), 1e-3);
  std::int64_t total = 0, done = 0;
  for (const ModelShape& m : parts) total += static_cast<std::int64_t>(m.size());
  for (const ModelShape& m : parts)
    for (std::size_t k = 0; k < m.size(); ++k) {
      // A stop request still returns FSPG_OK, and the contacts found so far remain in the list.
      if (!GoOn(callback, data, done++, total)) return FSPG_OK;
      const LayerShape& layer = m[k];
      // The previous layer counts only if it lies about one thickness lower. With thickness 1, a
      // layer at 5 and its predecessor at 3, the difference from the expected 4 is 1, so the layer
      // is treated as having nothing below it.
      const LayerShape* below =
          k > 0 && std::fabs(m[k - 1].z - (layer.z - thickness)) < 0.5 * thickness ? &m[k - 1] : nullptr;
      if (layer.z < 0.5 * thickness) continue;  // stands on the platform
      for (const IslandShape& s : layer.islands) {
        std::size_t before = c.contacts.size();
        // The grid only where it has at most a million points (and the
        // island's box is finite); else the fallback below.
        const double gi0 = std::ceil(s.lo[0] / spacing), gi1 = std::floor(s.hi[0] / spacing);
        const double gj0 = std::ceil(s.lo[1] / spacing), gj1 = std::floor(s.hi[1] / spacing);
        // Checked as doubles before the casts below, because converting a value out of range to an
        // integer is undefined.
        const bool gridded = std::isfinite(gi0) && std::isfinite(gi1) && std::isfinite(gj0) && std::isfinite(gj1) &&
                             std::fabs(gi0) < 1e9 && std::fabs(gj0) < 1e9 && (gi1 - gi0 + 1) * (gj1 - gj0 + 1) <= 1e6;
        // An end of -1 with a start of 0 makes the loops empty, which leads to the fallback.
        const auto i0 = gridded ? static_cast<std::int64_t>(gi0) : 0, i1 = gridded ? static_cast<std::int64_t>(gi1) : -1;
        const auto j0 = gridded ? static_cast<std::int64_t>(gj0) : 0, j1 = gridded ? static_cast<std::int64_t>(gj1) : -1;
        for (std::int64_t i = i0; i <= i1; ++i)
          for (std::int64_t j = j0; j <= j1; ++j) {
            const double x = static_cast<double>(i) * spacing, y = static_cast<double>(j) * spacing;
            if (InIsland(s, x, y) && !Carried(below, x, y, grow)) c.contacts.push_back({{x, y, layer.z}});
          }
        if (c.contacts.size() != before) continue;
        // No grid point hit: the outer loop's centre, then its corners
        // pulled slightly inwards.
        const Polygon& outer = s.loops[0];
        // At least 3, since ReadModel keeps no shorter outer loop, so the divisions below are
        // sound.
        const std::size_t n = outer.size() / 2;
        double cx = 0, cy = 0;
        for (std::size_t i = 0; i < n; ++i) {
          cx += outer[2 * i];
          cy += outer[2 * i + 1];
        }
        // The mean of the corners, not the centre of area. It can fall into a hole or outside a
        // concave outline, which is why the corners follow as candidates.
        cx /= static_cast<double>(n);
        cy /= static_cast<double>(n);
        std::vector<std::pair<double, double>> candidates{{cx, cy}};
        // One percent towards the centre moves a candidate off the outline, where the even-odd
        // test may go either way. With the centre at (5,5), the corner (0,0) becomes (0.05,0.05).
        for (std::size_t i = 0; i < n; ++i)
          candidates.emplace_back(outer[2 * i] + 0.01 * (cx - outer[2 * i]), outer[2 * i + 1] + 0.01 * (cy - outer[2 * i + 1]));
        // The first uncarried candidate is enough. If none qualifies, as when the whole island
        // rests on the layer below, the island gets no contact.
        for (const auto& [x, y] : candidates)
          if (InIsland(s, x, y) && !Carried(below, x, y, grow)) {
            c.contacts.push_back({{x, y, layer.z}});
            break;
          }
      }
    }
  GoOn(callback, data, total, total);
  return FSPG_OK;
}

std::int32_t fspgContextRemoveAllPartContactPoints(fspgContext context) {
  LOCKED;
  CONTEXT(context, c);
  // Structures already built stay, since they hold their own copies of the coordinates.
  c.contacts.clear();
  return FSPG_OK;
}

std::int32_t fspgContextGetPartContactPointCount(fspgContext context, std::int32_t* count) {
  LOCKED;
  CONTEXT(context, c);
  REQUIRE(count != nullptr, "no count out argument");
  *count = static_cast<std::int32_t>(c.contacts.size());
  return FSPG_OK;
}

// Needs c from CONTEXT and declares p, the name POINT also uses, so the two cannot share a scope.
#define CONTACT(index)                                                                          \
  REQUIRE(index >= 0 && static_cast<std::size_t>(index) < c.contacts.size(), "contact point index"); \
  ContactPoint& p = c.contacts[static_cast<std::size_t>(index)]

std::int32_t fspgContextGetPartContactPoint(fspgContext context, std::int32_t index, double* xyz) {
  LOCKED;
  CONTEXT(context, c);
  CONTACT(index);
  REQUIRE(xyz != nullptr, "no point out argument");
  std::memcpy(xyz, p.xyz, sizeof p.xyz);
  return FSPG_OK;
}

std::int32_t fspgContextGetPartContactPointUserData(fspgContext context, std::int32_t index, void** data) {
  LOCKED;
  CONTEXT(context, c);
  CONTACT(index);
  REQUIRE(data != nullptr, "no data out argument");
  *data = p.userData;
  return FSPG_OK;
}

std::int32_t fspgContextSetPartContactPointUserData(fspgContext context, std::int32_t index, void* data) {
  LOCKED;
  CONTEXT(context, c);
  CONTACT(index);
  p.userData = data;
  return FSPG_OK;
}

std::int32_t fspgContextAddPartContactPoint(fspgContext context, const double* xyz, std::int32_t* index) {
  LOCKED;
  CONTEXT(context, c);
  REQUIRE(xyz != nullptr && std::isfinite(xyz[0]) && std::isfinite(xyz[1]) && std::isfinite(xyz[2]), "invalid point");
  // Appended, so existing indices stay valid. The new point is enabled, and its position is not
  // checked against the models.
  c.contacts.push_back({{xyz[0], xyz[1], xyz[2]}});
  if (index != nullptr) *index = static_cast<std::int32_t>(c.contacts.size() - 1);
  return FSPG_OK;
}

std::int32_t fspgContextIsContactPointEnabled(fspgContext context, std::int32_t index, std::int32_t* enabled) {
  LOCKED;
  CONTEXT(context, c);
  CONTACT(index);
  REQUIRE(enabled != nullptr, "no out argument");
  *enabled = p.enabled ? 1 : 0;
  return FSPG_OK;
}

std::int32_t fspgContextEnableContactPoint(fspgContext context, std::int32_t index, std::int32_t enabled) {
  LOCKED;
  CONTEXT(context, c);
  CONTACT(index);
  // Takes effect at the next structure calculation; existing structures do not change.
  p.enabled = enabled != 0;
  return FSPG_OK;
}

// Builds structures anew from the enabled contacts, in groups from the highest down. A group of
// two or more may share a trunk through a junction; contacts that do not join one get straight
// trunks. Earlier structures, control points and their user data are discarded first.
std::int32_t fspgContextCalculateSupportStructure(fspgContext context, fspgProgressCallback callback, void* data) {
  LOCKED;
  CONTEXT(context, c);
  c.structures.clear();
  c.points.clear();
  // Points into c.contacts, so contacts must not be added or removed until the loop has finished.
  std::vector<const ContactPoint*> open;
  for (const ContactPoint& p : c.contacts)
    if (p.enabled) open.push_back(&p);
  if (open.empty()) {
    GoOn(callback, data, 1, 1);
    return FSPG_OK;
  }
  double thickness = 0, scale = 0;
  REQUIRE(StackUnits(c.stack, thickness, scale), "invalid layer stack");
  std::vector<ModelShape> parts, supports;
  if (const std::int32_t r = ReadModels(c, c.parts, scale, parts); r != FSPG_OK) return r;
  if (const std::int32_t r = ReadModels(c, c.supports, scale, supports); r != FSPG_OK) return r;
  // Straight trunks cannot route around blocking models: they stand on them.
  std::vector<const ModelShape*> ground;
  for (const ModelShape& m : parts) ground.push_back(&m);
  for (const ModelShape& m : supports) ground.push_back(&m);
  // The same parameter as the grid spacing. At the default of 7, direct grid neighbours fall
  // within the radius, while diagonal ones, about 9.9 apart, do not.
  const double radius = std::max(c.Parameter(496), 1e-3);
  const double gap = thickness;
  // The clamp keeps the tangent positive and finite. It is the drop per unit of horizontal reach:
  // at the default 50 degrees about 1.19.
  const double slope = std::tan(std::clamp(c.Parameter(16), 1.0, 89.0) * kPi / 180);
  // Distance between trunk points: 5 at the default, and not below 0.5.
  const double step = 5 * std::max(c.Parameter(544), 0.1);
  // Highest first, so the seed of a group is its top point. The stable sort keeps contacts of
  // equal height in index order, which makes grouping repeatable.
  std::stable_sort(open.begin(), open.end(), [](const ContactPoint* a, const ContactPoint* b) {
    return a->xyz[2] > b->xyz[2];
  });
  std::vector<bool> used(open.size(), false);
  for (std::size_t i = 0; i < open.size(); ++i) {
    // Stopping returns FSPG_OK and keeps the structures finished so far.
    if (!GoOn(callback, data, static_cast<std::int64_t>(i), static_cast<std::int64_t>(open.size()))) return FSPG_OK;
    if (used[i]) continue;
    const ContactPoint* seed = open[i];
    std::vector<const ContactPoint*> group;
    // Starting at i is enough, because every earlier contact is already used.
    for (std::size_t j = i; j < open.size(); ++j) {
      const double* q = open[j]->xyz;
      const double d = std::sqrt((q[0] - seed->xyz[0]) * (q[0] - seed->xyz[0]) + (q[1] - seed->xyz[1]) * (q[1] - seed->xyz[1]) +
                                 (q[2] - seed->xyz[2]) * (q[2] - seed->xyz[2]));
      // The seed is at distance 0 from itself, so the group is not empty. The small tolerance
      // admits neighbours exactly one radius away despite rounding. Distance is measured to the
      // seed alone, so two other members may be farther apart than the radius.
      if (!used[j] && d <= radius * (1 + 1e-9)) {
        used[j] = true;
        group.push_back(open[j]);
      }
    }
    double cx = 0, cy = 0, zLow = group[0]->xyz[2], reach = 0;
    for (const ContactPoint* p : group) {
      cx += p->xyz[0];
      cy += p->xyz[1];
      zLow = std::min(zLow, p->xyz[2]);
    }
    cx /= static_cast<double>(group.size());
    cy /= static_cast<double>(group.size());
    for (const ContactPoint* p : group) reach = std::max(reach, std::hypot(p->xyz[0] - cx, p->xyz[1] - cy));
    // Measured from the lowest contact, so even the farthest branch is at least as steep as the
    // slope angle. Two contacts 7 apart at z 30 have reach 3.5 and, at 50 degrees, a junction
    // about 4.17 lower, near 25.83.
    const double junctionZ = zLow - std::max(reach * slope, thickness);
    // Searched from zLow, not from the junction. A model layer between the junction and the
    // contacts therefore raises the base above the junction, and the join test below fails.
    const double junctionBase = StandHeight(ground, cx, cy, zLow, gap);
    // Branches that would pass through a model go around it: their contact
    // points get straight trunks of their own instead.
    std::vector<const ContactPoint*> branched, straight;
    // The junction comes from the whole group and is not moved when some members turn out to be
    // obstructed.
    const double junctionXYZ[3] = {cx, cy, junctionZ};
    for (const ContactPoint* p : group)
      (Crosses(ground, p->xyz, junctionXYZ, 1.5 * gap) ? straight : branched).push_back(p);
    // One branch gains nothing from a junction, and the trunk must be longer than one layer.
    // Otherwise group stays whole, and its unobstructed members get straight trunks too.
    const bool joined = branched.size() > 1 && junctionZ > junctionBase + thickness;
    if (joined) {
      Structure s;
      const std::int32_t junction = AddPoint(c, cx, cy, junctionZ);
      for (const ContactPoint* p : branched)
        AddElement(c, s, AddPoint(c, p->xyz[0], p->xyz[1], p->xyz[2]), junction, 0);
      // The trunk follows the branches, so it is the structure's last element. It begins at the
      // junction's index, which ties the branches to it.
      AddElement(c, s, junction, AddPoint(c, cx, cy, junctionBase), step);
      c.structures.push_back(std::move(s));
      // Joined contacts are done; this leaves the obstructed ones for the loop below, which may be
      // none.
      group = straight;
    }
    for (const ContactPoint* p : group) {
      Structure s;
      // Each contact looks for its own footing from its own height, so members of one group may
      // stand on different layers or on the platform.
      const double base = StandHeight(ground, p->xyz[0], p->xyz[1], p->xyz[2], gap);
      // C++ does not fix which AddPoint call runs first, so the numbering does not tell contact
      // from foot; the element's order and the parent links do.
      AddElement(c, s, AddPoint(c, p->xyz[0], p->xyz[1], p->xyz[2]), AddPoint(c, p->xyz[0], p->xyz[1], base), step);
      c.structures.push_back(std::move(s));
    }
  }
  GoOn(callback, data, 1, 1);
  return FSPG_OK;
}

std::int32_t fspgContextRemoveAllSupportStructures(fspgContext context) {
  LOCKED;
  CONTEXT(context, c);
  // Both lists go together, since the elements hold indices into the points.
  c.structures.clear();
  c.points.clear();
  return FSPG_OK;
}

std::int32_t fspgContextGetSupportStructureCount(fspgContext context, std::int32_t* count) {
  LOCKED;
  CONTEXT(context, c);
  REQUIRE(count != nullptr, "no count out argument");
  *count = static_cast<std::int32_t>(c.structures.size());
  return FSPG_OK;
}

// The three lookup macros build on one another: CONTEXT provides c, STRUCTURE declares s from it,
// and ELEMENT needs that s. They return from the enclosing function on an index out of range.
#define STRUCTURE(index)                                                                              \
  REQUIRE(index >= 0 && static_cast<std::size_t>(index) < c.structures.size(), "structure index"); \
  Structure& s = c.structures[static_cast<std::size_t>(index)]
#define ELEMENT(index)                                                                            \
  REQUIRE(index >= 0 && static_cast<std::size_t>(index) < s.elements.size(), "element index"); \
  Element& e = s.elements[static_cast<std::size_t>(index)]
#define POINT(index)                                                                          \
  REQUIRE(index >= 0 && static_cast<std::size_t>(index) < c.points.size(), "control point index"); \
  ControlPoint& p = c.points[static_cast<std::size_t>(index)]

std::int32_t fspgContextGetSupportStructure(fspgContext context, std::int32_t structure, void* record) {
  LOCKED;
  CONTEXT(context, c);
  STRUCTURE(structure);
  REQUIRE(record != nullptr, "no record");
  auto* r = static_cast<unsigned char*>(record);
  // Cleared first, so fields that are not filled in read as zero. The buffer must hold
  // FSPG_STRUCTURE_SIZE bytes.
  std::memset(r, 0, FSPG_STRUCTURE_SIZE);
  const auto count = static_cast<std::int32_t>(s.elements.size());
  std::memcpy(r, &structure, 4);
  // The element count goes to byte 76; the structure's own index is at the start.
  std::memcpy(r + 76, &count, 4);
  return FSPG_OK;
}

std::int32_t fspgContextSetSupportStructureUserData(fspgContext context, std::int32_t structure, void* data) {
  LOCKED;
  CONTEXT(context, c);
  STRUCTURE(structure);
  s.userData = data;
  return FSPG_OK;
}

std::int32_t fspgContextGetSupportStructureControlPointCount(fspgContext context, std::int32_t* count) {
  LOCKED;
  CONTEXT(context, c);
  REQUIRE(count != nullptr, "no count out argument");
  *count = static_cast<std::int32_t>(c.points.size());
  return FSPG_OK;
}

std::int32_t fspgContextGetSupportStructureControlPointUserData(fspgContext context, std::int32_t point, void** data) {
  LOCKED;
  CONTEXT(context, c);
  POINT(point);
  REQUIRE(data != nullptr, "no data out argument");
  *data = p.userData;
  return FSPG_OK;
}

std::int32_t fspgContextSetSupportStructureControlPointUserData(fspgContext context, std::int32_t point, void* data) {
  LOCKED;
  CONTEXT(context, c);
  POINT(point);
  p.userData = data;
  return FSPG_OK;
}

std::int32_t fspgContextGetSupportStructureControlPoint(fspgContext context, std::int32_t point, void* record) {
  LOCKED;
  CONTEXT(context, c);
  POINT(point);
  REQUIRE(record != nullptr, "no record");
  auto* r = static_cast<unsigned char*>(record);
  std::memset(r, 0, FSPG_CONTROL_POINT_SIZE);
  std::memcpy(r, &point, 4);
  // The fields are copied one by one to the record's fixed offsets, so the order of members in
  // ControlPoint can change without altering what callers receive.
  std::memcpy(r + 4, &p.structure, 4);
  std::memcpy(r + 8, &p.x, 8);
  std::memcpy(r + 16, &p.y, 8);
  std::memcpy(r + 24, &p.z, 8);
  std::memcpy(r + 48, &p.ending, 4);
  std::memcpy(r + 52, &p.starting, 4);
  std::memcpy(r + 56, &p.parent, 4);
  return FSPG_OK;
}

std::int32_t fspgContextGetSupportStructureControlPointParent(fspgContext context, std::int32_t point,
                                                              std::int32_t* parent) {
  LOCKED;
  CONTEXT(context, c);
  POINT(point);
  REQUIRE(parent != nullptr, "no out argument");
  *parent = p.parent;
  return FSPG_OK;
}

// Finds the child by scanning for points whose parent is this one, in index order. For a junction
// with two branches, children 0 and 1 are the contacts and child 2 gives -1, still with FSPG_OK,
// so callers can count up until -1. Each call walks the point list from its start.
std::int32_t fspgContextGetSupportStructureControlPointChild(fspgContext context, std::int32_t point,
                                                             std::int32_t child, std::int32_t* result) {
  LOCKED;
  CONTEXT(context, c);
  POINT(point);
  REQUIRE(result != nullptr && child >= 0, "invalid child query");
  (void)p;
  *result = -1;
  std::int32_t k = 0;
  for (std::size_t i = 0; i < c.points.size(); ++i)
    if (c.points[i].parent == point && k++ == child) {
      *result = static_cast<std::int32_t>(i);
      break;
    }
  return FSPG_OK;
}

std::int32_t fspgContextGetSupportStructureElement(fspgContext context, std::int32_t structure, std::int32_t element,
                                                   void* record) {
  LOCKED;
  CONTEXT(context, c);
  STRUCTURE(structure);
  ELEMENT(element);
  REQUIRE(record != nullptr, "no record");
  auto* r = static_cast<unsigned char*>(record);
  std::memset(r, 0, FSPG_ELEMENT_SIZE);
  const ControlPoint& a = c.points[static_cast<std::size_t>(e.points.front())];
  const ControlPoint& b = c.points[static_cast<std::size_t>(e.points.back())];
  // End to end is the full length, since AddElement places the points between on the straight
  // line.
  const double length = std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
  const auto count = static_cast<std::int32_t>(e.points.size());
  std::memcpy(r, &structure, 4);
  std::memcpy(r + 4, &element, 4);
  std::memcpy(r + 8, &length, 8);
  // Includes both ends, so it is the limit for position in the control point lookup.
  std::memcpy(r + 56, &count, 4);
  return FSPG_OK;
}

std::int32_t fspgContextGetSupportStructureElementUserData(fspgContext context, std::int32_t structure,
                                                           std::int32_t element, void** data) {
  LOCKED;
  CONTEXT(context, c);
  STRUCTURE(structure);
  ELEMENT(element);
  REQUIRE(data != nullptr, "no data out argument");
  *data = e.userData;
  return FSPG_OK;
}

std::int32_t fspgContextSetSupportStructureElementUserData(fspgContext context, std::int32_t structure,
                                                           std::int32_t element, void* data) {
  LOCKED;
  CONTEXT(context, c);
  STRUCTURE(structure);
  ELEMENT(element);
  e.userData = data;
  return FSPG_OK;
}

// Position 0 is the upper end. The result is an index into the context-wide list, so branches that
// meet at a junction report the same last point.
std::int32_t fspgContextGetSupportStructureElementControlPoint(fspgContext context, std::int32_t structure,
                                                               std::int32_t element, std::int32_t position,
                                                               std::int32_t* point) {
  LOCKED;
  CONTEXT(context, c);
  STRUCTURE(structure);
  ELEMENT(element);
  REQUIRE(position >= 0 && static_cast<std::size_t>(position) < e.points.size(), "control point position");
  REQUIRE(point != nullptr, "no out argument");
  *point = e.points[static_cast<std::size_t>(position)];
  return FSPG_OK;
}

std::int32_t fspgGetVersionInfo(char* buffer, std::int32_t* length) {
  // Returns the error directly, without the assertion callback or the lock. Only constant data is
  // read, so the call also works before fspgInit.
  if (buffer == nullptr || length == nullptr || *length < 0) return FSPG_ERROR_PRECONDITION;
  // length carries the buffer's capacity in and the number of bytes written out. Longer text is
  // cut and no terminator is added, so the caller must use the returned length.
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(std::strlen(kVersion), static_cast<std::size_t>(*length)));
  std::memcpy(buffer, kVersion, static_cast<std::size_t>(n));
  *length = n;
  return FSPG_OK;
}

// Does not need an initialised library, so a callback set beforehand also hears of failures in
// fspgInit. Null switches reporting off; the error codes are still returned.
std::int32_t fspgSetAssertCallback(fspgAssertCallback callback, void* userData) {
  LOCKED;
  S().assertCallback = callback;
  S().assertData = userData;
  return FSPG_OK;
}

}  // extern "C"
