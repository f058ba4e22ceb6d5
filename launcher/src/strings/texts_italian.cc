// The Italian UI texts.
#include "text_entries.h"

namespace launcher {

const TextEntry kItalianTexts[] = {
    {-1, nullptr},
};
const size_t kItalianTextCount = sizeof(kItalianTexts) / sizeof(kItalianTexts[0]);

}  // namespace launcher
