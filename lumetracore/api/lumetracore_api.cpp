// Exported C functions of the mesh library.
#include "lumetracore.h"

LumetraCoreResult lumetracore_getlibraryversion(uint32_t* pMajor, uint32_t* pMinor, uint32_t* pMicro) {
  if (pMajor == nullptr || pMinor == nullptr || pMicro == nullptr) return LUMETRACORE_ERROR_INVALIDPARAM;
  *pMajor = 1;
  *pMinor = 0;
  *pMicro = 0;
  return LUMETRACORE_SUCCESS;
}
