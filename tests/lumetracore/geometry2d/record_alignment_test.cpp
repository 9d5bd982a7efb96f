// The records of the planar kernels keep their members naturally aligned:
// the kernels bind coordinates and links to references (ComparePoints,
// the number universe's operands), which is undefined behaviour on a
// member that a packed record places at an unaligned offset.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "Unit_DGraphContainer.h"
#include "Unit_DGraphTypes.h"
#include "Unit_LSI_LineListNodeHeap.h"
#include "Unit_NUGraphTypes.h"
#include "Unit_NULSI_EventHeap.h"
#include "Unit_NULSI_EventListNodeHeap.h"
#include "Unit_NU_Universe64.h"
#include "Unit_PlanarGraphContainerImpl.h"

namespace {

struct AlignmentCase {
  const char* Member;
  std::size_t RecordAlign;
  std::size_t Offset;
  std::size_t MemberAlign;
};

#define MEMBER_CASE(Record, Field) \
  AlignmentCase { #Record "::" #Field, alignof(Record), offsetof(Record, Field), alignof(decltype(Record::Field)) }

TEST(PlanarRecordAlignment, EveryMemberSitsAtItsNaturalAlignment) {
  const AlignmentCase cases[] = {
      MEMBER_CASE(TDGraphPoint, X),           MEMBER_CASE(TDGraphPoint, Y),
      MEMBER_CASE(TDGraphLineData, PMin),     MEMBER_CASE(TDGraphLineData, Dx),
      MEMBER_CASE(TDGraphLineData, Direction), MEMBER_CASE(TDGraphLineData, Flag),
      MEMBER_CASE(TNumberUniverseZ, words),   MEMBER_CASE(TNumberUniverseZ, sign),
      MEMBER_CASE(TNumberUniverseQ, den),     MEMBER_CASE(TNumberUniverseQ, sign),
      MEMBER_CASE(TNUCoordType, approx),      MEMBER_CASE(TNUCoordType, exact),
      MEMBER_CASE(TNUGraphPoint, X),          MEMBER_CASE(TNUGraphPoint, Y),
      MEMBER_CASE(TNUGraphLineData, PMin),    MEMBER_CASE(TNUGraphLineData, Dx),
      MEMBER_CASE(TNUGraphLineData, Flag),    MEMBER_CASE(TNULSIEvent, X),
      MEMBER_CASE(TNULSIEvent, Tag),          MEMBER_CASE(TNULSIEventListNode, Next),
      MEMBER_CASE(TLSIlineListNode, Next),    MEMBER_CASE(TPlanarGraphLine, P1),
      MEMBER_CASE(TGraphTriangle, Lines),
  };
  for (const AlignmentCase& c : cases) {
    SCOPED_TRACE(c.Member);
    EXPECT_GE(c.RecordAlign, c.MemberAlign);
    EXPECT_EQ(c.Offset % c.MemberAlign, 0u);
  }
}

// Points handed out by the double container (element heaps of 256, sizes
// rounded to pointer alignment) are compared through references to their
// coordinates; every one of them must be aligned, whatever its slot.
TEST(PlanarRecordAlignment, ContainerPointsAreAligned) {
  TDGraphContainer graph(1e-5, true);
  for (std::int32_t i = 0; i < 600; ++i) {
    std::int32_t index = -1;
    ASSERT_TRUE(graph.AddPoint(0.5 * i, 0.25 * (i % 7), i, index));
    const TDGraphPoint* p = graph.GetPoint(index);
    const std::uintptr_t x = reinterpret_cast<std::uintptr_t>(p) + offsetof(TDGraphPoint, X);
    ASSERT_EQ(x % alignof(double), 0u) << "point " << i;
    ASSERT_EQ(graph.ComparePoints(*p, *p), 0);
  }
}

}  // namespace
