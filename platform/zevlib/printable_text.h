// Text that comes from files (effect, object and category names, paths,
// lines of a description) reaches a terminal only through PrintableText, so
// that a name holding escape sequences, carriage returns or line feeds can
// neither drive the terminal nor forge lines of the tools' own output.
#pragma once
#include <string>
#include <string_view>

// The text with every control character written as an escape: \n, \r, \t
// and \e by their letters, the other C0 controls, DEL and the C1 controls
// (U+0080 to U+009F) as \xNN, and bytes that are not UTF-8 as \xNN too.
// Printable ASCII and valid UTF-8 pass unchanged.
std::string PrintableText(std::string_view text);
// The same for a C string; null prints as "(null)".
std::string PrintableText(const char* text);
