/*
 * Joins strings into one text with '|' between them and splits such text again. A bar inside an
 * item is written as a backslash and a bar, so the items "a|b" and "c" become "a\|b|c".
 */
#include "fsv/bar_list.h"

namespace fsv {

std::string JoinBarList(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out.push_back('|');
    for (const char c : item) {
      if (c == '|') out.push_back('\\');
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::string> SplitBarList(std::string_view text) {
  std::vector<std::string> out;
  std::string item;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '|') {
      item.push_back('|');
      ++i;
    } else if (c == '|') {
      // Empty items are dropped, so "a||b" gives two.
      if (!item.empty()) out.push_back(std::move(item));
      item.clear();
    } else {
      item.push_back(c);
    }
  }
  if (!item.empty()) out.push_back(std::move(item));
  return out;
}

}  // namespace fsv
