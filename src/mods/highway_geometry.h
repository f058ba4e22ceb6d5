// The note highway's layout: 1024 rows from the far end to the strike line,
// each a fixed factor taller than the one before. From the console's layout
// and the player's perspective, length and size this computes the new layout
// and queues the script-global overrides that make the game draw it.
//
// Pure arithmetic in doubles; QueueHighway queues through script_globals.
#pragma once
#include <string>
#include <vector>

namespace fsvelvetine::mods {

struct HighwayLayout {
  std::string suffix;  // appended to the game's global names
  double height;       // H, strike line to far end, pixels
  double top_width;    // W, at the far end
  double width_offset;         // K: the strike line is W * (1 + K) wide
  double whammy_width_offset;  // M
  double persp_factor;         // F
  double persp_exponent;       // E
};

const HighwayLayout& OnePlayerLayout();
const HighwayLayout& TwoPlayerLayout();

struct HighwayShape {
  double persp_factor = 1.0;    // F'
  double persp_exponent = 1.0;  // E'
  double height = 0.0;          // H' (before the one-player size)
  double top_width = 0.0;       // W' (before the size)

  // The share of the height before the fractional row x, from the far end.
  double ShareBefore(double x) const;
};

// Row heights h(0) = 1, h(k) = (h(k-1) * f)^e, for k = 0 .. count-1.
std::vector<double> RowHeights(double f, double e, size_t count);

// The row's share A(k) and the running share B(k), 1152 rows each.
struct RowTables {
  RowTables(double f, double e);
  double Position(double x) const;  // P(x)
  std::vector<double> share;        // A
  std::vector<double> running;      // B
};

HighwayShape Reshape(const HighwayLayout& layout, double perspective, double length);

// Queues the overrides of one highway (the perspective tables are shared).
void QueueHighway(const HighwayLayout& layout, const HighwayShape& shape, double size, bool changed, int offset);

// The longest length (percent, lowered in steps of 5) whose one-player highway
// fits on the screen at the given perspective and one-player size.
int FitLength(int length_percent, double perspective, int size_percent);

// The whammy bar's sustain cut-off for a new one-player shape, on the game's
// 1152 scale; `console_distance` gets the console's cut-off distance in pixels
// above the strike line (negative: above).
double WhammyCutoff(const HighwayShape& shape, double* console_distance);

// The notes' speed at the strike line with a perspective relative to the console's.
double KeepSpeedFactor(double perspective);

}  // namespace fsvelvetine::mods
