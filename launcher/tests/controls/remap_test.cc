// The remap texts of the options file: parsing both values, writing a
// device's entry back, the per-device comma lists of the calibrations.
#include <gtest/gtest.h>

#include "launcher/remap.h"

namespace launcher {
namespace {

// Builds the expected mask from button numbers. The mask needs 64 bits because the triggers are
// numbered 32 and 33. An empty list gives 0, a slot without a button.
uint64_t Bits(std::initializer_list<int> buttons) {
  uint64_t m = 0;
  for (int b : buttons) m |= ButtonBit(b);
  return m;
}

// The layers go from the defaults through the type's section, or * if the type has none, to the
// device's entry. An assignment replaces a slot's mask: a=east turns the default buttons 0 and 19
// into 1 alone. An item without = leaves the slot untouched, but a value with no known name
// empties it, as in "*: a=west: b=east", where the text after the first = is no button name.
TEST(Remap, SectionsAndEntriesOverlayTheDefaults) {
  struct Case {
    const char* name;
    const char* remap;
    const char* device_remap;
    const char* type;
    const char* key;
    int slot;
    uint64_t want;
  } cases[] = {
      {"empty texts give the defaults", "", "", "xboxone", "k", kSlotA, Bits({0, 19})},
      {"the defaults' guide", "", "", "ps4", "k", kSlotGuide, Bits({5, 15, 20})},
      {"a type's section wins over * wherever * stands", "xboxone: a=west; *: a=east", "", "xboxone", "k", kSlotA,
       Bits({2})},
      {"* applies to other types", "xboxone: a=west; *: a=east", "", "ps4", "k", kSlotA, Bits({1})},
      {"type names ignore case", "XBOXONE: a=west", "", "xboxone", "k", kSlotA, Bits({2})},
      {"an empty value leaves no button", "*: a=", "", "ps4", "k", kSlotA, 0},
      {"names ignore case, unknown names add nothing", "*: a=SOUTH|nonsense", "", "ps4", "k", kSlotA, Bits({0})},
      {"a later item for the slot wins", "*: a=east, a=north", "", "ps4", "k", kSlotA, Bits({3})},
      {"triggers have their own numbers", "*: lb=lt|rt", "", "ps4", "k", kSlotLb, Bits({32, 33})},
      {"items without = are skipped", "*: a east, b=west", "", "ps4", "k", kSlotA, Bits({0, 19})},
      {"a section's key is before its first colon", "*: a=west: b=east", "", "ps4", "k", kSlotA, 0},
      {"an unknown slot name is skipped", "*: q=west", "", "ps4", "k", kSlotA, Bits({0, 19})},
      {"the device's entry applies last", "*: a=east", "dev1: a=north", "ps4", "dev1", kSlotA, Bits({3})},
      {"another device's entry does not", "", "dev2: a=north", "ps4", "dev1", kSlotA, Bits({0, 19})},
      {"an entry's key is before its last colon", "", "ser:ial:a=west", "ps4", "ser:ial", kSlotA, Bits({2})},
      {"device entries apply in order", "", "d:a=west; d:a=north", "ps4", "d", kSlotA, Bits({3})},
      {"blanks around parts are trimmed", "", "  d  :  a = west | north  ", "ps4", "d", kSlotA, Bits({2, 3})},
  };
  for (const Case& c : cases) {
    const RemapMasks m = EffectiveRemap(c.remap, c.device_remap, c.type, c.key);
    // Only the slot named in the case is compared.
    EXPECT_EQ(m[static_cast<size_t>(c.slot)], c.want) << c.name;
  }
}

// Only slots that differ from the reference are written, so the masks for A and B give
// "a=east,b=south|paddle2" from buttons 1, 0 and 17. The device's old entry is replaced as a
// whole: its b=north does not survive. Empty entries and surplus blanks go as well.
TEST(Remap, WriteDeviceRemapKeepsOthersAndDropsAnEqualDevice) {
  const RemapMasks reference = DefaultRemap();
  RemapMasks masks = reference;
  masks[kSlotA] = Bits({1});
  masks[kSlotB] = Bits({0, 17});
  EXPECT_EQ(WriteDeviceRemap(" other: a=west ;; me: b=north ; ", "me", masks, reference),
            "other: a=west;me:a=east,b=south|paddle2");
  // All slots equal to the reference: the device's entry goes, the others stay.
  EXPECT_EQ(WriteDeviceRemap("me:a=east; other: a=west", "me", reference, reference), "other: a=west");
  masks = reference;
  masks[kSlotStart] = 0;
  // An emptied slot has to be written as "start=", because leaving it out would bring the default
  // button back on reading.
  EXPECT_EQ(WriteDeviceRemap("", "me", masks, reference), "me:start=");
  // What is written reads back as the masks.
  masks[kSlotLt] = Bits({32, 9});
  const std::string text = WriteDeviceRemap("", "me", masks, reference);
  // The round trip works because the reference is the built-in default, which is also where
  // EffectiveRemap starts when the first text is empty.
  EXPECT_EQ(EffectiveRemap("", text, "ps4", "me"), masks);
}

// The lowest number wins, and the triggers come last through their high numbers. A bit that
// belongs to no button, such as 40, gives -1 just like an empty mask.
TEST(Remap, FirstButtonTestsTheTriggersLast) {
  EXPECT_EQ(FirstButton(0), -1);
  EXPECT_EQ(FirstButton(Bits({32, 19})), 19);
  EXPECT_EQ(FirstButton(Bits({33, 32})), 32);
  EXPECT_EQ(FirstButton(uint64_t{1} << 40), -1);
}

// Keys match without regard to case, so setting "a" removes both a=1 and A=3 before a=9 is
// appended. An empty value only removes.
TEST(Remap, SetDeviceEntryMovesTheEntryToTheEnd) {
  EXPECT_EQ(SetDeviceEntry("a=1, b=2 ,,A=3", "a", "9"), "b=2,a=9");
  EXPECT_EQ(SetDeviceEntry("a=1, b=2 ,,A=3", "a", ""), "b=2");
  EXPECT_EQ(SetDeviceEntry("", "k", "rx:0:1"), "k=rx:0:1");
  // Items without "=" or starting with it stay.
  EXPECT_EQ(SetDeviceEntry("junk,=x,k=1", "k", ""), "junk,=x");
}

// An entry reads key=channel:rest:pressed, and the channel name becomes a number, such as rx to 2.
// The key ignores case but the channel name does not. Equal rest and pressed values are refused,
// as they leave no travel between them.
TEST(Remap, CalibrationEntriesReadLastWellFormedOne) {
  struct Case {
    const char* name;
    const char* text;
    bool found;
    int channel, rest, pressed;
  } cases[] = {
      {"plain", "dev=rx:0:32767", true, 2, 0, 32767},
      {"blanks and case of the key", "  DEV = ry:0:-32768 ", true, 3, 0, -32768},
      {"the last one wins", "dev=rx:0:1,dev=lt:0:32767", true, 4, 0, 32767},
      {"a bad later one is ignored", "dev=rx:0:1,dev=zz:0:5", true, 2, 0, 1},
      {"rest equal to pressed", "dev=rx:5:5", false, 0, 0, 0},
      {"upper-case channel", "dev=RX:0:1", false, 0, 0, 0},
      {"missing part", "dev=rx:0", false, 0, 0, 0},
      {"other device", "other=rx:0:1", false, 0, 0, 0},
      {"gip reads like any other", "dev=gip:0:208", true, 9, 0, 208},
  };
  for (const Case& c : cases) {
    const auto e = ReadCalibrationEntry(c.text, "dev");
    // Ends the test when the result is present or absent against expectation; the next line then
    // skips cases without an entry, whose expected numbers are mere fillers.
    ASSERT_EQ(e.has_value(), c.found) << c.name;
    if (!e) continue;
    EXPECT_EQ(e->channel, c.channel) << c.name;
    EXPECT_EQ(e->rest, c.rest) << c.name;
    EXPECT_EQ(e->pressed, c.pressed) << c.name;
  }
}

}  // namespace
}  // namespace launcher
