/*
 * Gathers facts about the host from CPUID, sysfs and the scheduler into one line of text, and
 * reads CPU time clocks. ReadCoreRecords packs the cores as records of varying length in a byte
 * buffer, CountCores walks it into totals per efficiency class, and FormatDescription only makes
 * text from the facts given. DescribeMachine joins these steps. No state is kept between calls,
 * and a source that cannot be read leaves a default value.
 */
#include "device/machine.h"

#include <cpuid.h>
#include <dirent.h>
#include <sched.h>
#include <sys/sysinfo.h>
#include <time.h>

#include <bit>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace native_x_renderer {
namespace machine {

std::string ProcessorBrand() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // The first call returns the highest extended leaf. The brand text fills leaves 0x80000002 to
  // 0x80000004, so a maximum of 0x80000003 or less means it is not complete.
  if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a <= 0x80000003u) return {};
  // Three leaves of 16 bytes make 48 characters; the 49th byte stays zero.
  char text[49] = {};
  for (unsigned leaf = 0; leaf < 3; ++leaf) {
    unsigned r[4] = {};
    __get_cpuid(0x80000002u + leaf, &r[0], &r[1], &r[2], &r[3]);
    std::memcpy(text + leaf * 16, r, 16);
  }
  return std::string(text, strnlen(text, 48));
}

void AppendCoreRecord(std::vector<uint8_t>& buffer, uint8_t efficiency_class, const std::vector<uint64_t>& masks) {
  CoreRecordHeader h{};
  // The header takes 8 bytes and each mask 8 more: one mask gives a size of 16, two give 24.
  // CountCores steps by this number.
  h.size = uint32_t(sizeof(h) + masks.size() * 8);
  h.efficiency_class = efficiency_class;
  h.group_count = uint16_t(masks.size());
  size_t at = buffer.size();
  buffer.resize(at + h.size);
  std::memcpy(buffer.data() + at, &h, sizeof(h));
  if (!masks.empty()) std::memcpy(buffer.data() + at + sizeof(h), masks.data(), masks.size() * 8);
}

CoreCounts CountCores(const uint8_t* buffer, size_t size) {
  CoreCounts out;
  // Sorted by class, which gives the ascending order of `classes`.
  std::map<uint32_t, CoreCounts::Class> classes;
  size_t at = 0;
  // `at` never passes `size`, so the subtraction cannot wrap. An accepted record is at least a
  // header long, so the walk always moves on.
  while (size - at >= sizeof(CoreRecordHeader)) {
    CoreRecordHeader h;
    std::memcpy(&h, buffer + at, sizeof(h));
    const size_t need = sizeof(h) + size_t(h.group_count) * 8;
    // Only a whole record counts: its size covers its masks and stays inside.
    if (h.size < need || h.size > size - at) break;
    uint32_t logical = 0;
    for (uint16_t g = 0; g < h.group_count; ++g) {
      uint64_t m;
      std::memcpy(&m, buffer + at + sizeof(h) + g * 8, 8);
      logical += uint32_t(std::popcount(m));
    }
    auto& cls = classes[h.efficiency_class];
    cls.efficiency_class = h.efficiency_class;
    ++cls.cores;
    cls.logical += logical;
    ++out.cores;
    out.logical += logical;
    at += h.size;
  }
  for (auto& [k, v] : classes) out.classes.push_back(v);
  return out;
}

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream f(path);
  std::string s;
  std::getline(f, s);
  return s;
}

// "0-3,8,10-11" -> the listed numbers.
std::set<int> ParseCpuList(const std::string& text) {
  std::set<int> out;
  std::stringstream ss(text);
  std::string part;
  while (std::getline(ss, part, ',')) {
    if (part.empty()) continue;
    size_t dash = part.find('-');
    // stoi throws on text that is no number; that part is dropped and the others still count.
    try {
      int a = std::stoi(part.substr(0, dash));
      int b = dash == std::string::npos ? a : std::stoi(part.substr(dash + 1));
      // The cap of 4096 numbers keeps a broken range from filling memory.
      for (int i = a; i <= b && i - a < 4096; ++i) out.insert(i);
    } catch (...) {
    }
  }
  return out;
}

}  // namespace

