// Bad-input sweep of the file readers behind the C interface: the mesh
// importer (STL, OBJ, QCM, GTS, VRML, PLY) and the slice importer (USF);
// SLI, which has no C entry, through its reader class.
// Not a test: run it by hand on the sanitizer build.
//
//   lumetra_format_sweep [--jobs N] [--timeout S] [--out DIR] [--only FORMAT] [FILE...]
//   lumetra_format_sweep --one FORMAT FILE     (replays one input in-process)
//
// Seeds are the sample files of tests/data (or the files given), plus the
// files our own writers make of sphere.stl (QCM, USF, ASCII STL and the
// rest). Each seed is mutated deterministically: cut at every 1/64 of its
// size; bytes overwritten (fixed seed); 32-bit words set to 0, -1, 2^31-1,
// 2^31, NaN and inf; number tokens replaced by 0, -1, 2^31-1, 2^32-1, nan,
// inf, 1e400; QCM also with its inflated content mutated and deflated
// again; plus a few made-up inputs (empty, deep nesting, garbage).
// Inputs run in worker processes (a dead worker is replaced and the input it
// was on is the fault) with a time limit each. A worker loads each input
// through the C interface and, when the load succeeds, walks the
// result (finite coordinates, face indices below the vertex count, every
// slice layer and point). A crash, a sanitizer report, a leak, a hang or a
// non-finite/out-of-range result is a fault: the input and the child's
// output are kept in the out folder.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "Unit_Exceptions.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_QGS_SliceFile_SLI.h"
#include "lumetracore.h"

namespace fs = std::filesystem;

namespace {

// These values travel two ways: as the outcome in a worker's Record and, for kBadCode, also as an
// exit status. Describe reads both through the same switch, so they must stay below 256 and clear
// of 0, 1 and 23, which a normal end and the sanitizers use.
enum ChildExit { kRejected = 10, kAccepted = 11, kWrongResult = 12, kBadCode = 13 };

// The format picks the loader and the suffix of the file written for it; the name grows with each
// mutation step, as in "written-sphere.qcm:inflated:cut5"; the bytes are the whole file and may
// hold NULs.
struct Input {
  std::string format;
  std::string name;
  std::string bytes;
};

// A file that cannot be opened comes back as an empty string, the same as an empty file.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  // Truncation matters because a worker writes every input of one format to the same path; a
  // shorter input must not keep the tail of the one before it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The extension is compared in lower case, so "Part.STL" gives "stl". An empty result means there
// is no reader for it; main uses that both to pick samples and to skip seeds.
std::string FormatOf(const fs::path& path) {
  std::string ext = path.extension().string();
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, which a plain char can hold for non-ASCII names.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".stl") return "stl";
  if (ext == ".obj") return "obj";
  if (ext == ".qcm") return "qcm";
  if (ext == ".gts") return "gts";
  if (ext == ".wrl") return "vrml";
  if (ext == ".ply") return "ply";
  if (ext == ".usf") return "usf";
  if (ext == ".sli") return "sli";
  return "";
}

// ---------------------------------------------------------------------------
// The child: one load through the C interface and a walk of the result.

