// A file a run writes (the report, the JUnit file, the reply log, the
// picture, the trace-event file), written record by record so that none is
// lost in silence: each record goes out whole or not at all. A record the
// file cannot take whole (a full disk, /dev/full) is taken back to where it
// began when the file allows it (a regular file), the file takes nothing
// more, and the failure is kept for the run's ending to name.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace mmi {

class output_file {
 public:
  // what: "report", "JUnit file", ...; the descriptor stays open for good.
  output_file(int fd, std::string what, std::string path)
      : fd_(fd), what_(std::move(what)), path_(std::move(path)) {}

  // Writes the record whole; false (and nothing more is written) on failure.
  bool write_record(const std::string& record);

  // A regular file at its start: one that replace_whole() can write again.
  [[nodiscard]] bool rewritable() const;
  // The whole file's text in place of what it held (a document written again
  // as the run goes, the JUnit file); false, as write_record, on failure.
  bool replace_whole(const std::string& text);
  [[nodiscard]] bool failed() const { return error_ != 0; }
  // "cannot write report PATH: No space left on device (after 3 records;
  // the last one was taken back)", or "" when nothing failed.
  [[nodiscard]] std::string failure() const;

 private:
  int fd_;
  std::string what_;
  std::string path_;
  int error_ = 0;
  std::size_t written_records_ = 0;
  bool cut_ = false;  // a part of the failed record stayed in the file
};

}  // namespace mmi
