// Slicing meshes into USF files and reading them back; damaged USF files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../mesh/mesh_test_support.h"
#include "Unit_CalculationThread.h"
#include "Unit_FastMemoryStream.h"
#include "slice_file_test_support.h"
#include "Unit_QGS_SliceExporter_USF.h"
#include "Unit_QGS_SliceFile_USF.h"
#include "Unit_QTC_TopologicalSlicer.h"

namespace {

// Reads the whole stream from its start, wherever the position was, and leaves the position at the
// end.
std::vector<unsigned char> Bytes(TStream& s) {
  std::vector<unsigned char> b(static_cast<std::size_t>(s.Size()));
  s.SetPosition(0);
  s.ReadBuffer(b.data(), static_cast<std::int64_t>(b.size()));
  return b;
}

// Puts at bytes of filler before the file and leaves the position on the file's first byte. A
// reader that counted offsets from the start of the stream would land in the 0xAB bytes.
std::unique_ptr<TFastMemoryStream> StreamOf(const std::vector<unsigned char>& bytes, std::size_t at = 0) {
  auto s = std::make_unique<TFastMemoryStream>(65536);
  std::vector<unsigned char> junk(at, 0xAB);
  s->WriteBuffer(junk.data(), static_cast<std::int64_t>(at));
  s->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  s->SetPosition(static_cast<std::int64_t>(at));
  return s;
}

std::unique_ptr<TQGS_USFFile> Open(const std::vector<unsigned char>& bytes, std::size_t at = 0) {
  // The unique_ptr gives the stream up here, and nothing in this function deletes it afterwards.
  // Header and table errors come out of this constructor, so tests wrap Open itself in ErrorOf.
  return std::make_unique<TQGS_USFFile>(StreamOf(bytes, at).release(), true, nullptr, nullptr);
}

// Slices Mesh over [zStart, zEnd] with layer height H into USF bytes.
std::vector<unsigned char> SliceBytes(TQGM_VirtualMesh& mesh, float h, float zStart, float zEnd,
                                      std::int32_t sectionSize = 64, std::int32_t threads = 0) {
  TQTCTopologySlicer slicer(h, 0.001f, &mesh, nullptr, zStart, zEnd, 100, 0.005f, sectionSize, threads);
  TFastMemoryStream stream(65536);
  // No progress handler and an empty cancel query: the slicing runs to its end without reporting.
  slicer.SliceToUSF(&stream, nullptr, TCancelQuery());
  return Bytes(stream);
}


// The outward unit cube scaled to [0, S]^3.
std::unique_ptr<TQGM_BasicMesh> Cube(float s, float height) {
  std::vector<TVector3f> points;
  // The z extent comes from height, not from s. Cube(3, 150) is a tower with a 3 by 3 base, so
  // each cut through it has an area of 9.
  for (const TVector3f& p : CubePoints()) points.push_back({p[0] * s, p[1] * s, p[2] * height});
  auto mesh = std::make_unique<TQGM_BasicMesh>();
  AddTriangles(*mesh, points, CubeTriangles());
  return mesh;
}

// Copies the bytes because the fields are not all aligned: the 64-bit offset in the first table
// row lies at 252, which is no multiple of 8. The caller must keep at + 4 within the vector.
std::int32_t I32At(const std::vector<unsigned char>& b, std::size_t at) {
  std::int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void PutI32(std::vector<unsigned char>& b, std::size_t at, std::int32_t v) { std::memcpy(b.data() + at, &v, 4); }
void PutI64(std::vector<unsigned char>& b, std::size_t at, std::int64_t v) { std::memcpy(b.data() + at, &v, 8); }
std::int64_t I64At(const std::vector<unsigned char>& b, std::size_t at) {
  std::int64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
// Rows of 48 bytes follow the 248-byte header, so layer 1 starts at 296. A row holds the record
// count at 0, the newest record's offset at 4 and the height at 12.
std::size_t TableEntry(std::int32_t layer) { return 248 + 48 * static_cast<std::size_t>(layer); }

// Closed: the last point repeats the first exactly.
bool EndsOnItsStart(const TQGS_Slice& slice, const TQGS_SlicePolyline* c) {
  const TQGS_SlicePoint* first = slice.GetContourPoint(c, 0);
  const TQGS_SlicePoint* last = slice.GetContourPoint(c, c->count - 1);
  // More than two points are required, or a line that goes nowhere would pass as closed. The
  // comparison is exact: a closed contour stores its start a second time, and equal integers scale
  // to equal floats.
  return c->count > 2 && first->x == last->x && first->y == last->y;
}

// Returns "" when the layer loads. It also checks that a refused layer leaves the slice empty, so
// a caller does not get half a layer.
std::string LoadError(TQGS_SliceFile& file, std::int32_t layer) {
  TQGS_Slice slice;
  try {
    file.LoadLayer(layer, &slice, true, nullptr, nullptr);
  } catch (const EGeneralException& e) {
    EXPECT_EQ(slice.GetContourCount() + slice.GetHatchCount(), 0) << "a failed load adds nothing";
    return e.Message();
  }
  return "";
}

// Layer Layer of File holds one closed contour of that area.
void ExpectOneContour(TQGS_SliceFile& file, std::int32_t layer, float area) {
  TQGS_Slice slice;
  file.LoadLayer(layer, &slice, true, nullptr, nullptr);
  // A failed ASSERT leaves this helper alone; the calling test goes on with its next layer.
  ASSERT_EQ(slice.GetContourCount(), 1) << layer;
  EXPECT_TRUE(EndsOnItsStart(slice, slice.GetContour(0))) << layer;
  EXPECT_NEAR(slice.GetContourArea(slice.GetContour(0)), area, 1e-3f) << layer;
}

// A field of a file patched to Value (Size 4 or 8 bytes).
struct TPatch {
  const char* what;
  std::size_t at;
  std::int64_t value;
  int size;
  const char* error;
  // Takes the bytes by value, so the good file can be used again for the next case. A size other
  // than 4 writes 8 bytes.
  std::vector<unsigned char> Apply(std::vector<unsigned char> bytes) const {
    if (size == 4) PutI32(bytes, at, static_cast<std::int32_t>(value));
    else PutI64(bytes, at, value);
    return bytes;
  }
};

}  // namespace

TEST(USFSlicing, CubeGivesTheHeaderAndOneCounterClockwiseSquarePerInnerLayer) {
  auto cube = Cube(10, 10);
  const std::vector<unsigned char> bytes = SliceBytes(*cube, 1.0f, 0.0f, 10.0f);
  // The header and ten table rows of 48 bytes are the least that a file of ten layers can hold.
  ASSERT_GE(bytes.size(), 248u + 480u);
  EXPECT_EQ(bytes[0], 0x32);
  EXPECT_EQ(bytes[1], 0xDE);
  EXPECT_EQ(bytes[2], 0x61);
  EXPECT_EQ(bytes[3], 0x75);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 4, 29), "USF Slice File (c) by lumetra");
  EXPECT_EQ(I32At(bytes, 44), 1);
  float units;
  std::memcpy(&units, bytes.data() + 48, 4);
  EXPECT_EQ(units, 0.001f);
  EXPECT_EQ(I32At(bytes, 76), 10);
  EXPECT_EQ(I64At(bytes, 80), 248);
  EXPECT_EQ(I32At(bytes, 88), 1);

