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

#include "Unit_QGS_LayerMap.h"
#include "Unit_QGS_SliceExporter_USF.h"
#include "Unit_UniCode.h"
#include "lumetracore_impl_sliceobject.h"
#include "lumetracore_impl_sliceoperator.h"

namespace {

constexpr float kLayerMapResolution = 0.0001f;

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
  const float h = file.GetLayerZ(1) - file.GetLayerZ(0);
  TOutbox box;
  file.GetOutbox(box);
  const float zMin = box.Lower[2];
  float zMax = box.Upper[2];
  if (!(static_cast<double>(h) >= 0.0001)) RaiseInvalidSliceParameter("invalid layer height");
  if (!std::isfinite(h) || !std::isfinite(zMin) || !std::isfinite(zMax)) RaiseInvalidSliceParameter("invalid z range");
  if (zMin + h > zMax) zMax = zMin + h;
  const float layers = std::ceil((zMax - zMin) / h);
  if (!(layers <= SLICE_MAX_LAYER_COUNT)) RaiseInvalidSliceParameter("too many layers (more than 1000000)");
  const std::int32_t n = std::max(1, static_cast<std::int32_t>(layers));

  auto stream = TSiblingFileStream::Create(fileName);
  {
    TQGS_SliceExporter_USF writer(stream.get(), false, n, 0.001f, 1);
    const std::unique_ptr<TQGS_LayerMap> map(TQGS_LayerMap::CreateFromSliceFile(&file, nullptr, kLayerMapResolution));
    for (std::int32_t i = 0; i < n; ++i) {
      const float z = static_cast<float>(i + 1) * h + zMin;
      writer.ExportLayer(&file, map->FindLayerIndex(z), z);
    }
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
