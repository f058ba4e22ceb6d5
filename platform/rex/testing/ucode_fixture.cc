/*
 * Assembles shader source for tests by running the Python assembler in a temporary folder and
 * reading back one binary file for each program. The program names and types come from the source
 * text itself, matched by a regular expression, and the names lead to the output files. The dwords
 * keep the guest's byte order, so a test passes them through HostWord before looking at their
 * bits.
 */
#include "ucode_test/ucode_fixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "fsv_test/temp_folder.h"

namespace ucode_test {

namespace fs = std::filesystem;

// Swaps the four bytes: 0x12345678 becomes 0x78563412, and a second call restores it.
uint32_t HostWord(uint32_t guest_word) { return __builtin_bswap32(guest_word); }

std::map<std::string, Program> Assemble(const std::string& source) {
  const fsvtest::TempFolder folder("ucode");
  const fs::path& dir = folder.path();
  const fs::path input = dir / "source.asm";
  std::ofstream(input) << source;
  const fs::path log = dir / "log.txt";
  const std::string command = std::string(FSV_TEST_PYTHON) + " " + FSV_SOURCE_DIR +
                              "/tools/fixtures/ucode/xenos_asm.py '" + input.string() + "' '" + (dir / "out").string() +
                              "' 2> '" + log.string() + "'";
  std::map<std::string, Program> out;
  // The command sends stderr to the log file, which lets the failure carry the assembler's own
  // message.
  if (std::system(command.c_str()) != 0) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    ADD_FAILURE() << "the assembler refused the source: " << text.str();
    return out;
  }
  const std::regex header(R"(^\s*program\s+(\w+)\s+(vertex|pixel))");
  std::istringstream lines(source);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, header)) continue;
    Program p;
    p.type = m[2] == "vertex" ? rex::graphics::ShaderType::kVertex : rex::graphics::ShaderType::kPixel;
    std::ifstream in(dir / "out" / (m[1].str() + ".ucode"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.size() % 4, 0u);
    p.dwords.resize(bytes.size() / 4);
    std::memcpy(p.dwords.data(), bytes.data(), p.dwords.size() * 4);
    out[m[1]] = std::move(p);
  }
  return out;
}

Program AssembleOne(const std::string& source) {
  auto all = Assemble(source);
  EXPECT_EQ(all.size(), 1u) << source;
  // With several programs this returns the first by name, after the failed check.
  return all.empty() ? Program{} : all.begin()->second;
}

}  // namespace ucode_test
