#pragma once
// What the product metadata's tests share: the probe program placed in an
// installer folder, and a flat view of an element's children.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/task/Task.h"
#include "testing/Sandbox.h"
#include "utility/XMLParser1.h"

namespace metadata_test {

// The probe as <folder>/Installer.app/Contents/MacOS/Probe (folder a macOS
// path in the sandbox), run with `args`; its output lines.
inline std::vector<std::string> runProbe(lumora::testing::Sandbox& box, const std::string& folder,
                                         const std::vector<std::string>& args) {
  const std::string exe =
      box.installProgram(folder + "/Installer.app/Contents/MacOS/Probe", METADATA_PROBE);
  std::string out;
  int status = -1;
  EXPECT_TRUE(lumora::platform::Task::run(exe, args, lumora::platform::Task::Output::kStandardOutput,
                                          out, status));
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "Name=text" of each element child of the node the query selects, in order.
inline std::vector<std::string> childrenOf(const std::string& xml, const std::string& query) {
  KIVAUtils::XMLParser1 doc;
  std::vector<std::string> out;
  if (!doc.initWithXMLString(xml)) return {"<no XML>"};
  KIVAUtils::ZDNode node = doc.getNodeForXQuery(query);
  if (!node) return {"<no " + query + ">"};
  int count = 0;
  KIVAUtils::ZDNodeList list = doc.getChildrenNodeList(node, &count);
  for (int i = 0; i < count; ++i) {
    KIVAUtils::ZDNode child = doc.getNodeAtIndexFromNodeList(list, i);
    for (const auto& [name, text] : doc.getMapOfNode(child)) out.push_back(name + "=" + text);
  }
  return out;
}

}  // namespace metadata_test
