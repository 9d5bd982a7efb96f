/*
 * Turns a VRML 2.0 scene into one triangle mesh. CreateFromFile and CreateFromStream set up an
 * import object whose Run parses the scene and walks its node tree, multiplying the transforms on
 * the way down. Each Shape is built as a scratch mesh, its polygons split into triangles with
 * their texture coordinates and colours, and then appended to a gathered mesh. Only when the walk
 * is over is the gathered mesh scaled, its coinciding nodes joined and the whole copied into the
 * result. Node tags hold node indices throughout, and the edge table, the corner lookup and the
 * joining rely on that.
 */
#include "Unit_QGM_Mesh_VRML.h"

#include <cmath>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_CrashLogger.h"
#include "Unit_FastPointerList.h"
#include "Unit_Matrix.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_MeshInformation_TexCoords.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_NodePairEdges.h"
#include "Unit_QGM_PolygonFaceTriangulation.h"
#include "Unit_QGM_QuadrangleTriangulation.h"
#include "Unit_QGM_ReadResultCheck.h"
#include "Unit_UniCode.h"
#include "Unit_VRMLException.h"
#include "Unit_VRMLScene.h"

namespace {

constexpr const char* kModule = "Unit_QGM_Mesh_VRML";
constexpr std::int32_t kLogCode = 4096;
constexpr std::int32_t kLogSeverity = 3;
// Points and nodes a file may add through USE beyond what it spells out: a
// chain of DEF and USE doubling at each step stays bounded.
constexpr std::int64_t kInstanceBudget = std::int64_t{1} << 24;

// Floor(c·255) per channel, red lowest; a channel above 1 carries into the
// next byte, the word keeps 24 bits. A value within 1/1000 below a whole
// number counts as that number: k / 255 written with six decimals can lie
// just below k / 255 (2 / 255 as 0.007843), and must read back as k.
std::uint32_t ColourWord(const TVector3f& c) {
  constexpr float kWrittenRounding = 1e-3f;
  auto channel = [](float v) {
    const float s = v * 255.0f + kWrittenRounding;
    // Written as a positive range test so that NaN fails it too and counts as 0, like infinities;
    // the bound also keeps the cast to a 64-bit integer in range.
    if (!(s > -1e9f && s < 1e9f)) return std::int64_t{0};
    return static_cast<std::int64_t>(std::floor(s));
  };
  // Example: (1, 0.5, 0) gives 255 + 256 * 127 = 32767, that is 0x007FFF. A red of 2 gives 510 =
  // 0x1FE, so red keeps 0xFE and green gains 1.
  const std::int64_t word = channel(c[0]) + 256 * channel(c[1]) + 65536 * channel(c[2]);
  return static_cast<std::uint32_t>(word & 0xFFFFFF);
}

// The part after the last slash, backslash or colon: "maps\wood.png" gives "wood.png". A name
// ending in a separator gives an empty string, which ConvertShape takes as no texture.
std::string FileNamePart(const std::string& name) {
  const std::size_t p = name.find_last_of("/\\:");
  return p == std::string::npos ? name : name.substr(p + 1);
}

// Guards the texture and colour indices, which come straight from the file. AddPolygon calls it
// outside its try block, so a bad index ends the whole import, while a failed triangulation costs
// only that polygon.
template <class T>
const T& At(const std::vector<T>& list, std::int64_t index) {
  if (index < 0 || index >= static_cast<std::int64_t>(list.size())) throw EGeneralException("invalid array index");
  return list[static_cast<std::size_t>(index)];
}

// The last field of that name when it is of class T.
template <class T>
const T* LastFieldAs(const TVRMLSceneNode* node, const std::string& name) {
  // A later field of the same name but another class does not clear an earlier match.
  const T* found = nullptr;
  for (std::int32_t i = 0; i < node->FieldCount(); ++i)
    if (node->GetField(i)->FieldName == name)
      if (const auto* f = dynamic_cast<const T*>(node->GetField(i))) found = f;
  return found;
}

TMMatrix RotationOf(const TVRMLRotation& r, bool inverse) {
  // The matrix constructor turns the other way round for a positive angle.
  return TMMatrix::CreateRotationXYZAngle(r.Axis[0], r.Axis[1], r.Axis[2], inverse ? r.Angle : -r.Angle);
}

// The factors stand in the order of the VRML Transform definition, so a point meets the last one
// first: it is moved by -center, scaled along the scaleOrientation axes, rotated, moved back and
// translated. With center (1,0,0) and scale 2, the point (3,0,0) goes to 2, then 4, then 5.
// Changing the order changes the result.
TMMatrix TransformMatrix(const TVRMLSceneNode* node) {
  TVector3f translation{0, 0, 0}, center{0, 0, 0}, scale{1, 1, 1};
  TVRMLRotation rotation, scaleOrientation;
  // A Transform without these fields must not turn anything, so both angles start at zero.
  rotation.Angle = scaleOrientation.Angle = 0;
  if (const auto* f = LastFieldAs<TVRMLSceneField_SingleVector3f>(node, "translation")) translation = f->Data;
  if (const auto* f = LastFieldAs<TVRMLSceneField_SingleVector3f>(node, "center")) center = f->Data;
  if (const auto* f = LastFieldAs<TVRMLSceneField_SingleVector3f>(node, "scale")) scale = f->Data;
  if (const auto* f = LastFieldAs<TVRMLSceneField_SingleRotation>(node, "rotation")) rotation = f->Data;
  if (const auto* f = LastFieldAs<TVRMLSceneField_SingleRotation>(node, "scaleOrientation")) scaleOrientation = f->Data;
  TMMatrix m = TMMatrix::CreateTranslation(translation[0], translation[1], translation[2]);
  m.Multiply(TMMatrix::CreateTranslation(center[0], center[1], center[2]));
  m.Multiply(RotationOf(rotation, false));
  m.Multiply(RotationOf(scaleOrientation, false));
  m.Multiply(TMMatrix::CreateScaling(scale[0], scale[1], scale[2]));
  // Undoes the turn made before the scaling: scaleOrientation only chooses the axes of the scale
  // and leaves no rotation of its own.
  m.Multiply(RotationOf(scaleOrientation, true));
  m.Multiply(TMMatrix::CreateTranslation(-center[0], -center[1], -center[2]));
  return m;
}

// Marks edges without faces deleted and sets node tags to node indices, as
// AddMesh wants them.
void PrepareForCopy(TQGM_BasicMesh& mesh) {
  for (std::int32_t i = 0; i < mesh.GetEdgeCount(); ++i) {
    TQGM_Edge* e = mesh.GetEdge(i);
    // Such edges remain where a triangle was skipped or taken back. Marked deleted, they no longer
    // keep their end nodes in use, so nodes needed by nothing else are not copied.
    if (QGM_IsEdgeValid(e) && QGM_GetEdgeFaceCount(e) == 0) {
      e->node0 = e->node1 = QGM_DeletedNode();
      e->face0 = e->face1 = nullptr;
    }
  }
  for (std::int32_t i = 0; i < mesh.GetNodeCount(); ++i) mesh.GetNode(i)->tag = i;
}

// A node's point list and its place there: the instance (a USE of a Shape
// or group places its points again) times 2^32 plus the point index.
using TPointIdentity = std::pair<const void*, std::int64_t>;

// Nodes of the same point list, instance and index are one node: each edge
// end is moved onto the first node of its identity.
void JoinNodesOfOnePoint(TQGM_BasicMesh& mesh, const std::vector<TPointIdentity>& identity) {
  // The list runs parallel to the nodes: ConvertShape appends one identity for each node that its
  // AddMesh call copies, in the same order.
  LUM_ASSERT(static_cast<std::int32_t>(identity.size()) == mesh.GetNodeCount(), kModule);
  struct TIdentityHash {
    std::size_t operator()(const TPointIdentity& k) const {
      // The multiplier spreads the small point indices over the whole word before they are mixed
      // with the list address.
      return std::hash<const void*>()(k.first) ^ (std::hash<std::int64_t>()(k.second) * 0x9E3779B97F4A7C15ull);
    }
  };
  std::unordered_map<TPointIdentity, std::int32_t, TIdentityHash> first;
  std::vector<std::int32_t> keeper(identity.size());
  bool any = false;
  for (std::size_t i = 0; i < identity.size(); ++i) {
    // emplace leaves an existing entry alone, so the lowest node index of an identity wins:
    // identities A, B, A give the keepers 0, 1, 0.
    const auto it = first.emplace(identity[i], static_cast<std::int32_t>(i)).first;
    keeper[i] = it->second;
    any = any || keeper[i] != static_cast<std::int32_t>(i);
  }
  if (!any) return;
  for (std::int32_t i = 0; i < mesh.GetEdgeCount(); ++i) {
    TQGM_Edge* e = mesh.GetEdge(i);
    if (!QGM_IsEdgeValid(e)) continue;
    // Relies on tags being node indices, which Run sets just before. Two different ends stay
    // different, because both come from one Shape, where each node has its own point index. Nodes
    // that lose their edges stay in the mesh but are no longer used, and parallel edges are not
    // merged.
    e->node0 = mesh.GetNode(keeper[static_cast<std::size_t>(e->node0->tag)]);
    e->node1 = mesh.GetNode(keeper[static_cast<std::size_t>(e->node1->tag)]);
  }
}

// The file starts with the header and the comment this library's VRML
// writer puts there: its positions are millimetres, written exactly.
bool WrittenByThisLibrary(TStream* stream) {
  static constexpr char kStart[] = "#VRML V2.0 utf8";
  static constexpr char kMark[] = "# Created by lumetra ";
  char head[96] = {};
  const std::int64_t at = stream->Position();
  const std::int32_t got = stream->Read(head, sizeof head - 1);
  // The scene parser reads the same stream next and must find it where it was.
  stream->SetPosition(at);
  if (got <= 0) return false;
  const std::string_view text(head, static_cast<std::size_t>(got));
  if (text.rfind(kStart, 0) != 0) return false;
  // Skips CR, LF or both after the header. The position never passes the end of the text, so the
  // compare below cannot throw; a file that ends after its header simply does not match.
  std::size_t line = sizeof kStart - 1;
  while (line < text.size() && (text[line] == '\r' || text[line] == '\n')) ++line;
  return text.compare(line, sizeof kMark - 1, kMark) == 0;
}

// Searches with its own stack instead of recursion, so deep nesting cannot exhaust the call stack.
// It does not follow USE references, and it looks into the children a Switch does not choose.
bool HoldsFaceSet(const TVRMLScene& scene) {
  std::vector<const TVRMLSceneNode*> open;
  for (std::int32_t i = 0; i < scene.NodeCount(); ++i) open.push_back(scene.GetNode(i));
  while (!open.empty()) {
    const TVRMLSceneNode* node = open.back();
    open.pop_back();
    if (node->Kind == vnkIndexedFaceSet) return true;
    for (std::int32_t i = 0; i < node->ChildCount(); ++i) open.push_back(node->GetChild(i));
  }
  return false;
}

}  // namespace

