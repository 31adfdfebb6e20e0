// Records of the shared cache: one global record per machine (per user) and
// one record per reader, written in cereal's binary layout, which every
// process reading the same segments must agree on.
#pragma once

#include <cereal/types/string.hpp>
#include <cereal/types/unordered_map.hpp>
#include <cereal/types/vector.hpp>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::cache {

// A secret as (enciphered bytes, clear length). n clear bytes are held as
// (n & ~15) + 16 enciphered bytes; an empty value as no bytes and length 0.
struct ProtectedValue {
    std::vector<uint8_t> data;
    uint32_t length = 0;

    bool empty() const { return data.empty(); }
    // Whether the pair has the shape every writer gives it.
    bool wellFormed() const { return length == 0 ? data.empty() : data.size() == (length & ~15u) + 16u; }

    // Protects `value` into a new pair; false when the protection fails.
    static bool protect(const std::vector<uint8_t>& value, ProtectedValue& out);
    // The clear value; false when deciphering fails or does not give `length` bytes.
    bool unprotect(std::vector<uint8_t>& out) const;

    template <class Archive>
    void save(Archive& ar) const {
        ar(data, length);
    }
};

struct SMInfo {
    bool smOn = false;
    int32_t encKeyType = 0;
    int32_t macKeyType = 0;
    ProtectedValue encKey;
    ProtectedValue macKey;
    ProtectedValue ssc;
    ProtectedValue mcv;
};

struct ReaderCacheInfo {
    int32_t version = 0;
    std::string readerName;
    uint32_t cardType = 0;
    uint32_t cardProfile = 0;
    std::vector<uint8_t> aid;
    SMInfo smInfo;
    bool enteringCredential = false;
    std::vector<uint8_t> lastUpdate;
    std::unordered_map<std::string, ProtectedValue> dataObjects;
    std::unordered_map<std::string, ProtectedValue> credentials;

    template <class Archive>
    void save(Archive& ar) const {
        ar(version, readerName, cardType, cardProfile, aid, smInfo.smOn, smInfo.encKeyType, smInfo.encKey,
           smInfo.macKeyType, smInfo.macKey, smInfo.ssc, smInfo.mcv, enteringCredential, lastUpdate,
           dataObjects, credentials);
    }
};

struct GlobalCacheInfo {
    int32_t version = 0;
    uint64_t uid = 0;
    std::unordered_map<std::string, std::vector<uint8_t>> readers;

    template <class Archive>
    void save(Archive& ar) const {
        ar(version, uid, readers);
    }
};

}  // namespace chipcore::cache
