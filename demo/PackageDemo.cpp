// The main road of one install's package download, end to end on this
// machine: the sample bundle in demo/sample is packed into ZIP archives,
// published with its manifest and validation file on the services simulator
// over https (a throw-away CA that only this run trusts), then downloaded in
// segments, validated and extracted by the package download manager, once
// by manifest address (workflow 0) and once extracting while downloading
// (workflow 3, raw LZMA2 entries). Everything lives under a fresh system root
// in the run folder (package-demo <run folder>), kept for a look afterwards.

#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "Narration.h"
#include "download/packages/AssetDownloadHandle.h"
#include "download/packages/LoggerBridge.h"
#include "platform/pauses/Pauses.h"
#include "testing/services-sim/PackageService.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/Files.h"
#include "testing/Sandbox.h"
#include "testing/net/TestCertificates.h"
#include "testing/ZipWriter.h"
#include "utility-services/logging/Logger.h"
#include "utility-services/logging/LoggingCore.h"
#include "utility/LogTargetDefault.h"
#include "utility/FileUtils.h"

namespace fs = boost::filesystem;
namespace pdm = zarvo::PackageDownloadManager;
namespace sim = lumora::standins::sim;
using lumora::testing::ZipWriter;
using lumora::testing::readWholeFile;

namespace {

// The sample's files by their names inside the package, plus a generated
// payload large enough to be fetched in several segments.
std::map<std::string, std::string> sampleFiles() {
  std::map<std::string, std::string> files;
  const fs::path base(LUMORA_DEMO_SAMPLE);
  for (fs::recursive_directory_iterator it(base), end; it != end; ++it)
    if (fs::is_regular_file(it->status()))
      files[fs::relative(it->path(), base).generic_string()] = readWholeFile(it->path().string());
  std::mt19937 rng(2026);
  std::string payload(3 << 20, '\0');
  for (size_t i = 0; i < payload.size(); ++i)
    payload[i] = (i / 4096) % 2 ? static_cast<char>('a' + rng() % 26) : static_cast<char>(rng());
  files["Sample.app/Contents/Resources/payload.bin"] = payload;
  return files;
}

std::string packageArchive(const std::map<std::string, std::string>& files, bool lzma2) {
  ZipWriter zip;
  int i = 0;
  for (const auto& [name, data] : files) {
    if (lzma2)
      zip.addLzma2(name, data, i % 2 ? ZipWriter::kStored : ZipWriter::kBzip2Number);
    else
      zip.addFile(name, data, i % 2 ? ZipWriter::kStored : ZipWriter::kDeflated);
    ++i;
  }
  return zip.bytes();
}

bool sameFiles(const std::string& folder, const std::map<std::string, std::string>& files) {
  bool ok = true;
  for (const auto& [name, data] : files) {
    const std::string path = KIVAUtils::FileUtils::JoinedPath(folder, {name});
    const bool same = fs::exists(path) && readWholeFile(path) == data;
    std::printf("    %s %s (%zu bytes)\n", same ? "ok  " : "BAD ", name.c_str(), data.size());
    ok = ok && same;
  }
  return ok;
}

const char* statusWords(int32_t status) {
  switch (status) {
    case pdm::PDM_STATUS_PAUSED_BY_ERROR: return "paused by an error";
    case pdm::PDM_STATUS_FATAL_ERROR: return "failed";
    case pdm::PDM_STATUS_IDLE: return "waiting to start";
    case pdm::PDM_STATUS_RUNNING: return "downloading";
    case pdm::PDM_STATUS_FINISHED: return "finished";
    case pdm::PDM_STATUS_EXTRACTION_FAILED: return "extraction failed";
    case pdm::PDM_STATUS_EXTRACTION_COMPLETE: return "extracted";
    default: return "in an unknown state";
  }
}

std::string bytesInWords(uint64_t bytes) {
  char text[32];
  if (bytes >= (1u << 20))
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1u << 20));
  else if (bytes >= 1024)
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
  else
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  return text;
}

// What one progress report says: the status, and the share of the asset's
// size once the manifest gave it.
std::string progressInWords(const pdm::PDMProgressStruct& progress) {
  std::string words = statusWords(progress.status);
  if (progress.totalSize == 0) return words + ", size not known yet";
  if (progress.percent < 0) return words + ", " + bytesInWords(progress.totalSize) + " to fetch";
  return words + ", " + std::to_string(progress.percent) + " % of " + bytesInWords(progress.totalSize);
}

// Polls the handle as a caller does, saying each change of its progress.
pdm::PDMProgressStruct follow(pdm::AssetDownloadHandle& handle) {
  const demo::Narrator narrator("package download");
  pdm::PDMProgressStruct progress;
  std::string last;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Every 100 ms, as the callers of the manager poll it.
  lumora::platform::pauses::Poll poll(lumora::platform::pauses::kDownloadPoll);
  for (;;) {
    handle.getCurrentProgress(progress);
    const std::string words = progressInWords(progress);
    if (words != last) {
      narrator.say(words);
      last = words;
    }
    const int s = progress.status;
    if (s == pdm::PDM_STATUS_FINISHED || s == pdm::PDM_STATUS_EXTRACTION_COMPLETE ||
        s == pdm::PDM_STATUS_FATAL_ERROR || s == pdm::PDM_STATUS_EXTRACTION_FAILED ||
        s == pdm::PDM_STATUS_PAUSED_BY_ERROR || std::chrono::steady_clock::now() > limit) {
      poll.found();
      return progress;
    }
    poll.wait(std::chrono::milliseconds(100));
  }
}