  auto file = Open(bytes);
  EXPECT_EQ(file->GetClassID(), 5);
  ASSERT_EQ(file->GetLayerCount(), 10);
  TOutbox box;
  file->GetOutbox(box);
  EXPECT_NEAR(box.Lower[0], 0.0f, 1e-6f);
  EXPECT_NEAR(box.Upper[0], 10.0f, 1e-6f);
  EXPECT_EQ(box.Lower[2], 0.0f);
  // Ten layers stand at 0 to 9. The box takes its z range from the layer heights, so it ends at 9
  // although the cube reaches 10.
  EXPECT_EQ(box.Upper[2], 9.0f);
  for (std::int32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(file->GetLayerZ(i), static_cast<float>(i));
    TQGS_Slice slice;
    file->LoadLayer(i, &slice, true, nullptr, nullptr);
    EXPECT_EQ(slice.GetHatchCount(), 0) << i;
    EXPECT_EQ(slice.GetContourCount(), i == 0 ? 0 : 1) << "the bottom face lies a sub-step above layer 0";
    if (i == 0) continue;
    // Four corners and the repeated start make 5 points. The limit leaves room for one more, such
    // as a start that lies on an edge.
    EXPECT_LE(slice.GetContour(0)->count, 6) << "collinear crossings are reduced away";
    ExpectOneContour(*file, i, 100.0f);
  }
  EXPECT_EQ(ErrorOf([&] { file->GetLayerZ(10); }), "invalid usf file layer: 10");
  EXPECT_EQ(ErrorOf([&] { file->GetLayerZ(-1); }), "invalid usf file layer: -1");
  // Loading a layer outside the file adds nothing and raises no error, unlike asking for its
  // height.
  TQGS_Slice outside;
  file->LoadLayer(10, &outside, true, nullptr, nullptr);
  file->LoadLayer(-1, &outside, true, nullptr, nullptr);
  EXPECT_EQ(outside.GetContourCount(), 0);
}

