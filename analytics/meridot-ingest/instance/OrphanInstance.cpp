/*
 * Empties work folders left behind for the same config GUID. It locks one folder at a time, builds
 * a line for each kind of event path found there, and deletes the folder once every line has
 * reported empty; then it looks for the next. Searches, state changes and empty reports run as
 * tasks on queue_, which keeps the shared members consistent without a lock.
 */
#include "analytics/meridot-ingest/instance/OrphanInstance.h"

#include "analytics/meridot-ingest/event/EventStore.h"
#include "analytics/meridot-internal/meridot-core/log/Logger.h"

namespace meridot {

namespace {

constexpr const char* kComponent = "orphaninstance";

struct KindInfo {
  Path (*path)(const Path&, bool);
  bool anonymous, encrypt, validRotation, postProcess, authError, anonError;
  const char* emptyText;
};

// Indexed by Kind, so the rows must stay in the enum's order. The flags mirror how
// IngestInstanceImpl builds its own five lines, except that here the invalid lines get error
// handlers too.
const KindInfo kInfo[] = {
    {&StoragePaths::metaFilePath, false, true, true, true, false, false, "meta is empty"},
    {&StoragePaths::authInvalidFilePath, false, false, false, false, true, false,
     "auth invalid is empty"},
    {&StoragePaths::authFilePath, false, true, true, true, true, false, "auth is empty"},
    {&StoragePaths::anonInvalidFilePath, true, false, false, false, false, true,
     "anon invalid is empty"},
    {&StoragePaths::anonFilePath, true, true, true, true, false, true, "anon is empty"},
};

}  // namespace

OrphanInstance::OrphanInstance(IngestConfigProvider& provider, Pipeline::PurgeFunction onPurge,
                               Pipeline::PostProcessFunction postProcess,
                               Pipeline::ErrorFunction onAuthError,
                               Pipeline::ErrorFunction onAnonError)
    : provider_(provider),
      onPurge_(std::move(onPurge)),
      postProcess_(std::move(postProcess)),
      onAuthError_(std::move(onAuthError)),
      onAnonError_(std::move(onAnonError)) {
  MERIDOT_LOG(meridot_loglevel_info, kComponent, "OrphanInstance", __FILE__, __LINE__,
              "Initializing OrphanInstance");
  queue_.enqueue([this] { startNewInstance(false); });
}

// The timer stops first because it enqueues searches, then the queue, so that no task touches the
// lines while stopInstance destroys them.
OrphanInstance::~OrphanInstance() {
  timer_.stop();
  queue_.stop();
  stopInstance();
}

void OrphanInstance::updateState(State auth, State anon) {
  queue_.enqueue([this, auth, anon] {
    authState_ = auth;
    anonState_ = anon;
    updatePipelineStates();
    const bool running = auth == State::On || anon == State::On;
    // Starts or stops only on a real change. If auth drops while anon stays On, running remains
    // true and only the line states set above change.
    if (stopped_ == !running) return;
    stopped_ = !running;
    if (running) {
      timer_.start();
      startNewInstance(false);
    } else {
      timer_.stop();
      stopInstance();
    }
  });
}

void OrphanInstance::startNewInstance(bool timed) {
  MERIDOT_LOG(meridot_loglevel_info, kComponent, "startNewInstance", __FILE__, __LINE__,
              "Starting new orphan instance");
  if (folder_) return;
  // Folders that could not be deleted are skipped by the searches that directly follow a removal,
  // which would otherwise find the same one endlessly. A timed search forgets them and so tries
  // again once per interval.
  if (timed) undeletable_.clear();
  LockedPath found = StoragePaths::workPath<1>(provider_.getConfigGuid(), false);
  if (!found.isLocked() || undeletable_.count(found.toString())) {
    setupTimer();
    return;
  }
  folder_ = std::make_unique<LockedPath>(std::move(found));
  // Kinds without a path on disk count as empty from the start; the loop clears the flag for those
  // that exist.
  empty_.fill(true);
  for (int k = 0; k < kKinds; ++k) {
    const KindInfo& info = kInfo[k];
    const Path sub = info.path(*folder_, false);
    if (!sub.exists()) continue;
    empty_[k] = false;
    auto line = std::make_unique<Pipeline>(provider_, sub, onPurge_, "orphan", info.anonymous,
                                           info.encrypt, info.validRotation);
    if (info.postProcess) line->postProcess = postProcess_;
    if (info.authError) line->onError = onAuthError_;
    if (info.anonError) line->onError = onAnonError_;
    const Kind kind = static_cast<Kind>(k);
    line->onEmpty = [this, kind] { onEmpty(kind); };
    lines_[k] = std::move(line);
  }
  updatePipelineStates();
  // A folder with none of the five paths has no line to report empty, so this call is what removes
  // it.
  checkIfPipelinesAreEmpty();
}

void OrphanInstance::updatePipelineStates() {
  for (int k = 0; k < kKinds; ++k)
    if (lines_[k]) lines_[k]->changeState(k < kAnonInvalid ? authState_ : anonState_);
}

void OrphanInstance::onEmpty(Kind kind) {
  MERIDOT_LOG(meridot_loglevel_info, kComponent, "onEmpty", __FILE__, __LINE__, "%s",
              kInfo[kind].emptyText);
  // The report comes from the line itself, and the check may destroy that line. Queueing lets the
  // callback return first.
  queue_.enqueue([this, kind] {
    empty_[kind] = true;
    checkIfPipelinesAreEmpty();
  });
}

void OrphanInstance::checkIfPipelinesAreEmpty() {
  if (!folder_) return;
  for (int k = 0; k < kKinds; ++k)
    if (empty_[k]) lines_[k].reset();
  for (bool empty : empty_)
    if (!empty) return;
  const std::string path = folder_->toString();
  MERIDOT_LOG(meridot_loglevel_info, kComponent, "checkIfPipelinesAreEmpty", __FILE__, __LINE__,
              "Delete: path=%s", path.c_str());
  // The folder is removed while its lock is still held, and the result is checked on disk because
  // a removal can fail.
  Filesystem::removeAll(*folder_);
  if (Path(path).exists()) undeletable_.insert(path);
  folder_.reset();
  // Enqueued instead of called, so a long row of folders does not nest calls.
  queue_.enqueue([this] { startNewInstance(false); });
}

void OrphanInstance::setupTimer() {
  timer_.setup(std::chrono::milliseconds(kSearchIntervalMs),
               [this] { queue_.enqueue([this] { startNewInstance(true); }); });
}

void OrphanInstance::stopInstance() {
  // The lines go before the lock, so none still works in a folder that another owner may take. The
  // files stay for a later search.
  for (auto& line : lines_) line.reset();
  folder_.reset();
}

}  // namespace meridot
