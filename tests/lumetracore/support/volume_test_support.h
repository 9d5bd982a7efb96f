// Volume supports loaded from a support document into a holder over slab
// parts and built through the model buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_GRIPS_ModelBuffer.h"
#include "Unit_GenericRecordBuffer.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Entity_Volume.h"
#include "Unit_Support_Holder.h"
#include "structure_test_support.h"

namespace volumetest {

using namespace structuretest;

// Anchor ids count up from 2000, so they stay below this id for up to 1000 anchors.
constexpr std::int32_t kVolume = 3000;

// Contour has a default, so a test can write just {{x, y, z}} for an anchor of contour 0.
struct TVolumeAnchor {
  TVector3f Position;
  std::int32_t Contour = 0;
};

// One volume with the given attributes over anchors (normals down).
inline std::string VolumeDocument(const std::vector<TVolumeAnchor>& Anchors, const std::string& Attributes) {
  std::string Text = "<support_datastructure>";
  char Buffer[240];
  for (std::size_t i = 0; i < Anchors.size(); ++i) {
    // Positions are written with two decimals, so a coordinate of 1.234 would be loaded as 1.23.
    std::snprintf(Buffer, sizeof Buffer,
                  "<anchor id=\"%d\" role_id=\"2\" posistion=\"%.2f|%.2f|%.2f\" normal=\"0|0|-1\" contour=\"%d\"/>",
                  int(2000 + i), Anchors[i].Position[0], Anchors[i].Position[1], Anchors[i].Position[2],
                  Anchors[i].Contour);
    Text += Buffer;
  }
  // Attributes goes into the tag unchanged, so callers pass complete name="value" pairs with their
  // quotes, or an empty string.
  Text += "<entity id=\"" + std::to_string(kVolume) + "\" type=\"4\" index=\"1\" " + Attributes + ">";
  for (std::size_t i = 0; i < Anchors.size(); ++i) Text += "<anchor>" + std::to_string(2000 + i) + "</anchor>";
  return Text + "</entity><matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</matrix></support_datastructure>";
}

// The corners of the 1..19 square at z 10, counter-clockwise (or clockwise).
inline std::vector<TVolumeAnchor> SquareAnchors(bool Clockwise = false, float Lo = 1, float Hi = 19, float Z = 10) {
  std::vector<TVolumeAnchor> A = {{{Lo, Lo, Z}}, {{Hi, Lo, Z}}, {{Hi, Hi, Z}}, {{Lo, Hi, Z}}};
  // Swapping the second and fourth corner reverses the direction but keeps the same starting
  // corner.
  if (Clockwise) std::swap(A[1], A[3]);
  return A;
}

// Entity and Entry are plain pointers to objects reached through Holder, so they must not be used
// after this struct is gone.
struct TBuiltVolume {
  TSupportHolder Holder;
  TEntity_Volume* Entity = nullptr;
  TGRIPS_ModelBufferEntry* Entry = nullptr;

  TBuiltVolume(const std::vector<TSlab>& Part, const std::vector<TVolumeAnchor>& Anchors,
               const std::string& Attributes, bool Build = true) {
    Holder.SetPart(SlabPart(Part));
    const std::string Text = VolumeDocument(Anchors, Attributes);
    TFastMemoryStream Stream;
    Stream.WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
    // Writing leaves the position at the end of the text; loading has to start at the beginning.
    Stream.SetPosition(0);
    Holder.Generator().LoadFromStream(&Stream);
    Entity = dynamic_cast<TEntity_Volume*>(Holder.Generator().GetEntityHandler()->FindEntity(kVolume, true));
    // The fatal ASSERT macros cannot be used in a constructor, so the failure is recorded here and
    // the next line returns early, leaving Entry null.
    EXPECT_NE(Entity, nullptr);
    if (Entity == nullptr || !Build) return;
    Holder.Generator().UpdateEntityMesh(Entity);
    Entry = Holder.Generator().GetModelBuffer()->GetOrCreateEntry(Entity);
  }
  // Needs a built volume: with Build false Entry is null, here and in SegmentPoints().
  TQGM_BasicMesh* Mesh() const { return Entry->Mesh.get(); }
  std::int32_t SegmentPoints() const { return Entry->PointBuffer ? Entry->PointBuffer->Count : 0; }
};

}  // namespace volumetest
