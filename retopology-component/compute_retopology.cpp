// The compute command, its element run loop and the result store.
#include <omp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <orb_core.h>
#include <orb_params.h>

#include <oscompat_known_folders.h>
#include <oscompat_process_memory.h>

#include "Programming/message.h"
#include "RemeshShared/float_place.h"
#include "RemeshShared/inherited_crossings.h"
#include "RemeshShared/result_check.h"
#include "RemeshShared/retry_budget.h"
#include "RemeshShared/small_holes.h"
#include "RemeshShared/turned_remedy.h"
#include "retopology_component.h"
#include "retopology_helpers.h"
#include "retopology_module.h"
#include "retopology_params.h"
#include "retopologycomponentrollout.h"

namespace {

constexpr int kInitializationJob = ElementProgress::kInitializationJob;
constexpr double kStatusInterval = 0.25;
constexpr auto kPollPeriod = std::chrono::milliseconds(25);
constexpr float kTinyFloat = 1.17549435e-38f;

const ParamID kHardEdgeSwitches[kNumHardEdgeSources] = {
    kHardEdgesFromSmoothingGroups, kHardEdgesFromMaterialID,        kHardEdgesFromUVSeams,
    kHardEdgesFromBooleanSeams,    kHardEdgesFromSpecifiedNormals, kHardEdgesFromSelection,
    kHardEdgesFromSpecifiedAngle};

// A vertex of an element's mesh as the plug-in hands it out: moved by
// `shift` (minus the element's offset, from its centred frame back to the
// object's) in single precision, as RetopologyComponentData's combined mesh
// moves it before the host gets it.
remesh_tools::CrossVec handed_out(const Nomo::GePoint3<float>& p, const Point3& shift) {
  const Point3 q = Point3(p.x, p.y, p.z) + shift;
  return {q.x, q.y, q.z};
}

// The centred float position whose handed_out is nearest `p` (a position
// in the object's frame), as the element's mesh would store it.
Nomo::GePoint3<float> centred_place(const remesh_tools::CrossVec& p, const Point3& shift) {
  return Nomo::GePoint3<float>(static_cast<float>(p[0] - shift.x), static_cast<float>(p[1] - shift.y),
                               static_cast<float>(p[2] - shift.z));
}

// Faces of a mesh as crossing-test faces (triangles with the third corner
// repeated, quads as they are, larger faces as fans of triangles), every
// vertex handed_out by `shift`; `owner` gets `element` once per face added.
void append_faces(const Nomo::MeshTopology& mesh, int element, const Point3& shift,
                  std::vector<remesh_tools::CrossVec>& pos, std::vector<remesh_tools::CrossFace>& faces,
                  std::vector<int>* owner) {
  const int offset = static_cast<int>(pos.size());
  for (int v = 0; v < mesh.num_vertices(); ++v) pos.push_back(handed_out(mesh.vertex(v), shift));
  for (const std::vector<int>& f : mesh.faces()) {
    const std::size_t k = f.size();
    if (k < 3) continue;
    if (k <= 4) {
      faces.push_back({offset + f[0], offset + f[1], offset + f[2], offset + f[k - 1]});
      if (owner != nullptr) owner->push_back(element);
      continue;
    }
    for (std::size_t i = 1; i + 1 < k; ++i) {
      faces.push_back({offset + f[0], offset + f[i], offset + f[i + 1], offset + f[i + 1]});
      if (owner != nullptr) owner->push_back(element);
    }
  }
}

// The triangles of crossing-test faces (a quad split along 0-2).
std::vector<std::array<int, 3>> face_triangles(const std::vector<remesh_tools::CrossFace>& faces) {
  std::vector<std::array<int, 3>> triangles;
  for (const remesh_tools::CrossFace& f : faces) {
    triangles.push_back({f[0], f[1], f[2]});
    if (f[3] != f[2]) triangles.push_back({f[0], f[2], f[3]});
  }
  return triangles;
}

// Elements of one mesh are remeshed one by one, so where two of them lie
// closer than their quads (the two walls of a hollow part) the results may
// cross each other though each is sound. Finds the pairs of faces of
// different elements among `runs` (indices into `editors` and `quads`,
// those not in `failed`) that cross where the input elements do not, marks
// their elements in `failed` and returns the number of pairs. Each element
// is compared as it is handed out (handed_out: moved into the object, in
// single precision; the editors hold it centred). Cost about that of one
// crossing search over all the quads.
int FailCrossingElements(const std::vector<Nomo::RetopologyEditor*>& editors,
                         const std::vector<const Nomo::MeshTopology*>& quads,
                         const std::vector<RetopologyComponentData*>& data, const std::vector<int>& elements,
                         const std::vector<int>& runs, BitArray& failed) {
  std::vector<int> kept;
  for (int s : runs)
    if (!failed[s]) kept.push_back(s);
  if (kept.size() < 2) return 0;
  std::vector<remesh_tools::CrossVec> pos, inputPos;
  std::vector<remesh_tools::CrossFace> faces, inputFaces;
  std::vector<int> owner;
  for (int s : kept) {
    const auto i = static_cast<std::size_t>(s);
    const Point3 shift = -data[i]->GetElementOffset(elements[i]);
    append_faces(*quads[i], s, shift, pos, faces, &owner);
    append_faces(editors[i]->get_input_mesh(), s, shift, inputPos, inputFaces, nullptr);
  }
  const std::vector<std::array<int, 3>> inputTriangles = face_triangles(inputFaces);
  const auto own = remesh_tools::own_crossings_between(pos, faces, owner, inputPos, inputTriangles);
  for (const auto& [a, b] : own) {
    failed.Set(owner[static_cast<std::size_t>(a)]);
    failed.Set(owner[static_cast<std::size_t>(b)]);
  }
  return static_cast<int>(own.size());
}

// Edges of a mesh's faces (deleted faces left out) with one face and with
// more than two.
struct EdgeUse {
  long border = 0;
  long crowded = 0;
  long faces = 0;
};
EdgeUse edge_use(const Nomo::MeshTopology& mesh) {
  std::vector<std::pair<int, int>> edges;
  EdgeUse use;
  for (const std::vector<int>& f : mesh.faces()) {
    if (f.empty()) continue;
    ++use.faces;
    for (std::size_t k = 0; k < f.size(); ++k) edges.push_back(std::minmax(f[k], f[(k + 1) % f.size()]));
  }
  std::sort(edges.begin(), edges.end());
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i;
    while (j < edges.size() && edges[j] == edges[i]) ++j;
    if (j - i == 1) ++use.border;
    if (j - i > 2) ++use.crowded;
    i = j;
  }
  return use;
}

