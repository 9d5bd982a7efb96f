#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Unit_Progress.h"
#include "Unit_QGS_SliceFile_Boolean.h"
#include "Unit_QGS_SliceManager.h"
#include "memory_slice_file.h"

namespace {

// Member "outer": square 0..10 on z 0.1 and 0.2 with one hatch on z 0.1;
// member "inner": square 2..8 on z 0.1 with one hatch, used inverted.
struct Members {
  TQGS_SliceManager manager;
  TQGS_SliceManagerEntry* outer = nullptr;
  TQGS_SliceManagerEntry* inner = nullptr;

  Members() {
    auto a = std::make_unique<TMemorySliceFile>();
    TQGS_Slice* l0 = a->AddLayer(0.1f);
    TMemorySliceFile::AddSquare(l0, 0, 0, 10, 10);
    l0->AddHatch(0, 1, 10, 1, nullptr);
    TMemorySliceFile::AddSquare(a->AddLayer(0.2f), 0, 0, 10, 10);
    a->Box = TOutbox{{0, 0, 0.1f, 0}, {10, 10, 0.2f, 0}};
    auto b = std::make_unique<TMemorySliceFile>();
    TQGS_Slice* m0 = b->AddLayer(0.1f);
    TMemorySliceFile::AddSquare(m0, 2, 2, 8, 8);
    m0->AddHatch(2, 5, 8, 5, nullptr);
    b->Box = TOutbox{{2, 2, 0.1f, 0}, {8, 8, 0.1f, 0}};
    outer = manager.AddSliceFile(std::move(a));
    inner = manager.AddSliceFile(std::move(b));
  }

  std::unique_ptr<TQGS_SliceFile_Boolean> Group(const TQGS_Position* innerPosition = nullptr) {
    TQGS_SliceFileList list;
    list.AddEntry(outer, "outer", nullptr);
    list.AddEntry(inner, "inner", innerPosition)->Invert = 1;
    return TQGS_SliceFile_Boolean::CreateFromList(list);
  }
};

std::vector<float> Areas(const TQGS_Slice& s) {
  std::vector<float> out;
  for (std::int32_t c = 0; c < s.GetContourCount(); ++c) out.push_back(s.GetContourArea(s.GetContour(c)));
  return out;
}

TEST(BooleanSliceFile, InvertedMemberCutsARing) {
  Members m;
  const auto group = m.Group();
  EXPECT_EQ(group->GetClassID(), 7);
  ASSERT_EQ(group->GetLayerCount(), 2);
  TQGS_Slice ring;
  group->LoadLayer(0, &ring, true, nullptr, nullptr);
  ASSERT_EQ(ring.GetContourCount(), 2);
  EXPECT_NEAR(ring.GetTotalArea(), 100.0f - 36.0f, 1e-3f);
  // Hatches of both members, the inverted one included, unchanged.
  ASSERT_EQ(ring.GetHatchCount(), 2);
  EXPECT_EQ(ring.GetHatch(0)->y1, 1.0f);
  EXPECT_EQ(ring.GetHatch(1)->x1, 2.0f);
  EXPECT_EQ(ring.GetHatch(1)->x2, 8.0f);
  // Plain loads are the grouped merge: both squares as they are (the inverted one reversed).
  TQGS_Slice plain;
  group->LoadLayer(0, &plain, false, nullptr, nullptr);
  EXPECT_EQ(Areas(plain), (std::vector<float>{100.0f, -36.0f}));
  // Out of range: nothing.
  TQGS_Slice none;
  group->LoadLayer(2, &none, true, nullptr, nullptr);
  group->LoadLayer(-1, &none, true, nullptr, nullptr);
  EXPECT_EQ(none.GetContourCount(), 0);
}

// On z 0.2 the inner member has no layer: it adds nothing but still takes its
// step of the progress.
TEST(BooleanSliceFile, MemberWithoutLayerStillAdvancesProgress) {
  Members m;
  const auto group = m.Group();
  std::vector<std::int32_t> reported;
  TProgressHandler progress([&](std::int32_t percent, const std::string&) { reported.push_back(percent); });
  reported.clear();
  TQGS_Slice slice;
  group->LoadLayer(1, &slice, true, nullptr, &progress);
  EXPECT_EQ(Areas(slice), (std::vector<float>{100.0f}));
  EXPECT_EQ(reported, (std::vector<std::int32_t>{50, 100}));
}

// A member placed 0.5 higher takes part on the group layer at its placed z,
// exactly as in the grouped merge.
TEST(BooleanSliceFile, MemberPlacedInZUsesItsPlacedLayer) {
  Members m;
  TQGS_Position up;
  up.TranslationZ = 0.1f;
  const auto group = m.Group(&up);
  const std::int32_t index = group->LayerMap().FindLayerIndex(0.2f);
  ASSERT_GE(index, 0);
  TQGS_Slice merged, cut;
  group->LoadLayer(index, &merged, false, nullptr, nullptr);
  group->LoadLayer(index, &cut, true, nullptr, nullptr);
  EXPECT_EQ(Areas(merged), (std::vector<float>{100.0f, -36.0f}));
  EXPECT_NEAR(cut.GetTotalArea(), 64.0f, 1e-3f);
  // And the layer at 0.1 no longer sees the moved member.
  TQGS_Slice low;
  group->LoadLayer(group->LayerMap().FindLayerIndex(0.1f), &low, true, nullptr, nullptr);
  EXPECT_NEAR(low.GetTotalArea(), 100.0f, 1e-3f);
}

TEST(BooleanSliceFile, RebuiltFromItsStream) {
  Members m;
  const auto group = m.Group();
  TStream* stream = group->Stream();
  stream->SetPosition(0);
  TQGS_SliceFile_Boolean again(stream, false, nullptr, &m.manager);
  ASSERT_EQ(again.Members().GetCount(), 2);
  EXPECT_EQ(again.Members().GetEntry(1)->Invert, 1);
  TQGS_Slice ring;
  again.LoadLayer(0, &ring, true, nullptr, nullptr);
  EXPECT_NEAR(ring.GetTotalArea(), 64.0f, 1e-3f);
}

}  // namespace
