#pragma once
// Actions of a package asset (so far only "extract"), read from their own
// <action> XML text, and the folder copy that unpacks a disk image.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace zarvo::PackageDownloadManager {

class AssetBase;

enum ActionType : int32_t {
  ACTION_TYPE_NONE = 0,
  ACTION_TYPE_EXTRACT = 1,
};

class ActionBase {
 public:
  explicit ActionBase(ActionType type);
  ActionBase(const ActionBase&) = delete;
  ActionBase& operator=(const ActionBase&) = delete;

  virtual bool initialize(const std::string& actionXML);
  // 0 done, 1 not done yet (run again), 2 failed.
  virtual int32_t execute(AssetBase* asset) = 0;
  virtual int64_t getExitCode();
  virtual uint32_t getSequenceNumber();
  virtual ~ActionBase();

  ActionType getActionType() const { return actionType_; }
  const std::multimap<std::string, std::string>& getActionData() const { return actionData_; }

 protected:
  uint32_t sequenceNumber_ = 0;
  std::multimap<std::string, std::string> actionData_;
  int64_t exitCode_ = 0;
  ActionType actionType_;
};

class ExtractAction : public ActionBase {
 public:
  ExtractAction();
  int32_t execute(AssetBase* asset) override;
  ~ExtractAction() override;
};

class ActionFactory {
 public:
  virtual ~ActionFactory() = default;
  // An initialised action, or null.
  virtual std::unique_ptr<ActionBase> create(const std::string& actionXML);
};

// Copies the contents of `source` (a folder) into `destination`, merging with
// what is there: an existing destination is never deleted first. With
// `keepExisting` an existing destination folder is left alone and the result
// is false. Symbolic links are copied as links. Four attempts, 100 ms apart.
bool UtilCopySourceFolderToDestinationFolder(const std::string& source,
                                             const std::string& destination, bool keepExisting);

}  // namespace zarvo::PackageDownloadManager
