// The English UI texts.
#include "text_entries.h"

namespace launcher {

const TextEntry kEnglishTexts[] = {
    {0, "Play"}, {13, "Play"}, {17, "Quit"},
    {308, "%s was not found next to %s."},
    {317, "Could not save the options to %s."},
    {318, "%s needs Direct3D 11, which could not be started."},
};
// Computed from the array itself, so adding or removing an entry above keeps the count right; it
// is six now.
const size_t kEnglishTextCount = sizeof(kEnglishTexts) / sizeof(kEnglishTexts[0]);

}  // namespace launcher
