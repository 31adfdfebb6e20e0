/*
 * Reads the machine-readable zone of a travel document into fields and checks its digits. Both
 * init methods go through read, which normalizes the text, picks a layout, lets one of the three
 * parsers fill a copy, and takes the copy over on success. The parsers slice the zone by fixed
 * positions, so the length must be checked before any slicing. The rest formats stored fields or
 * checks an MRZ information text on its own. Field strings are overwritten when the object is
 * destroyed.
 */
#include "chipcore/eac/MRZInfo.h"

#include <algorithm>
#include <stdexcept>

#include "chipcore/core/Conversions.h"
#include "chipcore/core/IntBuffer.h"

namespace chipcore::icao {

namespace {

std::string field(const std::string& zone, std::size_t line, std::size_t lineLength, std::size_t from,
                  std::size_t to) {
    return zone.substr(line * lineLength + from - 1, to - from + 1);
}

// Does no bounds check; the callers rely on the size test at the top of each parser.
char at(const std::string& zone, std::size_t line, std::size_t lineLength, std::size_t pos) {
    return zone[line * lineLength + pos - 1];
}

int32_t genderOf(char c) {
    return c == 'M' ? 1 : c == 'F' ? 2 : 255;
}

// clear() only resets the length and would leave the characters in memory, so they are overwritten
// first.
void wipeString(std::string& s) {
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

}  // namespace

MRZInfo::~MRZInfo() {
    wipe();
}

void MRZInfo::wipe() {
    for (std::string* s : {&documentCode, &issuingState, &nationality, &documentNumber, &dateOfBirth,
                           &expirationDate, &primaryIdentifier, &secondaryIdentifier, &optionalData}) {
        wipeString(*s);
    }
}

// Digits count as themselves, A to Z as 10 to 35, the filler as 0. For "520727" the sum is 35 + 6
// + 0 + 49 + 6 + 7 = 103, so the result is '3'. Trailing fillers add nothing, so a padded number
// gives the same digit as the bare one.
char MRZInfo::checkDigit(const std::string& text) {
    static const int weights[3] = {7, 3, 1};
    int sum = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'A' && c <= 'Z') {
            v = c - 'A' + 10;
        } else if (c == '<') {
            v = 0;
        } else {
            // This is the NUL character, not '0', so callers can tell bad input from a real digit.
            return 0;
        }
        sum += v * weights[i % 3];
    }
    return static_cast<char>('0' + sum % 10);
}

// Never gives 2: the two-line layout of 36 characters is chosen by length alone.
int32_t MRZInfo::getMrzTypeFromDocumentCode(std::string code) {
    if (code.empty() || code.size() > 2) return 0;
    switch (code[0]) {
        case 'A':
        case 'C':
        case 'I':
        case 'V': return 1;
        case 'P': return 3;
        default: return 0;
    }
}

void MRZInfo::parseNames(const std::string& name, bool blanks) {
    // The first double filler ends the primary identifier and the next one ends the secondary.
    // "ERIKSSON<<ANNA<MARIA<<<<" gives "ERIKSSON" and "ANNA<MARIA", or "ANNA MARIA" with blanks
    // set. Without a double filler the whole field becomes the primary identifier.
    const std::size_t split = name.find("<<");
    if (split == std::string::npos) {
        primaryIdentifier = name;
        secondaryIdentifier.clear();
        return;
    }
    primaryIdentifier = name.substr(0, split);
    const std::size_t rest = split + 2;
    const std::size_t next = name.find("<<", rest);
    secondaryIdentifier = name.substr(rest, next == std::string::npos ? std::string::npos : next - rest);
    // Trailing single fillers are not part of the name.
    while (!secondaryIdentifier.empty() && secondaryIdentifier.back() == '<') secondaryIdentifier.pop_back();
    if (blanks) std::replace(secondaryIdentifier.begin(), secondaryIdentifier.end(), '<', ' ');
}