TEST(USFSlicing, LayersPastASectionEqualOneBigSection) {
  auto tall = Cube(3, 150);
  // With 64 layers to a section, 150 layers fall into 0 to 63, 64 to 127 and 128 to 149; a limit
  // of 1000 puts them all in one. Equal bytes show that the borders leave no trace.
  EXPECT_EQ(SliceBytes(*tall, 1.0f, 0.0f, 150.0f, 64), SliceBytes(*tall, 1.0f, 0.0f, 150.0f, 1000));
  auto file = Open(SliceBytes(*tall, 1.0f, 0.0f, 150.0f));
  EXPECT_EQ(file->GetLayerCount(), 150);
  // Layer 128 is the first one of the third section.
  ExpectOneContour(*file, 128, 9.0f);
}

TEST(USFSlicing, LayerPlacementCornerCases) {
  auto cube = Cube(10, 10);
  struct Case {
    // In these cases the first layer is zStart rounded down to a multiple of h, and layers are
    // counted from there up to zEnd, with at least one. From 0.5 to 3 at height 1 that gives 0, 1
    // and 2. From -2 to 1 at height 0.5 it gives 3 / 0.5 = 6 layers.
    float zStart, zEnd, h;
    std::int32_t layers;
    float z0;
  } cases[] = {
      {0, 10, 1, 10, 0},     // exact multiple
      {5, 5, 1, 1, 5},       // an empty range still gives one layer
      {8, 2, 1, 1, 8},       // a reversed range too
      {0.5f, 3, 1, 3, 0},    // layer 0 at the plane below z start
      {-2, 1, 0.5f, 6, -2},  // below zero
  };
  for (const Case& c : cases) {
    auto file = Open(SliceBytes(*cube, c.h, c.zStart, c.zEnd));
    EXPECT_EQ(file->GetLayerCount(), c.layers) << c.zStart << ".." << c.zEnd;
    EXPECT_EQ(file->GetLayerZ(0), c.z0) << c.zStart << ".." << c.zEnd;
  }
  // A mesh without triangles still produces its layers and heights, and each of them loads without
  // an error.
  TQGM_BasicMesh empty;
  auto file = Open(SliceBytes(empty, 1.0f, 0.0f, 3.0f));
  ASSERT_EQ(file->GetLayerCount(), 3);
  for (std::int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(file->GetLayerZ(i), static_cast<float>(i));
    EXPECT_EQ(LoadError(*file, i), "");
  }
}

TEST(USFSlicing, OutOfRangeInputIsRefused) {
  auto cube = Cube(10, 10);
  // A range of 1e6 at a height of 1e-6 would need 1e12 layers, far more than a 32-bit index can
  // count. The constructor refuses it, before any slicing starts.
  EXPECT_EQ(ErrorOf([&] { TQTCTopologySlicer(1e-6f, 0.001f, cube.get(), nullptr, 0.0f, 1e6f); }),
            "slicing range exceeded");
  // NaN makes every ordered comparison false, so a range check has to be written in a way that
  // still rejects it.
  EXPECT_EQ(ErrorOf([&] { TQTCTopologySlicer(1.0f, 0.001f, cube.get(), nullptr, NAN, 1.0f); }),
            "slicing range exceeded");
  cube->GetNode(0)->x = NAN;
  EXPECT_EQ(ErrorOf([&] { TQTCTopologySlicer(1.0f, 0.001f, cube.get(), nullptr, 0.0f, 10.0f); }),
            "slicing range exceeded");
  // Replaces the NaN, which leaves size as the node's one fault: 1e9 at a precision of 0.001 is
  // 1e12 grid steps, too many for 32 bits.
  cube->GetNode(0)->x = 1e9f;
  EXPECT_EQ(ErrorOf([&] { TQTCTopologySlicer(1.0f, 0.001f, cube.get(), nullptr, 0.0f, 10.0f); }),
            "slicing range exceeded");
  EXPECT_NE(ErrorOf([&] { TQTCTopologySlicer(0.0f, 0.001f, cube.get(), nullptr, 0.0f, 10.0f); }), "");
}

