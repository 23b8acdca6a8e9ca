// Subcommands of pelvado-gif register themselves here, one source file each.
#pragma once

#include <memory>
#include <string>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphics.h"
#include "setup/picture_formats.h"

using CommandFunction = int (*)(int argc, char** argv);

// Registers a subcommand at static-initialisation time; returns true.
bool RegisterCommand(const char* name, CommandFunction function);
int RunCommand(const std::string& name, int argc, char** argv);
std::string ListCommands();
// Writes "pelvado-gif COMMAND: MESSAGE" on standard error; returns the failure exit status, 1.
int FailCommand(const char* command, const std::string& message);

// Loads a picture file by its extension and draws it at its natural size onto a 24-bit bitmap filled
// with background first. Raises an exception naming the file when the picture is empty.
std::unique_ptr<TBitmap> DrawPictureFile(const std::string& fileName, TColor background);

// The names of the reduction and dither kinds on command lines (--reduce, --dither), and the help
// text that lists them. -1 for an unknown name.
int ReductionKindByName(const std::string& name);
int DitherKindByName(const std::string& name);
// The reduction depth of --depth: a whole number from 0 to 8, else -1.
int ReductionDepthByText(const std::string& text);
extern const char* const kReductionOptionsHelp;
