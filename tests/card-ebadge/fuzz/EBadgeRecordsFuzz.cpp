/*
 * Feeds one fuzz input to the e-Badge record readers, without checking their results, so a run
 * fails through a crash or a sanitizer report. run() points the library at the test key once, then
 * lets the first byte choose the target and passes the remaining bytes on. Raw and freshly signed
 * PIN histories share the same helper, which calls the readers one after another on the same
 * record.
 */
#include "card-ebadge/fuzz/EBadgeRecordsFuzz.h"

#include <string>
#include <vector>

#include "chipcore/card/ebadge/EBadgeUtils.h"

namespace ebadgefuzz {

namespace {

// Every reader of a PIN-history record. The PIN is empty so that no entry costs a PBKDF2 run.
void readHistory(const std::vector<uint8_t>& record) {
    std::vector<uint8_t> payload;
    chipcore::ebadge::checkIntegrity(record, payload);
    std::string lastUpdate;
    if (chipcore::ebadge::getLastPinUpdate(record, lastUpdate)) {
        bool expired = false;
        chipcore::ebadge::isPinExpired(lastUpdate, 30, expired);
    }
    chipcore::crypto::SecureBuffer empty;
    uint32_t count = 0;
    chipcore::ebadge::isPinAlreadyUsed(record, &empty, 3, count);
    chipcore::ebadge::getPinHistory(record);
    chipcore::ebadge::updatePinHistory(record, nullptr, 3);
}

// The test history key of the tree's crypto fixtures.
std::string keyFile() {
    const std::string here = __FILE__;
    // Cuts the source path at its last card-ebadge directory, so
    // ".../tests/card-ebadge/fuzz/x.cpp" becomes ".../tests", where the data directory lies.
    const std::string tests = here.substr(0, here.rfind("/card-ebadge/"));
    return tests + "/data/framework-crypto/ec-p384.pem";
}

}  // namespace

void run(const uint8_t* data, std::size_t size) {
    static const bool keyed = [] {
        chipcore::ebadge::setHistoryKeyFile(keyFile());
        return true;
    }();
    (void)keyed;
    if (size == 0) return;
    // The size check above must come first: with no bytes, data + 1 would already lie past the
    // end.
    const std::vector<uint8_t> rest(data + 1, data + size);
    switch (data[0] % 3) {
        case 0: {
            bool newCard = false;
            chipcore::ebadge::isNewPin(rest, newCard);
            break;
        }
        case 1:
            readHistory(rest);
            break;
        default: {
            const std::string text(rest.begin(), rest.end());
            bool expired = false;
            chipcore::ebadge::isPinExpired(text, 1, expired);
            readHistory(chipcore::ebadge::sign(text));
            break;
        }
    }
}

}  // namespace ebadgefuzz
