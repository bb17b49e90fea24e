/*
 * Keeps the record from which an interrupted download continues: a marker, fixed-width byte
 * counters for the segments and a block of headers describing the download. init() loads the file
 * into image_; counters and headers are then read and changed in that image, and commit(),
 * commitIfDue() or writeFresh() puts it on disk. checkForResume() opens an existing record and
 * tells whether it fits the download, while createForFreshStart() replaces it. fileMutex_ covers
 * work on the file and is taken before mutex_, which guards the image; it is recursive because
 * these methods call one another.
 */
#include "download/engine/ZORDFileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "download/engine/DLEFileUtil.h"
#include "download/engine/DLELog.h"
#include "download/engine/dleUtilities.h"
#include "platform/fileio/FileIO.h"
#include "platform/folders/FolderWalk.h"

namespace {

constexpr const char* kHeadersStart = "<headers>";
constexpr const char* kHeadersEnd = "</headers>";
// One header is stored as @START@ETAG{|}abc@END@, and the entries follow each other without a gap.
constexpr const char* kEntryStart = "@START@";
constexpr const char* kEntryEnd = "@END@";
constexpr const char* kSeparator = "{|}";

// Decimal digits only; an empty text and any other character give 0.
uint64_t parseDecimal(const std::string& text) {
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// Never written (first byte 0), or only the marker's line feed before zeros.
bool isEmptySlot(const char* slot) {
  // The scan has no length and relies on a zero byte after the slot, which counterAt() provides.
  size_t i = 0;
  while (slot[i] == '\n') ++i;
  return slot[i] == '\0';
}

// The counter in the slot at offset: a slot past the end or empty holds 0; a
// slot that is not a number leaves value alone and gives false.
bool counterAt(const std::string& image, uint64_t offset, uint64_t& value) {
  // One byte longer than a slot and zeroed, so the text ends properly even when the slot is full
  // or the image stops in the middle of it.
  char slot[ZORDFileManager::kCounterLength + 1] = {};
  if (offset < image.size()) {
    const size_t available = std::min<size_t>(ZORDFileManager::kCounterLength, image.size() - offset);
    std::memcpy(slot, image.data() + offset, available);
  }
  if (isEmptySlot(slot)) {
    value = 0;
    return true;
  }
  unsigned long parsed = 0;
  // Skips the padding spaces and reads at most 20 digits, as many as the largest 64-bit value has.
  if (std::sscanf(slot, "%20lu", &parsed) != 1) return false;
  value = parsed;
  return true;
}

}  // namespace

ZORDFileManager::ZORDFileManager() = default;

ZORDFileManager::~ZORDFileManager() { close(); }

bool ZORDFileManager::init(const std::string& path) {
  // Locks in the order used throughout the class: fileMutex_, then mutex_. The reverse order could
  // deadlock with a commit.
  std::lock_guard<std::recursive_mutex> files(fileMutex_);
  std::lock_guard<std::mutex> guard(mutex_);
  // An open manager keeps its file whatever path is given, so a caller that changes files has to
  // close first, as checkForResume() does.
  if (initialised_) return true;
  DLEFileUtil file;
  uint8_t* buffer = nullptr;
  uint64_t length = 0;
  if (!file.init(path, DLEFileUtil::FILE_MODE_READ_WRITE) || !file.readCompleteFile(buffer, length, 0)) {
    lastError_ = file.getLastError();
    delete[] buffer;
    DLE_ERROR("Failed to initialize the zord file");
    return false;
  }
  image_.assign(reinterpret_cast<const char*>(buffer), length);
  delete[] buffer;
  file.closeFile();
  path_ = path;
  initialised_ = true;
  dirty_ = false;
  // Counts as a commit, so commitIfDue() writes one second after opening at the earliest.
  lastCommit_ = std::chrono::steady_clock::now();
  return true;
}

void ZORDFileManager::close() {
  std::lock_guard<std::recursive_mutex> files(fileMutex_);
  std::lock_guard<std::mutex> guard(mutex_);
  closeLocked(true);
}

void ZORDFileManager::closeLocked(bool commitPending) {
  // Called with both locks held. path_ is kept, so deleteZORDFile() and resetZORDFile() still know
  // their file after the close. Without commitPending, changes not yet on disk are dropped.
  if (!initialised_) return;
  if (commitPending) commitLocked();
  initialised_ = false;
  image_.clear();
  dirty_ = false;
}

bool ZORDFileManager::isInitialized() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return initialised_;
}

