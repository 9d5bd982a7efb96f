// The two command objects of the retopology modifier, held as its
// references 1 and 2: compute (with its element run loop and result store)
// and reset. Each notifies its dependents when it is done, which makes the
// host evaluate the modifier again.
// Thread safety: main thread only; the editors' status callbacks are the
// one part called from their worker threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <orb_bitarray.h>
#include <orb_params.h>
#include <orb_refs.h>

#include "RetopologyEditor/retopology_editor.h"
#include "retopology_component_data.h"

class RetopologyComponent;
class RetopologyComponentRollout;

// A job-status record shared by a run-loop slot and the callback of the
// editor that the slot runs; written and read whole under its lock.
struct ElementStatusRecord {
  std::mutex mutex;
  Nomo::RetopologyEditor::JobInfo info;

  void Store(Nomo::RetopologyEditor::JobInfo value);
  Nomo::RetopologyEditor::JobInfo Read();
};

// The status callable given to each editor: copies every report into its
// slot's record while the record exists, and drops it afterwards.
class ElementStatusCallback {
 public:
  explicit ElementStatusCallback(std::weak_ptr<ElementStatusRecord> record) : _record(std::move(record)) {}
  void operator()(Nomo::RetopologyEditor::JobInfo info) const;

 private:
  std::weak_ptr<ElementStatusRecord> _record;
};

class ComputeRetopologyHelper : public ReferenceTarget {
 public:
  Class_ID ClassID() override;
  SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
  void GetClassName(MSTR& s, bool localized = true) const override;
  ReferenceTarget* Clone(RemapDir& remap) override;

  // The compute command over every element of every node data. Outputs:
  // elements that succeeded, elements of all nodes, whole seconds spent in
  // the run loop. The editors of data i are editors[editorStart[i] ..
  // editorStart[i+1]).
  void ComputeRetopology(int& succeeded, int& total, int& seconds, const std::vector<RetopologyComponentData*>& localData,
                         const std::vector<Nomo::RetopologyEditor*>& editors, const std::vector<int>& editorStart,
                         RetopologyComponent& modifier);

  // Runs the editors of the listed elements in `slots` slots until all are
  // done or the user presses Esc. `rollout` is asked of the modifier at
  // every poll (null: no progress bar), so a panel closed during the run is
  // never touched. Returns false when cancelled.
  static bool RunElements(BitArray& failed, std::wstring& errorText, int& memoryMiB,
                          const std::vector<Nomo::RetopologyEditor*>& editors,
                          const std::vector<RetopologyComponentData*>& nodeData, const std::vector<int>& elements,
                          const std::vector<float>& shares, int slots, RetopologyComponent* modifier);

  // Stores the editor's result as element `element` of `data` and smooths
  // it by the mean angle of the used hard edges.
  static void StoreElementResult(RetopologyComponentData& data, const Nomo::RetopologyEditor& editor, int element,
                                 IParamBlock2& pblock);
  // Auto-smooth threshold (radians) from the angles of the used hard edges
  // (negative angles: edges with one face, not summed).
  static float SmoothingThreshold(const std::vector<float>& usedAngles, int markedCount);

  // Hard-edge source `position` (0..6) counts: hard edges on, engine 0,
  // and the source's switch on.
  static bool IsHardEdgeSourceUsed(int position, IParamBlock2& pblock);
};

class ResetMeshHelper : public ReferenceTarget {
 public:
  Class_ID ClassID() override;
  SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
  void GetClassName(MSTR& s, bool localized = true) const override;
  ReferenceTarget* Clone(RemapDir& remap) override;

  // Drops the computed meshes of every node data and asks the host to
  // evaluate the modifier again, so that it shows its input.
  void ResetMesh(const std::vector<RetopologyComponentData*>& localData, MeshKind first, bool throughHighest,
                 int combinedCount);
};
