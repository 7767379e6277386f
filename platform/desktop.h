#pragma once
// Hands a folder to the desktop's file manager.

#include <functional>
#include <string>

namespace platform {

// Opens `folder` through a file URL: no shell and no command string, so
// blanks or quotes in the path mean nothing special. Returns at once.
void OpenFolder(const std::string& folder);

using OpenFolderHandler = std::function<void(const std::string& url)>;
OpenFolderHandler SetOpenFolderHandler(OpenFolderHandler handler);  // tests: record the URL

}  // namespace platform
