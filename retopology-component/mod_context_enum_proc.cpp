/*
 * Records each context that has a node and returns true so the enumeration continues.
 */
#include "mod_context_enum_proc.h"

bool RetopologyComponentModContextEnumProc::proc(ModContext* mc) {
  INode* node = modifier != nullptr && mc != nullptr ? modifier->GetNodeFromModContext(mc) : nullptr;
  if (node != nullptr) {
    contexts.Append(mc);
    nodes.Append(node);
  }
  return true;
}
