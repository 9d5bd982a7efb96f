/* lumetracore: C interface of the mesh library for additive manufacturing.
 *
 * Every function returns an int32 result code, 0 for success. Instances are
 * opaque handles created from a context and freed with
 * lumetracore_releaseinstance. */
#ifndef LUMETRACORE_H
#define LUMETRACORE_H

#include <stdint.h>

#ifdef __cplusplus
#define LUMETRACORE_EXTERN extern "C"
#else
#define LUMETRACORE_EXTERN extern
#endif
#define LUMETRACORE_DECLSPEC LUMETRACORE_EXTERN __attribute__((visibility("default")))

typedef int32_t LumetraCoreResult;

#define LUMETRACORE_SUCCESS 0
#define LUMETRACORE_ERROR_INVALIDPARAM 3

/* Status callback: progress 0..1 in steps of 0.01 and the status text, or
 * NULL when the text is empty. */
typedef void (*LumetraCore_StatusCallback)(double dProgress, const char* pMessage);
/* Cancel callback: set *pAbort to 1 to stop the running operation, 0 to go on. */
typedef void (*LumetraCore_CancelCallback)(uint8_t* pAbort);

/* Writes the library version (1, 0, 0); 3 when any pointer is null. */
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_getlibraryversion(uint32_t* pMajor, uint32_t* pMinor,
                                                                     uint32_t* pMicro);

#endif /* LUMETRACORE_H */
