#include "answer_text.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace orvane::content::detail {

namespace {

constexpr std::size_t kPart = 256 * 1024;

}  // namespace

AnswerText::AnswerText(std::size_t expected) { open_.reserve(std::min(expected, 2 * kPart)); }

AnswerText::~AnswerText() { release_parts(); }

void AnswerText::release_parts() {
  for (const Part& p : parts_) ::munmap(p.data, p.size);
  parts_.clear();
  parted_ = 0;
}

void AnswerText::settle() {
  if (open_.size() >= kPart) part_open();
}

void AnswerText::part_open() {
  // A mapping of its own, given back whole when unmapped, where the heap would keep a freed
  // block in the middle of its memory.
  void* m = ::mmap(nullptr, open_.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  parts_.reserve(parts_.size() + 1);
  std::memcpy(m, open_.data(), open_.size());
  parts_.push_back({static_cast<char*>(m), open_.size()});
  parted_ += open_.size();
  open_.clear();
}

void AnswerText::insert(std::size_t at, std::string text) { inserts_.emplace_back(at, std::move(text)); }

std::string AnswerText::take() {
  if (parts_.empty()) {
    for (auto it = inserts_.rbegin(); it != inserts_.rend(); ++it) open_.insert(it->first, it->second);
    inserts_.clear();
    return std::move(open_);
  }
  // The buffer the text was written in goes before the whole is made.
  if (!open_.empty()) part_open();
  std::string().swap(open_);
  std::size_t total = size();
  for (const auto& [at, text] : inserts_) total += text.size();
  std::string whole;
  whole.reserve(total);
  auto next = inserts_.begin();
  std::size_t written = 0;  // of the text before the insertions
  const auto put = [&](const char* data, std::size_t n) {
    for (; next != inserts_.end() && next->first <= written + n; ++next) {
      const std::size_t before = next->first - written;
      whole.append(data, before);
      whole += next->second;
      data += before;
      n -= before;
      written += before;
    }
    whole.append(data, n);
    written += n;
  };
  for (const Part& p : parts_) {
    put(p.data, p.size);
    ::munmap(p.data, p.size);
  }
  parts_.clear();
  parted_ = 0;
  inserts_.clear();
  return whole;
}

}  // namespace orvane::content::detail
