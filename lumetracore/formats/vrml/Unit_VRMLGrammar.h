// The grammar that drives the VRML reader: node types, each with its fields
// and their VRML field types. TVRMLGrammar_VRML20 holds the VRML 2.0 subset
// the mesh import understands (NavigationInfo, Transform, Group, Collision,
// Switch, Shape, Appearance, Material, IndexedFaceSet, Coordinate, Color,
// Normal, TextureCoordinate, ImageTexture); every other node type is skipped
// by the reader. Names match exactly (case-sensitive).
// DefaultNodeTypeForField gives the node type a USE stands for when it is
// the value of that field ("coord" -> "Coordinate", ...; "" when none).
// Threads: read-only after construction, safe to share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Unit_VRMLSceneFields.h"

struct TVRMLGrammarField {
  TVRMLFieldType FieldType;
  std::string Name;
};

class TVRMLGrammarNode {
 public:
  explicit TVRMLGrammarNode(std::string Name) : Name(std::move(Name)) {}
  void AddField(const std::string& FieldName, TVRMLFieldType FieldType) { Fields.push_back({FieldType, FieldName}); }
  // Null when the node type has no field of that name.
  const TVRMLGrammarField* FindField(const std::string& FieldName) const;

  std::string Name;
  std::vector<TVRMLGrammarField> Fields;
};

class TVRMLGrammar {
 public:
  virtual ~TVRMLGrammar() = default;
  TVRMLGrammarNode* AddNode(const std::string& Name);
  // Null when unknown.
  const TVRMLGrammarNode* FindNode(const std::string& Name) const;
  static std::string DefaultNodeTypeForField(const std::string& FieldName);

 private:
  std::vector<std::unique_ptr<TVRMLGrammarNode>> _nodes;
};

class TVRMLGrammar_VRML20 : public TVRMLGrammar {
 public:
  TVRMLGrammar_VRML20();
};