void ZORDFileManager::writeAt(uint64_t offset, const char* data, size_t length) {
  // Grows the image as needed and fills the gap with zero bytes, which read as empty slots. With
  // 10 bytes held, writing 21 at offset 30 gives 51 bytes, of which 10 to 29 are zero. Nothing
  // reaches the disk until a commit finds dirty_ set.
  if (image_.size() < offset + length) image_.resize(offset + length, '\0');
  std::memcpy(&image_[offset], data, length);
  dirty_ = true;
}

bool ZORDFileManager::writeZORDMetaInfoString() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!initialised_) {
    DLE_WARN("writeZORDMetaInfoString: unintialized. Invalid params");
    return false;
  }
  const std::string text = std::string(kMarker) + "\n";
  writeAt(0, text.data(), text.size());
  return true;
}

bool ZORDFileManager::validateZORDFile() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!initialised_) {
    DLE_WARN("ZORDFileManager: unintialized. Invalid params");
    return false;
  }
  // The text before the first white space, looked for in the first kMarkerLength bytes, must equal
  // the marker; an image that ends inside the marker fails.
  const std::string head = image_.substr(0, kMarkerLength);
  size_t end = 0;
  while (end < head.size() && !std::isspace(static_cast<unsigned char>(head[end]))) ++end;
  return head.compare(0, end, kMarker) == 0 && end == std::strlen(kMarker);
}

bool ZORDFileManager::updateZORDSegmentData(uint64_t segmentIndex, uint64_t bytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!initialised_) {
    DLE_INFO("ZORDFileManager: unintialized. Invalid params");
    return false;
  }
  // Right-aligned in 20 columns plus a line feed, so each counter takes the same room and can be
  // overwritten in place: 1048576 becomes 13 spaces, 7 digits and the line feed. Unlike
  // raiseZORDSegmentData(), this can also lower a counter.
  std::snprintf(counterBuffer_, sizeof counterBuffer_, "%20lu\n", static_cast<unsigned long>(bytes));
  writeAt(counterOffset(segmentIndex), counterBuffer_, kCounterLength);
  return true;
}

bool ZORDFileManager::getBytesDownloadedForSegment(uint64_t segmentIndex, uint64_t& bytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!initialised_) {
    DLE_WARN("zord file manager is not initialized. Hence invalid parameters");
    return false;
  }
  // A slot that is not a number leaves bytes as the caller set it, and the result is still true,
  // so give bytes a starting value.
  counterAt(image_, counterOffset(segmentIndex), bytes);
  return true;
}

bool ZORDFileManager::raiseZORDSegmentData(uint64_t segmentIndex, uint64_t bytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!initialised_) {
    DLE_INFO("ZORDFileManager: unintialized. Invalid params");
    return false;
  }
  const uint64_t offset = counterOffset(segmentIndex);
  uint64_t current = 0;
  counterAt(image_, offset, current);
  // Counters only go up here: with 4096 stored, a late report of 1024 changes nothing. The image
  // is not marked dirty either, which spares a commit.
  if (bytes <= current) return true;
  std::snprintf(counterBuffer_, sizeof counterBuffer_, "%20lu\n", static_cast<unsigned long>(bytes));
  writeAt(offset, counterBuffer_, kCounterLength);
  return true;
}

void ZORDFileManager::constructHeadersString(const std::map<std::string, std::string>& headers,
                                             std::string& out) {
  out = kHeadersStart;
  for (const auto& entry : headers) {
    out += kEntryStart;
    out += entry.first;
    out += kSeparator;
    out += entry.second;
    out += kEntryEnd;
  }
  out += kHeadersEnd;
}

bool ZORDFileManager::writeHeaders(const std::map<std::string, std::string>& headers,
                                   uint64_t slot) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!initialised_) {
    DLE_WARN("writeZORDMetaInfoString: unintialized.");
    return false;
  }
  std::string block;
  constructHeadersString(headers, block);
  // The block's place depends on the slot, so that it lies clear of the counters before it;
  // readHeaders() finds it by searching and needs no slot number.
  writeAt(headersOffset(slot), block.data(), block.size());
  return true;
}

