// libFuzzer target over the PIV card service on the bench's PIV card: the input gives the card's
// objects, and the patch script after them changes its answers (cardemu/PatchedCard.h). The
// service selects the application, proves the card's identity (twice, the second time with what
// the first left in its cache), analyses the content through the NIST or the PIV profile, reads
// its identity and every PIV container, then reads it again after another program's change.
//
// Head (cardemu::FuzzInput): byte 0 the edition (low three bits, PivTestCard::flavours order),
// T=0 (bit 3), a contactless connection (bit 4), the PIV data objects shown (bit 5), the field's
// shape (bit 6: short APDUs, no READ BINARY, a signed CHUID), the e-Badge's service on its
// application instead of the PIV service (bit 7, whose content analysis goes through the
// e-Badge profile); then
// objects, each a byte naming the tag (kTags, modulo its size), a two-byte length and the value
// inside 53 (the Discovery Object's whole); length 0 removes the object.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cardemu/CardStack.h"
#include "cardemu/PatchedCard.h"
#include "cardemu/PivTestCard.h"
#include "cardemu/ServiceReads.h"
#include "chipcore/card/ebadge/EBadgeService.h"
#include "chipcore/card/piv/PivService.h"
#include "chipcore/card/piv/PivTables.h"

namespace {

using Bytes = std::vector<uint8_t>;
using cardemu::PivTestCard;

const uint32_t kTags[] = {0x7E,     0x5FC102, 0x5FC105, 0x5FC10A, 0x5FC10B, 0x5FC101, 0x5FC10C, 0x5FC107,
                          0x5FC10D, 0x5FC10E, 0x5FC106, 0x5FC109, 0x5FC103, 0x5FC108, 0x3FF0,   0x3FF3,
                          0x3FF6,   0x3FF7,   0x7F72,   0x7F73,   0x5FC121, 0x5FC122, 0x5FC104, 0x5FC10F};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace chipcore;
    const cardemu::FuzzInput input(data, size);
    const uint8_t mode = input.at(0);
    const auto& flavours = PivTestCard::flavours();
    PivTestCard::Shape shape;
    if (mode & 0x40) {
        shape.extendedLength = false;
        shape.noBinary = true;
        shape.signedChuid = true;
    }
    PivTestCard card((mode & 0x08) ? PivTestCard::Protocol::T0 : PivTestCard::Protocol::T1,
                     flavours[(mode & 0x07) % flavours.size()].flavour, shape);
    for (std::size_t at = 1; at + 3 <= input.headSize;) {
        const uint32_t tag = kTags[input.head[at] % (sizeof kTags / sizeof kTags[0])];
        const std::size_t n = std::min<std::size_t>(
            static_cast<std::size_t>(input.head[at + 1] << 8 | input.head[at + 2]), input.headSize - at - 3);
        at += 3;
        if (n == 0)
            card.removeObject(tag);
        else
            card.setObject(tag, Bytes(input.head + at, input.head + at + n));
        at += n;
    }
    cardemu::PatchedCard patched(card, input.script, input.scriptSize);
    cardemu::CardStack stack(patched, (mode & 0x08) ? 1 : 2);
    stack.setContactless((mode & 0x10) != 0);

    const bool badge = (mode & 0x80) != 0;
    std::unique_ptr<card::CardServiceInterface> made =
        badge ? card::CardService::createPivBadgeCardService(&stack, iso7816::Aid(piv::EBADGE_DEFAULT_AID),
                                                           iso7816::Aid(), card::CardProfile::Generic)
              : std::make_unique<piv::PivService>(&stack, iso7816::Aid(piv::PIV_DEFAULT_AID), iso7816::Aid(),
                                                  card::CardProfile::Generic);
    auto* piv = dynamic_cast<piv::PivService*>(made.get());
    if (!piv) __builtin_trap();
    piv::PivService& service = *piv;
    card::Settings settings;
    settings.displayPivDataObjects = (mode & 0x20) != 0;
    service.setSettings(settings);
    std::map<std::string, Bytes> cache;
    service.setCacheHandler(card::CardServiceInterface::CacheHandlers(
        [&cache](const std::string& key, Bytes& out) {
            const auto it = cache.find(key);
            if (it == cache.end()) return false;
            out = it->second;
            return true;
        },
        [&cache](const std::string& key, const Bytes& value) { return cache.emplace(key, value).second; },
        [&cache](const std::string& key, const Bytes& value) {
            cache[key] = value;
            return true;
        },
        [&cache](const std::string& key) { return cache.erase(key) != 0; }));
    if (badge) {
        if (static_cast<ebadge::eBadgeService&>(service).selecteBadgeApplication() != 0) return 0;
    } else if (service.selectPivApplication() != 0) {
        return 0;
    }
    Bytes identity;
    service.readCardIdentity(identity);
    service.readCardIdentity(identity);
    service.analyseCardContent();
    Bytes serial;
    card::SerialNumberFormatType format = card::SerialNumberFormatType::Default;
    service.getSerialNumber(serial, format, card::SerialNumberOrigin::Default);
    Bytes number;
    service.getCardUniqueNumber(number);
    std::string label;
    service.getTokenLabel(label);
    service.getKeyHistoryInfo();
    std::unique_ptr<piv::ChvManagementInfo> chv;
    service.getChvManagementInfo(chv);
    for (const auto& [id, info] : piv::pivContainerMap) {
        if (info.tag == 0) continue;
        datamodel::CardPath path;
        path.id = id;
        Bytes content;
        service.readFile(path, content, true, true);
    }
    cardemu::readPublicKeys(service);
    // Another program removed the first object the input gave: the service reads the card again
    // (the editions that follow the card's changes), through what it kept and from the card.
    if (input.headSize > 1) {
        card.removeObject(kTags[input.head[1] % (sizeof kTags / sizeof kTags[0])]);
        service.reloadDataAndCertificates(false);
        service.reloadDataAndCertificates(true);
    }
    return 0;
}
