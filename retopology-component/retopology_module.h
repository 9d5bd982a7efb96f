// Module state of the retopology plug-in: the module handle, the lookup of
// the module's texts in the host's language resources, and the
// process-wide lock that serialises the Kalvor engine's quad computation.
//
// LoadModuleText (id) copies the text into one 256-character buffer that
// every lookup of the module shares (LibDescription included) and returns
// it; the text stays valid only until the next lookup. Null when the
// module handle is not set or the language resources hold no such text.
//
// Thread safety: AttachRetopologyModule runs once from the load hook;
// text lookups belong to the host's main thread. The Kalvor mutex may be
// taken from any thread.
#pragma once

#include <mutex>

using HINSTANCE = void*;

// Stores the module handle (the load hook passes the module's own handle,
// after the host has applied its language pack to it).
void AttachRetopologyModule(HINSTANCE module);
HINSTANCE RetopologyModuleHandle();

const wchar_t* LoadModuleText(int id);

// Ids of the module's texts.
constexpr int kDescriptionText = 1;
constexpr int kModifierNameText = 2;
constexpr int kBlockNameText = 3;
constexpr int kInterfaceText = 4;
constexpr int kComputeHelperText = 5;
constexpr int kResetHelperText = 6;
constexpr int kCategoryText = 7;
constexpr int kFirstParamText = 101;

// Held by the Kalvor engine from the per-face scale remapping to the
// commit of its quad map; not recursive.
std::mutex& RetopologyKalvorMutex();
