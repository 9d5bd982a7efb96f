/*
 * Drives two dynamically loaded native libraries to turn sliced models into a support graph, and
 * converts their result codes and callbacks into C++ exceptions. Construction loads both
 * libraries; Initialize then hands the slice library's handle to the support library and creates
 * Context, which the later calls work on. Models are built on LayerStack and kept in two lists,
 * whose handles SetModelData passes to the context before Calculate runs. A failure raised inside
 * a library call is parked, in _pendingAssert or in the progress data, and thrown once the call
 * has returned.
 */
#include "Unit_QloGraphSupportGenerator.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "Unit_Assert.h"

namespace {

constexpr const char* kModule = "Unit_QloGraphSupportGenerator";
constexpr std::int32_t kVersionLength = 1024;

// The folder of the module (shared library or program) holding this code.
std::string ModuleDirectory() {
  // The loader is asked which module contains this function's own address; with RTLD_DL_LINKMAP,
  // dladdr1 returns that module's link map, whose l_name is its path.
  Dl_info info{};
  link_map* map = nullptr;
  std::string path;
  if (dladdr1(reinterpret_cast<void*>(&ModuleDirectory), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] != 0)
    path = map->l_name;
  // The main program has an empty l_name, so when this code is linked into the executable the path
  // comes from /proc/self/exe.
  if (path.empty()) {
    std::error_code error;
    path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  }
  return std::filesystem::absolute(std::filesystem::path(path)).parent_path().string();
}

std::string VersionText(std::int32_t (*query)(char*, std::int32_t*)) {
  char buffer[kVersionLength + 1] = {};
  std::int32_t length = kVersionLength;
  query(buffer, &length);
  // The buffer is one byte longer than the length offered, so index 1024 is still valid for the
  // terminator; the clamp covers a returned length that is negative or too large. The query's
  // result is not checked: if it writes nothing, the zeroed buffer yields an empty string.
  buffer[std::clamp(length, 0, kVersionLength)] = 0;
  return buffer;
}

std::vector<std::uint64_t> Handles(const std::vector<std::unique_ptr<TFsrModel>>& models) {
  std::vector<std::uint64_t> h;
  for (const auto& m : models) h.push_back(m->Handle);
  return h;
}

}  // namespace

TGraphSupportWrapper::TGraphSupportWrapper(const std::string& fileName) {
  Load(fileName);
// Expands once per entry of FSPG_FUNCTIONS, the same list that declares the pointer slots in the
// class, so a function added there is both declared and resolved.
#define FSPG_BINDING_RESOLVE(NAME, ARGS) Resolve(NAME, #NAME);
  FSPG_FUNCTIONS(FSPG_BINDING_RESOLVE)
#undef FSPG_BINDING_RESOLVE
}

extern "C" std::int32_t GraphSupportProgressCallback(std::int32_t percent, void* data) {
  auto* d = static_cast<TSupportGraphProgressData*>(data);
  if (d == nullptr) return -1;
  // After a failure neither the query nor the handler runs again, so the exception kept is the
  // first one.
  if (d->Failure) return 0;
  try {
    std::int32_t answer = -1;
    if (d->CancelQuery && d->CancelQuery()) answer = 0;
    // Progress is reported even when the query has just asked to stop. The clamp turns a percent
    // of 130 into 100.
    if (d->Progress != nullptr) d->Progress->SetProgress(std::clamp(percent, 0, 100), "");
    return answer;
  } catch (...) {
    d->Failure = std::current_exception();
    return 0;
  }
}

std::string TGraphSupportGenerator::LibraryPath(const std::string& dllDirectory, const std::string& fileName) {
  // A name containing a slash is used as it stands and dllDirectory is ignored. Otherwise
  // "/usr/lib" and "libsup_gen.so" give "/usr/lib/libsup_gen.so".
  if (fileName.find('/') != std::string::npos) return fileName;
  const std::string folder = dllDirectory.empty() || dllDirectory == "." ? ModuleDirectory() : dllDirectory;
  return (std::filesystem::path(folder) / fileName).string();
}

TGraphSupportGenerator::TGraphSupportGenerator(const std::string& dllDirectory, const std::string& supportLibraryFile,
                                               const std::string& sliceLibraryFile) {
  Wrapper = std::make_unique<TGraphSupportWrapper>(LibraryPath(dllDirectory, supportLibraryFile));
  SliceLibrary = std::make_unique<TVediVuzidozFSRLibrary>(LibraryPath(dllDirectory, sliceLibraryFile));
}

