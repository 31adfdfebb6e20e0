// Reads and rewrites single fields of an encoded token information (EF.TokenInfo):
// the label, the time of last update and the preferred language.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chipcore/datamodel/CardPath.h"

namespace chipcore::asn1 {

class CiaInfoHelpher {
public:
    CiaInfoHelpher() = delete;

    // The content with the label set (created when absent); a content that does not
    // decode fails with a SNACC::SnaccException.
    static std::vector<uint8_t> updateLabel(const std::vector<uint8_t>& content, const std::string& label);
    // The time text, or the path of the file that holds it; false when there is neither.
    static bool getLastUpdate(const std::vector<uint8_t>& content, std::vector<uint8_t>& time,
                              datamodel::CardPath& path);
    // The current UTC time goes to newTime; a time held in the content is replaced, a time
    // held in a file gives that file's path (the caller writes newTime there, previous being the
    // time that file holds). The content comes back unchanged when there is nothing to replace
    // or it does not decode.
    static std::vector<uint8_t> updateLastUpdate(const std::vector<uint8_t>& content, std::vector<uint8_t>& newTime,
                                                 datamodel::CardPath& path, const std::vector<uint8_t>& previous = {});
    // The current UTC time as the card's last update holds it, always later than previous (a
    // time of that form): a second write within one second still changes the card's marker,
    // which other programs compare to tell that the card content changed.
    static std::string nextUpdateTime(const std::vector<uint8_t>& previous);
    // Empty when absent; a content that does not decode fails with a SNACC::SnaccException.
    static std::string getPreferredLanguage(const std::vector<uint8_t>& content);
    // The card flag "authRequired" (login required): the card's private functions need a
    // credential; false when absent or when the content does not decode.
    static bool isLoginRequired(const std::vector<uint8_t>& content);
    // The card's serial number; empty when absent or when the content does not decode.
    static std::vector<uint8_t> getSerialNumber(const std::vector<uint8_t>& content);
};

}  // namespace chipcore::asn1
