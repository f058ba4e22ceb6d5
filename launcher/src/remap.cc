// The remap texts of the options file and the per-device comma lists.
#include "launcher/remap.h"

#include <charconv>
#include <vector>

#include "fsv/utf.h"

namespace launcher {
namespace {

// The number is the bit position that ButtonBit uses for the button in a mask. The table has no
// entry for 26 to 31, and ButtonBit gives those numbers no bit either.
struct ButtonName {
  const char* name;
  int button;
};
// Table order is also the order names are written in.
constexpr ButtonName kButtonNames[] = {
    {"south", 0},     {"east", 1},      {"west", 2},      {"north", 3},     {"back", 4},
    {"guide", 5},     {"start", 6},     {"ls", 7},        {"rs", 8},        {"lb", 9},
    {"rb", 10},       {"dpup", 11},     {"dpdown", 12},   {"dpleft", 13},   {"dpright", 14},
    {"misc1", 15},    {"paddle1", 16},  {"paddle2", 17},  {"paddle3", 18},  {"paddle4", 19},
    {"touchpad", 20}, {"misc2", 21},    {"misc3", 22},    {"misc4", 23},    {"misc5", 24},
    {"misc6", 25},    {"lt", 32},       {"rt", 33},
};

// The index here is the slot number and the index into RemapMasks. DefaultRemap lists its masks in
// this same order, so a reordering has to be made in both places.
constexpr const char* kSlotNames[kRemapSlotCount] = {"a",  "b",  "x",  "y",     "lb",   "rb",   "lt",
                                                     "rt", "ls", "rs", "start", "back", "guide"};

constexpr const char* kChannelNames[kCalibrationChannelCount] = {"lx", "ly", "rx", "ry", "lt",
                                                                  "rt", "ax", "ay", "az", "gip"};
// Runs parallel to kChannelNames: entry 4 is the range of "lt".
constexpr int kChannelRanges[kCalibrationChannelCount] = {65535, 65535, 65535, 65535, 32767,
                                                          32767, 20000, 20000, 20000, 255};

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Keeps empty pieces and returns at least one: "" gives one empty piece, "a,,b" gives "a", "" and
// "b". Callers skip the empties themselves. The pieces are views into `text`, which has to outlive
// them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

int ButtonByName(std::string_view name) {
  for (const ButtonName& b : kButtonNames)
    if (fsv::EqualsIgnoreAsciiCase(name, b.name)) return b.button;
  return -1;
}

int SlotByName(std::string_view name) {
  for (int i = 0; i < kRemapSlotCount; ++i)
    if (fsv::EqualsIgnoreAsciiCase(name, kSlotNames[i])) return i;
  return -1;
}

// Applies one slot list ("a=east|paddle2, b=south") to the masks.
void ApplySlotList(std::string_view list, RemapMasks& masks) {
  // Slots the list does not name keep their mask, which is what lets lists be layered. The example
  // above sets slot 0 to bits 1 and 17 (0x20002) and slot 1 to bit 0.
  for (std::string_view item : Split(list, ',')) {
    item = TrimWhite(item);
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    const int slot = SlotByName(TrimWhite(item.substr(0, eq)));
    if (slot < 0) continue;
    // Starting from zero makes an item replace the slot's former buttons, not add to them. Unknown
    // button names are dropped, so "a=" and an item with just unknown names both leave slot "a"
    // without buttons.
    uint64_t mask = 0;
    for (std::string_view part : Split(item.substr(eq + 1), '|')) {
      const int button = ButtonByName(TrimWhite(part));
      if (button >= 0) mask |= ButtonBit(button);
    }
    masks[static_cast<size_t>(slot)] = mask;
  }
}

// Whether a `gamepad_device_remap` entry belongs to the device; its slot list.
bool DeviceEntry(std::string_view entry, std::string_view device_key, std::string_view* list) {
  // The last colon splits the entry, so a device key may itself contain colons: "k:1:a=east" has
  // the key "k:1" and the list "a=east".
  const size_t colon = entry.rfind(':');
  if (colon == std::string_view::npos) return false;
  if (!fsv::EqualsIgnoreAsciiCase(TrimWhite(entry.substr(0, colon)), device_key)) return false;
  if (list) *list = entry.substr(colon + 1);
  return true;
}

// The inverse of the button part of ApplySlotList: 0x20002 gives "east|paddle2". An empty mask
// gives an empty string.
std::string MaskNames(uint64_t mask) {
  std::string out;
  for (const ButtonName& b : kButtonNames) {
    if ((mask & ButtonBit(b.button)) == 0) continue;
    if (!out.empty()) out += '|';
    out += b.name;
  }
  return out;
}

// The whole text must be one number: from_chars takes no leading space or plus sign and reports
// overflow as an error. On "12x" it returns false although *value already holds 12, so the value
// counts just when the result is true.
bool ParseInt(std::string_view text, int* value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, *value);
  return r.ec == std::errc() && r.ptr == end;
}

}  // namespace

