// Helpers shared by the subcommands that load a host file into a deck's track.
#pragma once

#include <string>

#include "common/wide_string.h"

// Makes the folder of `hostPath` the device root and returns the file's device
// path ("\name"). Returns: an empty string (and prints why) when the folder or
// file cannot be used.
WideString DevicePathForHostFile(const std::string& hostPath);
