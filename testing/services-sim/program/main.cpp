// services-sim: the web services simulator as a program of its own, for
// processes that need the services outside a test's own process.
//
//   services-sim [--fixtures=DIR] [--port=N] [--cert=PEM --key=PEM]
//                [--faults=FILE] [--port-file=FILE]
//
// It listens on 127.0.0.1 (port 0: a free one), writes the port to the port
// file (written whole, then renamed) and runs until SIGTERM or SIGINT.
// FILE under --faults holds one JSON fault per line.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "testing/services-sim/EventTracking.h"
#include "testing/services-sim/Ingest.h"
#include "testing/services-sim/ProductCatalogue.h"
#include "testing/services-sim/ServicesSimulator.h"

namespace sim = lumora::standins::sim;

int main(int argc, char** argv) {
  sim::ServicesSimulator::Options options;
  std::string portFile, faultsFile;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* key) -> const char* {
      size_t n = strlen(key);
      return a.compare(0, n, key) == 0 ? argv[i] + n : nullptr;
    };
    if (const char* v = value("--fixtures=")) options.fixturesDir = v;
    else if (const char* v = value("--port=")) options.port = atoi(v);
    else if (const char* v = value("--cert=")) options.certFile = v, options.tls = true;
    else if (const char* v = value("--key=")) options.keyFile = v;
    else if (const char* v = value("--faults=")) faultsFile = v;
    else if (const char* v = value("--port-file=")) portFile = v;
    else {
      fprintf(stderr, "services-sim: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads exist

  sim::ServicesSimulator server(options);
  sim::EventTrackingService eventTracking(server);
  sim::IngestService ingest(server);
  sim::ProductCatalogueService catalogue(server);
  if (!faultsFile.empty()) {
    std::ifstream in(faultsFile);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      sim::Fault f;
      if (!sim::faultFromJSON(line, f)) {
        fprintf(stderr, "services-sim: bad fault: %s\n", line.c_str());
        return 2;
      }
      server.addFault(f);
    }
  }
  if (!server.start()) {
    fprintf(stderr, "services-sim: %s\n", server.lastError().c_str());
    return 1;
  }
  if (!portFile.empty()) {
    const std::string tmp = portFile + ".tmp";
    {
      std::ofstream out(tmp);
      out << server.port() << "\n";
    }
    rename(tmp.c_str(), portFile.c_str());
  }
  int sig = 0;
  sigwait(&signals, &sig);
  server.stop();
  return 0;
}
