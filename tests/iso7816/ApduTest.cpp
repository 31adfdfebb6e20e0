#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

#include "chipcore/core/Conversions.h"
#include "chipcore/iso7816/CommandApdu.h"
#include "chipcore/iso7816/ResponseApdu.h"
#include "chipcore/iso7816/TransportCApdu.h"
#include "chipcore/iso7816/commands/ExternalAuthenticateCApduBuilder.h"
#include "chipcore/iso7816/commands/GetChallengeCApduBuilder.h"
#include "chipcore/iso7816/commands/GetDataCApduBuilder.h"
#include "chipcore/iso7816/commands/ReadBinaryCApduBuilder.h"

using namespace chipcore::iso7816;
using chipcore::core::IntBuffer;

namespace {

std::string hex(const std::vector<uint8_t>& v) {
    return chipcore::core::hexToString(v);
}

std::vector<uint8_t> encoded(const CommandApdu& c) {
    std::vector<uint8_t> out(c.size());
    EXPECT_EQ(c.encode(out.data()), out.size());
    return out;
}

std::vector<uint8_t> lc(const CommandApdu& c) {
    std::vector<uint8_t> out(3);
    out.resize(c.getLc(out.data()));
    return out;
}

std::vector<uint8_t> le(const CommandApdu& c) {
    std::vector<uint8_t> out(3);
    out.resize(c.getLe(out.data()));
    return out;
}

// A command whose getters report lengths no APDU can carry.
class OversizedCommand : public ClaInsCApdu {
public:
    OversizedCommand(std::size_t nc, std::size_t ne) : ClaInsCApdu(0, 0xDA), m_nc(nc), m_ne(ne) {}
    std::size_t getNc() const override { return m_nc; }
    std::size_t getNe() const override { return m_ne; }

private:
    std::size_t m_nc, m_ne;
};

}  // namespace

TEST(CommandApdu, LengthFieldsShortAndExtended) {
    struct Case {
        std::size_t nc, ne;
        bool extended;
        const char* lc;
        const char* le;
        std::size_t size;
    } cases[] = {
        {0, 0, false, "", "", 4},
        {255, 256, false, "FF", "00", 4 + 1 + 255 + 1},
        {256, 0, true, "000100", "", 4 + 3 + 256},
        {256, 256, true, "000100", "0100", 4 + 3 + 256 + 2},
        {0, 257, true, "", "000101", 7},
        {5, 257, true, "000005", "0101", 4 + 3 + 5 + 2},
        {1, 65536, true, "000001", "0000", 4 + 3 + 1 + 2},
        {0, 65536, true, "", "000000", 7},
        {3, 0, false, "03", "", 8},
        {0, 1, false, "", "01", 5},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data(c.nc, 0xAB);
        CommandApduBuffer cmd(0x00, 0xB0, 0x01, 0x02, c.nc, data.data(), c.ne);
        SCOPED_TRACE(testing::Message() << "Nc=" << c.nc << " Ne=" << c.ne);
        EXPECT_EQ(cmd.useExtendedLength(), c.extended);
        EXPECT_EQ(hex(lc(cmd)), c.lc);
        EXPECT_EQ(hex(le(cmd)), c.le);
        EXPECT_EQ(cmd.size(), c.size);
        const auto e = encoded(cmd);
        EXPECT_EQ(hex({e.begin(), e.begin() + 4}), "00B00102");
        EXPECT_EQ(cmd.hasCData(), c.nc != 0);
        EXPECT_EQ(cmd.hasNe(), c.ne != 0);
    }
}

TEST(CommandApdu, EncodingWithoutLeUsesShortLcWhenDataFits) {
    const uint8_t data[] = {1, 2, 3};
    CommandApduBuffer cmd(0x00, 0x88, 0x00, 0x00, 3, data, 300);
    std::vector<uint8_t> out(cmd.size());
    out.resize(cmd.encode(out.data(), false));
    EXPECT_EQ(hex(out), "0088000003010203");
}

