// Stand-in slice-representation library: layer stacks, models, layers by z,
// raw / open / exposure polylines and islands, all behind checked handles.
#include "qloSliceRep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// 16777216 points, or 128 MiB of coordinates in one loop. The cap also keeps 2 * firstPoint,
// worked out in 32 bits by the point copies, far from overflow.
constexpr std::int32_t kMaxPoints = 1 << 24;
constexpr std::int32_t kMaxAttributeSize = 1024;
const char* const kVersion = "qloSliceRep stand-in 1.0";
const char* const kBuild = "lumetra platform stand-in";

// Tag that Find compares before it casts an Object down to its real type, so each constructor
// below must pass the tag of its own struct.
enum class Kind { Stack, Model, Layer, Loop, Island };
// Tells which container owns a loop. OwnerList turns it into that container, and the next and
// delete calls refuse a loop whose tag differs from the list they serve.
enum class LoopList { Raw, Open, Exposure, Outer, Inner, StackExposure };

// Base of everything a handle can name. Construction enters the object in the registry and
// destruction takes it out, so a handle is valid exactly as long as its object lives. Neither step
// locks; the caller holds the lock.
struct Object {
  explicit Object(Kind k);
  virtual ~Object();
  Kind kind;
  fsrHandle handle = 0;
};

struct Layer;
struct Island;
struct Model;
struct Stack;

// A polyline or polygon of any list. The back pointers do not own anything; OwnerList follows the
// one that matches the list tag, so that one must be set before the loop is stored.
struct Loop : Object {
  Loop(LoopList l, std::int32_t dimension) : Object(Kind::Loop), list(l), dimension(dimension) {}
  LoopList list;
  std::int32_t dimension;
  std::int32_t mode = FSR_POLYGON_CLOSED;
  std::vector<float> xy;  // two per point
  std::map<std::int32_t, std::vector<unsigned char>> attributes;
  Layer* layer = nullptr;
  Island* island = nullptr;
  Stack* stack = nullptr;
  // The vector holds x and y in turn, so its size stays even: 8 floats are 4 points.
  std::int32_t Count() const { return static_cast<std::int32_t>(xy.size() / 2); }
};

using LoopVector = std::vector<std::unique_ptr<Loop>>;

struct Island : Object {
  Island() : Object(Kind::Island) {}
  // Made together with the island by both places that create one, so code may use it without a
  // null check. It sits in no LoopVector, which is why OwnerList has no answer for it.
  std::unique_ptr<Loop> outer;
  LoopVector inner;
  Layer* layer = nullptr;
};

struct Layer : Object {
  Layer() : Object(Kind::Layer) {}
  // Same value as the key of this layer in its model's map; NeighbourLayer relies on the two
  // agreeing.
  std::int64_t z = 0;
  Model* model = nullptr;
  // The layer owns these loops. Clearing a list destroys its loops and makes their handles
  // invalid.
  LoopVector raw, open, exposure;
  std::vector<std::unique_ptr<Island>> islands;
};

struct Model : Object {
  Model() : Object(Kind::Model) {}
  Stack* stack = nullptr;
  // One layer per z, kept in rising z order, which the above, below and range lookups depend on.
  std::map<std::int64_t, std::unique_ptr<Layer>> layers;
  std::map<std::string, std::string> attributes;
};

// Root of the ownership tree: stack, models, layers, then islands and loops. Destroying a stack
// destroys all of it, and each object drops its own handle on the way.
struct Stack : Object {
  Stack() : Object(Kind::Stack) {}
  std::int64_t thickness = 0;
  std::uint64_t reserved = 0;
  double scale = 1;
  std::vector<std::unique_ptr<Model>> models;
  LoopVector exposure;
  std::map<std::string, std::string> attributes;
};

struct State {
  // The objects go while the registry is still whole.
  ~State() { stacks.clear(); }
  // Recursive because NeighbourLayer calls fsrModelGetLayerHandle, which locks again on the same
  // thread.
  std::recursive_mutex lock;
  // Plain pointers that own nothing; the objects belong to the tree under stacks.
  std::unordered_map<fsrHandle, Object*> objects;
  // Only ever counted up. The number of a destroyed object is not put back for reuse, so a stale
  // handle fails the lookup instead of naming a newer object.
  fsrHandle next = 0x1000;
  std::vector<std::unique_ptr<Stack>> stacks;
  fsrAssertCallback assertCallback = nullptr;
  void* assertData = nullptr;
};

// Freed when the module is unloaded.
State& S() {
  // Built on first use, which C++ makes safe against two threads arriving together. Destructors of
  // objects also come through here while the state itself is being torn down.
  static State state;
  return state;
}

Object::Object(Kind k) : kind(k) {
  handle = S().next++;
  S().objects[handle] = this;
}

// Runs after the members of the derived struct are gone, so children leave the registry before
// their parent does.
Object::~Object() { S().objects.erase(handle); }

// Turns a handle into a typed pointer, or null when it is unknown or names another kind of object.
// T and k must belong together, as the cast trusts the tag. The pointer is good only while the
// lock is held and the object is not deleted.
template <class T>
T* Find(fsrHandle h, Kind k) {
  auto it = S().objects.find(h);
  if (it == S().objects.end() || it->second->kind != k) return nullptr;
  return static_cast<T*>(it->second);
}

// Holds the library lock to the end of the enclosing scope. It has to come before the first Find
// or object creation in a function.
#define LOCKED std::lock_guard<std::recursive_mutex> guard(S().lock)
// Leaves the calling function with the code when the condition fails. It expands to a bare if, so
// an else written after it would attach to that hidden if.
#define NEED(cond, code) \
  if (!(cond)) return code

