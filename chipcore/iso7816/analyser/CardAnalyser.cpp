#include "chipcore/iso7816/analyser/CardAnalyser.h"

#include "chipcore/core/Conversions.h"
#include "chipcore/iso7816/Atr.h"
#include "chipcore/iso7816/records/Cplc.h"

namespace chipcore::card {

using iso7816::CplcOS;

namespace {

using T = CardType;
using P = CardProfile;

constexpr char kIasAid[] = "A00000095E010800070000FE00000100";
constexpr char kIasSscdAid[] = "A00000095E80080201120000010000";
constexpr char kVeritraAid[] = "A00000095E0100700A1000F100000100";
constexpr char kPivAid[] = "A000000308000010000100";
constexpr char kOrnIdAid[] = "F0496173456363526F6F74";
constexpr char kZuvaVovaAid[] = "A00000095E0108700A1000FE00000400";
constexpr char kFerroAid[] = "A00000095E030C60000000FE00000500";

// A platform with values: masks as given.
CplcOS platform(uint16_t fabricator, uint16_t icType, uint16_t icTypeMask, uint16_t osId, uint16_t date,
                uint16_t dateMask, uint16_t level, uint16_t levelMask, const char* name) {
    return CplcOS{fabricator, icType, icTypeMask, osId, 0xFFFF, date, dateMask, level, levelMask, name, true};
}

// A platform known by name only: it keeps the masks of its place in the table and matches nothing.
CplcOS named(const char* name, uint16_t icTypeMask = 0xFFFF) {
    return CplcOS{0, 0, icTypeMask, 0, 0xFFFF, 0, 0xFFFF, 0, 0xFFFF, name, false};
}

bool fits(const CplcOS& row, const iso7816::Cplc& cplc) {
    auto masked = [](uint16_t rowValue, uint16_t mask, unsigned short cardValue) {
        return (rowValue & mask) == (cardValue & mask);
    };
    return row.matchable && row.icFabricator == static_cast<unsigned short>(cplc.getIcFabricator()) &&
           masked(row.icType, row.icTypeMask, cplc.getIcType()) &&
           masked(row.osId, row.osIdMask, cplc.getOperatingSystemIdentifier()) &&
           masked(row.osReleaseDate, row.osReleaseDateMask, cplc.getOperatingSystemReleaseDate()) &&
           masked(row.osReleaseLevel, row.osReleaseLevelMask, cplc.getOperatingSystemReleaseLevel());
}

const std::list<SmartCardModelEntry>& tableFor(bool contactless) {
    return contactless ? CardAnalyser::defaultSmartCardCTLDB : CardAnalyser::defaultSmartCardDB;
}

}  // namespace

const std::list<SmartCardModelEntry> CardAnalyser::defaultSmartCardDB = {
    {"IAS-ECC Device", "Generic IAS-ECC Device", T::Ias, P::Generic,
     "3BDD00008131FE4580F9A00000095E01080007900000", "FFFF00FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00", kIasAid,
     false},
    {"IAS-ECC SSCD Device", "Generic IAS-ECC SSCD Device", T::Ias, P::Generic,
     "3BDF000080B1FE451F838073BC9180F9A00000095E8008020000",
     "FFFF00FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0000", kIasSscdAid, false},
    {"Estonian eID Device", "Estonian eID Device", T::Ias, P::Estonian,
     "3BDB960080B1FE451F830012233F536549440F900000", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00", kIasAid,
     false},
    {"Veritra V3 Device", "Generic Veritra V3 Device", T::Veritra, P::Generic,
     "3B0000008131FE4580F9A00000095E0100700A900000", "FF0000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00",
     kVeritraAid, false},
    {"Norix PIV on V8 Device (KWE-Orlan)", "Norix PIV on V8 Device (KWE-Orlan)", T::Piv, P::KweOrlan,
     "3BD7970081B1FE451F878031C15351174076", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", kPivAid, false},
    {"Norix PIV/CIV on V8 Device", "Norix PIV/CIV on V8 Device", T::Piv, P::Generic,
     "3BD0000080B1FE451F078031C150000000", "FFF000F0F0FFFFFFFF0FFFFFFFF0000000", kPivAid, false},
    {"Norix PIV/CIV on V8 Device (High Speed)", "Norix PIV/CIV on V8 Device (High Speed)", T::Piv, P::Generic,
     "3BD0000080B1FE451F008031C15000000000", "FFF000F0F0FFFFFFFF00F0FFFFF000000000", kPivAid, false},
    {"Norix PIV/CIV/TWIC on V8 Device", "Norix PIV/CIV/TWIC on V8 Device", T::Piv, P::Generic,
     "3BD0000080B1FE451F008031C1500000000000", "FFF000F0F0FFFFFFFF00F0FFFFF00000000000", kPivAid, false},
    {"ornID S5 P#15 Device", "Generic ornID S5 P#15 Device", T::Ias, P::Generic,
     "3BFB0000008131FE00810070004000210101900000", "FFFF000000FFFFFF00FFFFF000FFF0FF0FFFFFFF00", kOrnIdAid,
     false},
    {"ZuvaVOVA on V9 Device", "ZuvaVOVA on V9 Device", T::ZuvaVova, P::Generic,
     "3B0096FF80B1FE451F870031C1640937721301900000", "FF00FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00",
     kZuvaVovaAid, false},
    {"ZuvaVOVA on V10 Device", "ZuvaVOVA on V10 Device", T::ZuvaVova, P::Generic,
     "3B0000008131FE4580738421E05503000000008300900000", "FF000000FFFFFFFFFFFFFFFFFFFF0F00FFFFFFFFF0FFFF00",
     kZuvaVovaAid, true},
    {"Ferro Device", "Ferro on V10 Device", T::Ferro, P::Generic,
     "3B0000008131FE4580738421E05509000000008300900000", "FF000000FFFFFFFFFFFFFFFFFFFF0F00FFFF0FFFF0FFFF00",
     kFerroAid, false},
    {"Varnel Ferro Device for Member Offices", "Varnel Ferro Device for Member Offices", T::Ferro, P::Generic,
     "3BDF00008131FE4580738421E0554978000001830F900000", "FFFF00FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00",
     kFerroAid, false},
    {"Peru eID Device", "Peru eID Device", T::Ferro, P::Peru,
     "3BDF96008131FE4580738421E05569785400018300900000", "FFFFFF00FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00FFFF00",
     kFerroAid, false},
    {"Norix PIV/CIV on Tarvo X Device", "Norix PIV/CIV on Tarvo X Device", T::Piv, P::Generic,
     "3BD000FF80B1FE451F878031C155602430000000", "FFF000FFF0FFFFFFFFFFFFFFFFFFF0FFF0010000", kPivAid, false},
};

const std::list<SmartCardModelEntry> CardAnalyser::defaultSmartCardCTLDB = {
    {"Morocco Device", "Morocco Device on Tarvo 8.X", T::Ias, P::Morocco, "3B85800180738421C092",
     "FFFFFFFFFFFFFFFFFFFF", kIasAid, true},
    {"Morocco Device", "Morocco Device on Tarvo X", T::Ias, P::Morocco, "3B8B800180738421E0556978540000AC",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", kIasAid, true},
    {"IAS-ECC SSCD Device", "Generic IAS-ECC Device on Tarvo 8.1 R2", T::Ias, P::Generic,
     "3B8B80010031C1640840223000900054", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", kIasAid, false},
    {"IAS-ECC SSCD Device", "Generic IAS-ECC Device on Tarvo 8.2", T::Ias, P::Generic,
     "3B8B80010031C1640911213000900007", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", kIasAid, false},
    {"ornID S5 P#15 Device", "Generic ornID S5 P#15 Device", T::Ias, P::Generic,
     "3B8000018057434950095A323191", "FFF0000FFFFFFFFFF00FFFFFFFFF", kOrnIdAid, false},
    {"ZuvaVOVA Device", "ZuvaVOVA Device", T::ZuvaVova, P::Generic, "3B8880010031C16409377213C2",
     "FFFFFFFFFFFFFFFFFFFFFFFFFF", kZuvaVovaAid, true},
    {"Ferro Device", "Ferro on V10 Device", T::Ferro, P::Generic, "3B8B800180738421E055497800008058",
     "FF0000FFFFFFFFFFFFFFFFFFFFFFFF00", kFerroAid, false},
    {"Ferro+TrustDex Device", "Ferro+TrustDex on V10 Device", T::Ferro, P::Generic,
     "3B8B800180738421E05569785400802C", "FF0000FFFFFFFFFFFFFFFFFFFFFFFF00", kFerroAid, true},
    {"Norix PIV/CIV on Tarvo X Device", "Norix PIV/CIV on Tarvo X Device", T::Piv, P::Generic,
     "3B8080018031C150602000000000", "FFF0FFFFFFFFFFF0F0F000010000", kPivAid, true},
    {"Peru eID Device", "Peru eID Device", T::Ferro, P::Peru, "3B8F800180738421E0556978540001830F900000",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00", kFerroAid, true},
};

const std::list<SmartCardModelEntry> CardAnalyser::defaultSmartCardAidDB = {
    {"IAS-ECC Device", "Generic IAS-ECC Device", T::Ias, P::Generic, "", "", kIasAid, false},
    {"IAS-ECC SSCD Device", "Generic IAS-ECC SSCD Device", T::Ias, P::Generic, "", "", kIasSscdAid, false},
    {"Veritra V3 Device", "Generic Veritra V3 Device", T::Veritra, P::Generic, "", "", kVeritraAid, false},
    {"Norix PIV/CIV", "Norix PIV/CIV", T::Piv, P::Generic, "", "", kPivAid, false},
    {"ornID S5 P#15 Device", "Generic ornID S5 P#15 Device", T::Ias, P::Generic, "", "", kOrnIdAid, false},
    {"ZuvaVOVA Device", "ZuvaVOVA Device", T::ZuvaVova, P::Generic, "", "", kZuvaVovaAid, true},
    {"Ferro Device", "Generic Ferro Device", T::Ferro, P::Generic, "", "", kFerroAid, false},
};

// Only rows 1, 16, 17, 26 and 57 to 63 come with values; the other platforms are known by name.
const std::vector<CplcOS> CardAnalyser::defaultPlatormDB = {
    platform(0x2050, 0x5032, 0xFFFF, 0x1442, 0x0004, 0xFFFF, 0x0101, 0xFFFF, "Zentora 2.1 V1"),
    named("Zentora 2.1 V2"),
    named("Halvic V3"),
    named("Halvic V3R"),
    named("Tarvo16 v1"),
    named("Tarvo32 RSA v3.3"),
    named("Tarvo32 RSA v3.4"),
    named("Tarvo32 RSA v4"),
    named("Tarvo32 RSA v4.1"),
    named("Tarvo64 RSA v5.0"),
    named("Tarvo64 RSA v5.1"),
    named("Tarvo64 RSA v5.2"),
    named("Tarvo32 RSA v5.3"),
    named("Tarvo64 RSA v5.4"),
    named("Tarvo16 RSA v3.5"),
    platform(0x5048, 0x6017, 0xFFFF, 0x4A5A, 0x1078, 0xFFFF, 0x0100, 0xFFFF, "JCOP10/16 v1"),
    platform(0x5048, 0x5017, 0xFFFF, 0x4A5A, 0x1203, 0xFFFF, 0x0200, 0xFFFF, "JCOP10/16 v1"),
    named("JCOP30/16 v1"),
    named("Tarvo16 v2"),
    named("Tarvo16 RSA v2"),
    named("Tarvo32 RSA v2"),
    named("Tarvo16 RSA D v2"),
    named("Tarvo32 RSA v3.6"),
    named("Tarvo32 RSA v3.7"),
    named("Tarvo Fly v5.8"),
    platform(0x4820, 0x502B, 0xFFFF, 0x8231, 0x8030, 0xFFFF, 0x0063, 0xFFFF, "Tarvo v7.0"),  // row 26
    named("Tarvo v7.0"),
    named("Tarvo v7.0"),
    named("Tarvo v7.0"),
    named("Tarvo v7.0"),
    named("Tarvo v7.0"),
    named("Tarvo v7.0"),
    named("Tarvo v7.0"),
    named("Tarvo V7.0"),  // row 34
    named("Tarvo v7.0"),
    named("Tarvo v7.0"),
    named("Tarvo v7.0.1"),  // rows 37 to 41
    named("Tarvo v7.0.1"),
    named("Tarvo v7.0.1"),
    named("Tarvo v7.0.1"),
    named("Tarvo v7.0.1"),
    named("Tarvo v7.0.1 R2"),
    named("Tarvo v7.0.1 R2"),
    named("Tarvo v7.0.3"),
    named("Tarvo v7.1"),
    named("Tarvo v8.0"),
    named("Tarvo v8.0 R2"),
    named("Tarvo v8.1"),  // rows 48 to 50
    named("Tarvo v8.1"),
    named("Tarvo v8.1"),
    named("Tarvo v8.1 R2"),  // rows 51 to 53
    named("Tarvo v8.1 R2"),
    named("Tarvo v8.1 R2"),
    named("Tarvo v8.2"),
    named("Tarvo v9"),
    named("Tarvo v9"),
    platform(0x4830, 0x132B, 0xFFF0, 0x8231, 0x8047, 0xFC00, 0x0009, 0xFFC0, "Tarvo 9"),  // row 57
    platform(0x4830, 0x4915, 0xFF00, 0x8231, 0x1092, 0xFFFF, 0x32D0, 0xFFFF, "Tarvo X R3"),
    named("Tarvo X R4", 0xFF00),
    named("Tarvo X R5", 0xFF00),
    named("Tarvo X R6", 0xFF00),
    platform(0x4830, 0x4915, 0xFF00, 0x8231, 0x3321, 0xFFFF, 0x3201, 0xFFFF, "Tarvo X FIPS R1"),
    // Every release of the family: the named releases above take precedence.
    platform(0x4830, 0x4915, 0xFF00, 0x8231, 0x0000, 0x0000, 0x0000, 0x0000, "Tarvo X"),
};

std::optional<SmartCardModelEntry> CardAnalyser::getCardModel(const core::IntBuffer<uint8_t>& atr,
                                                              bool contactless) {
    for (const auto& row : tableFor(contactless)) {
        if (iso7816::Atr::isEqual(atr, core::toByteBuffer(row.atr), core::toByteBuffer(row.atrMask)))
            return row;
    }
    return std::nullopt;
}

std::string CardAnalyser::getCardTypeName(const core::IntBuffer<uint8_t>& atr, bool contactless) {
    const auto model = getCardModel(atr, contactless);
    return model ? model->name : std::string();
}

std::string CardAnalyser::getPlatformName(const core::IntBuffer<uint8_t>& cplcData) {
    const auto cplc = iso7816::Cplc::fromEncoded(cplcData);
    if (!cplc) return {};
    for (const auto& row : defaultPlatormDB) {
        if (fits(row, *cplc)) return row.name;
    }
    return {};
}

std::string CardAnalyser::getPlatformNamebyVarnelConfigBytes(const core::IntBuffer<uint8_t>& atr, bool) {
    const core::IntBuffer<uint8_t> conf = iso7816::Atr(atr).getVarnelConfBytes();
    if (conf.size() >= 2 && conf.ptr()[1] == 0x78) return "Tarvo X";
    return {};
}

std::optional<SmartCardModelEntry> CardAnalyser::getCardModelbyVarnelConfigBytes(
    const core::IntBuffer<uint8_t>& atr, bool contactless) {
    const core::IntBuffer<uint8_t> conf = iso7816::Atr(atr).getVarnelConfBytes();
    const unsigned char* c = conf.ptr();
    std::string wanted;
    if (conf.size() >= 3 && c[0] == 0x69 && c[1] == 0x78 && c[2] == 0x54) {
        wanted = "Ferro+TrustDex on V10 Device";
    } else if (conf.size() >= 2 && c[0] == 0x49 && c[1] == 0x78) {
        wanted = "Ferro on V10 Device";
    } else {
        return std::nullopt;
    }
    for (const auto& row : tableFor(contactless)) {
        if (row.profileName == wanted) return row;
    }
    return std::nullopt;
}

std::string CardAnalyser::getDefaultAid(CardType type, CardProfile profile) {
    for (const auto& row : defaultSmartCardAidDB) {
        if (row.cardType == type && row.cardProfile == profile) return row.aid;
    }
    return {};
}

}  // namespace chipcore::card
