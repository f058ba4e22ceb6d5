// The launcher's background art: a stage at night, warm glows over a dark
// ground, a few light beams and a faint horizon line. Drawn to cover a page;
// the crop focus keeps the right-hand glow in view.
#include "launcher/ui/icons.h"

namespace launcher::ui {

// Returns the picture as SVG text fixed at compile time; icons.cc reads its size from the root tag
// and rasterises it. The root's width and height equal its view box, 1280 by 760, so one unit is
// one natural pixel. The gradients use userSpaceOnUse, so their coordinates are in the same units:
// glowA, centred at 960, 420, sits three quarters across and just over halfway down.
std::string_view ArtDocument() {
  // Shapes paint in document order: the opaque ground first, then the glows, beams and discs, and
  // the dark foreground with its line last, over the lower ends of the beams. Single quotes spare
  // escaping in the string literals.
  static constexpr const char kArt[] =
      "<svg xmlns='http://www.w3.org/2000/svg' width='1280' height='760' viewBox='0 0 1280 760'>"
      "<defs>"
      "<linearGradient id='ground' x1='0' y1='0' x2='0' y2='760' gradientUnits='userSpaceOnUse'>"
      "<stop offset='0' stop-color='#0d1015'/><stop offset='0.6' stop-color='#141019'/>"
      "<stop offset='1' stop-color='#0a0c10'/></linearGradient>"
      "<radialGradient id='glowA' cx='960' cy='420' r='520' gradientUnits='userSpaceOnUse'>"
      "<stop offset='0' stop-color='#e0a93b' stop-opacity='0.55'/>"
      "<stop offset='0.45' stop-color='#b8562e' stop-opacity='0.22'/>"
      "<stop offset='1' stop-color='#0d1015' stop-opacity='0'/></radialGradient>"
      "<radialGradient id='glowB' cx='300' cy='120' r='420' gradientUnits='userSpaceOnUse'>"
      "<stop offset='0' stop-color='#8a3b5c' stop-opacity='0.35'/>"
      "<stop offset='1' stop-color='#0d1015' stop-opacity='0'/></radialGradient>"
      "<radialGradient id='glowC' cx='1120' cy='700' r='260' gradientUnits='userSpaceOnUse'>"
      "<stop offset='0' stop-color='#f07b6b' stop-opacity='0.30'/>"
      "<stop offset='1' stop-color='#0d1015' stop-opacity='0'/></radialGradient>"
      "<linearGradient id='beam' x1='0' y1='0' x2='0' y2='760' gradientUnits='userSpaceOnUse'>"
      "<stop offset='0' stop-color='#fff3d6' stop-opacity='0.16'/>"
      "<stop offset='1' stop-color='#fff3d6' stop-opacity='0'/></linearGradient>"
      "</defs>"
      "<rect x='0' y='0' width='1280' height='760' fill='url(#ground)'/>"
      "<rect x='0' y='0' width='1280' height='760' fill='url(#glowB)'/>"
      "<rect x='0' y='0' width='1280' height='760' fill='url(#glowA)'/>"
      "<rect x='0' y='0' width='1280' height='760' fill='url(#glowC)'/>"
      "<path d='M880 0L930 0L1060 760L820 760z' fill='url(#beam)'/>"
      "<path d='M1040 0L1075 0L1240 760L1080 760z' fill='url(#beam)'/>"
      "<path d='M720 0L745 0L700 760L560 760z' fill='url(#beam)'/>"
      "<circle cx='960' cy='420' r='150' fill='#e0a93b' fill-opacity='0.10'/>"
      "<circle cx='960' cy='420' r='70' fill='#ffd58a' fill-opacity='0.12'/>"
      "<path d='M0 610C240 585 480 600 700 588S1100 560 1280 575L1280 760L0 760z' fill='#07090c' fill-opacity='0.65'/>"
      "<path d='M0 612C240 587 480 602 700 590S1100 562 1280 577' fill='none' stroke='#e0a93b' stroke-opacity='0.18' stroke-width='2'/>"
      "</svg>";
  // The view measures the text up to its terminating zero and points into static storage, so it
  // stays valid after the return.
  return kArt;
}

}  // namespace launcher::ui
