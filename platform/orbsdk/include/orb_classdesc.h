// Class descriptors: how the host creates plug-in classes, learns their
// ids and names, builds their parameter blocks and opens their panels.
// ClassDesc2 keeps the parameter-block descriptors and interfaces that
// register with it, builds auto-constructed blocks (MakeAutoParamBlocks)
// and opens the Qt rollout through CreateQtWidget (BeginEditParams).
// Thread safety: main thread only.
#pragma once

#include <vector>

#include "orb_fp.h"
#include "orb_params.h"
#include "orb_refs.h"

class QWidget;
class IParamBlock2;
class Interface;
using IObjParam = Interface;
using HINSTANCE = void*;

class ORBSDK_API ClassDesc {
 public:
  virtual ~ClassDesc();
  virtual int IsPublic() = 0;
  virtual void* Create(bool loading = false) = 0;
  virtual const wchar_t* ClassName() = 0;
  virtual const wchar_t* NonLocalizedClassName() { return ClassName(); }
  virtual SClass_ID SuperClassID() = 0;
  virtual Class_ID ClassID() = 0;
  virtual const wchar_t* Category() = 0;
  virtual const wchar_t* InternalName() { return nullptr; }
  virtual HINSTANCE HInstance() { return nullptr; }
  virtual DWORD InitialRollupPageState() { return 0x7FFFFFFF; }

  // Interfaces registered with this class (static or mixin descriptors).
  int NumInterfaces() const { return static_cast<int>(_interfaces.size()); }
  FPInterfaceDesc* GetInterfaceAt(int i) const;
  FPInterfaceDesc* GetInterface(Interface_ID id) const;
  FPInterfaceDesc* GetInterface(const std::wstring& name) const;
  void AddInterface(FPInterfaceDesc* desc);
  void RemoveInterface(FPInterfaceDesc* desc);

 private:
  std::vector<FPInterfaceDesc*> _interfaces;
};

class ORBSDK_API ClassDesc2 : public ClassDesc {
 public:
  ~ClassDesc2() override;
  // Creates the auto-constructed blocks of this class into their
  // reference slots of owner.
  void MakeAutoParamBlocks(ReferenceMaker* owner);
  // Opens the panel: asks CreateQtWidget for each block, binds the
  // widget's controls to the block and adds it as a rollup page.
  virtual void BeginEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG flags, Animatable* prev);
  // Closes the panels that BeginEditParams opened for obj.
  virtual void EndEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG flags, Animatable* next);
  // The rollout factory: a Qt widget for the block, or null. The host
  // calls the form with flags and category, which by default forwards to
  // the shorter form.
  virtual QWidget* CreateQtWidget(ReferenceMaker& owner, IParamBlock2& pblock, MapID mapID, MSTR& rollupTitle) {
    (void)owner, (void)pblock, (void)mapID, (void)rollupTitle;
    return nullptr;
  }
  virtual QWidget* CreateQtWidget(ReferenceMaker& owner, IParamBlock2& pblock, MapID mapID, MSTR& rollupTitle,
                                  int& rollupFlags, int& rollupCategory) {
    (void)rollupFlags, (void)rollupCategory;
    return CreateQtWidget(owner, pblock, mapID, rollupTitle);
  }

  int NumParamBlockDescs() const { return static_cast<int>(_blocks.size()); }
  ParamBlockDesc2* GetParamBlockDesc(int i) const { return _blocks.at(static_cast<std::size_t>(i)); }
  ParamBlockDesc2* GetParamBlockDescByID(BlockID id) const;
  void AddParamBlockDesc(ParamBlockDesc2* pbd);
  void RemoveParamBlockDesc(ParamBlockDesc2* pbd);

 private:
  std::vector<ParamBlockDesc2*> _blocks;
  struct OpenPanel {
    ReferenceMaker* owner;
    QWidget* widget;
  };
  std::vector<OpenPanel> _open;
};
