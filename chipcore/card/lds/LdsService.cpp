/*
 * Reads the data groups of a travel document through a fixed pair of applications, trying the file
 * cache first and filling it afterwards. readFile takes the low byte of the path as the short file
 * identifier, selects the applet with secure messaging suspended, then the LDS application, and
 * reads with readProtected, which refuses while the channel is down. A group not found leads to a
 * second selection and, if that failed too, to one card reset before the last try.
 */
#include "chipcore/card/lds/LdsService.h"
#include "chipcore/iso7816/SmSuspension.h"

#include <cstdio>

namespace chipcore::lds {

namespace {

using CardStatus = card::Iso7816CardInterface::Status;
using Card = card::Iso7816CardInterface;
constexpr uint32_t kResetCard = 1;

}  // namespace

std::unique_ptr<card::CardServiceInterface> LdsService::create(iso7816::ApduStack* stack, const iso7816::Aid& appletAid,
                                                               const iso7816::Aid& applicationAid,
                                                               card::CardProfile profile) {
    return std::make_unique<LdsService>(stack, appletAid, applicationAid, profile);
}

LdsService::LdsService(iso7816::ApduStack* stack, const iso7816::Aid&, const iso7816::Aid&, card::CardProfile profile)
    : CardService(stack, iso7816::Aid(TRUSTDEX_APPLET_AID), iso7816::Aid(LDS_AID), profile) {
    auto lds = std::make_unique<LdsCard>(stack, iso7816::Aid(TRUSTDEX_APPLET_AID), iso7816::Aid(LDS_AID), profile);
    // Taken before the move, which leaves lds empty: the base then holds the card, and this
    // pointer keeps LdsCard's own readFile reachable.
    m_lds = lds.get();
    setCard(std::move(lds));
}

LdsService::~LdsService() = default;

std::string LdsService::cacheKey(uint8_t dataGroup) {
    char key[32];
    // Data group 14 gives "A0000002471001!EF!0E": 20 characters and the terminator, within the 32
    // bytes.
    std::snprintf(key, sizeof key, "A0000002471001!EF!%02X", dataGroup);
    return key;
}

bool LdsService::channelUp() {
    return stack() && stack()->isSmOn();
}

// A data group only over the secure channel: a stack without one, or a channel that could not
// be set up, reads nothing.
CardStatus LdsService::readProtected(uint8_t sfi, Bytes& out) {
    if (!channelUp()) return Card::kSecureMessagingFailure;
    return m_lds->readFile(sfi, out);
}

card::CardService::Status LdsService::readFile(const datamodel::CardPath& path, Bytes& out, bool bypassCache, bool noStore) {
    const auto sfi = static_cast<uint8_t>(path.id & 0xFF);
    const std::string key = cacheKey(sfi);
    const auto& cache = cacheHandlers();
    if (!bypassCache && std::get<0>(cache)) {
        Bytes cached;
        // An empty cached value counts as a miss, so the card is asked.
        if (std::get<0>(cache)(key, cached) && !cached.empty()) {
            core::secureErase(out);
            out = std::move(cached);
            return kOk;
        }
    }
    if (!card() || !m_lds) return kGeneralError;

    iso7816::ApduStack* s = stack();
    {
        // The inner block ends the suspension before the LDS application is selected.
        const iso7816::SmSuspension plain(s);
        card()->selectApplication(iso7816::Aid(TRUSTDEX_APPLET_AID));
    }
    card()->selectApplication(iso7816::Aid(LDS_AID));

    Bytes read;
    CardStatus r = readProtected(sfi, read);
    if (r == Card::kNotFound) {
        const Status selected = selectApplication(false);
        r = readProtected(sfi, read);
        // The application answered its selection: the card has no such group, and a reset
        // would not give it one.
        if (r == Card::kNotFound && selected != kOk) {
            s->reset(kResetCard);
            s->resetSm();
            card()->selectApplication(iso7816::Aid(LDS_AID));
            r = readProtected(sfi, read);
        }
    }
    const Status status = convertStatus(r);
    // Wiped before the status is looked at, so a failed card read leaves no earlier content with
    // the caller.
    core::secureErase(out);
    out.clear();
    if (status != kOk) {
        core::secureErase(read);
        return status;
    }
    out = std::move(read);
    if (!noStore && std::get<1>(cache)) std::get<1>(cache)(key, out);
    return kOk;
}

}  // namespace chipcore::lds
