// The freedesktop.org Trash, standing in for the recycle bin: a file or folder
// moved there can be restored by the desktop's file manager. Nothing is ever
// deleted permanently here: when no trash can take the item, the move is
// refused and the item stays where it was.
#pragma once
#include <filesystem>
#include <string>

namespace os {

// Moves the file or folder (a link itself, not its target) into the trash of
// its filesystem: the home trash ($XDG_DATA_HOME/Trash) when the item lies on
// the same filesystem, else <mount point>/.Trash/<uid> (when the administrator
// set it up as the rules say) or <mount point>/.Trash-<uid>. Writes the
// .trashinfo record first, then renames the item. Returns false with the
// reason in `error` (when given) and the item untouched on any failure.
bool MoveToTrash(const std::filesystem::path& item, std::string* error = nullptr);

// The home trash folder: $XDG_DATA_HOME/Trash or ~/.local/share/Trash
// (empty when neither is known).
std::filesystem::path HomeTrashFolder();

}  // namespace os