// Why an element fails whatever its engine did, or empty: it held repeated
// faces (left out) and its other faces do not make a closed manifold
// surface, so that what the repeats stood for is not clear.
std::wstring unclear_repeats(const Nomo::MeshTopology& input, const RetopologyComponentData::RepeatedFaces& repeated) {
  if (repeated.count == 0) return {};
  const EdgeUse in = edge_use(input);
  if (in.border == 0 && in.crowded == 0) return {};
  return L"faces " + std::to_wstring(repeated.face) + L" and " + std::to_wstring(repeated.repeats) +
         L" of the input have the same corners (" + std::to_wstring(repeated.count) +
         L" repeated faces in the element, left out); without the repeats the element is not a closed manifold "
         L"surface (" +
         std::to_wstring(in.border) + L" border edges, " + std::to_wstring(in.crowded) +
         L" edges in more than two faces)";
}

// Why an element fails before any engine runs, or empty: none of its faces
// has area, every one having repeated corners or corners on one line (a
// face whose height is at most a 1e-5 share of its longest edge, in any
// unit). Left to them, the engines fail it naming only what their work
// meshes lack.
std::wstring no_face_with_area(const Nomo::MeshTopology& input) {
  constexpr double kFlatRatio = 1e-5;
  long faces = 0;
  for (const std::vector<int>& f : input.faces()) {
    if (f.empty()) continue;
    ++faces;
    const std::size_t k = f.size();
    auto at = [&](std::size_t j) {
      const auto& p = input.vertex(f[j % k]);
      return std::array<double, 3>{p.x, p.y, p.z};
    };
    // Twice the area from the fan of the corners about the first; the
    // longest side squared.
    const std::array<double, 3> o = at(0);
    double twice[3] = {0, 0, 0}, longest = 0;
    for (std::size_t j = 0; j < k; ++j) {
      const std::array<double, 3> a = at(j), b = at(j + 1);
      longest = std::max(longest, std::pow(b[0] - a[0], 2) + std::pow(b[1] - a[1], 2) + std::pow(b[2] - a[2], 2));
      const double u[3] = {a[0] - o[0], a[1] - o[1], a[2] - o[2]}, v[3] = {b[0] - o[0], b[1] - o[1], b[2] - o[2]};
      twice[0] += u[1] * v[2] - u[2] * v[1];
      twice[1] += u[2] * v[0] - u[0] * v[2];
      twice[2] += u[0] * v[1] - u[1] * v[0];
    }
    if (std::hypot(twice[0], twice[1], twice[2]) > kFlatRatio * longest) return {};
  }
  if (faces == 0) return {};
  return L"the element has no face with area: " +
         (faces == 1 ? std::wstring(L"its only face has") : L"its " + std::to_wstring(faces) + L" faces have") +
         L" repeated corners or corners on one line";
}

// Why the quads of an element that came back successful are not sound, or
// empty: the element is closed (no border edge) but its quads are open,
// have edges in more than two faces or are missing.
std::wstring unsound_quads(const Nomo::MeshTopology& input, const Nomo::MeshTopology& quads) {
  const EdgeUse in = edge_use(input);
  if (in.border > 0 || in.faces == 0) return {};
  const EdgeUse out = edge_use(quads);
  if (out.faces > 0 && out.border == 0 && out.crowded == 0) return {};
  return L"the element is closed but its quads have " + std::to_wstring(out.faces) + L" faces, " +
         std::to_wstring(out.border) + L" border edges and " + std::to_wstring(out.crowded) +
         L" edges in more than two faces";
}

// Closes the border loops of an element's input too short for `target`
// quads over its area on a lattice of edges `lattice` quad edges long
// (pinholes of a scan, sliver holes, which no engine keeps with quads that
// large; see remesh_tools::close_short_loops), so the element runs as closed
// where those were its only loops. Returns what was closed, empty when
// nothing.
std::string close_pinholes(Nomo::MeshTopology& mesh, int target, double lattice) {
  std::vector<std::array<double, 3>> points(static_cast<std::size_t>(mesh.num_vertices()));
  for (int i = 0; i < mesh.num_vertices(); ++i) {
    const auto& p = mesh.vertex(i);
    points[static_cast<std::size_t>(i)] = {p.x, p.y, p.z};
  }
  std::vector<std::array<int, 3>> triangles;
  for (const std::vector<int>& f : mesh.faces())
    for (std::size_t k = 2; k < f.size(); ++k) triangles.push_back({f[0], f[k - 1], f[k]});
  const std::size_t given = triangles.size();
  const remesh_tools::SmallHoles holes = remesh_tools::close_short_loops(points, triangles, target, lattice);
  for (std::size_t t = given; t < triangles.size(); ++t) mesh.add_face(3, triangles[t].data());
  return remesh_tools::small_holes_text(holes);
}

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int read_int(IParamBlock2& pb, ParamID id) {
  int v = 0;
  Interval valid = FOREVER;
  pb.GetValue(id, GetCOREInterface()->GetTime(), v, valid);
  return v;
}

float read_float(IParamBlock2& pb, ParamID id) {
  float v = 0.0f;
  Interval valid = FOREVER;
  pb.GetValue(id, GetCOREInterface()->GetTime(), v, valid);
  return v;
}

// Appends module text `id` (empty when missing) and an optional value.
void append_text(std::wstring& out, int id) {
  const wchar_t* t = LoadModuleText(id);
  if (t != nullptr) out += t;
}
void append_text(std::wstring& out, int id, long long value) {
  append_text(out, id);
  out += std::to_wstring(value);
}
void append_text(std::wstring& out, int id, const std::wstring& value) {
  append_text(out, id);
  out += value;
}

std::wstring widen(const std::string& s) {
  std::wstring out;
  out.reserve(s.size());
  std::mbstate_t state{};
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    wchar_t w = 0;
    const std::size_t n = std::mbrtowc(&w, p, static_cast<std::size_t>(end - p), &state);
    if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
      out += static_cast<wchar_t>(static_cast<unsigned char>(*p));  // byte as is
      ++p;
      state = std::mbstate_t{};
      continue;
    }
    out += w;
    p += n;
  }
  return out;
}

