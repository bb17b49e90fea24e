/*
 * Keeps events on disk in a folder of part files, which a manifest lists from oldest to newest.
 * Pushes go to the newest part and peeks and pops to the oldest; when only one part is in use,
 * read_ and write_ share one object. A full part is retired, and before the next one is created
 * old parts are purged from the front. push, peek and pop take mutex_, and the private helpers
 * rely on that. A reader peeks first and then pops what it handled. The path functions at the end
 * find the folders and lock a work folder.
 */
#include "analytics/meridot-ingest/event/EventStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"
#include "analytics/meridot-internal/meridot-core/utils/Stoi.h"
#include "analytics/meridot-internal/meridot-core/utils/Time.h"

#define ES_LOG(level, component, ...) \
  MERIDOT_LOG(meridot_loglevel_##level, "event.store", component, __FILE__, __LINE__, __VA_ARGS__)
#define ES_LOG_STREAM(level, component, parts) \
  MERIDOT_LOG_STREAM(meridot_loglevel_##level, "event.store", component, __FILE__, __LINE__, parts)

namespace meridot {

namespace {
constexpr const char* kManifest = "manifest";

bool isCode(const FQException& e, fq_error code) { return e.code() == make_error_code(code); }

// A GUID as the store names its parts: a damaged manifest must not make the
// store open, truncate or delete any other file ("manifest", "../x").
bool isPartName(const std::string& name) {
  // 32 hex digits and 4 dashes, grouped 8-4-4-4-12. Upper case is refused too, so the names
  // beforePush takes from newGuid must have this form, or the next start would discard the folder.
  if (name.size() != 36) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}
}  // namespace

PartFileQueue::PartFileQueue(const Path& path, uint64_t rotationSize, bool soleWriter)
    : path_(path), rotationSize_(rotationSize), soleWriter_(soleWriter) {
  open();
}

void PartFileQueue::open() {
  queue_ = std::make_unique<FileQueue<std::string>>(path_, rotationSize_);
  // A setting of the queue object, so it has to be applied again whenever truncate() opens a new
  // one.
  queue_->setSoleWriter(soleWriter_);
}

void PartFileQueue::push(const std::string& event) {
  queue_->push(event);
  // A failed commit is raised as file_corrupt so that EventStore::push treats it like a damaged
  // part, truncating and retrying once.
  if (!queue_->commit()) throw FQException(fq_error::file_corrupt, "write-failed");
}

void PartFileQueue::remove() {
  const uint64_t n = count();
  if (n > 0)
    ES_LOG(warn, "remove", "remove file loses num_events=%d path=%s", static_cast<int>(n),
           path_.toString().c_str());
  else
    ES_LOG(debug, "remove", "remove file loses num_events=%d path=%s", 0, path_.toString().c_str());
  // queue_ stays null from here on, and push, pop and peek dereference it, so the owner must let
  // go of the part after remove().
  queue_.reset();
  Filesystem::remove(path_);
}

// Replaces the queue inside the same object, so read_ and write_ both remain usable when they
// share the part.
void PartFileQueue::truncate() {
  ES_LOG(warn, "truncate", "truncate file loses num_events=%d path=%s", static_cast<int>(count()),
         path_.toString().c_str());
  queue_.reset();
  Filesystem::remove(path_);
  open();
}

bool PartFileQueue::pop(uint64_t n) {
  queue_->pop(n);
  return queue_->commit();
}

std::vector<std::string> PartFileQueue::peek(uint64_t n) const {
  std::vector<std::string> out;
  // Clamped to what is there: asking for 500 records of a part holding 3 gives 3.
  queue_->peekN(std::min(n, count()), &out);
  return out;
}

EventStore::EventStore(const Path& folder, QueuePurgeCallback onPurge, QueueParams params)
    : folder_(folder), onPurge_(std::move(onPurge)), params_(std::move(params)) {
  // Refused before the disk is touched, because truncateIfTooManyFiles divides by this size.
  if (params_.rotationSize == 0) throw make_system_error(meridot_error_invalid_argument);
  // Has to come before openManifest, which takes the sole-writer setting from the result.
  lockFolder();
  openManifest();
  ES_LOG_STREAM(
      info, "EventStore",
      "Initializing eventstore: num_files=" << manifest_->count() << " name=" << params_.name);
  initEventFiles();
  ES_LOG_STREAM(info, "EventStore",
                "Initialized eventstore: num_events=" << count_.load() << " name=" << params_.name);
}

EventStore::~EventStore() {
  if (folderLock_ >= 0) ::close(folderLock_);
}

void EventStore::lockFolder() {
  if (folderLock_ >= 0) ::close(folderLock_);
  folderLock_ = ::open(folder_.toString().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Does not wait. If another descriptor holds the lock, folderLock_ becomes -1 and the store
  // still works, only without the sole-writer setting. Closing the descriptor releases the lock.
  if (folderLock_ >= 0 && ::flock(folderLock_, LOCK_EX | LOCK_NB) != 0) {
    ::close(folderLock_);
    folderLock_ = -1;
  }
}

void EventStore::openManifest() {
  manifest_ = std::make_unique<FileQueue<PartName>>(folder_ / kManifest, 0);
  manifest_->setSoleWriter(folderLock_ >= 0);
}

// Used only during start-up, before any part is open: read_ and write_ are not reset here and
// would otherwise refer to deleted files.
void EventStore::resetFolder() {
  manifest_.reset();
  Filesystem::removeAll(folder_);
  Filesystem::makeDirectories(folder_);
  // The lock went with the folder.
  lockFolder();
  openManifest();
}

void EventStore::truncateIfTooManyFiles() {
  // Ten times the number of full parts that fit the folder's limit, rounded down: a limit of 1000
  // with parts of 300 allows 33 files.
  const uint64_t maxFiles = params_.folderSize * 10 / params_.rotationSize;
  if (manifest_->count() <= maxFiles) return;
  ES_LOG(warn, "truncateIfTooManyFiles", "too many files: num_files=%d max_num_files=%d",
         static_cast<int>(manifest_->count()), static_cast<int>(maxFiles));
  resetFolder();
}

std::shared_ptr<PartFileQueue> EventStore::openPart(const std::string& name) {
  return std::make_shared<PartFileQueue>(folder_ / name, params_.rotationSize, folderLock_ >= 0);
}

// A part that cannot be opened (something else took its place, or it may
// not be read) is left where it is and out of the store; the events it held
// are lost. Null for such a part.
std::shared_ptr<PartFileQueue> EventStore::openPartOrSetAside(const std::string& name) {
  try {
    return openPart(name);
  } catch (const FQException& e) {
    // Only a failure to open is absorbed; other errors reach the caller.
    if (!isCode(e, fq_error::file_open_failed)) throw;
    ES_LOG(error, "EventStore", "part cannot be opened: set aside, its events are lost path=%s",
           (folder_ / name).toString().c_str());
    return nullptr;
  }
}

// Drops the manifest's first records while they name parts that cannot be
// opened; the first one that opens becomes the read part.
void EventStore::openReadPart() {
  while (!read_ && manifest_->count() > 0) {
    std::vector<PartName> first;
    manifest_->peekN(1, &first);
    const Path path = folder_ / first[0];
    // If the oldest part is also the newest, the object is shared, so that a truncation or a pop
    // is seen from both sides and afterPop can compare the pointers.
    read_ = write_ && write_->path() == path ? write_ : openPartOrSetAside(first[0]);
    if (read_) return;
    manifest_->pop(1);
    manifest_->commit();
  }
}

void EventStore::initEventFiles() {
  truncateIfTooManyFiles();
  std::vector<PartName> names;
  bool readable = true;
  try {
    manifest_->peekN(manifest_->count(), &names);
    // One name of the wrong form is enough to discard the whole folder.
    for (const auto& name : names) readable = readable && isPartName(name);
  } catch (const FQException& e) {
    if (!isCode(e, fq_error::file_corrupt)) throw;
    readable = false;
  }
  if (!readable) {
    // A manifest that cannot be read names no part for certain: start afresh.
    ES_LOG(error, "EventStore", "manifest unreadable: truncating folder path=%s",
           folder_.toString().c_str());
    resetFolder();
    names.clear();
  }
  // Example: of parts A, B and C only B opens. A is counted here and popped below, B becomes the
  // read part, and C stays in the manifest while write_ ends null, so the next push appends a new
  // part after it.
  uint64_t leadingSetAside = 0;
  for (const auto& name : names) {
    // After a part that is set aside the next push starts a new part, so
    // that the last manifest record still names the write part.
    write_ = openPartOrSetAside(name);
    if (!write_) {
      if (!read_) ++leadingSetAside;
      continue;
    }
    count_ += write_->count();
    if (!read_) read_ = write_;
  }
  // The first manifest record names the read part.
  if (leadingSetAside > 0) {
    manifest_->pop(leadingSetAside);
    manifest_->commit();
  }
}

// Stops at zero: taking 8 from a count of 5 gives 0 instead of wrapping round to a huge unsigned
// number.
void EventStore::subtract(uint64_t n) { count_ -= std::min<uint64_t>(n, count_.load()); }

void EventStore::beforePush() {
  if (write_) return;
  // write_ is null at this point, so the purge may remove any part without deleting one that is
  // being written.
  purgeEventFiles();
  const std::string name = utils::newGuid();
  // Recorded before the file is created: a file made first could be left behind with no record
  // naming it, and a later start would not find it.
  manifest_->push(PartName(name));
  if (!manifest_->commit()) throw FQException(fq_error::file_corrupt, "write-failed");
  write_ = openPart(name);
  if (!read_) read_ = write_;
}

// The loop is bounded. A full part is rotated out and the retry meets a part without events, where
// a second size error means the event cannot fit and is thrown; a damaged part is truncated once
// at most.
void EventStore::push(const std::string& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool truncated = false;
  for (;;) {
    beforePush();
    try {
      write_->push(event);
      break;
    } catch (const FQException& e) {
      if (isCode(e, fq_error::file_limit_exceeded)) {
        if (write_->count() == 0) throw make_system_error(meridot_error_event_too_big);
        write_.reset();  // stays in the manifest as an older part
        continue;
      }
      // A fresh part that fails again means the disk fails: give up.
      if (!isCode(e, fq_error::file_corrupt) || truncated) throw;
      // Read before truncating, since afterwards the part no longer holds the events to be
      // subtracted.
      const uint64_t lost = write_->count();
      write_->truncate();
      subtract(lost);
      truncated = true;
      ES_LOG(error, "tryPush", "push failed: truncating fq with num_events=%d",
             static_cast<int>(lost));
    }
  }
  ++count_;
  ES_LOG_STREAM(info, "push", "pushed=1 balance=" << count_.load() << " name=" << params_.name);
}

std::vector<std::string> EventStore::peek(uint64_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The events returned now are the current front of the store, so the next pop matches them
  // again.
  popIgnore_ = false;
  for (;;) {
    if (!read_) return {};
    try {
      // A batch comes from one part only: with 30 events left in the oldest part, peek(100)
      // returns 30, and the next part is reached after they are popped.
      return read_->peek(n);
    } catch (const FQException& e) {
      if (!isCode(e, fq_error::file_corrupt)) throw;
      const uint64_t lost = read_->count();
      read_->truncate();
      subtract(lost);
      ES_LOG(error, "tryPeek", "peek failed: truncating fq with num_events=%d batchSize=%d",
             static_cast<int>(lost), static_cast<int>(n));
      // Moves on to the next part that has events, and the loop tries again there. If none remain,
      // the next round returns an empty list.
      afterPop();
    }
  }
}

void EventStore::pop(uint64_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A purge since the last peek may have removed the peeked part. If 10 events were peeked from A
  // and A was then purged, pop(10) would delete 10 events of B that nobody has read. Pops stay
  // ignored until the next peek.
  if (popIgnore_) {
    ES_LOG_STREAM(info, "pop", "ignore pop=" << n << " name=" << params_.name);
    return;
  }
  if (!read_) return;
  n = std::min(n, read_->count());
  try {
    // A failed commit leaves the records to be read again.
    if (!read_->pop(n)) return;
  } catch (const FQException& e) {
    if (!isCode(e, fq_error::file_corrupt)) throw;
    // The whole part is lost, so its full count is subtracted rather than the number asked for.
    n = read_->count();
    read_->truncate();
  }
  subtract(n);
  afterPop();
  ES_LOG_STREAM(info, "pop",
                "popped=" << n << " balance=" << count_.load() << " name=" << params_.name);
}

// An emptied part is kept while the store as a whole is empty, so later pushes can go on using it.
// Otherwise empty parts are removed from the front: with A and B empty and 4 events in C, both go
// and C becomes the read part.
void EventStore::afterPop() {
  if (read_->count() > 0) return;
  while (count_.load() != 0) {
    if (write_ == read_) write_.reset();  // only when the count went wrong
    read_->remove();
    read_.reset();
    manifest_->pop(1);
    manifest_->commit();
    if (manifest_->count() == 0) {
      // No part is left, so a count above zero was wrong and is put right.
      count_ = 0;
      return;
    }
    openReadPart();
    if (!read_) {
      count_ = 0;
      return;
    }
    if (read_->count() > 0) return;
  }
}

// Walks from the oldest part and stops at the first that has events, is young enough and leaves
// the folder within its limit. Must run with write_ null.
void EventStore::purgeEventFiles() {
  int microseconds = 0;
  const int64_t now = utils::getCurrentTime(microseconds);
  // The ttl is in milliseconds and the file times are compared in seconds; 90500 becomes 90.
  const int64_t ageLimit = params_.ttl / 1000;

  uint64_t folderBytes = 0;
  Filesystem::listDirectory(folder_, [&](const std::string& name) {
    if (name != kManifest) {
      const uint64_t size = (folder_ / name).getFileSize();
      // Counts everything but the manifest, including files set aside earlier. UINT64_MAX marks a
      // size that could not be read.
      if (size != UINT64_MAX) folderBytes += size;
    }
    return true;
  });
  const uint64_t sizeBefore = folderBytes;

  uint64_t emptyFiles = 0, expiredFiles = 0, overflowFiles = 0;
  uint64_t expiredEvents = 0, overflowEvents = 0;
  while (manifest_->count() > 0) {
    std::vector<PartName> first;
    manifest_->peekN(1, &first);
    const Path path = folder_ / first[0];
    const int64_t modified = path.getModTime();
    if (!read_) read_ = openPartOrSetAside(first[0]);
    if (!read_) {
      manifest_->pop(1);
      manifest_->commit();
      continue;
    }
    const uint64_t events = read_->count();
    if (events == 0) {
      ++emptyFiles;
    } else if (now - modified >= ageLimit) {
      ++expiredFiles;
      expiredEvents += events;
    } else if (folderBytes > params_.folderSize) {
      ++overflowFiles;
      overflowEvents += events;
    } else {
      break;
    }
    const uint64_t size = path.getFileSize();
    // Clamped because the file's size may have changed since the listing, and the total must not
    // wrap below zero.
    folderBytes -= size == UINT64_MAX ? 0 : std::min(size, folderBytes);
    read_->remove();
    read_.reset();
    manifest_->pop(1);
    manifest_->commit();
  }
  subtract(expiredEvents + overflowEvents);
  const uint64_t files = emptyFiles + expiredFiles + overflowFiles;
  if (files > 0) {
    popIgnore_ = true;
    ES_LOG_STREAM(warn, "purgeEventFiles",
                  "dropped files=" << files << " num_events=" << expiredEvents + overflowEvents
                                   << " ttl=" << params_.ttl << "ms name=" << params_.name);
  }
  // Called while push still holds mutex_, so the callback must not call push, peek or pop on this
  // store or it would deadlock. "Empty" reports a number of files, the other two a number of
  // events.
  if (!onPurge_) return;
  if (emptyFiles) onPurge_(params_.name, "Empty", emptyFiles, sizeBefore);
  if (expiredEvents) onPurge_(params_.name, "Expire", expiredEvents, sizeBefore);
  if (overflowEvents) onPurge_(params_.name, "Overflow", overflowEvents, sizeBefore);
}

std::unique_ptr<Queue> getQueue(const Path& folder, QueuePurgeCallback onPurge,
                                QueueParams params) {
  return std::make_unique<EventStore>(folder, std::move(onPurge), std::move(params));
}

namespace {
Path madeIf(Path path, bool create) {
  if (create) Filesystem::makeDirectories(path);
  return path;
}
}  // namespace

Path StoragePaths::guidPath(const std::string& name, bool create) {
  return madeIf(Filesystem::getDataPath(false) / name, create);
}

namespace {
constexpr int kWorkFolderTries = 1000;
}  // namespace

template <>
LockedPath StoragePaths::workPath<1>(const std::string& name, bool create) {
  const Path base = Filesystem::getDataPath(false) / name / "v1";
  LockedPath lock;
  // Starting at -1 makes the first folder "0". If 0, 1 and 3 exist and are all held, the next one
  // tried is 4.
  int maximum = -1;
  // Lowest number first, whatever order the folder lists in, so that every
  // search prefers the same folders. A folder another holder has, or one a
  // drain deleted between the listing and the lock, is passed over.
  std::vector<std::pair<int, std::string>> entries;
  Filesystem::listDirectory(base, [&](const std::string& entry) {
    entries.emplace_back(meridot::stoi(entry), entry);
    return true;
  });
  // Sorted by number, not by text, which would put "10" before "2".
  std::sort(entries.begin(), entries.end());
  for (const auto& [number, entry] : entries) {
    maximum = std::max(maximum, number);
    if (lock.isLocked()) continue;
    lock = LockedPath(base / entry);
  }
  if (create) {
    // A new folder too may be deleted before it is locked: the next number
    // is tried then, a bounded number of times.
    for (int tries = 0; !lock.isLocked() && tries < kWorkFolderTries; ++tries) {
      ++maximum;
      const Path folder = base / std::to_string(maximum);
      Filesystem::makeDirectories(folder);
      lock = LockedPath(folder);
    }
    if (!lock.isLocked()) throw make_system_error(meridot_error_cache_lock_error);
  }
  // Reached only when create is false; the caller has to check isLocked() on the result.
  if (!lock.isLocked()) return LockedPath();
  return lock;
}

// This and the four functions below name separate subfolders of one work folder, so their files do
// not mix. Without create, the returned path may not exist.
Path StoragePaths::metaFilePath(const Path& work, bool create) {
  return madeIf(work / "meta_events", create);
}
Path StoragePaths::authInvalidFilePath(const Path& work, bool create) {
  return madeIf(work / "auth_invalid_events", create);
}
Path StoragePaths::authFilePath(const Path& work, bool create) {
  return madeIf(work / "auth_events", create);
}
Path StoragePaths::anonInvalidFilePath(const Path& work, bool create) {
  return madeIf(work / "anon_invalid_events", create);
}
Path StoragePaths::anonFilePath(const Path& work, bool create) {
  return madeIf(work / "anon_events", create);
}

}  // namespace meridot