bool ZORDFileManager::readHeaders(std::map<std::string, std::string>& headers) {
  std::string text;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!initialised_) {
      DLE_WARN("ZORDFileManager: unintialized. Invalid params");
      return false;
    }
    // Counter slots hold spaces, digits, line feeds or zeros, so the search passes over them.
    // Without a match the text stays empty and the parser below reports failure.
    const size_t first = image_.find('<');
    if (first != std::string::npos) text = image_.substr(first);
  }
  return populateHeadersDictFromHeadersXml(text, headers);
}

bool ZORDFileManager::populateHeadersDictFromHeadersXml(
    const std::string& text, std::map<std::string, std::string>& headers) {
  const size_t start = text.find(kHeadersStart);
  const size_t end = text.find(kHeadersEnd);
  if (start == std::string::npos || end == std::string::npos || end < start) {
    DLE_WARN("header xml is malformed.");
    return false;
  }
  const size_t innerStart = start + std::strlen(kHeadersStart);
  std::string rest = text.substr(innerStart, end - innerStart);
  const size_t startLength = std::strlen(kEntryStart);
  const size_t endLength = std::strlen(kEntryEnd);
  for (;;) {
    // Each turn takes the first entry and cuts it off. For @START@A{|}1@END@ a is 0 and b is 12,
    // so the entry is the 5 characters from 7 on, A{|}1, giving key A and value 1. A missing or
    // misplaced mark ends the loop with the entries read so far.
    const size_t a = rest.find(kEntryStart);
    const size_t b = rest.find(kEntryEnd);
    if (a == std::string::npos || b == std::string::npos || b < a) return true;
    // "@START@END@" overlaps: nothing lies between the two.
    const std::string entry =
        b >= a + startLength ? rest.substr(a + startLength, b - a - startLength) : std::string();
    std::string key;
    std::string value;
    // An entry without a separator is passed over; of two entries with the same key the later one
    // wins.
    if (entry.find(kSeparator) != std::string::npos) {
      getKeyValuePairFromString(entry, key, value);
      headers[key] = value;
    }
    rest.erase(0, b + endLength);
  }
}

void ZORDFileManager::getKeyValuePairFromString(const std::string& text, std::string& key,
                                                std::string& value) {
  // Splits at the first separator, so a value may contain one: a{|}b{|}c gives a and b{|}c.
  // Without a separator key and value stay untouched.
  const size_t at = text.find(kSeparator);
  if (at == std::string::npos) return;
  key = text.substr(0, at);
  value = text.substr(at + std::strlen(kSeparator));
}

void ZORDFileManager::setPlatformError(int code, const char* message) {
  // Called with mutex_ held. Starts from an empty packet so that no field of an earlier error
  // remains.
  lastError_ = InternalErrorPacket();
  lastError_.errorType = ERROR_PLATFORM_FILE;
  lastError_.errorCode = dleUtilities::platformCodeFromErrno(code);
  lastError_.errorMessage = message;
  lastError_.filePath = path_;
}

bool ZORDFileManager::deleteZORDFile() {
  std::lock_guard<std::recursive_mutex> files(fileMutex_);
  std::lock_guard<std::mutex> guard(mutex_);
  // Pending changes are dropped, since committing them would only write a file that is about to
  // go.
  closeLocked(false);
  if (path_.empty()) return true;
  // In the folder's descriptor: the resume file may lie in a user's folder.
  (void)lumora::platform::folders::removeFile(path_ + ".tmp");
  const int removed = lumora::platform::folders::removeFile(path_);
  // The result is an error number, not -1. ENOENT counts as success: the file is gone, which is
  // all a fresh start needs.
  if (removed != 0 && removed != ENOENT) {
    setPlatformError(removed, "Failed to delete the file meta file.");
    return false;
  }
  return true;
}

