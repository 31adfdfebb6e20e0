/*
 * Hands the same bytes to each decoder in turn and touches a field of whatever comes out. Two
 * paths go further: a private key is encoded again to check its announced size, and access rules
 * must encode back to the exact input.
 */
#include "card-iasecc/fuzz/IasSdoFuzz.h"

#include "chipcore/card/iasecc/AccessConditions.h"
#include "chipcore/card/iasecc/Docp.h"
#include "chipcore/card/iasecc/Doup.h"
#include "chipcore/card/iasecc/IasAccessRules.h"

namespace iasfuzz {

using namespace chipcore::ias;

bool run(const uint8_t* data, std::size_t size) {
    if (auto a = DOCPAuthenticationObject::fromEncoded(data, size)) (void)a->getRemainingTries();
    if (auto k = DOCPPrivateKey::fromEncoded(data, size)) {
        // What was read encodes again.
        DOCPRsaPrivateKey again(k->getObjId(), k->getObjectName(), 0, 0, k->getMaxNumberOfUses(),
                                k->getRemainingUsages(), k->getNonRepudiationFlag(), k->getObjectLength(),
                                k->getAcContact(), k->getAcContactless(), k->getIssuerDiscretionaryBer(),
                                k->getIssuerDiscretionaryNonBer());
        std::vector<uint8_t> out(again.encodedValueSize());
        // The buffer is sized by encodedValueSize, so the two methods have to agree on the length.
        if (again.encodedValue(out.data()) != out.size()) return false;
    }
    if (auto k = DOCPPublicKey::fromEncoded(data, size)) (void)k->getObjectLength();
    if (auto k = DOUPRsaPublicKey::fromEncoded(data, size)) (void)k->getKeyBitsLength();
    if (auto k = DOUPEccPublicKey::fromEncoded(data, size)) (void)k->getPointQ();
    if (auto f = decodeFcp(data, size)) (void)f->fid;
    for (RuleKind kind : {RuleKind::File, RuleKind::RsaPrivateKey, RuleKind::EcPrivateKey,
                          RuleKind::RsaPublicKey, RuleKind::EcPublicKey}) {
        const auto rules = decodeAccessRules(kind, data, size);
        // Input the decoder rejects is no failure. Accepted rules must account for the whole
        // input, so a decoder that ignored trailing bytes would return false here.
        if (rules && encodeAccessRules(kind, *rules) != std::vector<uint8_t>(data, data + size)) return false;
    }
    return true;
}

}  // namespace iasfuzz
