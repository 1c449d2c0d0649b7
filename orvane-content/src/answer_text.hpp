#pragma once
// An answer written a block at a time and handed over as one string. Its text past the first
// quarter megabyte is moved, a part at a time, into mappings of its own, then copied once into a string
// of the answer's exact size, each part given back as soon as it is copied: the answer's writing
// costs about the answer, not the twice as much of a string regrown as it is written.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::content::detail {

class AnswerText {
 public:
  /// `expected`: about the answer's size, if known, so that a short answer is seldom regrown.
  explicit AnswerText(std::size_t expected = 0);
  ~AnswerText();
  AnswerText(const AnswerText&) = delete;
  AnswerText& operator=(const AnswerText&) = delete;

  /// Where the next bytes are written; `settle` after each block.
  std::string& out() { return open_; }
  /// Moves the written text into a part of its own once it is long.
  void settle();
  /// Bytes written so far.
  std::size_t size() const { return parted_ + open_.size(); }
  /// `text` put in at `at` (a size the answer had) once it is whole; at or after the last one.
  void insert(std::size_t at, std::string text);
  /// The answer; this is empty afterwards.
  std::string take();

 private:
  struct Part {
    char* data;
    std::size_t size;
  };
  void part_open();
  void release_parts();

  std::string open_;
  std::vector<Part> parts_;
  std::size_t parted_ = 0;
  std::vector<std::pair<std::size_t, std::string>> inserts_;
};

}  // namespace orvane::content::detail