bool ZORDFileManager::resetZORDFile() {
  // Held from the deletion to init(), so no commit can put the old record back in between.
  std::lock_guard<std::recursive_mutex> files(fileMutex_);
  if (!deleteZORDFile()) return false;
  std::string path;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    path = path_;
    // O_EXCL makes this fail if anything already has the name, so the file opened is one created
    // here. It is empty: marker and headers have to be written again.
    int fd = lumora::platform::folders::openFile(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
      setPlatformError(errno, "");
      return false;
    }
    ::close(fd);
  }
  // Called after the block has released mutex_, which is not recursive and which init() takes
  // itself.
  return init(path);
}

InternalErrorPacket ZORDFileManager::getLastError() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return lastError_;
}

bool ZORDFileManager::commit() {
  std::lock_guard<std::recursive_mutex> files(fileMutex_);
  std::lock_guard<std::mutex> guard(mutex_);
  return commitLocked();
}

// The image is copied and written outside the state's lock: the file writer,
// raising counters meanwhile, never waits for the sync.
bool ZORDFileManager::commitIfDue() {
  // Kept during the write, so that a deletion or another commit cannot overlap it and an older
  // image cannot land on a newer one.
  std::lock_guard<std::recursive_mutex> files(fileMutex_);
  std::string path, image;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // True also means that nothing was due. After a commit at 5.0 s, a call at 5.4 s leaves the
    // changes pending and one at 6.0 s writes them.
    if (!initialised_ || !dirty_ || now - lastCommit_ < std::chrono::seconds(1)) return true;
    // Set before the write, so a failing disk is tried about once a second rather than on each
    // call.
    lastCommit_ = now;
    path = path_;
    image = image_;
    // Cleared together with the copy: a counter raised during the write sets it again and goes out
    // with the next commit. Clearing it after the write would lose that change.
    dirty_ = false;
  }
  // A crash leaves the old file or the new one.
  if (lumora::platform::fileio::writeFileAtomically(path, image, 0644)) return true;
  // Saved at once, before later calls can overwrite errno.
  const int error = errno;
  std::lock_guard<std::mutex> guard(mutex_);
  dirty_ = true;
  setPlatformError(error, "");
  return false;
}

bool ZORDFileManager::commitLocked() {
  // Called with both locks held. As mutex_ is held through the write, the image cannot change, and
  // dirty_ may be cleared afterwards.
  if (!initialised_ || !dirty_) return true;
  lastCommit_ = std::chrono::steady_clock::now();
  // A crash leaves the old file or the new one.
  if (!lumora::platform::fileio::writeFileAtomically(path_, image_, 0644)) {
    setPlatformError(errno, "");
    return false;
  }
  dirty_ = false;
  return true;
}

