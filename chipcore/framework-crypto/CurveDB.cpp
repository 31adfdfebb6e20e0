/*
 * Turns one text table of elliptic curve constants into the objects the rest of the program uses,
 * and finds a curve by OID, by name or by its domain values. A row number ties everything
 * together: the same index picks the row for the curve, the generator, the named curve and the
 * bare parameter set. The global objects are built during static initialisation from the top down,
 * and the later ones read the curves above them. The two lookup maps are built on first use and
 * hold pointers to the named curves, so they must not be asked for before those exist. Lookups
 * hand out copies.
 */
#include "chipcore/framework-crypto/CurveDB.h"

#include <array>

// Every constant of the curve database lives in this one unit, so they are
// built in the order written here: curves, named curves, the two maps, then
// the parameter constants.

namespace chipcore::crypto {

namespace {

// One row of the table, kept as plain text and an int so that the whole table is constant data. It
// is therefore in place before any constructor of this unit runs, which the helpers below depend
// on when they parse it during static initialisation.
struct CurveText {
    // Becomes the key in CurveDB::nameMap, so it has to be unique among the rows. With a repeated
    // name the later row could no longer be found by name.
    const char* name;
    // Dotted decimal text, used as the key in CurveDB::oidMap and compared as a string, never as
    // parsed numbers. It has to be unique for the same reason as the name.
    const char* oid;
    // Size of p in bits, passed on as written and not computed or checked here. Row 4 shows why it
    // cannot be taken from the digit count alone: p has 131 hex digits, a leading 1 followed by
    // 130 digits, which gives 1 + 130 * 4 = 521.
    int bits;
    // The prime of the field. In the rows the prefix and the digit groups are adjacent literals
    // that join into one string, and only the comma ends a field. Losing a comma between two of
    // the numbers still compiles: both merge into one field, the following ones move up and n is
    // left null.
    const char* p;
    // Curve coefficient, read by fpCurve only. In rows 0-4 and in each t1 row it equals p - 3, for
    // example ...620F and ...620C in row 6. The r1 rows have unrelated values, which is why they
    // need it spelled out.
    const char* a;
    // Curve coefficient. The number of digits need not match the field size, since leading zeros
    // may be left out: in row 15 b has 95 digits where p has 96.
    const char* b;
    // With y, the affine coordinates of the generator. They must belong to the same row as a and
    // b: an r1 curve and its t1 twist share p and n but have different generators.
    const char* x;
    const char* y;
    // Order of the generator. It is close to p but not the same number: in row 0 both start with
    // the same 24 digits and then differ. Swapping the two would still parse.
    const char* n;
};

// Rows 0-4: FIPS 186-4 / SEC 2. Rows 5-18: RFC 5639 (each r1 curve, then its
// twisted t1 form).
const CurveText kCurves[] = {
    // 0
    {
        "prime192v1",
        "1.2.840.10045.3.1.1",
        192,
        "0x"  // p
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFF",
        "0x"  // a
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFC",
        "0x"  // b
        "64210519E59C80E70FA7E9AB72243049FEB8DEECC146B9B1",
        "0x"  // x
        "188DA80EB03090F67CBF20EB43A18800F4FF0AFD82FF1012",
        "0x"  // y
        "07192B95FFC8DA78631011ED6B24CDD573F977A11E794811",
        "0x"  // n
        "FFFFFFFFFFFFFFFFFFFFFFFF99DEF836146BC9B1B4D22831",
    },
    // 1
    {
        "secp224r1",
        "1.3.132.0.33",
        224,
        "0x"  // p
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF000000000000000000000001",
        "0x"  // a
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFE",
        "0x"  // b
        "B4050A850C04B3ABF54132565044B0B7D7BFD8BA270B39432355FFB4",
        "0x"  // x
        "B70E0CBD6BB4BF7F321390B94A03C1D356C21122343280D6115C1D21",
        "0x"  // y
        "BD376388B5F723FB4C22DFE6CD4375A05A07476444D5819985007E34",
        "0x"  // n
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFF16A2E0B8F03E13DD29455C5C2A3D",
    },
    // 2
    {
        "prime256v1",
        "1.2.840.10045.3.1.7",
        256,
        "0x"  // p
        "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF",
        "0x"  // a
        "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFC",
        "0x"  // b
        "5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B",
        "0x"  // x
        "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296",
        "0x"  // y
        "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5",
        "0x"  // n
        "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551",
    },
    // 3
    {
        "secp384r1",
        "1.3.132.0.34",
        384,
        "0x"  // p
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE"
        "FFFFFFFF0000000000000000FFFFFFFF",
        "0x"  // a
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE"
        "FFFFFFFF0000000000000000FFFFFFFC",
        "0x"  // b
        "B3312FA7E23EE7E4988E056BE3F82D19181D9C6EFE8141120314088F5013875A"
        "C656398D8A2ED19D2A85C8EDD3EC2AEF",
        "0x"  // x
        "AA87CA22BE8B05378EB1C71EF320AD746E1D3B628BA79B9859F741E082542A38"
        "5502F25DBF55296C3A545E3872760AB7",
        "0x"  // y
        "3617DE4A96262C6F5D9E98BF9292DC29F8F41DBD289A147CE9DA3113B5F0B8C0"
        "0A60B1CE1D7E819D7A431D7C90EA0E5F",
        "0x"  // n
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF"
        "581A0DB248B0A77AECEC196ACCC52973",
    },
    // 4
    {
        "secp521r1",
        "1.3.132.0.35",
        521,
        "0x"  // p
        "1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
        "FFF",
        "0x"  // a
        "1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
        "FFC",
        "0x"  // b
        "51953EB9618E1C9A1F929A21A0B68540EEA2DA725B99B315F3B8B489918EF109"
        "E156193951EC7E937B1652C0BD3BB1BF073573DF883D2C34F1EF451FD46B503F"
        "00",
        "0x"  // x
        "00C6858E06B70404E9CD9E3ECB662395B4429C648139053FB521F828AF606B4D"
        "3DBAA14B5E77EFE75928FE1DC127A2FFA8DE3348B3C1856A429BF97E7E31C2E5"
        "BD66",
        "0x"  // y
        "011839296A789A3BC0045C8A5FB42C7D1BD998F54449579B446817AFBD17273E"
        "662C97EE72995EF42640C550B9013FAD0761353C7086A272C24088BE94769FD1"
        "6650",
        "0x"  // n
        "1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
        "FFA51868783BF2F966B7FCC0148F709A5D03BB5C9B8899C47AEBB6FB71E91386"
        "409",
    },
    // 5
    {
        "brainpoolP160r1",
        "1.3.36.3.3.2.8.1.1.1",
        160,
        "0x"  // p
        "E95E4A5F737059DC60DFC7AD95B3D8139515620F",
        "0x"  // a
        "340E7BE2A280EB74E2BE61BADA745D97E8F7C300",
        "0x"  // b
        "1E589A8595423412134FAA2DBDEC95C8D8675E58",
        "0x"  // x
        "BED5AF16EA3F6A4F62938C4631EB5AF7BDBCDBC3",
        "0x"  // y
        "1667CB477A1A8EC338F94741669C976316DA6321",
        "0x"  // n
        "E95E4A5F737059DC60DF5991D45029409E60FC09",
    },
    // 6
    {
        "brainpoolP160t1",
        "1.3.36.3.3.2.8.1.1.2",
        160,
        "0x"  // p
        "E95E4A5F737059DC60DFC7AD95B3D8139515620F",
        "0x"  // a
        "E95E4A5F737059DC60DFC7AD95B3D8139515620C",
        "0x"  // b
        "7A556B6DAE535B7B51ED2C4D7DAA7A0B5C55F380",
        "0x"  // x
        "B199B13B9B34EFC1397E64BAEB05ACC265FF2378",
        "0x"  // y
        "ADD6718B7C7C1961F0991B842443772152C9E0AD",
        "0x"  // n
        "E95E4A5F737059DC60DF5991D45029409E60FC09",
    },
    // 7
    {
        "brainpoolP192r1",
        "1.3.36.3.3.2.8.1.1.3",
        192,
        "0x"  // p
        "C302F41D932A36CDA7A3463093D18DB78FCE476DE1A86297",
        "0x"  // a
        "6A91174076B1E0E19C39C031FE8685C1CAE040E5C69A28EF",
        "0x"  // b
        "469A28EF7C28CCA3DC721D044F4496BCCA7EF4146FBF25C9",
        "0x"  // x
        "C0A0647EAAB6A48753B033C56CB0F0900A2F5C4853375FD6",
        "0x"  // y
        "14B690866ABD5BB88B5F4828C1490002E6773FA2FA299B8F",
        "0x"  // n
        "C302F41D932A36CDA7A3462F9E9E916B5BE8F1029AC4ACC1",
    },
    // 8
    {
        "brainpoolP192t1",
        "1.3.36.3.3.2.8.1.1.4",
        192,
        "0x"  // p
        "C302F41D932A36CDA7A3463093D18DB78FCE476DE1A86297",
        "0x"  // a
        "C302F41D932A36CDA7A3463093D18DB78FCE476DE1A86294",
        "0x"  // b
        "13D56FFAEC78681E68F9DEB43B35BEC2FB68542E27897B79",
        "0x"  // x
        "3AE9E58C82F63C30282E1FE7BBF43FA72C446AF6F4618129",
        "0x"  // y
        "097E2C5667C2223A902AB5CA449D0084B7E5B3DE7CCC01C9",
        "0x"  // n
        "C302F41D932A36CDA7A3462F9E9E916B5BE8F1029AC4ACC1",
    },
    // 9
    {
        "brainpoolP224r1",
        "1.3.36.3.3.2.8.1.1.5",
        224,
        "0x"  // p
        "D7C134AA264366862A18302575D1D787B09F075797DA89F57EC8C0FF",
        "0x"  // a
        "68A5E62CA9CE6C1C299803A6C1530B514E182AD8B0042A59CAD29F43",
        "0x"  // b
        "2580F63CCFE44138870713B1A92369E33E2135D266DBB372386C400B",
        "0x"  // x
        "0D9029AD2C7E5CF4340823B2A87DC68C9E4CE3174C1E6EFDEE12C07D",
        "0x"  // y
        "58AA56F772C0726F24C6B89E4ECDAC24354B9E99CAA3F6D3761402CD",
        "0x"  // n
        "D7C134AA264366862A18302575D0FB98D116BC4B6DDEBCA3A5A7939F",
    },
    // 10
    {
        "brainpoolP224t1",
        "1.3.36.3.3.2.8.1.1.6",
        224,
        "0x"  // p
        "D7C134AA264366862A18302575D1D787B09F075797DA89F57EC8C0FF",
        "0x"  // a
        "D7C134AA264366862A18302575D1D787B09F075797DA89F57EC8C0FC",
        "0x"  // b
        "4B337D934104CD7BEF271BF60CED1ED20DA14C08B3BB64F18A60888D",
        "0x"  // x
        "6AB1E344CE25FF3896424E7FFE14762ECB49F8928AC0C76029B4D580",
        "0x"  // y
        "0374E9F5143E568CD23F3F4D7C0D4B1E41C8CC0D1C6ABD5F1A46DB4C",
        "0x"  // n
        "D7C134AA264366862A18302575D0FB98D116BC4B6DDEBCA3A5A7939F",
    },
    // 11
    {
        "brainpoolP256r1",
        "1.3.36.3.3.2.8.1.1.7",
        256,
        "0x"  // p
        "A9FB57DBA1EEA9BC3E660A909D838D726E3BF623D52620282013481D1F6E5377",
        "0x"  // a
        "7D5A0975FC2C3057EEF67530417AFFE7FB8055C126DC5C6CE94A4B44F330B5D9",
        "0x"  // b
        "26DC5C6CE94A4B44F330B5D9BBD77CBF958416295CF7E1CE6BCCDC18FF8C07B6",
        "0x"  // x
        "8BD2AEB9CB7E57CB2C4B482FFC81B7AFB9DE27E1E3BD23C23A4453BD9ACE3262",
        "0x"  // y
        "547EF835C3DAC4FD97F8461A14611DC9C27745132DED8E545C1D54C72F046997",
        "0x"  // n
        "A9FB57DBA1EEA9BC3E660A909D838D718C397AA3B561A6F7901E0E82974856A7",
    },
    // 12
    {
        "brainpoolP256t1",
        "1.3.36.3.3.2.8.1.1.8",
        256,
        "0x"  // p
        "A9FB57DBA1EEA9BC3E660A909D838D726E3BF623D52620282013481D1F6E5377",
        "0x"  // a
        "A9FB57DBA1EEA9BC3E660A909D838D726E3BF623D52620282013481D1F6E5374",
        "0x"  // b
        "662C61C430D84EA4FE66A7733D0B76B7BF93EBC4AF2F49256AE58101FEE92B04",
        "0x"  // x
        "A3E8EB3CC1CFE7B7732213B23A656149AFA142C47AAFBC2B79A191562E1305F4",
        "0x"  // y
        "2D996C823439C56D7F7B22E14644417E69BCB6DE39D027001DABE8F35B25C9BE",
        "0x"  // n
        "A9FB57DBA1EEA9BC3E660A909D838D718C397AA3B561A6F7901E0E82974856A7",
    },
    // 13
    {
        "brainpoolP320r1",
        "1.3.36.3.3.2.8.1.1.9",
        320,
        "0x"  // p
        "D35E472036BC4FB7E13C785ED201E065F98FCFA6F6F40DEF4F92B9EC7893EC28"
        "FCD412B1F1B32E27",
        "0x"  // a
        "3EE30B568FBAB0F883CCEBD46D3F3BB8A2A73513F5EB79DA66190EB085FFA9F4"
        "92F375A97D860EB4",
        "0x"  // b
        "520883949DFDBC42D3AD198640688A6FE13F41349554B49ACC31DCCD88453981"
        "6F5EB4AC8FB1F1A6",
        "0x"  // x
        "43BD7E9AFB53D8B85289BCC48EE5BFE6F20137D10A087EB6E7871E2A10A599C7"
        "10AF8D0D39E20611",
        "0x"  // y
        "14FDD05545EC1CC8AB4093247F77275E0743FFED117182EAA9C77877AAAC6AC7"
        "D35245D1692E8EE1",
        "0x"  // n
        "D35E472036BC4FB7E13C785ED201E065F98FCFA5B68F12A32D482EC7EE8658E9"
        "8691555B44C59311",
    },
    // 14
    {
        "brainpoolP320t1",
        "1.3.36.3.3.2.8.1.1.10",
        320,
        "0x"  // p
        "D35E472036BC4FB7E13C785ED201E065F98FCFA6F6F40DEF4F92B9EC7893EC28"
        "FCD412B1F1B32E27",
        "0x"  // a
        "D35E472036BC4FB7E13C785ED201E065F98FCFA6F6F40DEF4F92B9EC7893EC28"
        "FCD412B1F1B32E24",
        "0x"  // b
        "A7F561E038EB1ED560B3D147DB782013064C19F27ED27C6780AAF77FB8A547CE"
        "B5B4FEF422340353",
        "0x"  // x
        "925BE9FB01AFC6FB4D3E7D4990010F813408AB106C4F09CB7EE07868CC136FFF"
        "3357F624A21BED52",
        "0x"  // y
        "63BA3A7A27483EBF6671DBEF7ABB30EBEE084E58A0B077AD42A5A0989D1EE71B"
        "1B9BC0455FB0D2C3",
        "0x"  // n
        "D35E472036BC4FB7E13C785ED201E065F98FCFA5B68F12A32D482EC7EE8658E9"
        "8691555B44C59311",
    },
    // 15
    {
        "brainpoolP384r1",
        "1.3.36.3.3.2.8.1.1.11",
        384,
        "0x"  // p
        "8CB91E82A3386D280F5D6F7E50E641DF152F7109ED5456B412B1DA197FB71123"
        "ACD3A729901D1A71874700133107EC53",
        "0x"  // a
        "7BC382C63D8C150C3C72080ACE05AFA0C2BEA28E4FB22787139165EFBA91F90F"
        "8AA5814A503AD4EB04A8C7DD22CE2826",
        "0x"  // b
        "4A8C7DD22CE28268B39B55416F0447C2FB77DE107DCD2A62E880EA53EEB62D57"
        "CB4390295DBC9943AB78696FA504C11",
        "0x"  // x
        "1D1C64F068CF45FFA2A63A81B7C13F6B8847A3E77EF14FE3DB7FCAFE0CBD10E8"
        "E826E03436D646AAEF87B2E247D4AF1E",
        "0x"  // y
        "8ABE1D7520F9C2A45CB1EB8E95CFD55262B70B29FEEC5864E19C054FF9912928"
        "0E4646217791811142820341263C5315",
        "0x"  // n
        "8CB91E82A3386D280F5D6F7E50E641DF152F7109ED5456B31F166E6CAC0425A7"
        "CF3AB6AF6B7FC3103B883202E9046565",
    },
    // 16
    {
        "brainpoolP384t1",
        "1.3.36.3.3.2.8.1.1.12",
        384,
        "0x"  // p
        "8CB91E82A3386D280F5D6F7E50E641DF152F7109ED5456B412B1DA197FB71123"
        "ACD3A729901D1A71874700133107EC53",
        "0x"  // a
        "8CB91E82A3386D280F5D6F7E50E641DF152F7109ED5456B412B1DA197FB71123"
        "ACD3A729901D1A71874700133107EC50",
        "0x"  // b
        "7F519EADA7BDA81BD826DBA647910F8C4B9346ED8CCDC64E4B1ABD11756DCE1D"
        "2074AA263B88805CED70355A33B471EE",
        "0x"  // x
        "18DE98B02DB9A306F2AFCD7235F72A819B80AB12EBD653172476FECD462AABFF"
        "C4FF191B946A5F54D8D0AA2F418808CC",
        "0x"  // y
        "25AB056962D30651A114AFD2755AD336747F93475B7A1FCA3B88F2B6A208CCFE"
        "469408584DC2B2912675BF5B9E582928",
        "0x"  // n
        "8CB91E82A3386D280F5D6F7E50E641DF152F7109ED5456B31F166E6CAC0425A7"
        "CF3AB6AF6B7FC3103B883202E9046565",
    },
    // 17
    {
        "brainpoolP512r1",
        "1.3.36.3.3.2.8.1.1.13",
        512,
        "0x"  // p
        "AADD9DB8DBE9C48B3FD4E6AE33C9FC07CB308DB3B3C9D20ED6639CCA70330871"
        "7D4D9B009BC66842AECDA12AE6A380E62881FF2F2D82C68528AA6056583A48F3",
        "0x"  // a
        "7830A3318B603B89E2327145AC234CC594CBDD8D3DF91610A83441CAEA9863BC"
        "2DED5D5AA8253AA10A2EF1C98B9AC8B57F1117A72BF2C7B9E7C1AC4D77FC94CA",
        "0x"  // b
        "3DF91610A83441CAEA9863BC2DED5D5AA8253AA10A2EF1C98B9AC8B57F1117A7"
        "2BF2C7B9E7C1AC4D77FC94CADC083E67984050B75EBAE5DD2809BD638016F723",
        "0x"  // x
        "81AEE4BDD82ED9645A21322E9C4C6A9385ED9F70B5D916C1B43B62EEF4D0098E"
        "FF3B1F78E2D0D48D50D1687B93B97D5F7C6D5047406A5E688B352209BCB9F822",
        "0x"  // y
        "7DDE385D566332ECC0EABFA9CF7822FDF209F70024A57B1AA000C55B881F8111"
        "B2DCDE494A5F485E5BCA4BD88A2763AED1CA2B2FA8F0540678CD1E0F3AD80892",
        "0x"  // n
        "AADD9DB8DBE9C48B3FD4E6AE33C9FC07CB308DB3B3C9D20ED6639CCA70330870"
        "553E5C414CA92619418661197FAC10471DB1D381085DDADDB58796829CA90069",
    },
    // 18
    {
        "brainpoolP512t1",
        "1.3.36.3.3.2.8.1.1.14",
        512,
        "0x"  // p
        "AADD9DB8DBE9C48B3FD4E6AE33C9FC07CB308DB3B3C9D20ED6639CCA70330871"
        "7D4D9B009BC66842AECDA12AE6A380E62881FF2F2D82C68528AA6056583A48F3",
        "0x"  // a
        "AADD9DB8DBE9C48B3FD4E6AE33C9FC07CB308DB3B3C9D20ED6639CCA70330871"
        "7D4D9B009BC66842AECDA12AE6A380E62881FF2F2D82C68528AA6056583A48F0",
        "0x"  // b
        "7CBBBCF9441CFAB76E1890E46884EAE321F70C0BCB4981527897504BEC3E36A6"
        "2BCDFA2304976540F6450085F2DAE145C22553B465763689180EA2571867423E",
        "0x"  // x
        "640ECE5C12788717B9C1BA06CBC2A6FEBA85842458C56DDE9DB1758D39C0313D"
        "82BA51735CDB3EA499AA77A7D6943A64F7A3F25FE26F06B51BAA2696FA9035DA",
        "0x"  // y
        "5B534BD595F5AF0FA2C892376C84ACE1BB4E3019B71634C01131159CAE03CEE9"
        "D9932184BEEF216BD71DF2DADF86A627306ECFF96DBB8BACE198B61E00F8B332",
        "0x"  // n
        "AADD9DB8DBE9C48B3FD4E6AE33C9FC07CB308DB3B3C9D20ED6639CCA70330870"
        "553E5C414CA92619418661197FAC10471DB1D381085DDADDB58796829CA90069",
    },
};

// Builds the curve for rows 0-4 from p, n and b, in that order. No a is passed, so this is only
// right for a row whose a is p - 3, as it is in those five. The order differs from fpCurve, and as
// all arguments are BigInteger the compiler does not notice a swap.
NistECCurve nistCurve(int i) {
    const CurveText& c = kCurves[i];
    return NistECCurve(BigInteger(c.p), BigInteger(c.n), BigInteger(c.b));
}

// Builds the curve for rows 5-18 with an explicit a, in the order p, a, b, n. The closing 1 is the
// cofactor, which is fixed in the code and has no column in the table; a curve with another
// cofactor would need one.
ECFpCurve fpCurve(int i) {
    const CurveText& c = kCurves[i];
    return ECFpCurve(BigInteger(c.p), BigInteger(c.a), BigInteger(c.b), BigInteger(c.n), 1);
}

// Parses the generator anew on each call and returns it by value. The result is a temporary, which
// is what the rvalue parameter of the NamedCurve constructor needs. Called with the same row for a
// named curve and for its ECParameter twin, it gives both the same coordinates.
ECPoint standardGenerator(int i) {
    return ECPoint(BigInteger(kCurves[i].x), BigInteger(kCurves[i].y));
}

// Combines the texts and generator of row i with a curve that is already built. The order comes
// from curve.n and not from the row, so the curve must have been constructed before this call.
// Nothing checks that i and curve belong together: a wrong pair would give a name and generator
// that do not fit the equation.
NamedCurve namedCurve(int i, ECCurve const& curve) {
    const CurveText& c = kCurves[i];
    return NamedCurve(c.name, c.oid, c.bits, curve, standardGenerator(i), curve.n, 1);
}

}  // namespace

// These objects parse their numbers at start-up and have to stay above the named curves and the
// parameter sets, which read their n. C++ sets no order between the dynamic initialisers of
// different units, so a global elsewhere must not count on them while it is being constructed
// itself.
const NistECCurve nistP192ECCurve = nistCurve(0);
const NistECCurve nistP224ECCurve = nistCurve(1);
const NistECCurve nistP256ECCurve = nistCurve(2);
const NistECCurve nistP384ECCurve = nistCurve(3);
const NistECCurve nistP521ECCurve = nistCurve(4);
// From here on the general curve type is used, since the r1 rows have an a that is not p - 3. The
// t1 rows would fit the shorter form but are built the same way, so each pair has one type.
const ECFpCurve brainpoolP160r1ECCurve = fpCurve(5);
const ECFpCurve brainpoolP160t1ECCurve = fpCurve(6);
const ECFpCurve brainpoolP192r1ECCurve = fpCurve(7);
const ECFpCurve brainpoolP192t1ECCurve = fpCurve(8);
const ECFpCurve brainpoolP224r1ECCurve = fpCurve(9);
const ECFpCurve brainpoolP224t1ECCurve = fpCurve(10);
const ECFpCurve brainpoolP256r1ECCurve = fpCurve(11);
const ECFpCurve brainpoolP256t1ECCurve = fpCurve(12);
const ECFpCurve brainpoolP320r1ECCurve = fpCurve(13);
const ECFpCurve brainpoolP320t1ECCurve = fpCurve(14);
const ECFpCurve brainpoolP384r1ECCurve = fpCurve(15);
const ECFpCurve brainpoolP384t1ECCurve = fpCurve(16);
const ECFpCurve brainpoolP512r1ECCurve = fpCurve(17);
const ECFpCurve brainpoolP512t1ECCurve = fpCurve(18);

// The row number and the curve have to agree on every line, for example 2 with nistP256ECCurve,
// which is row 2 above. The identifiers here are for C++ code only; the text key comes from the
// row, so P256Curve is found as prime256v1.
const NamedCurve P192Curve = namedCurve(0, nistP192ECCurve);
const NamedCurve P224Curve = namedCurve(1, nistP224ECCurve);
const NamedCurve P256Curve = namedCurve(2, nistP256ECCurve);
const NamedCurve P384Curve = namedCurve(3, nistP384ECCurve);
const NamedCurve P521Curve = namedCurve(4, nistP521ECCurve);
// Odd rows from 5 on are the r1 curves and the even row after each is its t1 twist, so rows 5 and
// 6 share the 160-bit p and n. Inserting a row in the table means renumbering each call that uses
// a later index.
const NamedCurve brainpoolP160r1Curve = namedCurve(5, brainpoolP160r1ECCurve);
const NamedCurve brainpoolP160t1Curve = namedCurve(6, brainpoolP160t1ECCurve);
const NamedCurve brainpoolP192r1Curve = namedCurve(7, brainpoolP192r1ECCurve);
const NamedCurve brainpoolP192t1Curve = namedCurve(8, brainpoolP192t1ECCurve);
const NamedCurve brainpoolP224r1Curve = namedCurve(9, brainpoolP224r1ECCurve);
const NamedCurve brainpoolP224t1Curve = namedCurve(10, brainpoolP224t1ECCurve);
const NamedCurve brainpoolP256r1Curve = namedCurve(11, brainpoolP256r1ECCurve);
const NamedCurve brainpoolP256t1Curve = namedCurve(12, brainpoolP256t1ECCurve);
const NamedCurve brainpoolP320r1Curve = namedCurve(13, brainpoolP320r1ECCurve);
const NamedCurve brainpoolP320t1Curve = namedCurve(14, brainpoolP320t1ECCurve);
const NamedCurve brainpoolP384r1Curve = namedCurve(15, brainpoolP384r1ECCurve);
const NamedCurve brainpoolP384t1Curve = namedCurve(16, brainpoolP384t1ECCurve);
const NamedCurve brainpoolP512r1Curve = namedCurve(17, brainpoolP512r1ECCurve);
const NamedCurve brainpoolP512t1Curve = namedCurve(18, brainpoolP512t1ECCurve);

namespace {

// The curves that lookups can find: a named curve left out here exists but is in neither map. The
// size must match the list. One entry too many does not compile, but one too few leaves a null
// pointer at the end, which buildMap would dereference. The addresses are valid from the start;
// the objects behind them are not until their constructors have run.
const std::array<const NamedCurve*, 19> kNamed = {&P192Curve,
                                                  &P224Curve,
                                                  &P256Curve,
                                                  &P384Curve,
                                                  &P521Curve,
                                                  &brainpoolP160r1Curve,
                                                  &brainpoolP160t1Curve,
                                                  &brainpoolP192r1Curve,
                                                  &brainpoolP192t1Curve,
                                                  &brainpoolP224r1Curve,
                                                  &brainpoolP224t1Curve,
                                                  &brainpoolP256r1Curve,
                                                  &brainpoolP256t1Curve,
                                                  &brainpoolP320r1Curve,
                                                  &brainpoolP320t1Curve,
                                                  &brainpoolP384r1Curve,
                                                  &brainpoolP384t1Curve,
                                                  &brainpoolP512r1Curve,
                                                  &brainpoolP512t1Curve};

// Fills a map keyed by OID or by name from the same list, so both maps cover the same curves. The
// keys are copied strings and the values are pointers to the globals above, which the map does not
// own. It reads the text members of each curve, so they must be constructed by then.
std::map<std::string, NamedCurve const*> buildMap(bool byOid) {
    std::map<std::string, NamedCurve const*> m;
    // With emplace the first entry for a key stays and a later duplicate is dropped without
    // notice, so a mistyped key in the table shows up as a curve that cannot be found.
    for (const NamedCurve* c : kNamed) m.emplace(byOid ? c->oid : c->name, c);
    return m;
}

}  // namespace

// The local static is built once, on the first call, and the language makes that safe when several
// threads arrive together. A first call made before the named curves are constructed would fill
// the map from unfinished objects, and it would never be rebuilt. Later calls return the same
// object, so references and iterators into it stay usable.
std::map<std::string, NamedCurve const*> const& CurveDB::nameMap() {
    static const std::map<std::string, NamedCurve const*> names = buildMap(false);
    return names;
}

// A separate static with the same rules as nameMap, so using one map does not build the other.
// Keys are the bare dotted form, for example 1.2.840.10045.3.1.7 for prime256v1; a prefix or
// blanks around it would not match.
std::map<std::string, NamedCurve const*> const& CurveDB::oidMap() {
    static const std::map<std::string, NamedCurve const*> oids = buildMap(true);
    return oids;
}

// Parameter sets without name, OID or size, made from the same curve, generator row, order and
// cofactor 1 as the named curves. They are objects of their own and not references to the named
// ones. They read the n of a curve, so they must stay below the curve constants in this unit.
const ECParameter ECParameter::nistP192(nistP192ECCurve, standardGenerator(0), nistP192ECCurve.n, 1);
const ECParameter ECParameter::nistP224(nistP224ECCurve, standardGenerator(1), nistP224ECCurve.n, 1);
const ECParameter ECParameter::nistP256(nistP256ECCurve, standardGenerator(2), nistP256ECCurve.n, 1);
const ECParameter ECParameter::nistP384(nistP384ECCurve, standardGenerator(3), nistP384ECCurve.n, 1);
const ECParameter ECParameter::nistP521(nistP521ECCurve, standardGenerator(4), nistP521ECCurve.n, 1);
// Same pairing rule as for the named curves: the index of the generator must be the row of the
// curve. For brainpoolP160r1 that is 5 in fpCurve, namedCurve and here.
const ECParameter ECParameter::brainpoolP160r1(brainpoolP160r1ECCurve, standardGenerator(5),
                                               brainpoolP160r1ECCurve.n, 1);
const ECParameter ECParameter::brainpoolP160t1(brainpoolP160t1ECCurve, standardGenerator(6),
                                               brainpoolP160t1ECCurve.n, 1);
const ECParameter ECParameter::brainpoolP192r1(brainpoolP192r1ECCurve, standardGenerator(7),
                                               brainpoolP192r1ECCurve.n, 1);
const ECParameter ECParameter::brainpoolP192t1(brainpoolP192t1ECCurve, standardGenerator(8),
                                               brainpoolP192t1ECCurve.n, 1);
const ECParameter ECParameter::brainpoolP224r1(brainpoolP224r1ECCurve, standardGenerator(9),
                                               brainpoolP224r1ECCurve.n, 1);
const ECParameter ECParameter::brainpoolP224t1(brainpoolP224t1ECCurve, standardGenerator(10),
                                               brainpoolP224t1ECCurve.n, 1);
const ECParameter ECParameter::brainpoolP256r1(brainpoolP256r1ECCurve, standardGenerator(11),
                                               brainpoolP256r1ECCurve.n, 1);
const ECParameter ECParameter::brainpoolP256t1(brainpoolP256t1ECCurve, standardGenerator(12),
                                               brainpoolP256t1ECCurve.n, 1);
const ECParameter ECParameter::brainpoolP320r1(brainpoolP320r1ECCurve, standardGenerator(13),
                                               brainpoolP320r1ECCurve.n, 1);
const ECParameter ECParameter::brainpoolP320t1(brainpoolP320t1ECCurve, standardGenerator(14),
                                               brainpoolP320t1ECCurve.n, 1);
const ECParameter ECParameter::brainpoolP384r1(brainpoolP384r1ECCurve, standardGenerator(15),
                                               brainpoolP384r1ECCurve.n, 1);
const ECParameter ECParameter::brainpoolP384t1(brainpoolP384t1ECCurve, standardGenerator(16),
                                               brainpoolP384t1ECCurve.n, 1);
const ECParameter ECParameter::brainpoolP512r1(brainpoolP512r1ECCurve, standardGenerator(17),
                                               brainpoolP512r1ECCurve.n, 1);
const ECParameter ECParameter::brainpoolP512t1(brainpoolP512t1ECCurve, standardGenerator(18),
                                               brainpoolP512t1ECCurve.n, 1);

// The strings arrive by value and are moved into the members, which saves a second copy. The
// generator must be passed as a temporary or through std::move, but inside the constructor it has
// a name and is an lvalue, so the base is not told it may move from it. Nothing compares bits with
// the curve.
NamedCurve::NamedCurve(std::string name_, std::string oid_, int bits_, ECCurve const& curve_,
                       ECPoint&& generator_, BigInteger order_, int cofactor_)
    : ECParameter(curve_, generator_, order_, cofactor_),
      name(std::move(name_)),
      oid(std::move(oid_)),
      bits(bits_) {}

// Accepts an OID or a curve name and returns a copy of the entry, so the caller can keep or change
// it without touching the shared constant. The match is exact and case-sensitive: prime256v1 is
// found, while P256 or secp256r1 is not, as no row has that text.
std::optional<NamedCurve> CurveDB::lookup(std::string key) {
    // Comparing with a second call to oidMap() is valid because each call returns the same static
    // map; with a map returned by value the iterators would belong to different objects.
    auto it = oidMap().find(key);
    if (it != oidMap().end()) return *it->second;
    // The OIDs start with a digit and the names with a letter, so no key can be in both maps and
    // the order of the two searches does not change the result. The iterator can be reused because
    // both maps have the same type.
    it = nameMap().find(key);
    if (it != nameMap().end()) return *it->second;
    return std::nullopt;
}

// Finds the named curve for parameters that carry no name, such as those given explicitly. A
// NamedCurve may be passed too, as it derives from ECParameter; its own name plays no part in the
// search. The result is a copy, or nullopt when no curve has the same domain.
std::optional<NamedCurve> CurveDB::lookup(ECParameter const& parameters) {
    // A linear scan over at most 19 entries in the order of the map keys: the brainpool names,
    // then prime, then secp. The first match wins. As an r1 curve and its t1 twist share p, n and
    // cofactor, telling them apart rests on sameDomain also looking at the coefficients or the
    // generator.
    for (auto const& [name, curve] : nameMap())
        if (curve->sameDomain(parameters)) return *curve;
    return std::nullopt;
}

}  // namespace chipcore::crypto
