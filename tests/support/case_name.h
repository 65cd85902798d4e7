#pragma once
// A table case's description ("switch back fails, no device") as its test
// name: every character but an ASCII letter or digit becomes '_'.
#include <gtest/gtest.h>

#include <string>

template <typename Case>
std::string NameFromWhat(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.what;
  for (char& ch : name) {
    const bool letterOrDigit = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
    if (!letterOrDigit) ch = '_';
  }
  return name;
}
