#pragma once
// The schema of the legacy payload database (pdb.db, FORMAT-pdb.md).

#include "installengine/db/VopsiDataStore.h"

// Version 1: 22 statements, NULL-terminated.
extern const char* const gpdbSchema_v1[];
// The schema steps, NULL-terminated: step 1 is gpdbSchema_v1.
extern const VopsiSchemaStep gPdbSchemas[];