bool run(const char* step, const char* title, pdm::AssetDownloadHandle& handle,
         const pdm::PDMInputStruct& input, int32_t doneStatus) {
  const demo::Span span(step);
  std::printf("\n%s\n", title);
  if (handle.initialize(input) != 0 || handle.startWorkflow() != 0) {
    std::printf("    could not start the workflow\n");
    return false;
  }
  const auto progress = follow(handle);
  if (progress.status != doneStatus) {
    pdm::PDMErrorStruct error;
    handle.getCurrentError(error);
    std::printf("    failed: %s (status %d), error %d, trail \"%s\"\n", statusWords(progress.status),
                progress.status, static_cast<int>(error.errorType), error.message.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  demo::streamLines();
  // Every temporary folder of this run, the system root's included, lies in the run folder.
  const fs::path runFolder = argc > 1 ? argv[1] : "package-run";
  demo::freshRunFolder(runFolder.string());
  lumora::testing::Sandbox::Options options;
  options.keep = true;
  lumora::testing::Sandbox box(options);
  demo::recordRoot(runFolder.string(), box.root());
  setenv("LUMORA_ROOT", box.root().c_str(), 1);  // for the stand-ins it starts
  std::printf("System root: %s\n", box.root().c_str());

  // The manager logs through the caller's logger: a file log of our own.
  const std::string logFolder = box.makeDir("/Users/" + box.consoleUser() + "/Library/Logs");
  kiva::LogTargetDefault target("DEMO");
  target.setLogFile("PackageDemo.log", logFolder.c_str());
  target.setLogLevel(kiva::TRACE);
  kiva::LoggingCore::getInstance()->registerTarget(&target);
  kiva::Logger logger("DEMO", nullptr, "Lumora", "Demo", "PDM");
  pdm::LoggerBridge::GetInstance()->setLoggerInfo(&logger, "PDM");

  lumora::testing::TestCertificates certs(box.makeDir("/private/var/db/lumora/demo-ca"));
  certs.trustUnderSystemRoot();
  const std::string fixtures = box.makeDir("/Library/WebServer/Documents");
  sim::ServicesSimulator::Options serverOptions;
  serverOptions.fixturesDir = fixtures;
  serverOptions.tls = true;
  serverOptions.certFile = certs.serverCert();
  serverOptions.keyFile = certs.serverKey();
  sim::ServicesSimulator server(serverOptions);
  if (!server.start()) {
    std::printf("The services simulator did not start: %s\n", server.lastError().c_str());
    return 1;
  }
  sim::PackageService packages(server, fixtures);
  std::printf("Services simulator: %s\n", server.baseURL().c_str());

  const auto files = sampleFiles();
  sim::PackageFixture deflated;
  deflated.name = "sample";
  deflated.fileName = "sample.zip";
  deflated.content = packageArchive(files, false);
  deflated.segmentSize = 262144;
  sim::PackageFixture lzma2 = deflated;
  lzma2.name = "sample-lzma2";
  lzma2.fileName = "sample-lzma2.zip";
  lzma2.content = packageArchive(files, true);
  lzma2.extractAction = false;
  if (!packages.addPackage(deflated) || !packages.addPackage(lzma2)) {
    std::printf("Could not publish the sample package\n");
    return 1;
  }

  bool ok = true;
  {
    const std::string operation = box.makeDir("/Applications/Sample");
    pdm::PDMInputStruct input;
    input.assetInfo.workflowType = 0;
    input.assetInfo.initiatorURL = packages.manifestURL("sample");
    input.assetInfo.operationURL = operation;
    pdm::AssetDownloadHandle handle;
    ok = run("workflow-0", ("Workflow 0: manifest " + input.assetInfo.initiatorURL).c_str(), handle,
             input, pdm::PDM_STATUS_FINISHED) &&
         ok;
    handle.closeWorkflow();
    std::printf("  extracted into %s\n", operation.c_str());
    ok = sameFiles(operation, files) && ok;
  }
  {
    const std::string operation = box.makeDir("/Users/Shared/Sample");
    pdm::PDMInputStruct input;
    input.assetInfo.workflowType = 3;
    input.assetInfo.initiatorData = packages.manifestXML("sample-lzma2");
    input.assetInfo.operationURL = operation;
    input.assetInfo.extractionFolder = operation + "/Extracted";
    input.assetInfo.entryEncoding = 1;
    pdm::AssetDownloadHandle handle;
    ok = run("workflow-3", "Workflow 3: LZMA2 package, extracted while it downloads", handle,
             input, pdm::PDM_STATUS_EXTRACTION_COMPLETE) &&
         ok;
    handle.closeWorkflow();
    std::printf("  extracted into %s\n", input.assetInfo.extractionFolder.c_str());
    ok = sameFiles(input.assetInfo.extractionFolder, files) && ok;
  }

  pdm::LoggerBridge::GetInstance()->setLoggerInfo(nullptr, "");
  kiva::LoggingCore::getInstance()->unregisterTarget(&target);
  std::printf("\nLog: %s/PackageDemo.log\n%s\n", logFolder.c_str(),
              ok ? "Demo finished: every file arrived intact." : "Demo FAILED.");
  return ok ? 0 : 1;
}
