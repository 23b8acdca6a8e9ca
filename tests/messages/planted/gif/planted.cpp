// A file of the planted tree: the check must name the three texts thrown here and nothing else.
#include <string>

#include "gif/gif_messages.h"

[[noreturn]] void RaisePlanted(const std::string& message);

void OneLine() { throw Exception("a text in a throw"); }

void OverLines(int n) {
  if (n > 0)
    throw EInvalidGraphic(FormatMessage(gifmsg::FrameTooLarge, std::to_string(n)) + std::to_string(n * n) +
                          " pixels, a text on the second line of the throw");
}

void ThroughTheHelper() { RaisePlanted("a text given to a raise helper"); }

// Neither a comment: throw Exception("in a comment"), nor a text from a messages header is a failure.
/* RaisePlanted("in a block comment"); */
void FromTheHeader() { throw Exception(gifmsg::InvalidData); }
