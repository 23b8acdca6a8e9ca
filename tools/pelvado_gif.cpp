// pelvado-gif: command-line tool over the picture facility and the GIF codec.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/commands.h"
#include "tools/tool_messages.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("pelvado-gif %s\n", PELVADO_VERSION);
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "%s\n", toolmsg::Usage(ListCommands()).c_str());
    return 2;
  }
  return RunCommand(argv[1], argc - 2, argv + 2);
}
