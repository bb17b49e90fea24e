// Extraction and validation against the public tools, on the same inputs in
// the same run:
// - a 500 MiB archive of deflated entries: UnzipHandler, `bsdtar -xf`,
//   `unzip -q`;
// - raw LZMA2 entries (500 MiB decoded): UnzipHandler in LZMA2 mode, and
//   `xz --format=raw -d` on the very same streams, one file per entry;
// - a 1 GiB file validated per 2 MiB segment with SHA-256 (isAssetValid),
//   and `sha256sum` over the same file;
// - Pair_* cases run ours and the peer in every iteration and print
//   ours_s, peer_s and ratio = ours_s / peer_s: SHA-256 of the 1 GiB file
//   against `openssl dgst -sha256`, and the deflated archive of 8,002 real
//   files (the first ones of /usr/include by name, or LUMORA_BENCH_TREE)
//   against `bsdtar -xf`.
// The inputs are made once and kept in LUMORA_BENCH_DATA (default: a folder
// beside this program); every run extracts into a fresh folder.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "platform/task/Task.h"
#include "testing/ZipWriter.h"
#include "utility-services/archives/UnzipHandler.h"
#include "utility-services/validators/ValidatorBase.h"

namespace fs = std::filesystem;
using lumora::platform::Task;
using lumora::testing::ZipWriter;

namespace {

// The archives made from these sizes are reused for as long as their files exist, so after
// changing a size delete the kept ones, or the byte counts reported below no longer fit the data.
constexpr size_t kEntries = 50;
constexpr size_t kEntrySize = 10u << 20;  // 50 x 10 MiB = 500 MiB
constexpr uint64_t kValidationSize = 1ull << 30;
constexpr uint32_t kSegment = 2u << 20;
// A raw LZMA2 stream has no header naming its settings, so the preset used for encoding is also
// passed to xz when it decodes.
constexpr int kLzmaPreset = 1;

// An empty LUMORA_BENCH_DATA counts as unset. The default resolves the /proc/self/exe link to find
// the folder the program really lies in.
std::string dataDir() {
  const char* env = std::getenv("LUMORA_BENCH_DATA");
  std::string dir = env && *env ? env : (fs::canonical("/proc/self/exe").parent_path() / "bench-data").string();
  fs::create_directories(dir);
  return dir;
}

// Text-like content that compresses about as well as program files do.
std::string entryData(size_t index) {
  // The generator picks with x % 16, so this list must keep exactly sixteen strings.
  static const char* words[] = {"install", "package", "segment", "volume", "archive",
                                "bundle", "library", "version", "manifest", "digest",
                                "0x7f3a", "size=", "{", "}", "\n", "  "};
  std::string out;
  out.reserve(kEntrySize);
  // The data depends on the index alone, so entries can be remade identically. Adding 1 keeps
  // entry 0 from seeding with zero, a state the xorshift steps below could not leave.
  uint64_t x = 0x9e3779b97f4a7c15ull * (index + 1);
  while (out.size() < kEntrySize) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out += words[x % 16];
    // About one word in five is followed by a number of up to five digits, which breaks up the
    // repetition of the sixteen words.
    if (x % 5 == 0) out += std::to_string(x % 100000);
  }
  // The last word or number can overshoot, and the throughput figures count on exactly kEntrySize
  // bytes.
  out.resize(kEntrySize);
  return out;
}

// Succeeds only if the task ran and its status is 0. The status starts at -1, so one that was not
// filled in cannot pass for success. The captured output is dropped.
bool run(const std::string& tool, const std::vector<std::string>& args) {
  std::string out;
  int status = -1;
  return Task::run(tool, args, Task::Output::kOutputAndError, out, status) && status == 0;
}

