/*
 * Signs and verifies COSE_Sign1 messages, a CBOR format, with ES384 on a P-384 key. Signing
 * encodes the protected header, signs it together with the payload, and packs header, key
 * identifier, payload and signature into a tagged array. Verifying checks the structure of the raw
 * bytes before decoding them, rebuilds the signed bytes through the same helper and hands out the
 * payload only if the signature holds. Failures appear as an empty vector or false.
 */
#include "chipcore/framework-crypto/Cose.h"

#include <cbor.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/src/openssl/OsslContext.h"

namespace chipcore::cose {

namespace {

// Numbers set by the COSE standard: tag 18 marks a COSE_Sign1 message, header label 1 holds the
// algorithm, label 4 the key identifier, and -35 stands for ES384.
constexpr uint64_t kSign1Tag = 18;
constexpr int kAlgorithmLabel = 1;
constexpr int kKeyIdLabel = 4;
constexpr int kEs384 = -35;
// Bytes in one signature half: 384 bits / 8.
constexpr size_t kCoordinate = 48;
// Limits what sign returns; verify does not apply it.
constexpr size_t kMaxMessage = 2048;

// An Item owns one reference. cbor_decref frees the CBOR item when the last reference goes, so
// containers and Items can share one.
struct ItemDeleter {
    void operator()(cbor_item_t* item) const {
        if (item) cbor_decref(&item);
    }
};
using Item = std::unique_ptr<cbor_item_t, ItemDeleter>;

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Both entry points test this first, as the fixed 48-byte halves fit this curve.
bool isP384(const crypto::ECKey& key) {
    return !key.empty() && key.curveName() == "secp384r1";
}

// libcbor allocates the buffer with malloc, hence the plain free. Length 0 means failure and gives
// an empty vector.
std::vector<uint8_t> serialize(const cbor_item_t* item) {
    unsigned char* buffer = nullptr;
    size_t capacity = 0;
    size_t length = cbor_serialize_alloc(item, &buffer, &capacity);
    std::vector<uint8_t> out;
    if (buffer && length) out.assign(buffer, buffer + length);
    free(buffer);
    return out;
}

Item bytes(const std::vector<uint8_t>& data) {
    return Item(cbor_build_bytestring(data.data(), data.size()));
}

// The array takes its own reference and the Item drops its one on return, leaving the array as
// owner. A null item gives false, so callers can nest builders without checking them.
bool push(cbor_item_t* array, Item item) {
    return item && cbor_array_push(array, item.get());
}

// {1: -35}
std::vector<uint8_t> protectedHeader() {
    Item map(cbor_new_definite_map(1));
    if (!map) return {};
    // CBOR stores a negative number n as -1 - n, so -35 is built from 34.
    Item key(cbor_build_uint8(kAlgorithmLabel)), value(cbor_build_negint8(static_cast<uint8_t>(-1 - kEs384)));
    if (!key || !value || !cbor_map_add(map.get(), cbor_pair{key.get(), value.get()})) return {};
    return serialize(map.get());
}

// ["Signature1", protected, external_aad (empty), payload]
std::vector<uint8_t> toBeSigned(const std::vector<uint8_t>& header, const std::vector<uint8_t>& payload) {
    // The header goes in as finished bytes. When verifying, these are the received ones, so
    // another encoder's choices do not change what is checked.
    Item array(cbor_new_definite_array(4));
    if (!array || !push(array.get(), Item(cbor_build_string("Signature1"))) ||
        !push(array.get(), bytes(header)) || !push(array.get(), bytes({})) ||
        !push(array.get(), bytes(payload)))
        return {};
    return serialize(array.get());
}

// ECDSA-SHA384 as r || s, each 48 bytes.
std::vector<uint8_t> es384Sign(EVP_PKEY* key, const std::vector<uint8_t>& data) {
    const EVP_MD* md = crypto::OsslContext::instance().md("SHA2-384");
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    size_t length = 0;
    std::vector<uint8_t> der;
    std::vector<uint8_t> out;
    // The first EVP_DigestSign call has no output and just reports the largest possible size. The
    // second sets the actual length, which may be shorter since DER drops leading zeros.
    if (!md || !ctx ||
        EVP_DigestSignInit_ex(ctx.get(), nullptr, EVP_MD_get0_name(md),
                              crypto::OsslContext::instance().libctx(), nullptr, key, nullptr) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1)
        return out;
    der.resize(length);
    if (EVP_DigestSign(ctx.get(), der.data(), &length, data.data(), data.size()) != 1) return out;
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length));
    if (!sig) return out;
    out.resize(2 * kCoordinate);
    // Pads on the left to a fixed width: an r of 47 bytes gets one zero in front. Without that the
    // reader could not split the signature at byte 48.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data(), kCoordinate) != static_cast<int>(kCoordinate) ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + kCoordinate, kCoordinate) !=
            static_cast<int>(kCoordinate))
        out.clear();
    ECDSA_SIG_free(sig);
    return out;
}