// Why single precision cannot keep an element's quads apart where it is
// handed out (`shift` from its centred frame; `target` quads over its area:
// remesh_tools::float_place_problem), or empty.
std::wstring float_place_refusal(const Nomo::MeshTopology& input, const Point3& shift, int target) {
  std::vector<remesh_tools::CrossVec> pos;
  std::vector<remesh_tools::CrossFace> faces;
  append_faces(input, 0, shift, pos, faces, nullptr);
  if (pos.empty() || target < 1) return {};
  remesh_tools::CrossVec lo = pos.front(), hi = lo;
  for (const remesh_tools::CrossVec& p : pos)
    for (std::size_t k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
  const double side = remesh_tools::target_quad_edge(pos, face_triangles(faces), 1);  // of a square of its area
  const std::string problem =
      remesh_tools::float_place_problem(lo, hi, side / std::sqrt(static_cast<double>(target)), side * side);
  return problem.empty() ? std::wstring() : L"the element's " + widen(problem);
}

// Faults of `handed` that `centred` does not have: crossing pairs, faces
// with two corners at one point, faces turned against the input and faces
// pleated flat onto a neighbour (all of `handed`'s turned or pleated faces
// when one of them is new).
remesh_tools::ResultFaults added_faults(const remesh_tools::ResultFaults& handed,
                                        const remesh_tools::ResultFaults& centred) {
  remesh_tools::ResultFaults added;
  std::vector<std::pair<int, int>> a = handed.crossing, b = centred.crossing;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(added.crossing));
  for (const auto& [f, g] : added.crossing) added.folded_in_itself += f == g;
  const std::vector<int>& was = centred.turned.faces;  // ascending
  if (std::any_of(handed.turned.faces.begin(), handed.turned.faces.end(),
                  [&](int f) { return !std::binary_search(was.begin(), was.end(), f); }))
    added.turned = handed.turned;
  const std::vector<int>& pleated = centred.pleats.faces;  // ascending
  if (std::any_of(handed.pleats.faces.begin(), handed.pleats.faces.end(),
                  [&](int f) { return !std::binary_search(pleated.begin(), pleated.end(), f); }))
    added.pleats = handed.pleats;
  if (handed.collapsed > centred.collapsed) {
    added.collapsed = handed.collapsed;
    added.collapsed_first = handed.collapsed_first;
  }
  return added;
}

bool has_faults(const remesh_tools::ResultFaults& f) {
  return !f.crossing.empty() || f.collapsed > 0 || f.turned.count > 0 || f.pleats.count > 0;
}

// The remedy nearest the rounding: each corner of the faces in `pairs`
// tries the 26 neighbouring points of the single-precision grid around
// where it is handed out (`pos`, in the object's frame) and keeps the one
// with the fewest crossing pairs at its faces (against the faces near
// them) when that is fewer than now; up to three sweeps over the corners,
// until a sweep changes nothing. Cost: 27 times the faces at a corner
// times those near, per corner and sweep; one pass over the faces.
std::vector<remesh_tools::CrossVec> nudged_on_the_grid(const std::vector<remesh_tools::CrossVec>& pos,
                                                       const std::vector<remesh_tools::CrossFace>& faces,
                                                       const std::vector<std::pair<int, int>>& pairs) {
  namespace geo = remesh_tools::crossing_detail;
  std::vector<remesh_tools::CrossVec> out = pos;
  std::vector<int> corners;
  for (const auto& [a, b] : pairs)
    for (int f : {a, b}) {
      int c[4];
      const int k = geo::face_corners(faces[static_cast<std::size_t>(f)], c);
      corners.insert(corners.end(), c, c + k);
    }
  std::sort(corners.begin(), corners.end());
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  std::vector<std::vector<int>> at(pos.size());
  for (std::size_t f = 0; f < faces.size(); ++f) {
    int c[4];
    const int k = geo::face_corners(faces[f], c);
    for (int j = 0; j < k; ++j)
      if (std::binary_search(corners.begin(), corners.end(), c[j]))
        at[static_cast<std::size_t>(c[j])].push_back(static_cast<int>(f));
  }
  // The faces whose boxes come within a mean edge of the corners' faces.
  const double grow = remesh_tools::mean_face_edge(pos, faces);
  geo::Box near{pos[static_cast<std::size_t>(corners.front())], pos[static_cast<std::size_t>(corners.front())]};
  for (int v : corners)
    for (int f : at[static_cast<std::size_t>(v)]) {
      const geo::Box b = geo::face_box(pos, faces[static_cast<std::size_t>(f)], grow);
      for (std::size_t d = 0; d < 3; ++d)
        near.lo[d] = std::min(near.lo[d], b.lo[d]), near.hi[d] = std::max(near.hi[d], b.hi[d]);
    }
  std::vector<int> nearby;
  for (std::size_t f = 0; f < faces.size(); ++f)
    if (geo::boxes_touch(near, geo::face_box(pos, faces[f], 0))) nearby.push_back(static_cast<int>(f));
  auto crossings_at = [&](int v) {
    int n = 0;
    for (int f : at[static_cast<std::size_t>(v)])
      for (int g : nearby)
        n += (g >= f || std::find(at[static_cast<std::size_t>(v)].begin(), at[static_cast<std::size_t>(v)].end(), g) ==
                            at[static_cast<std::size_t>(v)].end()) &&
             geo::faces_cross(out, faces, static_cast<std::size_t>(f), static_cast<std::size_t>(g), true);
    return n;
  };
  for (int sweep = 0; sweep < 3; ++sweep) {
    bool changed = false;
    for (int v : corners) {
      remesh_tools::CrossVec& p = out[static_cast<std::size_t>(v)];
      const remesh_tools::CrossVec was = p;
      remesh_tools::CrossVec best = was;
      int fewest = crossings_at(v);
      for (int step = 0; step < 27 && fewest > 0; ++step) {
        if (step == 13) continue;  // where it is
        const int s[3] = {step % 3 - 1, step / 3 % 3 - 1, step / 9 - 1};
        for (std::size_t d = 0; d < 3; ++d) {
          const float x = static_cast<float>(was[d]);
          p[d] = s[d] == 0 ? x : std::nextafter(x, s[d] < 0 ? -HUGE_VALF : HUGE_VALF);
        }
        const int n = crossings_at(v);
        if (n < fewest) fewest = n, best = p;
      }
      p = best;
      changed = changed || best != was;
    }
    if (!changed) break;
  }
  return out;
}

