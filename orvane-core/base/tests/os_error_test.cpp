/*
 * Checks the two texts made from an error code and an optional message: a display form, and a
 * debug form that names the kind. Each row goes through both functions with the same arguments.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <string>

#include "orvane/core/base/os_error.hpp"

namespace orvane::core {
namespace {

TEST(OsError, DisplayAndDebugForms) {
  struct Case {
    std::error_code code;
    std::string message;  // empty: the code's own
    std::string display, debug;
  };
  // Makes codes of the system category; the permission_denied row has the generic category and
  // must give the same Os form.
  const auto os = [](int e) { return std::error_code(e, std::system_category()); };
  // A message that differs from the code's own replaces it and drops the number: EILSEQ with such
  // a text is Custom, not Os, yet the code still picks InvalidData. The future_errc code is no OS
  // error, so it is Custom even without a message.
  const Case cases[] = {
      {os(ENOENT), "", "No such file or directory (os error 2)",
       "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"},
      {std::make_error_code(std::errc::permission_denied), "", "Permission denied (os error 13)",
       "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }"},
      {os(EXDEV), "", "Invalid cross-device link (os error 18)",
       "Os { code: 18, kind: Uncategorized, message: \"Invalid cross-device link\" }"},
      // The same message as the code's own is no message of its own.
      {os(ENOENT), "No such file or directory", "No such file or directory (os error 2)",
       "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"},
      {os(EILSEQ), "stream did not contain valid UTF-8", "stream did not contain valid UTF-8",
       "Custom { kind: InvalidData, error: \"stream did not contain valid UTF-8\" }"},
      {std::make_error_code(std::future_errc::no_state), "", std::make_error_code(std::future_errc::no_state).message(),
       "Custom { kind: Other, error: \"" + std::make_error_code(std::future_errc::no_state).message() + "\" }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(os_error_display(c.code, c.message), c.display) << c.code.value();
    EXPECT_EQ(os_error_debug(c.code, c.message), c.debug) << c.code.value();
  }
}

}  // namespace
}  // namespace orvane::core
