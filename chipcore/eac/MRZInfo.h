// The machine-readable zone of an ICAO 9303 document (TD1, TD2, TD3) and the MRZ
// information from which PACE derives the MRZ password.
#pragma once

#include <cstdint>
#include <string>

namespace chipcore::icao {

class MRZInfo {
public:
    MRZInfo() = default;
    ~MRZInfo();
    MRZInfo(const MRZInfo&) = default;
    MRZInfo& operator=(const MRZInfo&) = default;

    // Line feeds are dropped and the text upper-cased; the layout comes from the
    // length (90 TD1, 72 TD2, 88 TD3), else from the document code. False when no
    // layout fits or a check digit (document number, dates, composite) is wrong; the
    // fields then keep what they held.
    bool init(const std::string& mrz);
    // The fields as init reads them, whatever the check digits say (a zone printed with a wrong
    // digit still names its holder); false only when no layout fits. checkDigitsHold tells
    // whether the digits were right.
    bool initUnchecked(const std::string& mrz);
    bool checkDigitsHold() const { return m_checked; }
    bool parseID1(const std::string& mrz);
    bool parseID2(const std::string& mrz);
    bool parseID3(const std::string& mrz);
    static int32_t getMrzTypeFromDocumentCode(std::string code);
    // The 7-3-1 check digit of the text ('0' to '9'); 0 for a character outside 0-9, A-Z, '<'.
    static char checkDigit(const std::string& text);

    // True when the three check digits of an MRZ information text (document number, date of
    // birth, date of expiry, each followed by its digit; the number may be longer than nine)
    // hold.
    static bool isValidInformation(const std::string& information);
    // Document number, date of birth and date of expiry, each with its check digit.
    std::string getMrzInformation() const;
    std::string getDateOfBirth() const { return dateOfBirth; }
    std::string getExpirationDate() const { return expirationDate; }
    std::string getGender() const;
    void setGender(char c);
    std::string getDocumentType() const;
    static std::string insertBackslashEveryTwoChars(const std::string& text);
    // DD/MM/20YY from the stored YYMMDD; std::out_of_range when shorter than six.
    std::string getFormattedExpirationDate() const;

    int32_t mrzType = 0;
    std::string documentCode;
    std::string issuingState;
    std::string nationality;
    std::string documentNumber;
    std::string dateOfBirth;
    char genderCode = ' ';
    int32_t gender = 255;
    std::string expirationDate;
    char documentNumberCheckDigit = ' ';
    char dateOfBirthCheckDigit = ' ';
    char expirationDateCheckDigit = ' ';
    char compositeCheckDigit = ' ';
    std::string primaryIdentifier;
    std::string secondaryIdentifier;
    std::string optionalData;

private:
    bool m_checked = false;
    bool read(const std::string& mrz, bool requireCheckDigits);
    void parseNames(const std::string& field, bool blanks);
    void continueDocumentNumber();
    void parseTwoLineZone(const std::string& zone, std::size_t lineLength);
    // The check digits of the parsed zone, with the composite over the layout's fields.
    bool checkDigitsValid(const std::string& zone) const;
    void wipe();
};

}  // namespace chipcore::icao
