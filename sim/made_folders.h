#pragma once
// The folders the simulator makes on the way to its link and FIFO, kept so
// that a refused start can take them away again.
#include <string>
#include <vector>

namespace sim {

// Makes the missing folders on the way to path and adds each one made to
// made, outermost first; false with the reason in error.
bool MakeFoldersFor(const std::string& path, std::vector<std::string>& made, std::string& error);
// Removes the folders in made, innermost first, those still empty; a folder
// someone has put something in stays.
void RemoveMadeFolders(std::vector<std::string>& made);

}  // namespace sim
