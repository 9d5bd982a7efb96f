// Writes the seed corpora of the fuzz targets that tests/data has no files
// for, made from the small samples there:
//   lumetra_fuzz_seeds <tests/data folder> <output folder>
// gives <output>/stl (ASCII STL), <output>/qcm (uncompressed QCM content of
// the samples as the library writes them, and of a small mesh carrying
// texture coordinates, a displacement relief, load cases and support data),
// <output>/usf (the library's USF
// of sliced samples), <output>/sli (small SLI files) and <output>/xml.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lumetracore.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_QGM_DisplacementReliefInfo.h"
#include "Unit_QGM_MeshInformation_Displacement.h"
#include "Unit_QGM_MeshInformation_LoadCases.h"
#include "Unit_QGM_MeshInformation_SupportInformation.h"
#include "Unit_QGM_MeshInformation_TexCoords.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_STL.h"
#include "Unit_QGM_TextureStreamManager.h"
#include "Unit_Support_Configuration.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// A file that cannot be opened gives an empty vector, because the iterator is at its end at once.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces an existing file. The folder must already exist; main creates the output folders before
// the first call.
void WriteFile(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Unpacks one whole zlib stream and appends it to out. The result is true only when the end of the
// stream was reached; truncated or damaged input stops the loop with another code, and out may
// then hold a part of the content.
bool Inflate(const Bytes& packed, Bytes& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  unsigned char chunk[65536];
  int rc;
  do {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    // avail_out is the room left in the chunk, so the difference is what this call produced.
    // 100000 bytes of content arrive as 65536 and then 34464.
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  } while (rc == Z_OK);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

// ASCII STL of the first facets of a binary STL sample.
void AsciiStl(const fs::path& source, const fs::path& target, std::int32_t facets) {
  // Takes at most the given number of facets, which keeps the seed small. A sample that does not
  // load writes no file.
  auto mesh = QGM_LoadSTLFile(source.string());
  if (mesh == nullptr) return;
  std::string text = "solid seed\n";
  char line[160];
  for (std::int32_t i = 0; i < mesh->GetFaceCount() && i < facets; ++i) {
    TQGM_Face* f = mesh->GetFace(i);
    text += " facet normal 0 0 0\n  outer loop\n";
    for (TQGM_Node* n : QGM_GetFaceNodes(f)) {
      // A number in this format takes at most 13 characters, so a line stays near 50 and fits the
      // buffer.
      std::snprintf(line, sizeof line, "   vertex %.6g %.6g %.6g\n", n->x, n->y, n->z);
      text += line;
    }
    text += "  endloop\n endfacet\n";
  }
  text += "endsolid seed\n";
  WriteFile(target, text.data(), text.size());
}

// The stream is rewound so that its receiver reads from the first byte. The caller owns it and
// either releases it to a new owner or lets it die after the call.
std::unique_ptr<TFastMemoryStream> SeedStream(const std::string& bytes) {
  auto stream = std::make_unique<TFastMemoryStream>();
  stream->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

// A tetrahedron whose faces carry the information blocks of a QCM file:
// texture coordinates with a texture (with material values), a displacement
// relief, a load case with a surface region and support data. Written with
// textures; the uncompressed content goes to File.
void InformationSeed(const fs::path& file) {
  QGM_RegisterSupportInformationKind();
  QGM_RegisterDisplacementKind();
  QGM_RegisterLoadCasesKind();
  TQGM_BasicMesh mesh;
  TQGM_Node* n[4];
  const float p[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int i = 0; i < 4; ++i) {
    n[i] = mesh.AddNode();
    n[i]->x = p[i][0], n[i]->y = p[i][1], n[i]->z = p[i][2];
  }
  // Corners run counterclockwise seen from outside, so two neighbouring faces pass their common
  // edge in opposite directions: face 0 goes from 2 to 1, face 3 from 1 to 2.
  const int t[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  TQGM_Edge* e[4][4] = {};
  // Sorting the two indices makes (2, 1) and (1, 2) the same entry, so neighbouring faces share
  // one edge object. The twelve requests of the four faces create six edges.
  auto edge = [&](int a, int b) {
    if (a > b) std::swap(a, b);
    if (e[a][b] == nullptr) e[a][b] = mesh.AddEdge(n[a], n[b]);
    return e[a][b];
  };
  for (const auto& f : t) mesh.AddFace(edge(f[0], f[1]), edge(f[1], f[2]), edge(f[2], f[0]));
  // Each information block is made for 4 records, one per face, and handed to the mesh as a raw
  // pointer; nothing here deletes it. A change in the number of faces must be carried into all
  // four blocks and the loop over the records.
  auto* tex = new TQGM_MeshInformation_TexCoords(4);
  mesh.AddInformation(tex);
  TQGM_MeshInformation_TexCoordTextureInfo* texture = tex->AddTexture();
  texture->DiffuseFlag = true;
  // release() gives the stream away; this function no longer frees it.
  texture->SetTextureStream(GetTextureStreamManager()->AddTextureStream(SeedStream("texture bytes").release(),
                                                                        QGM_TEXTURE_PNG, "seed.png", true, nullptr));
  // All four faces use the same texture and the same three corner coordinates.
  for (std::int32_t f = 0; f < 4; ++f) *tex->GetRecord(f) = {static_cast<std::uint16_t>(texture->Id), {{0, 0}, {1, 0}, {0, 1}}};
  auto* displacement = new TQGM_MeshInformation_Displacement(4);
  mesh.AddInformation(displacement);
  const TQGM_DisplacementReliefInfo relief(GetTextureStreamManager()->AddTextureStream(
      SeedStream("relief bytes").release(), QGM_TEXTURE_DISP, "relief.disp", true, nullptr));
  // Only face 1 refers to the relief, so the seed holds records with and without one.
  displacement->GetRecord(1)->ReliefId = static_cast<std::uint16_t>(displacement->AddRelief(&relief));
  auto* loads = new TQGM_MeshInformation_LoadCases(4);
  mesh.AddInformation(loads);
  loads->AddLoadCase(2, "case", "id-1")->GetRecord(1)->FaceScalar = 2.5f;
  auto skin = std::make_unique<TQGM_LoadCases_SurfaceRegion>();
  skin->UUID = "region-1";
  skin->Tag = 3;
  skin->Type = "skin";
  skin->Value = 0.5f;
  // The region is moved away here, so its fields have to be set before this call.
  loads->AddSurfaceRegion(std::move(skin));
  auto* support = new TQGM_MeshInformation_SupportInformation(4);
  mesh.AddInformation(support);
  // The temporary stream is destroyed at the end of this statement, unlike the texture streams,
  // which were released to the manager.
  support->LoadSupportStream(SeedStream("<support version=\"1\"/>").get());
  *support->GetRecord(2) = {4, 1};
  TFastMemoryStream packed;
  mesh.SaveToQCMStream(&packed, true, nullptr);
  // The size has to be known before the buffer is made, and the position goes back to 0 because
  // saving left it behind the written data. The content is stored inflated, as QcmFuzzOne
  // compresses its input itself.
  Bytes bytes(static_cast<std::size_t>(packed.Size())), raw;
  packed.SetPosition(0);
  packed.ReadBuffer(bytes.data(), packed.Size());
  if (Inflate(bytes, raw)) WriteFile(file, raw.data(), raw.size());
}

// Holds the library handles for the whole run. The context comes first because the other four are
// created from it.
struct Library {
  LumetraCore_Context Context = nullptr;
  LumetraCore_MeshImporter Importer = nullptr;
  LumetraCore_MeshExporter Exporter = nullptr;
  LumetraCore_SliceOperator Slicer = nullptr;
  LumetraCore_SliceExporter SliceExporter = nullptr;
  Library() {
    lumetracore_createcontext(&Context);
    lumetracore_context_createmeshimporter(Context, &Importer);
    lumetracore_context_createmeshexporter(Context, &Exporter);
    lumetracore_context_createsliceoperator(Context, &Slicer);
    lumetracore_context_createsliceexporter(Context, &SliceExporter);
  }
  ~Library() {
    // Exactly the reverse of the order of creation, so the context goes last. A handle whose
    // creation failed is still null and is skipped.
    for (LumetraCore_Base b : {SliceExporter, Slicer, Exporter, Importer, Context})
      if (b != nullptr) lumetracore_releaseinstance(b);
  }
  // The caller releases the returned mesh. r starts as a failure, so an extension outside the
  // list, or one in capitals, gives null just like a failed import.
  LumetraCore_Mesh Load(const fs::path& path) {
    LumetraCore_Mesh mesh = nullptr;
    const std::string name = path.string(), ext = path.extension().string();
    LumetraCoreResult r = 1;
    if (ext == ".stl") r = lumetracore_meshimporter_loadstl(Importer, &mesh, name.c_str());
    if (ext == ".obj") r = lumetracore_meshimporter_loadobj(Importer, &mesh, name.c_str());
    if (ext == ".ply") r = lumetracore_meshimporter_loadply(Importer, &mesh, name.c_str());
    if (ext == ".gts") r = lumetracore_meshimporter_loadgts(Importer, &mesh, name.c_str());
    return r == 0 ? mesh : nullptr;
  }
};

// SLI file: 48-byte header, offsets block, description, lookup table and
// per layer a 12-byte layer entry and its commands.
Bytes Sli(float units, const std::vector<std::pair<std::uint16_t, Bytes>>& layers) {
  // Offsets stored in the file count from byte 48, the end of the header. The lookup table
  // therefore has offset 128 and lies at byte 176.
  Bytes b(48 + 128, 0);
  // Writes the low byte first, so 103 in two bytes becomes 0x67 0x00. It does not grow the buffer:
  // the bytes must exist before the call.
  auto put = [&b](std::size_t at, std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
  };
  std::memcpy(b.data(), "EOS 1993 SLI FILE                       ", 40);
  put(40, 103, 2);
  put(42, 1, 2);
  put(44, 48, 4);
  put(48, 16, 4);
  put(48 + 12, 128, 4);
  put(48 + 16 + 40, static_cast<std::uint32_t>(layers.size()), 4);
  std::uint32_t unitsBits;
  // Copies the bit pattern of the float instead of converting its value: 0.01f is 0x3C23D70A and
  // lands in the file as 0A D7 23 3C.
  std::memcpy(&unitsBits, &units, 4);
  put(48 + 16 + 84, unitsBits, 4);
  // Offset of the first layer entry, just behind the table of 6 bytes per layer. Three layers give
  // 128 + 18 = 146, which is byte 194 of the file.
  std::size_t data = 128 + 6 * layers.size();
  Bytes payload;
  b.resize(b.size() + 6 * layers.size(), 0);
  for (std::size_t i = 0; i < layers.size(); ++i) {
    put(48 + 128 + 6 * i, layers[i].first, 2);
    // Taken before the layer is appended, so it points at the layer's own entry. In the seed below
    // the square takes 12 + 24 + 4 = 40 bytes, which puts the three layers at 146, 186 and 242.
    put(48 + 128 + 6 * i + 2, static_cast<std::uint32_t>(data + payload.size()), 4);
    Bytes entry(12, 0);
    entry[0] = 1;
    payload.insert(payload.end(), entry.begin(), entry.end());
    payload.insert(payload.end(), layers[i].second.begin(), layers[i].second.end());
  }
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// Command: code, a skipped byte, uint16 count, uint16 coordinates.
void Command(Bytes& out, unsigned char code, std::uint16_t count, const std::vector<std::uint16_t>& xy) {
  // The count goes out low byte first, so 300 becomes 0x2C 0x01. It is not checked against xy: a
  // contour needs two values for each point counted, a hatch command four for each hatch.
  out.insert(out.end(), {code, 0, static_cast<unsigned char>(count), static_cast<unsigned char>(count >> 8)});
  for (std::uint16_t v : xy) out.insert(out.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <tests/data folder> <output folder>\n", argv[0]);
    return 2;
  }
  const fs::path data = argv[1], out = argv[2];
  // Must come before the first write, since WriteFile creates no folders. Folders that already
  // exist are kept.
  for (const char* kind : {"stl", "qcm", "usf", "sli", "xml"}) fs::create_directories(out / kind);

  AsciiStl(data / "sphere.stl", out / "stl" / "sphere-ascii.stl", 60);

  Library lib;
  const char* meshes[] = {"tetra-intersected.obj", "cube-quad.obj", "torus-quad.obj", "colored_tetra.ply",
                          "double-torus.obj", "sphere.stl", "sphere.gts"};
  int qcm = 0, usf = 0;
  for (const char* name : meshes) {
    // A sample that is absent or does not load is left out, and the run goes on with the others.
    LumetraCore_Mesh mesh = lib.Load(data / name);
    if (mesh == nullptr) continue;
    const fs::path packed = out / "qcm" / "packed.tmp";
    // The exporter writes to a path, so the packed file is a temporary one that is read back,
    // inflated and then removed. Left in place, it would become part of the corpus.
    if (lumetracore_meshexporter_saveqcm(lib.Exporter, mesh, packed.string().c_str()) == 0) {
      Bytes raw;
      if (Inflate(ReadFile(packed), raw)) {
        WriteFile(out / "qcm" / (std::string(name) + ".raw"), raw.data(), raw.size());
        ++qcm;
      }
    }
    fs::remove(packed);
    // Two layer heights give a fine and a coarse slice file for each mesh. The running number
    // keeps their names apart; it rises only after a successful save.
    for (const float height : {0.05f, 0.3f}) {
      LumetraCore_SliceObject slices = nullptr;
      if (lumetracore_sliceoperator_slicemesh(lib.Slicer, &slices, mesh, height) != 0) continue;
      const fs::path usfPath = out / "usf" / (std::string(name) + "-" + std::to_string(usf) + ".usf");
      if (lumetracore_sliceexporter_saveusf(lib.SliceExporter, slices, usfPath.string().c_str()) == 0) ++usf;
      // Reached after a failed save as well, so the slices are released either way.
      lumetracore_releaseinstance(slices);
    }
    lumetracore_releaseinstance(mesh);
  }

  InformationSeed(out / "qcm" / "information-blocks.raw");

  // SLI: a square, a triangle with hatches, an empty layer.
  Bytes square, triangle, empty;
  // The fifth point repeats the first and closes the square. Every layer ends with a code 2
  // command without coordinates, and the empty layer consists of nothing else.
  Command(square, 3, 5, {0, 0, 100, 0, 100, 100, 0, 100, 0, 0});
  Command(square, 2, 0, {});
  Command(triangle, 3, 4, {10, 10, 90, 10, 50, 80, 10, 10});
  // Two hatches of four values each: from (20, 20) to (80, 20) and from (30, 40) to (70, 40).
  Command(triangle, 4, 2, {20, 20, 80, 20, 30, 40, 70, 40});
  Command(triangle, 2, 0, {});
  Command(empty, 2, 0, {});
  const Bytes sli = Sli(0.01f, {{10, square}, {20, triangle}, {30, empty}});
  WriteFile(out / "sli" / "three-layers.sli", sli.data(), sli.size());

  // XML: the support configuration and a small document of every node kind.
  WriteFile(out / "xml" / "support-configuration.xml", kSupportDefaultConfiguration,
            std::strlen(kSupportDefaultConfiguration));
  // Brings together an escaped attribute, repeated siblings, a CDATA section whose text holds a
  // bare <, a comment and an element without content.
  const char* document =
      "<?xml version=\"1.0\"?>\n<root version=\"1\">\n\t<group name=\"a &amp; b\" tag=\"7\">\n"
      "\t\t<face>1</face>\n\t\t<face>2</face>\n\t\t<note><![CDATA[x < y]]></note>\n\t</group>\n"
      "\t<!-- comment -->\n\t<empty/>\n</root>\n";
  WriteFile(out / "xml" / "groups.xml", document, std::strlen(document));

  // The qcm number counts the samples of the loop, without information-blocks.raw.
  std::printf("seeds: qcm %d, usf %d, sli 1, xml 2, stl 1\n", qcm, usf);
  return 0;
}
