// TQGS_SliceFile_Grouped (class id 6): a slice file whose layers are computed
// from member slice files of the slice manager. Its stream holds the XML of
// the member list and of the kind's parameters, so the file can be rebuilt
// from the stream while its members are still filed (through the manager's
// UUID lookup). The group layer map (resolution 0.0001) holds the union of
// the members' placed layer keys; the box is the union of the placed member
// boxes with an extent above 0.0001 (all zero when none).
//
// LoadLayer(i) appends, member after member, the member's layer at the group
// layer's z (the exact or next higher member layer; nothing outside the
// member's range) placed by the member's position and then the caller's;
// an inverted member's contours arrive reversed, its hatches unchanged.
//
// Derived kinds (offset, reduced points) construct through the protected
// constructors and keep their parameters as children of the XML root.
// Immutable after construction; LoadLayer is safe from several threads
// (each member locks itself).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Unit_QGS_LayerMap.h"
#include "Unit_QGS_SliceFileList.h"

class TQGS_SliceFile_Grouped : public TQGS_SliceFile {
 public:
  using TSaveParameters = std::function<void(TXMLNode* root)>;
  using TLoadParameters = std::function<void(const TXMLNode* root)>;

  // Rebuilds a grouped file from its stream; members found through Lookup.
  TQGS_SliceFile_Grouped(TStream* stream, bool ownsStream, void* reserved, ISliceManagerLookup* lookup);
  // A new grouped file over a copy of List.
  static std::unique_ptr<TQGS_SliceFile_Grouped> CreateFromList(const TQGS_SliceFileList& list);

  static std::int32_t ClassID() { return 6; }
  std::int32_t GetClassID() const override { return ClassID(); }
  std::int32_t GetLayerCount() override { return _layerMap.GetCount(); }
  void GetOutbox(TOutbox& box) override { box = _box; }
  void LoadLayer(std::int32_t index, TQGS_Slice* layer, bool compute, const TQGS_Position* position,
                 TProgressHandler* progress) override;
  float GetLayerZ(std::int32_t index) override { return _layerMap.GetLayerZ(index); }
  bool IsComputed() override { return true; }
  bool IsLayerEmpty(std::int32_t index) override;

  const TQGS_SliceFileList& Members() const { return _members; }
  const TQGS_LayerMap& LayerMap() const { return _layerMap; }
  // Recomputes the group layer map and the box from the members.
  void Rebuild();

 protected:
  // From a list: Stream holds the written XML (see WriteListStream).
  TQGS_SliceFile_Grouped(std::unique_ptr<TStream> stream, const TQGS_SliceFileList& list);
  // From a stream: LoadParameters reads the kind's parameters from the root.
  TQGS_SliceFile_Grouped(TStream* stream, bool ownsStream, ISliceManagerLookup* lookup,
                         const TLoadParameters& loadParameters);
  // A memory stream holding List and the parameters as XML text, rewound.
  static std::unique_ptr<TStream> WriteListStream(const TQGS_SliceFileList& list,
                                                  const TSaveParameters& saveParameters);
  // Member Index's layer at group layer GroupIndex into Layer (reversed
  // when inverted and Honour Invert); nothing when it has none.
  void LoadMemberLayer(std::int32_t member, std::int32_t groupIndex, TQGS_Slice* layer, bool compute,
                       const TQGS_Position* position, TProgressHandler* progress, bool honourInvert);

 private:
  void ReadStream(ISliceManagerLookup* lookup, const TLoadParameters& loadParameters);

  TQGS_SliceFileList _members;
  TQGS_LayerMap _layerMap{0.0001f};
  TOutbox _box{};
};

// Registers the grouped kind with the slice-file registry.
void QGS_RegisterGroupedKind();
