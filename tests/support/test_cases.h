#pragma once

// Small helpers shared by the table-driven engine tests.

#include "engine/errors.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace morvex::test {

// Test names from the case labels, so that ctest lists what each case is about.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
  std::string name;
  for (char ch : std::string(info.param.label)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

// The message of the CutError that `f` throws, or nothing when it throws none.
template <typename F>
std::string refusal(F&& f) {
  try {
    f();
  } catch (const CutError& error) {
    return error.message.toStdString();
  }
  return {};
}

}  // namespace morvex::test
