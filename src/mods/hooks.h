// Every hook the recompiled game code calls, by the fixed names its hook sites
// use. Each hook takes modifiable references to the guest registers it needs.
#pragma once
#include "mods/buttons.h"
#include "mods/framerate.h"
#include "mods/screen_fx.h"
#include "mods/script_hooks.h"
#include "mods/small_fixes.h"
#include "mods/sound.h"
#include "mods/waits.h"
#include "mods/widescreen.h"
