// TSupportAction_Delete (action 9): deletes the support entities of one
// kind (or of every kind) that lie completely within [delete_above_z,
// delete_below_z], then removes the anchors no entity uses any more and
// turns anchors whose host bar was deleted into free anchors.
// An entity's box is its built mesh's outbox (its anchors' box while it has
// no mesh), grown by the boxes of the entities joined to it through bar
// anchors, so a bar standing on another bar goes only together with it.
// Deletion goes through the generator (replay record, model buffer, store).
// Input: Context (the generator) must be set. Errors: none reported.
// Threads: the deletion and the anchor clean-up each hold the store lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Unit_Support_Action.h"

class TSupportAction_Delete : public TSupportAction_Abstract {
 public:
  struct TRecord {
    TEntity* Entity;
    TVector3f Minimum, Maximum;
  };

  void CreateOptions() override;
  void Execute() override;
  std::int32_t GetActionID() const override { return SUPPORT_ACTION_DELETE; }
  std::int32_t GetEntityType() const override { return ENTITY_TYPE_NONE; }
  std::string GetTitleKey() const override { return "GRIPSUPPORT_SCRIPT_DELETE"; }

  // Grows every box by the entities joined through bar anchors; true when one grew.
  static bool GrowBoxes(std::vector<TRecord>& Records);
};

// The class entry that registers the action with a script handler.
TSupportActionClassEntry SupportActionClass_Delete();
