/*
 * Jobs that fetch the bytes of one download and write them to the partial file, run by worker
 * threads through execute. A download job reads either one segment, or the whole answer in chunks
 * when the end is not known or a single stream is asked for. Its bytes reach disk through
 * serialization jobs, cut from the segment's buffer or from blocks that the transfer fills itself
 * through a sink. A serialization job writes its range, marks it on the segment and closes the
 * segment once it is complete. Both kinds share the host's counters for outstanding segments and
 * pending write bytes, which hold back the network when the disk is slow.
 */
#include "download/engine/DownloadJob.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "download/engine/DLELog.h"
#include "download/engine/DLEPreference.h"
#include "download/engine/JobFactory.h"
#include "platform/pauses/Pauses.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReadPause = std::chrono::milliseconds(10);
// The longest the single stream may go without receiving a byte before the job gives up with a
// timeout error.
constexpr auto kSingleStreamSilence = std::chrono::seconds(60);

// A completed answer is not a failure here: the callers test for HTTP_READ_COMPLETE themselves,
// because it can still come too early.
bool readFailed(uint32_t result) {
  return result == HttpCommunicator::HTTP_READ_FAILED || result == HttpCommunicator::HTTP_NOT_INITIALIZED;
}

}  // namespace

DownloadJob::DownloadJob() = default;

// The transfer may still be putting bytes into the segment's buffer: it ends
// before the buffer can go.
DownloadJob::~DownloadJob() { endTransfer(false); }

// Bytes the segment already has count as handed over, so partial writes start behind them. With
// 300 of 1000 bytes present, the request starts at seg->start + 300 and 700 bytes remain. The host
// pointer is kept, also by the clock, so the host must outlive the job.
bool DownloadJob::initialize(JobHost* data, const std::shared_ptr<DataSegment>& seg,
                             uint64_t bytesInBuffer) {
  if (!data || !seg) {
    DLE_ERROR("DownloadJob::initialize : invalid parameters");
    return false;
  }
  data_ = data;
  segmentRef_ = seg;
  jobNumber = static_cast<uint32_t>(seg->index);
  bytesInBuffer_ = bytesInBuffer;
  bytesHandedOver_ = bytesInBuffer;
  bytesPending_ = 0;
  http_ = std::make_unique<HttpCommunicator>(data->getContainer(), data->getDLEPreference());
  http_->setClock([data] { return data->nowSeconds(); });
  return true;
}

// Keeps a copy of the packet, because waitAsTheServerAsked looks at it after the download function
// has returned.
void DownloadJob::queueCurrentError() {
  queuedError_ = http_->getCurrentError();
  data_->addErrorPacket(queuedError_);
}