std::vector<uint8_t> ReadCoreRecords() {
  std::vector<uint8_t> buffer;
  const std::string base = "/sys/devices/system/cpu/";
  std::set<int> online = ParseCpuList(ReadText(base + "online"));
  // Hybrid processors list their performance and efficiency cores apart.
  std::set<int> atoms = ParseCpuList(ReadText("/sys/devices/cpu_atom/cpus"));
  std::set<int> seen;
  for (int cpu : online) {
    // One record per core, not per thread: if cpu0 lists "0,8" as siblings, cpu8 is marked seen
    // and skipped later.
    if (seen.count(cpu)) continue;
    std::string dir = base + "cpu" + std::to_string(cpu) + "/topology/";
    std::string siblings = ReadText(dir + "core_cpus_list");
    // An older name for the same list, for kernels without the first file. With neither, the
    // processor counts as a core of its own.
    if (siblings.empty()) siblings = ReadText(dir + "thread_siblings_list");
    std::set<int> members = siblings.empty() ? std::set<int>{cpu} : ParseCpuList(siblings);
    // Processor groups of 64, as masks.
    std::map<int, uint64_t> groups;
    for (int m : members) {
      seen.insert(m);
      // Processor 70, for example, is bit 6 of group 1.
      groups[m / 64] |= uint64_t(1) << (m % 64);
    }
    std::vector<uint64_t> masks;
    for (auto& [g, mask] : groups) masks.push_back(mask);
    // Without a list of efficiency cores all are class 0. On a hybrid processor the efficiency
    // cores are 0 and the others 1.
    uint8_t cls = atoms.empty() ? 0 : (atoms.count(cpu) ? 0 : 1);
    AppendCoreRecord(buffer, cls, masks);
  }
  return buffer;
}

std::string FormatDescription(const Facts& f) {
  std::string name = f.processor_name;
  size_t b = name.find_first_not_of(' ');
  size_t e = name.find_last_not_of(' ');
  name = b == std::string::npos ? std::string() : name.substr(b, e - b + 1);
  if (name.empty()) name = "an unknown processor";
  std::string efficiency;
  // A single class would only repeat the totals, so the breakdown appears from two classes on.
  if (f.cores.classes.size() >= 2) {
    efficiency = " (";
    bool first = true;
    for (const auto& c : f.cores.classes) {
      efficiency += fmt::format("{}{} of efficiency class {} with {} logical processors", first ? "" : ", ", c.cores,
                                c.efficiency_class, c.logical);
      first = false;
    }
    efficiency += ")";
  }
  std::string parked = f.parked < 0 ? "unknown how many" : std::to_string(f.parked);
  return fmt::format("{}, {} cores{} and {} logical processors; the process on {} of them (mask {:#x}, {} parked now); "
                     "{:.1f} GB of memory",
                     name, f.cores.cores, efficiency, f.cores.logical, std::popcount(f.process_mask), f.process_mask,
                     parked, double(f.total_memory) / double(1ull << 30));
}

}  // namespace machine

std::string DescribeMachine() {
  machine::Facts f;
  f.processor_name = machine::ProcessorBrand();
  std::vector<uint8_t> records = machine::ReadCoreRecords();
  f.cores = machine::CountCores(records.data(), records.size());
  ProcessAffinity(f.process_mask);
  struct sysinfo si {};
  // totalram counts units of mem_unit bytes, so it is widened to 64 bits before multiplying.
  if (sysinfo(&si) == 0) f.total_memory = uint64_t(si.totalram) * si.mem_unit;
  f.parked = ParkedProcessors(f.process_mask);
  return machine::FormatDescription(f);
}

int ProcessAffinity(uint64_t& mask) {
  mask = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
  for (int i = 0; i < 64; ++i)
    if (CPU_ISSET(i, &set)) mask |= uint64_t(1) << i;
  return std::popcount(mask);
}

// FormatDescription turns the negative value into "unknown how many".
int ParkedProcessors(uint64_t) { return -1; }

namespace {
uint64_t ClockNs(clockid_t id) {
  timespec ts{};
  if (clock_gettime(id, &ts) != 0) return 0;
  // 2 seconds and 5 nanoseconds give 2000000005.
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}
}  // namespace

uint64_t ProcessCycleTime() { return ClockNs(CLOCK_PROCESS_CPUTIME_ID); }
uint64_t ThreadCycleTime() { return ClockNs(CLOCK_THREAD_CPUTIME_ID); }

}  // namespace native_x_renderer
