// The device root of the library subcommands: "--root DIR", else the
// TAVREL_ROOT environment variable (as the console takes it).
#pragma once

#include <string>
#include <vector>

// Takes "--root DIR" from args and makes that folder the device root.
// Returns: false with *error set when neither is given or the folder is unusable.
bool UseLibraryRoot(std::vector<std::string>& args, std::string* error);