bool Finite3(const float* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// Reads the mesh back in two rounds: a call with size 0 and no buffer asks for the count, a second
// call fills a buffer of that size. The counts are of single floats and single indices, so nine
// floats are three vertices and the valid face indices are 0 to 2.
int WalkMesh(void* mesh) {
  std::uint64_t nv = 0, nf = 0;
  if (lumetracore_mesh_getvertices(mesh, 0, &nv, nullptr) != 0) return kBadCode;
  if (lumetracore_mesh_getfaces(mesh, 0, &nf, nullptr) != 0) return kBadCode;
  std::vector<float> v(nv);
  std::vector<std::uint32_t> f(nf);
  if (lumetracore_mesh_getvertices(mesh, nv, &nv, v.data()) != 0) return kBadCode;
  if (lumetracore_mesh_getfaces(mesh, nf, &nf, f.data()) != 0) return kBadCode;
  // Testing i + 2 against the size keeps a trailing incomplete triple from being read and also
  // holds for an empty mesh, where subtracting from the unsigned size would wrap.
  for (std::size_t i = 0; i + 2 < v.size(); i += 3)
    if (!Finite3(&v[i])) {
      std::fprintf(stderr, "non-finite vertex %zu\n", i / 3);
      return kWrongResult;
    }
  for (std::uint32_t index : f)
    if (index >= nv / 3) {
      std::fprintf(stderr, "face index %u beyond %llu vertices\n", index, static_cast<unsigned long long>(nv / 3));
      return kWrongResult;
    }
  // The answers and result codes are dropped on purpose of the walk: the calls are there to run
  // these computations over a mesh from a damaged file while the sanitizers watch.
  std::uint8_t ok = 0;
  float area = 0, volume = 0;
  lumetracore_mesh_isok(mesh, &ok);
  lumetracore_mesh_area(mesh, &area);
  lumetracore_mesh_volume(mesh, &volume);
  return kAccepted;
}

// Visits the layers in order and stops at the first non-finite value. A layer that the library
// refuses is skipped and does not spoil the outcome, so a file with some broken layers still
// counts as accepted.
int WalkSlices(void* object) {
  std::int32_t layers = 0;
  if (lumetracore_sliceobject_layercount(object, &layers) != 0 || layers < 0) return kBadCode;
  for (std::int32_t l = 0; l < layers; ++l) {
    float z = 0;
    if (lumetracore_sliceobject_layerheight(object, &z, l) != 0) continue;
    if (!std::isfinite(z)) {
      std::fprintf(stderr, "non-finite layer height %d\n", l);
      return kWrongResult;
    }
    void* layer = nullptr;
    if (lumetracore_sliceobject_layer(object, &layer, l) != 0) continue;  // a bad layer may be refused
    // Both start at zero so that a count call that fails without writing leaves nothing to walk.
    std::int32_t contours = 0, hatches = 0;
    lumetracore_slicelayer_contourcount(layer, &contours);
    lumetracore_slicelayer_hatchcount(layer, &hatches);
    float length = 0, lo[2], hi[2];
    lumetracore_slicelayer_contourlength(layer, &length);
    lumetracore_slicelayer_hatchlength(layer, &length);
    lumetracore_slicelayer_getsize(layer, lo, hi);
    for (std::int32_t c = 0; c < contours; ++c) {
      std::int32_t points = 0;
      if (lumetracore_slicelayer_getpointcount(layer, &points, c) != 0) continue;
      for (std::int32_t p = 0; p < points; ++p) {
        float xy[2];
        // The result code has to be tested first: xy is not initialised, so its values mean
        // something only after a call that returned 0.
        if (lumetracore_slicelayer_getpointpos(layer, xy, c, p) == 0 && !(std::isfinite(xy[0]) && std::isfinite(xy[1]))) {
          std::fprintf(stderr, "non-finite point %d/%d/%d\n", l, c, p);
          // The layer is held by this function from the moment it is handed out, so the early
          // return must release it as the normal path does; otherwise the leak check at the
          // worker's exit would report the sweep's own leak. The return for a bad height comes
          // before the layer exists and needs no release.
          lumetracore_releaseinstance(layer);
          return kWrongResult;
        }
      }
    }
    lumetracore_releaseinstance(layer);
  }
  return kAccepted;
}

// Prints to standard error, which in a worker is its log file, so the reason stands below the
// "===" line of the input. The zeroed buffer prints as an empty text if the call writes nothing.
void PrintLastError(void* instance) {
  std::uint8_t has = 0;
  std::uint32_t needed = 0;
  char text[512] = {};
  lumetracore_getlasterror(&has, instance, sizeof text, &needed, text);
  std::fprintf(stderr, "rejected: %s\n", text);
}

// SLI has no C entry: the reader class on the file's bytes, every layer
// loaded (a refused layer is fine) and walked.
int LoadAndWalkSLI(const std::string& file) {
  const std::string bytes = ReadFile(file);
  auto stream = std::make_unique<TFastMemoryStream>(65536);
  if (!bytes.empty()) stream->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  std::unique_ptr<TQGS_SLIFile> sli;
  try {
    // release() ends this function's ownership before the constructor runs, so from here on the
    // stream is the reader's to free, also when the constructor throws.
    sli = std::make_unique<TQGS_SLIFile>(stream.release(), true, nullptr, nullptr);
  } catch (const EGeneralException& e) {
    std::fprintf(stderr, "rejected: %s\n", e.what());
    return kRejected;
  }
  for (std::int32_t l = 0; l < sli->GetLayerCount(); ++l) {
    if (!std::isfinite(sli->GetLayerZ(l))) {
      std::fprintf(stderr, "non-finite layer height %d\n", l);
      return kWrongResult;
    }
    // A new slice for each layer keeps contours of one layer from being walked again under the
    // next. After a refusal the walk below still runs, on whatever the reader had put into the
    // slice before it threw.
    TQGS_Slice slice;
    try {  // both may refuse a broken layer with the reader's error
      sli->IsLayerEmpty(l);
      sli->LoadLayer(l, &slice, true, nullptr, nullptr);
    } catch (const EGeneralException&) {
    }
    for (std::int32_t c = 0; c < slice.GetContourCount(); ++c) {
      const TQGS_SlicePolyline* contour = slice.GetContour(c);
      for (std::int32_t p = 0; p < contour->count; ++p) {
        const TQGS_SlicePoint* point = slice.GetContourPoint(contour, p);
        if (!std::isfinite(point->x) || !std::isfinite(point->y)) return kWrongResult;
      }
    }
    for (std::int32_t h = 0; h < slice.GetHatchCount(); ++h) {
      const TQGS_SliceHatch* hatch = slice.GetHatch(h);
      if (!std::isfinite(hatch->x1) || !std::isfinite(hatch->y1) || !std::isfinite(hatch->x2) || !std::isfinite(hatch->y2))
        return kWrongResult;
    }
  }
  return kAccepted;
}

// Maps a load to one ChildExit value. Success leads to the walk, whose verdict is returned; the
// generic exception code is the expected way to refuse a bad file; every other code is kBadCode.
// Objects are released in reverse order of creation: result, importer, context.
int LoadAndWalk(const std::string& format, const std::string& file) {
  if (format == "sli") return LoadAndWalkSLI(file);
  void* context = nullptr;
  if (lumetracore_createcontext(&context) != 0) return kBadCode;
  int outcome = kBadCode;
  if (format == "usf") {
    void* importer = nullptr;
    lumetracore_context_createsliceimporter(context, &importer);
    void* object = nullptr;
    LumetraCoreResult r = lumetracore_sliceimporter_loadusf(importer, &object, file.c_str());
    if (r == 0) {
      outcome = WalkSlices(object);
      lumetracore_releaseinstance(object);
    } else {
      PrintLastError(importer);
      outcome = r == LUMETRACORE_ERROR_GENERICEXCEPTION ? kRejected : kBadCode;
    }
    lumetracore_releaseinstance(importer);
  } else {
    void* importer = nullptr;
    lumetracore_context_createmeshimporter(context, &importer);
    void* mesh = nullptr;
    // This value survives only when no line below matches the format, so an unknown format given
    // to --one ends as kBadCode.
    LumetraCoreResult r = LUMETRACORE_ERROR_NOTIMPLEMENTED;
    if (format == "stl") r = lumetracore_meshimporter_loadstl(importer, &mesh, file.c_str());
    if (format == "obj") r = lumetracore_meshimporter_loadobj(importer, &mesh, file.c_str());
    if (format == "qcm") r = lumetracore_meshimporter_loadqcm(importer, &mesh, file.c_str());
    if (format == "gts") r = lumetracore_meshimporter_loadgts(importer, &mesh, file.c_str());
    if (format == "vrml") r = lumetracore_meshimporter_loadvrml(importer, &mesh, file.c_str());
    if (format == "ply") r = lumetracore_meshimporter_loadply(importer, &mesh, file.c_str());
    if (r == 0) {
      outcome = WalkMesh(mesh);
      lumetracore_releaseinstance(mesh);
    } else {
      PrintLastError(importer);
      outcome = r == LUMETRACORE_ERROR_GENERICEXCEPTION ? kRejected : kBadCode;
    }
    lumetracore_releaseinstance(importer);
  }
  lumetracore_releaseinstance(context);
  return outcome;
}

// ---------------------------------------------------------------------------
// Seeds made by our own writers.

void AddWrittenSeeds(const fs::path& scratch, std::vector<Input>& seeds) {
  void* context = nullptr;
  lumetracore_createcontext(&context);
  void *importer = nullptr, *exporter = nullptr, *mesh = nullptr;
  lumetracore_context_createmeshimporter(context, &importer);
  lumetracore_context_createmeshexporter(context, &exporter);
  const std::string sphere = std::string(TEST_DATA_DIR) + "/sphere.stl";
  // Everything below depends on this load. If sphere.stl cannot be read, no written seeds are
  // added and the sweep goes on with the others.
  if (lumetracore_meshimporter_loadstl(importer, &mesh, sphere.c_str()) == 0) {
    // The save functions share one signature, so a table row is enough to add a format; the format
    // string also becomes the file suffix and the seed's name.
    struct Writer {
      const char* format;
      LumetraCoreResult (*save)(LumetraCore_MeshExporter, LumetraCore_Mesh, const char*);
    };
    const Writer writers[] = {{"stl", lumetracore_meshexporter_savestl}, {"obj", lumetracore_meshexporter_saveobj},
                              {"qcm", lumetracore_meshexporter_saveqcm}, {"gts", lumetracore_meshexporter_savegts},
                              {"vrml", lumetracore_meshexporter_savevrml}, {"ply", lumetracore_meshexporter_saveply}};
    for (const Writer& w : writers) {
      const fs::path file = scratch / (std::string("written.") + w.format);
      // A writer that fails adds no seed and raises no fault; this function only gathers material
      // for the readers.
      if (w.save(exporter, mesh, file.c_str()) == 0) seeds.push_back({w.format, std::string("written-sphere.") + w.format, ReadFile(file)});
    }
    void *op = nullptr, *slices = nullptr, *sliceExporter = nullptr;
    lumetracore_context_createsliceoperator(context, &op);
    lumetracore_context_createsliceexporter(context, &sliceExporter);
    // The USF seed takes a detour through the slicer, since the slice exporter saves sliced layers
    // and not a mesh.
    if (lumetracore_sliceoperator_slicemesh(op, &slices, mesh, 0.25f) == 0) {
      const fs::path file = scratch / "written.usf";
      if (lumetracore_sliceexporter_saveusf(sliceExporter, slices, file.c_str()) == 0)
        seeds.push_back({"usf", "written-sphere.usf", ReadFile(file)});
      lumetracore_releaseinstance(slices);
    }
    lumetracore_releaseinstance(op);
    lumetracore_releaseinstance(sliceExporter);
    lumetracore_releaseinstance(mesh);
  }
  lumetracore_releaseinstance(importer);
  lumetracore_releaseinstance(exporter);
  lumetracore_releaseinstance(context);
}

// A small SLI file: header (size 48), offsets block, description (units
// 0.01, two layers), lookup table, then per layer a 12-byte entry and
// commands (3: polyline, 4: hatches, 2: end).
std::string MadeSLI() {
  // Offsets in the file count from the end of this 48-byte header, which is why it is built apart
  // from the rest and joined on at the end.
  std::string b(48, ' ');
  std::memcpy(b.data(), "EOS 1993 SLI FILE", 17);
  // Writes the low size bytes of v, lowest first, whatever the host's byte order: 48 in four bytes
  // becomes 30 00 00 00 in hex. There is no bounds check, so the string must already be long
  // enough.
  auto put = [](std::string& s, std::size_t at, std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  put(b, 40, 103, 2);
  put(b, 42, 1, 2);
  put(b, 44, 48, 4);
  // Three blocks back to back: offsets at 0, description at 16, lookup table at 128 with two
  // entries of six bytes. The sum, 140, is where the first layer begins.
  std::string rest(16 + 112 + 12, '\0');
  put(rest, 0, 16, 4);
  put(rest, 12, 128, 4);
  put(rest, 16 + 40, 2, 4);
  const float units = 0.01f;
  std::uint32_t bits;
  // The field holds the float's bit pattern, so the bits are copied instead of the value being
  // converted, which would give 0.
  std::memcpy(&bits, &units, 4);
  put(rest, 16 + 84, bits, 4);
  std::string layer(12, '\0');
  layer[0] = 1;
  const std::uint16_t cmds[] = {3, 4, 0, 0, 100, 0, 100, 100, 0, 0, 4, 2, 1, 2, 3, 4, 5, 6, 7, 8};
  for (std::size_t i = 0; i < std::size(cmds); ++i) {
    // Position decides here, not value: entries 0 and 10 are the command codes, each one byte
    // followed by a zero byte, while the 4 at entry 1 is a point count and goes out as 16 bits
    // like the coordinates.
    if (i == 0 || i == 10) {
      layer.push_back(static_cast<char>(cmds[i]));
      layer.push_back('\0');
      continue;
    }
    layer.push_back(static_cast<char>(cmds[i] & 0xff));
    layer.push_back(static_cast<char>(cmds[i] >> 8));
  }
  // The end command is a single byte. A layer is therefore 12 + 20 * 2 + 1 = 53 bytes long.
  layer.push_back(2);
  // Layer data starts at 140, right after the table, so the two entries point to 140 and 140 + 53
  // = 193. Anything added to the blocks in front has to move this number too.
  const std::size_t data = 128 + 12;
  put(rest, 128, 5, 2);
  put(rest, 130, static_cast<std::uint32_t>(data), 4);
  put(rest, 134, 6, 2);
  put(rest, 136, static_cast<std::uint32_t>(data + layer.size()), 4);
  return b + rest + layer + layer;
}

// ---------------------------------------------------------------------------
// Mutations.

void PutWord(std::string& s, std::size_t at, std::uint32_t word) {
  // Stores the word lowest byte first and stops at the end of the string, so a word placed near
  // the end is cut and the string never grows.
  for (int b = 0; b < 4 && at + b < s.size(); ++b) s[at + b] = static_cast<char>((word >> (8 * b)) & 0xff);
}

// Wider than a valid number on purpose of replacement: once a token has begun, a run such as
// "1e-5" is taken whole and replaced whole.
bool NumberChar(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'; }

// Start and length of the number tokens of a text.
std::vector<std::pair<std::size_t, std::size_t>> NumberTokens(const std::string& s) {
  std::vector<std::pair<std::size_t, std::size_t>> tokens;
  for (std::size_t i = 0; i < s.size();) {
    // A sign or a point starts a token only when a digit follows, and the character before must
    // not be a letter or digit. In "v -1.5 x2" this finds one token, at 2 with length 4; the 2 of
    // "x2" is part of a word and stays.
    const bool digitStart = (s[i] >= '0' && s[i] <= '9') || ((s[i] == '-' || s[i] == '.') && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9');
    if (digitStart && (i == 0 || !std::isalnum(static_cast<unsigned char>(s[i - 1])))) {
      std::size_t j = i;
      while (j < s.size() && NumberChar(s[j])) ++j;
      tokens.emplace_back(i, j - i);
      i = j;
    } else {
      ++i;
    }
  }
  return tokens;
}

// Appends to out at most 64 cuts, 500 byte changes, 386 * 6 word changes and 192 * 10 number
// changes, 4800 inputs in all, nearly all of them full-size copies of the seed. The same bytes and
// rngSeed give the same list, because mt19937's sequence is fixed by the standard; moving a draw
// changes all that follow.
void Mutate(const Input& seed, std::uint32_t rngSeed, std::vector<Input>& out) {
  const std::string& s = seed.bytes;
  const std::size_t n = s.size();
  auto add = [&](const std::string& what, std::string bytes) { out.push_back({seed.format, seed.name + ":" + what, std::move(bytes)}); };

  // Cut 0 is the empty file and cut 63 lacks about the last 1/64. For 684 bytes, cut 1 keeps 684 *
  // 1 / 64 = 10 bytes.
  for (std::size_t k = 0; k < 64; ++k) add("cut" + std::to_string(k), s.substr(0, n * k / 64));

  std::mt19937 rng(rngSeed);
  // The test of n keeps the modulo below from dividing by zero for an empty seed.
  for (int v = 0; v < 500 && n > 0; ++v) {
    std::string d = s;
    const int flips = 1 + static_cast<int>(rng() % 4);
    // Even rounds stay within the first 512 bytes, where headers and counts usually lie and random
    // positions in a large file would seldom land; odd rounds reach the whole file.
    const std::size_t span = (v % 2 == 0) ? std::min<std::size_t>(n, 512) : n;
    // In C++17 the right side of an assignment is evaluated first, so the new byte is drawn before
    // its position. Splitting this into statements in the other order would change the inputs. A
    // drawn byte can equal the old one.
    for (int f = 0; f < flips; ++f) d[rng() % span] = static_cast<char>(rng() & 0xff);
    add("flip" + std::to_string(v), std::move(d));
  }

  // Each pattern serves for integer and float fields alike: 0xffffffff is -1 as an integer and a
  // NaN as a float, 0x80000000 is the lowest 32-bit integer and also -0.0.
  const std::uint32_t words[] = {0u, 0xffffffffu, 0x7fffffffu, 0x80000000u, 0x7fc00000u, 0x7f800000u};
  std::vector<std::size_t> offsets;
  for (std::size_t at = 0; at < std::min<std::size_t>(n, 1024); at += 4) offsets.push_back(at);
  for (std::size_t at : {std::size_t{80}, std::size_t{84}}) offsets.push_back(at);  // binary STL count and first facet
  // The largest offset drawn is n - 4, so the word fits whole: for n = 10 the offsets run from 0
  // to 6. The test of n also keeps n - 3 from wrapping.
  for (int r = 0; r < 128 && n > 4; ++r) offsets.push_back(rng() % (n - 3));
  for (std::size_t at : offsets)
    if (at + 4 <= n)
      for (std::uint32_t w : words) {
        std::string d = s;
        PutWord(d, at, w);
        add("word" + std::to_string(at) + "=" + std::to_string(w), std::move(d));
      }

  const auto tokens = NumberTokens(s);
  std::vector<std::size_t> picks;
  // The first 64 tokens are always taken, as text formats tend to put their counts there; 128 more
  // are drawn from the remainder, and the test on the size avoids a modulo by zero.
  for (std::size_t t = 0; t < std::min<std::size_t>(tokens.size(), 64); ++t) picks.push_back(t);
  for (int r = 0; r < 128 && tokens.size() > 64; ++r) picks.push_back(64 + rng() % (tokens.size() - 64));
  // Chosen around the limits of common types: -2147483649 is one below the 32-bit minimum, 1e400
  // is beyond a double, and the twenty nines exceed 64 bits.
  const char* numbers[] = {"0", "-1", "2147483647", "4294967295", "-2147483649", "nan", "inf", "-inf", "1e400", "99999999999999999999"};
  for (std::size_t t : picks)
    for (const char* number : numbers) {
      std::string d = s;
      d.replace(tokens[t].first, tokens[t].second, number);
      add("num" + std::to_string(t) + "=" + number, std::move(d));
    }
}

// The inflated size is not known beforehand, so the buffer starts at 64 KiB and grows fourfold
// each time zlib finds it too small, up to 2^28 bytes. Damaged data, or content that does not fit
// even then, gives an empty string, which the caller takes as nothing to mutate.
std::string Inflate(const std::string& z) {
  std::string out(1 << 16, '\0');
  uLongf size = 0;
  for (;;) {
    // Set again on every round, because uncompress takes the capacity from this variable and
    // overwrites it with the length it produced.
    size = static_cast<uLongf>(out.size());
    const int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(z.data()), static_cast<uLong>(z.size()));
    if (rc == Z_BUF_ERROR && out.size() < (1u << 28)) {
      out.resize(out.size() * 4);
      continue;
    }
    if (rc != Z_OK) return {};
    break;
  }
  out.resize(size);
  return out;
}

std::string Deflate(const std::string& raw) {
  // compressBound is zlib's worst case for this length, so compress has room enough; it then puts
  // the real length into size, and the string is trimmed to it.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  out.resize(size);
  return out;
}

// QCM is zlib data: most damage to the file only trips the inflater. These
// mutate the inflated content and deflate it again, so the reader proper
// sees the damage.
void MutateInflated(const Input& seed, std::uint32_t rngSeed, std::vector<Input>& out) {
  const std::string raw = Inflate(seed.bytes);
  if (raw.empty()) return;
  // A list of its own, since out already holds the inputs made from the deflated file and those
  // must not be deflated a second time.
  std::vector<Input> inner;
  Mutate({seed.format, seed.name + ":inflated", raw}, rngSeed, inner);
  for (Input& in : inner) {
    in.bytes = Deflate(in.bytes);
    out.push_back(std::move(in));
  }
}

// Inputs that need no seed: four for every format, then some aimed at what the given format lets a
// file claim, such as counts far above the data that follows, or nesting without end.
void AddMadeUp(const std::string& format, std::vector<Input>& out) {
  auto add = [&](const std::string& what, std::string bytes) { out.push_back({format, "made-up:" + what, std::move(bytes)}); };
  add("empty", "");
  add("zeros", std::string(1 << 16, '\0'));
  add("one-long-line", std::string(1 << 20, 'a'));
  add("binary-garbage", [] {
    // The fixed generator seed makes the garbage the same on every run.
    std::mt19937 rng(7);
    std::string g(1 << 16, '\0');
    for (char& c : g) c = static_cast<char>(rng() & 0xff);
    return g;
  }());
  if (format == "vrml") {
    std::string deep = "#VRML V2.0 utf8\n";
    // The levels are never closed. A parser that calls itself once per level needs 200000 stack
    // frames here unless it sets a limit.
    for (int i = 0; i < 200000; ++i) deep += "Transform { children [ ";
    add("deep-nesting", deep);
    std::string deepBrackets = "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coordIndex ";
    deepBrackets += std::string(200000, '[');
    add("deep-brackets", deepBrackets);
  }
  if (format == "ply") {
    add("huge-vertex-count", "ply\nformat ascii 1.0\nelement vertex 2147483647\nproperty float x\nproperty float y\nproperty float z\nend_header\n0 0 0\n");
    // 4000000000 fits an unsigned 32-bit count but is negative when read as signed, unlike the
    // count above, which is the signed maximum.
    add("huge-binary-count", "ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\nproperty float x\nproperty float y\nproperty float z\nend_header\n");
    add("many-properties", [] {
      std::string h = "ply\nformat ascii 1.0\nelement vertex 1\n";
      for (int i = 0; i < 100000; ++i) h += "property float p" + std::to_string(i) + "\n";
      return h + "end_header\n";
    }());
  }
  if (format == "gts") add("huge-counts", "2147483647 2147483647 2147483647\n");
  if (format == "stl") {
    // 80 bytes of header and the four count bytes, with no facet behind them, so the count
    // promises over four thousand million facets from an 84-byte file.
    std::string b(84, '\0');
    PutWord(b, 80, 0xffffffffu);
    add("binary-huge-count", b);
    add("ascii-nan", "solid x\nfacet normal 0 0 1\nouter loop\nvertex nan 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid x\n");
  }
  if (format == "obj") {
    add("face-huge-index", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 2147483647\n");
    // Negative OBJ indices count back from the last vertex. The lowest 32-bit value is special
    // because its negation does not fit in the same type.
    add("face-negative-index", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -2147483648\n");
    add("many-corners", [] {
      std::string o = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf";
      for (int i = 0; i < 200000; ++i) o += " " + std::to_string(1 + i % 3);
      return o + "\n";
    }());
  }
}

// ---------------------------------------------------------------------------
// The parent: children side by side, outcome per input.

std::string Describe(int status) {
  // Takes a status in the form waitpid delivers. Callers that hold a bare outcome shift it left by
  // 8 first, which on Linux builds the status of a normal exit: 12 << 8 reads back as exit code
  // 12.
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    // SIGALRM comes from the alarm each worker sets before a load; nothing here handles it, so it
    // ends the process.
    if (sig == SIGALRM || sig == SIGKILL) return "hang";
    return std::string("crash (signal ") + std::to_string(sig) + ")";
  }
  switch (WEXITSTATUS(status)) {
    case kRejected: return "rejected";
    case kAccepted: return "accepted";
    case kWrongResult: return "wrong result";
    case kBadCode: return "unexpected result code";
    // LeakSanitizer's default exit status.
    case 23: return "leak";
    default: return "sanitizer report (exit " + std::to_string(WEXITSTATUS(status)) + ")";
  }
}

// Sent raw through the pipe, which works because both ends are forks of one program and share its
// layout. Each input sends two: one before the load and one with its ChildExit value after it.
struct Record {
  std::int64_t index;
  std::int32_t outcome;  // -1: started
};

// Runs Inputs[begin, end) in worker processes, one after another in the
// same worker (a fresh process per input is slow under the sanitizers);
// a worker that dies is replaced and the input it was on is the fault.
// Writes "format<TAB>outcome<TAB>name" lines to Tally.
void Supervise(const std::vector<Input>& inputs, std::size_t begin, std::size_t end, int timeout, const fs::path& scratch,
               const fs::path& outDir, std::FILE* tally) {
  // Taken before any worker is forked, so it is the supervisor's own process id. It keeps the
  // files of supervisors apart that share the scratch and out folders.
  const std::string tag = std::to_string(getpid());
  // The first input without an outcome. Each new worker starts here and tries to run to the end;
  // every finished or fatal input moves it on.
  std::size_t pos = begin;
  while (pos < end) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const fs::path log = scratch / ("worker" + tag + ".log");
    // The worker leaves through std::exit, which flushes its copies of all streams; text still
    // buffered at the fork would be written twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      // Sanitizer reports go to standard error and so land in this log. It starts empty for each
      // worker and covers all inputs that worker ran, not just the last.
      if (std::freopen(log.c_str(), "w", stderr) == nullptr) _exit(kBadCode);
      for (std::size_t i = pos; i < end; ++i) {
        const fs::path file = scratch / ("in" + tag + "." + inputs[i].format);
        WriteFile(file, inputs[i].bytes);
        Record started{static_cast<std::int64_t>(i), -1};
        // Has to go out before the load: if the process dies in it, this record is all the
        // supervisor has to tell which input was to blame.
        if (write(fds[1], &started, sizeof started) != sizeof started) _exit(kBadCode);
        std::fprintf(stderr, "=== %s\n", inputs[i].name.c_str());
        alarm(static_cast<unsigned>(timeout));
        Record done{static_cast<std::int64_t>(i), LoadAndWalk(inputs[i].format, file.string())};
        alarm(0);
        if (write(fds[1], &done, sizeof done) != sizeof done) _exit(kBadCode);
      }
      close(fds[1]);
      std::exit(0);  // the leak check runs here
    }
    // The supervisor must give up its copy of the write end, or the read loop would never see the
    // end of the pipe after the worker is gone.
    close(fds[1]);
    // Index of an input that was started and has not reported back; -1 between inputs.
    std::int64_t current = -1;
    Record r;
    while (read(fds[0], &r, sizeof r) == sizeof r) {
      if (r.outcome < 0) {
        current = r.index;
        continue;
      }
      current = -1;
      pos = static_cast<std::size_t>(r.index) + 1;
      const Input& in = inputs[static_cast<std::size_t>(r.index)];
      std::string name = in.name;
      // A wrong result leaves the worker alive, and it goes on to overwrite its input file, so the
      // bytes are kept from the list here.
      if (r.outcome != kRejected && r.outcome != kAccepted) {
        const fs::path kept = outDir / ("fault-" + tag + "-" + std::to_string(r.index) + "." + in.format);
        WriteFile(kept, in.bytes);
        name += " -> " + kept.string();
      }
      std::fprintf(tally, "%s\t%s\t%s\n", in.format.c_str(), Describe(r.outcome << 8).c_str(), name.c_str());
    }
    close(fds[0]);
    int status = 0;
    // Reached only once the pipe is drained, when the worker has ended or closed its end, so this
    // wait is for its exit and leak check.
    waitpid(pid, &status, 0);
    const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (current >= 0 || !clean) {
      // The input the worker died on, or (a leak at exit) the whole run.
      const std::string outcome = current >= 0 ? Describe(status) : Describe(status) + " in run";
      // With no input in progress, the status belongs to the run as a whole. The tally line then
      // names the last finished input, only the log is kept, and its file name carries -1 in place
      // of an index.
      const Input& in = inputs[static_cast<std::size_t>(current >= 0 ? current : static_cast<std::int64_t>(pos) - 1)];
      const fs::path kept = outDir / ("fault-" + tag + "-" + std::to_string(current >= 0 ? current : -1) + "." + in.format);
      if (current >= 0) WriteFile(kept, in.bytes);
      fs::copy_file(log, kept.string() + ".log", fs::copy_options::overwrite_existing);
      std::fprintf(tally, "%s\t%s\t%s -> %s\n", in.format.c_str(), outcome.c_str(), in.name.c_str(), kept.c_str());
      // Steps over the fatal input. Without this the next worker would start on it again and die
      // the same way, without end.
      if (current >= 0) pos = static_cast<std::size_t>(current) + 1;
    }
    // Outcomes reach the file after every worker, so they are there for the parent even if this
    // supervisor ends early.
    std::fflush(tally);
  }
}

}  // namespace

// The defaults named in this text are set in main; change both together.
static const char* const kSweepUsage =
    "usage: lumetra_format_sweep [--jobs N] [--timeout S] [--out DIR] [--only FORMAT] [FILE...]\n"
    "       lumetra_format_sweep --one FORMAT FILE\n"
    "Feeds the mesh library's readers mutated copies of the samples (or of the FILEs) in worker\n"
    "processes and lists every crash, sanitizer report, leak, hang or non-finite load; run it on\n"
    "the sanitizer build. --jobs 4, --timeout 20 s per input, --out the system's temp folder;\n"
    "--only stl|obj|qcm|gts|vrml|ply|usf|sli. --one replays one kept input in this process.\n"
    "Exit status: 0 no fault, 1 faults found (kept in the out folder), 2 bad arguments.\n";

// A whole number from 1 to 100000 for --jobs and --timeout; 0 when it is not.
static int SweepCount(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // An empty text leaves end at the start, "4x" stops before the end, and a number too large for
  // long comes back as LONG_MAX and fails the range test.
  return end != text && *end == '\0' && value >= 1 && value <= 100000 ? static_cast<int>(value) : 0;
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kSweepUsage, stdout);
      return 0;
    }
  // Sanitizer options for the children: stop on the first report, refuse
  // huge allocations, keep the resident size bounded.
  if (std::getenv("LUMETRA_SWEEP_CHILD_ENV") == nullptr) {
    // The sanitizers read their options at process start, before main, so setting them here has no
    // effect on this process; the program has to start itself again. The variable marks the second
    // pass and stops it from doing so forever.
    setenv("LUMETRA_SWEEP_CHILD_ENV", "1", 1);
    // The last argument 0 leaves options alone that the user has already set.
    setenv("ASAN_OPTIONS", "max_allocation_size_mb=1024:allocator_may_return_null=0:hard_rss_limit_mb=3000:detect_leaks=1", 0);
    setenv("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1", 0);
    // Does not return when it succeeds. If it fails, the sweep carries on in this process without
    // the options.
    execv("/proc/self/exe", argv);
  }

  int jobs = 4, timeout = 20;
  fs::path outDir = fs::temp_directory_path() / "lumetra_format_sweep";
  std::string only;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool counted = a == "--jobs" || a == "--timeout";
    if ((counted || a == "--out" || a == "--only") && i + 1 >= argc) {
      std::fprintf(stderr, "%s needs a value\n%s", a.c_str(), kSweepUsage);
      return 2;
    }
    // Checked before the value is used, so the assignments below never see the 0 that stands for a
    // bad number.
    if (counted && SweepCount(argv[i + 1]) == 0) {
      std::fprintf(stderr, "%s needs a whole number from 1 to 100000: %s\n", a.c_str(), argv[i + 1]);
      return 2;
    }
    if (a == "--jobs") jobs = SweepCount(argv[++i]);
    else if (a == "--timeout") timeout = SweepCount(argv[++i]);
    else if (a == "--out") outDir = argv[++i];
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--one" && i + 2 < argc) {  // replay one kept input in this process
      // The format is passed on unchecked and no alarm is set, so a replay may run as long as it
      // likes, for instance under a debugger. The process ends here, and arguments after these are
      // not looked at.
      const int outcome = LoadAndWalk(argv[i + 1], argv[i + 2]);
      std::printf("%s\n", Describe(outcome << 8).c_str());
      return outcome == kRejected || outcome == kAccepted ? 0 : 1;
    }
    else if (a == "--one") {
      std::fprintf(stderr, "--one needs FORMAT FILE\n%s", kSweepUsage);
      return 2;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "unknown option %s\n%s", a.c_str(), kSweepUsage);
      return 2;
    } else if (!fs::is_regular_file(a)) {
      std::fprintf(stderr, "cannot read %s: %s\n", a.c_str(), std::strerror(ENOENT));
      return 2;
    } else files.emplace_back(a);
  }
  static const std::set<std::string> kSweepFormats = {"stl", "obj", "qcm", "gts", "vrml", "ply", "usf", "sli"};
  if (!only.empty() && kSweepFormats.count(only) == 0) {
    std::fprintf(stderr, "unknown format %s\n%s", only.c_str(), kSweepUsage);
    return 2;
  }
  // The out folder must be writable before the sweep starts.
  const fs::path scratch = outDir / "scratch";
  // The error code overload reports failure without throwing; the probe then finds a folder that
  // exists but cannot be written.
  std::error_code made;
  fs::create_directories(scratch, made);
  const fs::path probe = scratch / "probe";
  std::FILE* probeFile = made ? nullptr : std::fopen(probe.c_str(), "w");
  if (probeFile == nullptr) {
    std::fprintf(stderr, "cannot write %s: %s\n", scratch.c_str(),
                 made ? made.message().c_str() : std::strerror(errno));
    return 1;
  }
  std::fclose(probeFile);
  fs::remove(probe);

  // Without FILE arguments the samples directly in the data folder are used. The size limit
  // matters because Mutate makes thousands of copies of each seed.
  if (files.empty())
    for (const auto& entry : fs::directory_iterator(TEST_DATA_DIR))
      if (!FormatOf(entry.path()).empty() && entry.file_size() <= 700000) files.push_back(entry.path());

  std::vector<Input> seeds;
  for (const fs::path& f : files) seeds.push_back({FormatOf(f), f.filename().string(), ReadFile(f)});
  // These and the made SLI file are added also when FILEs are given; only --only keeps them out.
  AddWrittenSeeds(scratch, seeds);
  seeds.push_back({"sli", "made.sli", MadeSLI()});

  // One seed's inputs at a time, so large seeds do not pile up in memory;
  // Jobs supervisors share a seed's inputs and write their outcomes to files.
  std::map<std::string, std::map<std::string, int>> tally;  // format -> outcome -> count
  std::size_t faults = 0;
  auto runBatch = [&](const std::vector<Input>& inputs) {
    std::vector<std::pair<pid_t, fs::path>> supervisors;
    // Rounded up, so at most jobs supervisors are started: 10 inputs and 4 jobs make shares of 3,
    // 3, 3 and 1.
    const std::size_t share = (inputs.size() + static_cast<std::size_t>(jobs) - 1) / static_cast<std::size_t>(jobs);
    for (std::size_t begin = 0; begin < inputs.size(); begin += share) {
      const fs::path lines = scratch / ("tally" + std::to_string(begin) + ".txt");
      // The supervisor flushes all its streams before it forks workers, so text left in a buffer
      // here would appear once more from there.
      std::fflush(nullptr);
      const pid_t pid = fork();
      if (pid == 0) {
        std::FILE* f = std::fopen(lines.c_str(), "w");
        Supervise(inputs, begin, std::min(inputs.size(), begin + share), timeout, scratch, outDir, f);
        std::fclose(f);
        // _exit skips the exit handlers and with them the leak check, which is meant for the
        // workers and not for this copy of the parent.
        _exit(0);
      }
      supervisors.emplace_back(pid, lines);
    }
    for (const auto& [pid, lines] : supervisors) {
      int status = 0;
      // The outcome file is read only after its supervisor has ended, so it is complete and
      // closed.
      waitpid(pid, &status, 0);
      std::ifstream in(lines);
      std::string line;
      while (std::getline(in, line)) {
        // Splits at the first two tabs and takes all after the second as the name, so a file name
        // with a tab in it does no harm.
        const std::size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        const std::string format = line.substr(0, t1), outcome = line.substr(t1 + 1, t2 - t1 - 1);
        ++tally[format][outcome];
        // Everything but these two words counts as a fault, so they must match the texts in
        // Describe.
        if (outcome != "rejected" && outcome != "accepted") {
          ++faults;
          std::fprintf(stderr, "FAULT %s: %s\n", outcome.c_str(), line.substr(t2 + 1).c_str());
        }
      }
      fs::remove(lines);
    }
  };

  // Seeds that are skipped use no number and QCM seeds use two, so --only or other FILEs can
  // change which bytes a name like "flip7" stands for. Replay from the kept file, not from the
  // name.
  std::uint32_t rngSeed = 1;
  for (const Input& seed : seeds) {
    if (seed.format.empty() || (!only.empty() && seed.format != only)) continue;
    // The untouched seed goes first, so the plain sample is loaded and walked as well.
    std::vector<Input> inputs{seed};
    Mutate(seed, rngSeed++, inputs);
    if (seed.format == "qcm") MutateInflated(seed, rngSeed++, inputs);
    std::fprintf(stderr, "%s: %zu inputs\n", seed.name.c_str(), inputs.size());
    runBatch(inputs);
  }
  for (const char* format : {"stl", "obj", "qcm", "gts", "vrml", "ply", "usf", "sli"})
    if (only.empty() || only == format) {
      std::vector<Input> inputs;
      AddMadeUp(format, inputs);
      runBatch(inputs);
    }

  std::printf("%-6s %8s  outcomes\n", "format", "inputs");
  for (const auto& [format, outcomes] : tally) {
    int total = 0;
    for (const auto& [o, c] : outcomes) total += c;
    std::printf("%-6s %8d ", format.c_str(), total);
    for (const auto& [o, c] : outcomes) std::printf(" %s %d;", o.c_str(), c);
    std::printf("\n");
  }
  std::printf("%zu faults, kept in %s\n", faults, outDir.c_str());
  return faults == 0 ? 0 : 1;
}
