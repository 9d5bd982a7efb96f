// The slice-file kinds that library start-up registers.
#include <gtest/gtest.h>

#include <memory>

#include "Unit_FastMemoryStream.h"
#include "Unit_QGS_SliceExporter_USF.h"
#include "Unit_QGS_SliceFile.h"
#include "lumetracore.h"

// Checks that creating a context registers the slice-file kinds 5 and 1, then uses the registered
// entry for 5 to read back a file written in memory.
TEST(SliceFileKinds, StartUpRegistersUSFAndSLI) {
  void* context = nullptr;
  ASSERT_EQ(lumetracore_createcontext(&context), 0);
  TQGS_SliceFileClassEntry* usf = SliceFileRegistry()->FindClass(5);
  ASSERT_NE(usf, nullptr);
  ASSERT_NE(SliceFileRegistry()->FindClass(1), nullptr);
  EXPECT_EQ(SliceFileRegistry()->FindClass(1)->SliceFileClass->ClassID(), 1);

  // The registered constructor reads a written file.
  auto stream = std::make_unique<TFastMemoryStream>(65536);
  {
    TQGS_SliceExporter_USF writer(stream.get(), false, 2, 0.001f, 1);
    writer.SetLayerZ(1.5f);
    writer.Finish();
  }
  // The writer leaves the position behind its output, so reading has to start from 0 again.
  stream->SetPosition(0);
  // After release() the unique_ptr no longer frees the stream; the raw pointer goes to Create.
  auto file = usf->SliceFileClass->Create(stream.release(), true, nullptr, nullptr);
  EXPECT_EQ(file->GetClassID(), 5);
  EXPECT_EQ(file->GetLayerCount(), 2);
  EXPECT_EQ(file->GetLayerZ(0), 1.5f);
  EXPECT_EQ(lumetracore_releaseinstance(context), 0);
}
