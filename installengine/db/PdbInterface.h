#pragma once
// The C interface of the legacy payload database ("pdb.db" in the folder
// "Zarvo/vops" of the local Application Support). Results are the store's
// status values (VopsiDataStore.h). The install engine only reads payload
// rows; older installers wrote them.

#define PDB_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PdbSession PdbSession;

// Opens with the SQLite open flags as given, creating folder and file when
// missing; the read-only bit (1) also leaves owner and modes alone.
// `*session` is set on success and null after any failure.
PDB_EXPORT int pdbOpenSession(PdbSession** session, int openFlags);
// As pdbOpenSession, but 8 and nothing created when there is no database file.
PDB_EXPORT int pdbOpenSessionNoCreate(PdbSession** session, int openFlags);
// Commits, closes and frees the session; the close status.
PDB_EXPORT int pdbCloseSession(PdbSession* session);
// The payload's installState (0 when there is none); 8 for an unknown payload.
PDB_EXPORT int pdbGetInstallState(PdbSession* session, const char* payloadId, int* installState);

#ifdef __cplusplus
}
#endif
