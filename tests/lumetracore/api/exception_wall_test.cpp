// The exception wall, the live-instance registry and the argument helpers,
// with a test instance kind of our own behind the real exports.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "lumetracore_impl_context.h"

namespace {

// Has the mesh interface as well as the common base, so it passes a check for a mesh where a
// context's handle fails.
class TTestInstance : public TLumetraCoreBase, public ILumetraCoreMesh {
 public:
  explicit TTestInstance(std::shared_ptr<TQCContext> context) : TLumetraCoreBase(std::move(context)) {}
};

struct LastError {
  int32_t code;
  bool hasError;
  std::string text;
};

// The returned code is that of the reading call itself, not of the stored failure. The needed
// length excludes the terminating zero, so it gives the string its exact size.
LastError ReadLastError(void* handle) {
  uint8_t has = 9;
  uint32_t needed = 0;
  char buffer[256] = {};
  const int32_t code = lumetracore_getlasterror(&has, handle, sizeof buffer, &needed, buffer);
  return {code, has == 1, std::string(buffer, needed)};
}

}  // namespace

TEST(LumetraCoreWall, EachExceptionKindBecomesItsCodeAndText) {
  TTestInstance instance(std::make_shared<TQCContext>());
  void* h = instance.Handle();
  EXPECT_EQ(ReadLastError(h).hasError, false);

  struct Case {
    // Lambdas without captures convert to plain function pointers, which lets each row throw a
    // different type.
    void (*raise)();
    int32_t code;
    const char* text;
  };
  // A coded exception keeps its code and has an empty text; the other kinds become 6. The coded
  // rows follow rows with a text, so a text left over from the row before would show. The
  // bad_alloc text is whatever the standard library's what() returns, so that row depends on the
  // library in use.
  const Case cases[] = {
      {[] { throw EGeneralException("tried to normalize Zero vector"); }, 6, "tried to normalize Zero vector"},
      {[] { throw ELumetraCoreException(10); }, 10, ""},
      {[] { throw std::runtime_error("plain standard error"); }, 6, "plain standard error"},
      {[] { throw std::bad_alloc(); }, 6, "std::bad_alloc"},
      {[] { throw ELumetraCoreException(3); }, 3, ""},
      {[] { throw 42; }, 6, "Unhandled Exception"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InstanceCall(h, c.raise), c.code);
    const LastError e = ReadLastError(h);
    EXPECT_EQ(e.code, 0);
    EXPECT_TRUE(e.hasError);
    EXPECT_EQ(e.text, c.text);
  }
  // Success leaves the last failure in place.
  EXPECT_EQ(InstanceCall(h, [] {}), 0);
  EXPECT_EQ(ReadLastError(h).text, "Unhandled Exception");
}

TEST(LumetraCoreWall, OnlyLiveInstancesGetTexts) {
  int foreign = 0;
  // The code still comes back for an address that is not a live instance, but there is nowhere to
  // keep the text. The check on foreign below shows that nothing was written through the pointer.
  EXPECT_EQ(InstanceCall(&foreign, [] { throw EGeneralException("x"); }), 6);
  EXPECT_EQ(InstanceCall(nullptr, [] { throw ELumetraCoreException(4); }), 4);
  EXPECT_EQ(foreign, 0);
  EXPECT_EQ(ReadLastError(&foreign).code, 4);
  EXPECT_EQ(GlobalCall([] { throw ELumetraCoreException(5); }), 5);
  EXPECT_EQ(GlobalCall([] { throw std::bad_alloc(); }), 6);
  EXPECT_EQ(GlobalCall([] { throw 1; }), 6);
}

TEST(LumetraCoreWall, KindChecksUseTheRegistry) {
  auto context = std::make_unique<TLumetraCoreContext>();
  void* released = nullptr;
  {
    // The scope destroys the instance while its address is kept, which gives the table below a
    // handle that was valid once. Inside the scope the same handle passes the check.
    TTestInstance gone(context->Context);
    released = gone.Handle();
    EXPECT_NO_THROW(RequireInstance<ILumetraCoreMesh>(released));
  }
  struct Case {
    void* handle;
    int32_t instanceCode;  // as the export's own instance
    int32_t argumentCode;  // as a handle argument of another kind
  };
  int foreign = 0;
  // Null is the one row where the two checks differ: 3 for the export's own instance, 4 for a
  // handle argument. The context's handle is live but of another kind, so it gets the same 4 as a
  // released or foreign one.
  const Case cases[] = {
      {nullptr, 3, 4},
      {released, 4, 4},
      {&foreign, 4, 4},
      {context->Handle(), 4, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlobalCall([&] { RequireInstance<ILumetraCoreMesh>(c.handle); }), c.instanceCode);
    EXPECT_EQ(GlobalCall([&] { RequireHandle<ILumetraCoreMesh>(c.handle); }), c.argumentCode);
  }
  EXPECT_EQ(GlobalCall([&] { RequireInstance<ILumetraCoreContext>(context->Handle()); }), 0);
}

TEST(LumetraCoreWall, LibraryContextLivesUntilTheLastInstance) {
  void* contextHandle = nullptr;
  ASSERT_EQ(lumetracore_createcontext(&contextHandle), 0);
  // This reference dangles once the handle is released below, so the library context is reached
  // only through the instance after that.
  auto& context = dynamic_cast<TLumetraCoreContext&>(*FindLiveInstance(contextHandle));
  auto instance = std::make_unique<TTestInstance>(context.Context);
  ASSERT_EQ(lumetracore_releaseinstance(contextHandle), 0);
  // The shared library context is still usable (the sanitizer build checks).
  instance->Context->ProgressHandler->SetProgress(50, "still here");
  EXPECT_EQ(instance->Context->SliceManager->GetEntryCount(), 0);
  // A count of 1 shows that the released context gave up its share and the instance is the last
  // owner.
  EXPECT_EQ(instance->Context.use_count(), 1);
}

