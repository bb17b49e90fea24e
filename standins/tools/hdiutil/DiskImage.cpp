/*
 * Packs a folder into a single image file and reads such images back. Creating goes through a
 * temporary ZIP next to the image, which is loaded into memory, followed by the property list and
 * the trailer, and written out in one piece. Reading starts from the trailer at the end, checks
 * the offsets found there against the file size and fills an Image. Extraction relies on those
 * offsets without checking them again, so an Image has to come from a successful read of the same
 * file. Failures are reported as false with a text in `error`.
 */
#include "standins/tools/hdiutil/DiskImage.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/fileio/FileIO.h"

namespace lumora::standins::diskimage {
namespace {

namespace fs = std::filesystem;
constexpr size_t kTrailerSize = 512;

// Writes the lowest byte last and works backwards: 512 in 4 bytes becomes 00 00 02 00. The string
// must already be long enough, since bytes are replaced and not appended.
void putBe(std::string& s, size_t at, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) s[at + static_cast<size_t>(i)] = static_cast<char>(v & 0xff);
}
// Reverses putBe by shifting in one byte at a time: 00 00 02 00 gives 2, then 2 * 256 + 0 = 512.
uint64_t getBe(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

bool addEntry(zipFile zip, const std::string& name, const std::string& data, uint32_t mode,
              bool deflate) {
  zip_fileinfo info{};
  // ZIP archives made on Unix keep the file mode in the upper 16 bits of the external attributes.
  // The "made by" value (3 << 8) | 20 below marks the entry as Unix, so that unpackers read them
  // that way.
  info.external_fa = static_cast<uLong>(mode) << 16;
  if (zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                              deflate ? Z_DEFLATED : 0, deflate ? 6 : 0, 0, -MAX_WBITS,
                              DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, (3 << 8) | 20, 0,
                              0) != ZIP_OK)
    return false;
  // Empty data, as for folders, needs no write. The entry is closed even after a failed write, and
  // both results count.
  const bool written =
      data.empty() || zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK;
  return zipCloseFileInZip(zip) == ZIP_OK && written;
}

// Adds files, links and folders; entries of other kinds are passed over without an error. The
// first entry that cannot be added ends the work.
bool addTree(zipFile zip, const fs::path& root, std::string& error) {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    paths.push_back(it->path());
  if (ec) {
    error = "cannot list " + root.string() + ": " + ec.message();
    return false;
  }
  // Makes the archive order independent of the listing order. A folder also sorts before its
  // contents, so its entry comes first.
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    const std::string name = p.lexically_relative(root).generic_string();
    struct stat st {};
    // lstat describes a link itself. An entry that has disappeared since the listing is skipped.
    if (::lstat(p.c_str(), &st) != 0) continue;
    bool ok = true;
    if (S_ISLNK(st.st_mode)) {
      // A link is stored as a small uncompressed entry whose data is the target's path; the type
      // bits 0120000 mark it as a link.
      ok = addEntry(zip, name, fs::read_symlink(p).string(), 0120000 | (st.st_mode & 0777), false);
    } else if (S_ISDIR(st.st_mode)) {
      // The trailing slash is how a ZIP archive marks a folder.
      ok = addEntry(zip, name + "/", "", st.st_mode & 0177777, false);
    } else if (S_ISREG(st.st_mode)) {
      std::string data;
      ok = platform::fileio::readFile(p.string(), data) &&
           addEntry(zip, name, data, st.st_mode & 0177777, true);
    }
    if (!ok) {
      error = "cannot add " + name;
      return false;
    }
  }
  return true;
}

}  // namespace

