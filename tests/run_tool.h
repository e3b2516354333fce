// Runs the tavrel-tool program (TAVREL_TOOL, defined by the test target) with
// arguments and collects its standard output and exit code.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct ToolResult {
  int exitCode;
  std::string out;
};

inline ToolResult RunTool(const std::string& args) {
  const std::string command = std::string(TAVREL_TOOL) + " " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ToolResult r{-1, ""};
  if (pipe == nullptr) return r;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) r.out.append(buffer, n);
  const int status = pclose(pipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}
