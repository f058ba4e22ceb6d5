// The Spanish UI texts.
#include "text_entries.h"

namespace launcher {

const TextEntry kSpanishTexts[] = {
    {-1, nullptr},
};
const size_t kSpanishTextCount = sizeof(kSpanishTexts) / sizeof(kSpanishTexts[0]);

}  // namespace launcher
