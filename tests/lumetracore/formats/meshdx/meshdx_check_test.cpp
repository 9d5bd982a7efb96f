// MeshDX_CheckInterface: the first failing test decides the result, in the
// order signature (4), required flags (5), write access (21), table (6),
// handle (2).
#include <gtest/gtest.h>

#include "Unit_MeshDX_ImplementationUtil.h"

// Several rows break more than one rule, and the result shows which test comes first. "signature
// before everything" also lacks the flag, write access, a fitting version, the table and the
// handle, yet gives 4. In "all required flags" the required value 3 needs two bits and the
// signature carries one of them, so a partial match gives 5. Version 0x2005 fails although its
// last digit is above the 2 of 0x3002.
TEST(MeshDXCheck, FirstFailingTestDecides) {
  TMeshDXTable Table{};
  int Client = 0;
  struct Case {
    const char* Name;
    std::uint32_t Signature;
    std::uint32_t Version;
    bool Handle, HasTable;
    std::uint32_t Required;
    bool Write;
    std::int32_t Result;
  };
  const std::uint32_t Good = 0x5A000002u;
  const Case Cases[] = {
      {"valid", Good, 0x3002, true, true, 2, false, 0},
      {"valid with write access", Good | kMeshDXWriteAccess, 0x3002, true, true, 2, true, 0},
      {"signature before everything", 0x5B000000u, 0x1000, false, false, 2, true, 4},
      {"missing flag before write access", 0x5A000001u, 0x3002, true, true, 2, true, 5},
      {"all required flags", 0x5A000002u, 0x3002, true, true, 3, false, 5},
      {"write access asked", Good, 0x3002, true, true, 2, true, 21},
      {"write access before the table", Good, 0x3001, false, false, 2, true, 21},
      {"minor version 1", Good, 0x3001, true, true, 2, false, 6},
      {"major version 2", Good, 0x2005, true, true, 2, false, 6},
      {"no table before the handle", Good, 0x3002, false, false, 2, false, 6},
      {"null handle", Good, 0x3002, false, true, 2, false, 2},
  };
  for (const Case& K : Cases) {
    Table.Version = K.Version;
    // The address of Client merely serves as a handle that is not null.
    const TMeshDXRecord Record{K.Signature, 0, K.Handle ? &Client : nullptr, nullptr, K.HasTable ? &Table : nullptr};
    EXPECT_EQ(MeshDX_CheckInterface(&Record, K.Required, K.Write), K.Result) << K.Name;
  }
  // A null record gives the same result as a null handle, although the handle is otherwise tested
  // last.
  EXPECT_EQ(MeshDX_CheckInterface(nullptr, 2, false), 2);
}
