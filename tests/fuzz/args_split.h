// The command line's word rule as the argument fuzz targets model it: the
// first word ends at the first space; what follows is trimmed of " \n\r\t"
// at both ends once the word is consumed. Host code of the targets.
#pragma once

#include <string>

namespace fuzz_args {

constexpr const char* kTrimmed = " \n\r\t";

struct Split {
  std::string word;
  std::string rest_trimmed;
};

inline Split split(const std::string& text) {
  const size_t space = text.find(' ');
  Split s{text.substr(0, space), space == std::string::npos ? "" : text.substr(space)};
  const size_t first = s.rest_trimmed.find_first_not_of(kTrimmed);
  if (first == std::string::npos) {
    s.rest_trimmed.clear();
  } else {
    s.rest_trimmed = s.rest_trimmed.substr(first, s.rest_trimmed.find_last_not_of(kTrimmed) - first + 1);
  }
  return s;
}

}  // namespace fuzz_args
