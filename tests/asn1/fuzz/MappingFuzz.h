// Runs one input, as the content of every kind of directory file, through the
// helpers that read card bytes into the data model and rebuild directory
// files. Shared by the libFuzzer target and the corpus replay test. The only
// exceptions the helpers may raise on card bytes are the runtime's decode
// errors; anything else reaches the fuzzer as a crash.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "chipcore/asn1/ApplicationMecanismHelper.h"
#include "chipcore/asn1/ApplicationTemplateHelper.h"
#include "chipcore/asn1/Asn1Decode.h"
#include "chipcore/asn1/Asn1Helper.h"
#include "chipcore/asn1/AuthenticationObjectHelpher.h"
#include "chipcore/asn1/CertificateObjectHelpher.h"
#include "chipcore/asn1/DataContainerObjectHelper.h"
#include "chipcore/asn1/FileSystemHelper.h"
#include "chipcore/asn1/CiaInfoHelpher.h"
#include "chipcore/asn1/P15Helper.h"
#include "chipcore/asn1/PrivateKeyObjectHelper.h"
#include "chipcore/asn1/PublicKeyObjectHelper.h"
#include "chipcore/asn1/SecretKeyObjectHelper.h"

namespace mapfuzz {

using Bytes = std::vector<uint8_t>;
namespace a = chipcore::asn1;
namespace dm = chipcore::datamodel;

template <class F>
void guarded(F&& f) {
    try {
        f();
    } catch (const SNACC::SnaccException&) {
    }
}

inline void aod(const Bytes& in) {
    a::AuthIdMap authIds;
    a::SecurityEnvMap environments;
    a::AuthenticationObjectHelpher::fillAuthIdMap(in, authIds, environments);
    dm::CredentialVector credentials = a::AuthenticationObjectHelpher::toCredentials(in, authIds, environments, {});
    for (auto& c : credentials) {
        c->setLifeCycleSate(dm::LifeCycleState::State3);
        a::AuthenticationObjectHelpher::updateAOD(in, *c, std::bitset<3>("111"));
        a::AuthenticationObjectHelpher::updateAOD(in, c.get(), {{1, dm::Credential::eBioType::Fingerprint,
                                                                 dm::Credential::eBioSubType::LeftIndex}});
    }
}

inline void tokenInfo(const Bytes& in) {
    Bytes time;
    dm::CardPath path;
    a::CiaInfoHelpher::getLastUpdate(in, time, path);
    a::CiaInfoHelpher::updateLastUpdate(in, time, path);
    // The input as the time a file of the card holds, which the next marker must pass.
    a::CiaInfoHelpher::updateLastUpdate(in, time, path, in);
    a::CiaInfoHelpher::nextUpdateTime(in);
    a::CiaInfoHelpher::isLoginRequired(in);
    a::CiaInfoHelpher::getSerialNumber(in);
    guarded([&] { a::CiaInfoHelpher::getPreferredLanguage(in); });
    guarded([&] { a::CiaInfoHelpher::updateLabel(in, "Label ✓"); });
    guarded([&] {
        chipcore::iso7816_15::CIAInfo info;
        a::detail::decode(info, in);
        a::ApplicationMecanismHelper::toMechanismList(info, 521, 4096);
        a::ApplicationMecanismHelper::toMapReferenceAlgorithm(info.supportedAlgorithms);
        a::ApplicationMecanismHelper::toMapAlgorithmReference(info.supportedAlgorithms);
    });
}

// Reads the input as every kind of object directory and writes back what was read;
// a write may refuse an object by exception, never crash.
inline void objects(const Bytes& in) {
    const dm::CardPath app{{{0x3F, 0x00}, {0x50, 0x15}}, 0};
    const std::map<unsigned, dm::CryptoMechanism> refs = {{1, dm::CryptoMechanism::Ecdsa}};
    const dm::CredentialMap none;
    auto write = [](auto f) {
        try {
            f();
        } catch (const SNACC::SnaccException&) {
        } catch (const std::bad_cast&) {
        }
    };
    guarded([&] {
        for (auto& k : a::PrivateKeyObjectHelper::toPrivateKeys(in, app, refs, nullptr))
            write([&] { a::PrivateKeyObjectHelper::toVector(*k, app, refs, none); });
    });
    guarded([&] {
        for (auto& k : a::PublicKeyObjectHelper::toPublicKeys(in, app, refs, nullptr))
            write([&] { a::PublicKeyObjectHelper::toVector(*k, app, refs, none); });
    });
    guarded([&] {
        for (auto& k : a::SecretKeyObjectHelper::toSecretKeys(in, app, refs, nullptr))
            write([&] { a::SecretKeyObjectHelper::toVector(*k, app, refs, none); });
    });
    guarded([&] {
        for (auto& c : a::CertificateObjectHelpher::toCertificates(in, app, nullptr))
            write([&] { a::CertificateObjectHelpher::toVector(*c, app, none); });
    });
    guarded([&] {
        for (auto& o : a::DataContainerObjectHelper::toDataObjects(in, app, nullptr))
            write([&] { a::DataContainerObjectHelper::toVector(*o, app, none); });
    });
    guarded([&] {
        dm::Directory root("root", 0x3F00);
        a::FileSystemHelper::toFileSystem(in, &root);
        a::FileSystemHelper::toFileSystem(&root);
    });
    guarded([&] { a::FileSystemHelper::fromKSPDataValue(in); });
}

inline void runAll(std::span<const uint8_t> data) {
    const Bytes in(data.begin(), data.end());
    guarded([&] { a::ApplicationTemplateHelper::toApplications(in, false); });
    guarded([&] { aod(in); });
    tokenInfo(in);
    objects(in);
    const SNACC::AsnBuf buf(reinterpret_cast<const char*>(in.data()), in.size());
    guarded([&] { a::Asn1Helper::toECParameter(buf); });
    guarded([&] { a::Asn1Helper::toDHParameter(buf); });
    uint8_t index = 0;
    Bytes keyId;
    unsigned spec = 0;
    bool flags3 = false;
    a::P15Helper::toCSPKeyContainer(in, index, keyId, spec, flags3);
}

}  // namespace mapfuzz
