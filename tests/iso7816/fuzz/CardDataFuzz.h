// Runs the parsers of what a card answers over one input: the records (FCI, FCP, CPLC, PAN,
// biometric templates and groups, EF.ATR/INFO) and the answer to reset with the card analyser. Shared by
// the libFuzzer targets and the corpus replay test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "chipcore/iso7816/Atr.h"
#include "chipcore/iso7816/analyser/CardAnalyser.h"
#include "chipcore/iso7816/records/AtrInfo.h"
#include "chipcore/iso7816/records/BiometricTemplate.h"
#include "chipcore/iso7816/records/Cplc.h"
#include "chipcore/iso7816/records/Fci.h"
#include "chipcore/iso7816/records/PanInfo.h"

namespace carddatafuzz {

using Buffer = chipcore::core::IntBuffer<uint8_t>;

// Aborts instead of using assert, so a broken rule stops the run even when NDEBUG is defined, and
// the fuzzer records the input.
inline void check(bool ok) {
    if (!ok) std::abort();
}

inline void parseRecords(const uint8_t* data, std::size_t size) {
    using namespace chipcore::iso7816;
    const std::vector<uint8_t> bytes(data, data + size);
    const Buffer in(bytes);
    if (auto fci = Fci::fromEncoded(Buffer(bytes))) {
        // The AID sits inside a tagged object whose tag and length take up bytes too, so it must
        // be strictly shorter than the input. The same holds for the label.
        if (auto aid = fci->getAid()) check(aid->size() < size);
        if (auto label = fci->getLabel()) check(label->size() < size);
        const unsigned char suite = fci->getCipherSuite();
        const std::vector<uint8_t> algorithms = fci->getAlgorithms();
        // Zero stands for no suite; any other value has to be among the algorithms listed by the
        // same FCI.
        check(suite == 0 || std::find(algorithms.begin(), algorithms.end(), suite) != algorithms.end());
    }
    if (auto fcp = Fcp::fromEncoded(Buffer(bytes))) {
        // The results are dropped: the call is there to run the getter over whatever was parsed.
        fcp->getFileSize();
        fcp->getFileID();
    }
    if (auto cplc = Cplc::fromEncoded(in)) {
        // Only input of exactly the encoded length may be accepted as CPLC.
        check(size == Cplc::kEncodedLength);
        check(cplc->getIcChipSerialNumber().size() == 4);
    }
    PANInfo pan;
    if (pan.init(bytes)) {
        check(pan.getSerialNumber().size() <= size);
        pan.checkCheckSum();
    }
    PANInfo::checkIinFormat(bytes);
    for (bool valueOnly : {false, true}) {
        // Encoding the parsed template again drives the writer with contents that came from
        // arbitrary input, in both readings of the outer header.
        if (auto bdt = BiometricDataTemplate::fromEncoded(in, valueOnly)) bdt->encoded();
    }
    if (auto ias = BiometricDataTemplate::fromIasEncodedData(in)) ias->encoded();
    for (BiometricType type : {BiometricType::Face, BiometricType::Fingerprint, BiometricType::Iris}) {
        if (auto sample = BiometricDataTemplate::fromInputData(in, type)) sample->encoded();
    }
    BiometricInfoTemplateGroup::fromEncoded(in);
    if (auto info = AtrInfo::fromEncoded(in)) {
        // The largest lengths an extended APDU can express: 65535 bytes of command data and 65536
        // of response data.
        check(info->maxNc() <= 65535 && info->maxNe() <= 65536);
        // Extended length must not be reported when the capabilities explicitly deny it.
        check(!info->extendedLength() || info->capabilitiesOfferExtendedLength != false);
        // The two maximum sizes belong together: both are present or neither is.
        check(info->maxCommand.has_value() == info->maxResponse.has_value());
    }
}

inline void parseAtr(const uint8_t* data, std::size_t size) {
    using namespace chipcore;
    const Buffer atr(std::vector<uint8_t>(data, data + size));
    iso7816::Atr parsed(atr);
    const Buffer historical = parsed.getHistoricalBytes();
    check(historical.size() <= size);
    // The historical bytes must lie wholly inside the ATR. If there are none, the offset has no
    // meaning and is not restricted.
    check(parsed.getHistoricalOffset() + historical.size() <= size || historical.size() == 0);
    parsed.getVarnelConfBytes();
    parsed.announcesExtendedLength();
    parsed.announcesAtrInfo();
    parsed.hasMasterFile();
    iso7816::Atr::checkIsoATR(atr.ptr(), static_cast<unsigned>(size));
    iso7816::Atr::isEqual(atr, atr, atr);
    // Runs each lookup for both interface kinds, as the same ATR bytes may be handled differently;
    // the answers themselves are not checked.
    for (bool contactless : {false, true}) {
        card::CardAnalyser::getCardModel(atr, contactless);
        card::CardAnalyser::getCardTypeName(atr, contactless);
        card::CardAnalyser::getCardModelbyVarnelConfigBytes(atr, contactless);
        card::CardAnalyser::getPlatformNamebyVarnelConfigBytes(atr, contactless);
    }
    card::CardAnalyser::getPlatformName(atr);
}

}  // namespace carddatafuzz
