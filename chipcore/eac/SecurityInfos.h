// EF.CardAccess: the SET OF SecurityInfo of a TR-03110 card read into plain records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chipcore/eac/PaceCredential.h"
#include "chipcore/framework-crypto/DHParameter.h"
#include "chipcore/framework-crypto/ECParameter.h"

namespace chipcore::eac {

struct AlgorithmIdentifier {
    std::string algorithm;
    std::vector<uint8_t> parameters;

    AlgorithmIdentifier() = default;
    AlgorithmIdentifier(std::string algorithm, std::vector<uint8_t> parameters)
        : algorithm(std::move(algorithm)), parameters(std::move(parameters)) {}
    // The number as its four octets, least significant first.
    AlgorithmIdentifier(std::string algorithm, int32_t value);
};

struct PACEDomainParameterInfo {
    std::string protocol;
    AlgorithmIdentifier domainParameter;
    int32_t parameterId = 0;
};

struct PACEInfo {
    std::string protocol;
    int32_t version = 0;
    int32_t parameterId = 0;

    bool isGenericMapping() const;
    bool isIntegratedMapping() const;
    bool isDH() const;
    bool isECDH() const;
};

struct PACESecurityInfo : PACEInfo {
    std::optional<PACEDomainParameterInfo> domainParameterInfo;
};

struct ChipAuthenticationDomainParameterInfo {
    std::string protocol;
    AlgorithmIdentifier domainParameter;
    int32_t keyId = -1;
};

struct ChipAuthenticationInfo {
    std::string protocol;
    int32_t version = 0;
    int32_t keyId = -1;
};

struct ChipAuthenticationPublicKeyInfo {
    std::string protocol;
    std::string algorithm;
    std::vector<uint8_t> publicKey;
    int32_t keyId = -1;
    crypto::ECParameter ecParameter;
    crypto::DHParameter dhParameter;
};

struct PasswordInfo {
    std::string protocol;
    int32_t pwdId = 0;
    int32_t minLength = 4;
    int32_t maxLength = 8;
    int32_t storedLength = 8;
    uint64_t pwdFlags = 0;
    int32_t pwdType = 1;

    PasswordInfo() = default;
    PasswordInfo(std::string protocol, int32_t pwdId) : protocol(std::move(protocol)), pwdId(pwdId) {}
};

struct CardInfo {
    std::string url;
    std::string second;
    std::string third;
};

struct SecurityInfos {
    std::vector<PACESecurityInfo> paceInfos;
    std::vector<ChipAuthenticationInfo> chipAuthenticationInfos;
    std::vector<ChipAuthenticationDomainParameterInfo> chipAuthenticationDomainParameterInfos;
    std::vector<ChipAuthenticationPublicKeyInfo> chipAuthenticationPublicKeyInfos;
    std::map<PaceCredential, PasswordInfo> passwordInfos;
    bool terminalAuthentication = false;
    std::optional<CardInfo> cardInfo;
};

// Never throws for card data: input that is no SET OF SecurityInfo gives the empty
// record, and an entry that does not decode (an INTEGER of five or more octets, bad
// domain parameters, an unknown key algorithm) is left out while the others stay.
SecurityInfos parseEfSecurityInfos(std::vector<uint8_t> content);

// An INTEGER's content octets as a signed 32-bit value: none give 0, one to four are
// sign-extended; five or more throw SNACC::SnaccException ("integer is too big for
// conversion to type").
int32_t toInteger(const uint8_t* content, std::size_t length);

}  // namespace chipcore::eac
