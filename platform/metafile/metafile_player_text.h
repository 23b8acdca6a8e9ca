// Text of the metafile player: fonts and their faces, character sets and code pages, the Symbol font.
#pragma once

#include <QString>
#include <cstdint>

namespace metafile {

bool IsSymbolFace(const QString& face);
// The installed family that stands for a face of the files (Japanese system faces, metric-compatible
// substitutes, a serif face for Symbol).
QString FontFamily(const QString& face, std::uint8_t charset);
// The iconv name of a character set's code page.
const char* CodePageOf(std::uint8_t charset);
// A Symbol font code point (0x20..0xFE) as Unicode.
char16_t SymbolToUnicode(std::uint8_t c);
// Whether fonts can be had (a GUI application object exists).
bool HaveFonts();

}  // namespace metafile