// Turns r || s back into DER, the form EVP_DigestVerify expects for ECDSA.
bool es384Verify(EVP_PKEY* key, const std::vector<uint8_t>& data, const uint8_t* rs, size_t length) {
    if (length != 2 * kCoordinate) return false;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(rs, kCoordinate, nullptr);
    BIGNUM* s = BN_bin2bn(rs + kCoordinate, kCoordinate, nullptr);
    // On success sig takes over r and s, so they are freed separately just on this failure path;
    // the free functions accept null.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        return false;
    }
    unsigned char* der = nullptr;
    int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    if (derLength <= 0) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    bool ok = ctx &&
              EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA2-384",
                                      crypto::OsslContext::instance().libctx(), nullptr, key, nullptr) == 1 &&
              EVP_DigestVerify(ctx.get(), der, static_cast<size_t>(derLength), data.data(), data.size()) == 1;
    OPENSSL_free(der);
    return ok;
}

// Any other item, and also a byte string sent in chunks, gives an empty vector.
std::vector<uint8_t> bytesOf(const cbor_item_t* item) {
    if (!item || !cbor_isa_bytestring(item) || !cbor_bytestring_is_definite(item)) return {};
    const unsigned char* data = cbor_bytestring_handle(item);
    return std::vector<uint8_t>(data, data + cbor_bytestring_length(item));
}

// The integer value of a CBOR integer item, if it fits.
bool intOf(const cbor_item_t* item, int64_t& value) {
    if (cbor_isa_uint(item)) {
        uint64_t v = cbor_get_int(item);
        if (v > INT64_MAX) return false;
        value = static_cast<int64_t>(v);
        return true;
    }
    if (cbor_isa_negint(item)) {
        uint64_t v = cbor_get_int(item);
        // The largest value let through, INT64_MAX, becomes -1 - INT64_MAX, which is exactly
        // INT64_MIN, so the subtraction cannot overflow.
        if (v > INT64_MAX) return false;
        value = -1 - static_cast<int64_t>(v);
        return true;
    }
    return false;
}

// Whether [p, end) starts with one definite-length CBOR item, at most 16
// levels deep, whose every length and count fits in the bytes that follow:
// libcbor 0.8 allocates an array or map for its declared count before it
// reads a single element, so a few bytes could ask for gigabytes.
bool boundedItem(const uint8_t*& p, const uint8_t* end, int depth) {
    if (depth > 16 || p >= end) return false;
    // The top three bits give the type and the low five the value or its size: 0x84 is type 4, an
    // array, with 4 elements.
    const uint8_t major = *p >> 5, info = *p & 0x1F;
    ++p;
    uint64_t value = info;
    if (info >= 24) {
        if (info > 27) return false;  // indefinite lengths and reserved values
        // Codes 24, 25, 26 and 27 mean 1, 2, 4 and 8 following bytes, highest byte first.
        const size_t n = size_t{1} << (info - 24);
        if (static_cast<size_t>(end - p) < n) return false;
        value = 0;
        for (size_t i = 0; i < n; ++i) value = (value << 8) | *p++;
    }
    const auto left = static_cast<uint64_t>(end - p);
    switch (major) {
        case 2:
        case 3:
            if (value > left) return false;
            p += value;
            return true;
        case 4:
        case 5: {
            const uint64_t items = major == 5 ? 2 : 1;
            // An element takes at least one byte and a map entry two. Dividing the remaining bytes
            // avoids overflow in value * items: with 5 bytes left, a map may declare at most 2
            // entries.
            if (value > left / items) return false;
            for (uint64_t i = 0; i < value * items; ++i)
                if (!boundedItem(p, end, depth + 1)) return false;
            return true;
        }
        // A tag is followed by exactly one item, which counts as a level deeper.
        case 6:
            return boundedItem(p, end, depth + 1);
        // Integers and simple values, floats included, end with the bytes already read.
        default:
            return true;
    }
}

// The item must fill the input exactly; trailing bytes are refused.
bool boundedMessage(const uint8_t* data, size_t size) {
    const uint8_t* p = data;
    return boundedItem(p, data + size, 0) && p == data + size;
}

// The protected header must name ES384 and nothing we do not understand
// as critical.
bool protectedIsEs384(const std::vector<uint8_t>& header) {
    if (header.empty() || !boundedMessage(header.data(), header.size())) return false;
    cbor_load_result result;
    Item map(cbor_load(header.data(), header.size(), &result));
    if (!map || result.error.code != CBOR_ERR_NONE || result.read != header.size() ||
        !cbor_isa_map(map.get()))
        return false;
    bool es384 = false;
    cbor_pair* pairs = cbor_map_handle(map.get());
    for (size_t i = 0; i < cbor_map_size(map.get()); ++i) {
        int64_t label = 0, value = 0;
        // Labels may also be text; those are skipped.
        if (!intOf(pairs[i].key, label)) continue;
        if (label == 2) return false;  // critical parameters
        if (label == kAlgorithmLabel) es384 = intOf(pairs[i].value, value) && value == kEs384;
    }
    return es384;
}

}  // namespace