// Serves a single import: the gathered mesh, the identities, the counts and the spent budget add
// up over all Shapes and are not reset, while the members for the current Shape are set anew by
// ConvertShape.
class TQGM_Mesh_VRMLFile::TImport {
 public:
  TImport(TQGM_Mesh_VRMLFile* result, TQGM_TextureDataSource* source) : _result(result), _source(source) {}
  void Run(TStream* stream, TProgressHandler* progress);

 private:
  struct TCorner {
    float U = 0, V = 0;
    std::uint32_t Colour = 0;
  };

  void Walk(const TVRMLSceneNode* node, const TMMatrix& matrix, std::int32_t depth, bool instanced);
  void Spend(std::int64_t units);
  void ConvertShape(const TVRMLSceneNode* shape, const TMMatrix& matrix);
  void AddPolygon(const std::vector<std::int32_t>& coordIndex, std::size_t pos, std::size_t n, bool reversed);
  TQGM_Edge* GetOrCreateEdge(TQGM_Node* a, TQGM_Node* b);
  void AddTriangle(TQGM_Edge* e0, TQGM_Edge* e1, TQGM_Edge* e2);

  TQGM_Mesh_VRMLFile* _result;
  TQGM_TextureDataSource* _source;
  TQGM_BasicMesh _gathered;
  // Per node of _gathered: its point list, instance and index there.
  std::vector<TPointIdentity> _identity;
  // 0 outside any USE. Points of one list join only within the same instance, as another placement
  // may lie elsewhere.
  std::int64_t _instanceId = 0;
  std::int64_t _instanceCount = 0;
  TQGM_ReadCounts _counts;
  std::int64_t _instanceSpent = 0;
  // Set by Walk at each node it visits and read by Spend, so the points of a Shape are charged
  // only when the Shape is reached through a USE.
  bool _instanced = false;
  std::unique_ptr<TQGM_BasicMesh> _shape;
  // The newest edge made for a pair of nodes of the current Shape.
  TQGM_NodePairEdges _edges;
  TFastPointerList _polygonEdges{32};

