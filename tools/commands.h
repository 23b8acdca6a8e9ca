// Subcommands of pelvado-gif register themselves here, one source file each.
#pragma once

#include <string>

using CommandFunction = int (*)(int argc, char** argv);

// Registers a subcommand at static-initialisation time; returns true.
bool RegisterCommand(const char* name, CommandFunction function);
int RunCommand(const std::string& name, int argc, char** argv);
std::string ListCommands();

// Registers the picture formats of the whole program, in the show's order.
void RegisterAllPictureFormats();
