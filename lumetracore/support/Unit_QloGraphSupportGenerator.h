// TGraphSupportGenerator: tree-shaped supports computed by the outside
// support-graph library (libsup_gen.so, binding TGraphSupportWrapper, id 34)
// on the layers of the slice-representation library (Unit_QloCommon-
// Structures). Order of use: construct (both libraries loaded), Initialize,
// CreateLayerStack, AddSliceFile per part and support model, parameters
// (GetParameters / SetParameters), SetModelData, Calculate, then the result
// readers, Finish.
//
// Both libraries are loaded by absolute path: from DllDirectory, or when it
// is "" or "." from the folder of the module that holds this code (the mesh
// library; a test program in the tests); the process's search path is
// never changed. Every result code of the support-graph library is checked
// ("<function> failed with code <n>"). The library's failed checks arrive
// through the assertion callback, which records "** Assert callback: File=
// <f>, Line=<n>, Condition=<c>, Explanation=<e>" and returns; the text is
// raised once the library call has come back. The progress callback never
// lets an exception into the library either: it records it, asks the
// library to stop and the exception is raised after the call.
// Calculate: contact points fill the caller's range to 50 %, the structures
// to 90 % (no progress handler: nothing reported); a cancel answer stops the
// library's step, the structures made so far are returned.
// Destruction shuts the context and the library down unless Finish ran,
// then frees the models, the stack and both libraries in that order.
// Threads: one generator per thread; the library itself is process-wide.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Unit_QloCommonStructures.h"
#include "sup_gen.h"

class TQGS_SliceFile;

// A record exchanged with the library: Size bytes read and written at the
// offsets the library defines.
template <std::size_t Size>
struct TSupportGraphRecord {
  unsigned char Bytes[Size] = {};
  template <class T>
  T Get(std::size_t offset) const {
    static_assert(std::is_trivially_copyable<T>::value, "plain field");
    T v;
    std::memcpy(&v, Bytes + offset, sizeof v);
    return v;
  }
  template <class T>
  void Set(std::size_t offset, T v) {
    std::memcpy(Bytes + offset, &v, sizeof v);
  }
};

using TSupportGraphParameters = TSupportGraphRecord<FSPG_PARAMETERS_SIZE>;

struct TSupportGraphStructure : TSupportGraphRecord<FSPG_STRUCTURE_SIZE> {
  std::int32_t ElementCount() const { return Get<std::int32_t>(76); }
};

struct TSupportGraphElement : TSupportGraphRecord<FSPG_ELEMENT_SIZE> {
  std::int32_t ControlPointCount() const { return Get<std::int32_t>(56); }
};

struct TSupportGraphControlPoint : TSupportGraphRecord<FSPG_CONTROL_POINT_SIZE> {
  double X() const { return Get<double>(8); }
  double Y() const { return Get<double>(16); }
  double Z() const { return Get<double>(24); }
  // Elements ending and starting at the point.
  std::int32_t EndingCount() const { return Get<std::int32_t>(48); }
  std::int32_t StartingCount() const { return Get<std::int32_t>(52); }
};

class TGraphSupportWrapper : public TDynamicLibraryWrapper {
 public:
  explicit TGraphSupportWrapper(const std::string& fileName);
  static std::int32_t LibraryID() { return 34; }

#define FSPG_BINDING_SLOT(NAME, ARGS) NAME##_t NAME = nullptr;
  FSPG_FUNCTIONS(FSPG_BINDING_SLOT)
#undef FSPG_BINDING_SLOT
};

// The callback data of the two calculation steps.
struct TSupportGraphProgressData {
  TProgressHandler* Progress = nullptr;
  TCancelQuery CancelQuery;
  std::exception_ptr Failure;
};

// The library's progress callback: -1 go on, 0 stop (asked by the cancel
// query, or after a failure of the handler or the query, kept in Data).
extern "C" std::int32_t GraphSupportProgressCallback(std::int32_t percent, void* data);

class TGraphSupportGenerator : public TObject {
 public:
  TGraphSupportGenerator(const std::string& dllDirectory, const std::string& supportLibraryFile,
                         const std::string& sliceLibraryFile);
  ~TGraphSupportGenerator() override;
  TGraphSupportGenerator(const TGraphSupportGenerator&) = delete;
  TGraphSupportGenerator& operator=(const TGraphSupportGenerator&) = delete;

  // Default library file names.
  static constexpr const char* SupportLibraryName = "libsup_gen.so";
  static constexpr const char* SliceLibraryName = "libqloSliceRep.so";
  // The absolute path a library is loaded from (see the top of the file).
  static std::string LibraryPath(const std::string& dllDirectory, const std::string& fileName);

  void Initialize();
  void CreateLayerStack(std::int64_t layerThickness, std::uint64_t reserved, double scale);
  TFsrModel* AddSliceFile(TQGS_SliceFile* sliceFile, std::int32_t layerThickness, bool isSupportModel);
  void SetModelData(bool dockingMode);
  void GetParameters(TSupportGraphParameters& parameters);
  void SetParameters(const TSupportGraphParameters& parameters);
  // The number of support structures.
  std::int32_t Calculate(TProgressHandler* progress, const TCancelQuery& cancelQuery);
  void GetSupportStructure(std::int32_t index, TSupportGraphStructure& structure);
  void GetElement(std::int32_t structureIndex, std::int32_t elementIndex, TSupportGraphElement& element);
  void GetElementControlPoint(std::int32_t structureIndex, std::int32_t elementIndex, std::int32_t position,
                              std::int32_t& pointIndex, TSupportGraphControlPoint& point);
  void Finish();

  TGraphSupportWrapper* GetWrapper() const { return Wrapper.get(); }
  TVediVuzidozFSRLibrary* GetSliceLibrary() const { return SliceLibrary.get(); }
  fspgContext GetContext() const { return Context; }
  // Raises the recorded assertion text, else "<Name> failed with code <n>"
  // for a nonzero Code.
  void Check(std::int32_t code, const char* name);
  // The library's assertion callback (User is the generator).
  static void AssertCallback(const char* file, std::int32_t line, const char* condition, const char* explanation,
                             void* user);

  std::unique_ptr<TGraphSupportWrapper> Wrapper;
  std::unique_ptr<TVediVuzidozFSRLibrary> SliceLibrary;
  std::string SliceLibraryVersion, SupportLibraryVersion;
  std::unique_ptr<TFsrLayerStack> LayerStack;
  std::vector<std::unique_ptr<TFsrModel>> PartModels, SupportModels;
  fspgContext Context = 0;

 private:
  std::string _pendingAssert;
  bool _initialized = false;
  bool _finished = false;
};
