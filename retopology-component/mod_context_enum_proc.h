// RetopologyComponentModContextEnumProc: collects the modifier contexts of
// a modifier together with their nodes, in two parallel lists (entry i of
// `nodes` is the node of entry i of `contexts`). Contexts whose node the
// host cannot name are skipped; every context is visited.
// Thread safety: main thread only.
#pragma once

#include <orb_objects.h>

class RetopologyComponentModContextEnumProc : public ModContextEnumProc {
 public:
  explicit RetopologyComponentModContextEnumProc(Modifier* modifier) : modifier(modifier) {}
  bool proc(ModContext* mc) override;

  Modifier* modifier;  // not owned
  Tab<ModContext*> contexts;
  INodeTab nodes;
};
