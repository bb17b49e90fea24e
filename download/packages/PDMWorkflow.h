#pragma once
// The state lists of the package workflows and the executor that walks one
// list a state at a time.

#include <cstdint>
#include <map>
#include <vector>

namespace zarvo::PackageDownloadManager {

class AssetDownloadManager;

enum PDMState : int32_t {
  DOWNLOAD_ASSET_MANIFEST = 0,
  MANIFEST_PARSING = 1,
  DOWNLOAD_ASSET_VALIDATION = 2,
  VALIDATION_PARSING = 3,
  CHECK_DOWNLOADED_BITS = 4,
  OVERLAPPED_EXTRACTION_START = 5,
  ASSET_DOWNLOAD = 6,
  OVERLAPPED_EXTRACTION_CLOSE = 7,
  ASSET_SIGNATURE_VALIDATION = 8,
  ASSET_EXECUTION = 9,
  WORKFLOW_COMPLETE = 10,
};

class WorkflowGeneratorBase {
 public:
  virtual ~WorkflowGeneratorBase() = default;
  virtual bool generateWorkflow(void* manager) { return manager != nullptr; }
  const std::vector<int32_t>& getStateMachineForExecution() const { return stateList_; }

 protected:
  std::vector<int32_t> stateList_;
};

class PDMWorkflowGenerator : public WorkflowGeneratorBase {
 public:
  PDMWorkflowGenerator();
  // The list of the manager's workflow type; an unknown type gets an empty one.
  bool generateWorkflow(void* manager) override;

 private:
  std::map<int32_t, std::vector<int32_t>> lists_;
};

class WorkflowManagerBase {
 public:
  virtual ~WorkflowManagerBase() = default;
  virtual void execute(int32_t /*state*/, void* /*manager*/) {}
};

class PDMWorkflowManager : public WorkflowManagerBase {
 public:
  void execute(int32_t state, void* manager) override;
  int32_t getExecutingState() const { return executingState_; }

 private:
  int32_t executingState_ = -1;
  AssetDownloadManager* manager_ = nullptr;
};

class StateExecutor {
 public:
  explicit StateExecutor(WorkflowGeneratorBase* generator) : generator_(generator) {}
  // 0 after running the state at the position (or for a null workflow
  // manager); 1 when the list is done.
  int32_t execute(WorkflowManagerBase* workflowManager, void* data);
  // 1 when the list is done; otherwise 0 and the state at the position.
  int32_t getCurrentState(int32_t& state);
  void moveToNextStateForOutput(int32_t unused = 0);
  uint32_t position() const { return position_; }

 private:
  uint32_t position_ = 0;
  WorkflowGeneratorBase* generator_;
};

}  // namespace zarvo::PackageDownloadManager
