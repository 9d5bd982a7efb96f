// Whether the remeshing tools can write their output file, asked before a
// long run: true when `path` can be opened for writing (a new file is made
// and removed again, an existing one is left unchanged); otherwise false
// with the system's reason ("Permission denied") in `why`.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace remesh_tools {

bool output_writable(const char* path, std::string& why);

}  // namespace remesh_tools