  // The Shape being converted.
  TQGM_MeshInformation_TexCoords* _texInfo = nullptr;
  TQGM_MeshInformation_ColoredNodes* _colourInfo = nullptr;
  // These pointers lead into the fields of the scene, which lives only while Run walks it. Texture
  // points are held as three-component vectors too, of which AddPolygon reads the first two.
  const std::vector<TVector3f>* _texPoints = nullptr;
  const std::vector<std::int32_t>* _texCoordIndex = nullptr;
  const std::vector<TVector3f>* _colours = nullptr;
  const std::vector<std::int32_t>* _colourIndex = nullptr;
  // One colour word per point, filled only when the colours belong to the points directly, without
  // a colorIndex.
  std::vector<std::uint32_t> _coordColours;
  std::vector<std::int32_t> _cornerSlot;  // node -> entry of _corners, -1 outside the polygon
  std::vector<TCorner> _corners;
  bool _texturesApply = false;
  bool _perFace = false, _perVertex = false, _materialColour = false;
  bool _perCoordinate = false, _perPolygon = false;
  std::uint32_t _materialWord = 0;
  std::uint32_t _faceColour = 0;
  // Position in the per-face colour lists; it also counts the polygons that add no face.
  std::int32_t _polygonCounter = 0;
  std::int32_t _textureId = 0;
};

