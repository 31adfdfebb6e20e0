// Text and byte conversions: hexadecimal, character sets (UTF-8, Latin-1,
// 32-bit wide characters, UTF-16 code units), small string helpers, URI
// escaping, printf-style formatting and random bytes. Stateless and
// thread-safe. Nothing here erases its temporaries.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::core {

// Hexadecimal

// Digit value of a hex character: 0..15, or 0xFF for any other character.
uint8_t hexInt(char c);
// Parses two characters per byte; a lone last character is a byte of its own.
// Non-hex characters count as 0xFF; nothing is skipped or rejected.
std::vector<uint8_t> hexStringToBytes(const std::string& text);
std::vector<uint8_t> stringToBytes(const char* text, std::size_t n);
IntBuffer<uint8_t> toByteBuffer(const std::string& hexText);
// Upper-case hex; a non-zero separator goes between consecutive bytes.
std::string hexToString(const uint8_t* data, std::size_t len, char separator = 0);
std::string hexToString(const std::vector<uint8_t>& data, char separator = 0);
std::string toHexString(const IntBuffer<uint8_t>& data);
std::string toString(const uint8_t* data, std::size_t len, bool upperCase);
// strtol / wcstol with base 16.
long toHex(const std::string& text);
long toHex(const std::wstring& text);

// Bytes, strings and buffers

IntBuffer<uint8_t> toByteBuffer(const std::vector<uint8_t>& data);
std::vector<uint8_t> toByteVector(const IntBuffer<uint8_t>& data);
std::vector<uint8_t> stringToBytes(const std::string& text);
// UTF-8 of the wide text; throws std::range_error on a surrogate or a value
// above U+10FFFF.
std::vector<uint8_t> stringToBytes(const std::wstring& text);
std::string bytesToString(const std::vector<uint8_t>& data);
std::string totString(const std::string& text);
// First character, or null when the text is null or empty.
const char* stringAsArray(const std::string* text);
char* stringAsArray(std::string* text);
const wchar_t* stringAsArray(const std::wstring* text);
wchar_t* stringAsArray(std::wstring* text);
void removeLeadingZeros(std::vector<uint8_t>& data);
// Fill bytes in front up to length n; a long enough vector comes back as is.
std::vector<uint8_t> padLeft(std::vector<uint8_t> data, std::size_t n, uint8_t fill);
// n bytes from the operating system's secure random source.
std::vector<uint8_t> generateData(std::size_t n);

// Numbers

std::string toString(int value);
// "%011u" cut to its last n characters; n <= 0 gives ""; n > 11 throws
// std::out_of_range.
std::string toString(unsigned value, int n);

// Character sets

// Each byte read as Latin-1.
std::wstring toWString(const std::string& text);
// Narrowed through the global locale, '?' where there is no one-byte form.
std::string toString(const std::wstring& text);
// Invalid UTF-8 falls back to toWString of the whole text.
std::wstring utf8_to_wstring(const std::string& text);
// A value that cannot be encoded falls back to toString of the whole text.
std::string wstring_to_utf8(const std::wstring& text);
// One UTF-16 code unit per wide character; throws std::range_error on
// invalid UTF-8.
std::wstring utf8_to_utf16(const std::string& text);
// Only U+0000..U+00FF convert; any other sequence gives the empty text.
std::string utf8_to_latin1(const std::string& text);
std::string latin1_to_utf8(const std::string& text);

// Strings

// Removes leading and trailing 0x20 characters.
void trimSpace(std::string& text);
void trimSpace(std::wstring& text);
// Replaces every non-overlapping occurrence, left to right; an empty pattern
// leaves the text unchanged.
void replace(std::string& text, const std::string& pattern, const std::string& replacement);
void replace(std::wstring& text, const std::wstring& pattern, const std::wstring& replacement);
std::string toUpper(const std::string& text);
std::string toLower(const std::string& text);
// True when part is empty, text is empty, or part occurs in text.
bool contains(const std::string& part, const std::string& text);
std::string removeChar(const std::string& text, char c);
// Equal length and equal characters after toupper.
bool icasecmp(const std::string& a, const std::string& b);
bool icasecmp(const std::wstring& a, const std::wstring& b);
// '?' matches one character, '*' any non-empty run (a last '*' also the empty
// one); case-sensitive.
bool wildcardMatch(const std::string& text, const std::string& pattern);
std::string padLeft(const std::string& text, std::size_t n, char fill);
std::string padRight(const std::string& text, std::size_t n, char fill);
// Position of the first occurrence, -1 when absent, 0 for an empty part.
int32_t indexOf(const std::string& text, const std::string& part);
// RFC 3986 percent-encoding of everything but the unreserved characters.
std::string toUriString(const std::string& text);
std::string fromUriString(const std::string& text);

// Formatting

// printf-style; throws std::length_error on a formatting error or a result
// longer than 536,870,912 characters.
std::string format(std::string fmt, ...);
std::wstring format(const wchar_t* fmt, ...);
// A null format gives the empty text; throws std::length_error when the
// formatter keeps failing.
std::wstring formatV(const wchar_t* fmt, va_list args);

}  // namespace chipcore::core
