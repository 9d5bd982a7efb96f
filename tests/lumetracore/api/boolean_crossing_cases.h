// Booleans of a part and its moved copy: each result is a sound surface (no
// crossing or touching face pair, no two nodes at one position, closed and
// manifold, volumes adding up) or, where a case allows it, the boolean
// fails with 6 and says why. Shared by the light and the heavy tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include "repairer_results_support.h"

namespace repairtest {

struct MovedCase {
  const char* name;
  const char* file;  // null: the unit cube
  float scale;
  std::array<float, 3> offset;
  // The operations (bit 0 "add", bit 1 "sub", bit 2 "intersect") that may
  // fail with 6: a shift of a few grid units or less may leave faults that
  // cannot be resolved.
  unsigned mayFail;
};

constexpr unsigned kNoneMayFail = 0u, kSubMayFail = 2u, kIntersectMayFail = 4u;

inline void CheckMovedCase(const MovedCase& k) {
  SCOPED_TRACE(k.name);
  Fixture f;
  Handle a, b;
  LoadMoved(f, k.file, k.scale, k.offset, a, b);
  const Snapshot sa = Read(a.h), sb = Read(b.h);
  // The part depends only on its file and scale: its own crossings are
  // counted once for all the cases that move it.
  static std::map<std::pair<std::string, float>, std::size_t> partCrossings;
  const auto key = std::make_pair(std::string(k.file != nullptr ? k.file : ""), k.scale);
  auto known = partCrossings.find(key);
  if (known == partCrossings.end()) known = partCrossings.emplace(key, CrossingPairs(sa)).first;
  ASSERT_EQ(known->second, 0u) << "the operand itself crosses";
  Snapshot results[3];
  bool all = true;
  const char* operations[3] = {"add", "sub", "intersect"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(operations[i]);
    Handle out;
    const int32_t code = lumetracore_meshrepairer_boolean(f.repairer.h, &out.h, a.h, b.h, operations[i]);
    if (code != 0 && (k.mayFail >> i & 1u) != 0) {
      EXPECT_EQ(code, 6);
      EXPECT_EQ(out.h, nullptr);
      EXPECT_NE(LastText(f.repairer.h).find("boolean: "), std::string::npos) << LastText(f.repairer.h);
      all = false;
      continue;
    }
    ASSERT_EQ(code, 0) << LastText(f.repairer.h);
    results[i] = Read(out.h);
    const Snapshot& s = results[i];
    EXPECT_EQ(FaultOf(s), "");
    EXPECT_EQ(CrossingPairs(s), 0u);
    EXPECT_EQ(CoincidentNodes(s), 0u);
    EXPECT_EQ(s.ok, 1);
  }
  if (!all) return;
  const double va = sa.volume, vb = sb.volume;
  EXPECT_NEAR(results[0].volume + results[2].volume, va + vb, 1e-5 * (va + vb));
  EXPECT_NEAR(results[1].volume + results[2].volume, va, 1e-5 * va);
}

}  // namespace repairtest
