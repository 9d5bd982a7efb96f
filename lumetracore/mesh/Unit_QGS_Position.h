// TQGS_Position: the placement of a slice file in the build. A planar
// similarity (rotation in radians counter-clockwise, uniform scaling, then a
// translation in x and y) plus an affine z map (z * ZScaling + TranslationZ).
// Planar matrix (3x3 single, rows; sine and cosine taken in double):
//   ( s cos r, -s sin r, tx )   ( s sin r, s cos r, ty )   ( 0, 0, 1 )
// SetFromMatrix takes a matrix apart again: rotation in [0, 2 pi), scaling
// the length of the first column; shear and mirroring are dropped.
// Text form: "%e %e %e %e %e %e" of tx, ty, rotation, scaling, tz, zscaling
// (15 significant digits, signed three-digit exponent, '.' whatever the
// locale). FromText reads the first six blank-separated numbers; fewer leave
// the identity, a non-number among them raises "\"tok\" is an invalid float"
// (the position is then the identity).
// Null arguments of Concatenate and the XML operations, and a ZScaling of
// 1e-5 or less in InverseTransformZ, are assertion failures.
// Cost: O(1). Thread safety: a plain value; one thread at a time.
#pragma once

#include <string>

#include "Unit_GeometryFunctions2D.h"
#include "Unit_Matrix.h"
#include "Unit_Object.h"
#include "Unit_XmlNode.h"

class TQGS_Position : public TObject {
 public:
  TQGS_Position() = default;

  void SetIdentity();
  // Copies the six fields; null sets the identity.
  void Assign(const TQGS_Position* other);
  void GetMatrix(TMatrix3f& matrix) const;
  // Leaves everything unchanged when the first column is not longer than 1e-4.
  void SetFromMatrix(const TMatrix3f& matrix);
  // The planar part becomes "this, then Other"; the z map stays.
  void Concatenate(const TQGS_Position* other);

  void TransformXY(float& x, float& y) const;
  TGF2DPoint TransformPoint2D(float x, float y) const;
  void TransformZ(float& z) const { z = GetZ(z); }
  float GetZ(float z) const { return z * ZScaling + TranslationZ; }
  float InverseTransformZ(float z) const;
  void TransformVector(TVector3f& result, const TVector3f& point) const;
  void TransformPoint3(TVector3f& result, float x, float y, float z) const;
  // Box of the eight mapped corners of Box.
  void TransformOutbox(TOutbox& result, const TOutbox& box) const;

  std::string ToText() const;
  void FromText(const std::string& text);
  // Child "qgs_position" holding the text form.
  void SaveToXML(TXMLNode* node) const;
  void LoadFromXML(const TXMLNode* node);
  // Six children with the default float text of each value.
  void SaveValuesToXML(TXMLNode* node) const;

  float Rotation = 0.0f;
  float Scaling = 1.0f;
  float TranslationX = 0.0f;
  float TranslationY = 0.0f;
  float TranslationZ = 0.0f;
  float ZScaling = 1.0f;
};