std::string_view TrimWhite(std::string_view text) {
  while (!text.empty() && IsWhite(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhite(text.back())) text.remove_suffix(1);
  return text;
}

const char* RemapSlotName(int slot) {
  return slot >= 0 && slot < kRemapSlotCount ? kSlotNames[slot] : nullptr;
}

const char* ButtonStoredName(int button) {
  for (const ButtonName& b : kButtonNames)
    if (b.button == button) return b.name;
  return nullptr;
}

// Numbers that are no button give 0, which adds nothing when or-ed into a mask and fails a test
// against one. The range check also keeps negative or oversized numbers away from the shift, where
// they would be undefined behaviour.
uint64_t ButtonBit(int button) {
  if ((button >= 0 && button <= 25) || button == kLeftTriggerButton || button == kRightTriggerButton)
    return uint64_t{1} << button;
  return 0;
}

// One mask per slot in kSlotNames order. Several buttons may feed one slot: "a" gets south and
// paddle4, "guide" gets guide, misc1 and touchpad.
RemapMasks DefaultRemap() {
  auto bits = [](std::initializer_list<int> buttons) {
    uint64_t m = 0;
    for (int b : buttons) m |= ButtonBit(b);
    return m;
  };
  return {bits({0, 19}),  bits({1, 17}), bits({2, 18}), bits({3, 16}), bits({9}),
          bits({10}),     bits({32}),    bits({33}),    bits({7}),     bits({8}),
          bits({6}),      bits({4}),     bits({5, 15, 20})};
}

RemapMasks BaseRemap(std::string_view remap, std::string_view type_name, bool with_type) {
  RemapMasks masks = DefaultRemap();
  // Every "*" section first, wherever it stands, then the type's own.
  for (int pass = 0; pass < (with_type ? 2 : 1); ++pass) {
    for (std::string_view section : Split(remap, ';')) {
      section = TrimWhite(section);
      if (section.empty()) continue;
      // The first colon ends the key here, unlike in DeviceEntry, so a type name in this text
      // cannot contain one.
      const size_t colon = section.find(':');
      if (colon == std::string_view::npos || colon == 0) continue;
      const std::string_view key = TrimWhite(section.substr(0, colon));
      const bool applies = pass == 0 ? key == "*" : key != "*" && fsv::EqualsIgnoreAsciiCase(key, type_name);
      if (applies) ApplySlotList(section.substr(colon + 1), masks);
    }
  }
  return masks;
}

// Layers the defaults, the "*" sections, the type's sections and the device's entries; for a slot
// named in several, the latest layer wins. Repeated entries for one device apply in text order.
RemapMasks EffectiveRemap(std::string_view remap, std::string_view device_remap, std::string_view type_name,
                          std::string_view device_key) {
  RemapMasks masks = BaseRemap(remap, type_name, true);
  for (std::string_view entry : Split(device_remap, ';')) {
    std::string_view list;
    if (DeviceEntry(TrimWhite(entry), device_key, &list)) ApplySlotList(list, masks);
  }
  return masks;
}

// Stores just the slots that differ from `reference`. For EffectiveRemap to read the same masks
// back, `reference` must be what BaseRemap gives with the type included, since that is the state
// the device entry is applied to.
std::string WriteDeviceRemap(std::string_view device_remap, std::string_view device_key, const RemapMasks& masks,
                             const RemapMasks& reference) {
  std::string items;
  for (int slot = 0; slot < kRemapSlotCount; ++slot) {
    const size_t i = static_cast<size_t>(slot);
    if (masks[i] == reference[i]) continue;
    if (!items.empty()) items += ',';
    items += kSlotNames[slot];
    items += '=';
    // A slot without buttons is written as "a=", which ApplySlotList reads back as an empty mask,
    // so a cleared slot survives the round trip.
    items += MaskNames(masks[i]);
  }
  std::string out;
  for (std::string_view entry : Split(device_remap, ';')) {
    entry = TrimWhite(entry);
    // Drops all old entries of this device and keeps the others in order. The new entry goes to
    // the end; if no slot differs, the device disappears from the text.
    if (entry.empty() || DeviceEntry(entry, device_key, nullptr)) continue;
    if (!out.empty()) out += ';';
    out += entry;
  }
  if (!items.empty()) {
    if (!out.empty()) out += ';';
    out += device_key;
    out += ':';
    out += items;
  }
  return out;
}

// Lowest numbered button first, the triggers last with left before right: 0x20002 gives 1, an
// empty mask -1.
int FirstButton(uint64_t mask) {
  for (int b = 0; b <= 25; ++b)
    if (mask & ButtonBit(b)) return b;
  if (mask & ButtonBit(kLeftTriggerButton)) return kLeftTriggerButton;
  if (mask & ButtonBit(kRightTriggerButton)) return kRightTriggerButton;
  return -1;
}

// Replaces by removing and appending: setting "a" to "3" in "a=1,b=2" gives "b=2,a=3". An empty
// value just removes the key. Items without a key and "=" are carried over as they stand.
std::string SetDeviceEntry(std::string_view text, std::string_view key, std::string_view value) {
  std::string out;
  for (std::string_view item : Split(text, ',')) {
    item = TrimWhite(item);
    if (item.empty()) continue;
    // The last "=" splits the item, so a key may contain one but a value may not.
    const size_t eq = item.rfind('=');
    if (eq != std::string_view::npos && eq != 0 && fsv::EqualsIgnoreAsciiCase(TrimWhite(item.substr(0, eq)), key))
      continue;
    if (!out.empty()) out += ',';
    out += item;
  }
  if (!value.empty()) {
    if (!out.empty()) out += ',';
    out += key;
    out += '=';
    out += value;
  }
  return out;
}

const char* CalibrationChannelName(int channel) {
  return channel >= 0 && channel < kCalibrationChannelCount ? kChannelNames[channel] : "";
}

int CalibrationChannelRange(int channel) {
  return channel >= 0 && channel < kCalibrationChannelCount ? kChannelRanges[channel] : 1;
}

// Reads values of the form channel:rest:pressed; "pad=lt:0:32767" gives channel 4 with rest 0 and
// pressed 32767. The last well-formed item for the device wins, and a malformed one after it does
// not discard it.
std::optional<CalibrationEntry> ReadCalibrationEntry(std::string_view text, std::string_view device_key) {
  std::optional<CalibrationEntry> found;
  for (std::string_view item : Split(text, ',')) {
    item = TrimWhite(item);
    if (item.empty()) continue;
    const size_t eq = item.rfind('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    if (!fsv::EqualsIgnoreAsciiCase(TrimWhite(item.substr(0, eq)), device_key)) continue;
    const std::vector<std::string_view> parts = Split(TrimWhite(item.substr(eq + 1)), ':');
    if (parts.size() != 3) continue;
    int channel = -1;
    // Channel names must match exactly, including case, unlike slot and button names. The parts
    // are not trimmed either, so a space after a colon makes the item fail.
    for (int c = 0; c < kCalibrationChannelCount; ++c)
      if (parts[0] == kChannelNames[c]) channel = c;
    CalibrationEntry e;
    // Equal rest and pressed values would describe a control with no travel, so such an item is
    // skipped.
    if (channel < 0 || !ParseInt(parts[1], &e.rest) || !ParseInt(parts[2], &e.pressed) || e.rest == e.pressed)
      continue;
    e.channel = channel;
    found = e;
  }
  return found;
}

}  // namespace launcher
