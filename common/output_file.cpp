/*
 * Writes whole records to one descriptor and remembers the first failure. Once error_ is set,
 * write_record() and replace_whole() return false without touching the file, and failure() turns
 * the saved state into a message.
 */
#include "common/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/write_all.h"

namespace mmi {

bool output_file::write_record(const std::string& record) {
  if (error_ != 0) return false;
  // Where the record begins, to take a part of it back; -1 for a pipe or a
  // device, which cannot.
  off_t start = lseek(fd_, 0, SEEK_CUR);
  std::size_t length = record.size();
  const char* data = record.data();
  std::size_t done = 0;
  while (done < length) {
    ssize_t written = write(fd_, data + done, length - done);
    if (written < 0 && errno == EINTR) continue;
    // A write that returns 0 makes no progress and sets no errno, so it is recorded as EIO instead
    // of being retried forever.
    if (written <= 0) {
      error_ = written < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  if (error_ == 0) {
    ++written_records_;
    return true;
  }
  // If a record starting at offset 100 fails after 30 bytes, the file is truncated to 100 and the
  // offset moved back there. Only when that does not succeed is the record marked as cut.
  if (done > 0) {
    struct stat info {};
    bool undone = start >= 0 && fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) &&
                  ftruncate(fd_, start) == 0 && lseek(fd_, start, SEEK_SET) == start;
    cut_ = !undone;
  }
  return false;
}

bool output_file::rewritable() const {
  struct stat info {};
  return fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && lseek(fd_, 0, SEEK_CUR) == 0;
}

bool output_file::replace_whole(const std::string& text) {
  if (error_ != 0) return false;
  // ftruncate leaves the offset where it was, so without the lseek the new text could start after
  // a gap of zero bytes.
  if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) {
    error_ = errno;
    return false;
  }
  // The earlier records went with the old text, so the count in failure() starts over.
  written_records_ = 0;
  return write_record(text);
}

std::string output_file::failure() const {
  if (error_ == 0) return "";
  std::string text = "cannot write " + what_ + " " + path_ + ": " + std::strerror(error_) +
                     " (after " + std::to_string(written_records_) +
                     (written_records_ == 1 ? " record" : " records");
  return text + (cut_ ? "; the last one is cut short)" : ")");
}

}  // namespace mmi