TEST(CommandApdu, RangeChecks) {
    EXPECT_EQ(CommandApdu::checkedNe(65536), 65536u);
    EXPECT_THROW(CommandApdu::checkedNe(65537), std::length_error);
    EXPECT_EQ(CommandApdu::checkedNc(65535), 65535u);
    EXPECT_THROW(CommandApdu::checkedNc(65536), std::length_error);
}

// Every command that takes Ne from its caller refuses one the Le field cannot
// carry, instead of sending Ne 0 (no Le) or the low bytes of the value.
TEST(CommandApdu, EveryCommandRefusesAnNeItCannotCarry) {
    using Make = std::function<std::unique_ptr<CommandApdu>(std::size_t)>;
    const uint8_t tags[] = {0x5F, 0xC1, 0x05};
    const struct {
        const char* name;
        Make make;
    } commands[] = {
        {"buffer", [](std::size_t n) { return std::make_unique<CommandApduBuffer>(0, 0xB0, 0, 0, n); }},
        {"GET RESPONSE", [](std::size_t n) { return std::make_unique<GetResponseCApdu>(n, false); }},
        {"READ BINARY", [](std::size_t n) { return std::make_unique<ReadBinaryCApdu>(false, Sfi(1), 0, n); }},
        {"READ BINARY builder", [](std::size_t n) { return ReadBinaryCApduBuilder().ne(n).build(); }},
        {"GET DATA", [](std::size_t n) { return std::make_unique<GetDataCApdu>(BerTag(0x4F), n); }},
        {"GET DATA with tag list",
         [&](std::size_t n) { return std::make_unique<GetDataCApdu>(uint16_t(0x3FFF), TagList(tags, 3), n); }},
        {"GET DATA builder", [](std::size_t n) { return GetDataCApduBuilder().simpleTag(0x42).ne(n).build(); }},
        {"GET CHALLENGE", [](std::size_t n) { return std::make_unique<GetChallengeCApdu>(n); }},
        {"GET CHALLENGE builder", [](std::size_t n) { return GetChallengeCApduBuilder().ne(n).build(); }},
        {"EXTERNAL AUTHENTICATE",
         [](std::size_t n) { return std::make_unique<ExternalAuthenticateCApdu>(IntBuffer<uint8_t>(8), n); }},
        {"EXTERNAL AUTHENTICATE builder",
         [](std::size_t n) { return ExternalAuthenticateCApduBuilder().cdata(IntBuffer<uint8_t>(8)).ne(n).build(); }},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.name);
        auto largest = c.make(65536);
        ASSERT_TRUE(largest);
        EXPECT_EQ(largest->getNe(), 65536u);
        for (std::size_t ne : {std::size_t(65537), std::size_t(0x10100), SIZE_MAX})
            EXPECT_THROW(c.make(ne), std::length_error) << ne;
    }
}

TEST(CommandApdu, LengthsThatCannotBeEncodedAreRefused) {
    std::vector<uint8_t> big(65536, 1);
    CommandApduBuffer cmd(0x00, 0xDA, 0x01, 0x01);
    EXPECT_THROW(cmd.setCData(IntBuffer<uint8_t>(big)), std::length_error);
    EXPECT_THROW(cmd.setNc(65536), std::length_error);
    EXPECT_THROW(cmd.setNe(65537), std::length_error);
    EXPECT_THROW(CommandApduBuffer(0, 0xDA, 0, 0, big.size(), big.data()), std::length_error);
    EXPECT_THROW(CommandApduBuffer(0, 0xB0, 0, 0, std::size_t(65537)), std::length_error);
    EXPECT_THROW(GetResponseCApdu(65537, false), std::length_error);
    EXPECT_THROW(CommandApduBuffer(OversizedCommand(70000, 0)), std::length_error);
    // The refused setter leaves the command as it was.
    EXPECT_EQ(cmd.getNc(), 0u);
    EXPECT_EQ(cmd.setNe(65536), 65536u);
    big.resize(65535);
    cmd.setCData(IntBuffer<uint8_t>(big));
    EXPECT_EQ(cmd.getNc(), 65535u);
    EXPECT_FALSE(OversizedCommand(65536, 0).isEncodable());
    EXPECT_FALSE(OversizedCommand(0, 65537).isEncodable());
    EXPECT_TRUE(OversizedCommand(65535, 65536).isEncodable());
}

