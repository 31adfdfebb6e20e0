/*
 * Parses the host's reply, a single JSON object, by recursive descent over the raw bytes, decoding
 * texts straight into IntBuffers. object() walks the members, member() keeps the code and the four
 * secrets, and value() checks and skips anything else. The methods share the cursor m_p, and each
 * leaves it just behind what it has read. A syntax error throws UIReplyError, so a partly filled
 * reply is not returned.
 */
#include "pkcs11/uimanager/UIReply.h"

#include <cstring>
#include <limits>

namespace corvex::pkcs11 {

namespace {

using Buffer = chipcore::core::IntBuffer<uint8_t>;

class Reader {
public:
    // The bytes are not copied and must outlive the Reader.
    Reader(const uint8_t* p, std::size_t n) : m_p(p), m_end(p + n) {}

    UIReply object() {
        UIReply r;
        skipSpace();
        expect('{');
        skipSpace();
        // An empty object is accepted and leaves each has flag at its default.
        if (peek() == '}') {
            ++m_p;
        } else {
            for (;;) {
                skipSpace();
                Buffer key;
                string(key);
                skipSpace();
                expect(':');
                skipSpace();
                member(r, key);
                skipSpace();
                // After a comma another key has to follow, so {"code":0,} fails at the brace when
                // string() expects a quote.
                if (peek() == ',') {
                    ++m_p;
                    continue;
                }
                expect('}');
                break;
            }
        }
        skipSpace();
        if (m_p != m_end) fail("text after the reply object");
        return r;
    }

private:
    [[noreturn]] static void fail(const char* what) { throw UIReplyError(std::string("UI host reply: ") + what); }

    // The -1 at the end matches no character or digit, so callers need no bounds check of their
    // own before comparing.
    int peek() const { return m_p < m_end ? *m_p : -1; }
    void expect(char c) {
        if (peek() != static_cast<unsigned char>(c)) fail("unexpected character");
        ++m_p;
    }
    void skipSpace() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
    }
    static bool is(const Buffer& key, const char* name) {
        const std::size_t n = std::strlen(name);
        // Sizes are compared first, so a key with an escaped zero byte after "pin" does not pass
        // for "pin".
        return key.size() == n && std::memcmp(key.ptr(), name, n) == 0;
    }

    // A repeated key overwrites the earlier value: {"code":1,"code":0} ends with code 0.
    void member(UIReply& r, const Buffer& key) {
        struct Secret {
            const char* name;
            Buffer UIReply::*value;
            bool UIReply::*present;
        } static const secrets[] = {
            {"pin", &UIReply::pin, &UIReply::hasPin},
            {"oldpin", &UIReply::oldPin, &UIReply::hasOldPin},
            {"pin1", &UIReply::pin1, &UIReply::hasPin1},
            {"pin2", &UIReply::pin2, &UIReply::hasPin2},
        };
        if (is(key, "code")) {
            r.code = integer();
            r.hasCode = true;
            return;
        }
        for (const Secret& s : secrets) {
            if (!is(key, s.name)) continue;
            // The type is strict for the secrets: "pin":null fails instead of counting as absent.
            if (peek() != '"') fail("a text was expected");
            Buffer value;
            string(value);
            r.*(s.value) = std::move(value);
            r.*(s.present) = true;
            return;
        }
        // An unknown key is not an error, but its value must still be valid JSON. Depth counts
        // from 1 here, and value() adds one for each nested array or object.
        value(1);
    }

    // Any JSON value, checked and skipped.
    void value(int depth) {
        // Bounds the recursion, and with it the stack a deeply nested reply can use.
        if (depth > UIReply::kMaxDepth) fail("nested too deeply");
        switch (peek()) {
        case '"': {
            Buffer skipped;
            string(skipped);
            return;
        }
        case '{':
        case '[': {
            // Both are read from the opening character, so they must come before the cursor moves.
            const char close = *m_p == '{' ? '}' : ']';
            const bool isObject = *m_p == '{';
            ++m_p;
            skipSpace();
            if (peek() == close) {
                ++m_p;
                return;
            }
            for (;;) {
                skipSpace();
                if (isObject) {
                    Buffer key;
                    string(key);
                    skipSpace();
                    expect(':');
                    skipSpace();
                }
                value(depth + 1);
                skipSpace();
                if (peek() == ',') {
                    ++m_p;
                    continue;
                }
                expect(close);
                return;
            }
        }
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            // Also reached at the end of the text and on stray characters, which number() refuses
            // as a bad value.
            number(nullptr);
        }
    }

