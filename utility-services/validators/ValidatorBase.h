#pragma once
// Download validators: a validation file lists the digest of every fixed-size
// segment of a file (see FORMAT-validation.md). A validator is filled once
// (initialize) and then only read, so isSegmentValid may run on several
// threads at once; isAssetValid and createSignatureFile use the validator's
// file handle and must not overlap on one validator.

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "utility/AbstractLogger.h"

enum ValidatorType : int32_t {
  VALIDATOR_TYPE_MD5 = 1,
  VALIDATOR_TYPE_SHA256 = 2,
};

class ValidatorBase {
 public:
  ValidatorBase(ValidatorType type, const char* algorithm);
  virtual ~ValidatorBase();
  ValidatorBase(const ValidatorBase&) = delete;
  ValidatorBase& operator=(const ValidatorBase&) = delete;

  // Writes the validation file of `dataPath` with segments of `segmentSize`.
  virtual bool createSignatureFile(const std::string& dataPath, const std::string& validationPath,
                                   uint32_t segmentSize);
  virtual bool initialize(const std::string& validationPath);
  // `segmentIndex` counts from 0.
  virtual bool isSegmentValid(const unsigned char* bytes, uint32_t length, uint32_t segmentIndex);
  // Lower-case hexadecimal digest of the bytes.
  virtual bool getSignatureStringOfData(const unsigned char* bytes, uint32_t length,
                                        std::string& digest) = 0;
  virtual uint64_t getFileSize();
  virtual uint32_t getSegmentSize();
  virtual uint32_t getSegmentCount();
  virtual bool isAssetValid(const std::string& path);
  // `digestLength` gives the room in `digest` and receives the digest's size.
  virtual bool getSignatureOfData(const unsigned char* bytes, uint32_t length,
                                  unsigned char* digest, unsigned long& digestLength) = 0;
  // Two digits per byte, high half first, then a NUL; needs 2 x length + 1.
  virtual bool getHashValueInHex(const unsigned char* bytes, uint32_t length, char* text,
                                 uint32_t size);
  virtual bool outputToXML(const std::string& validationPath);

  ValidatorType getValidatorType() const { return validatorType_; }
  const std::string& getAlgorithm() const { return algorithm_; }
  void setLogger(kiva::AbstractLogger* logger) { logger_ = logger; }

 public:
  // A digest fed piece by piece, so that a segment read from a file is hashed
  // in pieces that stay in the processor's cache.
  class IncrementalDigest {
   public:
    virtual ~IncrementalDigest() = default;
    virtual bool update(const unsigned char* bytes, size_t length) = 0;
    // `length` gives the room in `digest` and receives the digest's size.
    virtual bool finish(unsigned char* digest, unsigned long& length) = 0;
  };

 protected:
  // Null when the validator only hashes whole segments.
  virtual std::unique_ptr<IncrementalDigest> newDigest() { return nullptr; }

  void log(int32_t level, const char* operation, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // The digest text the derived validators share.
  bool hexDigest(const unsigned char* bytes, uint32_t length, std::string& digest);
  // The next segment of `file`, at most `segmentSize` bytes: its digest text
  // and its length (0 at the end of the file). False on a read or digest
  // failure.
  bool digestNextSegment(FILE* file, uint32_t segmentSize, std::string& digest, uint32_t& length);
  // Compares a segment's digest text with the validation file's.
  bool matchesStoredDigest(const std::string& digest, uint32_t segmentIndex);

  uint32_t segmentSize_ = 0;
  uint32_t lastSegmentSize_ = 0;
  uint32_t segmentCount_ = 0;
  ValidatorType validatorType_;
  std::map<uint32_t, std::string> digests_;
  std::string algorithm_;
  FILE* dataFile_ = nullptr;
  kiva::AbstractLogger* logger_ = nullptr;

  static const char kDigits[];
};

class MD5Validator : public ValidatorBase {
 public:
  MD5Validator();
  ~MD5Validator() override;
  bool getSignatureStringOfData(const unsigned char* bytes, uint32_t length,
                                std::string& digest) override;
  bool getSignatureOfData(const unsigned char* bytes, uint32_t length, unsigned char* digest,
                          unsigned long& digestLength) override;

 protected:
  std::unique_ptr<IncrementalDigest> newDigest() override;
};

class SHA256Validator : public ValidatorBase {
 public:
  SHA256Validator();
  ~SHA256Validator() override;
  bool getSignatureStringOfData(const unsigned char* bytes, uint32_t length,
                                std::string& digest) override;
  bool getSignatureOfData(const unsigned char* bytes, uint32_t length, unsigned char* digest,
                          unsigned long& digestLength) override;

 protected:
  std::unique_ptr<IncrementalDigest> newDigest() override;
};
