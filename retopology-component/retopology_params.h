// The modifier's parameter block `retopologyParams` (block id 0, 38
// parameters, built for every new modifier into its reference 0) and its
// scripting interface `retopologyInterface` (a mixin implemented by each
// modifier: ComputeRetopology, ComputeRetopologyWithInfo, ResetMesh).
// Both descriptors are built when the module loads and live until it is
// unloaded. Display texts of the parameters are module texts 101 + id.
// Thread safety: the descriptors are read-only after load.
#pragma once

#include <orb_fp.h>
#include <orb_params.h>

// Parameter ids of `retopologyParams`.
enum RetopologyParamID : ParamID {
  kEngineType = 0,
  kNumFacesTarget = 1,
  kUseSymmetry = 2,
  kXSymmetry = 3,
  kYSymmetry = 4,
  kZSymmetry = 5,
  kUseCurves = 6,
  kUseHardEdges = 7,
  kHardEdgesFromSmoothingGroups = 8,
  kHardEdgesFromMaterialID = 9,
  kHardEdgesFromUVSeams = 10,
  kHardEdgeMapChannel = 11,
  kHardEdgesFromBooleanSeams = 12,
  kHardEdgesFromSpecifiedNormals = 13,
  kDisplayedMeshType = 14,
  kDisplayCurves = 15,
  kDisplaySingularities = 16,
  kDistributeTargetFaces = 17,
  kKalvorQuadTolerance = 18,
  kKalvorSubdivisionFactor = 19,
  kKalvorRegularize = 20,
  kKalvorAnisotropy = 21,
  kKalvorAdaptivity = 22,
  kKalvorDoParallelizeElements = 23,
  kQuadriflowUseSharpEdges = 24,
  kQuadriflowAlignToBoundaries = 25,
  kQuadriflowUseAdaptive = 26,
  kInstantmeshDoPureQuadMesh = 27,
  kInstantmeshUseExtrinsicSmoothness = 28,
  kInstantmeshAlignToBoundaries = 29,
  kInstantmeshUseSharpCreases = 30,
  kInstantmeshSharpCreasesAngle = 31,
  kInstantmeshSmoothingIterations = 32,
  kInstantmeshDoDeterministic = 33,
  kKalvorDoWriteJournalFile = 34,
  kHardEdgesFromSelection = 35,
  kHardEdgesFromSpecifiedAngle = 36,
  kHardEdgeSpecifiedAngle = 37,
  kRetopologyParamCount = 38,
};

constexpr BlockID kRetopologyParamsBlockID = 0;
constexpr Interface_ID kRetopologyInterfaceID(0x59F116EC, 0x78F3BAC5);

// Function ids of `retopologyInterface`.
enum RetopologyFunctionID : FunctionID {
  kFnComputeRetopology = 0,
  kFnComputeRetopologyWithInfo = 1,
  kFnResetMesh = 2,
};

ParamBlockDesc2& RetopologyParamBlockDesc();
FPInterfaceDesc& RetopologyInterfaceDesc();
