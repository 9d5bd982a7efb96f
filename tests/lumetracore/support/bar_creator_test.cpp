// Bar creators and value sets: ring counts, closedness, tags, tips, radial
// stretch and width scaling.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>

#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_MeshInformation_SupportInformation.h"
#include "Unit_Spline.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_BarCreator.h"
#include "Unit_Support_Set.h"

namespace {

std::unique_ptr<TQGM_BasicMesh> SupportMesh() {
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  Mesh->AddInformation(new TQGM_MeshInformation_SupportInformation(0));
  return Mesh;
}

TQGM_MeshInformation_SupportInformation* Info(TQGM_BasicMesh& Mesh) {
  return static_cast<TQGM_MeshInformation_SupportInformation*>(
      Mesh.GetInformation(TQGM_MeshInformation_SupportInformation::ClassKind()));
}

// A vertical path from (0,0,Z0) to (0,0,Z1).
void VerticalPath(TBSpline& Path, float Z0, float Z1) {
  Path.AddPointXYZ(0, 0, Z0, 1);
  Path.AddPointXYZ(0, 0, Z1, 1);
  Path.Calculate();
}

// Distinct node heights (ring levels) of the mesh.
std::set<float> Levels(TQGM_BasicMesh& Mesh) {
  std::set<float> Z;
  for (std::int32_t i = 0; i < Mesh.GetNodeCount(); ++i) Z.insert(Mesh.GetNode(i)->z);
  return Z;
}

void SetSpecial(TBarEndRecord& R, std::int32_t Kind) {
  R.Special = true;
  R.Direction = {0, 0, 1};
  R.Width1 = 0.4;
  R.Width2 = 0.8;
  R.Height1 = 0.3;
  R.Distance = 0.2;
  R.HeightEnd = 0.1;
  R.Kind = Kind;
}

}  // namespace

TEST(SupportBarCreator, RingCountsAndTags) {
  struct Case {
    const char* name;
    bool special0, special1;
    int creator;  // 0 solid, 1 cross, 2 solid cross
    std::size_t rings;
    bool closed;
  };
  const Case cases[] = {
      {"solid plain", false, false, 0, 3, true},      {"solid both special", true, true, 0, 9, true},
      {"cross plain", false, false, 1, 3, false},     {"cross pad only", true, false, 1, 6, false},
      {"solid cross plain", false, false, 2, 3, true}, {"solid cross special", true, true, 2, 9, true},
  };
  for (const Case& c : cases) {
    TBSpline Path;
    VerticalPath(Path, 2, 8);
    std::unique_ptr<TBarCreator> Creator;
    if (c.creator == 0)
      Creator = std::make_unique<TBarCreator_Solid>(&Path, 5, 0.0);
    else if (c.creator == 1)
      Creator = std::make_unique<TBarCreator_Cross>(&Path, 0.0);
    else
      Creator = std::make_unique<TBarCreator_SolidCross>(&Path, 0.2);
    Creator->Segments = 3;
    Creator->EndRecord0.Width = Creator->EndRecord1.Width = 1.0;
    if (c.special0) SetSpecial(Creator->EndRecord0, 2);
    if (c.special1) SetSpecial(Creator->EndRecord1, 4);
    auto Mesh = SupportMesh();
    Creator->Build(Mesh.get());
    EXPECT_EQ(Levels(*Mesh).size(), c.rings) << c.name;
    EXPECT_EQ(Mesh->IsClosed(), c.closed) << c.name;
    if (c.closed) {
      EXPECT_TRUE(Mesh->IsConsistentlyOriented()) << c.name;
    }
    std::map<int, int> Kinds;
    const std::uint8_t SolidByte = c.creator == 1 ? 0 : 1;
    for (std::int32_t f = 0; f < Mesh->GetFaceCount(); ++f) {
      const TQGM_SupportRecord* R = Info(*Mesh)->GetRecord(f);
      ++Kinds[R->EntityType];
      EXPECT_EQ(R->Flags, SolidByte) << c.name;
    }
    EXPECT_EQ(Kinds.size(), std::size_t(1 + c.special0 + c.special1)) << c.name;
    EXPECT_GT(Kinds[1], 0) << c.name;
    EXPECT_EQ(Kinds.count(2) > 0, c.special0) << c.name;
    EXPECT_EQ(Kinds.count(4) > 0, c.special1) << c.name;
  }
}

