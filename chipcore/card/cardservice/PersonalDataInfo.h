// The card holder's personal data as one record of optional items. On the way into a card
// service a present item asks for that item; on the way out it carries the value. Text items are
// UTF-8 (the characters of a machine-readable zone are ASCII); images are bytes. Every value is
// overwritten with zeros when the record lets it go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::card {

namespace detail {
inline void wipeItem(std::optional<std::string>& item) {
    if (item && !item->empty()) core::detail::zeroize(item->data(), item->size());
}
inline void wipeItem(std::optional<std::vector<uint8_t>>& item) {
    if (item) core::secureErase(*item);
}
}  // namespace detail

struct PersonalDataInfo {
    using Text = std::optional<std::string>;
    using Image = std::optional<std::vector<uint8_t>>;

    PersonalDataInfo() = default;
    PersonalDataInfo(const PersonalDataInfo&) = default;
    PersonalDataInfo& operator=(const PersonalDataInfo& other) {
        if (this == &other) return *this;
        reset();
        for (auto item : textItems()) this->*item = other.*item;
        for (auto item : imageItems()) this->*item = other.*item;
        return *this;
    }
    ~PersonalDataInfo() { reset(); }
    Text dataSource;
    Text documentCode;
    Text documentType;
    Text issuingState;
    Text fullDocumentNumber;
    Text documentNumber;
    Text dg1OptionalData;
    Text dateOfBirth;
    Text gender;
    Text expirationDate;
    Text nationality;
    Text citizenship;
    Text cardholderName;
    Text surname;
    Text givenName;
    Text cardHolderId;
    Text mrz;
    Image faceImage;
    Image fingerprintImage;
    Image irisImage;
    Image displayImage;
    Image signatureImage;
    Text personalNumber;
    Text fullDateOfBirth;
    Text placeOfBirth;
    Text domicileAddress;
    Text phoneNumber;
    Text profession;
    Text title;
    Text personalSummary;
    Text proofOfCitizenship;
    Text custodyInformation;
    Text issuingAuthority;
    Text issuingDate;
    Text residenceAddress;
    Text extendedResidenceAddress;

    // The items in declaration order.
    static const std::vector<Text PersonalDataInfo::*>& textItems() {
        using P = PersonalDataInfo;
        static const std::vector<Text P::*> items = {
            &P::dataSource,      &P::documentCode,       &P::documentType,       &P::issuingState,
            &P::fullDocumentNumber, &P::documentNumber,  &P::dg1OptionalData,    &P::dateOfBirth,
            &P::gender,          &P::expirationDate,     &P::nationality,        &P::citizenship,
            &P::cardholderName,  &P::surname,            &P::givenName,          &P::cardHolderId,
            &P::mrz,             &P::personalNumber,     &P::fullDateOfBirth,    &P::placeOfBirth,
            &P::domicileAddress, &P::phoneNumber,        &P::profession,         &P::title,
            &P::personalSummary, &P::proofOfCitizenship, &P::custodyInformation, &P::issuingAuthority,
            &P::issuingDate,     &P::residenceAddress,   &P::extendedResidenceAddress,
        };
        return items;
    }
    static const std::vector<Image PersonalDataInfo::*>& imageItems() {
        using P = PersonalDataInfo;
        static const std::vector<Image P::*> items = {&P::faceImage, &P::fingerprintImage, &P::irisImage,
                                                      &P::displayImage, &P::signatureImage};
        return items;
    }

    // Every present item becomes empty, absent ones stay absent: what a reader is asked for,
    // without any value that came in with the request.
    void clearValues() {
        for (auto item : textItems())
            if (this->*item) {
                detail::wipeItem(this->*item);
                (this->*item)->clear();
            }
        for (auto item : imageItems())
            if (this->*item) {
                detail::wipeItem(this->*item);
                (this->*item)->clear();
            }
    }
    // Erases and drops every item.
    void reset() {
        for (auto item : textItems()) {
            detail::wipeItem(this->*item);
            (this->*item).reset();
        }
        for (auto item : imageItems()) {
            detail::wipeItem(this->*item);
            (this->*item).reset();
        }
    }
};

// Replaces the value of an item (the old one erased) and makes it present.
template <class Item, class Value>
void setItem(Item& item, Value&& value) {
    detail::wipeItem(item);
    item.reset();
    item.emplace(std::forward<Value>(value));
}
// The same for a present item only: absent ones stay absent.
inline void setIfRequested(PersonalDataInfo::Text& item, const std::string& value) {
    if (item) setItem(item, value);
}

}  // namespace chipcore::card