void TQGM_Mesh_VRMLFile::TImport::Run(TStream* stream, TProgressHandler* progress) {
  // Has to come before the parsing, which consumes the stream.
  const bool ours = WrittenByThisLibrary(stream);
  {
    const TVRMLGrammar_VRML20 grammar;
    const TVRMLScene scene(stream, &grammar, progress);
    // Text that is no VRML scene, or a scene without any face set, is not
    // taken for the empty mesh; an empty face set (as written for the empty
    // mesh) or a Switch that chooses none is.
    if (!HoldsFaceSet(scene)) throw EVRMLException(kVRMLErrorNoFaceSet, "the file holds no IndexedFaceSet");
    for (std::int32_t i = 0; i < scene.NodeCount(); ++i) Walk(scene.GetNode(i), TMMatrix::Create(), 0, false);
  }
  TOutbox box{};
  _gathered.GetOutbox(box, nullptr);
  bool small = true;
  // True only when all three extents are below 1; a single longer side keeps the model at its
  // size.
  for (std::size_t k = 0; k < 3; ++k) small = small && (box.Upper[k] - box.Lower[k] < 1.0f);
  if (small && !ours) {
    const float cx = (box.Lower[0] + box.Upper[0]) * 0.5f, cy = (box.Lower[1] + box.Upper[1]) * 0.5f,
                cz = (box.Lower[2] + box.Upper[2]) * 0.5f;
    // Enlarges 1000-fold about the centre of the box, so the model grows in place: x from 0.2 to
    // 0.6 has its centre at 0.4 and becomes -199.6 to 200.4. Files of this library are left out,
    // as their positions are millimetres already.
    TMMatrix m = TMMatrix::CreateTranslation(cx, cy, cz);
    m.Multiply(TMMatrix::CreateScaling(1000, 1000, 1000));
    m.Multiply(TMMatrix::CreateTranslation(-cx, -cy, -cz));
    _gathered.Transform(&m);
  }
  if (ours) {
    // Positions written by this library are kept as written: distinct
    // vertices at one position stay apart; shapes sharing the point list
    // (USE) share its nodes.
    for (std::int32_t i = 0; i < _gathered.GetNodeCount(); ++i) _gathered.GetNode(i)->tag = i;
    // The scene is gone by now: the list addresses among the identities serve as keys for
    // comparing and are not read through.
    JoinNodesOfOnePoint(_gathered, _identity);
  } else {
    // The weld needs node edge lists only where nodes coincide: made then.
    std::unique_ptr<TQGM_Mesh_Advanced> welder = TQGM_Mesh_Advanced::CreateFromBasicMeshLazily(&_gathered, false);
    welder->MergeDuplicateNodes(false);
  }
  // Must follow the joining, which changes what the edges use, and precede AddMesh, which needs
  // the tags to be node indices again.
  PrepareForCopy(_gathered);
  _result->AddMesh(&_gathered, nullptr, false, false);
  QGM_CheckReadResult(*_result, _counts, "VRML");
}

// Charges nodes and points only when they are reached through USE; what the file spells out is
// bounded by its own length. The total runs over the whole import, and using exactly the budget is
// still accepted.
void TQGM_Mesh_VRMLFile::TImport::Spend(std::int64_t units) {
  if (!_instanced) return;
  _instanceSpent += units;
  if (_instanceSpent > kInstanceBudget)
    throw EVRMLException(kVRMLErrorInstances,
                         "USE instances add more than " + std::to_string(kInstanceBudget) + " nodes and points");
}

void TQGM_Mesh_VRMLFile::TImport::Walk(const TVRMLSceneNode* node, const TMMatrix& matrix, std::int32_t depth,
                                       bool instanced) {
  // A USE and the node it stands for each count as a level, so a Shape placed by USE inside a
  // top-level Transform is at depth 3. The limit also ends a DEF that contains a USE of itself,
  // which would otherwise recurse without end.
  if (++depth > kVRMLMaxNesting)
    throw EVRMLException(kVRMLErrorNesting,
                         "nodes nested deeper than " + std::to_string(kVRMLMaxNesting) + " levels through USE");
  // A USE stands for its DEF node, placed again under the USE's transforms.
  if (node->Reference != nullptr) {
    const std::int64_t outer = _instanceId;
    // Takes a fresh number from the running count, not the current one plus 1. A USE numbered 1
    // may contain one numbered 2; back in 1, the next gets 3, whereas adding to the current number
    // would give 2 again and join points of different placements.
    _instanceId = ++_instanceCount;
    Walk(node->Reference, matrix, depth, true);
    _instanceId = outer;
    return;
  }
  _instanced = instanced;
  Spend(1);
  switch (node->Kind) {
    case vnkTransform: {
      // Works on a copy, so siblings of this Transform still see the parent's matrix. The parent's
      // matrix stays on the left, which makes the inner transform act on the points first.
      TMMatrix inner = matrix;
      inner.Multiply(TransformMatrix(node));
      for (std::int32_t i = 0; i < node->ChildCount(); ++i) Walk(node->GetChild(i), inner, depth, instanced);
      return;
    }
    case vnkShape:
      ConvertShape(node, matrix);
      return;
    case vnkSwitch: {
      const auto* which = node->FindFieldAs<TVRMLSceneField_SingleInt32>("whichChoice");
      // A missing whichChoice, -1 or a number beyond the children selects nothing, and the Switch
      // adds no geometry.
      if (which != nullptr && which->Data >= 0 && which->Data < node->ChildCount())
        Walk(node->GetChild(which->Data), matrix, depth, instanced);
      return;
    }
    default:
      // Groups and other kinds pass the matrix on unchanged; nodes without children simply end
      // here.
      for (std::int32_t i = 0; i < node->ChildCount(); ++i) Walk(node->GetChild(i), matrix, depth, instanced);
      return;
  }
}

