// Texts of the Vettra module: the module handle (stored by the module
// entry) and LoadResourceText, the lookup of a text by resource id in the
// module's language resources.
//
// LoadResourceText (id) answers the whole text of the id, or null when the
// module handle is not set or the resources hold no such text. Every id
// keeps a string of its own, so a pointer a caller keeps (a descriptor's
// class name, say) keeps showing its text after later lookups of other ids;
// it stays valid until the module unloads.
// Thread safety: main thread only.
#pragma once

using HINSTANCE = void*;

void SetVettraModuleHandle(HINSTANCE module);
HINSTANCE VettraModuleHandle();

const wchar_t* LoadResourceText(int id);
