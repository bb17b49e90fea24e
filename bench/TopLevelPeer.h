#ifndef LUMORA_BENCH_TOP_LEVEL_PEER_H
#define LUMORA_BENCH_TOP_LEVEL_PEER_H
#include <sqlite3.h>
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
/* The list in `out` (free() it); SQLITE_OK or the failing code. */
int topLevelPeer(sqlite3* db, char** out, size_t* outSize);
#ifdef __cplusplus
}
#endif
#endif
