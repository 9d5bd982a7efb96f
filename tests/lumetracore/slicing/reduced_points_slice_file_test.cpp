/*
 * Checks a slice file that joins a list of members and can drop contour points lying almost on a
 * straight line. The fixture files two in-memory members with a manager, a list picks from them,
 * and the result is loaded layer by layer or rebuilt from its own XML stream. The compute flag of
 * LoadLayer decides what comes out: true gives the reduced contours of the first member, false the
 * unreduced contours of both.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Unit_FastMemoryStream.h"
#include "Unit_QGS_SliceFile_ReducedPoints.h"
#include "Unit_QGS_SliceManager.h"
#include "memory_slice_file.h"
#include "slice_file_test_support.h"

namespace {

// First member: a square with a nearly collinear extra point on its bottom
// edge (0.001 off) and a hatch, at z 1. Second member: a square at z 1 and z 2.
struct Members {
  // Both entry pointers come from this manager, so they are usable no longer than the fixture
  // lives.
  TQGS_SliceManager manager;
  TQGS_SliceManagerEntry* first = nullptr;
  TQGS_SliceManagerEntry* second = nullptr;
  Members() {
    auto a = std::make_unique<TMemorySliceFile>();
    TQGS_Slice* s = a->AddLayer(1.0f);
    TQGS_SlicePolyline* c = s->AddContour();
    c->type = QGS_CONTOUR_CLOSED;
    const float pts[6][2] = {{0, 0}, {5, 0.001f}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    for (const auto& p : pts) s->AddContourPoint(c, p[0], p[1]);
    s->AddHatch(1, 1, 9, 1, nullptr);
    auto b = std::make_unique<TMemorySliceFile>();
    TMemorySliceFile::AddSquare(b->AddLayer(1.0f), 20, 0, 30, 10);
    TMemorySliceFile::AddSquare(b->AddLayer(2.0f), 20, 0, 30, 10);
    first = manager.AddSliceFile(std::move(a));
    second = manager.AddSliceFile(std::move(b));
  }
};

}  // namespace

TEST(ReducedPointsSliceFile, ComputedLoadsReduceTheFirstMemberOnly) {
  Members m;
  TQGS_SliceFileList list;
  list.AddEntry(m.first, "a", nullptr);
  list.AddEntry(m.second, "b", nullptr);
  // The tolerance of 0.01 is ten times the 0.001 by which the extra point is off the edge, so that
  // point goes and the corners stay: 6 points become 5, the closing one included.
  const auto file = TQGS_SliceFile_ReducedPoints::CreateFromList(list, 0.01f);
  EXPECT_EQ(file->GetClassID(), 10);
  // The members have three layers between them, but z 1 occurs in both and counts once.
  ASSERT_EQ(file->GetLayerCount(), 2);

  TQGS_Slice reduced;
  file->LoadLayer(0, &reduced, true, nullptr, nullptr);
  ASSERT_EQ(reduced.GetContourCount(), 1);
  EXPECT_EQ(reduced.GetContour(0)->count, 5);  // the extra point gone
  EXPECT_EQ(reduced.GetHatchCount(), 1);

  TQGS_Slice merged;
  file->LoadLayer(0, &merged, false, nullptr, nullptr);
  ASSERT_EQ(merged.GetContourCount(), 2);
  EXPECT_EQ(merged.GetContour(0)->count, 6);

  // Layer 1 exists only in the second member: nothing when computed.
  TQGS_Slice onlySecond;
  file->LoadLayer(1, &onlySecond, true, nullptr, nullptr);
  EXPECT_EQ(onlySecond.GetContourCount(), 0);
}

TEST(ReducedPointsSliceFile, RebuiltFromItsStreamKeepsTheTolerance) {
  Members m;
  // Holds the entry independently of the files below, as its uuid is needed again for the damaged
  // streams.
  m.first->AddRef();
  TQGS_SliceFileList list;
  list.AddEntry(m.first, "a", nullptr);
  const auto file = TQGS_SliceFile_ReducedPoints::CreateFromList(list, 0.25f);
  TQGS_SliceFile_ReducedPoints rebuilt(file->Stream(), false, nullptr, &m.manager);
  // 0.25 is exact in binary and in decimal, so it survives the trip through text and can be
  // compared exactly.
  EXPECT_EQ(rebuilt.Tolerance(), 0.25f);
  EXPECT_EQ(rebuilt.GetLayerCount(), 1);

  const std::string head = "<root><slicefile><name>a</name><uuid>" + m.first->UUID->ToHex() + "</uuid></slicefile>";
  struct Case {
    const char* params;
    const char* message;
  };
  // A missing tolerance and a negative one fail with different messages.
  for (const Case& c : {Case{"", "Value tolerance not found"},
                        Case{"<tolerance>-1</tolerance>", "invalid reduced points slice file parameters"}}) {
    const std::string xml = head + c.params + "</root>";
    TFastMemoryStream stream;
    stream.WriteBuffer(xml.data(), static_cast<std::int64_t>(xml.size()));
    EXPECT_EQ(ErrorOf([&] { TQGS_SliceFile_ReducedPoints f(&stream, false, nullptr, &m.manager); }), c.message);
  }
}
