#include "chipcore/core/Conversions.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <locale>
#include <stdexcept>
#include <system_error>

namespace chipcore::core {

namespace {

const char kUpperDigits[] = "0123456789ABCDEF";
const char kLowerDigits[] = "0123456789abcdef";

constexpr std::size_t kMaxFormatSize = 536870912;
// Wide characters are four bytes; a formatter that keeps failing stops here.
constexpr std::size_t kMaxWideFormatSize = std::size_t(1) << 24;

const char kFromBytesError[] = "wstring_convert: from_bytes error";
const char kToBytesError[] = "wstring_convert: to_bytes error";

std::vector<uint8_t> parseHex(const char* p, std::size_t n) {
    std::vector<uint8_t> out;
    out.reserve(n / 2 + 1);
    std::size_t i = 0;
    for (; i + 1 < n; i += 2) out.push_back(static_cast<uint8_t>(hexInt(p[i]) * 16 + hexInt(p[i + 1])));
    if (i < n) out.push_back(hexInt(p[i]));
    return out;
}

std::string hexText(const uint8_t* data, std::size_t len, char separator, const char* digits) {
    std::string out;
    if (!data || !len) return out;
    out.reserve(len * (separator ? 3 : 2));
    for (std::size_t i = 0; i < len; ++i) {
        if (i && separator) out.push_back(separator);
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

// Strict UTF-8 decoding (no over-long forms, no surrogates, at most U+10FFFF).
bool decodeUtf8(const std::string& in, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const uint8_t b = static_cast<uint8_t>(in[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        std::size_t len;
        char32_t cp;
        uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const uint8_t c = static_cast<uint8_t>(in[i + k]);
            const uint8_t min = k == 1 ? lo : 0x80;
            const uint8_t max = k == 1 ? hi : 0xBF;
            if (c < min || c > max) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        out.push_back(cp);
        i += len;
    }
    return true;
}

bool encodeUtf8(const std::wstring& in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (wchar_t wc : in) {
        const uint32_t c = static_cast<uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

template <typename S>
void trimBlanks(S& text) {
    const auto first = text.find_first_not_of(typename S::value_type(' '));
    if (first == S::npos) {
        text.clear();
        return;
    }
    const auto last = text.find_last_not_of(typename S::value_type(' '));
    text = text.substr(first, last - first + 1);
}

template <typename S>
void replaceAll(S& text, const S& pattern, const S& replacement) {
    if (pattern.empty()) return;
    std::size_t pos = text.find(pattern);
    while (pos != S::npos) {
        text.replace(pos, pattern.size(), replacement);
        pos = text.find(pattern, pos + replacement.size());
    }
}

// Whether text[ti..] matches pattern[pi..], for every ti at once, one pattern position at a time
// from the end: O(text x pattern) where trying each run of a '*' by recursion was exponential.
// A '*' that is not last matches from the next character on when the text is not used up.
bool matchPattern(const std::string& t, const std::string& p) {
    const std::size_t n = t.size();
    std::vector<char> next(n + 1, 0);  // the results for pattern position pi + 1
    std::vector<char> cur(n + 1, 0);
    next[n] = 1;
    for (std::size_t pi = p.size(); pi-- > 0;) {
        const char pc = p[pi];
        if (pc == '*' && pi + 1 == p.size()) {
            std::fill(cur.begin(), cur.end(), 1);
        } else if (pc == '*') {
            cur[n] = 0;
            char any = 0;
            for (std::size_t ti = n; ti-- > 0;) {
                any = static_cast<char>(any | next[ti]);
                cur[ti] = any;
            }
        } else {
            cur[n] = 0;
            for (std::size_t ti = 0; ti < n; ++ti) cur[ti] = (pc == '?' || pc == t[ti]) && next[ti + 1];
        }
        next.swap(cur);
    }
    return next[0] != 0;
}

}  // namespace

uint8_t hexInt(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return 0xFF;
}

std::vector<uint8_t> hexStringToBytes(const std::string& text) {
    return parseHex(text.data(), text.size());
}

std::vector<uint8_t> stringToBytes(const char* text, std::size_t n) {
    if (!text || !n) return {};
    return parseHex(text, n);
}

IntBuffer<uint8_t> toByteBuffer(const std::string& hexText) {
    return IntBuffer<uint8_t>(hexStringToBytes(hexText));
}

std::string hexToString(const uint8_t* data, std::size_t len, char separator) {
    return hexText(data, len, separator, kUpperDigits);
}

std::string hexToString(const std::vector<uint8_t>& data, char separator) {
    return hexText(data.data(), data.size(), separator, kUpperDigits);
}

std::string toHexString(const IntBuffer<uint8_t>& data) {
    return hexText(data.ptr(), data.size(), 0, kUpperDigits);
}

std::string toString(const uint8_t* data, std::size_t len, bool upperCase) {
    return hexText(data, len, 0, upperCase ? kUpperDigits : kLowerDigits);
}

long toHex(const std::string& text) {
    return std::strtol(text.c_str(), nullptr, 16);
}

long toHex(const std::wstring& text) {
    return std::wcstol(text.c_str(), nullptr, 16);
}

IntBuffer<uint8_t> toByteBuffer(const std::vector<uint8_t>& data) {
    return IntBuffer<uint8_t>(data);
}

std::vector<uint8_t> toByteVector(const IntBuffer<uint8_t>& data) {
    return data.data();
}

std::vector<uint8_t> stringToBytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> stringToBytes(const std::wstring& text) {
    std::string utf8;
    if (!encodeUtf8(text, utf8)) throw std::range_error(kToBytesError);
    return std::vector<uint8_t>(utf8.begin(), utf8.end());
}

std::string bytesToString(const std::vector<uint8_t>& data) {
    return std::string(data.begin(), data.end());
}

std::string totString(const std::string& text) {
    return text;
}

const char* stringAsArray(const std::string* text) {
    return text && !text->empty() ? text->data() : nullptr;
}

char* stringAsArray(std::string* text) {
    return text && !text->empty() ? text->data() : nullptr;
}

const wchar_t* stringAsArray(const std::wstring* text) {
    return text && !text->empty() ? text->data() : nullptr;
}

wchar_t* stringAsArray(std::wstring* text) {
    return text && !text->empty() ? text->data() : nullptr;
}

void removeLeadingZeros(std::vector<uint8_t>& data) {
    std::size_t k = 0;
    while (k < data.size() && data[k] == 0) ++k;
    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(k));
}

std::vector<uint8_t> padLeft(std::vector<uint8_t> data, std::size_t n, uint8_t fill) {
    if (data.size() >= n) return data;
    return concat<uint8_t>(std::vector<uint8_t>(n - data.size(), fill), data);
}

std::vector<uint8_t> generateData(std::size_t n) {
    std::vector<uint8_t> out(n);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = getrandom(out.data() + done, n - done, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        done += static_cast<std::size_t>(r);
    }
    return out;
}

std::string toString(int value) {
    return std::to_string(value);
}

std::string toString(unsigned value, int n) {
    if (n <= 0) return {};
    if (n > 11) throw std::out_of_range("toString: more than 11 digits");
    char buf[32];
    const int len = std::snprintf(buf, sizeof buf, "%011u", value);
    const std::string s(buf, static_cast<std::size_t>(len));
    return s.substr(s.size() - static_cast<std::size_t>(n));
}

std::wstring toWString(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    for (char c : text) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return out;
}

std::string toString(const std::wstring& text) {
    const auto& facet = std::use_facet<std::ctype<wchar_t>>(std::locale());
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) out.push_back(facet.narrow(c, '?'));
    return out;
}

std::wstring utf8_to_wstring(const std::string& text) {
    std::u32string cps;
    if (!decodeUtf8(text, cps)) return toWString(text);
    return std::wstring(cps.begin(), cps.end());
}

std::string wstring_to_utf8(const std::wstring& text) {
    std::string out;
    if (!encodeUtf8(text, out)) return toString(text);
    return out;
}

std::wstring utf8_to_utf16(const std::string& text) {
    std::u32string cps;
    if (!decodeUtf8(text, cps)) throw std::range_error(kFromBytesError);
    std::wstring out;
    out.reserve(cps.size());
    for (char32_t c : cps) {
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
    }
    return out;
}

std::string utf8_to_latin1(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            continue;
        }
        if (b != 0xC2 && b != 0xC3) return {};
        // A lead byte cut off by the end of the text ends the conversion.
        if (i + 1 == text.size()) break;
        const uint8_t next = static_cast<uint8_t>(text[i + 1]);
        if ((next & 0xC0) != 0x80) return {};
        out.push_back(static_cast<char>(((b & 0x03) << 6) | (next & 0x3F)));
        ++i;
    }
    return out;
}

std::string latin1_to_utf8(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        const uint8_t b = static_cast<uint8_t>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 + (b >> 6)));
            out.push_back(static_cast<char>(b & 0xBF));
        }
    }
    return out;
}