// The quads of an element as the plug-in hands them out (handed_out) against
// its input moved the same way, with the parts of the shared result check
// that the move can change: crossing and touching faces, folds across
// shared edges and corners (repeated corners among them), faces turned
// against the input. The engine checked its quads in the element's centred
// frame; rounding the move to single precision may make thin slivers or
// nearly flat neighbours cross, touch or fold. Where the check finds faults
// the centred check does not, cheap remedies are tried in the object's
// frame, each kept only when the check of what would be handed out after it
// finds no such fault: the shared remedy for turned faces (for pleats where
// no face is turned); for crossing
// faces their corners nudged to other points of the single-precision grid
// (nudged_on_the_grid), then moved apart on the input (resolve_crossing_faces
// and relocate_crossing_vertices, again from what that hands out, three
// times at most); a kept remedy gives the vertices it moves and their new
// centred places in `moves` and is told in `note`. Returns what is left,
// empty when nothing. Cost: one crossing and turned-face search over the
// quads; with faults a second in the centred frame and the remedies.
std::wstring handed_out_faults(const Nomo::MeshTopology& input, const Nomo::MeshTopology& quads, const Point3& shift,
                               std::vector<std::pair<int, Nomo::GePoint3<float>>>& moves, std::string& note) {
  using remesh_tools::CrossVec;
  moves.clear();
  note.clear();
  std::vector<CrossVec> pos, points;
  std::vector<remesh_tools::CrossFace> faces, inputFaces;
  append_faces(quads, 0, shift, pos, faces, nullptr);
  append_faces(input, 0, shift, points, inputFaces, nullptr);
  const std::vector<std::array<int, 3>> triangles = face_triangles(inputFaces);
  constexpr unsigned kParts = remesh_tools::kCheckCrossings;
  const remesh_tools::ResultFaults handed = remesh_tools::check_result(pos, faces, points, triangles, true, kParts);
  if (!has_faults(handed)) return {};

  std::vector<CrossVec> centredPos, centredPoints;
  std::vector<remesh_tools::CrossFace> same;
  append_faces(quads, 0, Point3(), centredPos, same, nullptr);
  append_faces(input, 0, Point3(), centredPoints, same, nullptr);
  const remesh_tools::ResultFaults centred =
      remesh_tools::check_result(centredPos, faces, centredPoints, triangles, true, kParts);
  const remesh_tools::ResultFaults added = added_faults(handed, centred);
  if (!has_faults(added)) return {};

  // What a position of the object's frame becomes when stored centred and
  // handed out.
  const remesh_tools::HandOut handOut = [&](const CrossVec& p) { return handed_out(centred_place(p, shift), shift); };
  auto hand_out_moved = [&](std::vector<CrossVec> moved) {
    for (std::size_t v = 0; v < moved.size(); ++v)
      if (moved[v] != pos[v]) moved[v] = handOut(moved[v]);
    return moved;
  };
  // Keeps `moved` when what it hands out adds no fault; says so in `note`.
  auto keep = [&](const std::vector<CrossVec>& moved, const char* how) {
    const std::vector<CrossVec> out = hand_out_moved(moved);
    if (has_faults(added_faults(remesh_tools::check_result(out, faces, points, triangles, true, kParts), centred)))
      return false;
    for (std::size_t v = 0; v < moved.size(); ++v)
      if (out[v] != pos[v]) moves.emplace_back(static_cast<int>(v), centred_place(moved[v], shift));
    note = "moved " + std::to_string(moves.size()) + " vertices (" + how + ") where the quads as handed out had " +
           added.text();
    return true;
  };

  if (added.turned.count > 0) {
    std::vector<CrossVec> moved = pos;
    const remesh_tools::TurnedRemedy r =
        remesh_tools::remedy_turned_faces(moved, faces, points, triangles, handed, true, kParts, handOut);
    if (r.kept && keep(moved, "turned faces turned back")) return {};
  }
  if (added.turned.count == 0 && added.pleats.count > 0) {
    std::vector<CrossVec> moved = pos;
    const remesh_tools::TurnedRemedy r =
        remesh_tools::remedy_pleats(moved, faces, points, triangles, handed, true, kParts, handOut);
    if (r.kept && keep(moved, "pleated faces unfolded")) return {};
  }
  if (!added.crossing.empty() &&
      keep(nudged_on_the_grid(pos, faces, added.crossing), "nudged on the single-precision grid"))
    return {};
  if (!added.crossing.empty()) {
    const double edge = remesh_tools::mean_face_edge(pos, faces);
    std::vector<CrossVec> moved = pos;
    for (int round = 0; round < 3; ++round) {
      if (remesh_tools::resolve_crossing_faces(moved, faces, points, triangles, edge, 8, true) > 0)
        remesh_tools::relocate_crossing_vertices(moved, faces, points, triangles, edge, 4);
      if (keep(moved, "crossing faces moved apart")) return {};
      moved = hand_out_moved(moved);
    }
  }

  // Where: the first crossing face's centroid, as handed out.
  std::string where;
  if (!added.crossing.empty()) {
    const remesh_tools::CrossFace& f = faces[static_cast<std::size_t>(added.crossing.front().first)];
    CrossVec c{0, 0, 0};
    for (int k = 0; k < 4; ++k)
      for (std::size_t d = 0; d < 3; ++d) c[d] += pos[static_cast<std::size_t>(f[static_cast<std::size_t>(k)])][d] / 4;
    char text[128];
    std::snprintf(text, sizeof text, " (near (%.9g, %.9g, %.9g))", c[0], c[1], c[2]);
    where = text;
  }
  return L"the quads as handed out (moved into the object's frame in single precision) have faults they do not "
         L"have where the engine checked them: " +
         widen(added.text() + where);
}

// The Kalvor journal folder: Documents + "/Kalvor" + "/", narrow. Empty
// and false when there is no Documents folder, the directory cannot be
// made, or the path does not convert one byte per character.
bool kalvor_journal_folder(std::string& folder) {
  folder.clear();
  std::wstring docs;
  if (!oscompat::GetDocumentsFolder(docs)) return false;
  const std::wstring wide = docs + L"/Kalvor";
  std::error_code ec;
  const std::filesystem::path dir(wide);
  bool ok = std::filesystem::is_directory(dir, ec) || std::filesystem::create_directory(dir, ec);
  // One byte per character plus the terminator.
  std::string narrow(wide.size() + 1, '\0');
  const std::size_t n = std::wcstombs(narrow.data(), wide.c_str(), narrow.size());
  if (n != wide.size()) return false;
  narrow.resize(n);
  folder = narrow + "/";
  return ok;
}

}  // namespace

void ElementStatusRecord::Store(Nomo::RetopologyEditor::JobInfo value) {
  std::lock_guard<std::mutex> lock(mutex);
  info = std::move(value);
}