// The element after Current in Items (by handle); 0 at the end.
template <class V>
std::int32_t Neighbour(const V& items, const Object* current, int step, fsrHandle* out) {
  NEED(out != nullptr, FSR_ERROR_INVALID_ARGUMENT);
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].get() == current) {
      // Signed, so that stepping back from index 0 gives -1 and is reported as not found, not
      // wrapped to a huge index.
      const std::int64_t j = static_cast<std::int64_t>(i) + step;
      NEED(j >= 0 && j < static_cast<std::int64_t>(items.size()), FSR_ERROR_NOT_FOUND);
      *out = items[static_cast<std::size_t>(j)]->handle;
      return FSR_OK;
    }
  // Current is not in this list at all, as opposed to being at its edge.
  return FSR_ERROR_INVALID_HANDLE;
}

// Handle of the first or last element. An empty list gives not found, the same code that ends a
// walk with Neighbour, so callers can loop on one condition.
template <class V>
std::int32_t End(const V& items, bool first, fsrHandle* out) {
  NEED(out != nullptr, FSR_ERROR_INVALID_ARGUMENT);
  NEED(!items.empty(), FSR_ERROR_NOT_FOUND);
  *out = (first ? items.front() : items.back())->handle;
  return FSR_OK;
}

LoopVector* OwnerList(Loop* l) {
  if (l->list == LoopList::StackExposure) return &l->stack->exposure;
  if (l->list == LoopList::Inner) return &l->island->inner;
  if (l->list == LoopList::Raw) return &l->layer->raw;
  if (l->list == LoopList::Open) return &l->layer->open;
  if (l->list == LoopList::Exposure) return &l->layer->exposure;
  // Outer loops have no list. The callers never get here, since none of them asks for the Outer
  // tag and a loop with another tag is turned away first.
  return nullptr;
}

// Shared body of the three calls that add a loop to a layer. A bad layer handle is reported ahead
// of a bad argument, and only two-dimensional points are accepted. The new loop starts closed and
// without points.
std::int32_t NewLoop(fsrHandle layerHandle, std::int32_t dimension, LoopList list, fsrHandle* out) {
  LOCKED;
  Layer* layer = Find<Layer>(layerHandle, Kind::Layer);
  NEED(layer != nullptr, FSR_ERROR_INVALID_HANDLE);
  NEED(out != nullptr && dimension == 2, FSR_ERROR_INVALID_ARGUMENT);
  auto l = std::make_unique<Loop>(list, dimension);
  // Needed before OwnerList below, which reaches the list through this pointer.
  l->layer = layer;
  *out = l->handle;
  // The handle has to be read before this line, because the move leaves l empty. The other create
  // calls keep the same order.
  OwnerList(l.get())->push_back(std::move(l));
  return FSR_OK;
}

std::int32_t NextLoop(fsrHandle loopHandle, LoopList list, int step, fsrHandle* out) {
  LOCKED;
  Loop* l = Find<Loop>(loopHandle, Kind::Loop);
  // A live loop from a different list counts as an invalid handle here, so a walk cannot cross
  // from raw loops into open ones.
  NEED(l != nullptr && l->list == list, FSR_ERROR_INVALID_HANDLE);
  return Neighbour(*OwnerList(l), l, step, out);
}

std::int32_t DeleteLoop(fsrHandle loopHandle, LoopList list) {
  LOCKED;
  Loop* l = Find<Loop>(loopHandle, Kind::Loop);
  NEED(l != nullptr && l->list == list, FSR_ERROR_INVALID_HANDLE);
  LoopVector* owner = OwnerList(l);
  // The search always finds the loop, because its tag and back pointer name the list that owns it.
  // Erasing destroys it, and l must not be used afterwards.
  owner->erase(std::find_if(owner->begin(), owner->end(), [l](const auto& p) { return p.get() == l; }));
  return FSR_OK;
}

// On entry length is the room in the buffer, on return the bytes copied. No terminating zero is
// written. With the 24-character version text and room for 10, the first 10 bytes are copied,
// length becomes 10 and the buffer size error is returned; the full length is not reported.
std::int32_t CopyText(const std::string& text, char* buffer, std::int32_t* length) {
  NEED(buffer != nullptr && length != nullptr && *length >= 0, FSR_ERROR_INVALID_ARGUMENT);
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), static_cast<std::size_t>(*length)));
  std::memcpy(buffer, text.data(), static_cast<std::size_t>(n));
  *length = n;
  return n < static_cast<std::int32_t>(text.size()) ? FSR_ERROR_BUFFER_SIZE : FSR_OK;
}

// Twice the signed area (counter-clockwise positive).
double Area2(const std::vector<float>& xy) {
  double a = 0;
  const std::size_t n = xy.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    // The last point pairs with the first, so loops need not repeat their starting point. The
    // square (0,0) (1,0) (1,1) (0,1) adds 0 + 1 + 1 + 0 = 2, twice its area of 1.
    const std::size_t j = (i + 1) % n;
    a += static_cast<double>(xy[2 * i]) * xy[2 * j + 1] - static_cast<double>(xy[2 * j]) * xy[2 * i + 1];
  }
  return a;
}

