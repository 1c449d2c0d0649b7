#pragma once
// Where the terminal interface draws and reads: the real terminal on standard input and output,
// or a test backend of any size with scripted input.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace orvane::tui {

struct TermSize {
  std::uint16_t width = 0, height = 0;
  bool operator==(const TermSize&) const = default;
};

/// Bytes on the signal descriptor: a resize, and a request to end (SIGINT, SIGTERM, SIGHUP).
inline constexpr char kSignalResize = 'W';
inline constexpr char kSignalQuit = 'Q';

class Backend {
 public:
  virtual ~Backend() = default;
  /// Raw mode; throws TuiError "Failed to enable raw mode".
  virtual void enable_raw() = 0;
  /// Throws TuiError "Failed to disable raw mode".
  virtual void disable_raw() = 0;
  /// Writes everything; throws std::system_error.
  virtual void write(std::string_view bytes) = 0;
  /// Throws std::system_error when the size cannot be read.
  virtual TermSize size() = 0;
  /// Readable when keys arrive; a read of 0 bytes is the end of input.
  virtual int input_fd() = 0;
  /// Readable when a signal byte (kSignalResize, kSignalQuit) arrives.
  virtual int signal_fd() = 0;
};

/// Standard input and output. Raw mode saves the terminal's settings; while it is on, SIGWINCH,
/// SIGINT, SIGTERM and SIGHUP are caught into the signal descriptor, and std::terminate and the
/// fatal signals restore the terminal (saved settings, leave sequences) before the process ends.
class TtyBackend : public Backend {
 public:
  TtyBackend();
  ~TtyBackend() override;
  void enable_raw() override;
  void disable_raw() override;
  void write(std::string_view bytes) override;
  TermSize size() override;
  int input_fd() override { return 0; }
  int signal_fd() override;
};

/// A terminal in memory: a fixed size, input written by the test, output kept.
class TestBackend : public Backend {
 public:
  TestBackend(std::uint16_t width, std::uint16_t height);
  ~TestBackend() override;
  void enable_raw() override { raw_ = true; }
  void disable_raw() override { raw_ = false; }
  void write(std::string_view bytes) override;
  TermSize size() override;
  int input_fd() override { return in_[0]; }
  int signal_fd() override { return sig_[0]; }

  /// Input as typed.
  void type(std::string_view bytes);
  /// The end of input.
  void close_input();
  void resize(std::uint16_t width, std::uint16_t height);
  void send_quit_signal();
  bool raw() const { return raw_; }
  std::string output();

 private:
  std::mutex m_;
  TermSize size_;
  std::string out_;
  bool raw_ = false;
  int in_[2] = {-1, -1};
  int sig_[2] = {-1, -1};
};

}  // namespace orvane::tui