TGraphSupportGenerator::~TGraphSupportGenerator() {
  if (_initialized && !_finished) {
    try {
      Finish();
    } catch (...) {
      // Shutting down: nothing to report to.
    }
  }
  // The library must not call back into a freed generator.
  if (_initialized && Wrapper != nullptr) Wrapper->fspgSetAssertCallback(nullptr, nullptr);
  // The models were created by the stack, and the stack was given a raw pointer to SliceLibrary,
  // so each is released before what it came from.
  PartModels.clear();
  SupportModels.clear();
  LayerStack.reset();
  SliceLibrary.reset();
  Wrapper.reset();
}

void TGraphSupportGenerator::AssertCallback(const char* file, std::int32_t line, const char* condition,
                                            const char* explanation, void* user) {
  auto* self = static_cast<TGraphSupportGenerator*>(user);
  // Keeps the first assertion until a Check raises it; later ones are dropped.
  if (self == nullptr || !self->_pendingAssert.empty()) return;
  self->_pendingAssert = std::string("** Assert callback: File=") + (file ? file : "") +
                         ", Line=" + std::to_string(line) + ", Condition=" + (condition ? condition : "") +
                         ", Explanation=" + (explanation ? explanation : "");
}

// A recorded assertion wins over the code, even when the code is 0. Swapping the text out empties
// _pendingAssert before the throw, so the next Check does not raise it again.
void TGraphSupportGenerator::Check(std::int32_t code, const char* name) {
  if (!_pendingAssert.empty()) {
    std::string text;
    text.swap(_pendingAssert);
    throw EGeneralException(text);
  }
  if (code != 0) throw EGeneralException(std::string(name) + " failed with code " + std::to_string(code));
}

void TGraphSupportGenerator::Initialize() {
  Check(Wrapper->fspgInit(14, SliceLibrary->Handle, 4), "fspgInit");
  // Set before the remaining steps so that, if one of them throws, the destructor still shuts the
  // library down.
  _initialized = true;
  Check(Wrapper->fspgSetAssertCallback(&TGraphSupportGenerator::AssertCallback, this), "fspgSetAssertCallback");
  SliceLibraryVersion = VersionText(SliceLibrary->fsrGetVersionInfo);
  SupportLibraryVersion = VersionText(Wrapper->fspgGetVersionInfo);
  Check(Wrapper->fspgCreateContext(&Context), "fspgCreateContext");
}

void TGraphSupportGenerator::CreateLayerStack(std::int64_t layerThickness, std::uint64_t reserved, double scale) {
  LUM_ASSERT(SliceLibrary != nullptr, kModule);
  LayerStack = std::make_unique<TFsrLayerStack>(layerThickness, reserved, scale, SliceLibrary.get());
}

// The second argument is ignored; the thickness is set for the whole stack in CreateLayerStack.
// The returned pointer is borrowed: the list owns the model, and growing the list does not move it
// because the vector holds unique_ptrs.
TFsrModel* TGraphSupportGenerator::AddSliceFile(TQGS_SliceFile* sliceFile, std::int32_t, bool isSupportModel) {
  LUM_ASSERT(SliceLibrary != nullptr && LayerStack != nullptr, kModule);
  auto& list = isSupportModel ? SupportModels : PartModels;
  list.push_back(LayerStack->CreateModel());
  TFsrModel* model = list.back().get();
  model->LoadSliceFile(sliceFile, false, true, false, false, nullptr);
  return model;
}

void TGraphSupportGenerator::SetModelData(bool dockingMode) {
  LUM_ASSERT(LayerStack != nullptr, kModule);
  // These vectors must outlive the calls below, which get raw pointers into them. An empty list is
  // passed as null with count 0.
  const std::vector<std::uint64_t> parts = Handles(PartModels), supports = Handles(SupportModels);
  Check(Wrapper->fspgContextSetModelData(Context, LayerStack->Handle, parts.empty() ? nullptr : parts.data(),
                                         static_cast<std::int32_t>(parts.size())),
        "fspgContextSetModelData");
  const std::uint64_t* array = supports.empty() ? nullptr : supports.data();
  const auto count = static_cast<std::int32_t>(supports.size());
  if (dockingMode)
    Check(Wrapper->fspgContextSetSupportDockingModelData(Context, LayerStack->Handle, array, count),
          "fspgContextSetSupportDockingModelData");
  else
    Check(Wrapper->fspgContextSetSupportBlockingModelData(Context, LayerStack->Handle, array, count),
          "fspgContextSetSupportBlockingModelData");
}

