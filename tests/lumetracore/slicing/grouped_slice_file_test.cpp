/*
 * Checks that a group of slice files behaves like one slice file whose layers are the union of its
 * members' layers. Members are filed in a manager, put into a list with an optional position and
 * invert flag, and the group is created from that list. Layers are then loaded by index and
 * compared through a short text form. A group also has a stream from which it can be rebuilt,
 * provided the manager given knows each member's uuid. List and group each hold their own
 * reference to an entry, and these decide when the manager lets a member go.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Unit_QGS_SliceFile_Grouped.h"
#include "Unit_QGS_SliceManager.h"
#include "memory_slice_file.h"
#include "Unit_FastMemoryStream.h"
#include "slice_file_test_support.h"

namespace {

// Member A: squares at x 0..1 on z 0.1 and 0.2; member B: squares at x 10..11
// on z 0.2 and 0.3 plus one hatch on z 0.2.
struct TwoMembers {
  // The manager owns the entries, and a and b only point into it. Tests declare this struct before
  // their lists and groups, so those are destroyed first and release their entries while the
  // manager still exists.
  TQGS_SliceManager manager;
  TQGS_SliceManagerEntry* a = nullptr;
  TQGS_SliceManagerEntry* b = nullptr;

  TwoMembers() {
    auto fa = std::make_unique<TMemorySliceFile>();
    TMemorySliceFile::AddSquare(fa->AddLayer(0.1f), 0, 0, 1, 1);
    TMemorySliceFile::AddSquare(fa->AddLayer(0.2f), 0, 0, 1, 2);
    // The box is set by hand, to match the squares and layer heights above; the group's outbox is
    // checked against these numbers.
    fa->Box = TOutbox{{0, 0, 0.1f, 0}, {1, 2, 0.2f, 0}};
    auto fb = std::make_unique<TMemorySliceFile>();
    TQGS_Slice* l0 = fb->AddLayer(0.2f);
    TMemorySliceFile::AddSquare(l0, 10, 0, 11, 1);
    l0->AddHatch(10, 0, 11, 0, nullptr);
    TMemorySliceFile::AddSquare(fb->AddLayer(0.3f), 10, 0, 11, 3);
    fb->Box = TOutbox{{10, 0, 0.2f, 0}, {11, 3, 0.3f, 0}};
    a = manager.AddSliceFile(std::move(fa));
    b = manager.AddSliceFile(std::move(fb));
  }
};

// Per contour: its first point's x and its point count; "|" between contours.
std::string Describe(const TQGS_Slice& s) {
  std::string out;
  for (std::int32_t c = 0; c < s.GetContourCount(); ++c) {
    const TQGS_SlicePolyline* p = s.GetContour(c);
    // The number after the colon is the contour's area cut to an integer. All squares are 1 wide,
    // so it equals their height and tells the layers apart: "0:2|" is the square from (0, 0) to
    // (1, 2).
    out += std::to_string(static_cast<int>(s.GetContourPoint(p, 0)->x)) + ":" +
           std::to_string(static_cast<int>(s.GetContourArea(p))) + "|";
  }
  return out;
}

}  // namespace

TEST(GroupedSliceFile, MembersMergeLayerByLayer) {
  TwoMembers m;
  TQGS_SliceFileList list;
  list.AddEntry(m.a, "a", nullptr);
  list.AddEntry(m.b, "b", nullptr);
  const auto group = TQGS_SliceFile_Grouped::CreateFromList(list);
  EXPECT_EQ(group->GetClassID(), 6);
  EXPECT_TRUE(group->IsComputed());
  ASSERT_EQ(group->GetLayerCount(), 3);
  // The heights 0.1, 0.2 and 0.2, 0.3 merge into three layers, as 0.2 occurs in both members. In
  // that shared layer the contours follow the list order, a before b.
  const char* expected[] = {"0:1|", "0:2|10:1|", "10:3|"};
  for (std::int32_t i = 0; i < 3; ++i) {
    TQGS_Slice s;
    group->LoadLayer(i, &s, true, nullptr, nullptr);
    EXPECT_EQ(Describe(s), expected[i]) << "layer " << i;
    EXPECT_EQ(s.GetHatchCount(), i == 1 ? 1 : 0);
    EXPECT_FALSE(group->IsLayerEmpty(i));
  }
  EXPECT_NEAR(group->GetLayerZ(1), 0.2f, 1e-6f);
  TOutbox box{};
  // The box joins those of the members: x from 0 (a) to 11 (b), y up to 3 and z up to 0.3 (both
  // from b).
  group->GetOutbox(box);
  EXPECT_FLOAT_EQ(box.Lower[0], 0.0f);
  EXPECT_FLOAT_EQ(box.Upper[0], 11.0f);
  EXPECT_FLOAT_EQ(box.Upper[1], 3.0f);
  EXPECT_FLOAT_EQ(box.Upper[2], 0.3f);
  // An index outside 0..2 is no error: loading leaves the slice as it was, and the layer counts as
  // empty.
  TQGS_Slice outside;
  group->LoadLayer(3, &outside, true, nullptr, nullptr);
  group->LoadLayer(-1, &outside, true, nullptr, nullptr);
  EXPECT_EQ(outside.GetContourCount(), 0);
  EXPECT_TRUE(group->IsLayerEmpty(3));
}

TEST(GroupedSliceFile, InvertedMemberReversesContoursNotHatches) {
  TwoMembers m;
  TQGS_SliceFileList list;
  TQGS_Position moved;
  moved.TranslationX = 100.0f;
  // AddEntry returns the new list entry, so the flag can be set on it. This has to happen before
  // CreateFromList, which takes over the state of the list.
  list.AddEntry(m.b, "b", &moved)->Invert = 1;
  const auto group = TQGS_SliceFile_Grouped::CreateFromList(list);
  TQGS_Slice s;
  group->LoadLayer(0, &s, true, nullptr, nullptr);
  ASSERT_EQ(s.GetContourCount(), 1);
  EXPECT_LT(s.GetContourArea(s.GetContour(0)), 0.0f);  // clockwise now
  EXPECT_FLOAT_EQ(s.GetContourPoint(s.GetContour(0), 1)->x, 110.0f);
  ASSERT_EQ(s.GetHatchCount(), 1);
  // The hatch is moved by 100 but keeps its direction: x1 = 10 + 100 and x2 = 11 + 100. Swapped
  // ends would mean that it had been reversed along with the contour.
  EXPECT_FLOAT_EQ(s.GetHatch(0)->x1, 110.0f);
  EXPECT_FLOAT_EQ(s.GetHatch(0)->x2, 111.0f);
}

TEST(GroupedSliceFile, RebuiltFromItsStreamGivesTheSameGroup) {
  TwoMembers m;
  TQGS_SliceFileList list;
  TQGS_Position placed;
  placed.TranslationX = 5.0f;
  placed.TranslationZ = 1.0f;
  list.AddEntry(m.a, "first", nullptr);
  list.AddEntry(m.b, "second", &placed)->Invert = 1;
  const auto group = TQGS_SliceFile_Grouped::CreateFromList(list);
  // The stream names members by uuid, so the rebuilt group needs the manager that files them. It
  // must arrive at the very same entries, which the pointer comparison below checks.
  TQGS_SliceFile_Grouped rebuilt(group->Stream(), false, nullptr, &m.manager);
  ASSERT_EQ(rebuilt.Members().GetCount(), 2);
  for (std::int32_t i = 0; i < 2; ++i) {
    const TQGS_SliceFileListEntry* x = group->Members().GetEntry(i);
    const TQGS_SliceFileListEntry* y = rebuilt.Members().GetEntry(i);
    EXPECT_EQ(y->Name, x->Name);
    EXPECT_EQ(y->ManagerEntry, x->ManagerEntry);
    EXPECT_EQ(y->Invert, x->Invert);
    EXPECT_EQ(y->Position.ToText(), x->Position.ToText());
  }
  ASSERT_EQ(rebuilt.GetLayerCount(), group->GetLayerCount());
  EXPECT_EQ(rebuilt.GetLayerCount(), 4);  // 0.1, 0.2, 1.2, 1.3
  for (std::int32_t i = 0; i < rebuilt.GetLayerCount(); ++i) {
    EXPECT_EQ(rebuilt.GetLayerZ(i), group->GetLayerZ(i));
  }
  TOutbox a{}, b{};
  group->GetOutbox(a);
  rebuilt.GetOutbox(b);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(a.Lower[k], b.Lower[k]);
    EXPECT_EQ(a.Upper[k], b.Upper[k]);
  }
  // Member b reaches x = 11 and is moved by 5, so the rebuilt box must include the position as
  // well.
  EXPECT_FLOAT_EQ(b.Upper[0], 16.0f);
}

TEST(GroupedSliceFile, NoMembersGiveNoLayersAndAZeroBox) {
  TQGS_SliceManager manager;
  // The list is a temporary that is gone after this line, so the group cannot depend on it later.
  const auto group = TQGS_SliceFile_Grouped::CreateFromList(TQGS_SliceFileList());
  EXPECT_EQ(group->GetLayerCount(), 0);
  // Filled with ones so that the zeros checked below must have been written by GetOutbox.
  TOutbox box{{1, 1, 1, 1}, {1, 1, 1, 1}};
  group->GetOutbox(box);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(box.Lower[k], 0.0f);
    EXPECT_EQ(box.Upper[k], 0.0f);
  }
  TQGS_SliceFile_Grouped rebuilt(group->Stream(), false, nullptr, &manager);
  EXPECT_EQ(rebuilt.GetLayerCount(), 0);
}

TEST(GroupedSliceFile, BadStreamsAreRefusedWithAClearError) {
  TwoMembers m;
  TQGS_SliceManager other;
  TQGS_SliceFileList list;
  list.AddEntry(m.a, "a", nullptr);
  const auto group = TQGS_SliceFile_Grouped::CreateFromList(list);
  const std::string uuid = m.a->UUID->ToHex();
  // The other manager has no entries, so looking up the uuid fails although the stream itself is
  // valid.
  EXPECT_EQ(ErrorOf([&] { TQGS_SliceFile_Grouped g(group->Stream(), false, nullptr, &other); }),
            "slice file member not found: " + uuid);

  struct Case {
    const char* xml;
    const char* message;
  };
  // With a uuid the manager knows, reading gets past the lookup and stops at the absent name
  // instead. The string must outlive the cases, which keep only its c_str pointer.
  const std::string known = "<root><slicefile><uuid>" + uuid + "</uuid></slicefile></root>";
  const Case cases[] = {{"<root><slicefile><name>x</name></slicefile></root>", "Value uuid not found"},
                        {known.c_str(), "Value name not found"}};
  for (const Case& c : cases) {
    auto stream = std::make_unique<TFastMemoryStream>();
    stream->WriteBuffer(c.xml, static_cast<std::int64_t>(std::string(c.xml).size()));
    EXPECT_EQ(ErrorOf([&] { TQGS_SliceFile_Grouped g(stream.get(), false, nullptr, &m.manager); }), c.message)
        << c.xml;
  }
  auto truncated = std::make_unique<TFastMemoryStream>();
  // 17 is the length of the text (6 + 11), so no terminating zero is written. Only some error is
  // required here; its wording is left open.
  truncated->WriteBuffer("<root><slicefile>", 17);
  EXPECT_NE(ErrorOf([&] { TQGS_SliceFile_Grouped g(truncated.get(), false, nullptr, &m.manager); }), "");
}

TEST(GroupedSliceFile, MembersStayFiledWhileAGroupHoldsThem) {
  TwoMembers m;
  auto list = std::make_unique<TQGS_SliceFileList>();
  list->AddEntry(m.a, "a", nullptr);
  auto group = TQGS_SliceFile_Grouped::CreateFromList(*list);
  // One reference comes from the list and one from the group's own copy of the entry, so
  // destroying the list leaves the member in use.
  EXPECT_EQ(m.a->RefCount, 2);
  list.reset();
  EXPECT_EQ(m.a->RefCount, 1);
  EXPECT_EQ(m.manager.GetEntryCount(), 2);
  group.reset();  // last reference: the manager drops the member
  // The entry that remains is b, which no list ever held: an entry is dropped when its last
  // reference is released, not merely for having none.
  EXPECT_EQ(m.manager.GetEntryCount(), 1);
}
