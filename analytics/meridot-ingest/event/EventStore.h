#pragma once
// The durable queue of one pipeline's event texts: a chain of part files
// (disk queue files of `rotationSize` bytes) listed oldest first by a
// manifest queue file (FORMAT-queue.md). Events go to the newest part and are
// read in batches from the oldest; a batch never spans two parts.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/meridot-internal/meridot-core/fs/Filesystem.h"
#include "analytics/meridot-internal/meridot-core/queue/FileQueue.h"

namespace meridot {

class Queue {
 public:
  virtual ~Queue() = default;
  virtual void push(const std::string& event) = 0;
  virtual void pop(uint64_t count) = 0;
  virtual std::vector<std::string> peek(uint64_t count) = 0;
  virtual uint64_t count() const = 0;
};

struct QueueParams {
  std::string name;           // the pipeline's, for logs and the purge callback
  uint64_t rotationSize = 0;  // bytes of each part file; positive
  uint64_t folderSize = 0;    // bytes the folder may hold
  int64_t ttl = 0;            // milliseconds a part may live
};

// (store name, reason, count, folder bytes before purging). Called with the
// store's mutex held: it must not call back into the store.
using QueuePurgeCallback =
    std::function<void(const std::string&, const std::string&, uint64_t, uint64_t)>;

// One part file.
class PartFileQueue {
 public:
  // `soleWriter`: the store holds its folder's lock.
  PartFileQueue(const Path& path, uint64_t rotationSize, bool soleWriter = false);
  const Path& path() const { return path_; }
  uint64_t count() const { return queue_ ? queue_->count() : 0; }
  // Appends and commits; a failed commit is a write failure (code 3).
  void push(const std::string& event);
  // Closes and deletes the file.
  void remove();
  // Replaces the file by an empty one.
  void truncate();
  // Removes the n oldest records; false when the commit failed and they stay.
  bool pop(uint64_t n);
  std::vector<std::string> peek(uint64_t n) const;

 private:
  void open();
  Path path_;
  uint64_t rotationSize_;
  bool soleWriter_;
  std::unique_ptr<FileQueue<std::string>> queue_;
};

class EventStore : public Queue {
 public:
  // The folder must exist; FQException code 1 when the manifest cannot be opened.
  EventStore(const Path& folder, QueuePurgeCallback onPurge, QueueParams params);
  ~EventStore() override;

  // meridot_error 15 "event_too_big" when the event does not fit an empty part.
  void push(const std::string& event) override;
  // Clears the pop-ignore flag.
  std::vector<std::string> peek(uint64_t count) override;
  // Ignored after a purge dropped parts, until the next peek.
  void pop(uint64_t count) override;
  // Never waits for the mutex.
  uint64_t count() const override { return count_.load(); }

 private:
  void initEventFiles();
  void truncateIfTooManyFiles();
  void resetFolder();
  void beforePush();
  void afterPop();
  void purgeEventFiles();
  std::shared_ptr<PartFileQueue> openPart(const std::string& name);
  std::shared_ptr<PartFileQueue> openPartOrSetAside(const std::string& name);
  void openReadPart();
  void subtract(uint64_t n);
  // An exclusive lock on the folder, taken when no other store holds it:
  // then this store alone writes its files.
  void lockFolder();
  void openManifest();

  std::mutex mutex_;
  int folderLock_ = -1;
  Path folder_;
  QueuePurgeCallback onPurge_;
  QueueParams params_;
  std::unique_ptr<FileQueue<PartName>> manifest_;
  std::shared_ptr<PartFileQueue> write_;
  std::shared_ptr<PartFileQueue> read_;
  std::atomic<uint64_t> count_{0};
  bool popIgnore_ = false;
};

std::unique_ptr<Queue> getQueue(const Path& folder, QueuePurgeCallback onPurge, QueueParams params);

// Where one SDK instance keeps its stores, under the SDK's data folder.
struct StoragePaths {
  // data folder / name
  static Path guidPath(const std::string& name, bool create);
  // An exclusively locked folder data folder / name / "v<V>" / k: the first
  // one free, else a new one. With `create`, meridot_error 16
  // "cache_lock_error" when none can be locked; without, an unlocked, empty
  // result.
  template <int V>
  static LockedPath workPath(const std::string& name, bool create);

  static Path metaFilePath(const Path& workPath, bool create);
  static Path authInvalidFilePath(const Path& workPath, bool create);
  static Path authFilePath(const Path& workPath, bool create);
  static Path anonInvalidFilePath(const Path& workPath, bool create);
  static Path anonFilePath(const Path& workPath, bool create);
};

template <>
LockedPath StoragePaths::workPath<1>(const std::string& name, bool create);

}  // namespace meridot
