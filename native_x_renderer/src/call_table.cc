/*
 * Holds the one out-of-line accessor to the header's constexpr call table, and the list that ties
 * guest code addresses to call ids.
 */
#include "call_table.h"

namespace native_x_renderer {

const CallTable& Calls() { return kCallTable; }

// Rows follow id order, not address order, so a binary search by address would fail. Ids can
// repeat (five addresses share 30) or be absent, as 4, 5, 13, 14 and 31 are.
const WrapperAddress kWrapperAddresses[] = {
    {0x824E0970, 0},
    {0x824E0588, 1},
    {0x824DFF60, 2},
    {0x824DFAB0, 3},
    {0x824D1CE0, 6},
    {0x824D2048, 7},
    {0x824D3FF8, 8},
    {0x824D3ED0, 9},
    {0x824DA430, 10},
    {0x824D4480, 11},
    {0x824D4918, 12},
    {0x824D4308, 15},
    {0x824D1BA8, 16},
    {0x824D0EE0, 17},
    {0x824C4B20, 18},
    {0x824C4820, 19},
    {0x824C4D40, 20},
    {0x824D1070, 21},
    {0x824D1218, 22},
    {0x824CE078, 23},
    {0x824C42B8, 24},
    {0x824C4398, 25},
    {0x824DBDE0, 26},
    {0x824DBEE0, 27},
    {0x824DBFF8, 28},
    {0x824DC040, 29},
    {0x824CB850, 30},
    {0x824CB880, 30},
    {0x824CB8A8, 30},
    {0x824CB8C0, 30},
    {0x824CB8D8, 30},
    {0x824F55E0, 32},
    {0x824DEBB0, 33},
    {0x824DE7A8, 34},
    {0x824C5288, 35},
    {0x824D72F0, 36},
    {0x824D7578, 37},
    {0x824C0698, 38},
    {0x824C0B40, 39},
};
// Counted here because the header declares the array without a size.
const uint32_t kWrapperAddressCount = sizeof(kWrapperAddresses) / sizeof(kWrapperAddresses[0]);

}  // namespace native_x_renderer