// The lambda runs on the first call in the process; later calls return the stored path. Entries
// are spread over five folders, so entry 7 becomes pkg/dir2/file7.bin.
const std::string& deflatedArchive() {
  static const std::string path = [] {
    const std::string p = dataDir() + "/deflated.zip";
    if (!fs::exists(p)) {
      ZipWriter zip;
      for (size_t i = 0; i < kEntries; ++i)
        zip.addFile("pkg/dir" + std::to_string(i % 5) + "/file" + std::to_string(i) + ".bin",
                    entryData(i), ZipWriter::kDeflated);
      // Writing under another name and renaming at the end means an interrupted run leaves no
      // half-written archive for the exists check to accept.
      zip.write(p + ".part");
      fs::rename(p + ".part", p);
    }
    return p;
  }();
  return path;
}

// The LZMA2 archive, and every entry's raw stream beside it for xz.
const std::string& lzmaArchive() {
  static const std::string path = [] {
    const std::string p = dataDir() + "/lzma2.zip";
    const std::string streams = dataDir() + "/lzma2-streams";
    // The archive stands for the streams too: they are cleared first, as a broken-off run may have
    // left some, and the archive gets its final name only after they are written.
    if (!fs::exists(p)) {
      fs::remove_all(streams);
      fs::create_directories(streams);
      ZipWriter zip;
      for (size_t i = 0; i < kEntries; ++i) {
        const std::string data = entryData(i);
        const std::string payload = ZipWriter::lzma2Payload(data, kLzmaPreset);
        const std::string name = "file" + std::to_string(i) + ".bin";
        // To the ZIP format the entry is merely stored: its checksum and size are those of the
        // compressed payload. The decoded size travels separately as text, here "10485760".
        zip.addRaw("pkg/" + name, payload, ZipWriter::kStored, ZipWriter::crc32Of(payload),
                   static_cast<uint32_t>(payload.size()), std::to_string(data.size()), 0100644);
        // The archive keeps the whole payload, while xz gets it without its first byte, which is
        // not part of the raw stream.
        std::ofstream(streams + "/" + name + ".lz2", std::ios::binary) << payload.substr(1);
      }
      zip.write(p + ".part");
      fs::rename(p + ".part", p);
    }
    return p;
  }();
  return path;
}

const std::string& validationFile() {
  static const std::string path = [] {
    const std::string p = dataDir() + "/asset-1g.bin";
    // The size is checked as well as the name, so changing kValidationSize makes the file anew.
    if (!fs::exists(p) || fs::file_size(p) != kValidationSize) {
      std::ofstream out(p + ".part", std::ios::binary);
      // 131,072 values of 8 bytes make a 1 MiB block, so 1,024 writes end exactly on 1 GiB.
      std::vector<uint64_t> block(1 << 17);
      uint64_t x = 88172645463325252ull;
      for (uint64_t written = 0; written < kValidationSize; written += block.size() * 8) {
        for (auto& v : block) {
          x ^= x << 13;
          x ^= x >> 7;
          x ^= x << 17;
          v = x;
        }
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * 8));
      }
      // Closing flushes the stream's buffer before the file gets its final name.
      out.close();
      fs::rename(p + ".part", p);
    }
    // The signature is made in each process that asks for the file, even when the data is kept, so
    // it follows kSegment: 1 GiB in 2 MiB segments gives 512 of them.
    SHA256Validator().createSignatureFile(p, p + ".xml", kSegment);
    return p;
  }();
  return path;
}

// Empties the output folder and runs sync with the timer paused, so that removing old files and
// flushing earlier writes stay out of the measurement. Call it only inside the state loop, where
// the timer is running.
std::string freshDest(benchmark::State& state) {
  state.PauseTiming();
  const std::string dest = dataDir() + "/out";
  fs::remove_all(dest);
  fs::create_directories(dest);
  run("/usr/bin/sync", {});
  state.ResumeTiming();
  return dest;
}