Nomo::RetopologyEditor::JobInfo ElementStatusRecord::Read() {
  std::lock_guard<std::mutex> lock(mutex);
  return info;
}

void ElementStatusCallback::operator()(Nomo::RetopologyEditor::JobInfo info) const {
  if (auto record = _record.lock()) record->Store(std::move(info));
}

float ElementProgress::Account(int job, double progress, float share) {
  if (job == kInitializationJob) return 0.0f;
  const float p = std::clamp(static_cast<float>(progress), 0.0f, 1.0f);
  if (p > lastProgress || job != lastJob) lastProgress = p;
  lastJob = job;
  return (static_cast<float>(job) + lastProgress) / 5.0f * share;
}

std::vector<int> ComputeRetopologyHelper::StartOrder(const std::vector<Nomo::RetopologyEditor*>& editors, int slots) {
  const int n = static_cast<int>(editors.size());
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
  if (std::min(slots, n) > 1) {
    auto key = [&](int i) {
      Nomo::RetopologyEditor* ed = editors[static_cast<std::size_t>(i)];
      return (static_cast<long long>(ed->get_target_face_count()) + ed->get_input_mesh().num_faces()) / 2;
    };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key(a) < key(b); });
  }
  return order;
}

bool ComputeRetopologyHelper::IsHardEdgeSourceUsed(int position, IParamBlock2& pblock) {
  if (position < 0 || position >= kNumHardEdgeSources) return false;
  return read_int(pblock, kUseHardEdges) != 0 && read_int(pblock, kEngineType) == 0 &&
         read_int(pblock, kHardEdgeSwitches[position]) != 0;
}