void trimSpace(std::string& text) {
    trimBlanks(text);
}

void trimSpace(std::wstring& text) {
    trimBlanks(text);
}

void replace(std::string& text, const std::string& pattern, const std::string& replacement) {
    replaceAll(text, pattern, replacement);
}

void replace(std::wstring& text, const std::wstring& pattern, const std::wstring& replacement) {
    replaceAll(text, pattern, replacement);
}

std::string toUpper(const std::string& text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string toLower(const std::string& text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool contains(const std::string& part, const std::string& text) {
    return part.empty() || text.empty() || text.find(part) != std::string::npos;
}

std::string removeChar(const std::string& text, char c) {
    std::string out;
    out.reserve(text.size());
    for (char x : text)
        if (x != c) out.push_back(x);
    return out;
}

bool icasecmp(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool icasecmp(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(static_cast<wint_t>(a[i])) != std::towupper(static_cast<wint_t>(b[i])))
            return false;
    }
    return true;
}

bool wildcardMatch(const std::string& text, const std::string& pattern) {
    return matchPattern(text, pattern);
}

std::string padLeft(const std::string& text, std::size_t n, char fill) {
    if (text.size() >= n) return text;
    return std::string(n - text.size(), fill) + text;
}

std::string padRight(const std::string& text, std::size_t n, char fill) {
    if (text.size() >= n) return text;
    return text + std::string(n - text.size(), fill);
}

int32_t indexOf(const std::string& text, const std::string& part) {
    const std::size_t pos = text.find(part);
    if (pos == std::string::npos || pos > static_cast<std::size_t>(INT32_MAX)) return -1;
    return static_cast<int32_t>(pos);
}

std::string toUriString(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if ((b < 0x80 && std::isalnum(b)) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kUpperDigits[b >> 4]);
            out.push_back(kUpperDigits[b & 0x0F]);
        }
    }
    return out;
}

