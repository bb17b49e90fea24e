#pragma once
// The C interface of the product install database. Every function returns a
// status of PKRDBTypes.h. A session is named by the very pointer that
// pkrDbCreateSession stored: an equal text at another address is no session,
// and the id of a closed session stays closed for the rest of the process.
// Texts and lists handed out belong to their session and stay valid until
// pkrDbCloseSession; callers never free them.

#include "installengine/db/PKRDBTypes.h"

#define PKRDB_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

PKRDB_EXPORT int pkrDbCreateSession(const char** sessionId, DBOpenMode mode);
PKRDB_EXPORT int pkrDbCloseSession(const char* sessionId);
// The Status of the table, then the product's install folder must be usable.
PKRDB_EXPORT int pkrDbGetProductInstallStatus(const char* sessionId, const char* qrpCode,
                                              const char* productVersion,
                                              VXProcessorFamily family, VXInstallStatus* status);
PKRDB_EXPORT int pkrDbGetProductInstallStatusDBOnly(const char* sessionId, const char* qrpCode,
                                                    const char* productVersion,
                                                    VXProcessorFamily family,
                                                    VXInstallStatus* status);
PKRDB_EXPORT int pkrDbGetProductMetaInfo(const char* sessionId, const char* qrpCode,
                                         const char* productVersion, VXProcessorFamily family,
                                         ProductMetaInfoKey key, char** value);
PKRDB_EXPORT int pkrDbGetProductMetaInfoC(const char* sessionId, const char* qrpCode,
                                          const char* productVersion, VXProcessorFamily family,
                                          const char* key, char** value);
PKRDB_EXPORT int pkrDbGetProductInstallDir(const char* sessionId, const char* qrpCode,
                                           const char* productVersion, VXProcessorFamily family,
                                           char** installDir);
PKRDB_EXPORT int pkrDbBeginTransaction(const char* sessionId, const char* name);
PKRDB_EXPORT int pkrDbEndTransaction(const char* sessionId, const char* name);
// The products nobody references, in the table's order.
PKRDB_EXPORT int pkrDbGetAllTopLevelProducts(const char* sessionId, VXProdRefStruct*** products,
                                             int** count);

#ifdef __cplusplus
}
#endif
