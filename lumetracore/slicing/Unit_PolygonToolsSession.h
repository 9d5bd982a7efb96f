// TPolygonToolsSession: one context of the 2D polygon-tools library with the
// path sets made in it, for the layer operations that clip or take narrow
// paths. Every call's result goes through TQlo2dPolygonToolsLibrary::
// CheckResult. Release() frees the path sets (oldest first) and then the
// context and checks the results; the destructor frees whatever is left
// without raising, so handles are released also when an exception passes.
// Input: a library whose entry points are resolved: a library that failed to
// load raises EGeneralException "polygon tools library not available".
// Thread safety: one session serves one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "Unit_Qlo2dPolygonTools.h"
#include "qlo_2d_polygon_tools.h"

class TPolygonToolsSession {
 public:
  explicit TPolygonToolsSession(TQlo2dPolygonToolsLibrary* library);
  ~TPolygonToolsSession();
  TPolygonToolsSession(const TPolygonToolsSession&) = delete;
  TPolygonToolsSession& operator=(const TPolygonToolsSession&) = delete;

  // A typed entry point of the library.
  template <class F>
  F Entry(TQlo2dPolygonToolsLibrary::TEntry entry) const {
    // Through the generic function pointer type: the library's forms differ from TEntry.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(entry));
  }
  // A new path set in the session's context, released with the session.
  void* CreatePathSet();
  // Takes a path set the library made (for example through an out argument)
  // into the session's care; null and known handles are ignored.
  void Adopt(void* set);
  void Release();

  TQlo2dPolygonToolsLibrary* const Library;

 private:
  void* _context = nullptr;
  std::vector<void*> _sets;
};

// True when the library was loaded and initialised.
bool PolygonToolsAvailable(const TQlo2dPolygonToolsLibrary* library);