void ComputeRetopologyHelper::ComputeRetopology(int& succeeded, int& total, int& seconds,
                                                const std::vector<RetopologyComponentData*>& localData,
                                                const std::vector<Nomo::RetopologyEditor*>& editors,
                                                const std::vector<int>& editorStart, RetopologyComponent& modifier) {
  IParamBlock2& pb = *modifier.ParamBlock();
  succeeded = 0;
  seconds = 0;
  total = static_cast<int>(editors.size());

  // One time budget for the retries of every element's engine runs of
  // this evaluation: the first run sets it, and when it runs out the
  // element retrying fails naming its last fault and the time spent.
  const auto budget = std::make_shared<remesh_tools::RetryBudget>();

  // 1. Parameters.
  const int engine = read_int(pb, kEngineType);
  // The remesher's lattice edge in quad edges: Instant Meshes (engines 0 and
  // 1) splits each lattice face of a pure-quad run into four.
  const double lattice = engine == 0 || (engine == 1 && read_int(pb, kInstantmeshDoPureQuadMesh) != 0) ? 2 : 1;
  const int numFacesTarget = std::max(1, read_int(pb, kNumFacesTarget));
  const int mapChannel = read_int(pb, kHardEdgeMapChannel);
  const bool distribute = read_int(pb, kDistributeTargetFaces) != 0;
  const float specifiedAngle = read_float(pb, kHardEdgeSpecifiedAngle);

  // 2. Selection.
  std::vector<int> selected, selectedStart;
  for (std::size_t i = 0; i < localData.size(); ++i) {
    selectedStart.push_back(static_cast<int>(selected.size()));
    if (engine < 0 || engine > 2) continue;
    for (int e = 0; e < localData[i]->NumElements(); ++e)
      if (editors[static_cast<std::size_t>(editorStart[i] + e)]->set_engine_type(engine)) selected.push_back(e);
  }
  selectedStart.push_back(static_cast<int>(selected.size()));
  const int n = static_cast<int>(selected.size());

  // 3. Targets.
  std::vector<int> targets(static_cast<std::size_t>(n), numFacesTarget);
  if (distribute) {
    // The shares are taken in single precision of the areas scaled by a power
    // of two that brings the largest near 1: exact, so the split is that of
    // the plain areas, but in any unit without overflow or underflow.
    double largest = 0.0;
    for (std::size_t i = 0; i < localData.size(); ++i)
      for (int s = selectedStart[i]; s < selectedStart[i + 1]; ++s)
        largest = std::max(largest, localData[i]->GetElementArea(selected[s]));
    const int shift = largest > 0.0 && std::isfinite(largest) ? -std::ilogb(largest) : 0;
    const auto scaled_area = [&](std::size_t i, int s) {
      return static_cast<float>(std::ldexp(localData[i]->GetElementArea(selected[s]), shift));
    };
    float area = 0.0f;
    for (std::size_t i = 0; i < localData.size(); ++i)
      for (int s = selectedStart[i]; s < selectedStart[i + 1]; ++s) area += scaled_area(i, s);
    for (std::size_t i = 0; i < localData.size(); ++i)
      for (int s = selectedStart[i]; s < selectedStart[i + 1]; ++s) {
        const float t = scaled_area(i, s) / (area + kTinyFloat) * static_cast<float>(numFacesTarget);
        targets[static_cast<std::size_t>(s)] = t < static_cast<float>(INT_MAX) ? static_cast<int>(t) : INT_MAX;
      }
  }

  // 4. Targets and hard edges per element.
  std::vector<Nomo::RetopologyEditor*> runEditors;
  std::vector<RetopologyComponentData*> runData;
  std::vector<int> runElements;
  long long targetSum = 0;
  std::wstring closedHoles;  // the pinholes closed, for the summary
  for (std::size_t i = 0; i < localData.size(); ++i) {
    RetopologyComponentData& d = *localData[i];
    for (int s = selectedStart[i]; s < selectedStart[i + 1]; ++s) {
      const int e = selected[s];
      Nomo::RetopologyEditor& ed = *editors[static_cast<std::size_t>(editorStart[i] + e)];
      int& target = targets[static_cast<std::size_t>(s)];
      target = std::max(1, target);
      ed.set_kalvor_use_target_face_number(true);
      ed.set_target_face_count(target);
      targetSum += target;

      Nomo::MeshTopology& mesh = ed.get_input_mesh();
      const std::string closed = close_pinholes(mesh, target, lattice);
      if (!closed.empty()) {
        ed.input_faces_added();
        // Stays on for later evaluations of this input (their holes are closed).
        ed.set_pinholes_closed(true);
        const std::string line = "element " + std::to_string(e + 1) + ": " + closed;
        Nomo::Message::print_info("retopology: %s\n", line.c_str());
        closedHoles += (closedHoles.empty() ? L"" : L"; ") + widen(line);
      }
      const auto before = mesh.hard_edges();
      mesh.clear_hard_edges();
      d.ComputeAngleHardEdges(specifiedAngle);
      const EdgePair* pairs[kNumHardEdgeSources];
      int counts[kNumHardEdgeSources];
      d.GetHardEdgePairs(pairs, counts, mapChannel, e);
      for (int p = 0; p < kNumHardEdgeSources; ++p)
        if (IsHardEdgeSourceUsed(p, pb))
          for (int k = 0; k < counts[p]; ++k) mesh.add_hard_edge(pairs[p][k]);
      mesh.update_hard_edges();
      const bool hasHard = !mesh.hard_edges().empty();
      if (before != mesh.hard_edges()) ed.set_use_hard_edges(!hasHard);
      ed.set_use_hard_edges(hasHard);

      ed.set_retry_budget(budget);
      runEditors.push_back(&ed);
      runData.push_back(&d);
      runElements.push_back(e);
    }
  }

  // 5 and 6. Engine settings.
  int slots = 1;
  if (engine == 0) {
    const double tolerance = std::clamp(read_float(pb, kKalvorQuadTolerance), 0.0f, 100.0f);
    const int subdivision = std::max(1, read_int(pb, kKalvorSubdivisionFactor));
    const double regularity = std::clamp(read_float(pb, kKalvorRegularize), 0.0f, 1.0f);
    const double adaptivity = std::clamp(read_float(pb, kKalvorAdaptivity), 0.0f, 1.0f);
    const double anisotropy = std::clamp(read_float(pb, kKalvorAnisotropy), 0.0f, 1.0f);
    std::string folder;
    bool journal = false;
    if (read_int(pb, kKalvorDoWriteJournalFile) != 0) journal = kalvor_journal_folder(folder);
    if (!journal) folder.clear();
    for (Nomo::RetopologyEditor* ed : runEditors) {
      ed->set_kalvor_use_quad_tolerance(true);
      ed->set_kalvor_quad_tolerance(tolerance);
      ed->set_kalvor_subdivision_factor(subdivision);
      ed->set_kalvor_regularity(regularity);
      ed->set_kalvor_adaptivity(adaptivity);
      ed->set_kalvor_anisotropy(anisotropy);
      ed->set_kalvor_journal_on(false);
      ed->set_kalvor_journal_folder(folder);
      ed->set_kalvor_journal_on(journal);
    }
    if (read_int(pb, kKalvorDoParallelizeElements) != 0) slots = std::max(1, omp_get_num_procs() / 2 - 1);
  } else if (engine == 1) {
    const bool pure = read_int(pb, kInstantmeshDoPureQuadMesh) != 0;
    const bool extrinsic = read_int(pb, kInstantmeshUseExtrinsicSmoothness) != 0;
    const bool align = read_int(pb, kInstantmeshAlignToBoundaries) != 0;
    const bool creases = read_int(pb, kInstantmeshUseSharpCreases) != 0;
    const double angle =
        std::clamp(read_float(pb, kInstantmeshSharpCreasesAngle) * 0.017453292f, 0.0f, 3.1415927f);
    const int smoothing = std::max(0, read_int(pb, kInstantmeshSmoothingIterations));
    const bool deterministic = read_int(pb, kInstantmeshDoDeterministic) != 0;
    for (Nomo::RetopologyEditor* ed : runEditors) {
      ed->set_instant_meshes_pure_quad(pure);
      ed->set_instant_meshes_extrinsic(extrinsic);
      ed->set_instant_meshes_align_to_boundaries(align);
      ed->set_instant_meshes_use_sharp_creases(creases);
      ed->set_instant_meshes_sharp_crease_angle(angle);
      ed->set_instant_meshes_smoothing_iterations(smoothing);
      ed->set_instant_meshes_deterministic(deterministic);
    }
  } else if (engine == 2) {
    const bool sharp = read_int(pb, kQuadriflowUseSharpEdges) != 0;
    const bool align = read_int(pb, kQuadriflowAlignToBoundaries) != 0;
    const bool adaptive = read_int(pb, kQuadriflowUseAdaptive) != 0;
    for (Nomo::RetopologyEditor* ed : runEditors) {
      ed->set_quadriflow_use_sharp_edges(sharp);
      ed->set_quadriflow_align_to_boundaries(align);
      ed->set_quadriflow_use_adaptive(adaptive);
    }
  }

  // 7. Shares.
  std::vector<float> shares;
  for (int s = 0; s < n; ++s)
    shares.push_back(static_cast<float>(targets[static_cast<std::size_t>(s)]) / static_cast<float>(targetSum) * 100.0f);

  // 8. Run, but not the elements without a face with area or whose repeated
  // faces leave them unclear.
  std::vector<std::wstring> refused(static_cast<std::size_t>(n));
  std::vector<int> ran;
  std::vector<Nomo::RetopologyEditor*> ranEditors;
  std::vector<RetopologyComponentData*> ranData;
  std::vector<int> ranElements;
  std::vector<float> ranShares;
  for (int s = 0; s < n; ++s) {
    const auto i = static_cast<std::size_t>(s);
    refused[i] = no_face_with_area(runEditors[i]->get_input_mesh());
    if (refused[i].empty())
      refused[i] = unclear_repeats(runEditors[i]->get_input_mesh(), runData[i]->GetRepeatedFaces(runElements[i]));
    if (refused[i].empty())
      refused[i] = float_place_refusal(runEditors[i]->get_input_mesh(),
                                       -runData[i]->GetElementOffset(runElements[i]), targets[i]);
    if (!refused[i].empty()) continue;
    ran.push_back(s);
    ranEditors.push_back(runEditors[i]);
    ranData.push_back(runData[i]);
    ranElements.push_back(runElements[i]);
    ranShares.push_back(shares[i]);
  }
  BitArray ranFailed;
  std::wstring errorText;
  int memory = 0;
  const double start = monotonic_seconds();
  const bool completed =
      RunElements(ranFailed, errorText, memory, ranEditors, ranData, ranElements, ranShares, slots, &modifier);
  seconds = static_cast<int>(monotonic_seconds() - start);
  for (Nomo::RetopologyEditor* ed : runEditors) ed->set_retry_budget(nullptr);
  BitArray failed;
  failed.SetSize(n);
  failed.ClearAll();
  for (std::size_t r = 0; r < ran.size(); ++r)
    if (ranFailed[static_cast<int>(r)]) failed.Set(ran[r]);
  for (int s = 0; s < n; ++s) {
    if (refused[static_cast<std::size_t>(s)].empty()) continue;
    failed.Set(s);
    errorText = refused[static_cast<std::size_t>(s)];
  }

  // 9. Summary and storing. Each element's quads as they are handed out:
  // the editor's, or a copy that the check of them as handed out moved.
  std::vector<std::unique_ptr<Nomo::MeshTopology>> moved(static_cast<std::size_t>(n));
  std::vector<const Nomo::MeshTopology*> quads;
  for (int s = 0; s < n; ++s) quads.push_back(&runEditors[static_cast<std::size_t>(s)]->get_retopology_mesh());
  if (completed) {
    for (int s = 0; s < n; ++s) {
      if (failed[s]) continue;
      const auto i = static_cast<std::size_t>(s);
      std::wstring why = unsound_quads(runEditors[i]->get_input_mesh(), *quads[i]);
      if (why.empty()) {
        std::vector<std::pair<int, Nomo::GePoint3<float>>> moves;
        std::string note;
        why = handed_out_faults(runEditors[i]->get_input_mesh(), *quads[i],
                                -runData[i]->GetElementOffset(runElements[i]), moves, note);
        const std::string element = "element " + std::to_string(runElements[i] + 1) + ": ";
        if (!moves.empty()) {
          Nomo::Message::print_info("retopology: %s%s\n", element.c_str(), note.c_str());
          moved[i] = std::make_unique<Nomo::MeshTopology>(*quads[i]);
          for (const auto& [v, p] : moves) moved[i]->set_vertex(v, p);
          quads[i] = moved[i].get();
        }
        if (!why.empty()) why = widen(element) + why;
      }
      if (why.empty()) continue;
      failed.Set(s);
      errorText = why;
    }
    for (std::size_t i = 0; i < localData.size(); ++i) {
      std::vector<int> runs;
      for (int s = selectedStart[i]; s < selectedStart[i + 1]; ++s) runs.push_back(s);
      const int crossing = FailCrossingElements(runEditors, quads, runData, runElements, runs, failed);
      if (crossing > 0)
        errorText = std::to_wstring(crossing) +
                    L" pairs of faces of separate elements cross each other where the input does not (the wall "
                    L"between them is thinner than the quads; a higher target may help)";
    }
    // A count far from the element's target is stated with the engine's
    // reason, in the log and the summary.
    std::wstring countNotes;
    for (int s = 0; s < n; ++s) {
      if (failed[s]) continue;
      const auto i = static_cast<std::size_t>(s);
      const std::string count = remesh_tools::count_statement(targets[i], quads[i]->num_faces(),
                                                              runEditors[i]->get_retopology_count_reason());
      if (count.empty()) continue;
      const std::string line = "element " + std::to_string(runElements[i] + 1) + ": " + count;
      Nomo::Message::print_info("retopology: %s\n", line.c_str());
      countNotes += (countNotes.empty() ? L"" : L"; ") + widen(line);
    }
    const int f = failed.NumberSet();
    succeeded = n - f;
    std::wstring summary;
    append_text(summary, 216, seconds);
    append_text(summary, 217);
    if (f > 0) {
      append_text(summary, 218, f);
      append_text(summary, 219, total);
      append_text(summary, 220);
      if (!errorText.empty()) append_text(summary, 221, errorText);
    }
    if (!closedHoles.empty()) summary += L" (" + closedHoles + L")";
    if (!countNotes.empty()) summary += L" (" + countNotes + L")";
    GetCOREInterface()->ReplacePrompt(summary.c_str());
    for (std::size_t i = 0; i < localData.size(); ++i) {
      RetopologyComponentData& d = *localData[i];
      d.Invalidate(MeshKind::Retopology, false, 3);
      bool stored = false;
      for (int s = selectedStart[i]; s < selectedStart[i + 1]; ++s) {
        const int e = selected[s];
        if (!failed[s]) {
          StoreElementResult(d, *quads[static_cast<std::size_t>(s)], e, pb);
          d.SetElementOk(true, e);
          stored = true;
        } else {
          d.SetElementOk(false, e);
        }
      }
      if (stored) d.RebuildCombinedMesh(MeshKind::Retopology, true);
    }
  } else {
    std::wstring text;
    append_text(text, 215);
    GetCOREInterface()->ReplacePrompt(text.c_str());
  }

  // 10. Usage report. 11. Change notification.
  SendUsageReport(editors, engine, numFacesTarget, succeeded, !completed, errorText, seconds, memory);
  NotifyDependents(FOREVER, PART_TOPO | PART_GEOM, REFMSG_CHANGE);
}

