// A list of names kept in one text, as the launcher stores the highway
// pictures' favourites, own darkenings and recent choices and the main
// program reads them: the items joined by "|", a "|" inside an item written
// as "\|". Every other backslash belongs to its item, so a list written
// before names could hold "|" reads as it always did. An item that ends in a
// backslash cannot be stored (that backslash would hide the separator after
// it); the highway's names always end in a picture's extension.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace fsv {

// The items joined; no "|" is added while the text is still empty, so
// leading empty items vanish.
std::string JoinBarList(const std::vector<std::string>& items);
// The items of a list text; empty pieces are dropped.
std::vector<std::string> SplitBarList(std::string_view text);
// Whether `item` comes back whole from a list text.
inline bool FitsBarList(std::string_view item) { return item.empty() || item.back() != '\\'; }

}  // namespace fsv
