/*
 * Describes the module's modifier and its two command objects to the host, which reads names and
 * class ids from the descriptors and creates instances through Create. The modifier's descriptor
 * also builds its rollout and links it to the owner and parameter block. Both command objects
 * share one template that differs only in the class made, the id and the names. Localised names
 * are looked up afresh on each call, with a fallback for missing texts.
 */
#include "class_descriptors.h"

#include <new>

#include "retopology_component.h"
#include "retopology_helpers.h"
#include "retopology_module.h"
#include "retopologycomponentrollout.h"

namespace {

class RetopologyComponentDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 1; }
  void* Create(bool) override {
    // The pointer becomes a Modifier* before it turns into void*, since a void* keeps no type and
    // the base's address may differ from the object's. Failed allocation gives null instead of an
    // exception.
    Modifier* m = new (std::nothrow) RetopologyComponent;
    return m;
  }
  const wchar_t* ClassName() override { return RetopologyClassName(kModifierNameText, L"Retopology"); }
  const wchar_t* NonLocalizedClassName() override { return L"Retopology"; }
  SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
  Class_ID ClassID() override { return kRetopologyComponentClassID; }
  const wchar_t* Category() override { return RetopologyClassName(kCategoryText, L""); }
  const wchar_t* InternalName() override { return L"RetopologyComponent"; }
  HINSTANCE HInstance() override { return RetopologyModuleHandle(); }
  DWORD InitialRollupPageState() override { return 0x7FFFFFFF; }

  using ClassDesc2::CreateQtWidget;
  // The rollout factory: a new rollout attached to the modifier and its
  // block, handed to the modifier for the progress bar, titled with the
  // class name. The map id is not looked at: there is one rollout.
  QWidget* CreateQtWidget(ReferenceMaker& owner, IParamBlock2& pblock, MapID, MSTR& rollupTitle) override {
    auto* rollout = new RetopologyComponentRollout;
    rollout->AttachOwner(&owner, &pblock);
    // An owner of another class gives a null cast: the rollout is still returned, but no modifier
    // reports progress to it.
    if (auto* modifier = dynamic_cast<RetopologyComponent*>(&owner)) modifier->SetRollout(rollout);
    rollupTitle = MSTR(RetopologyClassName(kModifierNameText, L"Retopology"));
    return rollout;
  }
};

// The descriptor of a command object: not shown for creation.
template <typename Helper>
class HelperDesc : public ClassDesc {
 public:
  HelperDesc(Class_ID id, int nameText, const wchar_t* name) : _id(id), _nameText(nameText), _name(name) {}
  int IsPublic() override { return 0; }
  void* Create(bool) override {
    // Goes through ReferenceTarget* so that the void* holds that base's address, matching
    // SuperClassID.
    ReferenceTarget* t = new (std::nothrow) Helper;
    return t;
  }
  const wchar_t* ClassName() override { return RetopologyClassName(_nameText, _name); }
  const wchar_t* NonLocalizedClassName() override { return _name; }
  SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
  Class_ID ClassID() override { return _id; }
  const wchar_t* Category() override { return L""; }
  const wchar_t* InternalName() override { return _name; }
  HINSTANCE HInstance() override { return RetopologyModuleHandle(); }
  DWORD InitialRollupPageState() override { return 0x7FFFFFFF; }

 private:
  Class_ID _id;
  int _nameText;
  // Held as a bare pointer, not a copy, so it must outlive the descriptor; the accessors below
  // pass string literals.
  const wchar_t* _name;
};

}  // namespace

const wchar_t* RetopologyClassName(int textID, const wchar_t* fallback) {
  const wchar_t* text = LoadModuleText(textID);
  // Only a null text selects the fallback; an empty one is returned as it is.
  return text != nullptr ? text : fallback;
}

ClassDesc2* GetRetopologyComponentDesc() {
  static RetopologyComponentDesc desc;
  return &desc;
}

ClassDesc* GetComputeRetopologyHelperDesc() {
  static HelperDesc<ComputeRetopologyHelper> desc(kComputeRetopologyHelperClassID, kComputeHelperText,
                                                  L"ComputeRetopologyHelper");
  return &desc;
}

ClassDesc* GetResetMeshHelperDesc() {
  static HelperDesc<ResetMeshHelper> desc(kResetMeshHelperClassID, kResetHelperText, L"ResetMeshHelper");
  return &desc;
}
