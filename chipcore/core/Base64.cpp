#include "chipcore/core/Base64.h"

namespace chipcore::core {

const std::string Base64::base64_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

// Position in the alphabet, or -1 for '=' and every foreign character.
int position(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

template <typename Out>
void decodeInto(const unsigned char* in, std::size_t n, Out& out) {
    out.reserve(n / 4 * 3 + 2);
    int p[4];
    int k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int v = position(in[i]);
        if (v < 0) break;
        p[k++] = v;
        if (k == 4) {
            out.push_back(static_cast<typename Out::value_type>((p[0] << 2) | (p[1] >> 4)));
            out.push_back(static_cast<typename Out::value_type>(((p[1] & 0x0F) << 4) | (p[2] >> 2)));
            out.push_back(static_cast<typename Out::value_type>(((p[2] & 0x03) << 6) | p[3]));
            k = 0;
        }
    }
    if (k >= 2) out.push_back(static_cast<typename Out::value_type>((p[0] << 2) | (p[1] >> 4)));
    if (k == 3) out.push_back(static_cast<typename Out::value_type>(((p[1] & 0x0F) << 4) | (p[2] >> 2)));
}

}  // namespace

std::string Base64::encode(const uint8_t* data, std::size_t len) {
    std::string out;
    if (!data || !len) return out;
    out.reserve((len + 2) / 3 * 4);
    const char* a = base64_chars.data();
    std::size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        const uint8_t b0 = data[i], b1 = data[i + 1], b2 = data[i + 2];
        out.push_back(a[b0 >> 2]);
        out.push_back(a[((b0 & 0x03) << 4) | (b1 >> 4)]);
        out.push_back(a[((b1 & 0x0F) << 2) | (b2 >> 6)]);
        out.push_back(a[b2 & 0x3F]);
    }
    const std::size_t rest = len - i;
    if (rest) {
        const uint8_t b0 = data[i], b1 = rest == 2 ? data[i + 1] : 0;
        out.push_back(a[b0 >> 2]);
        out.push_back(a[((b0 & 0x03) << 4) | (b1 >> 4)]);
        if (rest == 2) {
            out.push_back(a[(b1 & 0x0F) << 2]);
            out.push_back('=');
        } else {
            out.append("==");
        }
    }
    return out;
}

std::string Base64::encode(const std::string& text) {
    return encode(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::vector<uint8_t> Base64::encode(const std::vector<uint8_t>& data) {
    const std::string s = encode(data.data(), data.size());
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::string Base64::decode(const std::string& text) {
    std::string out;
    decodeInto(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
    return out;
}

std::vector<uint8_t> Base64::decode(const std::vector<uint8_t>& text) {
    std::vector<uint8_t> out;
    decodeInto(text.data(), text.size(), out);
    return out;
}

IntBuffer<uint8_t> toByteBuffer(const std::string& base64Text, bool) {
    IntBuffer<uint8_t> out;
    std::vector<uint8_t> plain;
    decodeInto(reinterpret_cast<const unsigned char*>(base64Text.data()), base64Text.size(), plain);
    out.moveFrom(std::move(plain));
    return out;
}

}  // namespace chipcore::core