// Even-odd test: counts the edges crossed by a ray from the point towards larger x, and an odd
// count means inside.
bool Inside(const std::vector<float>& xy, double x, double y) {
  bool in = false;
  const std::size_t n = xy.size() / 2;
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const double yi = xy[2 * i + 1], yj = xy[2 * j + 1], xi = xy[2 * i], xj = xy[2 * j];
    // Comparing both ends with the same strict test counts a corner lying on the ray once and
    // skips level edges, so yj - yi is never zero in the division. For the square 0..4 and the
    // point (1,1), the right edge crosses at x = 4 and flips the result; the left one at x = 0
    // does not.
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

// Copy of the points in the wanted direction, reversed if the area has the wrong sign. The input
// is left alone, so raw loops keep the direction they were given.
std::vector<float> Oriented(const std::vector<float>& xy, bool counterClockwise) {
  std::vector<float> r = xy;
  if ((Area2(r) > 0) != counterClockwise) {
    const std::size_t n = r.size() / 2;
    // Swaps whole points from both ends inwards. Of 5 points, 0 trades with 4 and 1 with 3, while
    // 2 stays put.
    for (std::size_t i = 0; i < n / 2; ++i) {
      std::swap(r[2 * i], r[2 * (n - 1 - i)]);
      std::swap(r[2 * i + 1], r[2 * (n - 1 - i) + 1]);
    }
  }
  return r;
}

// Raw closed loops of the layer nested into islands: a loop inside an even
// number of others is an outer loop (made counter-clockwise), one inside an
// odd number a hole (clockwise) of the smallest outer loop around it.
void BuildIslands(Layer* layer) {
  std::vector<const Loop*> loops;
  // Open loops, loops of fewer than three points and loops without area have no inside, so they
  // take no part in the nesting.
  for (const auto& l : layer->raw)
    if (l->mode == FSR_POLYGON_CLOSED && l->Count() >= 3 && std::fabs(Area2(l->xy)) > 0) loops.push_back(l.get());
  const std::size_t n = loops.size();
  std::vector<int> depth(n, 0);
  // Index of the smallest loop found around each loop, -1 for none.
  std::vector<int> parent(n, -1);
  for (std::size_t i = 0; i < n; ++i) {
    // A probe just inside the loop's first edge stands for the whole loop.
    const double x = loops[i]->xy[0], y = loops[i]->xy[1];
    for (std::size_t j = 0; j < n; ++j) {
      // Only a strictly larger loop can contain this one. That also spares the point test for most
      // pairs and keeps two loops of equal area from nesting in each other.
      if (i == j || std::fabs(Area2(loops[j]->xy)) <= std::fabs(Area2(loops[i]->xy))) continue;
      if (!Inside(loops[j]->xy, x, y)) continue;
      ++depth[i];
      // Three nested squares with areas 100, 50 and 10 get depths 0, 1, 2 and parents -1, 0, 1.
      // The first and third become islands, and the second becomes a hole of the first.
      if (parent[i] < 0 || std::fabs(Area2(loops[j]->xy)) < std::fabs(Area2(loops[static_cast<std::size_t>(parent[i])]->xy)))
        parent[i] = static_cast<int>(j);
    }
  }
  // These pointers stay good while the layer's vector grows, since growth moves the owning
  // pointers and not the islands.
  std::vector<Island*> islandOf(n, nullptr);
  // All islands are made before any hole is placed, because a hole may come earlier in the raw
  // list than the loop around it.
  for (std::size_t i = 0; i < n; ++i) {
    if (depth[i] % 2 != 0) continue;
    auto island = std::make_unique<Island>();
    island->layer = layer;
    island->outer = std::make_unique<Loop>(LoopList::Outer, 2);
    island->outer->xy = Oriented(loops[i]->xy, true);
    island->outer->island = island.get();
    island->outer->layer = layer;
    islandOf[i] = island.get();
    // Added behind islands the layer already has; nothing is cleared first.
    layer->islands.push_back(std::move(island));
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (depth[i] % 2 == 0 || parent[i] < 0) continue;
    Island* owner = islandOf[static_cast<std::size_t>(parent[i])];
    // Possible when loops cross instead of nesting: the smallest loop around this one may be a
    // hole itself. Such a loop is left out.
    if (owner == nullptr) continue;
    auto hole = std::make_unique<Loop>(LoopList::Inner, 2);
    hole->xy = Oriented(loops[i]->xy, false);
    hole->island = owner;
    hole->layer = layer;
    owner->inner.push_back(std::move(hole));
  }
}

// Runs f on each layer with firstZ <= z <= lastZ, in rising z and under one lock. With layers at
// 0, 50 and 100, the range 10..100 visits 50 and 100. A range without layers is still a success. f
// must not add or remove layers of the model, as the loop holds an iterator into the map.
template <class F>
std::int32_t ForLayers(fsrHandle modelHandle, std::int64_t firstZ, std::int64_t lastZ, F f) {
  LOCKED;
  Model* m = Find<Model>(modelHandle, Kind::Model);
  NEED(m != nullptr, FSR_ERROR_INVALID_HANDLE);
  NEED(firstZ <= lastZ, FSR_ERROR_INVALID_ARGUMENT);
  for (auto it = m->layers.lower_bound(firstZ); it != m->layers.end() && it->first <= lastZ; ++it) f(it->second.get());
  return FSR_OK;
}

std::int32_t GetAttributeText(const std::map<std::string, std::string>& attributes, const char* key, char* buffer,
                              std::int32_t* length) {
  NEED(key != nullptr, FSR_ERROR_INVALID_ARGUMENT);
  auto it = attributes.find(key);
  // A missing key leaves buffer and length untouched, unlike a text that is too long, which is
  // copied in part.
  NEED(it != attributes.end(), FSR_ERROR_NOT_FOUND);
  return CopyText(it->second, buffer, length);
}

// Common checks for reading and writing points; it takes no lock, so the caller must hold it. Only
// attribute 0 with tightly packed pairs of floats, 8 bytes a point, is accepted.
std::int32_t PointAccess(fsrHandle loopHandle, std::int32_t attribute, std::int32_t stride, std::int32_t byteCount,
                         std::int32_t firstPoint, Loop*& loop) {
  loop = Find<Loop>(loopHandle, Kind::Loop);
  NEED(loop != nullptr, FSR_ERROR_INVALID_HANDLE);
  NEED(attribute == 0 && stride == 8 && firstPoint >= 0 && byteCount >= 0, FSR_ERROR_INVALID_ARGUMENT);
  // Whole points only, and none past the end. In a loop of 4 points, 16 bytes from point 2 fit (2
  // + 2 = 4), while 24 bytes do not. The 64-bit sum cannot overflow for large arguments.
  NEED(byteCount % 8 == 0 && static_cast<std::int64_t>(firstPoint) + byteCount / 8 <= loop->Count(),
       FSR_ERROR_BUFFER_SIZE);
  return FSR_OK;
}

}  // namespace

