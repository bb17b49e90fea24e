/* The top-level product list straight on the SQLite API, the peer of
 * pkrDbGetAllTopLevelProducts: every product row, and for each one the same
 * reference query through one prepared statement reset and bound per row.
 * Rows whose family is none of the three are never top-level. The list is
 * written to `out` as "code|version|family|status\n" lines in row order. */
#include "TopLevelPeer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int knownFamily(const char* family) {
  return !strcmp(family, "32Bit") || !strcmp(family, "64Bit") || !strcmp(family, "Arm64Bit");
}

static const char* text(sqlite3_stmt* s, int i) {
  const unsigned char* t = sqlite3_column_text(s, i);
  return t ? (const char*)t : "";
}

int topLevelPeer(sqlite3* db, char** out, size_t* outSize) {
  sqlite3_stmt* rows = NULL;
  sqlite3_stmt* refs = NULL;
  FILE* f = open_memstream(out, outSize);
  int rc = sqlite3_prepare_v2(db,
                              "SELECT QRPCode, ProductVersion, ProcessorFamily, Status FROM "
                              "product_installation_info",
                              -1, &rows, NULL);
  if (rc == SQLITE_OK)
    rc = sqlite3_prepare_v2(db,
                            "SELECT ReferencingQRPCode, ReferencingProductVersion, "
                            "ReferencingProcessorFamily, Type FROM product_reference_info WHERE "
                            "ProcessorFamily == ?1 AND ProductVersion == ?2 AND QRPCode == ?3",
                            -1, &refs, NULL);
  while (rc == SQLITE_OK && sqlite3_step(rows) == SQLITE_ROW) {
    const char* family = text(rows, 2);
    if (!knownFamily(family)) continue;
    sqlite3_reset(refs);
    sqlite3_bind_text(refs, 1, family, -1, SQLITE_STATIC);
    sqlite3_bind_text(refs, 2, text(rows, 1), -1, SQLITE_STATIC);
    sqlite3_bind_text(refs, 3, text(rows, 0), -1, SQLITE_STATIC);
    const int step = sqlite3_step(refs);
    if (step == SQLITE_DONE)
      fprintf(f, "%s|%s|%s|%s\n", text(rows, 0), text(rows, 1), family, text(rows, 3));
    else if (step != SQLITE_ROW)
      rc = step;
  }
  sqlite3_finalize(refs);
  sqlite3_finalize(rows);
  fclose(f);
  return rc;
}
