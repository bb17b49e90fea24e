#pragma once
// Helpers of the event-tracking client that programs also use on their own:
// the workflow-id files that give every event of one installation the same
// workflow id, the source-platform text, time stamps and event GUIDs.

#include <ctime>
#include <string>

namespace KIVAUtils {

class AnalyticsUtils {
 public:
  enum WorkflowIdType {
    WORKFLOW_ID_BOOTSTRAP = 0,
    WORKFLOW_ID_INSTALL = 1,
  };

  // The workflow id of `type`; for the install workflow with startNew, a new
  // one. Empty for a type without a file.
  static std::string GetWorkflowID(WorkflowIdType type, bool startNew);
  // "Mac-x86:64", "Mac-ARM-x86:64" (running translated) or "NA".
  static std::string GetSourcePlatform();
};

}  // namespace KIVAUtils

namespace AnalyticsFramework {

// Used when no GUID can be made for a new workflow id.
inline constexpr const char* kDefaultWorkflowID = "{WDEFAULT-D7CA-4F31-B4C0-15DB86C98250}";

// The file of `type` in the console user's KIVA folder; empty for other types.
std::string getWorkflowIDfilePath(KIVAUtils::AnalyticsUtils::WorkflowIdType type);
// The first 38 characters of the type's file when it holds at least that
// many; otherwise a new id in braces, written to the file (created for the
// folder's user, links neither followed nor kept).
std::string fetchWorkflowID(KIVAUtils::AnalyticsUtils::WorkflowIdType type);
// True when there is no file (any more).
bool removeWorkflowID(KIVAUtils::AnalyticsUtils::WorkflowIdType type);

// Now, as "yyyy-MM-ddTHH:mm:ss.SSS+hh:mm" in the local time zone.
void getCurrentTimeStr(std::string& out);
// The same text for a given instant.
void getTimeStr(const timespec& instant, std::string& out);
// A new lower-case GUID of 36 characters.
bool getGUIDString(std::string& out);
// Copies at most size-1 bytes of src and always terminates dst (when size is
// positive); true when src was not empty, false for an empty src or a null
// pointer.
bool copyStr(char* dst, int size, const char* src);
// Nothing to set up on this platform.
void initializeCOM();
void unInitializeCOM();

}  // namespace AnalyticsFramework
