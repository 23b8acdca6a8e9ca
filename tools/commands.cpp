#include "tools/commands.h"

#include <cstdio>
#include <map>

namespace {
std::map<std::string, CommandFunction>& Commands() {
  static std::map<std::string, CommandFunction> commands;
  return commands;
}
}  // namespace

bool RegisterCommand(const char* name, CommandFunction function) {
  Commands()[name] = function;
  return true;
}

int RunCommand(const std::string& name, int argc, char** argv) {
  const auto it = Commands().find(name);
  if (it == Commands().end()) {
    std::fprintf(stderr, "pelvado-gif: unknown command '%s'; commands:%s\n", name.c_str(), ListCommands().c_str());
    return 2;
  }
  return it->second(argc, argv);
}

std::string ListCommands() {
  std::string s;
  for (const auto& [name, f] : Commands()) s += " " + name;
  return s;
}
