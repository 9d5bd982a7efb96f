// The validator utility `Vettra`: one object per process (created by its
// class descriptor, kept until the module unloads) with the Qt panel
// VettraRollup. The user picks a node, Validate appends a report of the
// node's mesh defects to the panel's output, Repair Mesh repairs them in
// place in one pass, Clear empties the output. A report holds only while
// the node's object stays valid; a time change outside that validity drops
// it and appends "*** Mesh has changed ***\n".
// Thread safety: main thread only.
#pragma once

#include <QObject>

#include <vector>

#include <orb_classdesc.h>
#include <orb_core.h>
#include <orb_fp.h>
#include <orb_objects.h>
#include <orb_refs.h>

#include "validator_script.h"

class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QWidget;

constexpr Class_ID kVettraClassID(0x640DF87D, 0xAD99BA27);

// Holds the node under inspection: a deleted node is dropped, and a
// deletion or a change of the node refreshes the panel's label.
class ValidatorNodeRefMaker : public SingleRefMaker {
 public:
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, bool propagate) override;
};

// What the viewport shows of the last report: the outlines of the faces
// and the points of the vertices it found, in the node's object space.
struct ValidationDisplayData {
  std::vector<std::vector<Point3>> faceOutlines;
  std::vector<Point3> points;
  void Clear() {
    faceOutlines.clear();
    points.clear();
  }
};

class Vettra;

// Draws the display data of the utility over the scene while its panel is
// open.
class MVDisplayCallback : public ViewportDisplayCallback {
 public:
  explicit MVDisplayCallback(Vettra* owner) : _owner(owner) {}
  void Display(TimeValue t, ViewExp* vpt, int flags) override;
  void GetViewportRect(TimeValue t, ViewExp* vpt, Rect* rect) override;

 private:
  Vettra* _owner;
};

class Vettra : public UtilityObj, public QObject, public TimeChangeCallback, public FPInterfaceDesc {
 public:
  Vettra();
  ~Vettra() override;

  // Answers the script interface's id with itself (it publishes nothing).
  BaseInterface* GetInterface(Interface_ID id) override;

  void BeginEditParams(Interface* ip, IUtil* iu) override;
  void EndEditParams(Interface* ip, IUtil* iu) override;
  void DeleteThis() override {}

  void ValidateNode(TimeValue t);
  void RepairNode(TimeValue t);
  void ClearOutput();
  void SetNode(INode* node);
  void UpdateNodeLabel();
  void ClearResults();
  void AppendLine(const WStr& text);
  void RefreshOutput();
  void TimeChanged(TimeValue t) override;
  void TogglePickMode();
  // The node button shows whether the pick mode runs.
  void SetPickChecked(bool on);

  INode* Node() const { return static_cast<INode*>(_nodeRef.GetRef()); }
  // The node was deleted: forget what was validated on it.
  void NodeDeleted();
  bool PanelOpen() const { return _panel != nullptr; }
  const ValidationDisplayData& DisplayData() const { return _display; }
  INode* ValidatedNode() const { return _validatedNode; }
  // Bounding box of all display points (min, max); false when there are none.
  bool DisplayBox(Point3& lo, Point3& hi);

 private:
  void SetRepairEnabled();

  QWidget* _panel = nullptr;
  QPlainTextEdit* _outputText = nullptr;
  QPushButton* _validateButton = nullptr;
  QPushButton* _repairMeshButton = nullptr;
  QToolButton* _clearButton = nullptr;
  QPushButton* _targetNode = nullptr;
  Interface* _ip = nullptr;
  IUtil* _iu = nullptr;
  ValidatorNodeRefMaker _nodeRef;
  WStr _output;
  int _lineCount = 0;
  INode* _validatedNode = nullptr;
  Interval _validity = NEVER;
  bool _resultsPresent = false;
  bool _repairBlocked = false;
  ValidationDisplayData _display;
  bool _boxValid = false;
  bool _boxEmpty = true;
  Point3 _boxMin, _boxMax;
  MVDisplayCallback _displayCallback{this};
};

// The one utility object; created on the first call.
Vettra* TheVettra();
ClassDesc2* GetVettraDesc();