bool ComputeRetopologyHelper::RunElements(BitArray& failed, std::wstring& errorText, int& memoryMiB,
                                          const std::vector<Nomo::RetopologyEditor*>& editors,
                                          const std::vector<RetopologyComponentData*>& nodeData,
                                          const std::vector<int>& elements, const std::vector<float>& shares,
                                          int slots, RetopologyComponent* modifier) {
  const int n = static_cast<int>(editors.size());
  const int s = std::max(0, std::min(slots, n));

  // 2. Start order.
  const std::vector<int> order = StartOrder(editors, s);

  // 3. Slots, records and the waiting list.
  std::vector<std::shared_ptr<ElementStatusRecord>> records;
  std::vector<int> slotElement, slotRecord, startList, waiting;
  std::vector<ElementProgress> progress(static_cast<std::size_t>(s));
  for (int l = 0; l < s; ++l) {
    records.push_back(std::make_shared<ElementStatusRecord>());
    slotElement.push_back(order[static_cast<std::size_t>(l)]);
    slotRecord.push_back(l);
    startList.push_back(l);
  }
  for (int k = n - 1; k >= s; --k) waiting.push_back(order[static_cast<std::size_t>(k)]);

  // 4. Memory and outputs.
  const std::uint64_t baseline = oscompat::GetProcessCommittedBytes();
  std::uint64_t peak = baseline;
  errorText.clear();
  failed.SetSize(n);
  failed.ClearAll();

  float finishedSum = 0.0f;
  int highestShown = 0;
  bool cancel = false;
  auto& bail = OrbSDK::Util::GetBailOutManager();
  bail.BailOutBegin();
  while (!slotElement.empty() && !cancel) {
    // Tasks that end from here on cut the wait at the end of this round.
    const std::uint64_t tasksEnded = Nomo::TaskManager::tasks_ended();
    // 6.1 Start.
    for (int p : startList) {
      const int r = slotRecord[static_cast<std::size_t>(p)];
      Nomo::RetopologyEditor::JobInfo init;
      init.job = kInitializationJob;
      init.name = "Initialization";
      records[static_cast<std::size_t>(r)]->Store(init);
      progress[static_cast<std::size_t>(r)].Start();
      Nomo::RetopologyEditor* ed = editors[static_cast<std::size_t>(slotElement[static_cast<std::size_t>(p)])];
      ed->set_status_callback(ElementStatusCallback(records[static_cast<std::size_t>(r)]), kStatusInterval);
      ed->request_retopology(false);
    }
    startList.clear();

    // 6.2 Poll.
    const int firstElement = slotElement[0];
    const int firstRecord = slotRecord[0];
    float runningSum = 0.0f;
    for (std::size_t m = 0; m < slotElement.size(); ++m) {
      const int e = slotElement[m];
      const auto r = static_cast<std::size_t>(slotRecord[m]);
      Nomo::RetopologyEditor& ed = *editors[static_cast<std::size_t>(e)];
      ed.update();
      const Nomo::RetopologyEditor::JobInfo info = records[r]->Read();
      bool finished = false, account = false;
      if (info.status == 1) {
        if (info.job == 4) finished = true;
        else account = true;
      } else if (info.status == 2) {
        errorText = widen(info.message);
        failed.Set(e);
        finished = true;
      } else {
        std::string text;
        double progress = 0.0;
        if (!ed.get_current_job_status(text, progress)) {
          finished = true;
          if (!nodeData[static_cast<std::size_t>(e)]->IsElementOk(elements[static_cast<std::size_t>(e)]))
            failed.Set(e);
        } else {
          account = true;
        }
      }
      if (account) runningSum += progress[r].Account(info.job, info.progress, shares[static_cast<std::size_t>(e)]);
      if (finished) {
        finishedSum += shares[static_cast<std::size_t>(e)];
        slotElement[m] = -1;
      }
    }

    // 6.3 Refill and compact.
    for (int t = static_cast<int>(slotElement.size()) - 1; t >= 0; --t) {
      if (slotElement[static_cast<std::size_t>(t)] != -1) continue;
      if (!waiting.empty()) {
        slotElement[static_cast<std::size_t>(t)] = waiting.back();
        waiting.pop_back();
        startList.push_back(t);
      } else {
        slotElement.erase(slotElement.begin() + t);
        slotRecord.erase(slotRecord.begin() + t);
        for (int& q : startList)
          if (q > t) --q;
      }
    }

    // 6.4 Progress.
    const int v = static_cast<int>(std::clamp(runningSum + finishedSum, 0.0f, 100.0f));
    if (v > highestShown) {
      highestShown = v;
      RetopologyComponentRollout* rollout = modifier != nullptr ? modifier->GetRollout() : nullptr;
      if (rollout != nullptr) rollout->SetProgress(v);
    }

    // 6.5 Prompt.
    std::wstring prompt;
    const int numFailed = failed.NumberSet();
    if (s > 1) {
      const int active = static_cast<int>(slotElement.size()), numWaiting = static_cast<int>(waiting.size());
      append_text(prompt, 209, n - numFailed - active - numWaiting);
      append_text(prompt, 210, numFailed);
      append_text(prompt, 211, active);
      append_text(prompt, 212, numWaiting);
      append_text(prompt, 213, highestShown);
      append_text(prompt, 214);
    } else if (failed[firstElement]) {
      append_text(prompt, 206, firstElement + 1);
      append_text(prompt, 207, n);
      append_text(prompt, 208, errorText);
    } else {
      const Nomo::RetopologyEditor::JobInfo q = records[static_cast<std::size_t>(firstRecord)]->Read();
      append_text(prompt, 201, firstElement + 1);
      append_text(prompt, 202, n);
      append_text(prompt, 203, widen(q.name != nullptr ? q.name : ""));
      append_text(prompt, 204, static_cast<int>(progress[static_cast<std::size_t>(firstRecord)].lastProgress * 100.0f));
      append_text(prompt, 205);
    }
    GetCOREInterface()->ReplacePrompt(prompt.c_str());

    // 6.6 Memory.
    peak = std::max(peak, oscompat::GetProcessCommittedBytes());

    // 6.7 Esc.
    cancel = bail.ShouldBailOut();
    if (cancel)
      for (int e : slotElement)
        if (e >= 0) editors[static_cast<std::size_t>(e)]->cancel_retopology();

    Nomo::TaskManager::wait_for_task_end(tasksEnded, kPollPeriod);
  }
  bail.BailOutEnd();
  memoryMiB = static_cast<int>((peak - baseline) >> 20);
  return !cancel;
}