TEST(SupportBarCreator, PentagonTubeAndTips) {
  for (const double Tip : {0.0, M_PI / 4}) {
    TBSpline Path;
    VerticalPath(Path, 1, 4);
    TBarCreator_Solid Creator(&Path, 5, Tip);
    Creator.EndRecord0.Width = Creator.EndRecord1.Width = 2.0;  // h = 1
    Creator.Segments = 3;
    auto Mesh = SupportMesh();
    Creator.Build(Mesh.get());
    // 3 rings of 5 corners plus 2 apexes; 2 bands of 10 faces plus 2 caps of 5.
    EXPECT_EQ(Mesh->GetNodeCount(), 17);
    EXPECT_EQ(Mesh->GetFaceCount(), 30);
    EXPECT_TRUE(Mesh->IsClosed());
    EXPECT_TRUE(Mesh->IsConsistentlyOriented());
    float Volume = 0, Area = 0;
    Mesh->CalcVolumeAndArea(Volume, Area);
    EXPECT_GT(Volume, 0.0f);  // faces point outwards
    // The apexes: at the end rings without tip, h beyond them with 45 degrees.
    EXPECT_NEAR(Mesh->GetNode(0)->z, Tip == 0 ? 1.0 : 0.0, 1e-5);
    const std::set<float> Z = Levels(*Mesh);
    EXPECT_NEAR(*Z.rbegin(), Tip == 0 ? 4.0 : 5.0, 1e-5);
    for (std::int32_t i = 1; i <= 5; ++i) {  // first ring corners at radius h
      const TQGM_Node* N = Mesh->GetNode(i);
      EXPECT_NEAR(std::hypot(N->x, N->y), 1.0, 1e-5);
    }
  }
}

TEST(SupportBarCreator, RadialStretch) {
  TBSpline Path;
  VerticalPath(Path, 1, 3);
  TBarCreator_Solid Creator(&Path, 8, 0.0);
  Creator.SetRadial(0, 1.5, {0, 0, 0});
  Creator.EndRecord0.Width = Creator.EndRecord1.Width = 2.0;  // h = 1
  Creator.Segments = 3;
  auto Mesh = SupportMesh();
  Creator.Build(Mesh.get());
  const double Diagonal = std::sqrt(0.5 + 0.5 * 2.25);
  int Seen = 0;
  for (std::int32_t i = 0; i < Mesh->GetNodeCount(); ++i) {
    const TQGM_Node* N = Mesh->GetNode(i);
    const double r = std::hypot(N->x, N->y);
    if (r < 1e-6) continue;  // apex
    const double x = N->x / r, y = N->y / r;
    const struct {
      bool along;
      double radius;
    } Expected[] = {{std::fabs(x - 1) < 1e-4, 1.0}, {std::fabs(x + 1) < 1e-4, 1.5},
                    {std::fabs(std::fabs(y) - 1) < 1e-4, Diagonal}};
    for (const auto& e : Expected) {
      if (!e.along) continue;
      EXPECT_NEAR(r, e.radius, 1e-5);
      ++Seen;
    }
  }
  EXPECT_EQ(Seen, 3 * 4);  // +x, -x, +y, -y corners on each of three rings
}

