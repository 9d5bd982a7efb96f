// Field values of a VRML scene node: one class per VRML 2.0 field type that
// the reader keeps a value for. Each holds the name of the grammar field it
// was read for and answers its TVRMLFieldType. Multi-value fields hold their
// values in file order (MFVec2f and SFVec2f keep z = 0; MFRotation keeps
// axis i and angle i at the same position). SFImage and SFTime have no value
// class; MFNode and SFNode values become child nodes instead.
// Threads: plain values, one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Unit_GeometryFunctions.h"

enum TVRMLFieldType : std::int32_t {
  vftMFColor = 0,
  vftMFFloat,
  vftMFInt32,
  vftMFNode,
  vftMFRotation,
  vftMFString,
  vftMFVec2f,
  vftMFVec3f,
  vftSFBool,
  vftSFColor,
  vftSFFloat,
  vftSFImage,
  vftSFInt32,
  vftSFNode,
  vftSFRotation,
  vftSFString,
  vftSFTime,
  vftSFVec2f,
  vftSFVec3f
};

class TVRMLSceneField {
 public:
  explicit TVRMLSceneField(std::string Name) : FieldName(std::move(Name)) {}
  virtual ~TVRMLSceneField() = default;
  virtual TVRMLFieldType GetFieldType() const = 0;
  std::string FieldName;
};

template <TVRMLFieldType Type, class Value>
class TVRMLSceneFieldOf : public TVRMLSceneField {
 public:
  explicit TVRMLSceneFieldOf(std::string Name, Value V = Value()) : TVRMLSceneField(std::move(Name)), Data(std::move(V)) {}
  TVRMLFieldType GetFieldType() const override { return Type; }
  Value Data;
};

struct TVRMLRotation {
  TVector3f Axis{0, 0, 1};
  float Angle = 0;
};

using TVRMLSceneField_SingleVector3f = TVRMLSceneFieldOf<vftSFVec3f, TVector3f>;
using TVRMLSceneField_SingleVector2f = TVRMLSceneFieldOf<vftSFVec2f, TVector3f>;
using TVRMLSceneField_SingleString = TVRMLSceneFieldOf<vftSFString, std::string>;
using TVRMLSceneField_SingleRotation = TVRMLSceneFieldOf<vftSFRotation, TVRMLRotation>;
using TVRMLSceneField_SingleInt32 = TVRMLSceneFieldOf<vftSFInt32, std::int32_t>;
using TVRMLSceneField_SingleColor = TVRMLSceneFieldOf<vftSFColor, TVector3f>;
using TVRMLSceneField_SingleBool = TVRMLSceneFieldOf<vftSFBool, bool>;
using TVRMLSceneField_SingleFloat = TVRMLSceneFieldOf<vftSFFloat, float>;
using TVRMLSceneField_MultiVector3f = TVRMLSceneFieldOf<vftMFVec3f, std::vector<TVector3f>>;
using TVRMLSceneField_MultiVector2f = TVRMLSceneFieldOf<vftMFVec2f, std::vector<TVector3f>>;
using TVRMLSceneField_MultiString = TVRMLSceneFieldOf<vftMFString, std::vector<std::string>>;
using TVRMLSceneField_MultiRotation = TVRMLSceneFieldOf<vftMFRotation, std::vector<TVRMLRotation>>;
using TVRMLSceneField_MultiInt32 = TVRMLSceneFieldOf<vftMFInt32, std::vector<std::int32_t>>;
using TVRMLSceneField_MultiFloat = TVRMLSceneFieldOf<vftMFFloat, std::vector<float>>;
using TVRMLSceneField_MultiColor = TVRMLSceneFieldOf<vftMFColor, std::vector<TVector3f>>;
