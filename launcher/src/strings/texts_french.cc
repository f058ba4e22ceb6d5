// The French UI texts.
#include "text_entries.h"

namespace launcher {

const TextEntry kFrenchTexts[] = {
    {-1, nullptr},
};
const size_t kFrenchTextCount = sizeof(kFrenchTexts) / sizeof(kFrenchTexts[0]);

}  // namespace launcher