// The timed part covers constructing the handler and extracting. Throughput counts decoded bytes,
// 500 MiB per iteration, and not the smaller archive size.
void BM_Deflated_UnzipHandler(benchmark::State& state) {
  const std::string archive = deflatedArchive();
  for (auto _ : state) {
    const std::string dest = freshDest(state);
    UnzipHandler handler;
    if (!handler.unzip(archive.c_str(), dest.c_str(), false, UnzipHandler::kEntryMode))
      state.SkipWithError("extraction failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEntries * kEntrySize));
}

// The time includes starting the bsdtar process, which the in-process case does not have.
void BM_Deflated_bsdtar(benchmark::State& state) {
  const std::string archive = deflatedArchive();
  for (auto _ : state) {
    const std::string dest = freshDest(state);
    if (!run("/usr/bin/bsdtar", {"-xf", archive, "-C", dest})) state.SkipWithError("bsdtar failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEntries * kEntrySize));
}

void BM_Deflated_unzip(benchmark::State& state) {
  const std::string archive = deflatedArchive();
  for (auto _ : state) {
    const std::string dest = freshDest(state);
    if (!run("/usr/bin/unzip", {"-q", archive, "-d", dest})) state.SkipWithError("unzip failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEntries * kEntrySize));
}

void BM_Lzma2_UnzipHandler(benchmark::State& state) {
  const std::string archive = lzmaArchive();
  for (auto _ : state) {
    const std::string dest = freshDest(state);
    UnzipHandler handler;
    // The ZIP headers call these entries stored, so the handler has to be told that their content
    // is encoded.
    handler.setEntryEncoding(1);
    if (!handler.unzip(archive.c_str(), dest.c_str(), false, UnzipHandler::kEntryMode))
      state.SkipWithError("extraction failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEntries * kEntrySize));
}

void BM_Lzma2_xz_raw(benchmark::State& state) {
  // Called for its side effect: it makes the stream files if they are not there yet.
  lzmaArchive();
  const std::string streams = dataDir() + "/lzma2-streams";
  for (auto _ : state) {
    const std::string dest = freshDest(state);
    // xz removes each input after decoding it, so it works on copies, and copying them is kept off
    // the clock.
    state.PauseTiming();
    for (size_t i = 0; i < kEntries; ++i) {
      const std::string name = "file" + std::to_string(i) + ".bin.lz2";
      fs::copy_file(streams + "/" + name, dest + "/" + name);
    }
    state.ResumeTiming();
    // One xz process is started per entry, so the figure includes fifty process starts. The suffix
    // option makes file0.bin.lz2 decode to file0.bin.
    for (size_t i = 0; i < kEntries; ++i)
      if (!run("/usr/bin/xz", {"--format=raw", "--lzma2=preset=" + std::to_string(kLzmaPreset), "-d",
                               "--suffix=.lz2", dest + "/file" + std::to_string(i) + ".bin.lz2"}))
        state.SkipWithError("xz failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEntries * kEntrySize));
}

void BM_Validate_SHA256Validator(benchmark::State& state) {
  const std::string file = validationFile();
  ValidatorBase* v = nullptr;
  SHA256Validator validator;
  // The signature is read once before the loop, so the iterations time validation alone.
  validator.initialize(file + ".xml");
  v = &validator;
  for (auto _ : state)
    if (!v->isAssetValid(file)) state.SkipWithError("validation failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kValidationSize));
}

// This computes one digest over the whole file, where the validator checks each segment; both
// process the same 1 GiB.
void BM_Validate_sha256sum(benchmark::State& state) {
  const std::string file = validationFile();
  for (auto _ : state)
    if (!run("/usr/bin/sha256sum", {file})) state.SkipWithError("sha256sum failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kValidationSize));
}

constexpr size_t kRealFiles = 8002;

// The deflated archive of the first 8,002 regular files of a real tree.
const std::string& realFilesArchive() {
  static const std::string path = [] {
    const std::string p = dataDir() + "/real-files.zip";
    if (!fs::exists(p)) {
      const char* env = std::getenv("LUMORA_BENCH_TREE");
      const fs::path tree = env && *env ? env : "/usr/include";
      std::vector<fs::path> files;
      for (const auto& entry : fs::recursive_directory_iterator(tree))
        if (entry.is_regular_file() && !entry.is_symlink()) files.push_back(entry.path());
      // Directory iteration has no defined order, so sorting must come before the cut for the same
      // tree to give the same files. A smaller tree simply gives fewer entries.
      std::sort(files.begin(), files.end());
      files.resize(std::min(files.size(), kRealFiles));
      ZipWriter zip;
      for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Names are kept relative to the tree: /usr/include/stdio.h becomes tree/stdio.h.
        zip.addFile("tree/" + fs::relative(file, tree).string(), data, ZipWriter::kDeflated);
      }
      zip.write(p + ".part");
      fs::rename(p + ".part", p);
    }
    return p;
  }();
  return path;
}

double seconds(const std::function<bool()>& work, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  // The work stands on the left of && so that it still runs after an earlier failure; the other
  // way round it would be skipped and a near-zero time measured.
  ok = work() && ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes sums over all iterations. With 10 s against 20 s over five runs it reports 2, 4 and a
// ratio of 0.5, so below 1 means ours is faster.
void reportPair(benchmark::State& state, double ours, double peer) {
  const double runs = static_cast<double>(state.iterations());
  state.counters["ours_s"] = ours / runs;
  state.counters["peer_s"] = peer / runs;
  state.counters["ratio"] = ours / peer;
}

void BM_Pair_SHA256_vs_openssl(benchmark::State& state) {
  const std::string file = validationFile();
  SHA256Validator validator;
  validator.initialize(file + ".xml");
  double ours = 0, peer = 0;
  bool ok = true;
  for (auto _ : state) {
    const double o = seconds([&] { return validator.isAssetValid(file); }, ok);
    peer += seconds([&] { return run("/usr/bin/openssl", {"dgst", "-sha256", file}); }, ok);
    // Only our time becomes the benchmark's own time; the peer's appears in the counters alone.
    state.SetIterationTime(o);
    ours += o;
  }
  if (!ok) state.SkipWithError("a validation failed");
  reportPair(state, ours, peer);
}

void BM_Pair_RealFiles_vs_bsdtar(benchmark::State& state) {
  const std::string archive = realFilesArchive();
  double ours = 0, peer = 0;
  bool ok = true;
  for (auto _ : state) {
    std::string dest = freshDest(state);
    const double o = seconds(
        [&] {
          UnzipHandler handler;
          return handler.unzip(archive.c_str(), dest.c_str(), false, UnzipHandler::kEntryMode);
        },
        ok);
    // The peer gets an emptied folder too, so it creates its files instead of overwriting ours.
    // Both calls to freshDest() lie outside the measured lambdas.
    dest = freshDest(state);
    peer += seconds([&] { return run("/usr/bin/bsdtar", {"-xf", archive, "-C", dest}); }, ok);
    state.SetIterationTime(o);
    ours += o;
  }
  if (!ok) state.SkipWithError("an extraction failed");
  reportPair(state, ours, peer);
}

}  // namespace

// Manual time is needed because these cases report through SetIterationTime().
#define PAIR_RUN(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5)

PAIR_RUN(BM_Pair_SHA256_vs_openssl);
PAIR_RUN(BM_Pair_RealFiles_vs_bsdtar);

// Wall-clock time is used because the external tools work in child processes, whose CPU time would
// not show up in this process's own.
#define EXTERNAL_RUN(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)

EXTERNAL_RUN(BM_Deflated_UnzipHandler);
EXTERNAL_RUN(BM_Deflated_bsdtar);
EXTERNAL_RUN(BM_Deflated_unzip);
EXTERNAL_RUN(BM_Lzma2_UnzipHandler);
EXTERNAL_RUN(BM_Lzma2_xz_raw);
EXTERNAL_RUN(BM_Validate_SHA256Validator);
EXTERNAL_RUN(BM_Validate_sha256sum);

BENCHMARK_MAIN();
