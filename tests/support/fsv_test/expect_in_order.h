// A check on a log: each expected text appears in a line of `lines`, in this
// order (other lines may stand between them). On failure it names the first
// text not found and prints the whole log.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fsvtest {

inline void ExpectInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  size_t at = 0;
  for (const std::string& want : expected) {
    while (at < lines.size() && lines[at].find(want) == std::string::npos) ++at;
    if (at == lines.size()) {
      std::string all;
      for (const auto& l : lines) all += "  " + l + "\n";
      ADD_FAILURE() << "not found in order: \"" << want << "\"; the log was:\n" << all;
      return;
    }
    ++at;
  }
}

}  // namespace fsvtest