void TQGM_Mesh_VRMLFile::TImport::ConvertShape(const TVRMLSceneNode* shape, const TMMatrix& matrix) {
  _perFace = _perVertex = _materialColour = _perCoordinate = _perPolygon = false;
  _shape = std::make_unique<TQGM_BasicMesh>();
  // The table holds pointers to edges of the previous Shape's mesh, which was replaced just above;
  // the same holds for the two information pointers cleared next.
  _edges.Clear();
  _texInfo = nullptr;
  _colourInfo = nullptr;
  _polygonCounter = 0;
  std::string textureName;
  if (const TVRMLSceneNode* appearance = shape->FindChild("Appearance", true)) {
    if (const TVRMLSceneNode* image = appearance->FindChild("ImageTexture", true)) {
      const auto* url = image->FindFieldAs<TVRMLSceneField_MultiString>("url");
      // Only the first url counts, and only its file name: folders in it are dropped, and the
      // texture source is asked for the bare name.
      if (url != nullptr && !url->Data.empty()) textureName = FileNamePart(url->Data.front());
    }
    if (const TVRMLSceneNode* material = appearance->FindChild("Material", true)) {
      if (const auto* diffuse = material->FindFieldAs<TVRMLSceneField_SingleColor>("diffuseColor")) {
        _materialWord = ColourWord(diffuse->Data);
        _materialColour = true;
      }
    }
  }
  const TVRMLSceneNode* faceSet = shape->FindChild("IndexedFaceSet", true);
  // Shapes with another kind of geometry add neither faces nor counts.
  if (faceSet == nullptr) return;
  const auto* perVertexField = faceSet->FindFieldAs<TVRMLSceneField_SingleBool>("colorPerVertex");
  // The field defaults to TRUE in VRML when it is missing.
  const bool colorPerVertex = perVertexField == nullptr || perVertexField->Data;
  // Gives null for a missing child as well as for a missing field. A dynamic_cast of null is null
  // again, so the callers below need one test for absent and wrongly typed data.
  auto childField = [faceSet](const char* type, const char* field) -> const TVRMLSceneField* {
    const TVRMLSceneNode* child = faceSet->FindChild(type, true);
    return child != nullptr ? child->FindField(field) : nullptr;
  };
  const auto* points = dynamic_cast<const TVRMLSceneField_MultiVector3f*>(childField("Coordinate", "point"));
  const auto* coordIndex = faceSet->FindFieldAs<TVRMLSceneField_MultiInt32>("coordIndex");
  const auto* texPoints = dynamic_cast<const TVRMLSceneField_MultiVector2f*>(childField("TextureCoordinate", "point"));
  const auto* texCoordIndex = faceSet->FindFieldAs<TVRMLSceneField_MultiInt32>("texCoordIndex");
  const auto* colours = dynamic_cast<const TVRMLSceneField_MultiColor*>(childField("Color", "color"));
  const auto* colourIndex = faceSet->FindFieldAs<TVRMLSceneField_MultiInt32>("colorIndex");
  // A face set without faces adds nothing (this library writes one for an
  // empty mesh); its points count for the check of the result.
  if (coordIndex == nullptr || coordIndex->Data.empty()) {
    if (points != nullptr) _counts.Vertices += static_cast<std::int64_t>(points->Data.size());
    return;
  }
  if (points == nullptr || points->Data.empty())
    throw EVRMLException(kVRMLErrorNoCoordinates, "an IndexedFaceSet with faces but without points");
  const std::vector<std::int32_t>& indices = coordIndex->Data;
  const auto pointCount = static_cast<std::int64_t>(points->Data.size());
  // Checks all indices once, before any node is made; AddPolygon relies on it and uses them
  // without further tests. Only -1, the end of a polygon, is allowed below zero.
  for (std::int32_t v : indices)
    if (v < -1 || v >= pointCount)
      throw EVRMLException(kVRMLErrorNoCoordinates, "coordIndex " + std::to_string(v) + " outside the " +
                                                        std::to_string(pointCount) + " points");
  // Charged before the nodes are created, so that an exhausted budget stops the import before the
  // memory is spent.
  Spend(pointCount + static_cast<std::int64_t>(indices.size()));
  // Faces keep facing out under a mirroring transform, and face the other
  // way with ccw FALSE: both reverse the corner order.
  const auto* ccw = faceSet->FindFieldAs<TVRMLSceneField_SingleBool>("ccw");
  // The two reversals cancel: a mirroring matrix together with ccw FALSE keeps the order of the
  // file.
  const bool reversed = matrix.Mirrors() != (ccw != nullptr && !ccw->Data);

  _texPoints = texPoints != nullptr ? &texPoints->Data : nullptr;
  _texCoordIndex = texCoordIndex != nullptr ? &texCoordIndex->Data : nullptr;
  _colours = colours != nullptr ? &colours->Data : nullptr;
  _colourIndex = colourIndex != nullptr ? &colourIndex->Data : nullptr;

  // Without texCoordIndex the coordinate index picks the texture point, which requires one texture
  // point for each coordinate: 8 points with 6 texture points and no index get no texture.
  _texturesApply = _texPoints != nullptr && !textureName.empty() &&
                   (_texCoordIndex != nullptr || static_cast<std::int64_t>(_texPoints->size()) == pointCount);
  if (_texturesApply) {
    _texInfo = new TQGM_MeshInformation_TexCoords(_shape->GetFaceCount());
    _shape->AddInformation(_texInfo);
    TQGM_MeshInformation_TexCoordTextureInfo* texture = _texInfo->AddTexture();
    // An image that cannot be loaded is logged and the import goes on; the faces still get their
    // texture coordinates and texture id.
    try {
      texture->LoadTexture(textureName, _source);
    } catch (const std::exception& e) {
      CrashLogException(&e, kLogCode, kLogSeverity);
    }
    _textureId = texture->Id;
  }

  std::int64_t polygons = 0;
  // Each -1 ends a polygon, and a last one without -1 counts as well: 0 1 2 -1 2 3 0 makes two.
  // Empty polygons are included, which matches the way _polygonCounter runs.
  for (std::int32_t v : indices) polygons += v == -1 ? 1 : 0;
  if (!indices.empty() && indices.back() != -1) ++polygons;
  if (_colours != nullptr && _colourIndex == nullptr) {
    const auto k = static_cast<std::int64_t>(_colours->size());
    // With no colorIndex the list lengths decide what the colours belong to. Example: 8 points, 6
    // polygons and 6 colours are per polygon, even where colorPerVertex is TRUE.
    _perCoordinate = pointCount <= k;
    _perPolygon = polygons == k;
  }
  if ((_colours != nullptr && _colourIndex != nullptr) || _perCoordinate || _perPolygon) {
    // One colour per polygon but too few for the points: the polygons take
    // them, also when colours are said to be per vertex.
    if (colorPerVertex && (_colourIndex != nullptr || _perCoordinate)) {
      _perVertex = true;
    } else {
      _perFace = true;
    }
  }
  // The material colour alone is enough to need colour records; AddPolygon uses it only where
  // neither vertex nor face colours apply.
  if (_perVertex || _perFace || _materialColour) {
    _colourInfo = new TQGM_MeshInformation_ColoredNodes(_shape->GetFaceCount());
    _shape->AddInformation(_colourInfo);
  }

  _coordColours.clear();
  // Every point becomes a node, used or not, so that node index, tag and coordIndex value are the
  // same number and AddPolygon can look nodes up directly.
  for (std::int64_t i = 0; i < pointCount; ++i) {
    TVector3f p = points->Data[static_cast<std::size_t>(i)];
    matrix.TransformPoint(p[0], p[1], p[2]);
    TQGM_Node* node = _shape->AddNode();
    node->x = p[0], node->y = p[1], node->z = p[2];
    node->tag = static_cast<std::int32_t>(i);
    if (_perCoordinate) _coordColours.push_back(ColourWord((*_colours)[static_cast<std::size_t>(i)]));
  }
  // Between polygons all entries are -1; AddPolygon restores this when it is done.
  _cornerSlot.assign(static_cast<std::size_t>(pointCount), -1);

  _counts.Vertices += pointCount;
  std::size_t pos = 0;
  while (pos < indices.size()) {
    std::size_t n = 0;
    while (pos + n < indices.size() && indices[pos + n] != -1) ++n;
    if (n > 0) ++_counts.Faces;
    // A polygon of fewer than three corners (also an empty one between two
    // -1) adds no face.
    if (n >= 3) AddPolygon(indices, pos, n, reversed);
    // Skipped polygons keep their place in per-face colour lists.
    ++_polygonCounter;
    // Steps over the polygon and its -1. After a last polygon without -1 this goes one past the
    // end, which also ends the loop.
    pos += n + 1;
  }
  // Has to run before the used nodes are collected, so that edges without faces do not mark nodes
  // that AddMesh leaves out.
  PrepareForCopy(*_shape);
  // AddMesh copies the nodes valid edges use, in index order.
  std::vector<bool> used(static_cast<std::size_t>(_shape->GetNodeCount()), false);
  for (std::int32_t i = 0; i < _shape->GetEdgeCount(); ++i) {
    const TQGM_Edge* e = _shape->GetEdge(i);
    if (!QGM_IsEdgeValid(e)) continue;
    used[static_cast<std::size_t>(e->node0->tag)] = true;
    used[static_cast<std::size_t>(e->node1->tag)] = true;
  }
  // The point index fills the low 32 bits and the instance lies above it: instance 3, point 5
  // gives 12884901893. Collecting in index order keeps the identities in step with the nodes
  // AddMesh appends.
  for (std::size_t i = 0; i < used.size(); ++i)
    if (used[i]) _identity.emplace_back(points, _instanceId * (std::int64_t{1} << 32) + static_cast<std::int64_t>(i));
  _gathered.AddMesh(_shape.get(), nullptr, false, false);
}