bool create(const std::string& sourceFolder, const std::string& volumeName,
            const std::string& imagePath, const platform::Plist& extraKeys, std::string& error) {
  const std::string zipPath = imagePath + ".data";
  zipFile zip = zipOpen64(zipPath.c_str(), APPEND_STATUS_CREATE);
  if (!zip) {
    error = "cannot create " + zipPath;
    return false;
  }
  const bool added = addTree(zip, sourceFolder, error);
  // zipClose stands first so that the archive is closed even when adding failed. An error text
  // from addTree is kept, as it names the entry concerned.
  if (zipClose(zip, nullptr) != ZIP_OK || !added) {
    ::unlink(zipPath.c_str());
    if (error.empty()) error = "cannot write " + zipPath;
    return false;
  }
  std::string image;
  const bool read = platform::fileio::readFile(zipPath, image);
  ::unlink(zipPath.c_str());
  if (!read) {
    error = "cannot read " + zipPath;
    return false;
  }

  platform::Plist properties = extraKeys;
  // Set after the extra keys are copied, so the volume name given here wins over one among them.
  properties.setString(kVolumeNameKey, volumeName);
  const std::string xml = properties.toXml();
  // The ZIP starts at offset 0, so its length is also where the XML begins. With 1000 bytes of ZIP
  // and 300 of XML, the trailer starts at 1300 and the image has 1812 bytes.
  const uint64_t dataLength = image.size();
  const uint64_t xmlOffset = image.size();
  image += xml;
  std::string trailer(kTrailerSize, '\0');
  trailer.replace(0, 4, "koly");
  putBe(trailer, 4, 4, 4);
  putBe(trailer, 8, kTrailerSize, 4);
  putBe(trailer, 24, 0, 8);
  putBe(trailer, 32, dataLength, 8);
  putBe(trailer, 0xD8, xmlOffset, 8);
  putBe(trailer, 0xE0, xml.size(), 8);
  image += trailer;

  std::ofstream out(imagePath, std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  if (!out) {
    error = "cannot write " + imagePath;
    return false;
  }
  return true;
}

bool read(const std::string& imagePath, Image& image, std::string& error) {
  std::ifstream in(imagePath, std::ios::binary | std::ios::ate);
  if (!in) {
    error = "No such file or directory";
    return false;
  }
  // The stream was opened at its end, so the position is the file size.
  const uint64_t size = static_cast<uint64_t>(in.tellg());
  unsigned char trailer[kTrailerSize];
  if (size < kTrailerSize || !in.seekg(static_cast<std::streamoff>(size - kTrailerSize)) ||
      !in.read(reinterpret_cast<char*>(trailer), kTrailerSize) ||
      std::string(reinterpret_cast<char*>(trailer), 4) != "koly") {
    error = "image not recognized";
    return false;
  }
  const uint64_t body = size - kTrailerSize;
  image.dataOffset = getBe(trailer + 24, 8);
  image.dataLength = getBe(trailer + 32, 8);
  const uint64_t xmlOffset = getBe(trailer + 0xD8, 8);
  const uint64_t xmlLength = getBe(trailer + 0xE0, 8);
  // Offsets are tested before they are subtracted, so no sum can overflow. With a body of 1300 and
  // an XML offset of 1000, a length of 300 passes and 301 is refused. The 64 MiB limit applies
  // before memory for the XML is allocated.
  if (image.dataOffset > body || image.dataLength > body - image.dataOffset || xmlOffset > body ||
      xmlLength > body - xmlOffset || xmlLength > (64u << 20)) {
    error = "image not recognized";
    return false;
  }
  std::string xml(static_cast<size_t>(xmlLength), '\0');
  in.seekg(static_cast<std::streamoff>(xmlOffset));
  in.read(xml.data(), static_cast<std::streamsize>(xml.size()));
  auto properties = platform::Plist::parse(xml);
  if (!in || !properties || !properties->isDict()) {
    error = "image not recognized";
    return false;
  }
  image.properties = *properties;
  image.volumeName = properties->getString(kVolumeNameKey).value_or("");
  // attach makes a folder of this name under /Volumes, so a name that is empty or would lead to
  // another folder is refused.
  if (image.volumeName.empty() || image.volumeName.find('/') != std::string::npos ||
      image.volumeName == "." || image.volumeName == "..") {
    error = "image not recognized";
    return false;
  }
  return true;
}

// Copies in pieces of at most 1 MiB, so large images are not held in memory. If the file ends
// early, `left` stays above zero and the image counts as corrupt. The partial output is left for
// the caller to remove.
bool extractDataFork(const std::string& imagePath, const Image& image, const std::string& zipPath,
                     std::string& error) {
  std::ifstream in(imagePath, std::ios::binary);
  std::ofstream out(zipPath, std::ios::binary | std::ios::trunc);
  in.seekg(static_cast<std::streamoff>(image.dataOffset));
  std::vector<char> buffer(1 << 20);
  uint64_t left = image.dataLength;
  while (in && out && left > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    in.read(buffer.data(), static_cast<std::streamsize>(n));
    out.write(buffer.data(), in.gcount());
    left -= static_cast<uint64_t>(in.gcount());
    if (in.gcount() == 0) break;
  }
  if (left != 0 || !out) {
    error = "corrupt image";
    return false;
  }
  return true;
}

}  // namespace lumora::standins::diskimage
