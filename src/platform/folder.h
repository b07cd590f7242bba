// Output folders: made with their parents, listed, and joined with a name.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Makes `path` and any missing parents. True when `path` then is a folder
// itself: a name that exists as a file, or as a link of any kind (even to a
// folder), gives false, as for the files the extraction writes. Links among
// the parents are followed, as the system does.
bool make_folders(const std::string& path);

// The names in folder `path`, without "." and ".."; false when it cannot be
// listed.
bool list_folder(const std::string& path, std::vector<std::string>& names);

// `name` inside folder `folder`, with one "/" between them unless the
// folder already ends in a separator (or, on Windows, is a bare drive).
std::string join_path(const std::string& folder, const std::string& name);

}  // namespace platform
