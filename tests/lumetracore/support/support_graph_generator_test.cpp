// The graph support generator through the stand-in libraries: loading,
// the calling order, progress and cancel answers, the library's failed
// checks, and the structures it returns for small layer stacks.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Unit_QloGraphSupportGenerator.h"
#include "graph_test_support.h"

namespace {

std::unique_ptr<TGraphSupportGenerator> NewGenerator() {
  auto G = std::make_unique<TGraphSupportGenerator>("", TGraphSupportGenerator::SupportLibraryName,
                                                    TGraphSupportGenerator::SliceLibraryName);
  G->Initialize();
  G->CreateLayerStack(50, 0, 0.001);
  return G;
}

struct TPoint {
  double x, y, z;
  std::int32_t Ending, Starting;
};

// Every element of every structure as its control points.
std::vector<std::vector<TPoint>> Elements(TGraphSupportGenerator& G, std::int32_t Structures) {
  std::vector<std::vector<TPoint>> Out;
  for (std::int32_t s = 0; s < Structures; ++s) {
    TSupportGraphStructure S;
    G.GetSupportStructure(s, S);
    for (std::int32_t e = 0; e < S.ElementCount(); ++e) {
      TSupportGraphElement E;
      G.GetElement(s, e, E);
      std::vector<TPoint> Points;
      for (std::int32_t u = 0; u < E.ControlPointCount(); ++u) {
        std::int32_t Index = -1;
        TSupportGraphControlPoint P;
        G.GetElementControlPoint(s, e, u, Index, P);
        Points.push_back({P.X(), P.Y(), P.Z(), P.EndingCount(), P.StartingCount()});
      }
      Out.push_back(Points);
    }
  }
  return Out;
}

}  // namespace

TEST(SupportGraphGenerator, LibrariesLoadFromTheModuleFolderOrTheGivenOne) {
  const auto G = NewGenerator();
  EXPECT_EQ(G->SliceLibraryVersion, "qloSliceRep stand-in 1.0");
  EXPECT_EQ(G->SupportLibraryVersion, "sup_gen stand-in 1.0");
  EXPECT_EQ(TGraphSupportGenerator::LibraryPath(".", "libx.so"), TGraphSupportGenerator::LibraryPath("", "libx.so"));
  EXPECT_EQ(TGraphSupportGenerator::LibraryPath("/opt/l", "libx.so"), "/opt/l/libx.so");
  EXPECT_EQ(TGraphSupportGenerator::LibraryPath("/opt/l", "/usr/lib/libx.so"), "/usr/lib/libx.so");
  EXPECT_TRUE(std::filesystem::path(TGraphSupportGenerator::LibraryPath("", "libx.so")).is_absolute());
}

