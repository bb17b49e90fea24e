#pragma once
// Makes the jobs of a download. The download's shared state holds one and
// queues what it makes, so it needs none of the job classes.

#include <cstdint>
#include <memory>

#include "download/engine/DataSegment.h"
#include "download/engine/Private.h"

class BaseJob;
class JobHost;

class JobFactory {
 public:
  virtual ~JobFactory() = default;
  // Job number `number` that fetches the segment's bytes not yet in its
  // buffer; nullptr when it cannot be made.
  virtual std::unique_ptr<BaseJob> downloadJob(JobHost* host,
                                               const std::shared_ptr<DataSegment>& segment,
                                               uint64_t number, uint64_t bytesInBuffer) = 0;
  // Job number `number` that writes `byteCount` bytes of the segment, from
  // `offsetInBuffer`, at `fileOffset` of the partial file: bytes of the
  // segment's buffer, or of `block` when one is given (which then holds
  // just those bytes); nullptr when it cannot be made.
  virtual std::unique_ptr<BaseJob> serializationJob(JobHost* host,
                                                    const std::shared_ptr<DataSegment>& segment,
                                                    uint64_t number, uint64_t fileOffset,
                                                    uint64_t byteCount, uint64_t offsetInBuffer,
                                                    bool lastWrite,
                                                    DLESegmentBufferPool::Buffer block) = 0;
};

// The factory of DownloadJob and FileSerializerJob.
std::unique_ptr<JobFactory> makeDownloadJobFactory();
