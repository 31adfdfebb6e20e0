// Text helpers of the token access: formatting, trimming, narrow/wide conversion, hexadecimal
// text, credential values and administrator-credential labels.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace corvex::manager {

// printf-style formatting into a new string, grown until the text fits.
std::string stringformat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Removes the blanks (U+0020) at both ends, in place.
void trimSpace(std::wstring& text);
// Each wide character narrowed by the locale's ctype facet, "?" for one that does not narrow.
std::string toString(const std::wstring& text);
// Each byte widened to one wide character.
std::wstring toWstring(const std::string& text);
// Upper-case hexadecimal, two digits a byte; with separated set each pair is followed by a blank.
std::string vectortoString(const std::vector<unsigned char>& bytes, bool separated);
// Bytes from the first length characters of hexadecimal text; other characters count as 255,
// an odd last character gives a byte of its own digit value. Never fails.
std::vector<unsigned char> stringtoVector(const std::string& text, std::size_t length);
// Mode 1 turns every "PUC" into "PUK", mode 2 every "PUK" into "PUC"; other modes keep the label.
std::string convertPUKName(const std::string& label, int mode);

}  // namespace corvex::manager
