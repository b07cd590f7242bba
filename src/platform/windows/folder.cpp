// Output folders on Windows: the wide API, either slash as separator.
#include <windows.h>

#include <string_view>

#include "platform/folder.h"
#include "platform/windows/text.h"

namespace platform {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Where the first component that may need making begins: after a drive
// ("C:", "C:\"), a server and share ("\\server\share\"), or a leading
// separator.
std::size_t first_component(const std::string& path) {
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    std::size_t at = 2;
    for (int part = 0; part < 2 && at < path.size(); ++part) {
      while (at < path.size() && !is_separator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  std::size_t at = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  while (at < path.size() && is_separator(path[at])) ++at;
  return at;
}

}  // namespace

bool make_folders(const std::string& path) {
  if (path.empty()) return false;
  for (std::size_t at = first_component(path); at < path.size(); ++at) {
    if (!is_separator(path[at])) continue;
    const std::wstring parent = system::widen(path.substr(0, at));
    if (!parent.empty()) ::CreateDirectoryW(parent.c_str(), nullptr);
  }
  const std::wstring wide = system::widen(path);
  if (wide.empty()) return false;
  ::CreateDirectoryW(wide.c_str(), nullptr);
  // A symbolic link or junction is a reparse point: never written through.
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool list_folder(const std::string& path, std::vector<std::string>& names) {
  const std::wstring pattern = system::widen(join_path(path, "*"));
  if (pattern.empty()) return false;
  WIN32_FIND_DATAW entry{};
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::wstring_view name(entry.cFileName);
    if (name != L"." && name != L"..") names.push_back(system::narrow(entry.cFileName));
  } while (::FindNextFileW(search, &entry) != 0);
  const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(search);
  return complete;
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty() || is_separator(folder.back()) || (folder.size() == 2 && folder[1] == ':')) {
    return folder + name;
  }
  return folder + "/" + name;
}

}  // namespace platform