void TQGM_Mesh_VRMLFile::TImport::AddPolygon(const std::vector<std::int32_t>& coordIndex, std::size_t first,
                                             std::size_t n, bool reversed) {
  _polygonEdges.Clear();
  _corners.clear();
  // Position in the index lists of corner j in the order the faces take.
  const auto at = [&](std::size_t j) { return first + (reversed ? n - 1 - j % n : j % n); };
  // Edge j runs from corner j to corner j + 1, and the modulus in at() closes the ring. With first
  // 4, n 3 and reversed, the corners are taken at 6, 5, 4 and the last edge returns to 6.
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t pos = at(j);
    const std::int32_t a = coordIndex[pos];
    const std::int32_t b = coordIndex[at(j + 1)];
    _polygonEdges.Add(GetOrCreateEdge(_shape->GetNode(a), _shape->GetNode(b)));
    TCorner corner;
    if (_texturesApply) {
      // texCoordIndex and colorIndex run parallel to coordIndex including its -1 entries, so the
      // same position serves all three lists. A list that is too short, or has -1 at a corner,
      // raises an error in At.
      const std::int64_t t = _texCoordIndex != nullptr ? At(*_texCoordIndex, static_cast<std::int64_t>(pos)) : a;
      const TVector3f& uv = At(*_texPoints, t);
      corner.U = uv[0];
      corner.V = uv[1];
    }
    if (_perVertex) {
      corner.Colour = _perCoordinate ? _coordColours[static_cast<std::size_t>(a)]
                                     : ColourWord(At(*_colours, At(*_colourIndex, static_cast<std::int64_t>(pos))));
    }
    std::int32_t& slot = _cornerSlot[static_cast<std::size_t>(a)];
    if (slot < 0) {
      slot = static_cast<std::int32_t>(_corners.size());
      _corners.push_back(corner);
    } else {
      // A point that occurs twice in a polygon has a single entry, and the later corner replaces
      // the earlier one.
      _corners[static_cast<std::size_t>(slot)] = corner;
    }
  }
  if (_perFace) {
    const std::int64_t k = _polygonCounter;
    _faceColour = ColourWord(At(*_colours, _colourIndex != nullptr ? At(*_colourIndex, k) : k));
  } else if (_materialColour && !_perVertex) {
    _faceColour = _materialWord;
  }
  auto edge = [this](std::int32_t i) { return static_cast<TQGM_Edge*>(_polygonEdges.GetItem(i)); };
  if (n == 3) {
    AddTriangle(edge(0), edge(1), edge(2));
  } else {
    // Diagonals go through the same edge table as the outline, so the two triangles at a diagonal
    // share one edge.
    const TQGM_FaceTriaEdgeCallback onEdge = [this](TQGM_Node* a, TQGM_Node* b) { return GetOrCreateEdge(a, b); };
    const TQGM_FaceTriaFaceCallback onFace = [this](TQGM_Edge* a, TQGM_Edge* b, TQGM_Edge* c) {
      AddTriangle(a, b, c);
    };
    // A polygon that cannot be triangulated is counted and logged, and the import continues.
    // Triangles delivered before the exception stay in the mesh.
    try {
      if (n == 4) {
        TQGM_QuadrangleTriangulation(_shape.get(), &_polygonEdges).Triangulate(onEdge, onFace);
      } else {
        TQGM_PolygonFaceTriangulation(_shape.get(), &_polygonEdges).Triangulate(onEdge, onFace);
      }
    } catch (const std::exception& e) {
      ++_result->_droppedFaces;
      CrashLogException(&e, kLogCode, kLogSeverity);
    }
  }
  // Clears just the entries of this polygon, so the cost follows its corners and not the number of
  // points in the Shape.
  for (std::size_t j = 0; j < n; ++j) _cornerSlot[static_cast<std::size_t>(coordIndex[first + j])] = -1;
}

