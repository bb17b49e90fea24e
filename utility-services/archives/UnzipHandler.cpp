/*
 * Extracts ZIP archives below a destination folder, whole or one entry at a time. openZip checks
 * the end record; minizip then steps through the entries, while Archive and EntryReader read
 * records and data themselves. unzipToFolder loops over unzipFile, whose unzipEntry checks the
 * entry's name and sends it down the link, AppleDouble, folder or file route, walking folders by
 * descriptor without following links. Links gather in symlinks_ and are made at the end, or by
 * handleSymlinks for callers that go entry by entry. Entry calls need an open archive, and
 * progress goes to the callback through notify.
 */
#include "utility-services/archives/UnzipHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fileio/FileIO.h"
#include "platform/folders/FolderWalk.h"
#include "platform/folders/Folders.h"
#include "platform/root/SystemRoot.h"
#include "utility-services/archives/AppleDouble.h"
#include "utility-services/archives/LZMAHelper.h"
#include "utility-services/archives/ZipDirectory.h"
#include "utility/FileUtils.h"
#include "utility/LogHooks.h"
#include "utility/StringUtils.h"

namespace {

constexpr const char* kComponent = "UnzipHandler";
constexpr size_t kCentralBufferSize = 262144;
// Size of the stack buffer in copyInflated and also of one LZMA2 input read. Those reads land in
// centralBuffer_, so this must not grow past kCentralBufferSize.
constexpr size_t kLocalBufferSize = 65536;
// Bytes an LZMA2 entry may give beyond its declared size before decoding fails.
constexpr unsigned long kWindowSlack = 65536;
// Twenty attempts have 19 pauses between them, so a lasting failure costs about 1.9 seconds before
// it is reported.
constexpr int kRetries = 20;
constexpr auto kRetryPause = std::chrono::milliseconds(100);
// LZMA2 cannot expand its input by much more than 8,000 times; the declared
// size of an entry is held to that and to a fixed cap, so a forged size text
// never decides how much memory is taken.
constexpr uint64_t kMaxLzma2Expansion = 16384;
constexpr uint64_t kMaxLzma2EntrySize = 2ull << 30;
// Longest link target read from an archive.
constexpr size_t kMaxLinkTarget = PATH_MAX;
// Largest AppleDouble entry applied (its resource fork included).
constexpr off_t kMaxAppleDoubleSize = 64 << 20;

#define ULOG(level, ...) KIVAUtils::UtilLog(nullptr, level, kComponent, __VA_ARGS__)

// The errno of the last file-system failure logged on this thread: the
// public calls hand it to their handler (UnzipHandler::fileSystemError).
thread_local int tFailure = 0;

// Has a side effect besides the text: it records errno in tFailure, which later becomes failure_.
// Call it right after the failing system call, before anything else can change errno.
std::string lastError() {
  tFailure = errno;
  return KIVAUtils::StringUtils::GetLastErrorString(-1);
}

// Owns one descriptor and closes it when destroyed. It can be moved but not copied, so a
// descriptor has one owner; release() gives it up without closing, and -1 means none.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// An entry name as components below the destination. Refuses what could
// reach outside it: absolute names, ".." components and NUL bytes.
bool splitEntryName(const std::string& name, bool flatten, std::vector<std::string>& parts,
                    std::string& why) {
  parts.clear();
  if (name.find('\0') != std::string::npos) {
    why = "its name holds a NUL byte";
    return false;
  }
  // Backslashes count as separators, so "..\x" is refused just as "../x" is, and "\x" counts as
  // absolute.
  std::string n = name;
  for (char& c : n)
    if (c == '\\') c = '/';
  if (!n.empty() && n[0] == '/') {
    why = "its name is absolute";
    return false;
  }
  size_t start = 0;
  while (start <= n.size()) {
    size_t slash = n.find('/', start);
    if (slash == std::string::npos) slash = n.size();
    const std::string part = n.substr(start, slash - start);
    if (part == "..") {
      why = "its name holds a \"..\" component";
      return false;
    }
    // Empty and "." components are dropped, so "a//./b/" gives {a, b} and a folder entry loses its
    // trailing slash here.
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  if (parts.empty()) {
    why = "its name is empty";
    return false;
  }
  // Flattening keeps the last component: "a/b/c.txt" becomes {c.txt}. The list is known not to be
  // empty at this point, so end() - 1 is valid.
  if (flatten) parts.erase(parts.begin(), parts.end() - 1);
  return true;
}

// A link at `linkParts` (below the destination) may point only at a relative
// target whose ".." steps all come first and climb no higher than the
// destination. Links made this way resolve inside the destination even when
// their targets pass through other such links.
bool linkTargetStaysInside(const std::vector<std::string>& linkParts, const std::string& target) {
  if (target.empty() || target[0] == '/' || target.find('\0') != std::string::npos) return false;
  size_t ups = 0;
  bool descended = false;
  size_t start = 0;
  while (start <= target.size()) {
    size_t slash = target.find('/', start);
    if (slash == std::string::npos) slash = target.size();
    const std::string part = target.substr(start, slash - start);
    if (part == "..") {
      // A ".." after a named step is refused because that step may itself be a link, and then ".."
      // would climb from wherever the link leads.
      if (descended) return false;
      ++ups;
    } else if (!part.empty() && part != ".") {
      descended = true;
    }
    start = slash + 1;
  }
  // The link's own name is one of linkParts, so a link at a/b/l has two folders to climb. With
  // "../../x" the test is 2 + 1 <= 3 and passes; "../../../x" gives 4 <= 3 and is refused.
  return ups + 1 <= linkParts.size();
}

std::string joinParts(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count && i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

std::string outputPathOf(const std::string& destination, const std::string& relative) {
  return relative.empty() ? destination : KIVAUtils::FileUtils::JoinedPath(destination, {relative});
}

// Opens (creating with 0775 when missing) the folder `name` inside `dir`
// without following a link there, retrying as folder creation does.
Fd openChildFolder(int dir, const std::string& name, bool create) {
  for (int attempt = 1;; ++attempt) {
    // EEXIST passes as success here; the openat below settles whether the thing that exists is
    // really a folder.
    if (create && ::mkdirat(dir, name.c_str(), 0775) != 0 && errno != EEXIST) {
      if (errno == ENOTDIR || errno == ELOOP || attempt >= kRetries) {
        if (attempt >= kRetries)
          ULOG(40, "Failed to create directory after %d retry attempts: %s with code %s", kRetries,
               name.c_str(), lastError().c_str());
        return Fd();
      }
      ULOG(10, "Failed to create directory: %s with code %s", name.c_str(), lastError().c_str());
      std::this_thread::sleep_for(kRetryPause);
      continue;
    }
    // O_DIRECTORY and O_NOFOLLOW make this fail for a plain file or a link, even one put there
    // after mkdirat. Only creation is retried; a failed open comes back as an invalid Fd.
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd;
  }
}

// The folder holding parts[0..count) below `root`, made as needed; never
// through a link.
Fd openFolderChain(int root, const std::vector<std::string>& parts, size_t count, bool create) {
  // Walks on a duplicate, so that replacing `current` at each step does not close the caller's
  // root. With count 0 the duplicate itself is the result.
  Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  for (size_t i = 0; i < count && current.valid(); ++i)
    current = openChildFolder(current.get(), parts[i], create);
  return current;
}

// Removes the folders parts[0..count) below `root` that are empty, deepest
// first (what __MACOSX/ entries leave behind).
void removeEmptyFolders(int root, const std::vector<std::string>& parts, size_t count) {
  for (size_t depth = count; depth > 0; --depth) {
    // The walk must not create here, or it would bring back folders that were just removed. The
    // first folder that cannot be removed ends the loop, since the ones above it are then not
    // empty either.
    Fd above = openFolderChain(root, parts, depth - 1, false);
    if (!above.valid() || ::unlinkat(above.get(), parts[depth - 1].c_str(), AT_REMOVEDIR) != 0)
      return;
  }
}

// The destination may lie in a user's folder while root extracts: it is
// reached without following a link another user put in its path.
Fd openDestination(const std::string& destination) {
  return Fd(lumora::platform::folders::openFolder(destination).release());
}

// Opens a file for writing, truncating it, without following a link at its
// place (a link there is replaced); retried as the archive format's tools do.
Fd openOutputFile(int dir, const std::string& name, const std::string& shownPath) {
  for (int attempt = 1;; ++attempt) {
    // The umask cuts 0666 for a new file, and a file already there keeps its mode until applyMode
    // runs after the data is written.
    Fd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                   0666));
    if (fd.valid()) return fd;
    // Removes the link itself, not what it points at, and tries again at once without the pause.
    if (errno == ELOOP && ::unlinkat(dir, name.c_str(), 0) == 0) continue;
    if (attempt >= kRetries) {
      ULOG(40, "Cannot open file '%s' after all retries for writing: %s", shownPath.c_str(),
           lastError().c_str());
      return Fd();
    }
    ULOG(10, "Failed to open file : %s with code %s", shownPath.c_str(), lastError().c_str());
    std::this_thread::sleep_for(kRetryPause);
  }
}

// The bits an extracted item gets: never set-id or sticky. Mode 0 means the
// archive kept none (archives made on Windows), and the default stays.
void applyMode(int fd, unsigned long mode) {
  // Keeps only the nine permission bits: 0100644 gives 0644, and 04755 gives 0755.
  const mode_t bits = static_cast<mode_t>(mode & 0777);
  if (bits != 0) ::fchmod(fd, bits);
}

// The file type sits in the top bits of a Unix mode: 0120777 is a link, while 0100644 is a plain
// file and 040755 a folder.
bool isLinkMode(unsigned long mode) { return (mode & 0170000) == 0120000; }

// `extension` is given without its dot and is compared with the text after the last dot:
// "a.tar.GZ" matches "gz" but not "tar.gz".
bool endsWithIgnoringCase(const std::string& name, const char* extension) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  return strcasecmp(name.c_str() + dot + 1, extension) == 0;
}

}  // namespace

