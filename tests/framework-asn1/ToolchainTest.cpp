// Fix-ups that later modules rely on, checked on a small module of their constructs.
#include "tests/framework-asn1/modules/toolchaintest.h"
#include "Asn1TestUtil.h"
#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"

using namespace asn1test;
using namespace corvex::asn1test;

namespace {

TEST(Toolchain, TokenMembersKeepTheirAsn1Names) {
    // not [3] (EXPLICIT around a CHOICE) holding and [1] { type [0] 'AA'H }
    const Bytes in = hex("A3 07 A1 05 80 01 AA 80 00");
    Criteria c;
    decode(c, in);
    ASSERT_EQ(c.choiceId, Criteria::not_Cid);
    ASSERT_NE(c.not_, nullptr);
    ASSERT_EQ(c.not_->choiceId, Criteria::and_Cid);
    EXPECT_EQ(c.not_->and_->size(), 2u);
    EXPECT_EQ(encode(c), hex("A3 07 A1 05 80 00 80 01 AA"));  // SET OF in DER order
    EXPECT_EQ(printed(c).rfind("not and ", 0), 0u) << printed(c);
    EXPECT_NE(xml(c).find("<not typeName=\"Criteria\" type=\"CHOICE\"><and "), std::string::npos) << xml(c);
}

TEST(Toolchain, ChoiceChecksOnlyTheChosenAlternative) {
    Pick p;
    decode(p, hex("80 03 41 42 43"));  // short: at most two characters
    SNACC::ConstraintFailList fails;
    EXPECT_EQ(p.checkConstraints(&fails), 0);
    EXPECT_EQ(fails.size(), 1u);
    Pick ok;
    decode(ok, hex("81 03 41 42 43"));
    SNACC::ConstraintFailList none;
    ok.checkConstraints(&none);
    EXPECT_TRUE(none.empty());
}

TEST(Toolchain, LongFormSequenceXmlAndMissingTrailingComponent) {
    Record r;
    decode(r, hex("30 09 04 01 AA 01 01 00 02 01 05"));
    ASSERT_NE(r.flag, nullptr);
    EXPECT_FALSE(static_cast<bool>(*r.flag));
    EXPECT_EQ(toHex(encode(r)), "30 09 04 01 AA 01 01 00 02 01 05");
    const std::string titled = xml(r, "rec");
    EXPECT_EQ(titled.rfind("<rec typeName=\"Record\" type=\"SEQUENCE\">\n", 0), 0u) << titled;
    EXPECT_EQ(xml(r).rfind("<Record type=\"SEQUENCE\">\n", 0), 0u) << xml(r);

    // The content ends before the required count: the component is named,
    // also when more data follows the SEQUENCE.
    for (const char* in : {"30 03 04 01 AA", "30 03 04 01 AA 02 01 05"}) {
        SCOPED_TRACE(in);
        const Failure f = failure([&] {
            Record v;
            decode(v, hex(in));
        });
        EXPECT_EQ(f.what, "SEQUENCE is missing non-optional root elmt (count)");
    }
    Record fresh;
    EXPECT_EQ(toHex(encode(fresh)), "30 05 04 00 02 01 00");
}

TEST(Toolchain, ExtensibleRecordsKeepUnknownElements) {
    // An unknown element right after the first field, then an INTEGER: both kept whole.
    const Bytes in = hex("30 09 04 01 01 85 01 00 02 01 01");
    Ext e;
    EXPECT_EQ(decode(e, in), in.size());
    EXPECT_EQ(e.b, nullptr);
    EXPECT_EQ(e.extension.extList.size(), 2u);
    EXPECT_EQ(encode(e), in);
    Ext copy(e);
    EXPECT_EQ(encode(copy), in);

    // Indefinite length, a known optional field, then an addition.
    Ext indef;
    decode(indef, hex("30 80 04 01 01 81 01 05 85 01 00 00 00"));
    ASSERT_NE(indef.b, nullptr);
    EXPECT_EQ(toHex(encode(indef)), "30 09 04 01 01 81 01 05 85 01 00");

    // Nested: the additions count towards the enclosing record's length.
    for (const char* outer : {"30 0E 30 09 04 01 01 85 01 00 02 01 01 02 01 07",
                              "30 0D 30 80 04 01 01 85 01 00 00 00 02 01 07"}) {
        SCOPED_TRACE(outer);
        Outer o;
        const Bytes b = hex(outer);
        EXPECT_EQ(decode(o, b), b.size());
        EXPECT_EQ(static_cast<long>(o.z), 7);
    }

    // Decoding again, or clearing, drops the old additions.
    decode(e, hex("30 06 04 01 01 86 01 00"));
    EXPECT_EQ(e.extension.extList.size(), 1u);
    e.Clear();
    EXPECT_TRUE(e.extension.extList.empty());
}

TEST(Toolchain, ImportsFromAnotherModuleGroup) {
    Digest d;
    const Bytes in = hex("30 0A 30 05 06 03 2A 03 04 04 01 AA");
    decode(d, in);
    EXPECT_STREQ(static_cast<const char*>(d.digestAlg.id), "1.2.3.4");
    EXPECT_EQ(encode(d), in);
    EXPECT_EQ(failure([] {
                  Digest v;
                  decode(v, hex("30 03 04 01 AA"));
              }).what,
              "SEQUENCE is missing non-optional root elmt (digestAlg)");
}

TEST(Toolchain, OpenFieldRegistrations) {
    // Registered by the module's static initialiser, kept by the OBJECT library.
    Open registered;
    decode(registered, hex("30 13 06 09 2B 06 01 04 01 86 8D 1F 01 30 06 02 01 01 02 01 02"));
    ASSERT_NE(registered.value, nullptr);
    EXPECT_EQ(registered.value->GetId(), 200);
    const Pair* pair = dynamic_cast<const Pair*>(registered.value->value);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(static_cast<long>(pair->b), 2);
    EXPECT_EQ(toHex(encode(registered)), "30 13 06 09 2B 06 01 04 01 86 8D 1F 01 30 06 02 01 01 02 01 02");

    // Another identifier keeps the element undecoded.
    Open other;
    decode(other, hex("30 13 06 09 2B 06 01 04 01 86 8D 1F 02 30 06 02 01 01 02 01 02"));
    ASSERT_NE(other.value, nullptr);
    EXPECT_EQ(other.value->value, nullptr);
    EXPECT_EQ(toHex(encode(other)), "30 13 06 09 2B 06 01 04 01 86 8D 1F 02 30 06 02 01 01 02 01 02");
}

}  // namespace
