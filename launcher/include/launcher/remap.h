// Which physical buttons of a controller press each of the thirteen Xbox 360
// buttons the game sees, as the options file stores it: `gamepad_remap`
// (sections by gamepad type name, "*" for every controller) and
// `gamepad_device_remap` (entries by device key). The main program reads the
// same two texts, so their format binds both programs. Also the comma list of
// per-device entries the calibrations use. Pure functions; any thread.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// Gamepad buttons as the stored names count them: 0 to 25, 32 and 33 for
// the left and right trigger. Bit n of a mask stands for button n.
inline constexpr int kLeftTriggerButton = 32;
inline constexpr int kRightTriggerButton = 33;
inline constexpr int kRemapSlotCount = 13;

// Slots in stored order: a, b, x, y, lb, rb, lt, rt, ls, rs, start, back, guide.
enum RemapSlot : int {
  kSlotA = 0, kSlotB, kSlotX, kSlotY, kSlotLb, kSlotRb, kSlotLt, kSlotRt,
  kSlotLs, kSlotRs, kSlotStart, kSlotBack, kSlotGuide
};

using RemapMasks = std::array<uint64_t, kRemapSlotCount>;

const char* RemapSlotName(int slot);
// The button's stored name ("south", "lt", ...); null for a number without one.
const char* ButtonStoredName(int button);
// The mask of one button (0 outside 0..25, 32, 33).
uint64_t ButtonBit(int button);

// The masks before any text applies.
RemapMasks DefaultRemap();
// The defaults, overlaid by the "*" sections of `remap` and, when
// `with_type`, by its sections of `type_name`.
RemapMasks BaseRemap(std::string_view remap, std::string_view type_name, bool with_type);
// BaseRemap with the type, overlaid by the device's entries of `device_remap`.
RemapMasks EffectiveRemap(std::string_view remap, std::string_view device_remap, std::string_view type_name,
                          std::string_view device_key);
// `device_remap` with the device's entries replaced by one that holds the
// slots where `masks` differ from `reference` (none when all are equal).
std::string WriteDeviceRemap(std::string_view device_remap, std::string_view device_key, const RemapMasks& masks,
                             const RemapMasks& reference);
// The lowest of bits 0..25, 32, 33 set in the mask; -1 when none.
int FirstButton(uint64_t mask);

// A "key=value" comma list with the device's entry dropped and, when `value`
// is not empty, "key=value" appended at the end.
std::string SetDeviceEntry(std::string_view text, std::string_view key, std::string_view value);

// Calibration channels, by index: lx, ly, rx, ry, lt, rt, ax, ay, az, gip.
inline constexpr int kCalibrationChannelCount = 10;
const char* CalibrationChannelName(int channel);
int CalibrationChannelRange(int channel);
struct CalibrationEntry {
  int channel = 0;
  int rest = 0;
  int pressed = 0;
};
// The device's entry of a calibration option; the last well-formed one wins.
std::optional<CalibrationEntry> ReadCalibrationEntry(std::string_view text, std::string_view device_key);

// Trims blank, tab, line feed, vertical tab, form feed and carriage return.
std::string_view TrimWhite(std::string_view text);

}  // namespace launcher
