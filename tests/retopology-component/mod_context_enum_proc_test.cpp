// The enumerator that pairs the modifier's contexts with their nodes.
#include <gtest/gtest.h>

#include <orb_host.h>

#include "child_process.h"
#include "class_descriptors.h"
#include "mod_context_enum_proc.h"
#include "test_support.h"

using OrbSDK::Host::Host;

// In a child: a modifier in this process would decide the log for the
// log tests that fork from it.
TEST(RetopologyModContextEnumProc, PairsContextsWithTheirRemainingNodes) {
  EXPECT_EQ(testsupport::run_in_child([] {
              Host& host = Host::Get();
              host.RegisterClass(GetRetopologyComponentDesc());
              std::vector<INode*> nodes;
              for (const wchar_t* name : {L"a", L"b", L"c"}) {
                std::string error;
                nodes.push_back(host.AddNodeFromObj(testsupport::data_path("cube-quad.obj"), name, true, &error));
                ASSERT_NE(nodes.back(), nullptr) << error;
              }
              std::string error;
              Modifier* mod = host.ApplyModifier(nodes, GetRetopologyComponentDesc(), &error);
              ASSERT_NE(mod, nullptr) << error;
              host.DeleteNode(nodes[1]);

              RetopologyComponentModContextEnumProc proc(mod);
              mod->EnumModContexts(&proc);
              ASSERT_EQ(proc.contexts.Count(), 2);
              ASSERT_EQ(proc.nodes.Count(), 2);
              EXPECT_EQ(proc.nodes[0], nodes[0]);
              EXPECT_EQ(proc.nodes[1], nodes[2]);
              ModContextList contexts;
              INodeTab owners;
              mod->GetModContexts(contexts, owners);
              ASSERT_EQ(contexts.Count(), 2);
              EXPECT_EQ(proc.contexts[0], contexts[0]);
              EXPECT_EQ(proc.contexts[1], contexts[1]);

              // A context the host cannot place is skipped, and the walk goes on.
              ModContext stray;
              EXPECT_TRUE(proc.proc(&stray));
              EXPECT_TRUE(proc.proc(nullptr));
              EXPECT_EQ(proc.contexts.Count(), 2);
              host.ResetScene();
              host.UnregisterClass(GetRetopologyComponentDesc());
            }),
            0);
}
