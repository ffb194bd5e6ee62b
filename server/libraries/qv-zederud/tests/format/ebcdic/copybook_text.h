#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace qv_zederud::ruzezivadev2::format::ebcdic {

// Fixed-format copybook text: sequence area in columns 1-6, indicator in 7,
// code from 8. A line that starts with a hyphen is a continuation line: the
// hyphen goes in column 7.
inline std::string fixed(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (auto line : lines) {
    text += line.starts_with('-') ? "000100" : "000100 ";
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace qv_zederud::ruzezivadev2::format::ebcdic
