// The German UI texts.
#include "text_entries.h"

namespace launcher {

const TextEntry kGermanTexts[] = {
    {-1, nullptr},
};
const size_t kGermanTextCount = sizeof(kGermanTexts) / sizeof(kGermanTexts[0]);

}  // namespace launcher
