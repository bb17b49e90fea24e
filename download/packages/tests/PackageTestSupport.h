#pragma once
// Shared pieces of the package download tests: packages made of real
// archives, a recording intercept, and a wait for a workflow status.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download/packages/AssetDownloadHandle.h"
#include "testing/ZipWriter.h"

namespace pdmtest {

namespace pdm = zarvo::PackageDownloadManager;
using lumora::testing::ZipWriter;

inline std::string pattern(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i)
    text[i] = (i / 700) % 2 ? static_cast<char>(rng() % 16 + 'a') : static_cast<char>(rng());
  return text;
}

struct Package {
  std::string zip;
  std::map<std::string, std::string> files;  // regular files: name to content
};

// Deflated and stored entries of many sizes, a folder and a link.
inline Package deflatedPackage(size_t entries = 24, size_t largest = 400000) {
  Package p;
  ZipWriter zip;
  zip.addDirectory("Pkg.app/");
  zip.addDirectory("Pkg.app/Contents/");
  for (size_t i = 0; i < entries; ++i) {
    const std::string name = "Pkg.app/Contents/Resources/r" + std::to_string(i) + ".dat";
    p.files[name] = pattern((i * 104729) % largest + 17, static_cast<unsigned>(i));
    zip.addFile(name, p.files[name], i % 4 ? ZipWriter::kDeflated : ZipWriter::kStored);
  }
  zip.addSymlink("Pkg.app/Contents/current", "Resources/r1.dat");
  p.zip = zip.bytes();
  return p;
}

// Raw LZMA2 file entries (stored and method 12), and a deflated link.
inline Package lzma2Package(size_t entries = 12, size_t largest = 500000) {
  Package p;
  ZipWriter zip;
  for (size_t i = 0; i < entries; ++i) {
    const std::string name = "lz/part" + std::to_string(i);
    p.files[name] = pattern((i * 7919 * 13) % largest + 100, static_cast<unsigned>(i + 1000));
    zip.addLzma2(name, p.files[name], i % 2 ? ZipWriter::kStored : ZipWriter::kBzip2Number, 1);
  }
  zip.addSymlink("lz/first", "part0");
  p.zip = zip.bytes();
  return p;
}

class Recorder : public pdm::IPdmIntercept {
 public:
  int32_t execute(pdm::PDMInterceptType& type, void* data, uint32_t size) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (type == pdm::PDM_INTERCEPT_PROGRESS && size == sizeof(pdm::PDMProgressStruct))
      percents_.push_back(static_cast<pdm::PDMProgressStruct*>(data)->percent);
    else if (type == pdm::PDM_INTERCEPT_ERROR && size == sizeof(pdm::PDMErrorStruct))
      errors_.push_back(*static_cast<pdm::PDMErrorStruct*>(data));
    return 0;
  }
  std::vector<int32_t> percents() {
    std::lock_guard<std::mutex> guard(mutex_);
    return percents_;
  }
  std::vector<pdm::PDMErrorStruct> errors() {
    std::lock_guard<std::mutex> guard(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::vector<int32_t> percents_;
  std::vector<pdm::PDMErrorStruct> errors_;
};

// Polls like the callers do until the status is one of `ends`; the last
// progress seen (status 0 on time-out).
inline pdm::PDMProgressStruct waitForStatus(pdm::AssetDownloadHandle& handle,
                                            const std::set<int32_t>& ends, int timeoutMs = 90000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pdm::PDMProgressStruct progress;
  for (;;) {
    handle.getCurrentProgress(progress);
    if (ends.count(progress.status)) return progress;
    if (std::chrono::steady_clock::now() > end) {
      progress.status = 0;
      return progress;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline const std::set<int32_t> kStopped = {2, 4, 32, 64, 128};

inline bool nonDecreasing(const std::vector<int32_t>& values) {
  for (size_t i = 1; i < values.size(); ++i)
    if (values[i] < values[i - 1]) return false;
  return true;
}

}  // namespace pdmtest