bool MRZInfo::parseID1(const std::string& z) {
    if (z.size() < 90) return false;
    issuingState = field(z, 0, 30, 3, 5);
    documentNumber = field(z, 0, 30, 6, 14);
    documentNumberCheckDigit = at(z, 0, 30, 15);
    const std::string line1Optional = field(z, 0, 30, 16, 30);
    // Keeps the text before the first filler; without a filler find gives npos and the whole field
    // stays.
    optionalData = line1Optional.substr(0, line1Optional.find('<'));
    dateOfBirth = field(z, 1, 30, 1, 6);
    dateOfBirthCheckDigit = at(z, 1, 30, 7);
    genderCode = at(z, 1, 30, 8);
    gender = genderOf(genderCode);
    expirationDate = field(z, 1, 30, 9, 14);
    expirationDateCheckDigit = at(z, 1, 30, 15);
    nationality = field(z, 1, 30, 16, 18);
    compositeCheckDigit = at(z, 1, 30, 30);
    parseNames(field(z, 2, 30, 1, 30), true);
    continueDocumentNumber();
    return true;
}

// A document number longer than nine characters goes on in the optional data, with its
// check digit last (TD1 and TD2).
void MRZInfo::continueDocumentNumber() {
    // A filler in place of the check digit marks a continued number. "D23145890", '<' and optional
    // data "7349" become number "D23145890734" with digit '9'. Both callers must set optionalData
    // first, and an empty one is left alone because back() needs a character.
    if (documentNumberCheckDigit != '<' || optionalData.empty()) return;
    documentNumber += optionalData.substr(0, optionalData.size() - 1);
    documentNumberCheckDigit = optionalData.back();
    optionalData.clear();
}

// The fields TD2 and TD3 share: the name on line 1, the rest on line 2 at the same places.
void MRZInfo::parseTwoLineZone(const std::string& z, std::size_t lineLength) {
    issuingState = field(z, 0, lineLength, 3, 5);
    parseNames(field(z, 0, lineLength, 6, lineLength), false);
    documentNumber = field(z, 1, lineLength, 1, 9);
    documentNumberCheckDigit = at(z, 1, lineLength, 10);
    nationality = field(z, 1, lineLength, 11, 13);
    dateOfBirth = field(z, 1, lineLength, 14, 19);
    dateOfBirthCheckDigit = at(z, 1, lineLength, 20);
    genderCode = at(z, 1, lineLength, 21);
    gender = genderOf(genderCode);
    expirationDate = field(z, 1, lineLength, 22, 27);
    expirationDateCheckDigit = at(z, 1, lineLength, 28);
}

bool MRZInfo::parseID2(const std::string& z) {
    if (z.size() < 72) return false;
    parseTwoLineZone(z, 36);
    optionalData = core::removeChar(field(z, 1, 36, 29, 35), '<');
    compositeCheckDigit = at(z, 1, 36, 36);
    continueDocumentNumber();
    return true;
}

bool MRZInfo::parseID3(const std::string& z) {
    if (z.size() < 88) return false;
    parseTwoLineZone(z, 44);
    return true;
}

// The single digits are checked against the parsed fields, so a continued number must be joined by
// then. The composite is cut from the zone itself, because it runs over the characters as printed,
// with the nationality and gender positions left out.
bool MRZInfo::checkDigitsValid(const std::string& z) const {
    if (checkDigit(documentNumber) != documentNumberCheckDigit) return false;
    if (checkDigit(dateOfBirth) != dateOfBirthCheckDigit) return false;
    if (checkDigit(expirationDate) != expirationDateCheckDigit) return false;
    std::string composite;
    switch (mrzType) {
        case 1:
            composite = field(z, 0, 30, 6, 30) + field(z, 1, 30, 1, 7) + field(z, 1, 30, 9, 15) +
                        field(z, 1, 30, 19, 29);
            return checkDigit(composite) == at(z, 1, 30, 30);
        case 2:
            composite = field(z, 1, 36, 1, 10) + field(z, 1, 36, 14, 20) + field(z, 1, 36, 22, 35);
            return checkDigit(composite) == at(z, 1, 36, 36);
        case 3:
            composite = field(z, 1, 44, 1, 10) + field(z, 1, 44, 14, 20) + field(z, 1, 44, 22, 43);
            return checkDigit(composite) == at(z, 1, 44, 44);
        default: return false;
    }
}

