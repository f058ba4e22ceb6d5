/*
 * Converts literal strings between text and SPIR-V words, four characters to a word, lowest byte
 * first.
 */
#include "shaders/spirv_words.h"

#include <cstring>

namespace native_x_renderer::spirv {

std::string ReadString(const uint32_t* words, size_t at, size_t end) {
  std::string out;
  for (size_t w = at; w < end; ++w) {
    for (int b = 0; b < 4; ++b) {
      char c = char((words[w] >> (8 * b)) & 0xFF);
      if (c == 0) return out;
      out.push_back(c);
    }
  }
  return out;
}

void AppendString(std::vector<uint32_t>& out, const std::string& text) {
  const size_t n = StringWords(text);
  const size_t at = out.size();
  out.resize(at + n, 0);
  // The |= relies on the zeroed words, and the uint8_t cast stops sign extension from spilling
  // into neighbouring bytes.
  for (size_t i = 0; i < text.size(); ++i) out[at + i / 4] |= uint32_t(uint8_t(text[i])) << (8 * (i % 4));
}

}  // namespace native_x_renderer::spirv
