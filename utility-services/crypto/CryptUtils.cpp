/*
 * Learns who signed a file by running the codesign tool and reading its text, then compares the
 * first certificate name with the identities set by the build. GetFileDSCANameChain empties the
 * chain and calls GetCANameChain, which runs the tool twice: once to verify against a trusted
 * anchor and, if that succeeds, once to list the names. The resulting chain is what
 * VerifyZarvoChainCertificate expects. A separate helper builds error trails.
 */
#include "utility-services/crypto/CryptUtils.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/root/SystemRoot.h"
#include "platform/task/Task.h"
#include "utility/LogHooks.h"
#include "utility/StringUtils.h"

#ifndef LUMORA_ZARVO_SIGNERS
#error "LUMORA_ZARVO_SIGNERS (the maker's signing identities) must be set by the build"
#endif

namespace KIVAUtils {
namespace {

constexpr const char* kCodesign = "/usr/bin/codesign";

// Runs the signing tool and appends to `output` the rest of every line that
// begins with `search`, joined by the chain separator.
void runSigningTool(const std::vector<std::string>& args, const std::string& search,
                    std::string& output) {
  const std::string tool = lumora::platform::sysPath(kCodesign);
  struct stat st {};
  if (::stat(tool.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  lumora::platform::Task task;
  int error = 0;
  if (!task.start(tool, args, lumora::platform::Task::Output::kOutputAndError, error)) return;
  std::string text;
  // Up to ten reads, with a 10 ms pause after an empty one, so a silent tool adds about 100 ms
  // before the text is taken as empty.
  for (int read = 0; read < 10; ++read) {
    text = task.readToEnd();
    if (!text.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // With the search "Authority=", the lines "Authority=A" and "Authority=B" give "A{|}B"; other
    // lines are dropped.
    if (text.compare(start, search.size(), search) == 0) {
      if (!output.empty()) output += CryptUtils::kChainSeparator;
      output += text.substr(start + search.size(), end - start - search.size());
    }
    start = end + 1;
  }
  int status = 0;
  (void)task.wait(status);  // only reaped: the output read is the answer
}

// Brings both sides of a name comparison to one form: "Example, Inc." becomes "example inc".
// Trimming comes last, so a blank uncovered by a removed comma goes too.
std::string normalisedName(const std::string& name) {
  std::string out;
  for (char c : StringUtils::ToLower(name))
    if (c != ',' && c != '.') out += c;
  return StringUtils::Trim(out, " \t");
}

}  // namespace

void CryptUtils::GetCANameChain(const std::string& path, std::string& chain) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return;
  std::string verification;
  // The tool starts its verdict lines with the path, so the path itself is the search prefix and
  // only the verdicts remain.
  runSigningTool({"--verbose", "--verify", "-R=anchor trusted", path}, path, verification);
  if (verification.empty()) return;
  verification = StringUtils::ToLower(verification);
  if (verification.find("explicit requirement satisfied") != std::string::npos) {
    runSigningTool({"-dvv", path}, "Authority=", chain);
    return;
  }
  UtilLog(nullptr, 50, "CryptUtils", "Certificate validation failed. CodeSign verify output: %s",
          verification.c_str());
}

int CryptUtils::GetFileDSCANameChain(const std::string& path, std::string& chain) {
  chain.clear();
  try {
    GetCANameChain(path, chain);
  } catch (const std::exception&) {
    chain.clear();
  }
  return chain.empty() ? 1 : 0;
}

bool CryptUtils::VerifyZarvoChainCertificate(const std::string& chain) {
  const size_t end = chain.find(kChainSeparator);
  // Without a separator, end is npos and substr takes the whole chain, so a chain of one name
  // works too.
  const std::string signer = normalisedName(chain.substr(0, end));
  if (signer.empty()) return false;
  std::vector<std::string> names;
  StringUtils::SplitStrings(names, LUMORA_ZARVO_SIGNERS, "|");
  for (const auto& name : names)
    if (!name.empty() && normalisedName(name) == signer) return true;
  return false;
}

void ErrorUtils::AddComponentError(const std::string& component, int code, std::string& trail) {
  // Adding b with 2 and then a with 1 to an empty trail gives "a:1,b:2": the latest entry stands
  // first.
  std::string entry = component + ":" + StringUtils::IntToNativeString(code);
  if (!trail.empty()) entry += "," + trail;
  trail = entry;
}

}  // namespace KIVAUtils
