// tavrel-tool: the command-line companion. Each subcommand is one function in
// its own file, listed in the table of main.cpp.
//
// Exit codes shared by every subcommand: 0 success, 1 the input was refused or
// failed, 2 a usage error.
#pragma once

#include <string>
#include <vector>

constexpr int kToolOk = 0;
constexpr int kToolRefused = 1;
constexpr int kToolUsage = 2;

struct Subcommand {
  const char* name;
  const char* usage;  // arguments after the name
  const char* summary;
  int (*run)(const std::vector<std::string>& args);
};

// Finds "--name VALUE" or "--name=VALUE" in args, removing it. Returns: false if absent.
bool TakeOption(std::vector<std::string>& args, const std::string& name, std::string* value);
// Finds a bare "--name" flag, removing it.
bool TakeFlag(std::vector<std::string>& args, const std::string& name);
// `text` as a JSON string literal, quotes included.
std::string JsonString(const std::string& text);

int RunBpm(const std::vector<std::string>& args);
int RunDeck(const std::vector<std::string>& args);
int RunBrowse(const std::vector<std::string>& args);
int RunAnalyse(const std::vector<std::string>& args);
int RunDemoRoot(const std::vector<std::string>& args);
int RunRender(const std::vector<std::string>& args);