// Returns the encoded message, or an empty vector when the key is not P-384, a step fails or the
// result exceeds kMaxMessage.
std::vector<uint8_t> sign(const std::string& keyId, const crypto::ECKey& key, const std::string& payload) {
    if (!isP384(key)) return {};
    // Going through c_str cuts both strings at the first zero byte, so a payload of "ab", zero,
    // "cd" is signed as "ab".
    const std::string kid(keyId.c_str());
    const std::string text(payload.c_str());
    std::vector<uint8_t> body(text.begin(), text.end());
    std::vector<uint8_t> header = protectedHeader();
    std::vector<uint8_t> tbs = toBeSigned(header, body);
    if (header.empty() || tbs.empty()) return {};
    std::vector<uint8_t> signature = es384Sign(key.evpKey(), tbs);
    // Empties OpenSSL's error queue for this thread, so leftovers from here are not taken for
    // errors of a later call.
    ERR_clear_error();
    if (signature.empty()) return {};

    // No key identifier, no entry.
    Item unprotected(cbor_new_definite_map(kid.empty() ? 0 : 1));
    if (!unprotected) return {};
    if (!kid.empty()) {
        Item label(cbor_build_uint8(kKeyIdLabel));
        Item kidBytes = bytes(std::vector<uint8_t>(kid.begin(), kid.end()));
        if (!label || !kidBytes || !cbor_map_add(unprotected.get(), cbor_pair{label.get(), kidBytes.get()}))
            return {};
    }
    Item array(cbor_new_definite_array(4));
    // The unprotected map sits outside the signed bytes, so the key identifier is a hint for
    // finding the key and not something the signature vouches for.
    if (!array || !push(array.get(), bytes(header)) || !cbor_array_push(array.get(), unprotected.get()) ||
        !push(array.get(), bytes(body)) || !push(array.get(), bytes(signature)))
        return {};
    Item tagged(cbor_new_tag(kSign1Tag));
    if (!tagged) return {};
    cbor_tag_set_item(tagged.get(), array.get());
    std::vector<uint8_t> message = serialize(tagged.get());
    if (message.size() > kMaxMessage) return {};
    return message;
}

// Leaves payload untouched unless it returns true.
bool verify(const crypto::ECKey& key, const std::vector<uint8_t>& message, std::vector<uint8_t>& payload) {
    if (!isP384(key) || message.empty()) return false;
    // Tag 18 in its one-byte form: the decoder of libcbor 0.8 refuses the
    // short forms of tags 6 to 20, so that byte is read here.
    const size_t offset = message[0] == 0xD2 ? 1 : 0;
    if (!boundedMessage(message.data() + offset, message.size() - offset)) return false;
    cbor_load_result result;
    Item root(cbor_load(message.data() + offset, message.size() - offset, &result));
    if (!root || result.error.code != CBOR_ERR_NONE || result.read != message.size() - offset) return false;
    Item array;
    // Handles tag 18 in a longer encoding, which the decoder does accept. With the one-byte form
    // already skipped, a second tag is not unwrapped and fails the array test.
    if (offset == 0 && cbor_isa_tag(root.get())) {
        if (cbor_tag_value(root.get()) != kSign1Tag) return false;
        array.reset(cbor_tag_item(root.get()));
    } else {
        // A bare array without a tag is accepted too. The extra reference lets root and array each
        // release their own.
        array.reset(cbor_incref(root.get()));
    }
    if (!array || !cbor_isa_array(array.get()) || cbor_array_size(array.get()) != 4) return false;
    // These pointers are borrowed from the array, in the order protected header, unprotected map,
    // payload, signature.
    cbor_item_t** items = cbor_array_handle(array.get());
    if (!cbor_isa_bytestring(items[0]) || !cbor_isa_map(items[1]) || !cbor_isa_bytestring(items[2]) ||
        !cbor_isa_bytestring(items[3]))
        return false;
    std::vector<uint8_t> header = bytesOf(items[0]);
    std::vector<uint8_t> body = bytesOf(items[2]);
    std::vector<uint8_t> signature = bytesOf(items[3]);
    // An empty payload is refused, which also covers a payload in chunks, since bytesOf returns
    // nothing for it.
    if (!protectedIsEs384(header) || body.empty()) return false;
    std::vector<uint8_t> tbs = toBeSigned(header, body);
    bool ok = !tbs.empty() && es384Verify(key.evpKey(), tbs, signature.data(), signature.size());
    ERR_clear_error();
    if (ok) payload = std::move(body);
    return ok;
}

}  // namespace chipcore::cose
