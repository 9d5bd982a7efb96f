// The export-preparation slice-file kind (id 30), made through the
// slice-file registry from a grouped file's stream.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Unit_FastMemoryStream.h"
#include "Unit_QGS_SliceFile_ExportPreparation.h"
#include "Unit_QGS_SliceManager.h"
#include "../slicing/memory_slice_file.h"

namespace {

// Member A: squares at x 0..1 on z 0.1 and 0.2; member B: a square at
// x 10..11 on z 0.3 (clockwise: its first turn goes down).
struct Members {
  TQGS_SliceManager Manager;
  TQGS_SliceManagerEntry* A = nullptr;
  TQGS_SliceManagerEntry* B = nullptr;
  Members() {
    auto FA = std::make_unique<TMemorySliceFile>();
    TMemorySliceFile::AddSquare(FA->AddLayer(0.1f), 0, 0, 1, 1);
    TMemorySliceFile::AddSquare(FA->AddLayer(0.2f), 0, 0, 1, 2);
    FA->Box = TOutbox{{0, 0, 0.1f, 0}, {1, 2, 0.2f, 0}};
    auto FB = std::make_unique<TMemorySliceFile>();
    TMemorySliceFile::AddSquare(FB->AddLayer(0.3f), 10, 0, 11, 3);
    FB->Box = TOutbox{{10, 0, 0.3f, 0}, {11, 3, 0.3f, 0}};
    A = Manager.AddSliceFile(std::move(FA));
    B = Manager.AddSliceFile(std::move(FB));
  }
};

// Kind 30 over List, made as the registry makes it: from the XML stream a
// grouped file writes.
std::unique_ptr<TQGS_SliceFile_ExportPreparation> Create(const TQGS_SliceFileList& List) {
  static const bool Registered = [] {
    if (SliceFileRegistry()->FindClass(30) == nullptr) QGS_RegisterExportPreparationKind();
    return true;
  }();
  (void)Registered;
  const auto Group = TQGS_SliceFile_Grouped::CreateFromList(List);
  auto Copy = std::make_unique<TFastMemoryStream>();
  TStream* Source = Group->Stream();
  Source->Seek(0, soBeginning);
  Copy->CopyFrom(*Source, Source->GetSize());
  Copy->Seek(0, soBeginning);
  const TQGS_SliceFileClassEntry* Entry = SliceFileRegistry()->FindClass(30);
  EXPECT_NE(Entry, nullptr);
  std::unique_ptr<TQGS_SliceFile> File = Entry->SliceFileClass->Create(Copy.release(), true, nullptr, List.GetLookup());
  return std::unique_ptr<TQGS_SliceFile_ExportPreparation>(
      dynamic_cast<TQGS_SliceFile_ExportPreparation*>(File.release()));
}

// Per contour: first point x, second point y; "|" between contours.
std::string Describe(const TQGS_Slice& S) {
  std::string Out;
  for (std::int32_t c = 0; c < S.GetContourCount(); ++c) {
    const TQGS_SlicePolyline* P = S.GetContour(c);
    Out += std::to_string(static_cast<int>(S.GetContourPoint(P, 0)->x)) + "," +
           std::to_string(static_cast<int>(S.GetContourPoint(P, 1)->y)) + "|";
  }
  return Out;
}

}  // namespace

TEST(SupportExportPreparation, MembersWithoutTheLayerAddNothing) {
  Members M;
  TQGS_SliceFileList List;
  List.AddEntry(M.A, "a", nullptr);
  List.AddEntry(M.B, "b", nullptr);
  const auto File = Create(List);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(File->GetClassID(), 30);
  ASSERT_EQ(File->GetLayerCount(), 3);
  // A square's second point is (x1, y0): y 0.
  const char* Expected[] = {"0,0|", "0,0|", "10,0|"};
  for (std::int32_t i = 0; i < 3; ++i) {
    TQGS_Slice S;
    File->LoadLayer(i, &S, true, nullptr, nullptr);
    EXPECT_EQ(Describe(S), Expected[i]) << "layer " << i;
  }
  TQGS_Slice Outside;
  File->LoadLayer(3, &Outside, true, nullptr, nullptr);
  File->LoadLayer(-1, &Outside, true, nullptr, nullptr);
  EXPECT_EQ(Outside.GetContourCount(), 0);
  // One property (key 0) for all members, made once.
  EXPECT_EQ(File->PropertyCount(), 1);
  EXPECT_THROW(File->LoadLayer(0, nullptr, true, nullptr, nullptr), EGeneralException);
}

TEST(SupportExportPreparation, CallerPlacementMapsTheLookupZ) {
  Members M;
  TQGS_SliceFileList List;
  List.AddEntry(M.A, "a", nullptr);
  List.AddEntry(M.B, "b", nullptr);
  const auto File = Create(List);
  // Group layer 1 is z 0.2; with z scaling 2 and z offset -0.4 the lookup
  // is (0.2 + 0.4) / 2 = 0.3: member B's layer, placed 5 along x.
  TQGS_Position Place;
  Place.ZScaling = 2;
  Place.TranslationZ = -0.4f;
  Place.TranslationX = 5;
  TQGS_Slice S;
  File->LoadLayer(1, &S, true, &Place, nullptr);
  EXPECT_EQ(Describe(S), "15,0|");
  // Switched off through its property, no member adds anything.
  File->GetProperty(0)->Enabled = false;
  TQGS_Slice None;
  File->LoadLayer(1, &None, true, &Place, nullptr);
  EXPECT_EQ(None.GetContourCount(), 0);
}

TEST(SupportExportPreparation, InvertedMembersArriveReversed) {
  Members M;
  TQGS_SliceFileList List;
  List.AddEntry(M.A, "plain", nullptr);
  List.AddEntry(M.A, "inverted", nullptr)->Invert = 1;
  const auto File = Create(List);
  TQGS_Slice S;
  File->LoadLayer(0, &S, true, nullptr, nullptr);
  ASSERT_EQ(S.GetContourCount(), 2);
  EXPECT_GT(S.GetContourArea(S.GetContour(0)), 0);
  EXPECT_LT(S.GetContourArea(S.GetContour(1)), 0);
  EXPECT_NEAR(S.GetContourArea(S.GetContour(0)), -S.GetContourArea(S.GetContour(1)), 1e-6);
}