extern "C" {

// Counts the coordinates of all living loops in all stacks, 8 bytes a point; attributes and the
// objects themselves are not included.
std::int32_t fsrGetMemoryAllocationSize(std::uint64_t* size) {
  LOCKED;
  NEED(size != nullptr, FSR_ERROR_INVALID_ARGUMENT);
  std::uint64_t total = 0;
  for (const auto& o : S().objects)
    if (o.second->kind == Kind::Loop) total += static_cast<Loop*>(o.second)->xy.size() * sizeof(float);
  *size = total;
  return FSR_OK;
}

// Only tells whether the handle is live. No count is kept, so the call does not prolong the life
// of the object.
std::int32_t fsrIncreaseReference(fsrHandle handle) {
  LOCKED;
  return S().objects.count(handle) != 0 ? FSR_OK : FSR_ERROR_INVALID_HANDLE;
}

std::int32_t fsrLayerStackCreate(fsrHandle* stack, std::int64_t layerThickness, std::uint64_t reserved, double scale) {
  LOCKED;
  // The finite check turns away infinity and NaN.
  NEED(stack != nullptr && layerThickness > 0 && std::isfinite(scale) && scale > 0, FSR_ERROR_INVALID_ARGUMENT);
  auto s = std::make_unique<Stack>();
  s->thickness = layerThickness;
  s->reserved = reserved;
  s->scale = scale;
  *stack = s->handle;
  S().stacks.push_back(std::move(s));
  return FSR_OK;
}

// Takes the whole tree with it: handles of the stack's models, layers, islands and loops are
// invalid afterwards.
std::int32_t fsrLayerStackDestroy(fsrHandle stack) {
  LOCKED;
  Stack* s = Find<Stack>(stack, Kind::Stack);
  NEED(s != nullptr, FSR_ERROR_INVALID_HANDLE);
  auto& v = S().stacks;
  v.erase(std::find_if(v.begin(), v.end(), [s](const auto& p) { return p.get() == s; }));
  return FSR_OK;
}

std::int32_t fsrLayerStackGetLayerThickness(fsrHandle stack, std::int64_t* thickness) {
  LOCKED;
  Stack* s = Find<Stack>(stack, Kind::Stack);
  NEED(s != nullptr, FSR_ERROR_INVALID_HANDLE);
  NEED(thickness != nullptr, FSR_ERROR_INVALID_ARGUMENT);
  *thickness = s->thickness;
  return FSR_OK;
}

// The zero level is fixed at 0 for every stack; the handle is still checked.
std::int32_t fsrLayerStackGetZeroZ(fsrHandle stack, std::int64_t* z) {
  LOCKED;
  NEED(Find<Stack>(stack, Kind::Stack) != nullptr, FSR_ERROR_INVALID_HANDLE);
  NEED(z != nullptr, FSR_ERROR_INVALID_ARGUMENT);
  *z = 0;
  return FSR_OK;
}

std::int32_t fsrLayerStackCreateModel(fsrHandle stack, fsrHandle* model, std::int32_t) {
  LOCKED;
  Stack* s = Find<Stack>(stack, Kind::Stack);
  NEED(s != nullptr, FSR_ERROR_INVALID_HANDLE);
  NEED(model != nullptr, FSR_ERROR_INVALID_ARGUMENT);
  auto m = std::make_unique<Model>();
  m->stack = s;
  *model = m->handle;
  // Appended, so walking from the first model visits them in creation order. The last parameter
  // has no effect.
  s->models.push_back(std::move(m));
  return FSR_OK;
}

// Destroys the model with its layers and loops, whereas the release calls for layers, islands and
// loops only check the handle.
std::int32_t fsrLayerStackReleaseModelHandle(fsrHandle model) {
  LOCKED;
  Model* m = Find<Model>(model, Kind::Model);
  NEED(m != nullptr, FSR_ERROR_INVALID_HANDLE);
  auto& v = m->stack->models;
  v.erase(std::find_if(v.begin(), v.end(), [m](const auto& p) { return p.get() == m; }));
  return FSR_OK;
}

std::int32_t fsrLayerStackGetStringAttributeA(fsrHandle stack, const char* key, char* buffer, std::int32_t* length) {
  LOCKED;
  Stack* s = Find<Stack>(stack, Kind::Stack);
  NEED(s != nullptr, FSR_ERROR_INVALID_HANDLE);
  NEED(key != nullptr, FSR_ERROR_INVALID_ARGUMENT);
  // Not kept in the attribute map but printed from the number on demand. 17 significant digits are
  // enough to read back the same double: 0.1 comes out as 0.10000000000000001.
  if (std::strcmp(key, "scale") == 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", s->scale);
    return CopyText(text, buffer, length);
  }
  return GetAttributeText(s->attributes, key, buffer, length);
}

std::int32_t fsrLayerStackSetStringAttributeA(fsrHandle stack, const char* key, const char* value) {
  LOCKED;
  Stack* s = Find<Stack>(stack, Kind::Stack);
  NEED(s != nullptr, FSR_ERROR_INVALID_HANDLE);
  // The scale is set at creation and cannot be changed here, so no stored text can disagree with
  // the number.
  NEED(key != nullptr && value != nullptr && std::strcmp(key, "scale") != 0, FSR_ERROR_INVALID_ARGUMENT);
  s->attributes[key] = value;
  return FSR_OK;
}

std::int32_t fsrModelCreateLayer(fsrHandle model, std::int64_t z, fsrHandle* layer) {
  LOCKED;
  Model* m = Find<Model>(model, Kind::Model);
  NEED(m != nullptr, FSR_ERROR_INVALID_HANDLE);
  NEED(layer != nullptr, FSR_ERROR_INVALID_ARGUMENT);
  // Makes an empty slot when z is new, which must be filled at once because the lookups use the
  // pointer unchecked. For a z already present, the existing layer comes back with its contents.
  auto& slot = m->layers[z];
  if (!slot) {
    slot = std::make_unique<Layer>();
    slot->z = z;
    slot->model = m;
  }
  *layer = slot->handle;
  return FSR_OK;
}

// The layer stays in its model and its handle remains usable.
std::int32_t fsrModelReleaseLayerHandle(fsrHandle layer, std::int32_t) {
  LOCKED;
  return Find<Layer>(layer, Kind::Layer) != nullptr ? FSR_OK : FSR_ERROR_INVALID_HANDLE;
}

// Finds a layer at z, at or above it, or at or below it. With layers at 0, 50 and 100 and z = 60,
// exact finds nothing, above gives 100 and below gives 50. With z = 50 each mode gives 50.
std::int32_t fsrModelGetLayerHandle(fsrHandle model, std::int64_t z, std::int32_t mode, fsrHandle* layer) {
  LOCKED;
  Model* m = Find<Model>(model, Kind::Model);
  NEED(m != nullptr, FSR_ERROR_INVALID_HANDLE);
  NEED(layer != nullptr && mode >= FSR_LOOKUP_EXACT && mode <= FSR_LOOKUP_ABOVE, FSR_ERROR_INVALID_ARGUMENT);
  auto it = m->layers.end();
  if (mode == FSR_LOOKUP_EXACT) {
    it = m->layers.find(z);
  } else if (mode == FSR_LOOKUP_ABOVE) {
    it = m->layers.lower_bound(z);
  } else {
    // First layer beyond z; the one before it is the highest at or below z. If the first layer of
    // all is already beyond z, there is nothing to step back to and the result is not found.
    it = m->layers.upper_bound(z);
    it = it == m->layers.begin() ? m->layers.end() : std::prev(it);
  }
  NEED(it != m->layers.end(), FSR_ERROR_NOT_FOUND);
  *layer = it->second->handle;
  return FSR_OK;
}

// No z lies under the smallest 64-bit value, so the lookup upwards from there meets the lowest
// layer. An empty model gives not found.
std::int32_t fsrModelGetFirstLayerHandle(fsrHandle model, fsrHandle* layer) {
  return fsrModelGetLayerHandle(model, std::numeric_limits<std::int64_t>::min(), FSR_LOOKUP_ABOVE, layer);
}

std::int32_t fsrModelGetLastLayerHandle(fsrHandle model, fsrHandle* layer) {
  return fsrModelGetLayerHandle(model, std::numeric_limits<std::int64_t>::max(), FSR_LOOKUP_BELOW, layer);
}

// The layer before (Step -1) or after (Step 1) Layer in its model.
static std::int32_t NeighbourLayer(fsrHandle layer, int step, fsrHandle* out) {
  LOCKED;
  Layer* l = Find<Layer>(layer, Kind::Layer);
  NEED(l != nullptr, FSR_ERROR_INVALID_HANDLE);
  // At the end of the 64-bit range no further layer can exist, and z + step would overflow.
  NEED(l->z != (step < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max()),
       FSR_ERROR_NOT_FOUND);
  // The lookup includes its starting z, so it begins one unit away to leave out the layer itself.
  // From 0, with the next layer at 50, it searches from 1 upwards.
  return fsrModelGetLayerHandle(l->model->handle, l->z + step, step < 0 ? FSR_LOOKUP_BELOW : FSR_LOOKUP_ABOVE, out);
}

std::int32_t fsrModelGetPrevLayerHandle(fsrHandle layer, fsrHandle* previous) {
  return NeighbourLayer(layer, -1, previous);
}

std::int32_t fsrModelGetNextLayerHandle(fsrHandle layer, fsrHandle* next) { return NeighbourLayer(layer, 1, next); }

std::int32_t fsrModelGetStringAttributeA(fsrHandle model, const char* key, char* buffer, std::int32_t* length) {
  LOCKED;
  Model* m = Find<Model>(model, Kind::Model);
  NEED(m != nullptr, FSR_ERROR_INVALID_HANDLE);
  return GetAttributeText(m->attributes, key, buffer, length);
}

// Replaces an earlier value. Unlike on a stack, the key scale is an ordinary one here.
std::int32_t fsrModelSetStringAttributeA(fsrHandle model, const char* key, const char* value) {
  LOCKED;
  Model* m = Find<Model>(model, Kind::Model);
  NEED(m != nullptr, FSR_ERROR_INVALID_HANDLE);
  NEED(key != nullptr && value != nullptr, FSR_ERROR_INVALID_ARGUMENT);
  m->attributes[key] = value;
  return FSR_OK;
}

std::int32_t fsrLayerGetZposition(fsrHandle layer, std::int64_t* z) {
  LOCKED;
  Layer* l = Find<Layer>(layer, Kind::Layer);
  NEED(l != nullptr, FSR_ERROR_INVALID_HANDLE);
  NEED(z != nullptr, FSR_ERROR_INVALID_ARGUMENT);
  *z = l->z;
  return FSR_OK;
}

std::int32_t fsrLayerCreateRawPolyline(fsrHandle layer, std::int32_t dimension, fsrHandle* loop) {
  return NewLoop(layer, dimension, LoopList::Raw, loop);
}

std::int32_t fsrLayerCreateIsland(fsrHandle layer, fsrHandle* island) {
  LOCKED;
  Layer* l = Find<Layer>(layer, Kind::Layer);
  NEED(l != nullptr, FSR_ERROR_INVALID_HANDLE);
  NEED(island != nullptr, FSR_ERROR_INVALID_ARGUMENT);
  auto i = std::make_unique<Island>();
  i->layer = l;
  // The outer loop exists from the start but has no points. The caller fills it through its own
  // handle, and its direction is kept as given.
  i->outer = std::make_unique<Loop>(LoopList::Outer, 2);
  i->outer->island = i.get();
  i->outer->layer = l;
  *island = i->handle;
  l->islands.push_back(std::move(i));
  return FSR_OK;
}

std::int32_t fsrLayerCreateOpenPolyline(fsrHandle layer, std::int32_t dimension, fsrHandle* loop) {
  return NewLoop(layer, dimension, LoopList::Open, loop);
}

std::int32_t fsrLayerCreateExposurePolyline(fsrHandle layer, std::int32_t dimension, fsrHandle* loop) {
  return NewLoop(layer, dimension, LoopList::Exposure, loop);
}

std::int32_t fsrLayerGetFirstExposurePolylineHandle(fsrHandle layer, fsrHandle* loop) {
  LOCKED;
  Layer* l = Find<Layer>(layer, Kind::Layer);
  NEED(l != nullptr, FSR_ERROR_INVALID_HANDLE);
  return End(l->exposure, true, loop);
}

std::int32_t fsrLayerGetNextExposurePolylineHandle(fsrHandle loop, fsrHandle* next) {
  return NextLoop(loop, LoopList::Exposure, 1, next);
}

std::int32_t fsrLayerGetFirstRawPolyHandle(fsrHandle layer, fsrHandle* loop) {
  LOCKED;
  Layer* l = Find<Layer>(layer, Kind::Layer);
  NEED(l != nullptr, FSR_ERROR_INVALID_HANDLE);
  return End(l->raw, true, loop);
}

std::int32_t fsrLayerGetNextRawPolyHandle(fsrHandle loop, fsrHandle* next) {
  return NextLoop(loop, LoopList::Raw, 1, next);
}

// To delete while walking the list, fetch the next handle first; the deleted one can no longer be
// looked up.
std::int32_t fsrLayerDeleteRawPolyline(fsrHandle loop) { return DeleteLoop(loop, LoopList::Raw); }

std::int32_t fsrLayerDeleteExposureData(fsrHandle layer) {
  LOCKED;
  Layer* l = Find<Layer>(layer, Kind::Layer);
  NEED(l != nullptr, FSR_ERROR_INVALID_HANDLE);
  l->exposure.clear();
  return FSR_OK;
}

std::int32_t fsrLayerDeleteIsland(fsrHandle island) {
  LOCKED;
  Island* i = Find<Island>(island, Kind::Island);
  NEED(i != nullptr, FSR_ERROR_INVALID_HANDLE);
  auto& v = i->layer->islands;
  // The outer and inner loops go with the island, and so do their handles.
  v.erase(std::find_if(v.begin(), v.end(), [i](const auto& p) { return p.get() == i; }));
  return FSR_OK;
}

std::int32_t fsrLayerDeleteOpenPolyline(fsrHandle loop) { return DeleteLoop(loop, LoopList::Open); }

// Copies every raw loop in the range, whatever its mode, into the open list. The raw loops stay.
// Points are copied as they are, attributes are not.
std::int32_t fsrModelCreateOpenPolylinesFromRawPolygons(fsrHandle model, std::int64_t firstZ, std::int64_t lastZ) {
  return ForLayers(model, firstZ, lastZ, [](Layer* layer) {
    const std::size_t n = layer->raw.size();
    for (std::size_t i = 0; i < n; ++i) {
      auto l = std::make_unique<Loop>(LoopList::Open, 2);
      l->layer = layer;
      l->mode = FSR_POLYGON_OPEN;
      l->xy = layer->raw[i]->xy;
      layer->open.push_back(std::move(l));
    }
  });
}

// The raw loops are read and kept, so later changes to them do not reach the islands made here.
std::int32_t fsrModelCreateIslandsFromRawPolygons(fsrHandle model, std::int64_t firstZ, std::int64_t lastZ) {
  return ForLayers(model, firstZ, lastZ, [](Layer* layer) { BuildIslands(layer); });
}

std::int32_t fsrLoopInit(fsrHandle loop, std::int32_t pointCount) {
  LOCKED;
  Loop* l = Find<Loop>(loop, Kind::Loop);
  NEED(l != nullptr, FSR_ERROR_INVALID_HANDLE);
  NEED(pointCount >= 0 && pointCount <= kMaxPoints, FSR_ERROR_BUFFER_SIZE);
  // Drops all earlier points and sets the new ones to zero. This is the only call that sizes a
  // loop from outside, so it must come before points are written. Mode and attributes stay.
  l->xy.assign(2 * static_cast<std::size_t>(pointCount), 0.0f);
  return FSR_OK;
}

std::int32_t fsrLoopGetPointAttribute(fsrHandle loop, std::int32_t attribute, std::int32_t stride, void* buffer,
                                      std::int32_t byteCount, std::int32_t firstPoint) {
  LOCKED;
  Loop* l = nullptr;
  const std::int32_t r = PointAccess(loop, attribute, stride, byteCount, firstPoint, l);
  if (r != FSR_OK) return r;
  NEED(buffer != nullptr || byteCount == 0, FSR_ERROR_INVALID_ARGUMENT);
  // Two floats per point: point 3 starts at element 6. A request for no bytes may pass a null
  // buffer, so the copy is skipped.
  if (byteCount > 0) std::memcpy(buffer, l->xy.data() + 2 * firstPoint, static_cast<std::size_t>(byteCount));
  return FSR_OK;
}

// Overwrites existing points only; a write past the count set by fsrLoopInit is refused whole,
// with nothing changed.
std::int32_t fsrLoopSetPointAttribute(fsrHandle loop, std::int32_t attribute, std::int32_t stride, const void* buffer,
                                      std::int32_t byteCount, std::int32_t firstPoint) {
  LOCKED;
  Loop* l = nullptr;
  const std::int32_t r = PointAccess(loop, attribute, stride, byteCount, firstPoint, l);
  if (r != FSR_OK) return r;
  NEED(buffer != nullptr || byteCount == 0, FSR_ERROR_INVALID_ARGUMENT);
  if (byteCount > 0) std::memcpy(l->xy.data() + 2 * firstPoint, buffer, static_cast<std::size_t>(byteCount));
  return FSR_OK;
}

std::int32_t fsrLoopGetPolygonMode(fsrHandle loop, std::int32_t* mode) {
  LOCKED;
  Loop* l = Find<Loop>(loop, Kind::Loop);
  NEED(l != nullptr, FSR_ERROR_INVALID_HANDLE);
  NEED(mode != nullptr, FSR_ERROR_INVALID_ARGUMENT);
  *mode = l->mode;
  return FSR_OK;
}

// The mode decides whether the loop counts when islands are built; the points are not touched.
std::int32_t fsrLoopSetPolygonMode(fsrHandle loop, std::int32_t mode) {
  LOCKED;
  Loop* l = Find<Loop>(loop, Kind::Loop);
  NEED(l != nullptr, FSR_ERROR_INVALID_HANDLE);
  NEED(mode == FSR_POLYGON_CLOSED || mode == FSR_POLYGON_OPEN, FSR_ERROR_INVALID_ARGUMENT);
  l->mode = mode;
  return FSR_OK;
}

std::int32_t fsrLoopSetAttribute(fsrHandle loop, std::int32_t key, std::int32_t size, const void* value,
                                 std::int32_t) {
  LOCKED;
  Loop* l = Find<Loop>(loop, Kind::Loop);
  NEED(l != nullptr, FSR_ERROR_INVALID_HANDLE);
  NEED(size >= 0 && size <= kMaxAttributeSize, FSR_ERROR_BUFFER_SIZE);
  NEED(value != nullptr || size == 0, FSR_ERROR_INVALID_ARGUMENT);
  const auto* bytes = static_cast<const unsigned char*>(value);
  // Keeps a copy, so the caller's buffer may go afterwards. Size 0 with a null value stores an
  // empty attribute, which is still found later, unlike a key never set.
  l->attributes[key].assign(bytes, bytes + size);
  return FSR_OK;
}

std::int32_t fsrLoopGetNumPoints(fsrHandle loop, std::int32_t* count) {
  LOCKED;
  Loop* l = Find<Loop>(loop, Kind::Loop);
  NEED(l != nullptr, FSR_ERROR_INVALID_HANDLE);
  NEED(count != nullptr, FSR_ERROR_INVALID_ARGUMENT);
  *count = l->Count();
  return FSR_OK;
}

std::int32_t fsrLoopGetAttribute(fsrHandle loop, std::int32_t key, std::int32_t size, void* value) {
  LOCKED;
  Loop* l = Find<Loop>(loop, Kind::Loop);
  NEED(l != nullptr, FSR_ERROR_INVALID_HANDLE);
  auto it = l->attributes.find(key);
  NEED(it != l->attributes.end(), FSR_ERROR_NOT_FOUND);
  // The size must match exactly: with 4 bytes stored, asking for 8 fails and copies nothing.
  NEED(size == static_cast<std::int32_t>(it->second.size()), FSR_ERROR_BUFFER_SIZE);
  NEED(value != nullptr || size == 0, FSR_ERROR_INVALID_ARGUMENT);
  if (size > 0) std::memcpy(value, it->second.data(), static_cast<std::size_t>(size));
  return FSR_OK;
}

// Needs no lock, as it reads only a constant.
std::int32_t fsrGetVersionInfo(char* buffer, std::int32_t* length) { return CopyText(kVersion, buffer, length); }

std::int32_t fsrGetBuildInfo(char* buffer, std::int32_t* length) { return CopyText(kBuild, buffer, length); }

std::int32_t fsrSetAssertCallback(fsrAssertCallback callback, void* userData) {
  LOCKED;
  S().assertCallback = callback;
  S().assertData = userData;
  return FSR_OK;
}

// The texts are literals, so the caller must not free them. A code not listed gives null.
const char* fsrGetErrorString(std::int32_t code) {
  switch (code) {
    case FSR_OK: return "no error";
    case FSR_ERROR_INVALID_HANDLE: return "invalid handle";
    case FSR_ERROR_INVALID_ARGUMENT: return "invalid argument";
    case FSR_ERROR_NOT_FOUND: return "not found";
    case FSR_ERROR_BUFFER_SIZE: return "invalid buffer size";
    case FSR_ERROR_NOT_SUPPORTED: return "not supported";
    case FSR_ERROR_NOT_INITIALIZED: return "library not initialised";
    default: return nullptr;
  }
}

std::int32_t fsrReleaseLoopHandle(fsrHandle loop) {
  LOCKED;
  return Find<Loop>(loop, Kind::Loop) != nullptr ? FSR_OK : FSR_ERROR_INVALID_HANDLE;
}

std::int32_t fsrLayerStackGetFirstModelHandle(fsrHandle stack, fsrHandle* model) {
  LOCKED;
  Stack* s = Find<Stack>(stack, Kind::Stack);
  NEED(s != nullptr, FSR_ERROR_INVALID_HANDLE);
  return End(s->models, true, model);
}

// When releasing models during a walk, ask for the next one before releasing the current one.
std::int32_t fsrLayerStackGetNextModelHandle(fsrHandle model, fsrHandle* next) {
  LOCKED;
  Model* m = Find<Model>(model, Kind::Model);
  NEED(m != nullptr, FSR_ERROR_INVALID_HANDLE);
  return Neighbour(m->stack->models, m, 1, next);
}

std::int32_t fsrLayerStackGetFirstExposurePolylineHandle(fsrHandle stack, fsrHandle* loop) {
  LOCKED;
  Stack* s = Find<Stack>(stack, Kind::Stack);
  NEED(s != nullptr, FSR_ERROR_INVALID_HANDLE);
  return End(s->exposure, true, loop);
}

std::int32_t fsrLayerStackGetNextExposurePolylineHandle(fsrHandle loop, fsrHandle* next) {
  return NextLoop(loop, LoopList::StackExposure, 1, next);
}

std::int32_t fsrLayerGetFirstIslandHandle(fsrHandle layer, fsrHandle* island) {
  LOCKED;
  Layer* l = Find<Layer>(layer, Kind::Layer);
  NEED(l != nullptr, FSR_ERROR_INVALID_HANDLE);
  return End(l->islands, true, island);
}

// Together with the previous call this walks the islands backwards, ending in not found before the
// first.
std::int32_t fsrLayerGetLastIslandHandle(fsrHandle layer, fsrHandle* island) {
  LOCKED;
  Layer* l = Find<Layer>(layer, Kind::Layer);
  NEED(l != nullptr, FSR_ERROR_INVALID_HANDLE);
  return End(l->islands, false, island);
}

std::int32_t fsrLayerGetPrevIslandHandle(fsrHandle island, fsrHandle* previous) {
  LOCKED;
  Island* i = Find<Island>(island, Kind::Island);
  NEED(i != nullptr, FSR_ERROR_INVALID_HANDLE);
  return Neighbour(i->layer->islands, i, -1, previous);
}

std::int32_t fsrLayerGetNextIslandHandle(fsrHandle island, fsrHandle* next) {
  LOCKED;
  Island* i = Find<Island>(island, Kind::Island);
  NEED(i != nullptr, FSR_ERROR_INVALID_HANDLE);
  return Neighbour(i->layer->islands, i, 1, next);
}

std::int32_t fsrLayerGetIslandCount(fsrHandle layer, std::int32_t* count) {
  LOCKED;
  Layer* l = Find<Layer>(layer, Kind::Layer);
  NEED(l != nullptr, FSR_ERROR_INVALID_HANDLE);
  NEED(count != nullptr, FSR_ERROR_INVALID_ARGUMENT);
  *count = static_cast<std::int32_t>(l->islands.size());
  return FSR_OK;
}

std::int32_t fsrLayerReleaseIslandHandle(fsrHandle island) {
  LOCKED;
  return Find<Island>(island, Kind::Island) != nullptr ? FSR_OK : FSR_ERROR_INVALID_HANDLE;
}

std::int32_t fsrIslandGetOuterLoopHandle(fsrHandle island, fsrHandle* loop) {
  LOCKED;
  Island* i = Find<Island>(island, Kind::Island);
  NEED(i != nullptr, FSR_ERROR_INVALID_HANDLE);
  NEED(loop != nullptr, FSR_ERROR_INVALID_ARGUMENT);
  *loop = i->outer->handle;
  return FSR_OK;
}

// The hole starts empty and is not turned clockwise, as holes built from raw loops are.
std::int32_t fsrIslandCreateInnerLoop(fsrHandle island, fsrHandle* loop) {
  LOCKED;
  Island* i = Find<Island>(island, Kind::Island);
  NEED(i != nullptr, FSR_ERROR_INVALID_HANDLE);
  NEED(loop != nullptr, FSR_ERROR_INVALID_ARGUMENT);
  auto l = std::make_unique<Loop>(LoopList::Inner, 2);
  l->island = i;
  l->layer = i->layer;
  *loop = l->handle;
  i->inner.push_back(std::move(l));
  return FSR_OK;
}

std::int32_t fsrIslandGetFirstInnerLoopHandle(fsrHandle island, fsrHandle* loop) {
  LOCKED;
  Island* i = Find<Island>(island, Kind::Island);
  NEED(i != nullptr, FSR_ERROR_INVALID_HANDLE);
  return End(i->inner, true, loop);
}

std::int32_t fsrIslandGetLastInnerLoopHandle(fsrHandle island, fsrHandle* loop) {
  LOCKED;
  Island* i = Find<Island>(island, Kind::Island);
  NEED(i != nullptr, FSR_ERROR_INVALID_HANDLE);
  return End(i->inner, false, loop);
}

// Works on inner loops alone; the handle of an outer loop is reported as invalid.
std::int32_t fsrIslandGetPrevInloopHandle(fsrHandle loop, fsrHandle* previous) {
  return NextLoop(loop, LoopList::Inner, -1, previous);
}

std::int32_t fsrIslandGetNextInloopHandle(fsrHandle loop, fsrHandle* next) {
  return NextLoop(loop, LoopList::Inner, 1, next);
}

std::int32_t fsrLayerGetFirstOpenPolylineHandle(fsrHandle layer, fsrHandle* loop) {
  LOCKED;
  Layer* l = Find<Layer>(layer, Kind::Layer);
  NEED(l != nullptr, FSR_ERROR_INVALID_HANDLE);
  return End(l->open, true, loop);
}

std::int32_t fsrLayerGetNextOpenPolylineHandle(fsrHandle loop, fsrHandle* next) {
  return NextLoop(loop, LoopList::Open, 1, next);
}

std::int32_t fsrModelDeleteLayerData(fsrHandle model, std::int64_t firstZ, std::int64_t lastZ, std::int32_t kind) {
  // Unknown bits or an empty mask are refused before any layer is touched, even when the handle is
  // bad too.
  if ((kind & ~(FSR_DELETE_RAW | FSR_DELETE_OPEN | FSR_DELETE_ISLANDS | FSR_DELETE_EXPOSURE)) != 0 || kind == 0)
    return FSR_ERROR_INVALID_ARGUMENT;
  return ForLayers(model, firstZ, lastZ, [kind](Layer* layer) {
    // Each bit clears its own list. Raw and islands together leave the open and exposure loops in
    // place, and the emptied layers remain in the model.
    if (kind & FSR_DELETE_RAW) layer->raw.clear();
    if (kind & FSR_DELETE_OPEN) layer->open.clear();
    if (kind & FSR_DELETE_ISLANDS) layer->islands.clear();
    if (kind & FSR_DELETE_EXPOSURE) layer->exposure.clear();
  });
}

// A valid stack gets the not supported code and nothing is written.
std::int32_t fsrExportToLmPProc(fsrHandle stack, const char*) {
  LOCKED;
  NEED(Find<Stack>(stack, Kind::Stack) != nullptr, FSR_ERROR_INVALID_HANDLE);
  return FSR_ERROR_NOT_SUPPORTED;
}

// There is nothing to prepare, since the state is built on first use.
std::int32_t fsrDllInit() { return FSR_OK; }

std::int32_t fsrDllExit() {
  LOCKED;
  // Ends every object and so every handle. The handle counter and assert callback are kept, and
  // new stacks can be created afterwards.
  S().stacks.clear();
  return FSR_OK;
}

}  // extern "C"
