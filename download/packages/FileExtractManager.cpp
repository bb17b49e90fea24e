/*
 * Unpacks a ZIP archive into a folder while it is still being downloaded. Call initialize, then
 * setExtractionParameters, then startManager, whose thread waits for the tail of the archive,
 * lists the entries and queues each file for a helper thread once its segments are stored. Other
 * threads feed in the stored segments and the end of the download. state_ ties the threads
 * together: a close request or a failure ends their loops, and completion is set only by exchange
 * from EXTRACTOR_RUNNING, so it does not hide either.
 */
#include "download/packages/FileExtractManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "download/packages/LoggerBridge.h"
#include "utility-services/archives/UnzipHandler.h"

namespace zarvo::PackageDownloadManager {
namespace {

const char kComponent[] = "FileExtractManager";
constexpr int kHelperCount = 3;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// lstat does not follow links, so a link to a folder is not taken for one and its target keeps its
// mode.
bool isRealDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names the archive extractor itself would refuse: nothing outside the
// destination is created for them, not even a parent folder.
bool safeEntryName(const std::string& name) {
  // A zero byte would cut the name short once it is passed on as a C string, so the checked and
  // the used path would differ.
  if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
  size_t start = 0;
  // Looks at each part between slashes: "a/../b" is refused at its second part, while "a..b" and
  // "..." pass because only a part of exactly two dots counts.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

// Files in the queue belong to fileGroups_, so a helper must be finished before those groups are
// cleared. A null entry in the queue tells the helper to end.
struct FileExtractManager::Helper {
  FileExtractManager* owner = nullptr;
  ObjectQueue<LocalFileInfo*> queue;
  std::unique_ptr<UnzipHandler> handler;
  KIVAUtils::NativeThread thread{false};
  bool started = false;
};

FileExtractManager::FileExtractManager() : bytesLock_("") {}

FileExtractManager::~FileExtractManager() {
  closeExtractor();
  waitForThread();
}

void FileExtractManager::initialize(const std::string& assetURL, const std::string& workingFolder,
                                    const std::string& fileName) {
  // The old run must have ended before the fields below change, since its threads read the names
  // and file groups without a lock.
  closeExtractor();
  waitForThread();
  centralDirectoryComplete_ = false;
  endRecordFound_ = false;
  fileListBuilt_ = false;
  downloadComplete_ = false;
  state_ = EXTRACTOR_NEW;
  segmentSize_ = kDefaultSegmentSize;
  {
    KIVAUtils::AutoAcquireCriticalSection guard(bytesLock_);
    bytesWritten_ = 0;
  }
  // Announcements made before this call are lost, so the download must start after it.
  segments_.clear();
  fileGroups_.clear();
  assetURL_ = assetURL;
  workingFolder_ = workingFolder;
  fileName_ = fileName;
}

void FileExtractManager::setExtractionParameters(const std::string& destination,
                                                 int32_t entryEncoding, uint64_t assetSize,
                                                 uint64_t segmentSize) {
  destination_ = destination;
  entryEncoding_ = entryEncoding;
  assetSize_ = assetSize;
  // Zero or a size beyond INT32_MAX leaves segmentSize_ as it is. initialize puts it back to the
  // default, so this call comes after initialize.
  if (segmentSize > 0 && segmentSize <= static_cast<uint64_t>(INT32_MAX))
    segmentSize_ = static_cast<int32_t>(segmentSize);
}

bool FileExtractManager::startManager() {
  if (threadRunning_) return false;
  // Set before the thread exists: a short run could otherwise finish first and have its result
  // overwritten.
  state_ = EXTRACTOR_RUNNING;
  if (!createThread()) {
    state_ = EXTRACTOR_FAILED;
    pdmError(kComponent, "Could not start the extraction thread");
    return false;
  }
  return true;
}

bool FileExtractManager::createThread() {
  if (!thread_.createNativeThread(&FileExtractManager::threadMain, this)) return false;
  threadRunning_ = true;
  return true;
}

void FileExtractManager::waitForThread() {
  if (!threadRunning_) return;
  thread_.waitForFinish();
  threadRunning_ = false;
}

void FileExtractManager::closeExtractor() {
  // A finished run keeps its result.
  int32_t current = state_.load();
  // A failed exchange reloads current, so a run that finishes in between ends the loop with its
  // result intact.
  while (current != EXTRACTOR_COMPLETE && current != EXTRACTOR_FAILED &&
         !state_.compare_exchange_weak(current, EXTRACTOR_CLOSE_ASKED)) {
  }
}

void FileExtractManager::addSegmentInfo(int32_t segment) { segments_.insert(segment, 1); }

void FileExtractManager::downloadComplete() { downloadComplete_ = true; }

bool FileExtractManager::checkAllSegmentsInRange(int32_t first, int32_t last) {
  if (downloadComplete_) return true;
  for (int32_t segment = first; segment <= last; ++segment)
    if (!segments_.contains(segment)) return false;
  return true;
}

uint64_t FileExtractManager::getBytesWritten() {
  KIVAUtils::AutoAcquireCriticalSection guard(bytesLock_);
  return bytesWritten_;
}

void FileExtractManager::addBytes(unsigned long bytes) {
  KIVAUtils::AutoAcquireCriticalSection guard(bytesLock_);
  bytesWritten_ += bytes;
}

ZLibCallbackAction FileExtractManager::byteCountCallback(ZLibCBData* data) {
  if (data && data->userData && data->bytes)
    static_cast<FileExtractManager*>(data->userData)->addBytes(data->bytes);
  return ZLIB_CB_CONTINUE;
}

bool FileExtractManager::stopping() const {
  const int32_t state = state_.load();
  return state == EXTRACTOR_CLOSE_ASKED || state == EXTRACTOR_FAILED;
}

bool FileExtractManager::waitForSegments(int32_t first, int32_t last, int sleep) {
  for (;;) {
    if (stopping()) return false;
    if (checkAllSegmentsInRange(first, last)) return true;
    sleepMs(sleep);
  }
}

// Worked out anew on each call, because the engine may rename the file in between. Folder "/tmp/a"
// and name "x.zip" give "/tmp/a/x.zip.zordownload", also when neither file exists.
std::string FileExtractManager::archivePathNow() {
  const std::string base = workingFolder_ + (workingFolder_.empty() || workingFolder_.back() == '/'
                                                 ? ""
                                                 : "/") + fileName_;
  const std::string partial = base + ".zordownload";
  // The engine renames the finished file to its own name, unless it fetched
  // the tail first.
  if (!fileExists(partial) && fileExists(base)) return base;
  return partial;
}

bool FileExtractManager::openArchive(UnzipHandler& handler) {
  const std::string path = archivePathNow();
  if (handler.openZip(path.c_str())) return true;
  // The file may have been renamed between choosing the path and opening it; a second try makes
  // sense only if the path has changed.
  const std::string now = archivePathNow();
  return now != path && handler.openZip(now.c_str());
}

void FileExtractManager::threadMain(void* self) {
  auto* extractor = static_cast<FileExtractManager*>(self);
  try {
    extractor->run();
  } catch (...) {
    extractor->state_ = EXTRACTOR_FAILED;
  }
  if (extractor->wake_) KIVAUtils::EventUtils::SetEvnt(extractor->wake_);
}

void FileExtractManager::run() {
  pdmDebug("Starting the overlapped extraction.");
  if (assetSize_ == 0 || segmentSize_ <= 0) {
    pdmError(kComponent, "No asset size for the overlapped extraction");
    state_ = EXTRACTOR_FAILED;
    return;
  }
  // Index of the segment with the last byte: with 2097152-byte segments, 5000000 bytes give
  // 4999999 / 2097152 = 2, and exactly 4194304 bytes give 1, not 2.
  const int32_t last = static_cast<int32_t>((assetSize_ - 1) / static_cast<uint64_t>(segmentSize_));
  // The end record sits at the end of a ZIP file, but its comment of up to 65535 bytes can push
  // its start into the segment before the last.
  if (!waitForSegments(last > 0 ? last - 1 : last, last, 100)) return;

  UnzipHandler central;
  central.setEntryEncoding(entryEncoding_);
  while (!openArchive(central)) {
    if (stopping()) return;
    if (downloadComplete_) {
      // Everything is on disk and still no end record: not an archive.
      pdmError(kComponent, "failed to open zip file %s", archivePathNow().c_str());
      int32_t running = EXTRACTOR_RUNNING;
      state_.compare_exchange_strong(running, EXTRACTOR_FAILED);
      return;
    }
    sleepMs(10);
  }
  endRecordFound_ = true;
  pdmDebug("zip central directory marker is downloaded.");

  // With 2097152-byte segments, a directory at offset 3000000 starts in segment 1, so 1 up to last
  // are awaited. The cap keeps an offset beyond the asset from giving an empty range, which would
  // pass at once.
  const int32_t firstCentral = static_cast<int32_t>(
      std::min<uint64_t>(central.getcentralOffset() / static_cast<uint64_t>(segmentSize_),
                         static_cast<uint64_t>(last)));
  if (!waitForSegments(firstCentral, last, 10)) {
    central.closeZip();
    return;
  }
  centralDirectoryComplete_ = true;
  pdmDebug("zip central directory and filelist are downloaded ");

  // Reopened, so that nothing read while the directory was still missing
  // stays in a buffer.
  if (!openArchive(central) || !buildFileList(central, last)) {
    central.closeZip();
    int32_t running = EXTRACTOR_RUNNING;
    state_.compare_exchange_strong(running, EXTRACTOR_FAILED);
    return;
  }
  central.closeZip();
  fileListBuilt_ = true;
  pdmDebug("zip file list is populated");

  runHelpers(last);
}

// Reads the directory in one pass and sets each file's last segment in a second, because that
// needs the offsets of all entries. No helper runs yet, so a failure here leaves no file
// extracted.
bool FileExtractManager::buildFileList(UnzipHandler& handler, int32_t lastSegment) {
  struct Entry {
    LocalFileInfo* info;
    uint64_t localHeader;
    uint64_t dataEnd;
  };
  std::vector<Entry> entries;
  const uint64_t segment = static_cast<uint64_t>(segmentSize_);
  const uint64_t centralOffset = handler.getcentralOffset();
  if (!handler.gotoFirstFile("")) {
    pdmError(kComponent, "The archive %s has no entries", archivePathNow().c_str());
    return false;
  }
  do {
    UZ_FileInfo info;
    unsigned long position = 0;
    unsigned long number = 0;
    if (!handler.getFileInfo(info) || !handler.getFileOffset(position, number)) {
      pdmError(kComponent, "Could not read the entries of %s", archivePathNow().c_str());
      return false;
    }
    const std::string name = info.name;
    if (!safeEntryName(name)) {
      pdmError(kComponent, "Refusing archive entry %s", name.c_str());
      return false;
    }
    const std::string path =
        destination_ + (destination_.empty() || destination_.back() == '/' ? "" : "/") + name;
    UnzipHandler::createFilePath(path.c_str());
    if (info.isDirectory) {
      // With a trailing slash lstat would follow a link, so "out/lib/" is checked as "out/lib".
      std::string folder = path;
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      if (isRealDirectory(folder)) UnzipHandler::setAttribute(folder.c_str(), info.unixMode);
      // In a do-while loop this goes to the condition, so the next entry is still fetched.
      continue;
    }
    auto file = std::make_unique<LocalFileInfo>();
    file->centralDirectoryPosition = position;
    file->entryNumber = number;
    const uint64_t header = info.localHeaderOffset;
    // 30 bytes is the fixed part of a ZIP local header: a header at 100, a 10-byte name and 500
    // compressed bytes end at 640. The raw pointer stays valid after the move below, which
    // transfers only ownership.
    entries.push_back({file.get(), header, header + 30 + name.size() + info.compressedSize});
    fileGroups_[static_cast<int32_t>(std::min<uint64_t>(header / segment, lastSegment))]
        .files.push_back(std::move(file));
  } while (handler.gotoNextFile(""));

  // An entry's data runs up to the next local header (or the central
  // directory): that also covers its local extra field and data descriptor,
  // which the central directory does not measure.
  std::vector<uint64_t> starts;
  starts.reserve(entries.size());
  for (const Entry& e : entries) starts.push_back(e.localHeader);
  std::sort(starts.begin(), starts.end());
  for (Entry& e : entries) {
    // upper_bound finds the first header strictly after this one. With headers at 2000000 and
    // 2200000 and 2097152-byte segments, the first entry is taken to run to byte 2199999 and so
    // needs segments 0 and 1.
    auto next = std::upper_bound(starts.begin(), starts.end(), e.localHeader);
    const uint64_t following = next == starts.end() ? centralOffset : *next;
    const uint64_t end = std::max(e.dataEnd, following);
    const uint64_t lastByte = end > 0 ? end - 1 : 0;
    e.info->lastSegment =
        static_cast<int32_t>(std::min<uint64_t>(lastByte / segment, static_cast<uint64_t>(lastSegment)));
  }
  return true;
}

void FileExtractManager::runHelpers(int32_t /*lastSegment*/) {
  std::vector<std::unique_ptr<Helper>> helpers;
  for (int i = 0; i < kHelperCount; ++i) {
    auto helper = std::make_unique<Helper>();
    helper->owner = this;
    helper->handler = std::make_unique<UnzipHandler>();
    helper->handler->setEntryEncoding(entryEncoding_);
    helper->handler->setCallback(&FileExtractManager::byteCountCallback, this);
    helper->started = helper->thread.createNativeThread(&FileExtractManager::helperMain,
                                                        helper.get());
    if (!helper->started) {
      pdmError(kComponent, "Could not start a helper thread for unzipping");
      // Keeps the dispatch loop below from starting and makes helpers already running stop.
      state_ = EXTRACTOR_FAILED;
    }
    helpers.push_back(std::move(helper));
  }

  // Each pass hands out the files whose segments have arrived since the last one. The map key is
  // the first segment of the group's files. An archive with only folders leaves the loop after one
  // pass.
  while (!stopping()) {
    bool left = false;
    for (auto& [first, group] : fileGroups_) {
      if (group.allDispatched) continue;
      bool all = true;
      for (auto& file : group.files) {
        if (file->dispatched) continue;
        if (checkAllSegmentsInRange(first, file->lastSegment)) {
          // Files are spread by entry number, so entry 7 goes to helper 1; the dispatched flag
          // keeps a later pass from queuing it again.
          helpers[file->entryNumber % kHelperCount]->queue.push(file.get());
          file->dispatched = true;
        } else {
          all = false;
        }
      }
      group.allDispatched = all;
      left = left || !all;
    }
    if (!left) break;
    sleepMs(10);
  }

  pdmDebug("All are added and waiting for helper threads to complete");
  // The null goes behind the files already queued, so a helper works through those before it ends,
  // unless the run is stopping.
  for (auto& helper : helpers) helper->queue.push(nullptr);
  for (auto& helper : helpers)
    if (helper->started) helper->thread.waitForFinish();
  pdmDebug("All helper threads have completed");

  // Links last, once every file and folder they may point at exists.
  if (state_.load() != EXTRACTOR_FAILED)
    for (auto& helper : helpers) helper->handler->handleSymlinks();
  // A close request or a failure is not EXTRACTOR_RUNNING, so neither is turned into a completion.
  int32_t running = EXTRACTOR_RUNNING;
  state_.compare_exchange_strong(running, EXTRACTOR_COMPLETE);
}

void FileExtractManager::helperMain(void* argument) {
  auto* helper = static_cast<Helper*>(argument);
  try {
    helper->owner->helperLoop(*helper);
  } catch (...) {
    int32_t running = EXTRACTOR_RUNNING;
    helper->owner->state_.compare_exchange_strong(running, EXTRACTOR_FAILED);
  }
}

void FileExtractManager::helperLoop(Helper& helper) {
  UnzipHandler& handler = *helper.handler;
  pdmDebug("Starting helper thread function for unzipping %s at %s", archivePathNow().c_str(),
           destination_.c_str());
  if (!openArchive(handler)) {
    int32_t running = EXTRACTOR_RUNNING;
    state_.compare_exchange_strong(running, EXTRACTOR_FAILED);
    pdmError(kComponent, "failed to open zip file %s in seperate thread", archivePathNow().c_str());
    return;
  }
  // Going to an entry re-reads its central-directory record, so the handle's
  // buffer never serves bytes read before the entry's segments were stored.
  // A retry still starts from a fresh handle.
  auto extractOne = [&](LocalFileInfo& file, bool reopen) {
    return (!reopen || openArchive(handler)) &&
           handler.gotoFile(static_cast<unsigned long>(file.centralDirectoryPosition),
                            static_cast<unsigned long>(file.entryNumber)) &&
           handler.unzipFile(destination_.c_str(), false, UnzipHandler::kEntryMode, true);
  };
  for (;;) {
    if (stopping()) break;
    LocalFileInfo* file = nullptr;
    // An empty queue is not the end: files may still be waiting for their segments.
    if (!helper.queue.pop(file)) {
      sleepMs(10);
      continue;
    }
    if (!file) break;
    if (!extractOne(*file, false)) {
      sleepMs(100);
      pdmWarn(kComponent, "Error in extracting file position %lu numfile %lu with end segment %lu (retrying)",
              static_cast<unsigned long>(file->centralDirectoryPosition),
              static_cast<unsigned long>(file->entryNumber),
              static_cast<unsigned long>(file->lastSegment));
      // A second failure, on a fresh handle, fails the whole run, because a missing file makes the
      // result incomplete.
      if (!extractOne(*file, true)) {
        pdmError(kComponent, "Error in extracting file position %lu numfile %lu with end segment %lu",
                 static_cast<unsigned long>(file->centralDirectoryPosition),
                 static_cast<unsigned long>(file->entryNumber),
                 static_cast<unsigned long>(file->lastSegment));
        int32_t running = EXTRACTOR_RUNNING;
        state_.compare_exchange_strong(running, EXTRACTOR_FAILED);
        break;
      }
    }
    file->extracted = true;
  }
  handler.closeZip();
  pdmDebug("Ending helper thread function for unzipping");
}

}  // namespace zarvo::PackageDownloadManager
