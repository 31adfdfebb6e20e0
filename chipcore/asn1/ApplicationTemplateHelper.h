// The applications of a card from the records of its application directory (EF.DIR).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "asn-incl.h"
#include "chipcore/datamodel/SmartCard.h"

namespace chipcore::asn1 {

class ApplicationTemplateHelper {
public:
    ApplicationTemplateHelper() = delete;

    // One application per record that decodes, in file order; a content that cannot be
    // split into elements fails with a SNACC::SnaccException.
    static std::vector<std::unique_ptr<datamodel::Application>> toApplications(const std::vector<uint8_t>& content,
                                                                               bool withoutPath);
    // Null when the record does not decode.
    static std::unique_ptr<datamodel::Application> toApplication(const SNACC::AsnBuf& record, bool withoutPath);
    static std::unique_ptr<datamodel::Application> toApplication(const std::vector<uint8_t>& record, bool withoutPath);
};

}  // namespace chipcore::asn1