// One open archive, held twice: minizip's handle for stepping through entries, and a descriptor
// for positioned reads that do not disturb it. Destroying this object closes only fd, so closeZip
// has to close zip first. zip is null for an archive without entries.
struct UnzipHandler::Archive {
  unzFile zip = nullptr;
  Fd fd;
  uint64_t size = 0;
  KIVAUtils::ZipDirectory::EndRecord end;

  // The returned function keeps `this`, so it must not outlive the Archive; moving the unique_ptr
  // that owns it is fine, as the object stays where it is. The range test subtracts instead of
  // adding, so a huge offset cannot wrap around.
  KIVAUtils::ZipDirectory::ByteReader reader() {
    return [this](uint64_t offset, void* buffer, size_t length) {
      if (offset > size || length > size - offset) return false;
      if (fromCentralWindow(offset, buffer, length)) return true;
      return readAt(offset, buffer, length);
    };
  }
  // Fills the whole buffer or fails. pread may return less than asked, so the loop goes on from
  // there; 0 means the file ended early and counts as failure.
  bool readAt(uint64_t offset, void* buffer, size_t length) {
    auto* out = static_cast<char*>(buffer);
    while (length > 0) {
      const ssize_t n = ::pread(fd.get(), out, length, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      out += n;
      offset += static_cast<uint64_t>(n);
      length -= static_cast<size_t>(n);
    }
    return true;
  }
  // Where the central directory begins in the file: entry data lies before.
  uint64_t centralStart() const { return end.centralOffset + end.bytesBefore; }
  // The record at `position` of the central directory (the last one read is
  // kept: an entry's record is asked for more than once).
  bool centralRecord(uint64_t position, KIVAUtils::ZipDirectory::CentralRecord& record) {
    if (position == lastRecordPosition) {
      record = lastRecord;
      return true;
    }
    if (!KIVAUtils::ZipDirectory::readCentralRecord(reader(), end, position, record)) return false;
    // Kept only after a successful read, so a damaged record is read afresh, and refused again,
    // when it is asked for once more.
    lastRecordPosition = position;
    lastRecord = record;
    return true;
  }
  // Whether the entries' data were found apart: 0 not checked yet, 1 apart,
  // -1 overlapping or unreadable.
  int apart = 0;

 private:
  // Reads inside the central directory come from a window of it read at
  // once: its records are small and read one after another. The directory
  // is whole once the archive opens, even while entry data still arrives,
  // and nothing outside it is ever served from the window.
  static constexpr size_t kCentralWindow = 64u << 10;
  bool fromCentralWindow(uint64_t offset, void* buffer, size_t length) {
    const uint64_t first = centralStart();
    // The window serves only a directory that lies wholly within the file; otherwise the caller
    // falls back to readAt.
    if (end.centralSize == 0 || first > size || end.centralSize > size - first) return false;
    const uint64_t last = first + end.centralSize;  // one past the directory
    // Reads above 32 KiB go straight to the file. With that bound, and the directory's end already
    // checked, a fresh window of up to 64 KiB starting at `offset` always covers the request, so
    // the copy below stays inside it.
    if (offset < first || length > last - offset || length > kCentralWindow / 2) return false;
    // A new window begins at the offset asked for, not around it, because records are read in
    // forward order. Jumping backwards costs a new read.
    if (window.empty() || offset < windowStart || offset + length > windowStart + window.size()) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kCentralWindow, last - offset));
      // Read into a separate vector and swapped in on success, so that a failed read leaves window
      // and windowStart matching each other.
      std::vector<char> fresh(want);
      if (!readAt(offset, fresh.data(), want)) return false;
      window.swap(fresh);
      windowStart = offset;
    }
    std::memcpy(buffer, window.data() + (offset - windowStart), length);
    return true;
  }
  std::vector<char> window;
  uint64_t windowStart = 0;
  // Marks lastRecord as not filled yet.
  uint64_t lastRecordPosition = UINT64_MAX;
  KIVAUtils::ZipDirectory::CentralRecord lastRecord;
};

namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint64_t kLocalHeaderSize = 30;

