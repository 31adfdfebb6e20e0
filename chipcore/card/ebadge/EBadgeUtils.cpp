#include "chipcore/card/ebadge/EBadgeUtils.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <mutex>

#include "chipcore/core/Base64.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/core/FileSystem.h"
#include "chipcore/core/IntBuffer.h"
#include "chipcore/core/Logger.h"
#include "chipcore/framework-crypto/Cose.h"
#include "chipcore/framework-crypto/CurveDB.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/PasswordHash.h"
#include "chipcore/framework-crypto/SecureRandom.h"

namespace chipcore::ebadge {

using json = nlohmann::json;

namespace {

constexpr char kCurve[] = "secp384r1";
constexpr char kTimeFormat[] = "%Y-%m-%dT%H:%M:%SZ";
constexpr std::size_t kHashHexLength = 64;
// A PKCS#8 P-384 key is some 200 bytes; anything far larger is not one.
constexpr int64_t kMaxKeyFileSize = 16 * 1024;

std::mutex& keyMutex() {
    static std::mutex m;
    return m;
}
std::string& keyPath() {
    static std::string path;
    return path;
}

// The DER inside a PEM "PRIVATE KEY" block, or the bytes as they are when there is no block.
core::IntBuffer<uint8_t> pkcs8Der(const core::IntBuffer<uint8_t>& file) {
    static const std::string begin = "-----BEGIN PRIVATE KEY-----";
    static const std::string end = "-----END PRIVATE KEY-----";
    const auto* first = reinterpret_cast<const char*>(file.ptr());
    const std::string_view text(first, file.size());
    const std::size_t b = text.find(begin);
    if (b == std::string_view::npos) return file;
    const std::size_t e = text.find(end, b + begin.size());
    if (e == std::string_view::npos) return {};
    std::vector<uint8_t> base64;
    for (std::size_t i = b + begin.size(); i < e; ++i)
        if (!std::isspace(static_cast<unsigned char>(text[i]))) base64.push_back(static_cast<uint8_t>(text[i]));
    core::IntBuffer<uint8_t> der(core::Base64::decode(base64));
    core::secureErase(base64);
    return der;
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, kTimeFormat, &tm);
    return std::string(text, n);
}

// The payload of a verified record as JSON; throws the JSON library's errors.
bool verifiedPayload(const std::vector<uint8_t>& record, json& out, core::Logger* logger) {
    std::vector<uint8_t> payload;
    if (!checkIntegrity(record, payload, logger)) return false;
    out = json::parse(payload.begin(), payload.end(), nullptr, true, false);
    return true;
}

std::string hashHex(const uint8_t* pin, std::size_t length, const std::string& salt) {
    std::string password(reinterpret_cast<const char*>(pin), length);
    const auto hash = crypto::PasswordHash(crypto::PasswordHash::SHA256)
                          .generateSecret(std::move(password), std::vector<uint8_t>(salt.begin(), salt.end()),
                                          32, kPinHashIterations);
    // The password was moved into the derivation, which wipes it.
    if (hash.size() != 32) return {};
    return core::hexToString(hash);
}

}  // namespace

void setHistoryKeyFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(keyMutex());
    keyPath() = path;
}

std::string historyKeyFile() {
    std::lock_guard<std::mutex> lock(keyMutex());
    return keyPath();
}

std::unique_ptr<crypto::ECKey> getPrivateKey(core::Logger* logger) {
    const std::string path = historyKeyFile();
    if (path.empty()) return nullptr;
    if (!crypto::CurveDB::lookup(kCurve)) return nullptr;
    const int64_t size = core::FileSystem::fileSize(path);
    if (size <= 0 || size > kMaxKeyFileSize) {
        core::Logger::error(logger, "PIN history key file %s cannot be used", path.c_str());
        return nullptr;
    }
    core::IntBuffer<uint8_t> file;
    if (!core::FileSystem::readFile(path, file)) {
        core::Logger::error(logger, "PIN history key file %s cannot be read", path.c_str());
        return nullptr;
    }
    std::unique_ptr<crypto::ECKey> key = crypto::ECKey::importKey(pkcs8Der(file));
    if (!key || key->empty() || key->curveName() != kCurve || key->getS().empty()) {
        core::Logger::error(logger, "PIN history key file %s holds no P-384 private key", path.c_str());
        return nullptr;
    }
    return key;
}

std::vector<uint8_t> sign(const std::string& text, core::Logger* logger) {
    const auto key = getPrivateKey(logger);
    if (!key) return {};
    return cose::sign(kHistoryKeyId, *key, text);
}

std::vector<uint8_t> PIN_HISTORY_INITIAL_VALUE(core::Logger* logger) { return sign(R"({"phd":{"lu":"","ph":[]}})", logger); }

bool checkIntegrity(const std::vector<uint8_t>& record, std::vector<uint8_t>& payload, core::Logger* logger) {
    const auto key = getPrivateKey(logger);
    if (!key || record.empty()) return false;
    std::vector<uint8_t> verified;
    if (!cose::verify(*key, record, verified) || verified.empty()) return false;
    payload = std::move(verified);
    return true;
}

