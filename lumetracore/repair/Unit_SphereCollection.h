// TSphereCollection: balls (centre and radius, Singles) with the settings
// that say how they are sliced: Accuracy (degrees; circle segment length =
// radius x sin(Accuracy)), LayerSize (model units) and Inner (circles run
// clockwise, so the balls are cut from the region they are combined with).
//
// Records live in blocks of 128 and never move once written. The file form
// (little-endian): a 152-byte header (magic 0x2346DE53, version 1, count,
// record offset, accuracy, layer size, inner flag -1/0, 124 zero bytes) and
// count records of 32 bytes (x, y, z, radius, 16 zero bytes).
//
// CreateFromStream refuses a damaged file with one of the texts "invalid
// header", "invalid sphere collection file version", "invalid sphere count",
// "invalid sphere accuracy", "invalid sphere layersize" or "invalid sphere
// record" (a radius not above 0 or a coordinate not finite), before it
// allocates anything for the records.
// Cost: O(1) per sphere, one block transfer per file. Thread safety: none.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_GeometryFunctions.h"
#include "Unit_Matrix.h"
#include "Unit_Object.h"
#include "Unit_Stream.h"

struct TSphereRecord {
  float X;
  float Y;
  float Z;
  float Radius;
};
static_assert(sizeof(TSphereRecord) == 16);

class TSphereCollection : public TObject {
 public:
  static constexpr std::uint32_t kMagic = 0x2346DE53u;
  static constexpr std::int32_t kVersion = 1;
  static constexpr std::int32_t kHeaderSize = 152;
  static constexpr std::int32_t kRecordSize = 32;
  static constexpr std::int32_t kBlockRecords = 128;

  // Accuracy and LayerSize finite and above 0 (assertions).
  TSphereCollection(float accuracy, float layerSize, bool inner);
  // Reads a collection file from Stream's current position (Stream required).
  static std::unique_ptr<TSphereCollection> CreateFromStream(TStream* stream);

  // Radius finite and above 0 (assertion). The record stays where it is.
  TSphereRecord* AddSphere(const TVector3f& centre, float radius);
  // Null outside 0..Count-1.
  TSphereRecord* GetSphere(std::int32_t index) const;
  std::int32_t GetCount() const { return _count; }
  std::int32_t GetBlockCount() const { return static_cast<std::int32_t>(_blocks.size()); }
  // Box of the cubes centre +- radius; all zero without spheres.
  void GetOutbox(TOutbox& box) const;
  void SaveToStream(TStream* stream) const;

  float GetAccuracy() const { return _accuracy; }
  float GetLayerSize() const { return _layerSize; }
  bool GetInner() const { return _inner; }

 private:
  std::vector<std::unique_ptr<TSphereRecord[]>> _blocks;
  TSphereRecord* _currentBlock = nullptr;
  std::int32_t _currentBlockCount = kBlockRecords;
  std::int32_t _count = 0;
  float _accuracy;
  float _layerSize;
  bool _inner;
};
