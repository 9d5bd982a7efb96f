/*
 * Holds the table of VRML 2.0 node types and the value type of each of their fields, filled once
 * by the TVRMLGrammar_VRML20 constructor. A lookup goes in two steps: FindNode by type name, then
 * FindField on the node it returns. Both compare exact, case-sensitive names in order of insertion
 * and give null for an unknown name.
 */
#include "Unit_VRMLGrammar.h"

#include <utility>

const TVRMLGrammarField* TVRMLGrammarNode::FindField(const std::string& FieldName) const {
  // The result points into Fields, so it must not be used after the node is gone.
  for (const TVRMLGrammarField& f : Fields)
    if (f.Name == FieldName) return &f;
  return nullptr;
}

TVRMLGrammarNode* TVRMLGrammar::AddNode(const std::string& Name) {
  // Nodes are held by pointer, so the address returned stays valid while the list grows. Names are
  // not checked for duplicates: a second node of the same name is stored, but FindNode keeps
  // returning the first.
  _nodes.push_back(std::make_unique<TVRMLGrammarNode>(Name));
  return _nodes.back().get();
}

const TVRMLGrammarNode* TVRMLGrammar::FindNode(const std::string& Name) const {
  for (const auto& n : _nodes)
    if (n->Name == Name) return n.get();
  return nullptr;
}

// Maps a field name to a node type name, with an empty result when there is no entry. The name
// need not be a registered node: "Geometry" is not among those added by the constructor below, so
// callers must allow for null from FindNode.
std::string TVRMLGrammar::DefaultNodeTypeForField(const std::string& FieldName) {
  static const std::pair<const char*, const char*> kDefaults[] = {
      {"coord", "Coordinate"}, {"material", "Material"}, {"texCoord", "TextureCoordinate"},
      {"color", "Color"},      {"normal", "Normal"},     {"texture", "ImageTexture"},
      {"children", "Group"},   {"appearance", "Appearance"}, {"geometry", "Geometry"}};
  for (const auto& d : kDefaults)
    if (FieldName == d.first) return d.second;
  return std::string();
}

TVRMLGrammar_VRML20::TVRMLGrammar_VRML20() {
  struct TEntry {
    const char* Name;
    TVRMLFieldType Type;
  };
  // Creates the node first and then adds its fields through the returned pointer, in the order
  // listed.
  auto add = [this](const char* node, std::initializer_list<TEntry> fields) {
    TVRMLGrammarNode* n = AddNode(node);
    for (const TEntry& f : fields) n->AddField(f.Name, f.Type);
  };
  add("NavigationInfo", {{"set_bind", vftSFBool},
                         {"avatarSize", vftMFFloat},
                         {"headlight", vftSFBool},
                         {"speed", vftSFFloat},
                         {"type", vftMFString},
                         {"visibilityLimit", vftSFFloat},
                         {"isBound", vftSFBool}});
  add("Transform", {{"center", vftSFVec3f},
                    {"children", vftMFNode},
                    {"rotation", vftSFRotation},
                    {"scale", vftSFVec3f},
                    {"scaleOrientation", vftSFRotation},
                    {"translation", vftSFVec3f},
                    {"bboxCenter", vftSFVec3f},
                    {"bboxSize", vftSFVec3f}});
  add("Group", {{"children", vftMFNode}, {"bboxCenter", vftSFVec3f}, {"bboxSize", vftSFVec3f}});
  add("Collision", {{"children", vftMFNode},
                    {"collide", vftSFBool},
                    {"bboxCenter", vftSFVec3f},
                    {"bboxSize", vftSFVec3f},
                    {"proxy", vftSFNode},
                    {"collideTime", vftSFTime}});
  // The children of a Switch are under "choice", not "children", so code that walks grouping nodes
  // has to treat it separately.
  add("Switch", {{"choice", vftMFNode}, {"whichChoice", vftSFInt32}});
  add("Shape", {{"appearance", vftSFNode}, {"geometry", vftSFNode}});
  add("Appearance", {{"material", vftSFNode}, {"texture", vftSFNode}, {"textureTransform", vftSFNode}});
  add("Material", {{"ambientIntensity", vftSFFloat},
                   {"diffuseColor", vftSFColor},
                   {"emissiveColor", vftSFColor},
                   {"shininess", vftSFFloat},
                   {"specularColor", vftSFColor},
                   {"transparency", vftSFFloat}});
  // A field's type depends on its node: "color" is a single node here but a list of colours in
  // Color. Always look it up through the node, never by field name alone.
  add("IndexedFaceSet", {{"color", vftSFNode},
                         {"coord", vftSFNode},
                         {"normal", vftSFNode},
                         {"texCoord", vftSFNode},
                         {"ccw", vftSFBool},
                         {"colorIndex", vftMFInt32},
                         {"colorPerVertex", vftSFBool},
                         {"convex", vftSFBool},
                         {"coordIndex", vftMFInt32},
                         {"creaseAngle", vftSFFloat},
                         {"normalIndex", vftMFInt32},
                         {"normalPerVertex", vftSFBool},
                         {"solid", vftSFBool},
                         {"texCoordIndex", vftMFInt32}});
  // "point" holds triples here and pairs in TextureCoordinate, so the type found decides how many
  // numbers make up one element.
  add("Coordinate", {{"point", vftMFVec3f}});
  add("Color", {{"color", vftMFColor}});
  add("Normal", {{"vector", vftMFVec3f}});
  add("TextureCoordinate", {{"point", vftMFVec2f}});
  add("ImageTexture", {{"url", vftMFString}, {"repeatS", vftSFBool}, {"repeatT", vftSFBool}});
}
