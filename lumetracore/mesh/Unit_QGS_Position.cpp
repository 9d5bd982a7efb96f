/*
 * Applies a placement made of rotation, uniform scaling and shift in the plane, with a separate
 * scale and shift for z. Plane transforms go through GetMatrix, which rebuilds the matrix from the
 * fields on each call, so changed fields take effect at once. Concatenate works on matrices and
 * returns to fields through SetFromMatrix. ToText and FromText share one fixed order of six
 * numbers, which the XML text form relies on.
 */
#include "Unit_QGS_Position.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string_view>

#include "Unit_Assert.h"
#include "Unit_Conversions.h"

namespace {

// Cuts spaces and control characters, codes 0 to 32, from both ends. The unsigned cast keeps bytes
// above 127 from counting as negative and being cut.
std::string_view TrimControls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) < 33) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) < 33) s.remove_suffix(1);
  return s;
}

}  // namespace

void TQGS_Position::SetIdentity() { *this = TQGS_Position(); }

void TQGS_Position::Assign(const TQGS_Position* other) {
  if (other == nullptr)
    SetIdentity();
  else
    *this = *other;
}

void TQGS_Position::GetMatrix(TMatrix3f& matrix) const {
  const double r = static_cast<double>(Rotation);
  const float c = static_cast<float>(std::cos(r));
  const float s = static_cast<float>(std::sin(r));
  // Row by row. A quarter turn with scaling 2 takes (1, 0) to about (0, 2) before the translation
  // is added.
  matrix = {Scaling * c, -(Scaling * s), TranslationX, Scaling * s, Scaling * c, TranslationY, 0.0f, 0.0f, 1.0f};
}

void TQGS_Position::SetFromMatrix(const TMatrix3f& matrix) {
  const float s = std::sqrt(matrix[0] * matrix[0] + matrix[3] * matrix[3]);
  // The scale is the length of the first column. Written as a negation so that NaN also returns
  // here; the position is then left unchanged.
  if (!(static_cast<double>(s) > 1e-4)) return;
  // Rounding can push the quotient slightly past 1, where acos would give NaN.
  const float cosine = std::clamp(matrix[0] / s, -1.0f, 1.0f);
  float rotation = static_cast<float>(std::acos(static_cast<double>(cosine)));
  // acos covers only 0 to pi, so the sign of the sine picks the half. Cosine 0 with sine -1 gives
  // 2 pi - pi/2 = 3 pi/2; a negative Rotation thus comes back as its positive equivalent.
  if (matrix[3] / s < 0.0f) rotation = static_cast<float>(2.0 * std::numbers::pi - rotation);
  Rotation = rotation;
  TranslationX = matrix[2];
  TranslationY = matrix[5];
  Scaling = s;
}

void TQGS_Position::Concatenate(const TQGS_Position* other) {
  LUM_ASSERT(other != nullptr, "Unit_QGS_Position");
  TMatrix3f self, next;
  GetMatrix(self);
  other->GetMatrix(next);
  // Only the plane part is combined: TranslationZ and ZScaling keep their values. If the combined
  // scale is not above 1e-4, nothing changes at all.
  SetFromMatrix(MulMatrix3x3f(next, self));
}

void TQGS_Position::TransformXY(float& x, float& y) const {
  const TGF2DPoint p = TransformPoint2D(x, y);
  x = p[0];
  y = p[1];
}

TGF2DPoint TQGS_Position::TransformPoint2D(float x, float y) const {
  TMatrix3f m;
  GetMatrix(m);
  return ::TransformPoint2D(m, TGF2DPoint{x, y});
}

float TQGS_Position::InverseTransformZ(float z) const {
  // The divisor must be above 1e-5, which rules out negative z scales as well as zero.
  LUM_ASSERT(static_cast<double>(ZScaling) > 1e-5, "Unit_QGS_Position");
  return (z - TranslationZ) / ZScaling;
}

void TQGS_Position::TransformVector(TVector3f& result, const TVector3f& point) const {
  TransformPoint3(result, point[0], point[1], point[2]);
}