TEST(USFSlicing, CancelIsAskedBeforeEachSection) {
  auto tall = Cube(3, 150);
  TQTCTopologySlicer slicer(1.0f, 0.001f, tall.get(), nullptr, 0.0f, 150.0f);
  TFastMemoryStream stream(65536);
  int asked = 0;
  std::vector<std::int32_t> reported;
  TProgressHandler progress([&](std::int32_t percent, const std::string&) { reported.push_back(percent); });
  // The first question is answered with false and the second with true, so one section is finished
  // before the slicer stops.
  EXPECT_THROW(slicer.SliceToUSF(&stream, &progress, [&] { return ++asked == 2; }), ECalculationTerminated);
  EXPECT_EQ(asked, 2);
  ASSERT_FALSE(reported.empty());
  // Integer division: 6400 / 150 is 42 percent.
  EXPECT_EQ(reported.back(), 64 * 100 / 150) << "one section of 64 layers was written";
}

TEST(USFSlicing, AFailureWhileSlicingASectionReachesTheCaller) {
  // Nodes fit the precision grid, but not the file's finer one.
  auto huge = Cube(1e7f, 10);
  // One thread and four, because an error raised on a worker has to be handed over to the thread
  // that called SliceToUSF.
  for (const std::int32_t threads : {1, 4}) {
    // The constructor stands outside ErrorOf and has to succeed; the error belongs to the slicing
    // itself. Ten layers in sections of 2 make five sections, enough to give four threads work.
    TQTCTopologySlicer slicer(1.0f, 1.0f, huge.get(), nullptr, 0.0f, 10.0f, 100, 5.0f, 2, threads);
    TFastMemoryStream stream(65536);
    EXPECT_EQ(ErrorOf([&] { slicer.SliceToUSF(&stream, nullptr, TCancelQuery()); }), "slicing range exceeded")
        << threads << " threads";
  }
}

class RealMeshSlicing : public ::testing::Test {};

// Sections are sliced side by side, but the file is the same at any thread
// count and section size.
TEST_F(RealMeshSlicing, TheFileDoesNotDependOnTheThreadCount) {
  auto bunny = LoadSampleMesh("bunny.obj");
  const TMMatrix scale = TMMatrix::CreateScalingVector(TMVector::CreateXYZ(100, 100, 100));
  bunny->Transform(&scale);
  TOutbox box;
  // Taken after the transform, so the slicing range fits the enlarged mesh.
  bunny->GetOutbox(box, nullptr);
  // The reference is made on one thread. The cases change the thread count, the section size or
  // both, down to sections of 2 layers shared by 16 threads, where sections may well finish out of
  // order.
  const std::vector<unsigned char> reference = SliceBytes(*bunny, 0.5f, box.Lower[2], box.Upper[2], 64, 1);
  struct Case {
    std::int32_t sectionSize, threads;
  } cases[] = {{64, 2}, {64, 8}, {5, 1}, {5, 3}, {2, 16}};
  for (const Case& c : cases)
    EXPECT_TRUE(SliceBytes(*bunny, 0.5f, box.Lower[2], box.Upper[2], c.sectionSize, c.threads) == reference)
        << "sections of " << c.sectionSize << ", " << c.threads << " threads";
}

