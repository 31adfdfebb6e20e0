// The object identifiers of the security infos, against the values that
// BSI TR-03110 Part 3 assigns.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "chipcore/framework-asn1/framework-asn1-tr031xx/src/tr03111.h"

using namespace chipcore::tr031xx;

namespace {

// Compares the object identifier constants with their dotted values written out in full. The first
// test walks a table, collects the values in a set and checks the number of rows and of distinct
// values. The second repeats a selection as single statements, so these hold even if the table is
// edited. Both compare text, since the constants are C strings.
TEST(ObjectIdentifiers, Table) {
    // The numbers follow a tree, so a value can be checked by its parts. For
    // id_PACE_ECDH_GM_AES_CBC_CMAC_128, id_PACE ends in 2.2.4, the next 2 selects ECDH_GM and the
    // last 2 the cipher. The cipher numbers 1 to 4 run alike through the CA and PACE groups: 3DES,
    // then AES with 128, 192 and 256 bits.
    const struct {
        const char* value;
        // Hash numbers do not run alike everywhere. SHA_256 is 3 under id_TA_ECDSA, id_RI and the
        // PSA, PSM and PSC groups, but under id_TA_RSA the padding counts too: v1_5 has 1, 2 and
        // 5, PSS has 3, 4 and 6. A new row there cannot be derived from its neighbours.
        const char* expected;
    } table[] = {
        {bsi_de, "0.4.0.127.0.7"},
        {standardizedDomainParameters, "0.4.0.127.0.7.1.2"},
        {id_PK, "0.4.0.127.0.7.2.2.1"},
        {id_PK_DH, "0.4.0.127.0.7.2.2.1.1"},
        {id_PK_ECDH, "0.4.0.127.0.7.2.2.1.2"},
        {id_PS_PK, "0.4.0.127.0.7.2.2.1.3"},
        {id_PS_PK_ECDH_ECSchnorr, "0.4.0.127.0.7.2.2.1.3.2"},
        {id_TA, "0.4.0.127.0.7.2.2.2"},
        {id_TA_RSA, "0.4.0.127.0.7.2.2.2.1"},
        {id_TA_RSA_v1_5_SHA_1, "0.4.0.127.0.7.2.2.2.1.1"},
        {id_TA_RSA_v1_5_SHA_256, "0.4.0.127.0.7.2.2.2.1.2"},
        {id_TA_RSA_PSS_SHA_1, "0.4.0.127.0.7.2.2.2.1.3"},
        {id_TA_RSA_PSS_SHA_256, "0.4.0.127.0.7.2.2.2.1.4"},
        {id_TA_RSA_v1_5_SHA_512, "0.4.0.127.0.7.2.2.2.1.5"},
        {id_TA_RSA_PSS_SHA_512, "0.4.0.127.0.7.2.2.2.1.6"},
        {id_TA_ECDSA, "0.4.0.127.0.7.2.2.2.2"},
        {id_TA_ECDSA_SHA_1, "0.4.0.127.0.7.2.2.2.2.1"},
        {id_TA_ECDSA_SHA_224, "0.4.0.127.0.7.2.2.2.2.2"},
        {id_TA_ECDSA_SHA_256, "0.4.0.127.0.7.2.2.2.2.3"},
        {id_TA_ECDSA_SHA_384, "0.4.0.127.0.7.2.2.2.2.4"},
        {id_TA_ECDSA_SHA_512, "0.4.0.127.0.7.2.2.2.2.5"},
        {id_CA, "0.4.0.127.0.7.2.2.3"},
        {id_CA_DH, "0.4.0.127.0.7.2.2.3.1"},
        {id_CA_DH_3DES_CBC_CBC, "0.4.0.127.0.7.2.2.3.1.1"},
        {id_CA_DH_AES_CBC_CMAC_128, "0.4.0.127.0.7.2.2.3.1.2"},
        {id_CA_DH_AES_CBC_CMAC_192, "0.4.0.127.0.7.2.2.3.1.3"},
        {id_CA_DH_AES_CBC_CMAC_256, "0.4.0.127.0.7.2.2.3.1.4"},
        {id_CA_ECDH, "0.4.0.127.0.7.2.2.3.2"},
        {id_CA_ECDH_3DES_CBC_CBC, "0.4.0.127.0.7.2.2.3.2.1"},
        {id_CA_ECDH_AES_CBC_CMAC_128, "0.4.0.127.0.7.2.2.3.2.2"},
        {id_CA_ECDH_AES_CBC_CMAC_192, "0.4.0.127.0.7.2.2.3.2.3"},
        {id_CA_ECDH_AES_CBC_CMAC_256, "0.4.0.127.0.7.2.2.3.2.4"},
        {id_PACE, "0.4.0.127.0.7.2.2.4"},
        {id_PACE_DH_GM, "0.4.0.127.0.7.2.2.4.1"},
        {id_PACE_DH_GM_3DES_CBC_CBC, "0.4.0.127.0.7.2.2.4.1.1"},
        {id_PACE_DH_GM_AES_CBC_CMAC_128, "0.4.0.127.0.7.2.2.4.1.2"},
        {id_PACE_DH_GM_AES_CBC_CMAC_192, "0.4.0.127.0.7.2.2.4.1.3"},
        {id_PACE_DH_GM_AES_CBC_CMAC_256, "0.4.0.127.0.7.2.2.4.1.4"},
        {id_PACE_ECDH_GM, "0.4.0.127.0.7.2.2.4.2"},
        {id_PACE_ECDH_GM_3DES_CBC_CBC, "0.4.0.127.0.7.2.2.4.2.1"},
        {id_PACE_ECDH_GM_AES_CBC_CMAC_128, "0.4.0.127.0.7.2.2.4.2.2"},
        {id_PACE_ECDH_GM_AES_CBC_CMAC_192, "0.4.0.127.0.7.2.2.4.2.3"},
        {id_PACE_ECDH_GM_AES_CBC_CMAC_256, "0.4.0.127.0.7.2.2.4.2.4"},
        {id_PACE_DH_IM, "0.4.0.127.0.7.2.2.4.3"},
        {id_PACE_DH_IM_3DES_CBC_CBC, "0.4.0.127.0.7.2.2.4.3.1"},
        {id_PACE_DH_IM_AES_CBC_CMAC_128, "0.4.0.127.0.7.2.2.4.3.2"},
        {id_PACE_DH_IM_AES_CBC_CMAC_192, "0.4.0.127.0.7.2.2.4.3.3"},
        {id_PACE_DH_IM_AES_CBC_CMAC_256, "0.4.0.127.0.7.2.2.4.3.4"},
        {id_PACE_ECDH_IM, "0.4.0.127.0.7.2.2.4.4"},
        {id_PACE_ECDH_IM_3DES_CBC_CBC, "0.4.0.127.0.7.2.2.4.4.1"},
        {id_PACE_ECDH_IM_AES_CBC_CMAC_128, "0.4.0.127.0.7.2.2.4.4.2"},
        {id_PACE_ECDH_IM_AES_CBC_CMAC_192, "0.4.0.127.0.7.2.2.4.4.3"},
        {id_PACE_ECDH_IM_AES_CBC_CMAC_256, "0.4.0.127.0.7.2.2.4.4.4"},
        {id_RI, "0.4.0.127.0.7.2.2.5"},
        {id_RI_DH, "0.4.0.127.0.7.2.2.5.1"},
        {id_RI_DH_SHA_1, "0.4.0.127.0.7.2.2.5.1.1"},
        {id_RI_DH_SHA_224, "0.4.0.127.0.7.2.2.5.1.2"},
        {id_RI_DH_SHA_256, "0.4.0.127.0.7.2.2.5.1.3"},
        {id_RI_DH_SHA_384, "0.4.0.127.0.7.2.2.5.1.4"},
        {id_RI_DH_SHA_512, "0.4.0.127.0.7.2.2.5.1.5"},
        {id_RI_ECDH, "0.4.0.127.0.7.2.2.5.2"},
        {id_RI_ECDH_SHA_1, "0.4.0.127.0.7.2.2.5.2.1"},
        {id_RI_ECDH_SHA_224, "0.4.0.127.0.7.2.2.5.2.2"},
        {id_RI_ECDH_SHA_256, "0.4.0.127.0.7.2.2.5.2.3"},
        {id_RI_ECDH_SHA_384, "0.4.0.127.0.7.2.2.5.2.4"},
        {id_RI_ECDH_SHA_512, "0.4.0.127.0.7.2.2.5.2.5"},
        {id_CI, "0.4.0.127.0.7.2.2.6"},
        {id_eIDSecurity, "0.4.0.127.0.7.2.2.7"},
        {id_PT, "0.4.0.127.0.7.2.2.8"},
        {id_PS, "0.4.0.127.0.7.2.2.11"},
        {id_PSA, "0.4.0.127.0.7.2.2.11.1"},
        {id_PSA_ECDH_ECSchnorr, "0.4.0.127.0.7.2.2.11.1.2"},
        {id_PSA_ECDH_ECSchnorr_SHA_256, "0.4.0.127.0.7.2.2.11.1.2.3"},
        {id_PSA_ECDH_ECSchnorr_SHA_384, "0.4.0.127.0.7.2.2.11.1.2.4"},
        {id_PSA_ECDH_ECSchnorr_SHA_512, "0.4.0.127.0.7.2.2.11.1.2.5"},
        {id_PSM, "0.4.0.127.0.7.2.2.11.2"},
        {id_PSM_ECDH_ECSchnorr, "0.4.0.127.0.7.2.2.11.2.2"},
        {id_PSM_ECDH_ECSchnorr_SHA_256, "0.4.0.127.0.7.2.2.11.2.2.3"},
        {id_PSM_ECDH_ECSchnorr_SHA_384, "0.4.0.127.0.7.2.2.11.2.2.4"},
        {id_PSM_ECDH_ECSchnorr_SHA_512, "0.4.0.127.0.7.2.2.11.2.2.5"},
        {id_PSC, "0.4.0.127.0.7.2.2.11.3"},
        {id_PSC_ECDH_ECSchnorr, "0.4.0.127.0.7.2.2.11.3.2"},
        {id_PSC_ECDH_ECSchnorr_SHA_256, "0.4.0.127.0.7.2.2.11.3.2.3"},
        {id_PSC_ECDH_ECSchnorr_SHA_384, "0.4.0.127.0.7.2.2.11.3.2.4"},
        {id_PSC_ECDH_ECSchnorr_SHA_512, "0.4.0.127.0.7.2.2.11.3.2.5"},
        {id_PasswordType, "0.4.0.127.0.7.2.2.12"},
        {id_MRZ, "0.4.0.127.0.7.2.2.12.1"},
        {id_CAN, "0.4.0.127.0.7.2.2.12.2"},
        {id_PIN, "0.4.0.127.0.7.2.2.12.3"},
        {id_PUK, "0.4.0.127.0.7.2.2.12.4"},
        {id_SecurityObject, "0.4.0.127.0.7.3.2.1"},
    };
    // Holds std::string, so values are told apart by their characters and not by the address of
    // the constant.
    std::set<std::string> distinct;
    for (const auto& row : table) {
        // The trace uses the expected text because row.value has not yet been checked for null.
        SCOPED_TRACE(row.expected);
        // Has to stop the test: building a std::string from a null pointer for the set below is
        // undefined behaviour.
        ASSERT_NE(row.value, nullptr);
        // EXPECT_EQ would compare the two pointers; this compares the characters.
        EXPECT_STREQ(row.value, row.expected);
        distinct.insert(row.value);
    }
    // Adding or removing a row means changing both counts.
    EXPECT_EQ(std::size(table), 91u);
    // Catches a row entered twice, which passes the comparison above: 91 rows with one repeated
    // value would leave 90 in the set.
    EXPECT_EQ(distinct.size(), 91u);
}

// Values the secure-channel code tells protocols apart by.
TEST(ObjectIdentifiers, TellingValues) {
    // Differs from the next value in its last two numbers only: 2.2 is ECDH_GM with AES 128, 3.1
    // is DH_IM with 3DES.
    EXPECT_STREQ(id_PACE_ECDH_GM_AES_CBC_CMAC_128, "0.4.0.127.0.7.2.2.4.2.2");
    EXPECT_STREQ(id_PACE_DH_IM_3DES_CBC_CBC, "0.4.0.127.0.7.2.2.4.3.1");
    EXPECT_STREQ(id_CA_ECDH_3DES_CBC_CBC, "0.4.0.127.0.7.2.2.3.2.1");
    // Two key identifiers at different depths: id_PK_ECDH is 2 directly below id_PK, while the
    // ECSchnorr key lies one level deeper, at 3.2.
    EXPECT_STREQ(id_PK_ECDH, "0.4.0.127.0.7.2.2.1.2");
    EXPECT_STREQ(id_PS_PK_ECDH_ECSchnorr, "0.4.0.127.0.7.2.2.1.3.2");
    EXPECT_STREQ(id_TA_RSA_PSS_SHA_512, "0.4.0.127.0.7.2.2.2.1.6");
    EXPECT_STREQ(id_RI_ECDH_SHA_256, "0.4.0.127.0.7.2.2.5.2.3");
    EXPECT_STREQ(id_PSC_ECDH_ECSchnorr_SHA_512, "0.4.0.127.0.7.2.2.11.3.2.5");
    // As plain text this value starts with the characters of id_PK, which ends in 2.2.1, although
    // 12 is a different branch. A prefix comparison therefore has to include the following dot.
    EXPECT_STREQ(id_PUK, "0.4.0.127.0.7.2.2.12.4");
    // This value and id_SecurityObject lie outside the 2.2 branch that holds the protocols, at
    // 7.1.2 and 7.3.2.1.
    EXPECT_STREQ(standardizedDomainParameters, "0.4.0.127.0.7.1.2");
    EXPECT_STREQ(id_SecurityObject, "0.4.0.127.0.7.3.2.1");
}

}  // namespace
