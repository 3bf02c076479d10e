// Listing and removing below an open folder, relative to its descriptor and
// never following a symbolic link: a link planted in place of a folder is
// removed itself, and nothing outside the folder is touched.
//
//   FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
//   for (const auto& name : FolderTree::names(folder.get()))
//     FolderTree::remove(folder.get(), name);
#pragma once

#include <string>
#include <vector>

namespace kv::FolderTree {

// The entries of the open folder, without "." and ".."; the descriptor stays
// open. Throws std::system_error.
std::vector<std::string> names(int folder);

// Removes name in the open folder: a file or link, or a folder with
// everything in it. A name that is already gone is no failure. Throws
// std::system_error.
void remove(int folder, const std::string& name);

}  // namespace kv::FolderTree