    void literal(const char* word) {
        const std::size_t n = std::strlen(word);
        // The length is tested first so that memcmp does not read past the end. In "truex" the
        // word matches, and the caller then fails on the x.
        if (static_cast<std::size_t>(m_end - m_p) < n || std::memcmp(m_p, word, n) != 0) fail("bad literal");
        m_p += n;
    }

    // A JSON number; integral is set to whether it has neither fraction nor exponent.
    void number(bool* integral) {
        const uint8_t* start = m_p;
        if (peek() == '-') ++m_p;
        // A leading zero stands alone, as JSON demands: for 01 the cursor stops after the 0, and
        // the caller fails on the 1.
        if (peek() == '0') {
            ++m_p;
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9') ++m_p;
        } else {
            fail("bad value");
        }
        bool whole = true;
        if (peek() == '.') {
            whole = false;
            ++m_p;
            // At least one digit must follow the point, so "1." is refused; the exponent below has
            // the same rule.
            if (!(peek() >= '0' && peek() <= '9')) fail("bad number");
            while (peek() >= '0' && peek() <= '9') ++m_p;
        }
        if (peek() == 'e' || peek() == 'E') {
            whole = false;
            ++m_p;
            if (peek() == '+' || peek() == '-') ++m_p;
            if (!(peek() >= '0' && peek() <= '9')) fail("bad number");
            while (peek() >= '0' && peek() <= '9') ++m_p;
        }
        if (integral) *integral = whole;
        if (m_p == start) fail("bad number");
    }

    int64_t integer() {
        const uint8_t* start = m_p;
        bool integral = false;
        number(&integral);
        // Goes by the spelling, not the value: 0.0 and 1e0 are refused although they are whole.
        if (!integral) fail("\"code\" is not an integer");
        const bool negative = *start == '-';
        uint64_t magnitude = 0;
        for (const uint8_t* q = start + (negative ? 1 : 0); q < m_p; ++q) {
            // Tested before multiplying, so that ten times the magnitude plus a digit of up to 9
            // still fits in 64 bits.
            if (magnitude > (std::numeric_limits<uint64_t>::max() - 9) / 10) fail("\"code\" out of range");
            magnitude = magnitude * 10 + (*q - '0');
        }
        // The negative range reaches one further: 9223372036854775808 passes with a minus sign and
        // fails without it.
        const uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
        if (magnitude > limit) fail("\"code\" out of range");
        // Negated while unsigned, because negating the smallest int64_t as a signed value would
        // overflow. For -2 the magnitude is 2 and the result -2.
        return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    }

    unsigned hex4() {
        // All four digits must be present, so the loop can advance without further checks.
        if (m_end - m_p < 4) fail("bad escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const int c = *m_p++;
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= c - '0';
            else if (c >= 'a' && c <= 'f')
                v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v |= c - 'A' + 10;
            else
                fail("bad escape");
        }
        return v;
    }

    // out.size() is the room and n the bytes used. A full buffer is replaced by a larger one,
    // growing from 16 to 48 to 112; the added 16 lets even an empty buffer grow.
    static void put(Buffer& out, std::size_t& n, uint8_t b) {
        if (n == out.size()) {
            Buffer grown(out.size() * 2 + 16);
            std::memcpy(grown.ptr(), out.ptr(), n);
            out = std::move(grown);
        }
        out.ptr()[n++] = b;
    }