bool MRZInfo::init(const std::string& mrz) {
    return read(mrz, true);
}

bool MRZInfo::initUnchecked(const std::string& mrz) {
    return read(mrz, false);
}

bool MRZInfo::read(const std::string& mrz, bool requireCheckDigits) {
    std::string z = core::removeChar(mrz, '\n');
    z = core::toUpper(z);
    documentCode = z.substr(0, 2);
    int32_t type = 0;
    if (z.size() == 72) {
        type = 2;
    } else if (z.size() == 88) {
        type = 3;
    } else if (z.size() == 90) {
        type = 1;
    } else {
        // Any other length falls back on the document code. The parsers accept a longer zone but
        // not a shorter one: 89 characters starting with 'P' are read as type 3, 80 are refused.
        type = getMrzTypeFromDocumentCode(documentCode);
    }
    mrzType = type;
    // The parsers work on a copy, so a zone that fails does not leave their fields half replaced.
    // mrzType must be set before the copy is made, since checkDigitsValid selects the composite by
    // it.
    MRZInfo parsed(*this);
    bool ok = false;
    if (type == 1) ok = parsed.parseID1(z);
    if (type == 2) ok = parsed.parseID2(z);
    if (type == 3) ok = parsed.parseID3(z);
    if (ok) {
        parsed.m_checked = parsed.checkDigitsValid(z);
        if (requireCheckDigits) ok = parsed.m_checked;
    }
    if (ok) *this = parsed;
    // The normalized zone holds the same personal data as the fields, so it is overwritten before
    // its memory is released.
    std::fill(z.begin(), z.end(), '\0');
    return ok;
}

bool MRZInfo::isValidInformation(const std::string& info) {
    // number (at least one character) and digit, six and digit, six and digit
    const std::size_t n = info.size();
    if (n < 16) return false;
    // The two dates and three digits take 15 characters; the rest is the number. With 24
    // characters the number is 0 to 8 and its digit 9, the birth date 10 to 15 and its digit 16,
    // the expiry date 17 to 22 and its digit 23.
    const std::size_t number = n - 15;
    auto holds = [&](std::size_t from, std::size_t length) {
        const char digit = checkDigit(info.substr(from, length));
        // The test for 0 keeps a NUL in the text from matching the result for an invalid
        // character.
        return digit != 0 && digit == info[from + length];
    };
    return holds(0, number) && holds(number + 1, 6) && holds(number + 8, 6);
}

// The number goes in as stored, with any fillers that padded it in the zone.
std::string MRZInfo::getMrzInformation() const {
    return documentNumber + documentNumberCheckDigit + dateOfBirth + dateOfBirthCheckDigit + expirationDate +
           expirationDateCheckDigit;
}

std::string MRZInfo::getGender() const {
    return gender == 1 ? "male" : gender == 2 ? "female" : "unknown";
}

void MRZInfo::setGender(char c) {
    gender = genderOf(c);
}

std::string MRZInfo::getDocumentType() const {
    if (documentCode.empty()) return {};
    switch (documentCode[0]) {
        case 'P': return "Passport";
        case 'V': return "Visa";
        case 'I': return "Identity card";
        default: return {};
    }
}

// Puts '/' between pairs and none at the end: "120415" becomes "12/04/15".
std::string MRZInfo::insertBackslashEveryTwoChars(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (i % 2 == 1 && i + 1 < text.size()) out += '/';
    }
    return out;
}

std::string MRZInfo::getFormattedExpirationDate() const {
    if (expirationDate.size() < 6) throw std::out_of_range("MRZInfo::getFormattedExpirationDate");
    // "120415" becomes "15/04/2012"; the century is fixed at 20.
    return expirationDate.substr(4, 2) + "/" + expirationDate.substr(2, 2) + "/20" + expirationDate.substr(0, 2);
}

}  // namespace chipcore::icao
