// The host machine for the renderer's measured statistics (the CPU the
// process and its threads used, and where they ran): a one-line
// description, the process's processors, and CPU time of the process and the
// calling thread. Free functions without state; none fails or logs: what
// cannot be read is 0, -1 or a fixed text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace native_x_renderer {

std::string DescribeMachine();
// Fills the process affinity mask (processors 0 to 63); returns its popcount.
// Mask and result 0 when it cannot be read.
int ProcessAffinity(uint64_t& mask);
// Processors of `mask` parked now; -1 when the system cannot tell (Linux has
// no parking the process can see).
int ParkedProcessors(uint64_t mask);
// CPU time of the process and of the calling thread, in nanoseconds (this
// system's counterpart of cycle counts); 0 when the clock fails.
uint64_t ProcessCycleTime();
uint64_t ThreadCycleTime();

namespace machine {

// One processor-core record as the topology reader lays them out: a size
// field first, so records of different lengths follow each other.
struct CoreRecordHeader {
  uint32_t size;              // bytes of this record, header included
  uint8_t efficiency_class;   // higher is faster
  uint8_t reserved[1];
  uint16_t group_count;       // 64-bit processor masks that follow
};

struct CoreCounts {
  uint32_t cores = 0;
  uint32_t logical = 0;
  // (class, cores, logical processors) by ascending class.
  struct Class {
    uint32_t efficiency_class, cores, logical;
  };
  std::vector<Class> classes;
};

// Appends one core record with its masks.
void AppendCoreRecord(std::vector<uint8_t>& buffer, uint8_t efficiency_class, const std::vector<uint64_t>& masks);
// Walks the records while a whole record remains; a record whose size is
// too small for its header and masks, or runs past the end, ends the walk.
CoreCounts CountCores(const uint8_t* buffer, size_t size);
// The core records of this machine from sysfs.
std::vector<uint8_t> ReadCoreRecords();

struct Facts {
  std::string processor_name;  // as read, before trimming
  CoreCounts cores;
  uint64_t process_mask = 0;
  int parked = -1;
  uint64_t total_memory = 0;
};
std::string FormatDescription(const Facts& facts);
// The processor's brand text from CPUID (empty when it has none).
std::string ProcessorBrand();

}  // namespace machine
}  // namespace native_x_renderer
