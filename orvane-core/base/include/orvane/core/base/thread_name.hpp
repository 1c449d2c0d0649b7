#pragma once
// The name a thread is listed under (top, ps, a debugger). The kernel keeps 15 characters and
// refuses a longer name outright, so that thread would run unnamed: a longer literal does not
// compile.

#include <array>
#include <cstddef>
#include <string_view>

namespace orvane::core {

class ThreadName {
 public:
  static constexpr std::size_t kMaxLength = 15;

  template <std::size_t N>
    requires(N >= 2 && N - 1 <= kMaxLength)
  consteval ThreadName(const char (&name)[N]) {  // NOLINT: a literal converts on purpose
    for (std::size_t i = 0; i + 1 < N; ++i) text_[i] = name[i];
    length_ = N - 1;
  }

  /// This name cut so that `suffix` fits after it ("orvane-worker" and "-b": "orvane-worker-b").
  template <std::size_t N>
    requires(N >= 2 && N - 1 < kMaxLength)
  constexpr ThreadName with_suffix(const char (&suffix)[N]) const {
    ThreadName out = *this;
    out.length_ = length_ < kMaxLength - (N - 1) ? length_ : kMaxLength - (N - 1);
    for (std::size_t i = 0; i + 1 < N; ++i) out.text_[out.length_ + i] = suffix[i];
    out.length_ += N - 1;
    for (std::size_t i = out.length_; i < out.text_.size(); ++i) out.text_[i] = '\0';
    return out;
  }

  const char* c_str() const noexcept { return text_.data(); }
  std::string_view view() const noexcept { return {text_.data(), length_}; }

 private:
  std::array<char, kMaxLength + 1> text_{};
  std::size_t length_ = 0;
};

/// Names the calling thread; the first thing every thread the program starts does.
void name_this_thread(const ThreadName& name) noexcept;

/// Names the calling thread for a scope and gives it its own name back at the end. Threads that a
/// library starts meanwhile, which it does not name (the GL driver's workers), take this name.
class ScopedThreadName {
 public:
  explicit ScopedThreadName(const ThreadName& name) noexcept;
  ~ScopedThreadName();
  ScopedThreadName(const ScopedThreadName&) = delete;
  ScopedThreadName& operator=(const ScopedThreadName&) = delete;

 private:
  std::array<char, ThreadName::kMaxLength + 1> previous_{};
};

}  // namespace orvane::core
