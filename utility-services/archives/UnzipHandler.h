#pragma once
// ZIP extraction into folders: stored and deflated entries through minizip,
// or package archives whose entries hold raw LZMA2 streams (see
// FORMAT-zip-lzma2.md). Unix permission bits, symbolic links (made after
// every other entry) and the extended attributes of __MACOSX/ AppleDouble
// entries are restored; a callback sees every entry and may skip it or stop.
//
// Nothing an archive holds is written outside the destination: names that
// are absolute, hold ".." or NUL bytes are refused, every file is created
// relative to the opened destination without following links inside it,
// links are made only when their target is relative and stays inside, and
// set-id and sticky bits are never applied.

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The callback's answer.
enum ZLibCallbackAction : int32_t {
  ZLIB_CB_CONTINUE = 0,  // go on
  ZLIB_CB_STOP = 1,      // stop: the entry fails (at its start the whole extraction stops)
  ZLIB_CB_SKIP = 2,      // at an entry's start: skip it, counted as done
};

// ZLibCBData::action
enum : int32_t {
  ZLIB_CB_ACTION_ENTRY_START = 1,
  ZLIB_CB_ACTION_PROGRESS = 2,
  ZLIB_CB_ACTION_ENTRY_DONE = 3,
};

struct ZLibCBData {
  int32_t action;
  // Bytes produced since the last progress call (LZMA2 entries only).
  unsigned long bytes;
  void* userData;
  // Valid during the call only; null between calls.
  const char* entryName;
  const char* outputPath;
  bool isDirectory;
};

typedef ZLibCallbackAction (*ZLibCallback)(ZLibCBData* data);

struct UZ_FileInfo {
  char name[1025];
  char comment[256];
  unsigned long versionMadeBy;
  unsigned long versionNeeded;
  unsigned long flags;
  unsigned long compressionMethod;
  unsigned long dosDate;
  unsigned long crc;
  unsigned long compressedSize;
  unsigned long uncompressedSize;
  unsigned long internalAttributes;
  unsigned long unixMode;           // external attributes >> 16
  unsigned long localHeaderOffset;  // in the archive file
  bool isDirectory;                 // the name ends with "/"
};

class UnzipHandler {
 public:
  struct FileInfo {
    std::string target;
    std::string entryName;
    unsigned long mode = 0;
    // Where the link goes: the destination folder and the path below it.
    std::string destination;
    std::string relativePath;
  };

  // `mode` value that means: each entry's own mode from the archive.
  static constexpr unsigned long kEntryMode = static_cast<unsigned long>(-1);

  explicit UnzipHandler(const char* archivePath = nullptr);
  virtual ~UnzipHandler();
  UnzipHandler(const UnzipHandler&) = delete;
  UnzipHandler& operator=(const UnzipHandler&) = delete;

  bool openZip(const char* path);
  bool openZip2(const char* path);
  bool closeZip();

  // A null callback keeps the current one; userData is always replaced.
  void setCallback(ZLibCallback callback, void* userData);

  // 0 (or -1): entries are stored or deflated; 1: raw LZMA2 entries.
  void setEntryEncoding(int32_t encoding) { entryEncoding_ = encoding; }
  int32_t getEntryEncoding() const { return entryEncoding_; }

  bool unzip(const char* archivePath, const char* destination, bool flatten, unsigned long mode);
  bool unzipTo(const char* destination, bool flatten, unsigned long mode);
  bool unzip(bool flatten);
  // The current entry only; links met are collected for handleSymlinks.
  bool unzipFile(const char* destination, bool flatten, unsigned long mode, bool useCentralBuffer);
  bool handleSymlinks();
  // The errno of the file-system failure (a write, a file or folder that
  // could not be made) that stopped the last unzip, unzipTo or unzipFile; 0
  // when it succeeded or stopped for another reason. ENOSPC or EDQUOT: a full
  // disk, which a caller names as such instead of as a damaged archive.
  int fileSystemError() const { return failure_; }
  static bool isDiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

  bool gotoFirstFile(const char* extension);
  bool gotoNextFile(const char* extension);
  bool getFileInfo(UZ_FileInfo& info);
  bool getFileOffset(unsigned long& centralDirectoryPosition, unsigned long& entryNumber);
  bool gotoFile(unsigned long centralDirectoryPosition, unsigned long entryNumber);
  unsigned long getcentralOffset();

  const std::string& getDefaultDestination() const { return defaultDestination_; }

  static bool createFolder(const char* path);
  static bool createFilePath(const char* path);
  static bool setAttribute(const char* path, unsigned long mode);

 private:
  struct Archive;

  bool unzipToFolder(const char* destination, bool flatten, unsigned long mode);
  bool unzipEntry(const char* destination, bool flatten, unsigned long mode, bool useCentralBuffer);
  bool findFile(bool first, const char* extension);
  ZLibCallbackAction notify(int32_t action, unsigned long bytes, const std::string& entryName,
                            const std::string& outputPath, bool isDirectory);
  bool makeLinks(const std::map<std::string, FileInfo>& links, bool reportEach);

  // unzipFile's parts, one per kind of entry; each reads the current entry.
  struct Entry;
  bool collectLink(const Entry& entry);
  bool extractFolder(const Entry& entry);
  bool extractFile(const Entry& entry, bool useCentralBuffer);
  bool extractAppleDouble(const Entry& entry, bool useCentralBuffer);
  // Opens the current entry and writes its data to `output`. False when the
  // entry cannot be opened or its LZMA2 stream cannot start (nothing more is
  // reported then); otherwise `ok` says whether the data came out whole.
  bool writeEntryData(int output, const Entry& entry, const std::string& shownPath,
                      bool useCentralBuffer, bool& ok);
  // Opens the current entry's data (decoded, or as stored); false, with the
  // reason logged, when it cannot be read.
  class EntryReader;
  bool openEntry(EntryReader& reader, const Entry& entry, bool decode);
  bool copyInflated(EntryReader& reader, int output, const Entry& entry,
                    const std::string& shownPath, bool useCentralBuffer);
  bool decodeLzma2(EntryReader& reader, int output, const Entry& entry,
                   const std::string& shownPath, bool& ok);
  // The entries' data must not overlap: a record pointing at another's data
  // would have it written again and again. Checked once per archive.
  bool entriesApart();

  // While unzipTo runs: its destination, open once, and the folders of the
  // last entry's path, each open, so that entries sharing a folder neither
  // make nor open it again.
  struct OpenFolders;
  std::unique_ptr<OpenFolders> openFolders_;

  std::unique_ptr<Archive> archive_;
  ZLibCBData progressData_{};
  ZLibCallback callback_;
  std::string defaultDestination_;
  std::vector<unsigned char> centralBuffer_;
  int32_t entryEncoding_ = 0;
  int failure_ = 0;
  std::map<std::string, FileInfo> symlinks_;
  std::string lastOpenFailure_;  // the last reason openZip logged
};