void TGraphSupportGenerator::GetParameters(TSupportGraphParameters& parameters) {
  Check(Wrapper->fspgContextGetParameters(Context, parameters.Bytes), "fspgContextGetParameters");
}

void TGraphSupportGenerator::SetParameters(const TSupportGraphParameters& parameters) {
  Check(Wrapper->fspgContextSetParameters(Context, parameters.Bytes), "fspgContextSetParameters");
}

std::int32_t TGraphSupportGenerator::Calculate(TProgressHandler* progress, const TCancelQuery& cancelQuery) {
  TSupportGraphProgressData data;
  data.Progress = progress;
  data.CancelQuery = cancelQuery;
  const auto step = [&](float end, fspgContext c, auto function, const char* name) {
    if (progress != nullptr) progress->PushInterval(end);
    const std::int32_t code = function(c, &GraphSupportProgressCallback, &data);
    // Popped before anything below can throw, so the handler's intervals stay balanced when the
    // step fails.
    if (progress != nullptr) progress->PopInterval();
    // The callback's own exception goes first: it made the callback answer 0, so the step's code
    // could only reflect that stop.
    if (data.Failure) std::rethrow_exception(data.Failure);
    Check(code, name);
  };
  step(50, Context, Wrapper->fspgContextCalculateContactPoints, "fspgContextCalculateContactPoints");
  // Runs even if the query asked to stop during the first step, provided that step returned 0; the
  // callback then asks the query again.
  step(90, Context, Wrapper->fspgContextCalculateSupportStructure, "fspgContextCalculateSupportStructure");
  std::int32_t count = 0;
  Check(Wrapper->fspgContextGetSupportStructureCount(Context, &count), "fspgContextGetSupportStructureCount");
  return count;
}

void TGraphSupportGenerator::GetSupportStructure(std::int32_t index, TSupportGraphStructure& structure) {
  Check(Wrapper->fspgContextGetSupportStructure(Context, index, structure.Bytes), "fspgContextGetSupportStructure");
}

void TGraphSupportGenerator::GetElement(std::int32_t structureIndex, std::int32_t elementIndex,
                                        TSupportGraphElement& element) {
  Check(Wrapper->fspgContextGetSupportStructureElement(Context, structureIndex, elementIndex, element.Bytes),
        "fspgContextGetSupportStructureElement");
}

void TGraphSupportGenerator::GetElementControlPoint(std::int32_t structureIndex, std::int32_t elementIndex,
                                                    std::int32_t position, std::int32_t& pointIndex,
                                                    TSupportGraphControlPoint& point) {
  // Two lookups: the position within the element gives pointIndex, which then selects the point
  // record without naming a structure. pointIndex is already written if the second call fails.
  Check(Wrapper->fspgContextGetSupportStructureElementControlPoint(Context, structureIndex, elementIndex, position,
                                                                   &pointIndex),
        "fspgContextGetSupportStructureElementControlPoint");
  Check(Wrapper->fspgContextGetSupportStructureControlPoint(Context, pointIndex, point.Bytes),
        "fspgContextGetSupportStructureControlPoint");
}

void TGraphSupportGenerator::Finish() {
  // All three steps run; the first failure is raised afterwards.
  _finished = true;
  // _finished is already set, so a throw below does not make the destructor repeat the shutdown.
  const std::int32_t removed = Wrapper->fspgContextRemoveAllPartContactPoints(Context);
  const std::int32_t deleted = Wrapper->fspgDeleteContext(Context);
  const std::int32_t exited = Wrapper->fspgExit();
  // An assertion recorded by any of the three calls is raised here, under no function name,
  // because Check looks at the pending text first.
  Check(removed, "fspgContextRemoveAllPartContactPoints");
  Check(deleted, "fspgDeleteContext");
  Check(exited, "fspgExit");
}
