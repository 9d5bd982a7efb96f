// ApiObject: the common base of every object the function table hands out
// as a handle.
//
// Each handle carries a live tag and a kind, so that a slot can refuse a
// null handle, a released one it still recognises, or a handle of another
// kind, and return its neutral value instead of reaching an unrelated
// method. Objects owned by another object (a surface's output mesh) are
// marked not client owned, and the destroy slots leave them alone.
// Thread safety: none; one thread per handle.
#pragma once

#include <cstdint>

enum class HandleKind : uint32_t {
  None = 0,
  Voxelizer,
  EsaMesher,
  WrapSurface,
  SkinSurface,
  PointCloudWrap,
  LevelSet,
  EdgeDecimator,
  VertexDataDecimator,
  TriangleMesher,
  QuadMesher,
  TriMesh,
  QuadMesh,
};

class ApiObject {
 public:
  static constexpr uint32_t kLiveTag = 0x4F5A4931u;  // "OZI1"

  explicit ApiObject(HandleKind kind) : kind_(kind) {}
  ApiObject(const ApiObject& other) : kind_(other.kind_) {}
  ApiObject& operator=(const ApiObject&) { return *this; }
  virtual ~ApiObject() { tag_ = 0; }

  HandleKind Kind() const { return kind_; }
  bool IsLive() const { return tag_ == kLiveTag; }
  bool ClientOwned() const { return clientOwned_; }
  void SetClientOwned(bool owned) { clientOwned_ = owned; }

 private:
  uint32_t tag_ = kLiveTag;
  HandleKind kind_;
  bool clientOwned_ = true;
};