TEST(CommandApdu, CopyTakesGettersAndFlags) {
    const uint8_t pin[] = {'1', '2', '3', '4'};
    CommandApduBuffer verify(0x00, 0x20, 0x00, 0x81, 4, pin);
    verify.hideCommandData = true;
    CommandApduBuffer copy(static_cast<const CommandApdu&>(verify));
    EXPECT_EQ(hex(encoded(copy)), "002000810431323334");
    EXPECT_TRUE(copy.hideCommandData);
    EXPECT_FALSE(copy.hideResponseData);
}

TEST(CommandApdu, Decoding) {
    struct Case {
        const char* in;
        const char* header;
        std::size_t nc;
        std::size_t ne;
    } cases[] = {
        {"00B0", "00000000", 0, 0},
        {"00B00000", "00B00000", 0, 0},
        {"00B0000000", "00B00000", 0, 256},
        {"00B0000010", "00B00000", 0, 16},
        {"00B00000000000", "00B00000", 0, 65536},
        {"00B00000000101", "00B00000", 0, 257},
        {"00A404000005", "00A40400", 0, 0},
        {"00A4040002AABB", "00A40400", 2, 0},
        {"00A4040002AABB00", "00A40400", 2, 256},
        {"00A4040002AABB10", "00A40400", 2, 16},
        {"00A4040003AABB", "00A40400", 0, 0},
        {"00DA0101000002AABB", "00DA0101", 2, 0},
        {"00DA0101000002AABB0000", "00DA0101", 2, 65536},
        {"00DA0101000002AABB0100", "00DA0101", 2, 256},
        {"00DA0101000000AABB", "00DA0101", 0, 0},
        {"00DA0101000003AABB", "00DA0101", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        CommandApduBuffer cmd(chipcore::core::toByteBuffer(c.in));
        uint8_t h[4];
        cmd.getHeader(h);
        EXPECT_EQ(hex({h, h + 4}), c.header);
        EXPECT_EQ(cmd.getNc(), c.nc);
        EXPECT_EQ(cmd.getNe(), c.ne);
    }
}

TEST(CommandApdu, EncodeDecodeRoundTrip) {
    for (std::size_t nc : {0u, 1u, 255u, 256u, 1000u}) {
        for (std::size_t ne : {0u, 1u, 256u, 257u, 65536u}) {
            std::vector<uint8_t> data(nc);
            for (std::size_t i = 0; i < nc; ++i) data[i] = static_cast<uint8_t>(i);
            CommandApduBuffer cmd(0x80, 0xCA, 0x9F, 0x7F, nc, data.data(), ne);
            CommandApduBuffer back(IntBuffer<uint8_t>(encoded(cmd)));
            EXPECT_EQ(back.getNc(), nc);
            EXPECT_EQ(back.getNe(), ne);
            EXPECT_EQ(encoded(back), encoded(cmd));
        }
    }
}

TEST(ResponseApdu, StatusWordClasses) {
    struct Case {
        uint16_t sw;
        bool ok, warning, error;
    } cases[] = {
        {0x9000, true, false, false}, {0x6300, false, true, false}, {0x6283, false, true, false},
        {0x6100, false, false, true}, {0x6C10, false, false, true}, {0x9001, false, false, true},
        {0x6A82, false, false, true},
    };
    for (const Case& c : cases) {
        ResponseApduBuffer r(c.sw, false);
        EXPECT_EQ(r.swOk(), c.ok) << std::hex << c.sw;
        EXPECT_EQ(r.swWarning(), c.warning) << std::hex << c.sw;
        EXPECT_EQ(r.swError(), c.error) << std::hex << c.sw;
        EXPECT_EQ(r.getSw1(), c.sw >> 8);
        EXPECT_EQ(r.getSw2(), c.sw & 0xFF);
    }
}

TEST(ResponseApdu, DataHandling) {
    ResponseApduBuffer empty(0x9000, false);
    EXPECT_EQ(empty.getRDataPtr(), nullptr);
    EXPECT_FALSE(empty.hasRData());
    EXPECT_EQ(empty.getNa(), 0u);

    IntBuffer<uint8_t> data(std::vector<uint8_t>{1, 2, 3});
    ResponseApduBuffer r(std::move(data), 0x6282, true);
    EXPECT_TRUE(data.empty());
    const uint8_t more[] = {4, 5};
    r.addRData(more, 2);
    r.addRData(more, 0);
    EXPECT_EQ(hex(r.getRData().data()), "0102030405");
    ResponseApduBuffer copy(static_cast<const ResponseApdu&>(r));
    EXPECT_EQ(copy.getSw(), 0x6282);
    EXPECT_TRUE(copy.hideData);
    EXPECT_EQ(hex(copy.getRData().data()), "0102030405");
    copy.setRData(more, 1);
    EXPECT_EQ(hex(copy.getRData().data()), "04");
}

TEST(TransportCommands, GetResponse) {
    struct Case {
        std::size_t ne;
        bool hide;
        const char* bytes;
    } cases[] = {{0, false, "00C00000"}, {16, true, "00C0000010"}, {256, true, "00C0000000"}};
    for (const Case& c : cases) {
        GetResponseCApdu g(c.ne, c.hide);
        EXPECT_EQ(hex(encoded(g)), c.bytes);
        EXPECT_EQ(g.hideResponseData, c.hide);
        EXPECT_FALSE(g.hideCommandData);
    }
}

TEST(TransportCommands, EnvelopePieces) {
    // Encodings of 256 (short Lc), 510 and 511 bytes (extended Lc).
    struct Case {
        std::size_t nc, encodedSize;
        std::vector<std::size_t> pieces;
    } cases[] = {{251, 256, {255, 1, 0}}, {503, 510, {255, 255, 0}}, {504, 511, {255, 255, 1, 0}}};
    for (const Case& c : cases) {
        std::vector<uint8_t> data(c.nc, 0x11);
        CommandApduBuffer cmd(0x00, 0xDA, 0x01, 0x01, c.nc, data.data());
        ASSERT_EQ(cmd.size(), c.encodedSize);
        std::vector<std::size_t> sizes;
        for (const auto& e : EnvelopeCApdu::wrapCApdu(cmd)) sizes.push_back(e.getNc());
        EXPECT_EQ(sizes, c.pieces) << "Nc=" << c.nc;
    }
}

TEST(TransportCommands, EnvelopeOfExtendedCommand) {
    std::vector<uint8_t> data(300);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    CommandApduBuffer cmd(0x00, 0xDA, 0x01, 0x02, data.size(), data.data());
    const auto list = EnvelopeCApdu::wrapCApdu(cmd);
    ASSERT_EQ(list.size(), 3u);
    std::vector<uint8_t> carried;
    for (const auto& e : list) {
        EXPECT_EQ(e.getCla(), 0x00);
        EXPECT_EQ(e.getIns(), 0xC2);
        EXPECT_EQ(e.getNe(), 0u);
        std::vector<uint8_t> piece(e.getNc());
        e.getCData(piece.data());
        carried.insert(carried.end(), piece.begin(), piece.end());
    }
    ASSERT_EQ(carried.size(), 307u);
    EXPECT_EQ(hex({carried.begin(), carried.begin() + 7}), "00DA010200012C");
    EXPECT_EQ(std::vector<uint8_t>(carried.begin() + 7, carried.end()), data);
    auto it = list.begin();
    EXPECT_EQ(it->getNc(), 255u);
    EXPECT_EQ((++it)->getNc(), 52u);
    EXPECT_EQ((++it)->getNc(), 0u);
}

TEST(TransportCommands, EnvelopeCarriesHideFlagsExceptOnTheClosingOne) {
    std::vector<uint8_t> pin(300, '9');
    CommandApduBuffer verify(0x00, 0x20, 0x00, 0x81, pin.size(), pin.data());
    verify.hideCommandData = true;
    verify.hideResponseData = true;
    const auto list = EnvelopeCApdu::wrapCApdu(verify);
    ASSERT_EQ(list.size(), 3u);
    for (const auto& e : list) {
        EXPECT_EQ(e.hideCommandData, e.getNc() != 0);
        EXPECT_EQ(e.hideResponseData, e.getNc() != 0);
    }
}
