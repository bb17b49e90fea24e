#pragma once
// Every header of the download engine except DLEInterface.h includes this
// one: they are private to lumora_download_engine. Code outside the engine
// talks to it through DLEInterface.h only; the engine's own tests, and a fuzz
// target or benchmark that needs its insides, link
// lumora_download_engine_internals, which defines the macro below.

#ifndef LUMORA_DOWNLOAD_ENGINE_INTERNALS
#error "Outside the download engine include only download/engine/DLEInterface.h"
#endif
