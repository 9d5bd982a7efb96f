/*
 * Selects entities by height range and kind and removes them together with the anchors they leave
 * behind. Execute takes one record per entity, widens the boxes through GrowBoxes, decides on the
 * widened boxes and then works in a fixed order: note the anchors whose host bar is marked, remove
 * the entities, tidy the anchors. The store lock is held from the first read to the last change,
 * so selection and clean-up see the same store.
 */
#include "Unit_Support_Action_Delete.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "Unit_Assert.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Entity_Bar.h"

namespace {

constexpr const char* kModule = "Unit_Support_Action_Delete";
constexpr std::int32_t kMaxGrowPasses = 12;

// The entity's built outbox, or its anchors' box before its first build.
void EntityBox(const TEntity* E, TVector3f& Minimum, TVector3f& Maximum) {
  // A lower bound above the upper one marks an outbox that has not been filled yet.
  const bool Built = E->Outbox.Lower[2] <= E->Outbox.Upper[2];
  if (Built) {
    for (int k = 0; k < 3; ++k) {
      Minimum[k] = E->Outbox.Lower[k];
      Maximum[k] = E->Outbox.Upper[k];
    }
  } else {
    E->AnchorBox(Minimum, Maximum);
  }
}

bool IsBarRole(const TAnchor* A) {
  return A->Role != nullptr && dynamic_cast<const TAnchorRole_Bar*>(A->Role.get()) != nullptr;
}

}  // namespace

void TSupportAction_Delete::CreateOptions() {
  TSupportAction_Abstract::CreateOptions();
  for (const char* Id : {"delete_above_z", "delete_below_z"}) {
    const bool Above = std::string(Id) == "delete_above_z";
    TSupportActionOption_Double* O =
        AddDoubleOption(Id, Above ? "GRIPSUPPORT_SCRIPT_DELETE_ABOVE_Z" : "GRIPSUPPORT_SCRIPT_DELETE_BELOW_Z");
    O->Dimension = 1;
    O->Kind = "option_length";
    O->Minimum = 0;
    O->Maximum = 100000;
    O->SetValue(Above ? 0 : 100000);
  }
  TSupportActionOption_Combo* Type = AddComboOption("delete_type", "GRIPSUPPORT_SCRIPT_DELETE_TYPE");
  Type->Kind = "option_general";
  for (const char* Item : {"GRIPSUPPORT_SCRIPT_DELETE_TYPE_ALL", "GRIPSUPPORT_EDITENTITYBARFORM_CAPTION",
                           "GRIPSUPPORT_EDITENTITYPOLYLINEFORM_CAPTION", "GRIPSUPPORT_EDITENTITYVOLUME_CAPTION"})
    Type->Items.emplace_back(Item);
  Type->Index = 0;
}

// A box takes in the own boxes of the entities directly joined through a bar anchor. The
// comparison is strict, so a pass over boxes that already fit reports no change, which ends the
// caller's loop.
bool TSupportAction_Delete::GrowBoxes(std::vector<TRecord>& Records) {
  bool Changed = false;
  for (TRecord& R : Records)
    for (const TAnchor* A : R.Entity->Anchors) {
      if (!IsBarRole(A)) continue;
      for (const TEntity* Joined : A->Entities) {
        TVector3f Lo, Hi;
        EntityBox(Joined, Lo, Hi);
        for (int k = 0; k < 3; ++k) {
          if (Lo[k] < R.Minimum[k]) {
            R.Minimum[k] = Lo[k];
            Changed = true;
          }
          if (Hi[k] > R.Maximum[k]) {
            R.Maximum[k] = Hi[k];
            Changed = true;
          }
        }
      }
    }
  return Changed;
}

void TSupportAction_Delete::Execute() {
  LUM_ASSERT(EntityHandler != nullptr && Context != nullptr, kModule);
  const double Above = OptionNumber("delete_above_z");
  const double Below = OptionNumber("delete_below_z");
  // Parallel to the combo items of CreateOptions; 0 stands for every kind. Changing the item order
  // means changing this table too.
  static const std::int32_t kTypes[] = {0, ENTITY_TYPE_BAR, ENTITY_TYPE_POLYLINE, ENTITY_TYPE_VOLUME};
  const std::int32_t Item = std::clamp(OptionChoice("delete_type"), 0, 3);
  const std::int32_t Type = kTypes[Item];
  if (Progress != nullptr) Progress->SetProgress(0, ProgressText());

  std::lock_guard<std::recursive_mutex> Lock(EntityHandler->StoreLock);
  std::vector<TRecord> Records;
  for (std::int32_t i = EntityHandler->EntityCount(); i-- > 0;) {
    TRecord R{EntityHandler->GetEntity(i), {}, {}};
    EntityBox(R.Entity, R.Minimum, R.Maximum);
    Records.push_back(R);
  }
  for (std::int32_t Pass = 0; Pass < kMaxGrowPasses && GrowBoxes(Records); ++Pass) {
  }

  // Bar anchors whose host goes: they become free anchors afterwards.
  std::set<const TEntity*> Deleted;
  const auto n = static_cast<std::int64_t>(Records.size());
  for (std::int64_t i = n; i-- > 0;) {
    const TRecord& R = Records[static_cast<std::size_t>(i)];
    // Above is the lower limit and Below the upper one. With 10 and 50, a box from 10 to 50 goes
    // thanks to the 1e-4 margin, while one from 9 to 40 stays.
    if ((Type == 0 || R.Entity->EntityType() == Type) && Above - 1e-4 < R.Minimum[2] && Below + 1e-4 > R.Maximum[2])
      Deleted.insert(R.Entity);
  }
  // Collected before the removal, while the host pointers in the roles can still be matched
  // against entities that exist.
  std::set<TAnchor*> Orphans;
  for (std::int32_t a = 0; a < EntityHandler->AnchorCount(); ++a) {
    TAnchor* A = EntityHandler->GetAnchor(a);
    if (!IsBarRole(A)) continue;
    const TEntity* Host = static_cast<const TAnchorRole_Bar*>(A->Role.get())->Bar;
    if (Host != nullptr && Deleted.count(Host) != 0) Orphans.insert(A);
  }
  for (std::int64_t i = n; i-- > 0;) {
    TEntity* E = Records[static_cast<std::size_t>(i)].Entity;
    if (Deleted.count(E) != 0) Context->RemoveEntity(E);
    if (Progress != nullptr) Progress->SetProgress(static_cast<std::int32_t>((n * 100 - i * 100) / n), ProgressText());
  }

  TAnchorRoleFactory* Free = EntityHandler->FindAnchorRoleFactory(ANCHOR_ROLE_FREE);
  // Counts down so that removing an anchor does not shift the ones still to be visited.
  for (std::int32_t a = EntityHandler->AnchorCount(); a-- > 0;) {
    TAnchor* A = EntityHandler->GetAnchor(a);
    if (A->EntityCount() == 0) {
      // Erased first, so the set holds no pointer to a removed anchor.
      Orphans.erase(A);
      Context->RemoveAnchor(A, false);
    } else if (Orphans.count(A) != 0 && Free != nullptr) {
      A->SetRole(Free->CreateRole());
    }
  }
}

TSupportActionClassEntry SupportActionClass_Delete() {
  return {SUPPORT_ACTION_DELETE, [](TSupportActionOwner* Owner) -> std::unique_ptr<TSupportAction> {
            return TSupportAction::CreateAction<TSupportAction_Delete>(Owner);
          }};
}
