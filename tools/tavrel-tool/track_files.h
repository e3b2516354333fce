// Helpers shared by the subcommands that open a host file as the console would.
#pragma once

#include <string>

#include "common/wide_string.h"

// Makes the folder of `hostPath` the device root and returns the file's device
// path ("\name"), so the file is opened exactly as the console opens a file on
// its storage. Returns: an empty string with *error set when the folder or file
// cannot be used.
WideString DevicePathForHostFile(const std::string& hostPath, std::string* error);