    // Writes one to four bytes by size: U+00E9 becomes C3 A9, and U+20AC becomes E2 82 AC.
    // Surrogates must have been dealt with by the caller.
    static void putCodePoint(Buffer& out, std::size_t& n, uint32_t cp) {
        if (cp < 0x80) {
            put(out, n, static_cast<uint8_t>(cp));
        } else if (cp < 0x800) {
            put(out, n, static_cast<uint8_t>(0xC0 | (cp >> 6)));
            put(out, n, static_cast<uint8_t>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            put(out, n, static_cast<uint8_t>(0xE0 | (cp >> 12)));
            put(out, n, static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
            put(out, n, static_cast<uint8_t>(0x80 | (cp & 0x3F)));
        } else {
            put(out, n, static_cast<uint8_t>(0xF0 | (cp >> 18)));
            put(out, n, static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
            put(out, n, static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
            put(out, n, static_cast<uint8_t>(0x80 | (cp & 0x3F)));
        }
    }

    // One raw UTF-8 sequence starting at m_p, copied; invalid sequences fail.
    void utf8(Buffer& out, std::size_t& n) {
        // The caller has checked that at least one byte is left.
        const uint8_t lead = *m_p;
        int extra;
        uint32_t cp;
        if (lead < 0x80) {
            extra = 0;
            cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            cp = lead & 0x07;
        } else {
            fail("text is not UTF-8");
        }
        // The sequence takes extra + 1 bytes including the lead, hence the "less than or equal".
        if (m_end - m_p <= extra) fail("text is not UTF-8");
        for (int i = 1; i <= extra; ++i) {
            if ((m_p[i] & 0xC0) != 0x80) fail("text is not UTF-8");
            cp = (cp << 6) | (m_p[i] & 0x3F);
        }
        static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        // The minimum for each length catches overlong forms: E0 80 80 decodes to 0, below 0x800,
        // and fails. Encoded surrogates such as ED A0 80 fail as well.
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail("text is not UTF-8");
        for (int i = 0; i <= extra; ++i) put(out, n, m_p[i]);
        m_p += extra + 1;
    }

    // A JSON string into out (sized to its content).
    void string(Buffer& out) {
        expect('"');
        // Counts the decoded bytes; until the resize at the end the buffer may be larger than its
        // content.
        std::size_t n = 0;
        out = Buffer(16);
        for (;;) {
            if (m_p >= m_end) fail("unterminated text");
            const uint8_t c = *m_p;
            if (c == '"') {
                ++m_p;
                break;
            }
            // JSON allows these characters only in escaped form.
            if (c < 0x20) fail("control character in a text");
            if (c != '\\') {
                utf8(out, n);
                continue;
            }
            ++m_p;
            if (m_p >= m_end) fail("bad escape");
            const uint8_t e = *m_p++;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                put(out, n, e);
                break;
            case 'b':
                put(out, n, '\b');
                break;
            case 'f':
                put(out, n, '\f');
                break;
            case 'n':
                put(out, n, '\n');
                break;
            case 'r':
                put(out, n, '\r');
                break;
            case 't':
                put(out, n, '\t');
                break;
            case 'u': {
                uint32_t cp = hex4();
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A high surrogate means nothing by itself; the low half must follow directly
                    // as a second escape.
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u') fail("lone surrogate");
                    m_p += 2;
                    const uint32_t low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF) fail("lone surrogate");
                    // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200,
                    // which is U+1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    fail("lone surrogate");
                }
                // An escaped zero is kept as a zero byte, so the content has to be measured by the
                // buffer's size, not up to a terminator.
                putCodePoint(out, n, cp);
                break;
            }
            default:
                fail("bad escape");
            }
        }
        // An empty text ends as a buffer of size 0, and member() still marks such a secret as
        // present.
        out.resize(n);
    }

    const uint8_t* m_p;
    const uint8_t* m_end;
};

}  // namespace

UIReply UIReply::parse(const uint8_t* text, std::size_t length) {
    // Null with length 0 passes this test and then fails in object() for want of an opening brace,
    // also with UIReplyError.
    if (text == nullptr && length != 0) throw UIReplyError("UI host reply: no text");
    return Reader(text, length).object();
}

}  // namespace corvex::pkcs11
