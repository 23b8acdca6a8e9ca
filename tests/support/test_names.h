// Names of the rows of parameterized tests: readable, stable from build to build, and valid for
// GoogleTest (ASCII letters, digits and '_'). Every INSTANTIATE_TEST_SUITE_P gives one of these
// generators (or a lambda of its own built on Readable), never GoogleTest's default of printed bytes.
//
//   INSTANTIATE_TEST_SUITE_P(Files, BmpDamaged, ::testing::Values(...), testnames::ByName());
//   INSTANTIATE_TEST_SUITE_P(Table, MulDivTest, ::testing::Values(...),
//                            testnames::NameBy([](const MulDivCase& c) { return ...; }));
//
// Two rows with one name stop the test program with GoogleTest's "Duplicate parameterized test name".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace testnames {

inline bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A description as a name part. A valid name is kept as it is. Otherwise the words (runs of ASCII
// letters and digits) are joined, each starting with a capital; "-" before a number reads "Minus", a
// "." between digits becomes "_", and an empty description "Empty". Other characters (non-ASCII text
// included) are left out, so a row described only in Japanese needs a name of its own.
inline std::string Readable(std::string_view text) {
  bool valid = !text.empty();
  for (char c : text) valid = valid && (IsAsciiAlnum(c) || c == '_');
  if (valid) return std::string(text);
  std::string out;
  bool wordStart = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool digitNext = i + 1 < text.size() && IsDigit(text[i + 1]);
    if (IsAsciiAlnum(c)) {
      out += wordStart && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      wordStart = false;
    } else if (c == '-' && digitNext && (i == 0 || !IsAsciiAlnum(text[i - 1]))) {
      out += "Minus";
      wordStart = false;
    } else if (c == '.' && digitNext && i > 0 && IsDigit(text[i - 1])) {
      out += '_';
      wordStart = false;
    } else {
      wordStart = true;
    }
  }
  return out.empty() ? "Empty" : out;
}

// Rows with a `name` member (std::string or const char*).
struct ByName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return Readable(info.param.name);
  }
};

// Rows named by a function of the row: NameBy([](const Row& row) { return <description>; }).
template <typename Describe>
auto NameBy(Describe describe) {
  return [describe](const auto& info) { return Readable(describe(info.param)); };
}

}  // namespace testnames
