/*
 * Describes the modifier's parameters and script functions to the host in two namespace-scope
 * objects built while the module loads. Three small helpers turn an id, a name, a default and
 * limits into a ParamDef, so a table row holds just what differs. Initialisation runs from top to
 * bottom: the interface, the block, then the flag whose initialiser adds the functions to the
 * interface. The accessors at the end return references to these same objects, not copies.
 */
#include "retopology_params.h"
#include "retopology_module.h"

#include "class_descriptors.h"

namespace {

constexpr DWORD kBlockFlags = P_AUTO_CONSTRUCT | P_VERSION | P_AUTO_UI_QT;  // 0x602

// The display text id follows from the parameter id: kNumFacesTarget is 1, so its text is 101 + 1
// = 102. A new parameter therefore needs a module text at the matching number. Default and limits
// are widened to double, the form in which the integer, boolean and real helpers alike hand them
// to ParamDef.
ParamDef integer(ParamID id, const wchar_t* name, int def, int low, int high) {
  return {id, name, TYPE_INT, P_RESET_DEFAULT, kFirstParamText + id, double(def), true, double(low), double(high)};
}
// True is stored as 1.0 and false as 0.0. Where the two ranged helpers pass true before their
// limits, this one passes false and leaves both limits at 0.
ParamDef boolean(ParamID id, const wchar_t* name, bool def) {
  return {id, name, TYPE_BOOL, P_RESET_DEFAULT, kFirstParamText + id, def ? 1.0 : 0.0, false, 0, 0};
}
ParamDef real(ParamID id, const wchar_t* name, float def, float low, float high) {
  return {id, name, TYPE_FLOAT, P_RESET_DEFAULT, kFirstParamText + id, double(def), true, double(low), double(high)};
}

// Built at load, in this order: the interface, then the block; building
// either creates the modifier's class descriptor first.
FPInterfaceDesc g_interface(kRetopologyInterfaceID, L"retopologyInterface", kInterfaceText,
                            GetRetopologyComponentDesc(), FP_MIXIN);

// The rows stand in id order, 0 to 37. The range of engineType and the tests in the rollout's
// UpdateControls belong together: each value from 0 to 2 brings up one settings group there.
ParamBlockDesc2 g_params(
    kRetopologyParamsBlockID, L"retopologyParams", kBlockNameText, GetRetopologyComponentDesc(), kBlockFlags, 0, 0,
    {
        integer(kEngineType, L"engineType", 0, 0, 2),
        integer(kNumFacesTarget, L"numFacesTarget", 5000, 1, 99999999),
        boolean(kUseSymmetry, L"useSymmetry", false),
        boolean(kXSymmetry, L"xSymmetry", false),
        boolean(kYSymmetry, L"ySymmetry", false),
        boolean(kZSymmetry, L"zSymmetry", false),
        boolean(kUseCurves, L"useCurves", false),
        boolean(kUseHardEdges, L"useHardEdges", true),
        boolean(kHardEdgesFromSmoothingGroups, L"hardEdgesFromSmoothingGroups", true),
        boolean(kHardEdgesFromMaterialID, L"hardEdgesFromMaterialID", false),
        boolean(kHardEdgesFromUVSeams, L"hardEdgesFromUVSeams", false),
        integer(kHardEdgeMapChannel, L"hardEdgeMapChannel", 1, 1, 100),
        boolean(kHardEdgesFromBooleanSeams, L"hardEdgesFromBooleanSeams", false),
        boolean(kHardEdgesFromSpecifiedNormals, L"hardEdgesFromSpecifiedNormals", false),
        integer(kDisplayedMeshType, L"displayedMeshType", 2, 0, 2),
        boolean(kDisplayCurves, L"displayCurves", false),
        boolean(kDisplaySingularities, L"displaySingularities", false),
        boolean(kDistributeTargetFaces, L"distributeTargetFaces", true),
        integer(kKalvorQuadTolerance, L"kalvorQuadTolerance", 10, 0, 100),
        integer(kKalvorSubdivisionFactor, L"kalvorSubdivisionFactor", 1, 1, 10),
        real(kKalvorRegularize, L"kalvorRegularize", 0.5f, 0.0f, 1.0f),
        real(kKalvorAnisotropy, L"kalvorAnisotropy", 0.5f, 0.0f, 1.0f),
        real(kKalvorAdaptivity, L"kalvorAdaptivity", 0.5f, 0.0f, 1.0f),
        boolean(kKalvorDoParallelizeElements, L"kalvorDoParallelizeElements", false),
        boolean(kQuadriflowUseSharpEdges, L"quadriflowUseSharpEdges", false),
        boolean(kQuadriflowAlignToBoundaries, L"quadriflowAlignToBoundaries", true),
        boolean(kQuadriflowUseAdaptive, L"quadriflowUseAdaptive", false),
        boolean(kInstantmeshDoPureQuadMesh, L"instantmeshDoPureQuadMesh", true),
        boolean(kInstantmeshUseExtrinsicSmoothness, L"instantmeshUseExtrinsicSmoothness", true),
        boolean(kInstantmeshAlignToBoundaries, L"instantmeshAlignToBoundaries", true),
        boolean(kInstantmeshUseSharpCreases, L"instantmeshUseSharpCreases", false),
        real(kInstantmeshSharpCreasesAngle, L"instantmeshSharpCreasesAngle", 30.0f, 0.0f, 180.0f),
        integer(kInstantmeshSmoothingIterations, L"instantmeshSmoothingIterations", 2, 0, 100),
        boolean(kInstantmeshDoDeterministic, L"instantmeshDoDeterministic", true),
        boolean(kKalvorDoWriteJournalFile, L"kalvorDoWriteJournalFile", false),
        boolean(kHardEdgesFromSelection, L"hardEdgesFromSelection", false),
        boolean(kHardEdgesFromSpecifiedAngle, L"hardEdgesFromSpecifiedAngle", false),
        real(kHardEdgeSpecifiedAngle, L"hardEdgeSpecifiedAngle", 30.0f, 0.0f, 180.0f),
    });

// Appends to g_interface, so it may run only after that object's constructor. The constant result
// gives the flag below something to be initialised with.
bool append_functions() {
  g_interface.AppendFunction({kFnComputeRetopology, L"ComputeRetopology", 0, TYPE_bool, -1, {}});
  g_interface.AppendFunction({kFnComputeRetopologyWithInfo,
                              L"ComputeRetopologyWithInfo",
                              0,
                              TYPE_bool,
                              -1,
                              {{L"nElementsSucceeded", 0, TYPE_INT_BR, 0, {}, -1},
                               {L"nElementsTot", 0, TYPE_INT_BR, 0, {}, -1},
                               {L"computeTime", 0, TYPE_INT_BR, 0, {}, -1}}});
  g_interface.AppendFunction({kFnResetMesh, L"ResetMesh", 0, TYPE_bool, -1, {}});
  return true;
}
// Its initialiser is what runs append_functions, once per load. It has to stay below g_interface,
// since the objects of one source file are initialised in the order of their definitions.
const bool g_functions_appended = append_functions();

}  // namespace

ParamBlockDesc2& RetopologyParamBlockDesc() { return g_params; }
FPInterfaceDesc& RetopologyInterfaceDesc() {
  (void)g_functions_appended;
  return g_interface;
}