void TQGS_Position::TransformPoint3(TVector3f& result, float x, float y, float z) const {
  const TGF2DPoint p = TransformPoint2D(x, y);
  result = {p[0], p[1], GetZ(z)};
}

void TQGS_Position::TransformOutbox(TOutbox& result, const TOutbox& box) const {
  TMOutbox grown;
  // Rotation can make a different corner the outermost one, so all eight are transformed. The bits
  // of corner pick upper or lower per axis: 5 means upper x, lower y, upper z.
  for (int corner = 0; corner < 8; ++corner) {
    TVector3f p;
    TransformPoint3(p, (corner & 1) ? box.Upper[0] : box.Lower[0], (corner & 2) ? box.Upper[1] : box.Lower[1],
                    (corner & 4) ? box.Upper[2] : box.Lower[2]);
    grown.AddPoint(p[0], p[1], p[2]);
  }
  grown.GetOutbox(result);
}

std::string TQGS_Position::ToText() const {
  // The matrix text writes its entries column after column in the library's
  // exponent form; the first six entries carry our values in text order.
  std::array<float, 16> values{};
  values[0] = TranslationX;
  values[1] = TranslationY;
  values[2] = Rotation;
  values[3] = Scaling;
  values[4] = TranslationZ;
  values[5] = ZScaling;
  TMMatrix carrier;
  carrier.SetColumnMajor(values);
  const std::string all = carrier.SaveToString();
  std::size_t end = 0;
  // Each pass moves end just behind the next blank, so after six it is one past the blank
  // following the sixth number, and end - 1 leaves that blank out.
  for (int i = 0; i < 6; ++i) end = all.find(' ', end) + 1;
  return all.substr(0, end - 1);
}

void TQGS_Position::FromText(const std::string& text) {
  // Reset first, so text with fewer than six numbers, or one that raises on a bad number, leaves
  // the identity and not the former values.
  SetIdentity();
  std::array<float, 6> values{};
  int read = 0;
  std::string_view rest(text);
  for (int pass = 0; pass < 6; ++pass) {
    rest = TrimControls(rest);
    if (rest.empty()) continue;
    const std::size_t blank = rest.find(' ');
    // The split is at blanks only, so a tab or line break can still cling to the token and is
    // trimmed here.
    const std::string_view token = TrimControls(rest.substr(0, blank));
    const double value = StrToFloat(token);
    // Beyond the single range the value would turn into infinity.
    if (std::isinf(static_cast<float>(value)))
      throw EConvertError("\"" + std::string(token) + "\" is an invalid float");
    values[static_cast<std::size_t>(read++)] = static_cast<float>(value);
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  }
  // The fields are set only when all six numbers are there; anything after the sixth is ignored.
  if (read < 6) return;
  TranslationX = values[0];
  TranslationY = values[1];
  Rotation = values[2];
  Scaling = values[3];
  TranslationZ = values[4];
  ZScaling = values[5];
}

void TQGS_Position::SaveToXML(TXMLNode* node) const {
  LUM_ASSERT(node != nullptr, "Unit_QGS_Position");
  node->WriteChildText("qgs_position", ToText(), true);
}

void TQGS_Position::LoadFromXML(const TXMLNode* node) {
  LUM_ASSERT(node != nullptr, "Unit_QGS_Position");
  FromText(node->GetChildText("qgs_position"));
}

// Writes one child per value under its own name; LoadFromXML reads the qgs_position text and not
// these children.
void TQGS_Position::SaveValuesToXML(TXMLNode* node) const {
  LUM_ASSERT(node != nullptr, "Unit_QGS_Position");
  node->WriteChildFloat("translationx", TranslationX);
  node->WriteChildFloat("translationy", TranslationY);
  node->WriteChildFloat("translationz", TranslationZ);
  node->WriteChildFloat("scaling", Scaling);
  node->WriteChildFloat("zscaling", ZScaling);
  node->WriteChildFloat("rotation", Rotation);
}