// Builds the value byte by byte, as ZIP fields are little-endian and need not be aligned: bytes
// 0x34 0x12 give 0x1234.
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// The data of one entry, read from the archive within the range its central
// record gives (the ZIP reader takes the sizes of ZIP64 entries wrongly), as
// stored or decoded (stored and deflated entries, checked against their
// stated size and check value).
class UnzipHandler::EntryReader {
 public:
  // Finds the entry's data from its local header and prepares reading it. The sizes, method and
  // check value come from the central record; the local header gives only the encryption flag and
  // the lengths of the name and extra field. `decode` false hands the bytes over as stored and
  // skips the method, size and check value tests. Call it once for an object, before read().
  bool open(const KIVAUtils::ZipDirectory::ByteReader& read, uint64_t bytesBefore,
            uint64_t centralStart, const KIVAUtils::ZipDirectory::CentralRecord& record,
            bool decode, std::string& why) {
    read_ = read;
    record_ = record;
    decode_ = decode;
    // Offsets in the records do not count the bytes in front of the archive, so bytesBefore is
    // added to get a position in the file.
    const uint64_t header = record.localHeaderOffset + bytesBefore;
    unsigned char h[kLocalHeaderSize];
    if (header > centralStart || centralStart - header < kLocalHeaderSize ||
        !read(header, h, sizeof h) ||
        (static_cast<uint32_t>(le16(h)) | (static_cast<uint32_t>(le16(h + 2)) << 16)) !=
            kLocalSignature) {
      why = "its local header is missing";
      return false;
    }
    if (le16(h + 6) & 1) {
      why = "it is encrypted";
      return false;
    }
    const uint64_t nameLength = le16(h + 26);
    const uint64_t extraLength = le16(h + 28);
    // A header at 1000 with a 5-byte name and an 8-byte extra field puts the data at 1000 + 30 + 5
    // + 8 = 1043. The local lengths are used because they may differ from those in the central
    // directory.
    position_ = header + kLocalHeaderSize + nameLength + extraLength;
    // The position is tested first, so that the subtraction after it cannot wrap below zero. Entry
    // data has to end before the central directory starts.
    if (position_ > centralStart || record.compressedSize > centralStart - position_) {
      why = "its data lies outside the archive";
      return false;
    }
    extra_.assign(static_cast<size_t>(extraLength), '\0');
    if (!extra_.empty() &&
        !read(header + kLocalHeaderSize + nameLength, extra_.data(), extra_.size())) {
      why = "its local header is missing";
      return false;
    }
    left_ = record.compressedSize;
    if (!decode) return true;
    if (record.method == 0) {
      // A stored entry is its own output, so its two sizes must agree.
      if (record.compressedSize != record.uncompressedSize) {
        why = "its stored size differs from its size";
        return false;
      }
      return true;
    }
    if (record.method != 8) {
      why = "its compression method " + std::to_string(record.method) + " is not supported";
      return false;
    }
    // Negative window bits tell zlib to expect raw deflate data without a zlib header, as ZIP
    // stores it; 15 allows the full 32 KiB window.
    if (inflateInit2(&z_, -15) != Z_OK) {
      why = "the inflater cannot start";
      return false;
    }
    // Set only after inflateInit2 succeeded, so the destructor does not end an inflater that never
    // started.
    inflating_ = true;
    return true;
  }

  ~EntryReader() {
    if (inflating_) inflateEnd(&z_);
  }

  const std::string& localExtra() const { return extra_; }

  // Up to `size` bytes; 0 at the end; -1 on failure (why() tells).
  long read(unsigned char* out, size_t size) {
    long n = inflating_ ? inflatePiece(out, size) : rawPiece(out, size);
    // The count and the check value cover decoded output only. An entry that passes its stated
    // size fails here at once, so a small entry that inflates without end does not fill the disk
    // first.
    if (n > 0 && decode_) {
      produced_ += static_cast<uint64_t>(n);
      crc_ = crc32(crc_, out, static_cast<uInt>(n));
      if (produced_ > record_.uncompressedSize) {
        why_ = "it is larger than its stated size";
        return -1;
      }
    }
    return n;
  }

  // After the end: the decoded data has its stated size and check value.
  bool verify() {
    // Raw data is handed over undecoded, so there is nothing to compare with the stated size and
    // check value.
    if (!decode_) return true;
    if (produced_ != record_.uncompressedSize) {
      why_ = "it gave " + std::to_string(produced_) + " bytes instead of " +
             std::to_string(record_.uncompressedSize);
      return false;
    }
    if (crc_ != record_.crc) {
      why_ = "its check value is wrong";
      return false;
    }
    return true;
  }

  const std::string& why() const { return why_; }

 private:
  long rawPiece(unsigned char* out, size_t size) {
    // left_ starts at the compressed size, so reading stops at the entry's own end and never runs
    // into the next entry.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, size));
    if (n == 0) return 0;
    if (!read_(position_, out, n)) {
      why_ = "its data cannot be read";
      return -1;
    }
    position_ += n;
    left_ -= n;
    return static_cast<long>(n);
  }

  long inflatePiece(unsigned char* out, size_t size) {
    // The end mark may arrive together with the last bytes; those are returned first and the next
    // call gives 0.
    if (ended_) return 0;
    z_.next_out = out;
    // zlib counts in uInt, so the size is capped at 1 GiB before the conversion.
    z_.avail_out = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    while (z_.avail_out > 0 && !ended_) {
      if (z_.avail_in == 0) {
        const long n = rawPiece(input_, sizeof input_);
        if (n < 0) return -1;
        // Compressed data ran out before the end mark, so the entry is refused instead of passing
        // as a shorter file.
        if (n == 0) {
          why_ = "its deflated data is cut short";
          return -1;
        }
        z_.next_in = input_;
        z_.avail_in = static_cast<uInt>(n);
      }
      const int rc = ::inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        why_ = "its deflated data is damaged";
        return -1;
      }
      // Returns as soon as there is output, so a piece may be smaller than asked. The loop goes on
      // only while input was taken without giving a byte, since returning 0 would be read as the
      // end.
      if (static_cast<size_t>(z_.next_out - out) > 0) break;
    }
    return static_cast<long>(z_.next_out - out);
  }

  KIVAUtils::ZipDirectory::ByteReader read_;
  KIVAUtils::ZipDirectory::CentralRecord record_;
  bool decode_ = false;
  uint64_t position_ = 0;
  uint64_t left_ = 0;
  std::string extra_;
  // zlib's state points back at this member, so a reader must not be copied or moved once it
  // inflates. With input_ it is also over 64 KiB large, which is why the callers put it on the
  // heap.
  z_stream z_{};
  bool inflating_ = false;
  bool ended_ = false;
  unsigned char input_[65536];
  uint64_t produced_ = 0;
  uLong crc_ = 0;
  std::string why_;
};

namespace {
ZLibCallbackAction defaultCallback(ZLibCBData*) { return ZLIB_CB_CONTINUE; }
}  // namespace

UnzipHandler::UnzipHandler(const char* archivePath) : callback_(defaultCallback) {
  // A failed allocation does not fail construction. The buffer stays empty, and the code paths
  // that need it test for that and refuse.
  try {
    centralBuffer_.resize(kCentralBufferSize);
  } catch (const std::bad_alloc&) {
    centralBuffer_.clear();
  }
  if (archivePath) openZip(archivePath);
}

UnzipHandler::~UnzipHandler() { closeZip(); }

bool UnzipHandler::openZip(const char* path) {
  // The earlier archive goes first, so after a failed open no archive is open at all.
  closeZip();
  if (!path) return false;
  // Each reason is logged once: an archive still downloading is opened
  // again and again until its end record arrives.
  auto refuse = [&](const std::string& why) {
    const std::string line = std::string(path) + ": " + why;
    if (line != lastOpenFailure_) ULOG(50, "Cannot open the archive %s", line.c_str());
    lastOpenFailure_ = line;
    return false;
  };
  try {
    auto archive = std::make_unique<Archive>();
    // This descriptor serves the positioned reads, while unzOpen64 below opens the path a second
    // time for minizip.
    archive->fd = Fd(::open(path, O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!archive->fd.valid() || ::fstat(archive->fd.get(), &st) != 0)
      return refuse(lastError());
    if (!S_ISREG(st.st_mode)) return refuse("it is not a file");
    archive->size = static_cast<uint64_t>(st.st_size);
    if (!KIVAUtils::ZipDirectory::readEndRecord(archive->reader(), archive->size, archive->end))
      return refuse("it has no valid end of central directory record");
    // The ZIP reader refuses an archive without entries; it still opens here,
    // so that extracting it reports the missing entries.
    archive->zip = unzOpen64(path);
    if (!archive->zip && archive->end.entryCount != 0)
      return refuse("its central directory cannot be read");
    archive_ = std::move(archive);
    lastOpenFailure_.clear();
    std::string stem = path;
    // Without a destination from the caller, "/x/pack.zip" is extracted into "/x/pack".
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos) stem.erase(dot);
    if (stem.size() > 1024) stem.resize(1024);
    defaultDestination_ = stem;
    return true;
  } catch (const std::exception&) {
    return refuse("out of memory");
  }
}