float ComputeRetopologyHelper::SmoothingThreshold(const std::vector<float>& usedAngles, int markedCount) {
  float sum = 0.0f;
  for (float a : usedAngles)
    if (a >= 0.0f) sum += a;
  const float t = sum / (static_cast<float>(markedCount) + kTinyFloat) - 0.17453292f;
  return std::clamp(t, 0.5235988f, 3.1415927f);
}

void ComputeRetopologyHelper::StoreElementResult(RetopologyComponentData& data, const Nomo::MeshTopology& quads,
                                                 int element, IParamBlock2& pblock) {
  data.SetElementMesh(quads, MeshKind::Retopology, element, false);
  MNMesh* stored = data.GetElementMesh(MeshKind::Retopology, element, false);
  if (stored == nullptr) return;
  const int mapChannel = read_int(pblock, kHardEdgeMapChannel);
  const int* edges[kNumHardEdgeSources];
  int counts[kNumHardEdgeSources];
  data.GetHardEdges(edges, counts, mapChannel, element);
  const float* angles = nullptr;
  int numAngles = 0;
  data.GetEdgeAngles(element, angles, numAngles);
  std::vector<bool> marked(static_cast<std::size_t>(std::max(0, numAngles)), false);
  std::vector<float> used;
  int markedCount = 0;
  for (int p = 0; p < kNumHardEdgeSources; ++p) {
    if (!IsHardEdgeSourceUsed(p, pblock)) continue;
    for (int k = 0; k < counts[p]; ++k) {
      const int edge = edges[p][k];
      if (edge < 0 || edge >= numAngles || marked[static_cast<std::size_t>(edge)]) continue;
      marked[static_cast<std::size_t>(edge)] = true;
      ++markedCount;
      used.push_back(angles[edge]);
    }
  }
  stored->AutoSmooth(SmoothingThreshold(used, markedCount), false, false);
}