TEST(SupportGraphGenerator, AMissingLibraryFailsAndLeavesNothingLoaded) {
  const std::string Folder = graphtest::ScratchFolder("libraries");
  const std::string Support = Folder + "/libsup_gen.so";
  EXPECT_EQ(ErrorOf([&] { TGraphSupportGenerator G(Folder, "libsup_gen.so", "libqloSliceRep.so"); })
                .rfind("could not load dll file: " + Support + "(", 0),
            0u);
  // With the support library present, the missing slice library fails and
  // the support library is unloaded again.
  std::filesystem::copy_file(SUP_GEN_STANDIN_PATH, Support);
  EXPECT_EQ(ErrorOf([&] { TGraphSupportGenerator G(Folder, "libsup_gen.so", "libqloSliceRep.so"); })
                .rfind("could not load dll file: " + Folder + "/libqloSliceRep.so(", 0),
            0u);
  EXPECT_EQ(dlopen(Support.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  // Both present: the given folder is used.
  std::filesystem::copy_file(QLO_SLICE_REP_STANDIN_PATH, Folder + "/libqloSliceRep.so");
  TGraphSupportGenerator G(Folder, "libsup_gen.so", "libqloSliceRep.so");
  EXPECT_EQ(G.GetWrapper()->LoadedFileName, Support);
}

TEST(SupportGraphGenerator, ProgressCallbackAnswers) {
  EXPECT_EQ(GraphSupportProgressCallback(10, nullptr), -1);
  std::vector<std::int32_t> Seen;
  TProgressHandler Progress([&](std::int32_t p, const std::string&) { Seen.push_back(p); });
  struct Case {
    bool HasCancel, Cancelled, HasProgress;
    std::int32_t Answer;
  } Cases[] = {{false, false, false, -1}, {false, false, true, -1}, {true, false, true, -1}, {true, true, false, 0}};
  for (const Case& C : Cases) {
    TSupportGraphProgressData Data;
    Data.Progress = C.HasProgress ? &Progress : nullptr;
    if (C.HasCancel) Data.CancelQuery = [&] { return C.Cancelled; };
    EXPECT_EQ(GraphSupportProgressCallback(37, &Data), C.Answer);
  }
  EXPECT_EQ(Progress.GetPercent(), 37);
  // A failing cancel query stops the library and is kept for later.
  TSupportGraphProgressData Data;
  Data.CancelQuery = []() -> bool { throw EGeneralException("query failed"); };
  EXPECT_EQ(GraphSupportProgressCallback(1, &Data), 0);
  ASSERT_TRUE(Data.Failure);
  EXPECT_EQ(ErrorOf([&] { std::rethrow_exception(Data.Failure); }), "query failed");
}

TEST(SupportGraphGenerator, CalculateFillsTheRangeToHalfThenNinetyPercent) {
  const auto G = NewGenerator();
  // A 4 x 4 plate hanging at z 5.0 .. 5.5.
  const auto File = graphtest::SquareLayers(111, 0.05f, 100, 110, 1, 1, 5, 5);
  G->AddSliceFile(File.get(), 50, false);
  G->SetModelData(true);
  std::vector<std::int32_t> Seen;
  TProgressHandler Progress([&](std::int32_t p, const std::string&) { Seen.push_back(p); });
  Progress.PushInterval(100);
  ASSERT_EQ(G->Calculate(&Progress, TCancelQuery()), 1);
  ASSERT_FALSE(Seen.empty());
  EXPECT_TRUE(std::is_sorted(Seen.begin(), Seen.end()));
  EXPECT_NE(std::find(Seen.begin(), Seen.end(), 50), Seen.end());
  EXPECT_EQ(Seen.back(), 90);
  EXPECT_EQ(*std::max_element(Seen.begin(), Seen.end()), 90);
  // Without a handler or a cancel query the run still works.
  EXPECT_EQ(G->Calculate(nullptr, TCancelQuery()), 1);
  // The small plate gets one contact point (no grid point lies inside it):
  // one element straight down to the platform.
  const auto E = Elements(*G, 1);
  ASSERT_EQ(E.size(), 1u);
  EXPECT_NEAR(E[0].front().x, 3, 1e-6);
  EXPECT_NEAR(E[0].front().z, 5, 1e-6);
  EXPECT_NEAR(E[0].back().z, 0, 1e-6);
  EXPECT_EQ(E[0].front().Ending, 0);
  EXPECT_EQ(E[0].front().Starting, 1);
  EXPECT_EQ(E[0].back().Ending, 1);
  G->Finish();
}

TEST(SupportGraphGenerator, CancelStopsTheLibrary) {
  const auto G = NewGenerator();
  const auto File = graphtest::SquareLayers(111, 0.05f, 100, 110, -10, -10, 10, 10);
  G->AddSliceFile(File.get(), 50, false);
  G->SetModelData(false);
  EXPECT_EQ(G->Calculate(nullptr, [] { return true; }), 0);
  EXPECT_GT(G->Calculate(nullptr, TCancelQuery()), 0);
}

TEST(SupportGraphGenerator, TrunksStandOnThePartOrTheDockingModelBelow) {
  // Part: a 20 x 20 slab at z 2..3 (on nothing) and one at z 6..7 above it.
  auto Part = std::make_unique<TMemorySliceFile>();
  for (std::int32_t i = 0; i <= 140; ++i) {
    TQGS_Slice* L = Part->AddLayer(static_cast<float>(i) * 0.05f);
    if ((i >= 40 && i <= 60) || (i >= 120 && i <= 140)) TMemorySliceFile::AddSquare(L, -10, -10, 10, 10);
  }
  // Support model: a slab at z 0..1 under the part.
  const auto Dock = graphtest::SquareLayers(21, 0.05f, 0, 20, -20, -20, 20, 20);
  struct Case {
    bool WithDock;
    double LowestBase;
  } Cases[] = {{false, 0}, {true, 1}};
  for (const Case& C : Cases) {
    const auto G = NewGenerator();
    G->AddSliceFile(Part.get(), 50, false);
    if (C.WithDock) G->AddSliceFile(Dock.get(), 50, true);
    G->SetModelData(true);
    const std::int32_t n = G->Calculate(nullptr, TCancelQuery());
    ASSERT_GT(n, 0);
    std::vector<double> Tops, Bases;
    for (const auto& E : Elements(*G, n)) {
      if (E.front().Ending == 0) Tops.push_back(E.front().z);
      if (E.back().Starting == 0) Bases.push_back(E.back().z);
    }
    // Contact points under both slabs; the upper slab's trunks stand on the
    // lower slab's top, the lower slab's on the platform or the dock.
    EXPECT_NE(std::find_if(Tops.begin(), Tops.end(), [](double z) { return std::fabs(z - 6) < 1e-6; }), Tops.end());
    EXPECT_NE(std::find_if(Tops.begin(), Tops.end(), [](double z) { return std::fabs(z - 2) < 1e-6; }), Tops.end());
    for (double z : Bases)
      EXPECT_TRUE(std::fabs(z - 3) < 1e-6 || std::fabs(z - C.LowestBase) < 1e-6) << z;
    EXPECT_NE(std::find_if(Bases.begin(), Bases.end(), [](double z) { return std::fabs(z - 3) < 1e-6; }), Bases.end());
  }
}

TEST(SupportGraphGenerator, FailedLibraryChecksRaiseTheAssertText) {
  const auto G = NewGenerator();
  TSupportGraphStructure S;
  const std::string Text = ErrorOf([&] { G->GetSupportStructure(5, S); });
  EXPECT_EQ(Text.rfind("** Assert callback: File=", 0), 0u) << Text;
  EXPECT_NE(Text.find(", Line="), std::string::npos);
  EXPECT_NE(Text.find(", Explanation=structure index"), std::string::npos);
  // The text is raised once; the generator goes on working.
  G->SetModelData(true);
  EXPECT_EQ(G->Calculate(nullptr, TCancelQuery()), 0);
}

TEST(SupportGraphGenerator, ModelsNeedTheLayerStack) {
  TGraphSupportGenerator G("", TGraphSupportGenerator::SupportLibraryName, TGraphSupportGenerator::SliceLibraryName);
  G.Initialize();
  const auto File = graphtest::SquareLayers(2, 0.05f, 0, 1, 0, 0, 1, 1);
  EXPECT_NE(ErrorOf([&] { G.AddSliceFile(File.get(), 50, false); }).find("Unit_QloGraphSupportGenerator"),
            std::string::npos);
  // Destroyed without Finish: the context and the library are shut down.
}