// FNV-1a over a file's bytes.
std::uint64_t Fingerprint(const std::vector<unsigned char>& bytes) {
  // Each byte is mixed in before the multiplication, and the product wraps at 64 bits. Both the
  // order and the constants must stay, or none of the stored fingerprints will match.
  std::uint64_t h = 14695981039346656037ull;
  for (const unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// The USF bytes of real meshes stay exactly as they were: the node grid, the
// crossing order, the chaining order and the reduction all show in them.
TEST_F(RealMeshSlicing, UsfBytesOfRealMeshesAreFixed) {
  auto bunny = LoadSampleMesh("bunny.obj");
  auto holes = LoadSampleMesh("holes.obj");
  auto tall = Cube(3, 150);
  const TMMatrix scale = TMMatrix::CreateScalingVector(TMVector::CreateXYZ(100, 100, 100));
  TMMatrix tilt = TMMatrix::CreateRotationXYZAngle(1, 0.5f, 0, 0.3f);
  // The scale is the same on all three axes, so the shape does not depend on whether it acts
  // before or after the rotation.
  tilt.MultiplyLeft(scale);
  struct Case {
    const char* what;
    TQGM_VirtualMesh* mesh;
    // The meshes stay untransformed here. The slicer applies the matrix itself, and null means
    // that the mesh is taken as it is.
    const TMMatrix* matrix;
    float h, precision;
    // The size is compared as well as the fingerprint, which tells a file of another length from
    // one whose bytes merely differ. Both values hold for exactly this mesh, matrix, height and
    // precision.
    std::size_t size;
    std::uint64_t fingerprint;
  } cases[] = {
      {"bunny x 100, h 1", bunny.get(), &scale, 1.0f, 0.001f, 221408, 0x028c5bf995b41b56ull},
      {"bunny x 100 tilted, h 0.25", bunny.get(), &tilt, 0.25f, 0.001f, 898768, 0x02a501c5a4c8d4ddull},
      {"bunny x 100, h 0.5, precision 0.01", bunny.get(), &scale, 0.5f, 0.01f, 191184, 0x0bf5de7503c878e7ull},
      {"holes, h 0.02", holes.get(), nullptr, 0.02f, 0.001f, 70424, 0x0158d80a6f423436ull},
      {"tall box, h 1", tall.get(), nullptr, 1.0f, 0.001f, 16984, 0xe7645ad21a4124f4ull},
  };
  for (const Case& c : cases) {
    TOutbox box;
    // The box needs the same matrix as the slicer; without it the z range would belong to the
    // unscaled mesh.
    c.mesh->GetOutbox(box, c.matrix);
    // Section size and thread count are left at their defaults, which is fine because they do not
    // change the file.
    TQTCTopologySlicer slicer(c.h, c.precision, c.mesh, c.matrix, box.Lower[2], box.Upper[2]);
    TFastMemoryStream stream(65536);
    slicer.SliceToUSF(&stream, nullptr, TCancelQuery());
    const std::vector<unsigned char> bytes = Bytes(stream);
    EXPECT_EQ(bytes.size(), c.size) << c.what;
    EXPECT_EQ(Fingerprint(bytes), c.fingerprint) << c.what;
  }
}


TEST_F(RealMeshSlicing, BunnyContoursAreClosedAndTheirAreasGiveTheVolume) {
  auto bunny = LoadSampleMesh("bunny.obj");
  const TMMatrix scale = TMMatrix::CreateScalingVector(TMVector::CreateXYZ(100, 100, 100));
  bunny->Transform(&scale);
  TOutbox box;
  bunny->GetOutbox(box, nullptr);
  float volume = 0, area = 0;
  bunny->CalcVolumeAndArea(volume, area);
  ASSERT_GT(volume, 0.0f);
  auto file = Open(SliceBytes(*bunny, 1.0f, box.Lower[2], box.Upper[2]));
  double sum = 0;
  for (std::int32_t i = 0; i < file->GetLayerCount(); ++i) {
    TQGS_Slice slice;
    file->LoadLayer(i, &slice, true, nullptr, nullptr);
    EXPECT_EQ(slice.GetHatchCount(), 0) << i;
    for (std::int32_t c = 0; c < slice.GetContourCount(); ++c) {
      const TQGS_SlicePolyline* contour = slice.GetContour(c);
      ASSERT_TRUE(EndsOnItsStart(slice, contour)) << "layer " << i << " contour " << c;
      // Area times layer height gives a layer's volume. The height is 1 here, so the plain sum of
      // the areas is already the volume; any other height would have to be multiplied in.
      sum += slice.GetContourArea(contour);
    }
  }
  // The layers are a staircase approximation of the surface, hence the tolerance of one percent.
  EXPECT_NEAR(sum, volume, 0.01 * volume);
}

TEST_F(RealMeshSlicing, AnOpenMeshGivesOpenPolylinesAndTwoPointOnesAsHatches) {
  auto holes = LoadSampleMesh("holes.obj");
  TOutbox box;
  holes->GetOutbox(box, nullptr);
  // Divides the mesh's own height by 40, so the layer count does not depend on the size of the
  // sample.
  const float h = (box.Upper[2] - box.Lower[2]) / 40.0f;
  auto file = Open(SliceBytes(*holes, h, box.Lower[2], box.Upper[2]));
  std::int32_t open = 0;
  for (std::int32_t i = 0; i < file->GetLayerCount(); ++i) {
    TQGS_Slice slice;
    file->LoadLayer(i, &slice, true, nullptr, nullptr);
    for (std::int32_t c = 0; c < slice.GetContourCount(); ++c) {
      const TQGS_SlicePolyline* contour = slice.GetContour(c);
      EXPECT_GE(contour->count, 3) << "two-point polylines are written as hatches";
      // Contours cut through a hole in the surface cannot close. At least one must turn up, or the
      // mesh would not be testing open polylines at all.
      if (!EndsOnItsStart(slice, contour)) ++open;
    }
  }
  EXPECT_GT(open, 0);
}

// ---------------------------------------------------------------------------
// The writer and the reader on their own.

TEST(USFFile, RecordOrderFlagChoosesTheDeliveryOrder) {
  TFastMemoryStream stream(65536);
  {
    // The stream is a local object, so false keeps the writer from taking it over. The inner block
    // ends the writer's life before the bytes are read.
    TQGS_SliceExporter_USF writer(&stream, false, 1, 0.5f, 1);
    writer.SetLayerZ(2.0f);
    // Polylines of 3, 2, 4 and 2 points: the two-point ones become one hatch record.
    std::int32_t points[] = {0, 0, 1, 0, 1, 1,  5, 5, 6, 6,  0, 0, 2, 0, 2, 2, 0, 0,  7, 7, 8, 8};
    const std::int32_t counts[] = {3, 2, 4, 2};
    writer.WritePolylines(0, points, counts, 4, true);
    // A polyline of one point is refused. The record count checked below shows that the attempt
    // leaves nothing in the file.
    std::int32_t bad[] = {1, 1};
    const std::int32_t one[] = {1};
    EXPECT_EQ(ErrorOf([&] { writer.WritePolylines(0, bad, one, 1, true); }), "invalid point count!");
    writer.Finish();
  }
  std::vector<unsigned char> bytes = Bytes(stream);
  // Three records for four polylines: one for the 3 points, one for the 4 points, and one shared
  // by both two-point polylines.
  EXPECT_EQ(I32At(bytes, TableEntry(0)), 3);
  for (const bool written : {true, false}) {
    // The same bytes are read twice with just the flag at 88 changed. With 1 the contours come in
    // the order written, with 0 in reverse.
    PutI32(bytes, 88, written ? 1 : 0);
    auto file = Open(bytes);
    TQGS_Slice slice;
    file->LoadLayer(0, &slice, true, nullptr, nullptr);
    ASSERT_EQ(slice.GetContourCount(), 2);
    ASSERT_EQ(slice.GetHatchCount(), 2);
    EXPECT_EQ(slice.GetContour(written ? 0 : 1)->count, 3);
    EXPECT_EQ(slice.GetContour(written ? 1 : 0)->count, 4);
    // Units are 0.5, so x = 5 reads as 2.5 and y = 8 as 4. The two hatches share a record and keep
    // their order under either flag.
    EXPECT_EQ(slice.GetHatch(0)->x1, 2.5f);
    EXPECT_EQ(slice.GetHatch(1)->y2, 4.0f);
    EXPECT_EQ(slice.GetContourPoint(slice.GetContour(written ? 0 : 1), 2)->y, 0.5f);
  }
}

TEST(USFFile, AFinishedWriterWithoutLayersGivesAValidEmptyFile) {
  TFastMemoryStream stream(65536);
  {
    // Three layers are announced but just two get a height.
    TQGS_SliceExporter_USF writer(&stream, false, 3, 0.001f, 1);
    writer.SetLayerZ(4.0f);
    writer.NextLayer();
    writer.SetLayerZ(6.0f);
    writer.Finish();
  }
  auto file = Open(Bytes(stream));
  ASSERT_EQ(file->GetLayerCount(), 3);
  EXPECT_EQ(file->GetLayerZ(1), 6.0f);
  // The layer that was not reached keeps height 0. It does not count for the box, whose lower z
  // would otherwise be 0 instead of 4.
  EXPECT_EQ(file->GetLayerZ(2), 0.0f);
  TOutbox box;
  file->GetOutbox(box);
  EXPECT_EQ(box.Lower[0], 0.0f);
  EXPECT_EQ(box.Upper[1], 0.0f);
  EXPECT_EQ(box.Lower[2], 4.0f);
  EXPECT_EQ(box.Upper[2], 6.0f);
}

TEST(USFFile, AFileEmbeddedAtAnOffsetReadsTheSame) {
  auto cube = Cube(10, 10);
  const std::vector<unsigned char> bytes = SliceBytes(*cube, 1.0f, 0.0f, 10.0f);
  // The offsets inside the file stay as they were: the table is still listed at 248 though it now
  // lies at byte 1248 of the stream.
  auto file = Open(bytes, 1000);
  // Starts at 1 because the cube's layer 0 holds no contour.
  for (std::int32_t i = 1; i < 10; ++i) ExpectOneContour(*file, i, 100.0f);
}

TEST(USFFile, DamagedHeadersAreRefused) {
  auto cube = Cube(10, 10);
  const std::vector<unsigned char> good = SliceBytes(*cube, 1.0f, 0.0f, 10.0f);
  // Each case breaks one field. For 2^31 - 1 layers the table would take 48 * 2147483647 =
  // 103079215056 bytes, which wraps to -48 in 32 bits, so the check needs 64. Layer 0 has no
  // records, and a count of 1 contradicts its newest offset of 0.
  const TPatch cases[] = {
      {"sign", 0, 0, 4, "invalid USF file sign"},
      {"version", 44, 2, 4, "invalid USF file version"},
      {"layer count 0", 76, 0, 4, "invalid USF file layer count!"},
      {"units 0", 48, 0, 4, "invalid USF file units!"},
      {"layer count 2^31-1", 76, 2147483647, 4, "invalid USF file layer table"},
      {"table past the end", 80, 1 << 20, 8, "invalid USF file layer table"},
      {"negative table offset", 80, -248, 8, "invalid USF file layer table"},
      // A layer's newest record must lie behind the table and inside the file.
      {"newest offset 0", TableEntry(1) + 4, 0, 8, "invalid USF file index"},
      {"newest offset in the table", TableEntry(1) + 4, static_cast<std::int64_t>(TableEntry(2)), 8, "invalid USF file index"},
      {"newest offset past the end", TableEntry(1) + 4, 1 << 30, 8, "invalid USF file index"},
      {"records on a layer without any", TableEntry(0), 1, 4, "invalid USF file index"},
  };
  for (const TPatch& c : cases) EXPECT_EQ(ErrorOf([&] { Open(c.Apply(good)); }), c.error) << c.what;
  // Long enough for a whole header, so it is the sign that fails and not the read.
  EXPECT_EQ(ErrorOf([&] { Open(std::vector<unsigned char>(300, 0)); }), "invalid USF file sign");
  // The sign is right here, but 200 bytes end inside the 248-byte header.
  EXPECT_EQ(ErrorOf([&] { Open(std::vector<unsigned char>(good.begin(), good.begin() + 200)); }), "Stream read error");
}

TEST(USFFile, DamagedRecordChainsAreRefusedOnLoad) {
  auto cube = Cube(10, 10);
  const std::vector<unsigned char> good = SliceBytes(*cube, 1.0f, 0.0f, 10.0f);
  const std::int64_t newest = I64At(good, TableEntry(1) + 4);
  // With an offset of 0 the patches below would land in the file header instead of in a record.
  ASSERT_GT(newest, 0);
  // A record starts with its point count and holds the offset of the record before it at 16.
  // Following these links must lead towards the front of the file, or a record that names itself
  // would be read over and over.
  const TPatch cases[] = {
      {"huge record count", TableEntry(1), 2000000000, 4, "invalid USF file index"},
      {"record pointing at itself", static_cast<std::size_t>(newest) + 16, newest, 8, "invalid USF file index"},
      {"point count 2^30", static_cast<std::size_t>(newest), 1 << 30, 4, "invalid USF point count"},
      {"point count 0", static_cast<std::size_t>(newest), 0, 4, "invalid USF point count"},
  };
  for (const TPatch& c : cases) {
    std::vector<unsigned char> bytes = c.Apply(good);
    // Layer 1 has a single record. Raising its count to 2 makes the reader follow the link that
    // was damaged.
    if (std::string(c.what) == "record pointing at itself") PutI32(bytes, TableEntry(1), 2);
    auto file = Open(bytes);
    EXPECT_EQ(LoadError(*file, 1), c.error) << c.what;
    // Uses the same file object after the failed load, so an error in one layer must not spoil the
    // reader for the others.
    EXPECT_EQ(LoadError(*file, 2), "") << c.what << ": other layers still load";
  }
}