TQGM_Edge* TQGM_Mesh_VRMLFile::TImport::GetOrCreateEdge(TQGM_Node* a, TQGM_Node* b) {
  TQGM_Edge*& entry = _edges.Slot(a->tag, b->tag);
  // An edge holds at most two faces. A third face on the same pair of nodes gets a new parallel
  // edge, which takes over the table entry, so a fourth face shares that one.
  if (entry != nullptr && QGM_GetEdgeFaceCount(entry) < 2) return entry;
  entry = _shape->AddEdge(a, b);
  return entry;
}

void TQGM_Mesh_VRMLFile::TImport::AddTriangle(TQGM_Edge* e0, TQGM_Edge* e1, TQGM_Edge* e2) {
  LUM_ASSERT(e0 != nullptr && e1 != nullptr && e2 != nullptr, kModule);
  // Two equal edges mean a triangle without area, which is skipped.
  if (e0 == e1 || e1 == e2 || e0 == e2) return;
  TQGM_Edge* e[3] = {e0, e1, e2};
  // An edge may have filled up since it was looked up, for instance when one polygon uses it more
  // than once. The replacement joins the same nodes but is not entered in the edge table.
  for (TQGM_Edge*& edge : e)
    if (QGM_GetEdgeFaceCount(edge) >= 2) edge = _shape->AddEdge(edge->node0, edge->node1);
  TQGM_Face* face = _shape->AddFace(e[0], e[1], e[2]);
  // The node order of the finished face need not follow the polygon, so corner data is found
  // through the node tags and not by position.
  const TQGM_FaceNodes nodes = QGM_GetFaceNodes(face);
  auto corner = [&](std::size_t k) -> const TCorner* {
    if (nodes[k] == nullptr || nodes[k]->tag < 0 || static_cast<std::size_t>(nodes[k]->tag) >= _cornerSlot.size())
      return nullptr;
    const std::int32_t slot = _cornerSlot[static_cast<std::size_t>(nodes[k]->tag)];
    return slot < 0 ? nullptr : &_corners[static_cast<std::size_t>(slot)];
  };
  if (_texInfo != nullptr) {
    if (TQGM_TexCoordRecord* r = _texInfo->GetRecord(face->index)) {
      *r = {};
      r->TextureId = static_cast<std::uint16_t>(_textureId);
      for (std::size_t k = 0; k < 3; ++k)
        if (const TCorner* c = corner(k)) r->UV[k][0] = c->U, r->UV[k][1] = c->V;
    }
  }
  if (_colourInfo != nullptr) {
    // Face or material colour goes to all three corners; with vertex colours each corner brings
    // its own, and a node that is no corner of the polygon gets 0.
    std::uint32_t c[3] = {_faceColour, _faceColour, _faceColour};
    if (_perVertex)
      for (std::size_t k = 0; k < 3; ++k) c[k] = corner(k) != nullptr ? corner(k)->Colour : 0;
    _colourInfo->SetColors(face->index, c[0], c[1], c[2]);
  }
  // The face is not removed but taken back: it is unlinked while its edge fields can still be
  // read, then marked deleted, and its texture and colour data are deleted too. Edges left without
  // faces are marked by PrepareForCopy.
  if (!QGM_IsFaceSane(face)) {
    for (std::int32_t k = 0; k < 3; ++k) _shape->UnlinkFaceFromEdge(face, QGM_GetFaceEdge(face, k));
    face->edge0 = face->edge1 = face->edge2 = QGM_DeletedEdge();
    if (TQGM_MeshInformationHandler* h = _shape->GetInformationHandler()) h->DeleteFace(face->index);
  }
}

