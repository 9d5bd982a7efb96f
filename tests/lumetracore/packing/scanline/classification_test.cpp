// Build-platform classification: copies turned about z and moved share a
// class; tilted or scaled copies, other mesh entries and NewClass open new
// classes; classes come back in opening order.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_QGM_MeshTreeClassification.h"
#include "packing_objects_support.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// Each call makes a separate entry for the same 3 x 2 x 1 box. Two calls therefore give equal
// geometry under different entries, which the tests use to show that the entry decides, not the
// shape.
TQGM_MeshManagerEntry* NewMesh(TTestPlatform& P) { return P.NewBox({3, 2, 1}); }

// Compares element by element with an absolute tolerance, so rotation terms near 1 and
// translations of tens of units are held to the same limit.
bool Near(const TMMatrix& A, const TMMatrix& B, float Tol) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (std::fabs(A.m[i][j] - B.m[i][j]) > Tol) return false;
  return true;
}

// Ten copies of one mesh differ only by a turn about z and a shift, so they must all land in the
// class opened by the first.
TEST(Classification, CopiesTurnedAboutZShareOneClass) {
  TTestPlatform P;
  TQGM_MeshManagerEntry* Mesh = NewMesh(P);
  TQGM_BuildPlatformClassification C;
  std::vector<TQGM_Part*> Parts;
  for (std::int32_t i = 0; i < 10; ++i) {
    // 0, 36, ..., 324 degrees: past a quarter turn the planar decomposition
    // reports scales (-1, -1, 1); those copies still belong.
    Parts.push_back(P.Add(Mesh, TurnedZ(static_cast<float>(i) * 36.0f * kPi / 180.0f, 10.0f * i, -3.0f * i)));
    C.AddPart(Parts.back(), false);
  }
  ASSERT_EQ(C.ClassCount(), 1);
  TQGM_BuildPlatformClassificationClass* K = C.GetClass(0);
  ASSERT_EQ(K->EntryCount(), 10);
  // The first member is the reference of its class, so its relative matrix has to be the identity
  // exactly, with tolerance 0.
  EXPECT_TRUE(K->GetEntry(0)->RelativeMatrix.IsIdentity(0.0f));
  for (std::int32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(K->GetEntry(i)->EntryPart, Parts[static_cast<std::size_t>(i)]);
    // RelativeMatrix maps the first copy's placement onto the member's.
    TMMatrix M = Parts[0]->Matrix;
    // The relative matrix goes on the left of the first copy's placement. The result is compared
    // within 1e-4 because turning and multiplying in float leaves rounding errors, with shifts
    // reaching 90 units.
    M.MultiplyLeft(K->GetEntry(i)->RelativeMatrix);
    EXPECT_TRUE(Near(M, Parts[static_cast<std::size_t>(i)]->Matrix, 1e-4f)) << i;
  }
  EXPECT_EQ(C.FindClassList(Mesh)->ClassCount(), 1);
  EXPECT_EQ(K->ClassData, nullptr);
}

