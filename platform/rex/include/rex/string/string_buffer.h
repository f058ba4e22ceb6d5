// A growable text buffer that is reused between uses: Reset keeps the
// allocation. The shader analysis writes its microcode listing into one.
// Not thread-safe: one owner at a time.
#pragma once
#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace rex::string {

class StringBuffer {
 public:
  explicit StringBuffer(size_t initial_capacity = 0) { text_.reserve(initial_capacity); }

  void Reset() { text_.clear(); }
  void Append(char c) { text_.push_back(c); }
  void Append(std::string_view text) { text_.append(text); }
  template <typename... Args>
  void AppendFormat(fmt::format_string<Args...> format, Args&&... args) {
    fmt::format_to(std::back_inserter(text_), format, std::forward<Args>(args)...);
  }

  size_t length() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  std::string_view view() const { return text_; }
  std::string to_string() const { return text_; }
  // The text so far, and the buffer emptied.
  std::string Take() {
    std::string out = text_;
    text_.clear();
    return out;
  }

 private:
  std::string text_;
};

}  // namespace rex::string