TEST(LumetraCoreWall, ReleaseHonoursFreeOnRelease) {
  auto instance = std::make_unique<TTestInstance>(std::make_shared<TQCContext>());
  // With the flag off, release reports success without deleting the object. The unique_ptr still
  // owns it, so a delete inside release would free it twice.
  instance->FreeOnRelease = false;
  EXPECT_EQ(lumetracore_releaseinstance(instance->Handle()), 0);
  EXPECT_NE(FindLiveInstance(instance->Handle()), nullptr);
}

TEST(LumetraCoreWall, CodeTexts) {
  struct Case {
    int32_t code;
    const char* text;
  };
  // The texts are compared byte for byte, so trailing spaces and odd wording count. Codes without
  // a text, 0 and negative ones included, give "unknown".
  const Case cases[] = {
      {2, "functionality not implemented"},
      {10, "a calculation has been aborted"},
      {11, "The array of triangles is not valid. The length is not a multiple of nine. "},
      {12, "The MeshDX handle is not valid.  "},
      {13, "General numerical error, can be division by zero. "},
      {301, "Mesh cannot be removed. It used by an scene item."},
      {405, "General error."},
      {500, "Not all items are packed."},
      {600, "Not all items are packed."},
      {700, "Not all items are packed."},
      {0, "unknown"},
      {14, "unknown"},
      {-1, "unknown"},
  };
  for (const Case& c : cases) EXPECT_STREQ(LumetraCoreErrorText(c.code), c.text) << c.code;
  const ELumetraCoreException e(3);
  // The message combines a fixed prefix, the text for the code and the number, here 3 as "(#3)".
  EXPECT_EQ(e.Message(), "Lumetra Core functionality Error - an invalid parameter was passed (#3)");
  EXPECT_EQ(e.ErrorCode, 3);
  EXPECT_EQ(e.SupplementaryMessage, "");
}

TEST(LumetraCoreWall, ArraysOut) {
  const float data[6] = {1, 2, 3, 4, 5, 6};
  struct Case {
    uint64_t size;
    bool buffer;
    int32_t code;
    uint64_t needed;
    float first;
  };
  // A needed of 99 means the length was not written, and a first of -1 means nothing was copied. A
  // size of 9 still reports 6, the length of the data rather than of the buffer.
  const Case cases[] = {
      {0, true, 0, 6, -1},    // size 0 asks
      {5, true, 5, 99, -1},   // too small: nothing copied, needed untouched
      {6, true, 0, 6, 1},
      {9, true, 0, 6, 1},
      {6, false, 3, 99, -1},  // a size without a buffer
  };
  for (const Case& c : cases) {
    float out[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    uint64_t needed = 99;
    EXPECT_EQ(GlobalCall([&] { WriteArrayOut(data, 6, c.size, &needed, c.buffer ? out : nullptr); }), c.code);
    EXPECT_EQ(needed, c.needed);
    EXPECT_EQ(out[0], c.first);
  }
}

TEST(LumetraCoreWall, TextsOut) {
  struct Case {
    uint32_t size;
    bool needed, buffer;
    int32_t code;
    uint32_t neededOut;
    const char* text;
  };
  // Sizes count the terminating zero but the reported length does not: "hello" reports 5 and needs
  // 6. Unlike the arrays above, a buffer that is too small still gets its length reported along
  // with code 5. A neededOut of 77 means the variable was not touched.
  const Case cases[] = {
      {0, true, false, 0, 5, ""},
      {5, true, true, 5, 5, ""},  // exactly the length: no room for the zero
      {6, true, true, 0, 5, "hello"},
      {6, false, true, 0, 77, "hello"},
      {6, false, false, 3, 77, ""},
  };
  for (const Case& c : cases) {
    char buffer[8] = {};
    uint32_t needed = 77;
    // Both helpers run inside one call, so a coded exception from either becomes the row's code.
    EXPECT_EQ(GlobalCall([&] {
                uint32_t* n = c.needed ? &needed : nullptr;
                char* b = c.buffer ? buffer : nullptr;
                CheckTextOut(n, b);
                WriteTextOut("hello", c.size, n, b);
              }),
              c.code);
    EXPECT_EQ(needed, c.neededOut);
    EXPECT_STREQ(buffer, c.text);
  }
}

TEST(LumetraCoreWall, LibraryFolderIsKeptUntilTheBindingTakesIt) {
  void* context = nullptr;
  ASSERT_EQ(lumetracore_createcontext(&context), 0);
  // The folder is not tied to one context, so one left by an earlier test is taken out first and
  // dropped.
  Take3MFLibraryFolder();
  EXPECT_EQ(lumetracore_context_setdllpath(context, "lib3mf", "/opt/first"), 0);
  EXPECT_EQ(lumetracore_context_setdllpath(context, "lib3mf", "/opt/second"), 0);
  // The refused spelling must not replace the stored folder: the take below returns "/opt/second",
  // the last one accepted. Taking also empties the store, so the second take finds nothing.
  EXPECT_EQ(lumetracore_context_setdllpath(context, "Lib3mf", "/opt/third"), 3);
  EXPECT_EQ(Take3MFLibraryFolder(), "/opt/second");
  EXPECT_EQ(Take3MFLibraryFolder(), std::nullopt);
  EXPECT_EQ(lumetracore_releaseinstance(context), 0);
}