bool UnzipHandler::openZip2(const char* path) { return openZip(path); }

// Returns false when nothing was open, so false does not always mean that closing failed. The
// current entry is closed before the archive, as minizip expects, and dropping archive_ then
// closes the other descriptor.
bool UnzipHandler::closeZip() {
  if (!archive_) return false;
  int rc = UNZ_OK;
  if (archive_->zip) {
    unzCloseCurrentFile(archive_->zip);
    rc = unzClose(archive_->zip);
  }
  archive_.reset();
  return rc == UNZ_OK;
}

// A null callback keeps the one already set, but userData is replaced either way.
void UnzipHandler::setCallback(ZLibCallback callback, void* userData) {
  if (callback) callback_ = callback;
  progressData_.userData = userData;
}

// The one way to the callback. The name and path pointers are lent for the call only and are
// cleared afterwards, so a callback that wants them later must copy the text. An exception thrown
// by the callback counts as a request to stop.
ZLibCallbackAction UnzipHandler::notify(int32_t action, unsigned long bytes,
                                        const std::string& entryName,
                                        const std::string& outputPath, bool isDirectory) {
  progressData_.action = action;
  progressData_.bytes = bytes;
  progressData_.entryName = entryName.c_str();
  progressData_.outputPath = outputPath.c_str();
  progressData_.isDirectory = isDirectory;
  ZLibCallbackAction answer = ZLIB_CB_CONTINUE;
  try {
    answer = callback_(&progressData_);
  } catch (...) {
    answer = ZLIB_CB_STOP;
  }
  progressData_.entryName = nullptr;
  progressData_.outputPath = nullptr;
  progressData_.bytes = 0;
  return answer;
}

bool UnzipHandler::unzip(const char* archivePath, const char* destination, bool flatten,
                         unsigned long mode) {
  closeZip();
  if (!openZip(archivePath)) return false;
  // openZip has just worked out the default destination, so the fallback can be chosen only after
  // it succeeded.
  const std::string target = destination ? destination : defaultDestination_;
  const bool ok = unzipTo(target.c_str(), flatten, mode);
  closeZip();
  return ok;
}

// Extracts the archive that is already open to its default destination, with the modes the archive
// records, and leaves it open.
bool UnzipHandler::unzip(bool flatten) {
  if (!archive_) return false;
  const std::string target = defaultDestination_;
  return unzipTo(target.c_str(), flatten, kEntryMode);
}

// Wraps unzipToFolder to settle failure_. unzipFile sets failure_ for the entry that failed; when
// the failure came from elsewhere, such as creating the destination, it is still 0 and tFailure is
// taken instead.
bool UnzipHandler::unzipTo(const char* destination, bool flatten, unsigned long mode) {
  failure_ = 0;
  tFailure = 0;
  const bool ok = unzipToFolder(destination, flatten, mode);
  if (!ok && failure_ == 0) failure_ = tFailure;
  return ok;
}

// Extracts the entry the archive is currently at and does not move on. tFailure may hold an errno
// from an attempt that later succeeded on retry, so failure_ is cleared on success.
bool UnzipHandler::unzipFile(const char* destination, bool flatten, unsigned long mode,
                             bool useCentralBuffer) {
  tFailure = 0;
  const bool ok = unzipEntry(destination, flatten, mode, useCentralBuffer);
  failure_ = ok ? 0 : tFailure;
  return ok;
}

// Extracts every entry in directory order and stops at the first one that fails. Entries already
// written stay, and the links collected so far are then not made.
bool UnzipHandler::unzipToFolder(const char* destination, bool flatten, unsigned long mode) {
  if (!archive_) return false;
  if (!destination || !createFolder(destination)) {
    ULOG(50, "Folder creation failed: %s", destination ? destination : "(null)");
    return false;
  }
  unz_global_info64 global{};
  if (!archive_->zip || unzGetGlobalInfo64(archive_->zip, &global) != UNZ_OK ||
      global.number_entry == 0) {
    ULOG(50, "Failed to get file count.");
    return false;
  }
  if (unzGoToFirstFile(archive_->zip) != UNZ_OK) {
    ULOG(50, "Failed to go to First File.");
    return false;
  }
  // Links left from earlier single-entry calls must not be made in this run.
  symlinks_.clear();
  // While openFolders_ is set, entries share the open destination and the folder descriptors of
  // the entry before. The guard below resets it on every way out, so a later unzipFile opens its
  // own.
  openFolders_ = std::make_unique<OpenFolders>();
  struct CloseFolders {
    std::unique_ptr<OpenFolders>& folders;
    ~CloseFolders() { folders.reset(); }
  } closeFolders{openFolders_};
  for (;;) {
    if (!unzipFile(destination, flatten, mode, false)) return false;
    const int next = unzGoToNextFile(archive_->zip);
    if (next == UNZ_END_OF_LIST_OF_FILE) break;
    if (next != UNZ_OK) {
      ULOG(50, "Failed to go to the next file.");
      return false;
    }
  }
  // Moved out so that symlinks_ is empty whatever makeLinks does. The links come last, when the
  // files and folders already have their places and no link is in their way.
  const auto links = std::move(symlinks_);
  symlinks_.clear();
  makeLinks(links, true);
  return true;
}

// Makes the collected links in the order of their output paths. A link that cannot be made is
// passed over without failing the run, also when something already has its name. `reportEach`
// tells the callback of each link made, and a stop answer ends the loop.
bool UnzipHandler::makeLinks(const std::map<std::string, FileInfo>& links, bool reportEach) {
  for (const auto& [path, link] : links) {
    std::vector<std::string> parts;
    std::string why;
    if (!splitEntryName(link.relativePath, false, parts, why) ||
        !linkTargetStaysInside(parts, link.target))
      continue;
    // Each link opens its destination anew, since links gathered by single-entry calls may belong
    // to different destinations.
    Fd root = openDestination(link.destination);
    if (!root.valid()) continue;
    Fd parent = openFolderChain(root.get(), parts, parts.size() - 1, true);
    if (!parent.valid()) continue;
    if (::symlinkat(link.target.c_str(), parent.get(), parts.back().c_str()) != 0) continue;
    // Linux keeps no permission bits on links; asking is harmless.
    ::fchmodat(parent.get(), parts.back().c_str(), static_cast<mode_t>(link.mode & 0777),
               AT_SYMLINK_NOFOLLOW);
    if (reportEach &&
        notify(ZLIB_CB_ACTION_ENTRY_DONE, 0, link.entryName, path, false) == ZLIB_CB_STOP)
      break;
  }
  return true;
}

// For callers that extract with unzipFile and want their links made afterwards. symlinks_ is kept,
// so a second call tries the same links again and passes over those that exist.
bool UnzipHandler::handleSymlinks() {
  try {
    return makeLinks(symlinks_, false);
  } catch (const std::exception&) {
    return false;
  }
}

