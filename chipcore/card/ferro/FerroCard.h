// The command layer of the notary card, an IAS-ECC card with its own applet: files selected by
// absolute path, biometric reference data and the biometric information template group, PSS and
// OAEP references for the RSA security environments, and its applet versions.
//
//   SELECT by path        00 A4 09 0C 3F00 path        (P2 the FCP form with an FCI buffer)
//   biometric reference   00 25 01 ref 7F2E {...}      (CHANGE REFERENCE DATA, odd)
//   group                 00 CB 3F FF 7F61 / 00 DB 3F FF 7F61 {...}
#pragma once

#include "chipcore/card/iasecc/IasCard.h"

namespace chipcore::ferro {

struct AppletVersionRow {
    uint32_t version;
    uint8_t prefix[4];
};
// The applet versions this layer recognises, by the first four bytes of the version answer.
extern const AppletVersionRow appletVersion[3];

class FerroCard : public ias::IasCard {
public:
    static constexpr uint8_t algoRef_signRSA_PKCS_SHA224 = 0x32;
    static constexpr uint8_t algoRef_signRSA_PKCS_SHA384 = 0x52;
    static constexpr uint8_t algoRef_signRSA_PKCS_SHA512 = 0x62;
    static constexpr uint32_t algoRef_signRSA_PKCS_PSS_SHA1 = 0xFF210300;
    static constexpr uint32_t algoRef_signRSA_PKCS_PSS_SHA224 = 0xFF230300;
    static constexpr uint32_t algoRef_signRSA_PKCS_PSS_SHA256 = 0xFF240300;
    static constexpr uint32_t algoRef_signRSA_PKCS_PSS_SHA384 = 0xFF250300;
    static constexpr uint32_t algoRef_signRSA_PKCS_PSS_SHA512 = 0xFF260300;
    static constexpr uint32_t algoRef_digitalsignRSA_PKCS_PSS_SHA1 = 0xFF110200;
    static constexpr uint32_t algoRef_digitalsignRSA_PKCS_PSS_SHA224 = 0xFF130200;
    static constexpr uint32_t algoRef_digitalsignRSA_PKCS_PSS_SHA256 = 0xFF140200;
    static constexpr uint32_t algoRef_digitalsignRSA_PKCS_PSS_SHA384 = 0xFF150200;
    static constexpr uint32_t algoRef_digitalsignRSA_PKCS_PSS_SHA512 = 0xFF160200;
    static constexpr uint8_t algoRef_decipherRSA_PKCS_OAEP_SHA1 = 0x2A;
    static constexpr uint32_t algoRef_decipherRSA_PKCS_OAEP_SHA256 = 0xFF340200;

    FerroCard(iso7816::ApduStack* stack, const iso7816::Aid& applet, const iso7816::Aid& application,
              card::CardProfile profile);
    ~FerroCard() override;

    Status selectPath(const iso7816::Path& path) override;
    Status selectPath(const iso7816::Path& path, Buffer& fcp) override;
    Status changeReferenceBiometricData(uint8_t reference, Secret data) override;
    Status getBITG(std::unique_ptr<iso7816::BiometricInfoTemplateGroup>& out) override;
    Status putBITG(const iso7816::BiometricInfoTemplateGroup& group) override;
    std::size_t maxExtendedNe() override { return 65536; }
    std::size_t maxRandomLength() override { return 16; }
    bool isExtendedLengthSupported() override { return true; }
    bool isAbsolutePathSupported() override { return true; }
    Status configureSEforRsaInternalAuth(datamodel::CryptoMechanism mechanism) override;
    Status configureSEforRsaPsoCDS(datamodel::CryptoMechanism mechanism, bool hashOnCard) override;
    Status configureSEforRsaPsoDec(datamodel::CryptoMechanism mechanism) override;
    Status parseGetAppletResponse(Bytes answer, uint32_t& version) override;
    // The notary applet has no probe: nothing is sent.
    Status checkAppletQume() override { return kGeneralError; }

private:
    // Stores a short (long 0) or a long (short 0) reference.
    void reference(uint8_t shortReference, uint32_t longReference);
    // SELECT 00 A4 09 p2 with 3F00 and the path.
    Exchange selectByPath(const iso7816::Path& path, uint8_t p2);
};

}  // namespace chipcore::ferro