// Each row adds an identity copy first and the described copy second, then checks whether the
// second call returns the same class as the first.
TEST(Classification, TiltScaleMeshAndNewClassDecideMembership) {
  struct Case {
    const char* name;
    TMMatrix matrix;
    bool otherMesh;
    bool newClass;
    bool joins;
  };
  TMMatrix Tilted = TMMatrix::CreateRotationAxis(TMVector::CreateXYZ(1, 0, 0), 0.3f);
  TMMatrix HalfTurn = TurnedZ(kPi, 5, 5);
  // A half turn about z has scales (-1, -1, 1), while this matrix also flips z. The sign of z
  // alone separates the row that joins from the one that must not.
  TMMatrix Mirrored = TMMatrix::CreateScaling(-1, -1, -1);
  // The scale rows bracket the tolerance: a deviation of about 5e-7 still joins, while 1e-5 opens
  // a new class, in x as well as in z.
  const Case cases[] = {
      {"moved and turned", TurnedZ(1.0f, 4, 2), false, false, true},
      {"half turn", HalfTurn, false, false, true},
      {"tilted about x", Tilted, false, false, false},
      {"scaled 1.0000005 in x", TMMatrix::CreateScaling(1.0000005f, 1, 1), false, false, true},
      {"scaled 1.00001 in x", TMMatrix::CreateScaling(1.00001f, 1, 1), false, false, false},
      {"scaled 1.00001 in z", TMMatrix::CreateScaling(1, 1, 1.00001f), false, false, false},
      {"mirrored through the origin", Mirrored, false, false, false},
      {"same geometry, other entry", TMMatrix(), true, false, false},
      {"new class asked", TMMatrix(), false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Platform and classification are made anew for each row, so the counts below start from zero.
    TTestPlatform P;
    TQGM_MeshManagerEntry* Mesh = NewMesh(P);
    TQGM_BuildPlatformClassification C;
    TQGM_BuildPlatformClassificationClass* First = C.AddPart(P.Add(Mesh, TMMatrix()), false);
    TQGM_MeshManagerEntry* Entry = c.otherMesh ? NewMesh(P) : Mesh;
    TQGM_BuildPlatformClassificationClass* Got = C.AddPart(P.Add(Entry, c.matrix), c.newClass);
    EXPECT_EQ(Got == First, c.joins);
    EXPECT_EQ(C.ClassCount(), c.joins ? 1 : 2);
    EXPECT_EQ(Got->EntryCount(), c.joins ? 2 : 1);
    if (!c.joins) {
      EXPECT_EQ(C.GetClass(1), Got);
    }
    // A tilted copy opens its class in the same list; another entry or
    // NewClass opens a list of its own, found last from then on.
    const bool SameList = !c.otherMesh && !c.newClass;
    // For the tilted copy the list of Mesh holds both classes, giving 2. With another entry, that
    // list still has only the first class. With NewClass, the list found is the newer one, which
    // holds only the new class. Both give 1.
    EXPECT_EQ(C.FindClassList(Mesh)->ClassCount(), SameList && !c.joins ? 2 : 1);
  }
}

// Two meshes are added alternately, so the order of GetClass can be told apart from an order
// grouped by mesh or by list.
TEST(Classification, NewestListIsSearchedAndOrderIsOpeningOrder) {
  TTestPlatform P;
  TQGM_MeshManagerEntry* A = NewMesh(P);
  TQGM_MeshManagerEntry* B = NewMesh(P);
  TQGM_BuildPlatformClassification C;
  TQGM_BuildPlatformClassificationClass* A0 = C.AddPart(P.Add(A, TMMatrix()), false);
  TQGM_BuildPlatformClassificationClass* B0 = C.AddPart(P.Add(B, TMMatrix()), false);
  TQGM_BuildPlatformClassificationClass* A1 = C.AddPart(P.Add(A, TurnedZ(0.5f, 1, 1)), true);
  // Same placement as A0, but A1's list is the newest for A: it joins A1.
  EXPECT_EQ(C.AddPart(P.Add(A, TurnedZ(1.5f, 0, 0)), false), A1);
  // The tilt about y fits no class, so this part opens one in the newest list for A. That list
  // then holds A1 and A2, which is why the count below is 2 and not 3: A0 stays in the older list.
  TQGM_BuildPlatformClassificationClass* A2 = C.AddPart(P.Add(A, TMMatrix::CreateRotationAxis(TMVector::CreateXYZ(0, 1, 0), 1.0f)), false);
  const TQGM_BuildPlatformClassificationClass* Expected[] = {A0, B0, A1, A2};
  ASSERT_EQ(C.ClassCount(), 4);
  for (std::int32_t i = 0; i < 4; ++i) EXPECT_EQ(C.GetClass(i), Expected[i]);
  EXPECT_EQ(A0->EntryCount(), 1);
  EXPECT_EQ(C.FindClassList(A)->ClassCount(), 2);
  // Looking up or matching null gives a plain negative answer, whereas adding a null part raises
  // an assertion.
  EXPECT_EQ(C.FindClassList(nullptr), nullptr);
  EXPECT_FALSE(A0->Matches(nullptr));
  EXPECT_THROW(C.AddPart(nullptr, false), EAssertionFailed);
  // This list was made for mesh B, so it must refuse a class whose parts use mesh A.
  TQGM_BuildPlatformClassificationClassList Wrong(B);
  EXPECT_THROW(Wrong.AddClass(A0), EAssertionFailed);
}

TEST(PartTree, TranslateOutboxAndPackingGroup) {
  TTestPlatform P;
  TQGM_MeshManagerEntry* Mesh = NewMesh(P);
  TQGM_PartGroup* Outer = P.Root.AddGroup(7);
  TQGM_PartGroup* Inner = Outer->AddGroup(8);
  TQGM_Part* A = Inner->AddPart(std::make_unique<TQGM_Part>(1, Mesh, TMMatrix::CreateTranslation(10, 0, 0)));
  TQGM_Part* B = Outer->AddPart(std::make_unique<TQGM_Part>(2, Mesh, TMMatrix()));
  // Being inside a group is not enough; without a group marked PackedAsOne the part is packed by
  // itself.
  EXPECT_EQ(A->GetPackingGroup(), nullptr);
  Inner->PackedAsOne = true;
  EXPECT_EQ(A->GetPackingGroup(), Inner);
  // With both levels marked, the outermost group wins, so A moves from Inner to Outer.
  Outer->PackedAsOne = true;
  EXPECT_EQ(A->GetPackingGroup(), Outer);
  EXPECT_EQ(B->GetPackingGroup(), Outer);
  // The lock has to be set before the move. Translate then shifts A from 10 to 11 in x and leaves
  // B at 0.
  B->MoveLock = true;
  Outer->Translate(1, 2, 3);
  EXPECT_FLOAT_EQ(A->Outbox.Lower[0], 11.0f);
  EXPECT_FLOAT_EQ(A->Outbox.Upper[2], 4.0f);
  EXPECT_FLOAT_EQ(B->Outbox.Lower[0], 0.0f);
  TOutbox Box;
  Outer->GetOutbox(Box);
  EXPECT_FLOAT_EQ(Box.Lower[0], 0.0f);
  // The mesh is 3 wide, so A reaches 10 + 1 + 3 = 14, while the locked B sets the lower end at 0.
  EXPECT_FLOAT_EQ(Box.Upper[0], 14.0f);
  auto Container = TMeshContainer::Create();
  Outer->AddToMeshContainer(Container.get());
  ASSERT_EQ(Container->GetEntryCount(), 2);
  EXPECT_EQ(Container->GetEntry(0)->GetMeshEntry(), Mesh);  // sub-groups first
  // Both parts share one mesh, so the mesh check above cannot tell them apart. The x shift of 11
  // proves that entry 0 is A from the sub-group.
  EXPECT_FLOAT_EQ(Container->GetEntry(0)->GetMatrix().m[0][3], 11.0f);
}

}  // namespace