bool isNewPin(const std::vector<uint8_t>& record, bool& newCard) {
    try {
        const json status = json::from_cbor(record, true, true, json::cbor_tag_handler_t::error);
        const json& flag = status.at("csd").at("nc");
        if (!flag.is_boolean()) return false;
        newCard = flag.get<bool>();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<uint8_t> updateCardStatus(bool newCard) {
    json status;
    status["csd"]["nc"] = newCard;
    return json::to_cbor(status);
}

bool getLastPinUpdate(const std::vector<uint8_t>& record, std::string& lastUpdate, core::Logger* logger) {
    try {
        json history;
        if (!verifiedPayload(record, history, logger)) return false;
        const json& lu = history.at("phd").at("lu");
        if (!lu.is_string()) return false;
        lastUpdate = lu.get<std::string>();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool isPinExpired(const std::string& lastUpdate, uint32_t days, bool& expired) {
    std::tm tm{};
    const char* end = strptime(lastUpdate.c_str(), kTimeFormat, &tm);
    if (!end || *end != '\0') return false;
    const std::time_t changed = timegm(&tm);
    if (changed == static_cast<std::time_t>(-1)) return false;
    const std::time_t now = std::time(nullptr);
    expired = days != 0 && changed + static_cast<std::time_t>(days) * 86400 < now;
    return true;
}

bool isPinAlreadyUsed(const std::vector<uint8_t>& record, crypto::SecureBuffer* pin, std::size_t depth,
                      uint32_t& count, core::Logger* logger) {
    count = 0;
    if (!pin) return true;
    try {
        json history;
        if (!verifiedPayload(record, history, logger)) return false;
        const json list = history.at("phd").value("ph", json());
        const std::size_t n = list.size();
        if (n != 0 && !list.is_array()) return false;
        core::IntBuffer<uint8_t> value;
        if (pin->getSize() != 0 && !pin->getValue(value)) return false;
        for (std::size_t i = 0; i < std::min(n, depth); ++i) {
            const std::string& entry = list.at(i).get_ref<const std::string&>();
            if (entry.size() <= kSaltLength || value.empty()) continue;
            const std::string stored = entry.substr(kSaltLength);
            const std::string computed = hashHex(value.ptr(), value.size(), entry.substr(0, kSaltLength));
            if (!computed.empty() && computed.size() == stored.size() &&
                CRYPTO_memcmp(computed.data(), stored.data(), stored.size()) == 0) {
                count = static_cast<uint32_t>(n);
                return true;
            }
        }
        return true;
    } catch (const std::exception&) {
        count = 0;
        return false;
    }
}

json getPinHistory(const std::vector<uint8_t>& record, core::Logger* logger) {
    try {
        json history;
        if (record.empty() || !verifiedPayload(record, history, logger)) return json::object();
        return history.at("phd").value("ph", json());
    } catch (const std::exception&) {
        return json::object();
    }
}

std::vector<uint8_t> updatePinHistory(const std::vector<uint8_t>& oldRecord, crypto::SecureBuffer* pin,
                                      std::size_t depth, core::Logger* logger) {
    try {
        const json old = getPinHistory(oldRecord, logger);
        // A list that is not one of stored entries is dropped like a record that does not verify.
        const bool entries =
            old.is_array() && std::all_of(old.begin(), old.end(), [](const json& e) { return e.is_string(); });
        json list;  // null
        if (pin && entries && !old.empty()) {
            const std::size_t m = std::min(old.size() + 1, depth);
            for (std::size_t i = 1; i < m; ++i) list[i] = old[i - 1];
        }
        json history;
        history["phd"]["lu"] = utcNow();
        if (pin && pin->getSize() != 0) {
            core::IntBuffer<uint8_t> value;
            if (!pin->getValue(value)) return {};
            const std::string salt = crypto::SecureRandom::generateRandomString(kSaltLength);
            const std::string hash = hashHex(value.ptr(), value.size(), salt);
            if (hash.empty()) return {};
            list[0] = salt + hash;
        }
        history["phd"]["ph"] = list;
        return sign(history.dump(), logger);
    } catch (const std::exception& e) {
        core::Logger::error(logger, "PIN history record cannot be built: %s", e.what());
        return {};
    }
}

uint8_t checkPinPolicy(crypto::SecureBuffer* pin, uint8_t policy) {
    if (!pin || pin->getSize() == 0) return 0;
    core::IntBuffer<uint8_t> value;
    if (!pin->getValue(value) || value.empty()) return 0;
    std::size_t counted = 0;
    bool upper = false, lower = false, digit = false, other = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const uint8_t b = value.ptr()[i];
        if (b == 0xFF) continue;
        ++counted;
        if (std::isupper(b)) upper = true;
        if (std::islower(b)) lower = true;
        if (std::isdigit(b)) digit = true;
        if (!std::isalnum(b)) other = true;
    }
    uint8_t broken = 0;
    if (counted < (policy & 0x0F)) broken |= 0x01;
    if ((policy & 0x10) && !upper) broken |= 0x02;
    if ((policy & 0x20) && !lower) broken |= 0x04;
    if ((policy & 0x40) && !digit) broken |= 0x08;
    if ((policy & 0x80) && !other) broken |= 0x10;
    return broken;
}

std::string pinHashEntry(const uint8_t* pin, std::size_t length, const std::string& salt) {
    return salt + hashHex(pin, length, salt);
}

}  // namespace chipcore::ebadge
