// The three class descriptors of the retopology module (export indices 0
// to 2 of LibClassDesc): the modifier `RetopologyComponent` and its two
// command objects `ComputeRetopologyHelper` and `ResetMeshHelper`.
// Each accessor returns its singleton, created on the first call and kept
// until the module is unloaded. Names are module texts (2, 5, 6; category
// 7); without the language resources the non-localised names stand in.
// Thread safety: main thread only.
#pragma once

#include <orb_classdesc.h>

constexpr Class_ID kRetopologyComponentClassID(0x71D938CA, 0x90D1DCA3);
constexpr Class_ID kComputeRetopologyHelperClassID(0x53B110AC, 0x72B3BEE5);
constexpr Class_ID kResetMeshHelperClassID(0x62C029BB, 0x81C2CDF4);

ClassDesc2* GetRetopologyComponentDesc();
ClassDesc* GetComputeRetopologyHelperDesc();
ClassDesc* GetResetMeshHelperDesc();

// The class name of a class of this module: module text `textID`, or
// `fallback` when the language resources do not hold it.
const wchar_t* RetopologyClassName(int textID, const wchar_t* fallback);