TQGM_Mesh_VRMLFile::TQGM_Mesh_VRMLFile() = default;
TQGM_Mesh_VRMLFile::~TQGM_Mesh_VRMLFile() = default;

std::unique_ptr<TQGM_Mesh_VRMLFile> TQGM_Mesh_VRMLFile::CreateFromFile(const std::string& FileName,
                                                                       TProgressHandler* Progress,
                                                                       TQGM_TextureDataSource* TextureSource) {
  TUniCodeFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  const std::size_t slash = FileName.find_last_of('/');
  // Textures are sought next to the model unless the caller brings a source. The trailing slash is
  // kept: "models/a.wrl" gives "models/".
  TQGM_TextureDataSource_File folder(slash == std::string::npos ? std::string() : FileName.substr(0, slash + 1));
  return CreateFromStream(&stream, TextureSource != nullptr ? TextureSource : &folder, Progress);
}

// The stream is read from its current position and stays the caller's. When the import throws, the
// unfinished mesh is freed and nothing is returned.
std::unique_ptr<TQGM_Mesh_VRMLFile> TQGM_Mesh_VRMLFile::CreateFromStream(TStream* Stream,
                                                                         TQGM_TextureDataSource* TextureSource,
                                                                         TProgressHandler* Progress) {
  LUM_ASSERT(Stream != nullptr, kModule);
  std::unique_ptr<TQGM_Mesh_VRMLFile> mesh(new TQGM_Mesh_VRMLFile());
  TImport(mesh.get(), TextureSource).Run(Stream, Progress);
  return mesh;
}
