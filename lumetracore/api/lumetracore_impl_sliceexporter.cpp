#include "lumetracore_impl_sliceexporter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "Unit_QGS_SliceExporter_USF.h"
#include "Unit_UniCode.h"
#include "lumetracore_impl_sliceobject.h"
#include "lumetracore_impl_sliceoperator.h"

namespace {

// A new file beside Target under a fresh name (never an existing file),
// removed again unless Commit renames it onto Target.
class TSiblingFileStream : public TUniCodeFileStream {
 public:
  static std::unique_ptr<TSiblingFileStream> Create(const std::string& target) {
    std::random_device random;
    for (int attempt = 0; attempt < 64; ++attempt) {
      const std::string name = target + ".part" + std::to_string(random() % 1000000000u);
      const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
      if (fd >= 0) return std::unique_ptr<TSiblingFileStream>(new TSiblingFileStream(name, fd, target));
      if (errno != EEXIST) break;
    }
    throw EFCreateError("Unable to create file \"" + target + "\"");
  }
  ~TSiblingFileStream() override {
    if (!_committed) std::remove(FileName.c_str());
  }
  // Closes nothing itself: the caller frees the stream after Commit.
  void Commit() {
    if (std::rename(FileName.c_str(), _target.c_str()) != 0)
      throw EFCreateError("Unable to create file \"" + _target + "\"");
    _committed = true;
  }

 private:
  TSiblingFileStream(const std::string& name, int fd, std::string target)
      : TUniCodeFileStream(name, TOpenedHandle{fd}), _target(std::move(target)) {}
  std::string _target;
  bool _committed = false;
};

}  // namespace

void TLumetraCoreSliceExporter::SaveUSF(TLumetraCoreSliceObject& sliceObject, const std::string& fileName) {
  TQGS_SliceFile& file = sliceObject.SliceFile();
  const std::int32_t n = file.GetLayerCount();
  if (n < 1) throw EGeneralException("the slice object has no layers");
  if (n > SLICE_MAX_LAYER_COUNT) RaiseInvalidSliceParameter("too many layers (more than 1000000)");
  if (n >= 2) {
    // The least height is the single nearest 0.0001 (just below it), which
    // a caller asks for as 1e-4; the two z values are singles, each rounded
    // by up to half their spacing, so their difference may miss it by one.
    const float z0 = file.GetLayerZ(0), z1 = file.GetLayerZ(1), h = z1 - z0;
    const float far = std::max(std::fabs(z0), std::fabs(z1));
    const double slack = std::isfinite(far) ? static_cast<double>(std::nextafter(far, INFINITY) - far) : 0.0;
    if (!(h > 0.0f && static_cast<double>(h) + slack >= static_cast<double>(0.0001f)))
      RaiseInvalidSliceParameter("invalid layer height");
  }
  // Every layer keeps its own height: the file holds the object's layers one to one.
  std::vector<float> heights(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    heights[static_cast<std::size_t>(i)] = file.GetLayerZ(i);
    if (!std::isfinite(heights[static_cast<std::size_t>(i)])) RaiseInvalidSliceParameter("invalid z range");
  }

  auto stream = TSiblingFileStream::Create(fileName);
  {
    TQGS_SliceExporter_USF writer(stream.get(), false, n, 0.001f, 1);
    for (std::int32_t i = 0; i < n; ++i) writer.ExportLayer(&file, i, heights[static_cast<std::size_t>(i)]);
    writer.Finish();
  }
  stream->Commit();
}

LumetraCoreResult lumetracore_sliceexporter_saveusf(LumetraCore_SliceExporter pSliceExporter,
                                                    LumetraCore_SliceObject pSliceObject, const char* pFileName) {
  return InstanceCall(pSliceExporter, [&] {
    TLumetraCoreSliceObject& sliceObject = RequireHandle<TLumetraCoreSliceObject>(pSliceObject);
    CheckPointer(pFileName);
    TLumetraCoreSliceExporter& exporter = RequireInstance<TLumetraCoreSliceExporter>(pSliceExporter);
    exporter.SaveUSF(sliceObject, pFileName);
  });
}
