// The grouped slice-file kinds that library start-up registers.
#include <gtest/gtest.h>

#include "Unit_QGS_SliceFile.h"
#include "lumetracore.h"

// Creating a context is enough for the shared registry to answer FindClass for ids 6, 10, 15 and
// 30, each entry's class reporting the id it was found under.
TEST(SliceFileKinds, StartUpRegistersTheGroupedKinds) {
  void* context = nullptr;
  ASSERT_EQ(lumetracore_createcontext(&context), 0);
  for (int id : {6, 10, 15, 30}) {
    const TQGS_SliceFileClassEntry* entry = SliceFileRegistry()->FindClass(id);
    ASSERT_NE(entry, nullptr) << id;
    EXPECT_EQ(entry->SliceFileClass->ClassID(), id);
  }
  EXPECT_EQ(lumetracore_releaseinstance(context), 0);
}
