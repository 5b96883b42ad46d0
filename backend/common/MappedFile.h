#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvelle::backend {

// Why a file could not be opened: the system's error, or none where it is there but not a regular file.
class FileOpenError : public std::runtime_error {
 public:
  FileOpenError(int error, const std::string& what) : std::runtime_error(what), error_(error) {}
  // errno of the failed call; 0 where the file is not a regular file.
  int error() const { return error_; }

 private:
  int error_;
};

// A regular file held open for reading, which tells whether it still is the file opened. Opening never
// blocks (a FIFO in its place is refused at once).
class OpenFile {
 public:
  // Throws FileOpenError.
  explicit OpenFile(const std::filesystem::path& file);
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  int fd() const { return fd_; }
  // The size it had when it was opened.
  std::uint64_t size() const { return size_; }
  // Whether the file changed since it was opened: its size or time of change (changed in place), or the
  // file its name now names (a package upgrade renames a new file over it).
  bool changed() const;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  timespec modified_ = {};
};

// A whole regular file mapped read-only; an empty file maps to an empty view. The file stays open so that
// changed() can tell whether it still is the file mapped, at the size mapped (a page past a new end would
// fault).
class MappedFile {
 public:
  // Throws FileOpenError, also where the file cannot be mapped.
  explicit MappedFile(const std::filesystem::path& file);
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view text() const { return {data_, static_cast<std::size_t>(file_.size())}; }
  bool changed() const { return file_.changed(); }

 private:
  OpenFile file_;
  const char* data_ = nullptr;
};

}  // namespace quorvelle::backend