// Moves to the first or next entry whose name has the extension; null or empty accepts any entry.
// When nothing matches it returns false. An entry whose information cannot be read is passed over
// if an extension was asked for.
bool UnzipHandler::findFile(bool first, const char* extension) {
  if (!archive_ || !archive_->zip) return false;
  int err = first ? unzGoToFirstFile(archive_->zip) : unzGoToNextFile(archive_->zip);
  while (err == UNZ_OK) {
    if (!extension || !*extension) return true;
    char name[1025] = {0};
    unz_file_info64 fi{};
    if (unzGetCurrentFileInfo64(archive_->zip, &fi, name, sizeof name, nullptr, 0, nullptr, 0) ==
            UNZ_OK &&
        endsWithIgnoringCase(name, extension))
      return true;
    err = unzGoToNextFile(archive_->zip);
  }
  return false;
}

bool UnzipHandler::gotoFirstFile(const char* extension) { return findFile(true, extension); }
bool UnzipHandler::gotoNextFile(const char* extension) { return findFile(false, extension); }

// Merges two sources for the current entry: minizip gives flags, dates and attributes, while the
// central record read here gives the name, the sizes and the offset.
bool UnzipHandler::getFileInfo(UZ_FileInfo& info) {
  if (!archive_ || !archive_->zip) return false;
  try {
    unz_file_info64 fi{};
    char name[1025] = {0};
    char comment[256] = {0};
    if (unzGetCurrentFileInfo64(archive_->zip, &fi, name, sizeof name - 1, nullptr, 0, comment,
                                sizeof comment - 1) != UNZ_OK)
      return false;
    KIVAUtils::ZipDirectory::CentralRecord record;
    if (!archive_->centralRecord(unzGetOffset64(archive_->zip), record)) {
      ULOG(50, "Damaged central directory record for entry '%s'", name);
      return false;
    }
    // Bounds the copy into info.name below. A NUL byte would make the C string shorter than the
    // name that is really recorded.
    if (record.name.size() > 1024 || record.name.find('\0') != std::string::npos) {
      ULOG(50, "Refusing entry '%s': its name is longer than 1024 bytes or holds a NUL byte",
           name);
      return false;
    }
    // Zeroing the structure first also ends info.name, since the memcpy below copies no
    // terminator.
    std::memset(&info, 0, sizeof info);
    std::string n = record.name;
    for (char& c : n)
      if (c == '\\') c = '/';
    std::memcpy(info.name, n.data(), n.size());
    std::snprintf(info.comment, sizeof info.comment, "%s", comment);
    info.versionMadeBy = fi.version;
    info.versionNeeded = fi.version_needed;
    info.flags = fi.flag;
    info.compressionMethod = fi.compression_method;
    info.dosDate = fi.dosDate;
    info.crc = fi.crc;
    // The directory reader's sizes: the ZIP reader gives all ones for ZIP64.
    info.compressedSize = static_cast<unsigned long>(record.compressedSize);
    info.uncompressedSize = static_cast<unsigned long>(record.uncompressedSize);
    info.internalAttributes = fi.internal_fa;
    // The high half of the external attributes holds the Unix mode: 0x81A40000 >> 16 is 0x81A4, or
    // 0100644. Archives that recorded none give 0.
    info.unixMode = fi.external_fa >> 16;
    info.localHeaderOffset =
        static_cast<unsigned long>(record.localHeaderOffset + archive_->end.bytesBefore);
    // Tested after the backslashes were turned, so a name ending in "\" is a folder too.
    info.isDirectory = !n.empty() && n.back() == '/';
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Gives the two numbers that gotoFile needs to come back to the current entry of the same archive.
bool UnzipHandler::getFileOffset(unsigned long& centralDirectoryPosition,
                                 unsigned long& entryNumber) {
  if (!archive_ || !archive_->zip) return false;
  unz64_file_pos pos{};
  if (unzGetFilePos64(archive_->zip, &pos) != UNZ_OK) return false;
  centralDirectoryPosition = static_cast<unsigned long>(pos.pos_in_zip_directory);
  entryNumber = static_cast<unsigned long>(pos.num_of_file);
  return true;
}

bool UnzipHandler::gotoFile(unsigned long centralDirectoryPosition, unsigned long entryNumber) {
  if (!archive_ || !archive_->zip) return false;
  unz64_file_pos pos{centralDirectoryPosition, entryNumber};
  return unzGoToFilePos64(archive_->zip, &pos) == UNZ_OK;
}

unsigned long UnzipHandler::getcentralOffset() {
  if (!archive_) return 0;
  return static_cast<unsigned long>(archive_->end.centralOffset + archive_->end.bytesBefore);
}

// Folders are made and opened one component at a time by descriptor, so a
// link another user swapped into the path stops the walk (ELOOP) instead of
// leading it elsewhere; a folder of the path that is no folder fails at once.
bool UnzipHandler::createFolder(const char* path) {
  if (!path || !*path) return false;
  namespace folders = lumora::platform::folders;
  // makeFolder is handed the final mode: with a umask of 022, 0775 becomes 0755.
  const mode_t mode = 0775 & ~folders::processUmask();
  for (int attempt = 1;; ++attempt) {
    if (folders::makeFolder(path, mode)) return true;
    // These errors mean that something which is not a folder is in the way, and waiting would not
    // change that. Others are retried with a pause.
    if (errno == ELOOP || errno == ENOTDIR || errno == EEXIST) {
      ULOG(40, "Failed to create directory: %s with code %s", path, lastError().c_str());
      return false;
    }
    if (attempt >= kRetries) {
      ULOG(40, "Failed to create directory after %d retry attempts: %s with code %s", kRetries,
           path, lastError().c_str());
      return false;
    }
    ULOG(10, "Failed to create directory: %s with code %s", path, lastError().c_str());
    std::this_thread::sleep_for(kRetryPause);
  }
}

// Makes the folder that will hold `path`, not `path` itself: "/a/b/c.txt" makes "/a/b". A name
// without a folder part, or one directly below the root, needs nothing and succeeds.
bool UnzipHandler::createFilePath(const char* path) {
  if (!path) return false;
  const std::string p = path;
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  return createFolder(p.substr(0, slash).c_str());
}

// The mode goes on the entry's own descriptor, reached as createFolder walks:
// never through a link, and never onto a file that is linked in from
// elsewhere as well.
bool UnzipHandler::setAttribute(const char* path, unsigned long mode) {
  // 0, kEntryMode and all ones are not usable modes, so nothing is changed and the call returns
  // false.
  if (!path || mode == 0 || mode == kEntryMode || mode == 0xffffffffUL) return false;
  const mode_t bits = static_cast<mode_t>(mode & 0777);
  std::string name;
  const lumora::platform::folders::Folder folder = lumora::platform::folders::openParent(path, name);
  if (!folder) return false;
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
  // terminal device from becoming the controlling one.
  Fd fd(::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    // Linux keeps no permission bits on links.
    if (errno == ELOOP) return isLinkMode(mode);
    // Not ours to read: chmod on the entry itself, which never follows a link.
    if (errno != EACCES) return false;
    return ::fchmodat(folder.fd(), name.c_str(), bits, AT_SYMLINK_NOFOLLOW) == 0;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  // A second hard link means the same file is also reachable elsewhere, and the new mode would
  // show there as well. Folders are exempt because their link count is normally above one.
  if (S_ISREG(st.st_mode) && st.st_nlink != 1) {
    errno = EMLINK;
    return false;
  }
  return ::fchmod(fd.get(), bits) == 0;
}

// One entry on its way out: its checked path below the destination and the
// mode its output gets.
struct UnzipHandler::Entry {
  UZ_FileInfo info;
  KIVAUtils::ZipDirectory::CentralRecord record;
  std::string name;
  std::vector<std::string> parts;
  std::string destination;
  std::string relative;
  std::string outputPath;
  unsigned long mode = 0;
  int root = -1;  // the destination folder, open
  bool inMacosx = false;
};

// Keeps the folders of the last entry open for the next one, as neighbouring entries often share a
// path. names and folders run in step, and both must be emptied whenever folders on disk are
// removed.
struct UnzipHandler::OpenFolders {
  std::string destination;
  Fd root;
  std::vector<std::string> names;
  std::vector<Fd> folders;  // folders[i]: names[0..i] below root

  // The folder holding parts[0..count) below root, made as needed and never
  // through a link; -1 when it cannot be. Only the folders past what the
  // last entry's path shares with this one are opened.
  int folder(const std::vector<std::string>& parts, size_t count) {
    // After {a, b}, a request for {a, c} finds one shared name, closes b and opens only c inside
    // a. A shorter path closes the deeper folders.
    size_t same = 0;
    while (same < names.size() && same < count && names[same] == parts[same]) ++same;
    names.resize(same);
    folders.resize(same);
    while (folders.size() < count) {
      Fd next = openChildFolder(folders.empty() ? root.get() : folders.back().get(),
                                parts[folders.size()], true);
      if (!next.valid()) return -1;
      names.push_back(parts[folders.size()]);
      folders.push_back(std::move(next));
    }
    // The descriptor still belongs to this object: the caller must not close it, and it holds only
    // until the next call of folder() or forget().
    return count == 0 ? root.get() : folders[count - 1].get();
  }
  // Folders may have gone (empty __MACOSX/ folders are removed).
  void forget() {
    names.clear();
    folders.clear();
  }
};

// Prepares the current entry and picks its route. A null destination means the default one, and
// exceptions such as a failed allocation end here as false.
bool UnzipHandler::unzipEntry(const char* destinationArg, bool flatten, unsigned long mode,
                              bool useCentralBuffer) {
  if (!archive_ || !archive_->zip) return false;
  if (useCentralBuffer && centralBuffer_.empty()) {
    ULOG(50, "Central buffer has not been allocated.");
    return false;
  }
  try {
    const std::string destination = destinationArg ? destinationArg : defaultDestination_;
    Fd root;
    int rootFolder = -1;
    // Within unzipToFolder the destination is made and opened once and reused while it stays the
    // same. A single-entry call holds it in `root`, which lives until this method returns.
    if (openFolders_ && openFolders_->root.valid() && openFolders_->destination == destination) {
      rootFolder = openFolders_->root.get();
    } else {
      if (!createFolder(destination.c_str())) {
        ULOG(50, "Failed to create destinationFolder '%s'.  %s", destination.c_str(),
             lastError().c_str());
        return false;
      }
      root = openDestination(destination);
      if (!root.valid()) {
        ULOG(50, "Failed to create destinationFolder '%s'.  %s", destination.c_str(),
             lastError().c_str());
        return false;
      }
      if (openFolders_) {
        // The cached descriptors belong to the old destination and would put files there.
        openFolders_->forget();
        openFolders_->destination = destination;
        openFolders_->root = std::move(root);
        rootFolder = openFolders_->root.get();
      } else {
        rootFolder = root.get();
      }
    }

    // Checked before an entry is written. The whole directory is walked only the first time; later
    // entries get the stored answer.
    if (!entriesApart()) return false;
    Entry entry;
    if (!getFileInfo(entry.info) ||
        !archive_->centralRecord(unzGetOffset64(archive_->zip), entry.record)) {
      ULOG(50, "Failed to get the file information of the current entry.");
      return false;
    }
    const UZ_FileInfo& info = entry.info;
    entry.name = info.name;
    std::string why;
    if (!splitEntryName(entry.name, flatten, entry.parts, why)) {
      ULOG(50, "Refusing entry '%s': %s", entry.name.c_str(), why.c_str());
      return false;
    }
    const std::vector<std::string>& parts = entry.parts;
    // kEntryMode stands for the mode recorded in the archive; any other value overrides it for
    // every entry.
    entry.mode = mode == kEntryMode ? info.unixMode : mode;
    entry.destination = destination;
    entry.relative = joinParts(parts, parts.size());
    entry.outputPath = outputPathOf(destination, entry.relative);
    entry.root = rootFolder;
    // A flattened name has lost its first component, so this can hold only without flattening. A
    // plain file named "__MACOSX" at the top is an ordinary file.
    entry.inMacosx =
        !flatten && parts[0] == "__MACOSX" && (parts.size() >= 2 || info.isDirectory);

    // Links are collected and made after every other entry.
    if (isLinkMode(info.unixMode)) return collectLink(entry);
    // AppleDouble entries become the extended attributes of the file they
    // describe.
    const bool appleDouble = entry.inMacosx && !info.isDirectory && parts.back().size() >= 3 &&
                             parts.back().compare(0, 2, "._") == 0;
    if (appleDouble) return extractAppleDouble(entry, useCentralBuffer);
    if (info.isDirectory) return extractFolder(entry);
    return extractFile(entry, useCentralBuffer);
  } catch (const std::exception&) {
    ULOG(50, "Out of memory while extracting an entry.");
    return false;
  }
}

// Reads and checks the link's target but makes only its parent folders. The link itself waits in
// symlinks_ for makeLinks.
bool UnzipHandler::collectLink(const Entry& entry) {
  const std::string& outputPath = entry.outputPath;
  Fd parent = openFolderChain(entry.root, entry.parts, entry.parts.size() - 1, true);
  if (!parent.valid()) {
    ULOG(50, "Failed to CreateFilePath: %s", outputPath.c_str());
    return false;
  }
  auto reader = std::make_unique<EntryReader>();
  if (!openEntry(*reader, entry, true)) return false;
  std::string target;
  unsigned char piece[4096];
  long n = 0;
  // Stops once the target is over the limit, so a huge entry marked as a link costs at most one
  // piece more than kMaxLinkTarget. Such a target was not read to its end, so verify() is skipped
  // for it and the next test refuses it.
  while (target.size() <= kMaxLinkTarget && (n = reader->read(piece, sizeof piece)) > 0)
    target.append(reinterpret_cast<const char*>(piece), static_cast<size_t>(n));
  if (n < 0 || (target.size() <= kMaxLinkTarget && !reader->verify())) {
    ULOG(50, "Failed to read the link target of %s: %s", outputPath.c_str(),
         reader->why().c_str());
    return false;
  }
  if (target.size() > kMaxLinkTarget || !linkTargetStaysInside(entry.parts, target)) {
    ULOG(50, "Refusing link '%s' -> '%s': its target leads outside the destination",
         entry.name.c_str(), target.c_str());
    return false;
  }
  FileInfo link;
  link.target = target;
  link.entryName = entry.name;
  link.mode = entry.mode;
  link.destination = entry.destination;
  link.relativePath = entry.relative;
  // emplace keeps the first link when two entries name the same output path.
  symlinks_.emplace(outputPath, link);
  return true;
}

// Makes the folder, sets its mode and reports it. A folder of __MACOSX/ is removed again
// afterwards, together with its parents, as far as they are empty.
bool UnzipHandler::extractFolder(const Entry& entry) {
  Fd folder = openFolderChain(entry.root, entry.parts, entry.parts.size(), true);
  if (!folder.valid()) {
    ULOG(50, "Failed to CreateFilePath: %s. %s", entry.outputPath.c_str(), lastError().c_str());
    return false;
  }
  applyMode(folder.get(), entry.mode);
  const auto answer = notify(ZLIB_CB_ACTION_ENTRY_DONE, 0, entry.name, entry.outputPath, true);
  if (entry.inMacosx) {
    // Done before the removal: a cached descriptor would still refer to the deleted folder, and
    // later entries could not be created in it.
    if (openFolders_) openFolders_->forget();
    removeEmptyFolders(entry.root, entry.parts, entry.parts.size());
  }
  return answer != ZLIB_CB_STOP;
}

// Writes one plain file. The parent descriptor is borrowed from openFolders_ when that exists and
// is otherwise held by ownParent.
bool UnzipHandler::extractFile(const Entry& entry, bool useCentralBuffer) {
  const std::vector<std::string>& parts = entry.parts;
  Fd ownParent;
  int parentFolder = -1;
  if (openFolders_) {
    parentFolder = openFolders_->folder(parts, parts.size() - 1);
  } else {
    ownParent = openFolderChain(entry.root, parts, parts.size() - 1, true);
    parentFolder = ownParent.get();
  }
  if (parentFolder < 0) {
    ULOG(50, "Failed to CreateFilePath: %s. %s", entry.outputPath.c_str(), lastError().c_str());
    return false;
  }
  // Asked before the output is opened, because opening truncates: a skip leaves a file already
  // there as it was. A stop fails the entry, while a skip counts as success.
  const auto answer = notify(ZLIB_CB_ACTION_ENTRY_START, 0, entry.name, entry.outputPath, false);
  if (answer == ZLIB_CB_STOP) return false;
  if (answer == ZLIB_CB_SKIP) return true;
  Fd output = openOutputFile(parentFolder, parts.back(), entry.outputPath);
  if (!output.valid()) return false;
  bool ok = false;
  const bool started = writeEntryData(output.get(), entry, entry.outputPath, useCentralBuffer, ok);
  // The mode is set only after all the data is written and checked.
  if (started && ok) applyMode(output.get(), entry.mode);
  output.reset();
  // What a failed entry wrote would look like a complete file.
  if (!started || !ok) ::unlinkat(parentFolder, parts.back().c_str(), 0);
  if (!started) return false;
  notify(ZLIB_CB_ACTION_ENTRY_DONE, 0, entry.name, entry.outputPath, false);
  // Other entries of __MACOSX/ are not kept.
  if (ok && entry.inMacosx) {
    ::unlinkat(parentFolder, parts.back().c_str(), 0);
    if (openFolders_) openFolders_->forget();
    removeEmptyFolders(entry.root, parts, parts.size() - 1);
  }
  return ok;
}

bool UnzipHandler::extractAppleDouble(const Entry& entry, bool useCentralBuffer) {
  // "__MACOSX/a/._b" describes "a/b", made empty when it is not there yet.
  std::vector<std::string> targetParts(entry.parts.begin() + 1, entry.parts.end());
  // Takes off the "._" prefix. unzipEntry let only names of three or more characters through, so
  // something is left.
  targetParts.back().erase(0, 2);
  {
    // Makes sure the described file exists before any data is decoded. An existing file or folder
    // is merely opened; otherwise O_EXCL creates it without touching anything that appeared
    // meanwhile. The descriptors close with the block, and the target is opened again further
    // down.
    Fd targetParent = openFolderChain(entry.root, targetParts, targetParts.size() - 1, true);
    Fd existing;
    if (targetParent.valid()) {
      existing = Fd(::openat(targetParent.get(), targetParts.back().c_str(),
                             O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!existing.valid())
        existing = Fd(::openat(targetParent.get(), targetParts.back().c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    }
    if (!existing.valid()) {
      ULOG(50, "Failed to CreateFilePath: %s. %s",
           outputPathOf(entry.destination, joinParts(targetParts, targetParts.size())).c_str(),
           lastError().c_str());
      return false;
    }
  }
  // The entry's data goes to a temporary file first.
  std::string templ = lumora::platform::sysPath("/tmp/zvozip.temp.XXXXXX");
  // mkostemp writes the chosen name over the X characters, so it needs a writable copy that ends
  // in NUL.
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  Fd output(::mkostemp(buffer.data(), O_CLOEXEC));
  if (!output.valid()) {
    ULOG(50, "Failed to create temp file: %s", lastError().c_str());
    return false;
  }
  const std::string tempPath = buffer.data();
  // Removes the temporary file on every way out.
  struct TempGuard {
    std::string path;
    ~TempGuard() { ::unlink(path.c_str()); }
  } tempGuard{tempPath};

  bool ok = false;
  if (!writeEntryData(output.get(), entry, tempPath, useCentralBuffer, ok)) return false;
  // The callback gets the temporary path, which is valid during this call only: the file is gone
  // once the method returns.
  notify(ZLIB_CB_ACTION_ENTRY_DONE, 0, entry.name, tempPath, false);
  if (!ok) return false;

  std::string data;
  struct stat st {};
  // The size is tested on the file itself before the whole entry is taken into memory.
  if (::fstat(output.get(), &st) != 0 || st.st_size > kMaxAppleDoubleSize) {
    ULOG(50, "AppleDouble entry %s is too large", entry.name.c_str());
    ok = false;
  } else {
    data.resize(static_cast<size_t>(st.st_size));
    // pread at 0, because writing left the file position at the end.
    ok = ::pread(output.get(), data.data(), data.size(), 0) == static_cast<ssize_t>(data.size());
  }
  std::vector<KIVAUtils::AppleDouble::Attribute> attributes;
  std::string error;
  std::string skipped;
  // Opened without creating: the target was there before decoding, so if it is missing now the
  // entry fails.
  Fd targetParent = openFolderChain(entry.root, targetParts, targetParts.size() - 1, false);
  Fd target;
  if (targetParent.valid())
    target = Fd(::openat(targetParent.get(), targetParts.back().c_str(),
                         O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (ok && !target.valid()) {
    error = "cannot open the file it describes";
    ok = false;
  }
  if (ok) ok = KIVAUtils::AppleDouble::parse(data, attributes, error);
  if (ok) ok = KIVAUtils::AppleDouble::apply(target.get(), attributes, skipped, error);
  // Attributes the file system cannot hold give only a log line and the entry succeeds; a parse or
  // apply error fails it.
  if (!ok)
    ULOG(50, "Failed to apply the attributes of %s: %s", entry.name.c_str(), error.c_str());
  else if (!skipped.empty())
    ULOG(40, "The file system cannot keep these attributes of %s: %s", entry.name.c_str(),
         skipped.c_str());
  return ok;
}

bool UnzipHandler::openEntry(EntryReader& reader, const Entry& entry, bool decode) {
  std::string why;
  if (reader.open(archive_->reader(), archive_->end.bytesBefore, archive_->centralStart(),
                  entry.record, decode, why))
    return true;
  ULOG(50, "Refusing entry '%s': %s", entry.name.c_str(), why.c_str());
  return false;
}

// Gives two answers. The return value tells whether writing the data began, and is false when the
// entry or its LZMA2 parameters are refused up front; `ok` tells whether the data came out whole.
// Callers must look at both.
bool UnzipHandler::writeEntryData(int output, const Entry& entry, const std::string& shownPath,
                                  bool useCentralBuffer, bool& ok) {
  const bool lzma2 = entryEncoding_ == 1;
  // Package archives hand their LZMA2 data over as stored (method 0, or 12,
  // which is not decoded); other entries are decoded first.
  const bool raw = lzma2 && (entry.record.method == 0 || entry.record.method == 12);
  auto reader = std::make_unique<EntryReader>();
  // For an LZMA2 entry with method 8, the reader inflates first and the result is then decoded as
  // LZMA2.
  if (!openEntry(*reader, entry, !raw)) return false;
  if (lzma2) return decodeLzma2(*reader, output, entry, shownPath, ok);
  ok = copyInflated(*reader, output, entry, shownPath, useCentralBuffer);
  return true;
}

// Copies decoded pieces to the output until the reader ends, then verifies the whole.
// useCentralBuffer picks the larger shared buffer; unzipEntry has already refused the call if that
// one was not allocated.
bool UnzipHandler::copyInflated(EntryReader& reader, int output, const Entry& entry,
                                const std::string& shownPath, bool useCentralBuffer) {
  const std::string& entryName = entry.name;
  unsigned char local[kLocalBufferSize];
  unsigned char* buffer = useCentralBuffer ? centralBuffer_.data() : local;
  const size_t size = useCentralBuffer ? kCentralBufferSize : kLocalBufferSize;
  for (;;) {
    const long n = reader.read(buffer, size);
    if (n < 0) {
      ULOG(50, "Failed to read entry %s: %s", entryName.c_str(), reader.why().c_str());
      return false;
    }
    if (n == 0) break;
    if (!lumora::platform::fileio::writeAll(output, buffer, static_cast<size_t>(n))) {
      ULOG(50, "Failed to write %s: %s", shownPath.c_str(), lastError().c_str());
      return false;
    }
    // Any answer but continue fails the entry, a skip included, since the file is only partly
    // written by now.
    if (notify(ZLIB_CB_ACTION_PROGRESS, 0, entryName, shownPath, false) != ZLIB_CB_CONTINUE)
      return false;
  }
  // A stream that ends before its stated size, or whose check value is
  // wrong, is damaged.
  if (!reader.verify()) {
    ULOG(50, "Entry %s is damaged: %s", entryName.c_str(), reader.why().c_str());
    return false;
  }
  return true;
}

// Decodes an entry that begins with the dictionary byte, followed by the LZMA2 stream. Returns
// false while nothing has been decoded yet; after that it returns true and leaves the result in
// `ok`.
bool UnzipHandler::decodeLzma2(EntryReader& reader, int output, const Entry& entry,
                               const std::string& shownPath, bool& ok) {
  const std::string& entryName = entry.name;
  const std::string& extra = reader.localExtra();
  if (extra.empty()) {
    ULOG(50, "Failed to get extra local size for file %s", entryName.c_str());
    return false;
  }
  // The decoded size is text in the local extra field, so it is checked before use: with 1,000
  // compressed bytes at most 1000 * 16384 = 16,384,000 are accepted, and 2 GiB is the cap for any
  // entry.
  const int64_t declared = KIVAUtils::StringUtils::UTF8ToLong(extra);
  const uint64_t compressed = std::min<uint64_t>(entry.record.compressedSize, archive_->size);
  if (declared <= 0 || static_cast<uint64_t>(declared) > kMaxLzma2EntrySize ||
      static_cast<uint64_t>(declared) > compressed * kMaxLzma2Expansion) {
    ULOG(50, "Failed to allocate buffer for file %s of size %lu", entryName.c_str(),
         static_cast<unsigned long>(declared < 0 ? 0 : declared));
    ULOG(50, "The stated size does not fit the entry's %llu compressed bytes",
         static_cast<unsigned long long>(compressed));
    return false;
  }
  // The stream may give its stated size and the slack the format allows.
  const uint64_t limit = static_cast<uint64_t>(declared) + kWindowSlack;
  KIVAUtils::LZMAHelper decoder;
  unsigned char* in = centralBuffer_.data();
  // Takes the first byte alone as the dictionary byte, so the loop below starts at the LZMA2
  // stream itself. The shared buffer has to exist, as it also holds the input.
  if (centralBuffer_.empty() || reader.read(in, 1) != 1 || !decoder.initDecoder(in, limit)) {
    ULOG(50, "some error for file %s", entryName.c_str());
    return false;
  }
  // Keeps a write error, logged in the sink with its cause, from being logged a second time at the
  // end.
  bool writeFailed = false;
  const KIVAUtils::LZMAHelper::Sink toFile = [&](const unsigned char* bytes, size_t size) {
    if (lumora::platform::fileio::writeAll(output, bytes, size)) return true;
    ULOG(50, "Failed to write %s: %s", shownPath.c_str(), lastError().c_str());
    writeFailed = true;
    return false;
  };
  ok = true;
  uint64_t produced = 0;
  uint64_t reported = 0;
  for (;;) {
    // Reads on after the LZMA2 end mark as well; the decoder ignores that input, but the reader
    // has to reach its own end for verify() to compare the full size and check value.
    const long n = reader.read(in, kLocalBufferSize);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    const int rc = decoder.decodeLZMA2(in, static_cast<size_t>(n), limit, toFile, produced);
    // Besides liblzma's errors this covers 1, a block that brought no progress, and a sink that
    // could not write.
    if (rc != 0) {
      ok = false;
      break;
    }
    // Reports only what was decoded since the last call: totals of 100,000 and then 250,000 are
    // passed as 100,000 and 150,000.
    if (notify(ZLIB_CB_ACTION_PROGRESS, static_cast<unsigned long>(produced - reported), entryName,
               shownPath, false) != ZLIB_CB_CONTINUE) {
      ok = false;
      break;
    }
    reported = produced;
  }
  // A stream cut short is refused: it must reach its end mark, or give
  // exactly the stated size.
  if (ok && !decoder.reachedEnd() && produced != static_cast<uint64_t>(declared)) ok = false;
  if (ok && !reader.verify()) ok = false;
  if (!ok && !writeFailed) ULOG(50, "some error for file %s", entryName.c_str());
  decoder.exitDecoder();
  return true;
}

// Finds out once whether the data ranges of the entries are apart, so that many records cannot
// point at the same compressed bytes and multiply the output.
bool UnzipHandler::entriesApart() {
  if (archive_->apart != 0) return archive_->apart > 0;
  // Set before the walk, so that leaving early on a damaged record or an overlap keeps the refusal
  // for the following calls.
  archive_->apart = -1;
  struct Span {
    uint64_t start;
    uint64_t least;  // the local header without name and extra field, and the data
  };
  std::vector<Span> spans;
  uint64_t position = archive_->end.centralOffset;
  for (uint64_t i = 0; i < archive_->end.entryCount; ++i) {
    KIVAUtils::ZipDirectory::CentralRecord record;
    if (!archive_->centralRecord(position, record)) {
      ULOG(50, "The archive is invalid: central directory record %llu is damaged",
           static_cast<unsigned long long>(i));
      return false;
    }
    // The starts leave out bytesBefore, which would shift all of them equally and change no
    // distance.
    spans.push_back({record.localHeaderOffset, kLocalHeaderSize + record.compressedSize});
    position += record.recordSize;
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start < b.start; });
  for (size_t i = 1; i < spans.size(); ++i) {
    // After sorting, comparing neighbours is enough. An entry at 0 with 100 compressed bytes needs
    // at least 130, so a next one at 120 overlaps and one at 130 passes. Two records with the same
    // start have distance 0 and are refused.
    if (spans[i].start - spans[i - 1].start < spans[i - 1].least) {
      ULOG(50, "The archive is invalid: the data of its entries at %llu and %llu overlap",
           static_cast<unsigned long long>(spans[i - 1].start),
           static_cast<unsigned long long>(spans[i].start));
      return false;
    }
  }
  archive_->apart = 1;
  return true;
}
