#pragma once
// The payload folders (EsdDirectory) of a driver file: made absolute beside
// the file, and checked to lie inside the media they came with.

#include <functional>
#include <string>
#include <vector>

namespace installshared {

// `path` taken relative to the folder of the file at `basePath`.
void getEsdAbsolutePath(std::string basePath, std::string& path);

// Makes the payload folders of the product and of its dependencies absolute,
// beside the file at `basePath`: those that name nothing that exists, or all
// with `force`. `driverXml` is then the document written out; text that is
// not XML stays as it was. `makeAbsolute` (base path, folder in and out)
// replaces getEsdAbsolutePath for callers that make the folders absolute in a
// way of their own.
void modifyRelativePathsInDriverXML(
    std::string basePath, std::string& driverXml, bool force,
    const std::function<void(const std::string&, std::string&)>& makeAbsolute = nullptr);

// The payload folders the product and its dependencies name, in their order;
// none for text that is not XML.
std::vector<std::string> payloadFolders(const std::string& driverXml);

// True when every payload folder of the product and its dependencies, on its
// canonical path, lies inside the folder `media`; else false with the first
// folder that does not in `outside`. A relative folder is outside.
bool payloadFoldersLieInside(const std::string& driverXml, const std::string& media,
                             std::string& outside);

}  // namespace installshared
