// The plug-in's text type (UTF-16) and the conversions at its edges.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

using Text = std::u16string;
using TextView = std::u16string_view;

// UTF-8 at the edges (net-snmp, trace sinks, command line). Invalid input becomes U+FFFD.
std::string toUtf8(TextView text);
Text fromUtf8(std::string_view utf8);

// The system's ANSI code page, Windows-1252: one byte per code unit, "?" for what it lacks.
std::string toAnsi(TextView text);
Text fromAnsi(std::string_view bytes);
char ansiByte(char16_t unit);
char16_t ansiChar(unsigned char byte);

// True when the bytes are UTF-8 throughout, so that fromUtf8 replaces nothing.
bool isValidUtf8(std::string_view bytes);

// True when every character has a Windows-1252 byte, so that toAnsi replaces nothing.
bool fitsAnsi(TextView text);

// Upper-casing one code unit for one, so positions in the copy are positions in the original.
Text upperCase(TextView text);

// Blanks (U+0020 only) removed at both ends.
Text trimBlanks(TextView text);

// Control characters (U+0000 to U+001F, U+007F to U+009F) replaced by "?", one for one: text from
// outside (an agent's interface description) can then forge no line of a result, list or trace.
Text withoutControlCharacters(TextView text);

}  // namespace quorvel
