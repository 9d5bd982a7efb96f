// TOGLdrawableInstanced: one primitive drawn many times, each instance with
// its own matrix (16 singles) and colour (4 bytes), held in two buffer units.
// Its enabled-arrays mask reads normals as 1 and instance colours as 32 and is
// set from normals 1 and instance colours 2.
// Thread safety: none.
#pragma once

#include "Unit_OGLdrawable.h"

class TOGLdrawableInstanced : public TOGLdrawableEnhanced {
 public:
  static constexpr std::int32_t amInstanceColoursRead = 32;
  static constexpr std::int32_t amInstanceColoursSet = 2;

  TOGLdrawableInstanced(std::int32_t Primitive, std::int32_t VertexCount);
  TOGLdrawableInstanced(std::int32_t Primitive, std::int32_t VertexCount, std::int32_t IndexCount);
  // Asserts that Source is a TOGLdrawableInstanced.
  explicit TOGLdrawableInstanced(const TOGLdrawable* Source);
  ~TOGLdrawableInstanced() override;

  std::int32_t GetEnabledArrays() const override;
  void SetEnabledArrays(std::int32_t Mask) override;

  // New instance units for Capacity instances (replacing the old ones).
  void AllocateInstances(std::int32_t Capacity);
  void EnableInstanceColours(bool Value);

  void Render() override;
  void BuildLayout() override;

  std::int32_t InstanceCapacity = 0;
  std::int32_t FirstInstance = 0;
  std::int32_t InstanceCount = 0;
  TOGLmemoryUnit* InstanceMatrices() const { return _instanceMatrices; }
  TOGLmemoryUnit* InstanceColours() const { return _instanceColours; }
  bool InstanceColoursEnabled() const { return _instanceColoursEnabled; }

 private:
  TOGLmemoryUnit* _instanceMatrices = nullptr;
  TOGLmemoryUnit* _instanceColours = nullptr;
  bool _instanceColoursEnabled = false;
};
