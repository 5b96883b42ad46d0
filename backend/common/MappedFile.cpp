#include "backend/common/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quorvelle::backend {
namespace {

FileOpenError openError(const std::filesystem::path& file, int error) {
  return FileOpenError(error, file.string() + ": " + std::generic_category().message(error));
}

}  // namespace

OpenFile::OpenFile(const std::filesystem::path& file) : path_(file) {
  fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) throw openError(file, errno);
  struct stat st = {};
  if (::fstat(fd_, &st) != 0) {
    const int error = errno;
    ::close(fd_);
    throw openError(file, error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    throw FileOpenError(0, file.string() + " is not a regular file");
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  device_ = st.st_dev;
  inode_ = st.st_ino;
  modified_ = st.st_mtim;
}

OpenFile::~OpenFile() {
  ::close(fd_);
}

bool OpenFile::changed() const {
  struct stat now = {};
  if (::fstat(fd_, &now) != 0 || static_cast<std::uint64_t>(now.st_size) != size_ ||
      now.st_mtim.tv_sec != modified_.tv_sec || now.st_mtim.tv_nsec != modified_.tv_nsec) {
    return true;
  }
  struct stat named = {};
  return ::stat(path_.c_str(), &named) != 0 || named.st_dev != device_ || named.st_ino != inode_;
}

MappedFile::MappedFile(const std::filesystem::path& file) : file_(file) {
  if (file_.size() == 0) return;
  void* mapped =
      ::mmap(nullptr, static_cast<std::size_t>(file_.size()), PROT_READ, MAP_PRIVATE, file_.fd(), 0);
  if (mapped == MAP_FAILED) throw openError(file, errno);
  data_ = static_cast<const char*>(mapped);
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), static_cast<std::size_t>(file_.size()));
}

}  // namespace quorvelle::backend
