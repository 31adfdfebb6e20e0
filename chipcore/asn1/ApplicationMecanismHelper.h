// The mechanism list and the algorithm-reference maps of an application from the
// supported algorithms of its token information.
#pragma once

#include <map>

#include "chipcore/datamodel/SmartCard.h"
#include "chipcore/framework-asn1/framework-asn1-iso7816-15/src/cryptographicinformationframework.h"

namespace chipcore::asn1 {

class ApplicationMecanismHelper {
public:
    ApplicationMecanismHelper() = delete;

    // Supported mechanisms with their key sizes and capabilities; the first entry of a
    // mechanism wins, unsupported algorithms are left out.
    static datamodel::Application::MechanismMap toMechanismList(const iso7816_15::CIAInfo& info,
                                                                unsigned long maxEcKeySize,
                                                                unsigned long maxRsaKeySize);
    // Reference to mechanism and back, for supported mechanisms only; the first entry of a
    // key wins.
    static std::map<unsigned, datamodel::CryptoMechanism> toMapReferenceAlgorithm(
        const iso7816_15::CIAInfoSeqOf1* algorithms);
    static std::map<datamodel::CryptoMechanism, unsigned> toMapAlgorithmReference(
        const iso7816_15::CIAInfoSeqOf1* algorithms);
};

}  // namespace chipcore::asn1
