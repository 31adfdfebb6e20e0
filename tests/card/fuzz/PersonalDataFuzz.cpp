/*
 * Decodes the input directly as data groups 1, 2 and 3, with the MRZ parser run on the text of the
 * first. It then serves the same bytes, with 9000 appended, as the answer to the commands of two
 * personal-data readers, which share one service, one stack and one script.
 */
#include "card/fuzz/PersonalDataFuzz.h"

#include <vector>

#include "cardemu/CardStack.h"
#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/card/romaniaeidprofile/RomaniaEidCardProfile.h"
#include "chipcore/eac/DG1.h"
#include "chipcore/eac/MRZInfo.h"

namespace personalfuzz {

namespace {

using chipcore::card::PersonalDataInfo;

// Sets the listed text and image items to empty values through their member pointers, so a reader
// receives them filled in rather than as default-constructed.
PersonalDataInfo askAll() {
    PersonalDataInfo info;
    for (auto item : PersonalDataInfo::textItems()) info.*item = std::string();
    for (auto item : PersonalDataInfo::imageItems()) info.*item = std::vector<uint8_t>();
    return info;
}

}  // namespace

void run(const uint8_t* data, std::size_t size) {
    const chipcore::core::IntBuffer<uint8_t> group(data, size);
    chipcore::icao::MRZInfo mrz;
    mrz.init(chipcore::icao::DG1::fromEncoded(group)->getMrz());
    chipcore::icao::DG2::fromEncoded(group);
    chipcore::icao::DG3::fromEncoded(group);

    // Every command is answered with the input: selections and reads alike.
    std::vector<uint8_t> answer(data, data + size);
    answer.push_back(0x90);
    answer.push_back(0x00);
    cardemu::ScriptedCard scripted;
    // Both readers draw on these 200 copies; later commands would get 6F00.
    scripted.answerRepeatedly(answer, 200);
    cardemu::CardStack stack(scripted);
    chipcore::card::CardService service(&stack, chipcore::iso7816::Aid(std::vector<uint8_t>{0xA0, 0x00, 0x00, 0x02, 0x47, 0x10, 0x01}),
                                        chipcore::iso7816::Aid(), chipcore::card::CardProfile::Generic);
    PersonalDataInfo travel = askAll();
    service.getCardHolderPersonalDataInfo(travel);
    PersonalDataInfo eid = askAll();
    chipcore::card::RomaniaEidCardProfile::getCardHolderPersonalDataInfo(&service, eid);
}

}  // namespace personalfuzz