TEST(SupportBarCreator, CrossTipsAndSideVector) {
  // A cross bar with a tip angle: a tip at the raised end, none at z 0.
  TBSpline Path;
  VerticalPath(Path, 0, 5);
  TBarCreator_Cross Creator(&Path, M_PI / 4);
  Creator.EndRecord0.Width = Creator.EndRecord1.Width = 1.0;
  Creator.Segments = 3;
  auto Mesh = SupportMesh();
  Creator.Build(Mesh.get());
  const std::set<float> Z = Levels(*Mesh);
  EXPECT_FLOAT_EQ(*Z.begin(), 0.0f);
  EXPECT_NEAR(*Z.rbegin(), 5.5, 1e-5);
  // 2 bands x 2 fins x 2 faces, plus the two tip faces at the top.
  EXPECT_EQ(Mesh->GetFaceCount(), 10);

  // A path along x uses the y axis for the side vector: the fins stay finite.
  TBSpline Along;
  Along.AddPointXYZ(0, 0, 3, 1);
  Along.AddPointXYZ(4, 0, 3, 1);
  Along.Calculate();
  TBarCreator_Solid Solid(&Along, 4, 0.0);
  Solid.EndRecord0.Width = Solid.EndRecord1.Width = 1.0;
  Solid.Segments = 3;
  auto Mesh2 = SupportMesh();
  Solid.Build(Mesh2.get());
  EXPECT_TRUE(Mesh2->IsClosed());
  for (std::int32_t i = 0; i < Mesh2->GetNodeCount(); ++i) {
    const TQGM_Node* N = Mesh2->GetNode(i);
    EXPECT_TRUE(std::isfinite(N->y) && std::isfinite(N->z));
    EXPECT_LE(std::hypot(N->y, N->z - 3.0f), 0.5 + 1e-5);
  }
}

TEST(SupportBarCreator, ValueSets) {
  TValueSet Set;
  Set.Resize(2, 1, 1, 1.0f);
  Set.Values[0] = 0.5f;
  Set.Values[1] = 2.0f;
  Set.BoxMin = {0, 0, 0};
  Set.BoxMax = {4, 0, 0};  // zero extent on y and z: one cell there
  struct Case {
    TVector3f p;
    float value;
  };
  const Case cases[] = {{{0.5f, 7, 7}, 0.5f},   // cell 0
                        {{3.5f, 0, 0}, 2.0f},   // rounds to 2, clamped to 1
                        {{-9, 0, 0}, 0.5f},     // outside: nearest border cell
                        {{99, -3, 5}, 2.0f},
                        {{1.0f, 0, 0}, 0.5f},   // 0.5 rounds half-even to 0
                        {{3.0f, 0, 0}, 2.0f}};  // 1.5 rounds to 2, clamped
  for (const Case& c : cases) EXPECT_FLOAT_EQ(ValueSetLookup(&Set, c.p), c.value) << c.p[0];
  EXPECT_FLOAT_EQ(ValueSetGetValue(&Set, -4, 9, 9), 0.5f);

  // The density map scales every ring: a vertical bar in cell 1 doubles its width.
  TBSpline Path;
  VerticalPath(Path, 1, 3);
  Path.Points[0].X = Path.Points[1].X = 3.5;
  Path.Calculate();
  TBarCreator_Solid Creator(&Path, 4, 0.0);
  Creator.EndRecord0.Width = Creator.EndRecord1.Width = 1.0;
  Creator.Segments = 3;
  Creator.SetDensityMap(&Set);
  auto Mesh = SupportMesh();
  Creator.Build(Mesh.get());
  double MaxR = 0;
  for (std::int32_t i = 0; i < Mesh->GetNodeCount(); ++i)
    MaxR = std::max(MaxR, std::hypot(Mesh->GetNode(i)->x - 3.5, double(Mesh->GetNode(i)->y)));
  EXPECT_NEAR(MaxR, 1.0, 1e-5);

  TValueSetHandler Handler(nullptr);
  EXPECT_EQ(Handler.Count(), 0);
  EXPECT_EQ(Handler.Get(0), nullptr);
  Handler.Add(std::make_unique<TValueSet>());
  EXPECT_EQ(ValueSetLookup(Handler.Get(0), {1, 2, 3}), 1.0f);  // empty set reads 1
}

TEST(SupportBarCreator, GeneratorOwnsValueSetHandler) {
  TSupportGenerator Generator;
  TValueSetHandler* Handler = Generator.GetValueSetHandler();
  ASSERT_NE(Handler, nullptr);
  EXPECT_EQ(Handler->Owner, Generator.GetEntityHandler());
  EXPECT_EQ(Handler->Count(), 0);
  EXPECT_EQ(Generator.GetDensityMap(), nullptr);
}
