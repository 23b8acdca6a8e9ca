// Skipping a test whose tools or data are missing - the one way tests do it.
//
// On a developer's machine a test that needs something absent (the picture corpus, a tool) skips with
// a message. Where everything must be present - CI, which sets PELVADO_NO_SKIP=1 - the same test fails
// with that message instead, so that a missing tool or corpus cannot pass unnoticed. (ctest's run in
// build.sh also fails when any test reports itself skipped under PELVADO_NO_SKIP=1, for tests that call
// GTEST_SKIP directly.)
//
//   if (!HaveDjpeg()) PELVADO_SKIP("djpeg (libjpeg-turbo-progs) is not installed");
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace testsupport {

inline bool SkipsAreFailures() {
  const char* value = std::getenv("PELVADO_NO_SKIP");
  return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
}

}  // namespace testsupport

// Skips the current test (or fails it under PELVADO_NO_SKIP=1) with the message and returns from the
// calling function, like GTEST_SKIP.
#define PELVADO_SKIP(message)                                                                       \
  do {                                                                                              \
    const std::string pelvado_skip_message_ = (message);                                            \
    if (::testsupport::SkipsAreFailures())                                                          \
      GTEST_FAIL() << pelvado_skip_message_ << " (PELVADO_NO_SKIP is set: nothing may be skipped)"; \
    GTEST_SKIP() << pelvado_skip_message_;                                                          \
  } while (false)