// A fresh record counts no bytes yet: torn or lost in a crash, it only makes
// the next run start afresh, as it would without it. So it is written without
// the sync, which on a busy disk can hold a download's start for a second.
bool ZORDFileManager::writeFresh() {
  std::lock_guard<std::recursive_mutex> files(fileMutex_);
  std::lock_guard<std::mutex> guard(mutex_);
  if (!initialised_) return false;
  // Without O_CREAT: the file must exist already, as createForFreshStart() sees to.
  const int fd = lumora::platform::folders::openFile(path_, O_WRONLY | O_TRUNC);
  bool ok = fd >= 0;
  // A write may take only part of the bytes, so the loop goes on from done; an interrupted one is
  // repeated, and one that takes nothing ends the loop as a failure.
  for (size_t done = 0; ok && done < image_.size();) {
    const ssize_t n = ::write(fd, image_.data() + done, image_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  int error = ok ? 0 : errno;
  // A failing close can be the first sign of a lost write, so it fails the call too, but it does
  // not replace an earlier error.
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    setPlatformError(error, "");
    return false;
  }
  dirty_ = false;
  lastCommit_ = std::chrono::steady_clock::now();
  return true;
}

std::map<std::string, std::string> ZORDFileManager::headersFor(const DownloadFacts& facts) {
  // headersMatch() looks these names up letter for letter. Changing the spelling of one here alone
  // would make each stored record fail to match.
  return {
      {"DOWNLOAD_START_ADDRESS", std::to_string(facts.startAddress)},
      {"ETAG", facts.etag},
      {"FILE_SIZE", std::to_string(facts.fileSize)},
      {"NO_Of_BYTES_TO_DOWNLOAD", std::to_string(facts.bytesToDownload)},
      {"SEGMENT_SIZE", std::to_string(facts.segmentSize)},
      {"SERVER_PATH", facts.serverPath},
  };
}

bool ZORDFileManager::headersMatch(const std::map<std::string, std::string>& stored,
                                   const DownloadFacts& facts) {
  // A header that was not stored reads as an empty text, which parseDecimal() turns into 0.
  auto value = [&stored](const char* key) {
    auto it = stored.find(key);
    return it == stored.end() ? std::string() : it->second;
  };
  if (value("ETAG") != facts.etag || value("SERVER_PATH") != facts.serverPath) {
    DLE_TRACE("Either ETAG value or server URL is changed from the last download. Hence download "
              "will resume from start again");
    return false;
  }
  // Stored counters mean something only for the same bytes cut into the same segments, so a
  // difference in any one fact rejects the record.
  if (parseDecimal(value("FILE_SIZE")) != facts.fileSize) {
    DLE_TRACE("File size has changed. Restarting the download");
    return false;
  }
  if (parseDecimal(value("SEGMENT_SIZE")) != facts.segmentSize) {
    DLE_TRACE("segment size has changed. Restarting the download");
    return false;
  }
  if (parseDecimal(value("NO_Of_BYTES_TO_DOWNLOAD")) != facts.bytesToDownload) {
    DLE_TRACE("NoOfBytesToDownload has changed. Restarting the download");
    return false;
  }
  if (parseDecimal(value("DOWNLOAD_START_ADDRESS")) != facts.startAddress) {
    DLE_TRACE("start address of downloading has changed now. Restarting the download");
    return false;
  }
  return true;
}

bool ZORDFileManager::createForFreshStart(const std::string& path, const DownloadFacts& facts) {
  std::lock_guard<std::recursive_mutex> files(fileMutex_);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Closing comes first because init() returns early on an open manager; path_ is set next
    // because deleteZORDFile() works on it.
    closeLocked(false);
    path_ = path;
  }
  // The result can be ignored: if the old file is still there, the O_EXCL open below fails.
  deleteZORDFile();
  int fd = lumora::platform::folders::openFile(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    DLE_ERROR("failed to create a file (%s) on local disk.", path.c_str());
    return false;
  }
  ::close(fd);
  if (!init(path)) {
    DLE_ERROR("failed to init zord file in write mode.");
    return false;
  }
  if (!writeZORDMetaInfoString()) {
    DLE_ERROR("Failed to write the meta information in the zord file");
    return false;
  }
  // Counts whole segments only: 10000000 bytes in segments of 4194304 give 2, the slot from which
  // the headers' place is worked out. A segment size of 0 gives 0 instead of a division by zero.
  const uint64_t fullSegments = facts.segmentSize ? facts.bytesToDownload / facts.segmentSize : 0;
  if (!writeHeaders(headersFor(facts), fullSegments) || !writeFresh()) {
    DLE_ERROR("Failed to write the zord headers in the file");
    return false;
  }
  return true;
}

bool ZORDFileManager::checkForResume(const std::string& path, const DownloadFacts& facts) {
  std::lock_guard<std::recursive_mutex> files(fileMutex_);
  bool ok = true;
  // A failed check deletes the record and closes the manager, so the checks after it fail as well
  // and ok stays false. The caller then has to begin afresh.
  auto fail = [this, &ok](const char* line) {
    DLE_WARN("%s", line);
    deleteZORDFile();
    ok = false;
  };
  {
    std::lock_guard<std::mutex> guard(mutex_);
    closeLocked(false);
    // Set before init(), so that fail() deletes the right file even when it cannot be opened.
    path_ = path;
  }
  if (!init(path)) fail("failed to init zord file in write mode.");
  if (!validateZORDFile()) fail("zord file is not valid. And download should begin from beginning.");
  std::map<std::string, std::string> stored;
  if (!readHeaders(stored)) fail("Failed to get the headers from the zord file.");
  if (!headersMatch(stored, facts))
    fail("Headers are invalid in ZORD file. The download would resume from start now.");
  // On success the manager stays open with the stored counters loaded, ready for
  // getBytesDownloadedForSegment().
  return ok;
}
