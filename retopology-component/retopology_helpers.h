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

// Progress accounting of one run-loop record: each of the five jobs (kinds
// 0 to 4) counts for a fifth of an element's share, and within one job the
// progress never goes back. The initialization pseudo-job (kind 5) counts
// nothing.
struct ElementProgress {
  static constexpr int kInitializationJob = 5;
  int lastJob = kInitializationJob;
  float lastProgress = 0.0f;

  // Back to the state of a freshly started element.
  void Start() { lastJob = kInitializationJob, lastProgress = 0.0f; }
  // Takes a report of a running job; answers the part of `share` done.
  float Account(int job, double progress, float share);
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
  // done or the user presses Esc. The open rollout is asked of the modifier
  // at every poll (null modifier or no rollout: no progress bar), so a
  // panel closed during the run is never touched; the bar is set only when
  // the percentage rises. Returns false when cancelled.
  static bool RunElements(BitArray& failed, std::wstring& errorText, int& memoryMiB,
                          const std::vector<Nomo::RetopologyEditor*>& editors,
                          const std::vector<RetopologyComponentData*>& nodeData, const std::vector<int>& elements,
                          const std::vector<float>& shares, int slots, RetopologyComponent* modifier);

  // The order in which RunElements starts the editors: with more than one
  // slot ascending by (target faces + input faces) / 2, ties in list
  // order; else the list order.
  static std::vector<int> StartOrder(const std::vector<Nomo::RetopologyEditor*>& editors, int slots);

  // The usage report of a compute through the host's analytics service:
  // 14 key and value texts (no paths, no mesh data); nothing when data
  // collection is off or there is no editor.
  static void SendUsageReport(const std::vector<Nomo::RetopologyEditor*>& editors, int engineType,
                              int numFacesTarget, int succeeded, bool cancelled, const std::wstring& errorText,
                              int seconds, int memoryMiB);

  // Stores an element's quads (the editor's result as handed out) as
  // element `element` of `data` and smooths it by the mean angle of the
  // used hard edges.
  static void StoreElementResult(RetopologyComponentData& data, const Nomo::MeshTopology& quads, int element,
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
