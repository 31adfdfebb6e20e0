// The personal-data attributes: what a template asks for, what is stored on the object, and when
// a record counts as complete.
#include <gtest/gtest.h>

#include <cstring>

#include "pkcs11/cryptokihelpers/PersonalDataAttributes.h"
#include "pkcs11/include/pkcs11_vendor.h"
#include "pkcs11/objects/NonStorageObjects.h"

using chipcore::card::PersonalDataInfo;
using corvex::pkcs11::fillPersonalDataInfo;
using corvex::pkcs11::initPersonalDataInfo;
using corvex::pkcs11::isPersonalDataInfoComplete;
using corvex::pkcs11::PersonalDataObject;

namespace {

using Text = PersonalDataInfo::Text;
using Image = PersonalDataInfo::Image;

CK_ATTRIBUTE entry(CK_ATTRIBUTE_TYPE type, const char* text) {
    return {type, const_cast<char*>(text), text ? static_cast<CK_ULONG>(std::strlen(text)) : 0};
}

}  // namespace

TEST(PersonalDataAttributes, TemplateMarksItems) {
    unsigned char face[4] = {0, 1, 2, 3};
    CK_ATTRIBUTE t[] = {
        entry(CKA_SURNAME, nullptr),
        entry(CKA_LABEL, "label"),
        entry(CKA_DATA_SOURCE, "EID"),
        entry(CKA_DATA_SOURCE, "ICAO"),
        {CKA_FACE_IMAGE, face, sizeof face},
        entry(CKA_GIVEN_NAME, "supplied"),
        {CKA_MRZ, nullptr, CK_UNAVAILABLE_INFORMATION},
        entry(CKA_EXT_RESIDENCE_ADDRESS, "x"),
    };
    PersonalDataInfo info;
    initPersonalDataInfo(t, sizeof t / sizeof t[0], info);
    EXPECT_EQ(info.dataSource, Text("EID"));  // the first entry of a type counts
    EXPECT_EQ(info.surname, Text(""));
    // Values the application put in are not kept: the items are asked for, empty.
    EXPECT_EQ(info.givenName, Text(""));
    EXPECT_EQ(info.faceImage, Image(std::vector<uint8_t>{}));
    EXPECT_EQ(info.mrz, Text(""));
    EXPECT_EQ(info.extendedResidenceAddress, Text(""));
    int present = 0;
    for (auto item : PersonalDataInfo::textItems()) present += (info.*item).has_value();
    for (auto item : PersonalDataInfo::imageItems()) present += (info.*item).has_value();
    EXPECT_EQ(present, 6);

    // A template without personal-data attributes leaves the record alone.
    PersonalDataInfo untouched;
    CK_ATTRIBUTE label = entry(CKA_LABEL, "label");
    initPersonalDataInfo(&label, 1, untouched);
    initPersonalDataInfo(nullptr, 0, untouched);
    for (auto item : PersonalDataInfo::textItems()) EXPECT_FALSE(untouched.*item);
}

TEST(PersonalDataAttributes, CompleteRecords) {
    PersonalDataInfo nothing;
    EXPECT_TRUE(isPersonalDataInfoComplete(nothing));
    PersonalDataInfo emptySurname;
    emptySurname.surname = std::string();
    EXPECT_FALSE(isPersonalDataInfoComplete(emptySurname));
    PersonalDataInfo emptyFace;
    emptyFace.surname = std::string("DOE");
    emptyFace.faceImage = std::vector<uint8_t>();
    EXPECT_FALSE(isPersonalDataInfoComplete(emptyFace));
    emptyFace.faceImage = std::vector<uint8_t>{1};
    EXPECT_TRUE(isPersonalDataInfoComplete(emptyFace));
}

TEST(PersonalDataAttributes, PresentItemsBecomeAttributes) {
    PersonalDataObject object;
    PersonalDataInfo info;
    info.gender = std::string("F");
    fillPersonalDataInfo(info, &object);
    fillPersonalDataInfo(info, nullptr);
    ASSERT_NE(object.getAttribute(CKA_GENDER), nullptr);
    EXPECT_EQ(object.getAttribute(CKA_GENDER)->asVector(), std::vector<uint8_t>{'F'});
    for (CK_ATTRIBUTE_TYPE type = CKA_PERSONAL_DATA_FIRST; type <= CKA_PERSONAL_DATA_LAST; ++type)
        EXPECT_EQ(object.getAttribute(type) != nullptr, type == CKA_GENDER) << std::hex << type;

    // Every item has its attribute; a later record replaces the values before.
    PersonalDataInfo all;
    int n = 0;
    for (auto item : PersonalDataInfo::textItems()) all.*item = "text " + std::to_string(n++);
    for (auto item : PersonalDataInfo::imageItems()) all.*item = std::vector<uint8_t>{static_cast<uint8_t>(n++)};
    all.gender = std::string();
    fillPersonalDataInfo(all, &object);
    for (CK_ATTRIBUTE_TYPE type = CKA_PERSONAL_DATA_FIRST; type <= CKA_PERSONAL_DATA_LAST; ++type)
        EXPECT_NE(object.getAttribute(type), nullptr) << std::hex << type;
    EXPECT_TRUE(object.getAttribute(CKA_GENDER)->asVector().empty());
    EXPECT_EQ(object.getAttribute(CKA_SURNAME)->asVector(), std::vector<uint8_t>({'t', 'e', 'x', 't', ' ', '1', '3'}));
    EXPECT_EQ(object.getAttribute(CKA_SIGNATURE_IMAGE)->asVector(), std::vector<uint8_t>{35});
}
