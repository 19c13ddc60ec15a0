// Whether two paths name one file, by its identity rather than its spelling: a hard
// link, another spelling of the folder or a symbolic link is the same file.
// Backends: same_file_posix.cpp (device and inode), same_file_win.cpp (volume serial
// number and file index).
#pragma once

#include <string>

namespace vardelm::cli {

// False when either does not exist or cannot be asked.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace vardelm::cli