std::string fromUriString(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    int state = 0;  // 0: plain, 1: after '%', 2: after the high digit
    uint8_t high = 0;
    for (char c : text) {
        if (c == '%') {
            state = 1;
            continue;
        }
        switch (state) {
            case 1:
                high = hexInt(c);
                state = 2;
                break;
            case 2:
                out.push_back(static_cast<char>(static_cast<uint8_t>((high << 4) | hexInt(c))));
                state = 0;
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string format(std::string fmt, ...) {
    std::string out(2048, '\0');
    for (;;) {
        va_list args;
        va_start(args, fmt);
        const int r = std::vsnprintf(out.data(), out.size(), fmt.c_str(), args);
        va_end(args);
        if (r < 0) throw std::length_error("format: formatting error");
        const std::size_t len = static_cast<std::size_t>(r);
        if (len < out.size()) {
            out.resize(len);
            return out;
        }
        if (len >= kMaxFormatSize) throw std::length_error("format: result too long");
        out.assign(len + 1, '\0');
    }
}

std::wstring format(const wchar_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    try {
        std::wstring out = formatV(fmt, args);
        va_end(args);
        return out;
    } catch (...) {
        va_end(args);
        throw;
    }
}

std::wstring formatV(const wchar_t* fmt, va_list args) {
    if (!fmt) return {};
    std::size_t size = 2018;
    std::wstring out;
    for (;;) {
        out.assign(size, L'\0');
        va_list copy;
        va_copy(copy, args);
        const int r = std::vswprintf(out.data(), out.size(), fmt, copy);
        va_end(copy);
        if (r >= 0 && static_cast<std::size_t>(r) < size) {
            out.resize(static_cast<std::size_t>(r));
            return out;
        }
        // vswprintf reports a too small buffer and a formatting error alike;
        // growth is bounded so a persistent error ends.
        size = r < 0 ? size * 2 : static_cast<std::size_t>(r) + 1;
        if (size > kMaxWideFormatSize) throw std::length_error("formatV: no buffer large enough");
    }
}

}  // namespace chipcore::core
