#pragma once
// The worker's desktop-app steps through the package library ZarvoPKR.dylib:
// loading it (shipped with the installer, downloaded from the package
// service, or copied from the machine), installing the desktop app from
// local folders or from the package service, its progress callback, and the
// uninstall (processes of the common folders killed, the three cleaners).
//
// Every step runs on a desktop-app job thread and raises VXBSException with
// the error code of the job's answer. The progress callback runs on the
// library's thread and finds these steps through the one instance of the
// process (the worker's).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/pkr/PKRLibraryInterface.h"
#include "installengine/core/WorkerMessages.h"
#include "installengine/core/ZQZApplicationInfo.h"
#include "utility/NativeLibrary.h"

class ConfigXml;

class ZQZJobSteps {
  struct Owned;

 public:
  // Everything borrowed: the worker's library slot and progress mark, which
  // its jobs share with these steps. The newest instance is the one the
  // progress callback reports to.
  ZQZJobSteps(ConfigXml* settings, WorkerMessages& messages, KIVAUtils::NativeLibrary& pkrLibrary,
              std::atomic<int32_t>& lastZQZProgress);
  // With a library slot and progress mark of its own.
  ZQZJobSteps(ConfigXml* settings, WorkerMessages& messages);
  ~ZQZJobSteps();
  ZQZJobSteps(const ZQZJobSteps&) = delete;
  ZQZJobSteps& operator=(const ZQZJobSteps&) = delete;

  // The package library shipped with the installer (its resources, else the
  // media's), after its code-signature check: 72 unsigned, 1 not loadable.
  void loadZarvoPKR();
  // Kind 1 from <media>/common/<platform> (else the engine's own folder's).
  void installZQZ();
  // applications.xml of the request's packageServiceURL; errors mapped by
  // getPKRErrorCodeForPDMErrorCode, 1 when the download does not start.
  void downloadApplicationXML(std::string& out);
  // The newer of the machine's library and the list's QZQBT package, loaded.
  void downloadAndLoadZarvoPKR(const std::string& applicationsXml);
  // Kind 0 with the list's Lumora application; results 0 and 6 succeed.
  void downloadAndInstallZQZ();
  static int zqzInstallProgressCallBack(CallBackInfo* info);
  // The machine's library, copied to the temporary folder and loaded.
  void copyAndLoadZarvoPKR();
  void killAllRelatedProcesses();
  void uninstallZQZ();

  // The launcher's mapping of package-download error types.
  static int getPKRErrorCodeForPDMErrorCode(int errorType);

  // <desktop common folder>/Core/ZarvoPKR.dylib.
  static bool installedLibraryPath(std::string& path);

  // The <messageData> text of the job running on the calling thread.
  static thread_local std::string requestData;

 private:
  std::unique_ptr<Owned> owned_;  // first: the references below may point into it

 public:
  KIVAUtils::NativeLibrary& pkrLibrary;
  // Highest whole install percentage reported; never reset.
  std::atomic<int32_t>& lastZQZProgress;
  ZQZApplicationInfo zqzApplicationInfo;

 private:
  void sendProgress(float percentage);
  // A /messageData child of the request; empty when absent or not XML.
  std::string requestValue(const std::string& name) const;

  ConfigXml* settings_;
  WorkerMessages& messages_;
};