// Waits only after an intermittent HTTP error that came with a retry time. The wait is cut into 20
// ms sleeps so that a pause, a cancel or a forced end is noticed soon, not after the full time.
void DownloadJob::waitAsTheServerAsked() {
  if (queuedError_.errorType != ERROR_HTTP_INTERMITTENT || queuedError_.retryAfterSeconds == 0)
    return;
  DLE_INFO("the server asked to retry after %d seconds; download job (%d) waits",
           static_cast<int>(queuedError_.retryAfterSeconds), static_cast<int>(jobNumber));
  const auto until = Clock::now() + std::chrono::seconds(queuedError_.retryAfterSeconds);
  while (state == RUNNING_STATE && !forceTerminated() && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Can run again after a pause: the byte counters and the placement are kept, while the stop flag
// and the last queued error start afresh. Apart from the early exit for a segment that is already
// full, each way out goes through endTransfer, so no transfer goes on feeding a job that has
// returned.
JobResult DownloadJob::execute(uint32_t threadIndex) {
  state = RUNNING_STATE;
  forceTerminated_ = false;
  queuedError_ = InternalErrorPacket{};
  connectionIndex_ = threadIndex;
  http_->init(data_->getContainer(), data_->getDLEPreference());
  DataSegment& seg = *segmentRef_;
  const uint64_t base = data_->getStartAddress();

  // Nothing is left to request, so only the write is queued. The file offset is relative to the
  // start address of the download: a segment starting at 3000 in a download starting at 1000 goes
  // to offset 2000.
  if (seg.end != 0 && bytesInBuffer_ >= seg.length) {
    DLE_TRACE("segment (%d)is already downloaded. marking it complete", static_cast<int>(seg.index));
    state = STOPPED_STATE;
    // Bytes that went to the file writers in blocks are on their way.
    if (placement_ != Placement::File &&
        !data_->createAndAddSerializationJob(segmentRef_, seg.index, 0, seg.length,
                                             seg.start - base, true)) {
      DLE_ERROR("failed to create a serialization job");
      // Forgetting the bytes makes the next run download the segment again instead of taking this
      // branch once more.
      bytesInBuffer_ = 0;
      seg.bytesPresent = 0;
      endTransfer();
      return JOB_FAILED;
    }
    return JOB_DONE;
  }

  data_->setDownloadThreadStartTime(connectionIndex_);
  // An end of 0 means that the segment has no known range, so the answer is read until the server
  // finishes it.
  const bool wholeFile = seg.end == 0 || data_->getDLEPreference()->isSingleStreamFileDownload;
  const bool done =
      wholeFile ? downloadAllPendingBytesForWholeFile() : downloadAllPendingBytesForOneSegment();
  data_->setDownloadThreadEndTime(connectionIndex_);
  if (done) {
    state = COMPLETED_STATE;
    endTransfer();
    return JOB_DONE;
  }

  const int number = static_cast<int>(jobNumber);
  waitAsTheServerAsked();
  // The state is read after the wait, so a pause or cancel that arrives while the job waits for
  // the server's retry time still counts as one and not as a failure.
  const int32_t current = state;
  if (current == PAUSE_REQUESTED_STATE) {
    DLE_TRACE("the download job (%d) is PAUSED", number);
    state = STOPPED_STATE;
    endTransfer();
    return JOB_PAUSED;
  }
  if (current == CANCEL_REQUESTED_STATE) {
    state = STOPPED_STATE;
    DLE_INFO("the download job (%d) is cancelled", number);
    endTransfer();
    return JOB_CANCELLED;
  }
  state = STOPPED_STATE;
  DLE_ERROR("the download job (%d) failed to execute. The job state is STOPPED_STATE ", number);
  // A fatal error changes only the state and still returns JOB_FAILED below. A backoff error
  // returns JOB_PAUSED instead, so the caller sees a job that can go on later.
  const InternalErrorTypes kind = http_->getCurrentError().errorType;
  if (DLEErrorHandler::IsErrorCategoryFatal(kind)) {
    state = ERROR_STATE;
    DLE_ERROR("the download job (%d) failed to execute. The job state is ERROR_STATE ", number);
  } else if (kind == http_backoff_error) {
    state = PAUSED_STATE;
    DLE_ERROR("the download job (%d) failed to execute. The job state is PAUSED_STATE ", number);
    endTransfer();
    return JOB_PAUSED;
  }
  endTransfer();
  return JOB_FAILED;
}

// Queues the pending bytes as one write. In a segment download bytesInBuffer_ equals
// bytesHandedOver_ plus bytesPending_, and the counters move only once the job is queued, so a
// failure leaves the bytes pending. With a segment at 5000, a start address of 1000 and 300 bytes
// handed over, the write goes to file offset 4300.
bool DownloadJob::handOver(bool lastWrite) {
  DataSegment& seg = *segmentRef_;
  if (!data_->createAndAddSerializationJob(segmentRef_, seg.index, bytesHandedOver_, bytesPending_,
                                           seg.start + bytesHandedOver_ - data_->getStartAddress(),
                                           lastWrite))
    return false;
  data_->updateThreadDownloadWork(connectionIndex_, bytesPending_);
  bytesHandedOver_ += bytesPending_;
  bytesPending_ = 0;
  return true;
}

void DownloadJob::waitForFileWriter() {
  // A disk slower than the network would otherwise let the bytes waiting in
  // memory grow without bound.
  data_->waitForWrites(kMaxPendingWriteBytes, [this] { return state != RUNNING_STATE; });
}

// Reads the rest of the segment's range, either into its buffer or through the sink. Returns true
// only when the whole range has arrived and its writes are queued. A change of state ends the loop
// with false, and execute then tells a pause or cancel from an error.
bool DownloadJob::downloadAllPendingBytesForOneSegment() {
  DataSegment& seg = *segmentRef_;
  DLEPreference* preference = data_->getDLEPreference();
  const int number = static_cast<int>(jobNumber);
  // An answer lands in its buffer as it arrives, whatever the reader does, so
  // only holding back the request keeps the bytes in memory bounded.
  waitForFileWriter();
  if (state != RUNNING_STATE) return false;
  // Decided once and kept until reset. Bytes that went to the file in blocks are not in the
  // segment's buffer, so changing over in the middle of a segment would leave a gap in one of the
  // two places.
  if (placement_ == Placement::Undecided)
    placement_ = !data_->segmentBytesWatched() && http_->canSinkAnswers() ? Placement::File
                                                                          : Placement::Buffer;
  const bool toFile = placement_ == Placement::File;
  if (!toFile && !seg.allocateSegmentBuffer()) return false;
  // Cannot wrap below zero: execute has already dealt with a segment whose bytes are all present.
  uint64_t room = seg.length - bytesInBuffer_;
  // The pause before a read runs from the end of the last step with the
  // connection: the request goes out within the first pause, as the answer
  // arrives within it, and no read comes sooner than 10 ms after the last.
  Clock::time_point pauseFrom = Clock::now();
  // The answer lands in the partial file, or in the segment's buffer, without
  // a copy in between.
  if (!(toFile ? startSinking(room)
               : http_->initHttpDownload(seg.start + bytesInBuffer_, seg.end,
                                         seg.getBuffer() + bytesInBuffer_, room))) {
    // A forced end or a cancel can make the request fail too; that is not an error to report.
    if (!forceTerminated() && state != CANCEL_REQUESTED_STATE) queueCurrentError();
    DLE_TRACE("downloadAllPendingBytesForOneSegment: failed to init the http downloader for job(%d)",
              number);
    return false;
  }
  bool done = false;
  while (state == RUNNING_STATE && !done) {
    waitForFileWriter();
    const bool redfinch = preference->preferences.redfinchDownload;
    if (!redfinch) {
      const lumora::platform::pauses::Recorded pause(lumora::platform::pauses::kDownloadRead);
      std::this_thread::sleep_until(pauseFrom + kReadPause);
    }
    uint64_t maximum = room;
    // In this mode reads are cut to the preferred chunk size. The lower bound of 1 keeps a setting
    // of 0 from asking for empty reads forever, and the upper bound keeps the last read inside the
    // segment: 500 bytes of room and a chunk size of 4096 give 500.
    if (redfinch) maximum = std::min<uint64_t>(room, std::max<uint64_t>(preference->preferences.readChunkSize, 1));
    uint64_t count = 0;
    // With the sink there is no target buffer, since the transfer has already copied the bytes
    // into blocks. The read then only tells how many arrived.
    const uint32_t result = http_->downloadRemainingData(
        toFile ? nullptr : seg.getBuffer() + bytesInBuffer_, count, false, maximum);
    pauseFrom = Clock::now();
    // Keeps the subtraction from room below from wrapping around, as both are unsigned.
    count = std::min(count, room);
    if (count > 0) {
      data_->setDownloadThreadActivity(connectionIndex_);
      data_->noteDataReceived();
      data_->bytesReceived += count;
    }
    if (readFailed(result)) {
      if (!forceTerminated() && state != PAUSE_REQUESTED_STATE && state != CANCEL_REQUESTED_STATE) {
        DLE_TRACE("error in downloading by job (%d)", number);
        queueCurrentError();
      }
      return false;
    }
    bytesInBuffer_ += count;
    bytesPending_ += count;
    room -= count;
    if (room > 0 && result == HttpCommunicator::HTTP_READ_COMPLETE) {
      // The answer ended before its range did: a dropped connection, never a
      // finished segment.
      DLE_TRACE("error in downloading by job (%d)", number);
      // The read itself did not fail, so the packet is filled in here. It does not go through
      // queuedError_, which leaves the job without a retry time to wait for.
      InternalErrorPacket dropped;
      dropped.errorType = ERROR_HTTP_CONNECTION_ERR;
      dropped.errorCode = 52;
      dropped.errorMessage = "Connection Dropped";
      data_->addErrorPacket(dropped);
      return false;
    }
    if (room > 0) {
      // Writes part of the segment early in the default mode. The fast read mode keeps everything
      // back and writes the segment once, when it is whole.
      if (!toFile && !redfinch && bytesPending_ >= kPartialWriteBytes && !handOver(false)) {
        DLE_ERROR("failed to create a partial serialization job for download job(%d)", number);
        return false;
      }
      continue;
    }
    if (toFile) {
      // Nobody looks at the bytes in memory: the blocks are on their way.
      data_->updateThreadDownloadWork(connectionIndex_, bytesPending_);
      bytesHandedOver_ += bytesPending_;
      bytesPending_ = 0;
      done = true;
      break;
    }
    // The whole segment is in memory.
    if (!callPostDownloadIntercept(seg)) return false;
    // No partial writes were queued in this mode, so the counters are set back to cover the
    // segment from its first byte, including bytes that an earlier run left in the buffer.
    if (redfinch) {
      bytesHandedOver_ = 0;
      bytesPending_ = seg.length;
    }
    if (!handOver(true)) {
      DLE_ERROR("failed to create the last chunk serialization job for download job(%d)", number);
      return false;
    }
    done = true;
  }
  return done;
}

// Receives the bytes of the transfer and cuts them into blocks; returning false tells the transfer
// to stop. The lock keeps it apart from flush, which may be called by the job's thread meanwhile.
bool DownloadJob::Sink::take(const char* bytes, size_t count) {
  std::lock_guard<std::mutex> guard(lock);
  while (count > 0 && !ended) {
    if (!block) {
      block = blocks->take(kSinkBlockBytes);
      if (!block) return false;
      filled = 0;
    }
    // Fills the current block first and leaves the rest for the next round. If blocks held 100
    // bytes and 40 were filled, 90 arriving bytes would split into 60 that complete this block and
    // 30 that open a new one.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, kSinkBlockBytes - filled));
    std::memcpy(block.get() + filled, bytes, n);
    filled += n;
    bytes += n;
    count -= n;
    // A block is queued when it is full or when it reaches the end of the segment, so the last,
    // shorter block does not wait for bytes that never come.
    if (filled < kSinkBlockBytes && offset + filled < segment->length) continue;
    // The transfer waits here while the disk is behind, which holds back
    // the connection itself.
    host->waitForWrites(kMaxSinkPendingBytes, [this] { return stop->load(); });
    // The stop flag is checked again because the wait also ends when it is set.
    if (*stop || !queueBlock()) return false;
  }
  return !ended;
}

// The caller must hold the lock. The block goes to the serialization job, so take fetches a new
// one for the next bytes, and offset moves on only after the job was accepted. The block that
// reaches the segment's length is marked as the last write.
bool DownloadJob::Sink::queueBlock() {
  const uint64_t at = segment->start + offset - host->getStartAddress();
  if (!host->createAndAddSerializationJob(segment, segment->index, offset, filled, at,
                                          offset + filled >= segment->length, std::move(block)))
    return false;
  offset += filled;
  filled = 0;
  return true;
}

// Queues a partly filled block so that its bytes are not lost when a transfer ends in the middle
// of it. Setting ended under the lock makes a later take refuse its bytes, so nothing is queued
// behind this last block.
void DownloadJob::Sink::flush() {
  std::lock_guard<std::mutex> guard(lock);
  ended = true;
  if (block && filled > 0 && !queueBlock())
    DLE_ERROR("failed to create a serialization job for the bytes of segment (%d)",
              static_cast<int>(segment->index));
  block.reset();
}

// Each transfer gets a new sink that goes on at the segment offset reached so far. The callback
// shares ownership of the sink, so it stays valid for a late call even after the job has dropped
// its own reference.
bool DownloadJob::startSinking(uint64_t room) {
  auto sink = std::make_shared<Sink>();
  sink_ = sink;
  sink->segment = segmentRef_;
  sink->blocks = data_->getSegmentPool()->blockPool();
  sink->host = data_;
  sink->offset = bytesInBuffer_;
  sink->stop = sinkStop_;
  *sinkStop_ = false;
  // A reader waiting in the fast read mode wakes once per so many bytes, then
  // reads them in its reads' size; in the default mode it sleeps between
  // reads and rarely waits.
  DLEPreference* preference = data_->getDLEPreference();
  const uint64_t wake = preference->preferences.redfinchDownload
                            ? std::max<uint64_t>(preference->preferences.readChunkSize, kSinkWakeBytes)
                            : 0;
  return http_->initHttpDownloadToSink(
      segmentRef_->start + bytesInBuffer_, segmentRef_->end,
      [sink](const char* bytes, size_t count) { return sink->take(bytes, count); }, room, wake);
}

// The order matters. The stop flag comes first, because take may hold the sink's lock while it
// waits for the disk and flush needs that lock. Then the transfer is cancelled, and only then are
// the remaining bytes queued, or dropped when keepBytes is false.
void DownloadJob::endTransfer(bool keepBytes) {
  *sinkStop_ = true;
  if (http_) http_->cancelCurrentDownload();
  if (!sink_) return;
  if (keepBytes) sink_->flush();
  sink_.reset();
}

// Starts from the first byte on each run, as the request names no range, and cuts the answer into
// chunks of the segment size. An answer of 250 bytes with a chunk size of 100 gives chunks at 0,
// 100 and 200, the last one 50 bytes long. Here bytesHandedOver_ is also the file offset of the
// current chunk.
bool DownloadJob::downloadAllPendingBytesForWholeFile() {
  DLE_TRACE("Inside downloadAllPendingBytesForWholeFile API");
  DLEPreference* preference = data_->getDLEPreference();
  DLESegmentMemoryPool* pool = data_->getSegmentPool();
  const int number = static_cast<int>(jobNumber);
  bytesInBuffer_ = 0;
  bytesHandedOver_ = 0;
  bytesPending_ = 0;
  if (!http_->initIndefiniteHttpDownload()) {
    queueCurrentError();
    DLE_TRACE("failed to init the http downloader for download job(%d)", number);
    return false;
  }
  const uint64_t chunkSize = preference->preferences.segmentSize;
  uint64_t chunkIndex = 0;
  std::shared_ptr<DataSegment> chunk;
  // Must run after writeChunk, which moves bytesHandedOver_ to the start of the new chunk. The
  // chunk before it stays alive through the reference its serialization job holds.
  auto newChunk = [&]() {
    if (!pool->createNextSegmentInPool(chunkIndex, chunk)) {
      DLE_TRACE("DownloadJob::getNewSegment : failed to create a new segment");
      return false;
    }
    chunk->init(bytesHandedOver_, chunkSize, chunkIndex);
    if (!chunk->allocateSegmentBuffer(chunkSize)) {
      DLE_TRACE("DownloadJob::getNewSegment : failed to create a new segment");
      return false;
    }
    return true;
  };
  if (!newChunk()) return false;
  // Queues the chunk's one write. The count of outstanding segments goes up
  // first, so the file writer finishing it at once never lets it reach 0.
  auto writeChunk = [&]() {
    data_->segmentsOutstanding++;
    if (!data_->createAndAddSerializationJob(chunk, chunk->index, 0, bytesPending_,
                                             bytesHandedOver_, true)) {
      data_->segmentsOutstanding--;
      return false;
    }
    data_->updateThreadDownloadWork(connectionIndex_, bytesPending_);
    bytesHandedOver_ += bytesPending_;
    bytesPending_ = 0;
    bytesInBuffer_ = 0;
    return true;
  };

  Clock::time_point lastData = Clock::now();
  uint64_t room = chunkSize;
  while (state == RUNNING_STATE) {
    waitForFileWriter();
    const bool redfinch = preference->preferences.redfinchDownload;
    if (!redfinch) lumora::platform::pauses::pause(lumora::platform::pauses::kDownloadRead, kReadPause);
    uint64_t maximum = room;
    if (redfinch) maximum = std::min<uint64_t>(room, std::max<uint64_t>(preference->preferences.readChunkSize, 1));
    uint64_t count = 0;
    const uint32_t result =
        http_->downloadRemainingData(chunk->getBuffer() + bytesInBuffer_, count, false, maximum);
    count = std::min(count, room);
    if (count > 0) {
      // Activity is data received, never a request sent or a read that
      // found nothing.
      data_->setDownloadThreadActivity(connectionIndex_);
      data_->noteDataReceived();
      lastData = Clock::now();
    } else if (!readFailed(result) && result != HttpCommunicator::HTTP_READ_COMPLETE &&
               Clock::now() - lastData >= kSingleStreamSilence) {
      DLE_ERROR("Inside downloadAllPendingBytesForWholeFile. Single stream call timed-out.");
      InternalErrorPacket silent;
      silent.errorType = http_timeout_error;
      silent.errorCode = 60;
      silent.errorMessage =
          "Either the server is not responding or the network bandwidth is too low. Try after "
          "some time.";
      data_->addErrorPacket(silent);
      return false;
    }
    if (readFailed(result)) {
      // A stop ends the read: no error of the server's.
      if (state != CANCEL_REQUESTED_STATE) queueCurrentError();
      DLE_TRACE("fatal error in downloading by job (%d)", number);
      return false;
    }
    bytesPending_ += count;
    bytesInBuffer_ += count;
    room -= count;
    if (result == HttpCommunicator::HTTP_READ_COMPLETE) {
      // Shortens the last chunk to the bytes it really got. Left at 100 when only 50 arrived, its
      // single write would not cover its length, and the intercept would be shown bytes that were
      // never received.
      chunk->init(chunk->start, bytesPending_, chunk->index);
      if (!callPostDownloadIntercept(*chunk)) return false;
      if (!writeChunk()) {
        DLE_ERROR("failed to create the last chunk serialization job");
        return false;
      }
      std::string value;
      // The headers belong to this job's own connection, so they are copied to the shared data
      // before the job ends.
      if (http_->getResponseHeader("ETag", value) && !value.empty()) {
        DLE_TRACE("ETAG header found in the single stream download.");
        data_->setResponseHeader("ETag", value);
      }
      value.clear();
      if (http_->getResponseHeader("Content-Encoding", value) && !value.empty()) {
        DLE_TRACE("Encoding found in the single stream download response header.");
        data_->setResponseHeader("Content-Encoding", value);
      }
      // Given up only after the last chunk has been counted and queued, so the total cannot reach
      // 0 while that chunk is still being added.
      data_->segmentsOutstanding--;  // the job's own count
      return true;
    }
    if (room == 0) {
      if (!callPostDownloadIntercept(*chunk)) return false;
      if (!writeChunk()) {
        DLE_ERROR("failed to create a partial serialization job");
        return false;
      }
      ++chunkIndex;
      if (!newChunk()) return false;
      room = chunkSize;
    }
  }
  return false;
}

// Lets the registered intercepts judge the bytes in memory before they are queued for the file. An
// answer of 0 accepts them, which is also the result when none is registered. Anything else queues
// an error packet with the segment's index and fails the job.
bool DownloadJob::callPostDownloadIntercept(DataSegment& seg) {
  DLESegmentRecord record{seg.length, seg.index, seg.getBuffer()};
  if (data_->callIntercepts(IDleIntercept::INTERCEPT_VALIDATE_SEGMENT, &record,
                            sizeof record) == 0)
    return true;
  InternalErrorPacket invalid;
  invalid.errorType = ERROR_SEGMENT_VALIDATION_FAILURE;
  invalid.errorCode = 417;
  invalid.segmentIndex = seg.index;
  data_->addErrorPacket(invalid);
  DLE_ERROR("download job: failed to validate the segment (%d)", static_cast<int>(seg.index));
  seg.bytesPresent = 0;
  return false;
}

// Only wakes a read that is waiting; the transfer is not cancelled from here, since this may run
// on another thread than the job's.
bool DownloadJob::pauseJob() {
  if (!BaseJob::pauseJob()) return false;
  // The job keeps the bytes it has; its own thread ends the transfer.
  if (state == PAUSE_REQUESTED_STATE && http_) http_->interruptWait();
  return true;
}

bool DownloadJob::terminateJob() {
  BaseJob::terminateJob();
  if (state == CANCEL_REQUESTED_STATE && http_) http_->interruptWait();
  return true;
}

// A job that has stopped or completed has no transfer left to end. Otherwise forceTerminated_ is
// set before the transfer is cancelled, so that the segment reader does not report the failing
// read as a server error.
bool DownloadJob::forceTerminateJob() {
  const int32_t current = state;
  if (current == STOPPED_STATE || current == COMPLETED_STATE) {
    state = STOPPED_STATE;
    return true;
  }
  DLE_TRACE("forcing to terminate the download job (%d)", static_cast<int>(jobNumber));
  forceTerminated_ = true;
  // From another thread: the job's own thread deals with the sink's bytes.
  *sinkStop_ = true;
  if (http_) http_->cancelCurrentDownload();
  state = CANCEL_REQUESTED_STATE;
  return true;
}

// Makes the job start its segment from the first byte and choose the placement anew.
void DownloadJob::reset() {
  placement_ = Placement::Undecided;
  bytesInBuffer_ = 0;
  bytesHandedOver_ = 0;
  bytesPending_ = 0;
  forceTerminated_ = false;
  if (!segmentRef_) return;
  segmentRef_->bytesPresent = 0;
  if (segmentRef_->length > 0 && data_) {
    // A new segment takes the old one's place instead of being cleared. Writes still queued hold
    // the old object and mark their ranges there, so they cannot make the new one look complete.
    auto fresh = data_->getSegmentPool()->makeSegment(segmentRef_->start, segmentRef_->length,
                                                      segmentRef_->index);
    data_->getSegmentPool()->replaceSegmentInPool(fresh->index, fresh);
    segmentRef_ = fresh;
  }
}

// For a write from the segment's buffer the range must fit: offset 900 and 200 bytes are refused
// for a buffer of 1000. A block carries its own bytes from its beginning, and offsetInBuffer then
// only tells where they belong in the segment. The pending bytes are added last, so a refused job
// adds nothing.
bool FileSerializerJob::initialize(JobHost* data,
                                   const std::shared_ptr<DataSegment>& seg, uint64_t fileOffset,
                                   uint64_t byteCount, uint64_t offsetInBuffer, bool lastWrite,
                                   DLESegmentBufferPool::Buffer block) {
  if (!data || !seg || (!block && offsetInBuffer + byteCount > seg->getBufferSize())) {
    DLE_ERROR("DownloadJob::initialize : invalid parameters");
    return false;
  }
  data_ = data;
  segmentRef_ = seg;
  jobNumber = static_cast<uint32_t>(seg->index);
  fileOffset_ = fileOffset;
  byteCount_ = byteCount;
  offsetInBuffer_ = static_cast<uint32_t>(offsetInBuffer);
  lastWrite_ = lastWrite;
  block_ = std::move(block);
  initialised_ = true;
  data_->pendingWriteBytes += byteCount_;
  return true;
}

// Gives back the pending bytes whether the job ran, failed or was dropped from the queue; without
// this, download jobs would go on waiting for writes that no longer exist.
FileSerializerJob::~FileSerializerJob() {
  if (initialised_) data_->writeDone(byteCount_);
}

// The write comes first and the bookkeeping after it, so a failed write neither marks the range
// nor raises the stored bytes in the resume data.
JobResult FileSerializerJob::execute(uint32_t /*threadIndex*/) {
  if (!initialised_) return JOB_FAILED;
  state = RUNNING_STATE;
  DataSegment& seg = *segmentRef_;
  const uint8_t* bytes = block_ ? block_.get() : seg.getBuffer() + offsetInBuffer_;
  // A count of 0 is allowed, as a single stream can end exactly on a chunk boundary. The disk
  // write is skipped then, but the segment is still marked.
  if (byteCount_ > 0 && !data_->writeToPartialFile(fileOffset_, bytes, byteCount_, errorPacket_)) {
    data_->addErrorPacket(errorPacket_);
    DLE_ERROR("the fileS job (%d) failed to execute ", static_cast<int>(seg.index));
    return JOB_FAILED;
  }
  bool complete = false;
  const uint64_t written = seg.markWritten(offsetInBuffer_, byteCount_, complete);
  const bool counting = data_->resumeFileInUse();
  if (counting) data_->raiseStoredBytes(seg.index, std::min(written, seg.length));
  if (complete) {
    DLESegmentRecord record{seg.length, seg.index, seg.getBuffer()};
    // A refused segment is downloaded again from its first byte as a new segment, at the front of
    // the queue. The outstanding count stays as it is, because the segment is still owed, and this
    // job still returns JOB_DONE since its own write succeeded.
    if (data_->callIntercepts(IDleIntercept::INTERCEPT_SEGMENT_STORED, &record, sizeof record) != 0) {
      InternalErrorPacket invalid;
      invalid.errorType = ERROR_SEGMENT_VALIDATION_FAILURE;
      invalid.errorCode = 417;
      invalid.segmentIndex = seg.index;
      data_->addErrorPacket(invalid);
      DLE_ERROR("failed to validate the segment (%d)", static_cast<int>(seg.index));
      auto fresh = data_->getSegmentPool()->makeSegment(seg.start, seg.length, seg.index);
      data_->getSegmentPool()->replaceSegmentInPool(seg.index, fresh);
      if (!data_->createAndAddDownloadingJob(fresh, seg.index, 0, true))
        DLE_ERROR("failed to create a new downloading job. Fatal Error");
      if (counting) data_->clearStoredBytes(seg.index);
    } else {
      // Progress grows by whole accepted segments, so a refused one adds nothing. The outstanding
      // count goes down last, when progress and the pool are already up to date.
      data_->addProgressBytes(seg.length);
      data_->getSegmentPool()->freeSegmentInPool(seg.index, &seg);
      data_->segmentsOutstanding--;
    }
  }
  state = COMPLETED_STATE;
  return JOB_DONE;
}

namespace {

// Returns null both when memory runs out and when initialize refuses the arguments, so the host
// has one failure to check. The job number is set after initialize, which would otherwise
// overwrite it with the segment's index.
class DownloadJobFactory : public JobFactory {
 public:
  std::unique_ptr<BaseJob> downloadJob(JobHost* host, const std::shared_ptr<DataSegment>& segment,
                                       uint64_t number, uint64_t bytesInBuffer) override {
    std::unique_ptr<DownloadJob> job(new (std::nothrow) DownloadJob());
    if (!job || !job->initialize(host, segment, bytesInBuffer)) return nullptr;
    job->jobNumber = static_cast<uint32_t>(number);
    return job;
  }
  std::unique_ptr<BaseJob> serializationJob(JobHost* host,
                                            const std::shared_ptr<DataSegment>& segment,
                                            uint64_t number, uint64_t fileOffset,
                                            uint64_t byteCount, uint64_t offsetInBuffer,
                                            bool lastWrite,
                                            DLESegmentBufferPool::Buffer block) override {
    std::unique_ptr<FileSerializerJob> job(new (std::nothrow) FileSerializerJob());
    if (!job || !job->initialize(host, segment, fileOffset, byteCount, offsetInBuffer, lastWrite,
                                 std::move(block)))
      return nullptr;
    job->jobNumber = static_cast<uint32_t>(number);
    return job;
  }
};

}  // namespace

std::unique_ptr<JobFactory> makeDownloadJobFactory() { return std::make_unique<DownloadJobFactory>(); }
