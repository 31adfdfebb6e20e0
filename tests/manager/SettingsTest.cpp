// The settings serialiser, the 71 settings properties and the signed settings document.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <tinyxml2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "manager/Settings.h"
#include "manager/SignedSettings.h"
#include "manager/TextHelpers.h"
#include "tests/manager/ManagerTestSupport.h"

namespace corvex::manager {
namespace {

using test::dataPath;
using test::readText;

// Tests the settings serialiser from the bottom up: how members read and print text, how a whole
// document round-trips, the concrete Settings object, and last the signed document that
// Settings::load accepts or refuses. Two, One and WithItems give the serialiser tests known
// members. The signed tests share one path: signedDocument obtains the content to sign, sign and
// digestOf turn it into hex, a callback lays out the signature element, and write puts the text in
// a file for load. Results are judged by values that differ from the defaults.
class Two : public xmls::Serializable {
public:
    Two() {
        setClassName("Two");
        Register("A", &a, "");
        Register("B", &b, "");
        Register("C", &c, "");
        // A second member under the name A. Printing gives two A properties, while one A read from
        // a document sets both members.
        Register("A", &alsoA, "");
    }
    xmls::xString a, b, c, alsoA;
};

class One : public xmls::Serializable {
public:
    One() {
        setClassName("One");
        Register("A", &a, "");
    }
    xmls::xString a;
};

// Holds a text, a nested object and a collection, so that one instance covers the Property, Class
// and Collection elements of the format.
class WithItems : public xmls::Serializable {
public:
    WithItems() {
        setClassName("WithItems");
        Register("Name", &name, "n");
        Register("Sub", &sub);
        Register("Items", &items);
    }
    xmls::xString name;
    One sub;
    xmls::Collection<One> items;
};

TEST(Serializer, MemberReadersAndRegistration) {
    // The word true counts in any mix of case. Neither 1 nor yes does, and blanks are not trimmed,
    // so a leading blank makes the value false.
    const struct {
        const char* text;
        bool value;
    } bools[] = {{"TRUE", true}, {"True", true}, {"true", true},  {"1", false},
                 {"yes", false}, {"", false},    {" true", false}};
    for (const auto& c : bools) {
        xmls::xBool b;
        b.setText(c.text);
        EXPECT_EQ(b.value(), c.value) << c.text;
    }
    // The leading number counts and the rest is dropped, so 42abc gives 42. Text without a number
    // gives 0, and so does 999999999999, which does not fit an int: it is neither truncated nor
    // clamped.
    const struct {
        const char* text;
        int value;
    } ints[] = {{"42abc", 42}, {"-7", -7}, {"abc", 0}, {"", 0}, {"999999999999", 0}, {"  12", 12}};
    for (const auto& c : ints) {
        xmls::xInt i;
        i.setText(c.text);
        EXPECT_EQ(i.value(), c.value) << c.text;
    }
    xmls::xDouble d;
    d.AssignValue(1.5);
    EXPECT_EQ(d.text(), "1.5000000000000000e+00");

    Two t;
    t.a.setText("true");
    Two fresh;
    EXPECT_EQ(fresh.a.text(), "");
}

TEST(Serializer, PrintsTheDocumentFormatAndReadsItBack) {
    Two t;
    // The ampersand must be escaped in XML, so the round trip covers both directions. B is left
    // empty, which makes it the property at which reading stops.
    t.a = "x&y";
    t.c = "third";
    const std::string xml = t.toXML();
    EXPECT_EQ(xml,
              "<Settings Type=\"Two\" Version=\"1\">\n"
              "    <Property Name=\"A\">x&amp;y</Property>\n"
              "    <Property Name=\"B\"></Property>\n"
              "    <Property Name=\"C\">third</Property>\n"
              "    <Property Name=\"A\"></Property>\n"
              "</Settings>\n");
    // Reading stops at the first Property without text: only A is read back (both members named A).
    Two back;
    back.c = "kept";
    ASSERT_TRUE(xmls::Serializable::fromXML(xml, &back));
    EXPECT_EQ(back.a.text(), "x&y");
    // The second A of the document is empty but lies behind B, so it cannot clear the value that
    // the first A gave this member.
    EXPECT_EQ(back.alsoA.text(), "x&y");
    EXPECT_EQ(back.c.text(), "kept");
    EXPECT_EQ(xmls::Serializable::IdentifyClass(xml), "Two");
    EXPECT_EQ(xmls::Serializable::IdentifyClassVersion(xml), "1");
    EXPECT_EQ(xmls::Serializable::IdentifyClass("<Other/>"), "");

    Two untouched;
    untouched.a = "same";
    // A wrong root and text that does not parse are both refused before a member is written, so
    // the object keeps its values after a false.
    EXPECT_FALSE(xmls::Serializable::fromXML("<Root><Property Name=\"A\">v</Property></Root>", &untouched));
    EXPECT_FALSE(xmls::Serializable::fromXML("<Settings", &untouched));
    EXPECT_EQ(untouched.a.text(), "same");
}

TEST(Serializer, ClassesCollectionsCompareCloneAndReplace) {
    WithItems w;
    w.sub.a = "s";
    w.items.newElement();
    static_cast<One*>(w.items.getItem(0))->a = "i0";
    const std::string xml = w.toXML();
    EXPECT_NE(xml.find("<Class Name=\"Sub\" Type=\"One\" Version=\"1\">"), std::string::npos);
    EXPECT_NE(xml.find("<Collection Name=\"Items\">"), std::string::npos);
    WithItems r;
    ASSERT_TRUE(xmls::Serializable::fromXML(xml, &r));
    EXPECT_EQ(r.sub.a.text(), "s");
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(static_cast<One*>(r.items.getItem(0))->a.text(), "i0");
    EXPECT_THROW(r.items.getItem(1), std::out_of_range);
    EXPECT_TRUE(w.Compare(&r));
    // The version is left out of the comparison, while a changed value inside a collection element
    // makes the objects differ.
    r.setVersion("9");
    EXPECT_TRUE(w.Compare(&r));
    static_cast<One*>(r.items.getItem(0))->a = "changed";
    EXPECT_FALSE(w.Compare(&r));

    WithItems target;
    target.items.newElement();
    target.items.newElement();
    // Copy overwrites plain values but appends collection elements: two in the target plus one
    // from w give 3. An exact copy needs a target whose collections are empty.
    EXPECT_TRUE(target.Copy(&w));
    EXPECT_EQ(target.items.size(), 3u);
    EXPECT_EQ(target.sub.a.text(), "s");
    Two other;
    EXPECT_FALSE(xmls::Serializable::Clone(&w, &other));

    // The search goes on behind the inserted text, so three letters become six and the replacement
    // is not itself replaced again.
    EXPECT_EQ(xmls::Serializable::strReplaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(xmls::Serializable::strReplaceAll("abc", "", "x"), "abc");
    // The last argument decides whether nested objects are included: with false the value in sub
    // stays, with true it changes.
    w.Replace("s", "S", false);
    EXPECT_EQ(w.sub.a.text(), "s");
    w.Replace("s", "S", true);
    EXPECT_EQ(w.sub.a.text(), "S");
}

// The property names of a settings object in registration order, as its document lists them.
std::vector<std::pair<std::string, std::string>> properties(Settings& s) {
    std::vector<std::pair<std::string, std::string>> out;
    tinyxml2::XMLDocument doc;
    const std::string xml = s.toXML();
    doc.Parse(xml.c_str());
    // GetText gives null for an element without text, and a std::string cannot be built from that,
    // so an empty default is listed as an empty string. The loop relies on toXML printing a
    // Settings root.
    for (auto* p = doc.FirstChildElement("Settings")->FirstChildElement("Property"); p;
         p = p->NextSiblingElement("Property"))
        out.emplace_back(p->Attribute("Name"), p->GetText() ? p->GetText() : "");
    return out;
}

TEST(Settings, DefaultsOfEveryProperty) {
    Settings s;
    EXPECT_EQ(s.getClassName(), "CorvexManagerSettings");
    EXPECT_EQ(s.getVersion(), "1.0");
    const auto props = properties(s);
    // Fatal on a wrong count, because the fixed indexes up to 70 below would run past the end of a
    // shorter list.
    ASSERT_EQ(props.size(), 71u);
    // Positions of the boolean properties whose default is true, counted from 1. A property
    // registered in the middle shifts the later numbers, so this list has to follow the
    // registration order.
    const std::vector<int> trueNumbers = {1,  2,  3,  8,  10, 12, 15, 16, 17, 18, 19, 20, 29, 30,
                                          35, 36, 37, 39, 40, 41, 44, 45, 46, 47, 48, 55, 56, 68};
    // The properties that are not booleans, looked up by name before the position is considered.
    // DateFormat is a text and stands here for its empty default.
    const std::map<std::string, std::string> integers = {{"PINBlockSize", "64"},
                                                         {"DisplayEntryInfoMode", "1"},
                                                         {"AdminPinLabelMode", "0"},
                                                         {"EnableCertificateCategorization", "0"},
                                                         {"CheckCardOperationalState", "255"},
                                                         {"DateFormat", ""}};
    for (std::size_t i = 0; i < props.size(); ++i) {
        const auto& [name, value] = props[i];
        if (integers.count(name)) {
            EXPECT_EQ(value, integers.at(name)) << name;
            continue;
        }
        // The index counts from 0 and the list from 1: AllowChangePUK at index 14 is number 15,
        // which is listed, so its default must be true.
        const bool on =
            std::find(trueNumbers.begin(), trueNumbers.end(), static_cast<int>(i + 1)) != trueNumbers.end();
        EXPECT_EQ(value, on ? "true" : "false") << "#" << i + 1 << " " << name;
    }
    EXPECT_EQ(props[0].first, "AllowChangePIN");
    EXPECT_EQ(props[14].first, "AllowChangePUK");
    EXPECT_EQ(props[55].first, "DisplayPINTimeOutOption");
    EXPECT_EQ(props[70].first, "ReadCardPinPolicyInfo");
    // Names are matched letter for letter, so spellings such as AllowExportCertificat belong to
    // the document format. Correcting one would make documents that use it lose that value.
    for (const char* exact :
         {"AllowExportCertificat", "DisplayAdressesInfo", "AuthenticationRequireBeforeDeletion",
          "AllowOnlyWindowsNISTEllipticCurve", "UnblockPINWithSOKEY", "ByPassReadOnlyCheck"})
        EXPECT_TRUE(std::any_of(props.begin(), props.end(), [&](const auto& p) { return p.first == exact; }))
            << exact;
    EXPECT_TRUE(s.AllowChangePIN.value());
    EXPECT_FALSE(s.AllowInitToken.value());
    EXPECT_EQ(s.PINBlockSize.value(), 64);
    EXPECT_EQ(s.CheckCardOperationalState.value(), 255);
    EXPECT_EQ(s.DateFormat.value(), "");
    EXPECT_EQ(pkcs11_version(), "2.7.0");
}

TEST(Settings, DocumentValuesAreReadByTheirMembers) {
    Settings s;
    // The document calls its class T, and fromXML takes that name over instead of refusing the
    // document.
    ASSERT_TRUE(
        xmls::Serializable::fromXML("<Settings Type=\"T\" Version=\"2\">"
                                    "<Property Name=\"AllowInitToken\">tRuE</Property>"
                                    "<Property Name=\"AllowViewAtr\">1</Property>"
                                    "<Property Name=\"PINBlockSize\">32abc</Property>"
                                    "<Property Name=\"CheckCardOperationalState\">-1</Property>"
                                    "<Property Name=\"allowchangepin\">false</Property>"
                                    "<Property Name=\"DateFormat\">DD.MM.YYYY</Property>"
                                    "</Settings>",
                                    &s));
    EXPECT_TRUE(s.AllowInitToken.value());
    EXPECT_FALSE(s.AllowViewAtr.value());
    EXPECT_EQ(s.PINBlockSize.value(), 32);
    EXPECT_EQ(s.CheckCardOperationalState.value(), -1);
    // The document spells allowchangepin in lower case. Names are compared with case, so it
    // matches no member, is passed over without an error, and the default true stays.
    EXPECT_TRUE(s.AllowChangePIN.value());
    EXPECT_EQ(s.DateFormat.value(), "DD.MM.YYYY");
    EXPECT_EQ(s.getClassName(), "T");
}

// The test PKI of the fixtures; none of it is built into the product.
TrustAnchors testAnchors() {
    // The order is root, intermediate, signer, and each certificate verifies against the one
    // before it.
    return {readText(dataPath("settings-pki/root.pem")), readText(dataPath("settings-pki/intermediate.pem")),
            readText(dataPath("settings-pki/signer.pem"))};
}

// Signs with SHA-1 and the test key and returns upper-case hex without blanks, the form
// SignatureValue carries. The key must belong to signer.pem, otherwise even the good documents
// would be refused.
std::string sign(const std::string& content) {
    FILE* f = std::fopen(dataPath("settings-pki/signer-test.key").c_str(), "r");
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key);
    std::size_t n = 0;
    // With a null buffer the call only reports the largest signature size in n. The second call
    // signs and sets n to the true length, to which the buffer is then cut so that no spare bytes
    // reach the hex text.
    EVP_DigestSign(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(content.data()), content.size());
    std::vector<unsigned char> sig(n);
    EVP_DigestSign(ctx, sig.data(), &n, reinterpret_cast<const unsigned char*>(content.data()),
                   content.size());
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    sig.resize(n);
    return vectortoString(sig, false);
}

std::string digestOf(const std::string& content) {
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(content.data()), content.size(), d);
    return vectortoString(std::vector<unsigned char>(d, d + sizeof(d)), false);
}

// A document with the given body (the root's content before the signature), signed over what
// tinyxml2 prints for it, with the signature element as given by the writer.
std::string signedDocument(
    const std::string& root, const std::string& body,
    const std::function<std::string(const std::string&, const std::string&)>& signature) {
    // The X element holds the place of the signature, which cannot be known before the content is
    // signed. The final document has the signature element there, so it verifies only while
    // signedContentOf gives the same text for both.
    const std::string unsigned_ =
        "<" + root + " Type=\"CorvexManagerSettings\" Version=\"1.0\">" + body + "<X/></" + root + ">";
    const std::string content = signedContentOf(unsigned_);
    return "<" + root + " Type=\"CorvexManagerSettings\" Version=\"1.0\">" + body +
           signature(digestOf(content), sign(content)) + "</" + root + ">";
}

// The digest lies one level down inside SignedInfo, the signature value directly below the
// signature element. Both arguments are strings, so swapping them would still compile;
// signedDocument passes the digest first.
std::string standardSignature(const std::string& digest, const std::string& sig) {
    return "<Signature><SignedInfo><DigestValue>" + digest + "</DigestValue></SignedInfo><SignatureValue>" +
           sig + "</SignatureValue></Signature>";
}

std::string write(const std::string& text) {
    static int n = 0;
    const std::string path = test::tempPath("settings-" + std::to_string(++n) + ".xml");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // when its path is returned. Binary mode keeps the line ends as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Both values differ from the defaults, false and 64, so an applied document can be told from a
// refused one.
const char kBody[] =
    "<Property Name=\"AllowInitToken\">true</Property><Property Name=\"PINBlockSize\">16</Property>";

TEST(SignedSettings, TheScriptSignedDocumentApplies) {
    Settings s;
    ASSERT_TRUE(Settings::load(dataPath("settings-pki/settings-signed.xml"), &s, testAnchors()));
    EXPECT_TRUE(s.AllowInitToken.value());
    EXPECT_EQ(s.PINBlockSize.value(), 32);
    EXPECT_EQ(s.DateFormat.value(), "dd.mm.yyyy");
    EXPECT_EQ(s.getClassName(), "CorvexManagerSettings");
    // The product's own anchors hold no test key: the same document changes nothing there.
    Settings product;
    EXPECT_FALSE(Settings::load(dataPath("settings-pki/settings-signed.xml"), &product));
    EXPECT_FALSE(product.AllowInitToken.value());
}

// The document scripts/wizard-settings writes for the desktop script's administered card: it
// verifies under the test PKI and shows the initialisation wizard with its steps.
TEST(SignedSettings, TheWizardScriptsDocumentShowsTheWizard) {
    const std::string path = test::tempPath("wizard-settings.xml");
    // A file left by an earlier run could let the load below pass even if the script wrote
    // nothing.
    std::remove(path.c_str());
    ASSERT_EQ(std::system(("'" + std::string(CORVEX_SOURCE_DIR) + "/scripts/wizard-settings' '" + path + "'").c_str()), 0);
    Settings s;
    ASSERT_TRUE(Settings::load(path, &s, testAnchors()));
    for (const xmls::xBool* on : {&s.AllowInitToken, &s.AllowSetPINPolicy, &s.AllowInitialize, &s.AllowReInitialize,
                                  &s.AllowSetPINPolicyAtInitialization,
                                  &s.ReadCardPinPolicyInfo, &s.AllowViewPINPolicy,
                                  &s.AllowImportCertificateDuringInitialization})
        EXPECT_TRUE(on->value());
    EXPECT_FALSE(s.CheckPINSize.value());
    Settings product;
    EXPECT_FALSE(Settings::load(path, &product));
    EXPECT_FALSE(product.AllowInitialize.value());
}

TEST(SignedSettings, LayoutDoesNotMatterCaseOfDigestDoesNot) {
    const std::string doc = signedDocument("Settings", kBody, standardSignature);
    // Re-indented with other line ends between elements, lower-case digest, any signature name.
    std::string loose = xmls::Serializable::strReplaceAll(doc, "><", ">\r\n   <");
    loose = xmls::Serializable::strReplaceAll(loose, "<Signature>", "<Whatever>");
    loose = xmls::Serializable::strReplaceAll(loose, "</Signature>", "</Whatever>");
    // tinyxml2 drops white space that stands alone between elements, and the signature covers what
    // it prints, so indentation and line ends may change after signing.
    for (const std::string& text : {doc, loose}) {
        Settings s;
        EXPECT_TRUE(Settings::load(write(text), &s, testAnchors())) << text;
        EXPECT_EQ(s.PINBlockSize.value(), 16);
    }
}

TEST(SignedSettings, RejectMatrix) {
    const std::string good = signedDocument("Settings", kBody, standardSignature);
    const TrustAnchors anchors = testAnchors();
    // Three sets of anchors that break the chain in different ways: a foreign root, signer and
    // intermediate in each other's place, and the intermediate certificate standing in as the
    // signer.
    TrustAnchors wrongRoot = anchors;
    wrongRoot.root = readText(dataPath("settings-pki/other-root.pem"));
    TrustAnchors swapped = anchors;
    std::swap(swapped.signer, swapped.intermediate);
    TrustAnchors wrongSigner = anchors;
    wrongSigner.signer = anchors.intermediate;

    const auto between = [&](const std::string& open, const std::string& close) {
        const std::size_t from = good.find(open) + open.size();
        return good.substr(from, good.find(close, from) - from);
    };
    const std::string digest = between("<DigestValue>", "</DigestValue>");
    const std::string signature = between("<SignatureValue>", "</SignatureValue>");
    const std::string signatureElement = "<SignatureValue>" + signature + "</SignatureValue>";
    // Replaces the first match. Text that is not found gives the good document back unchanged,
    // which the comparison in the loop below reports.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string out = good;
        const std::size_t at = out.find(from);
        if (at != std::string::npos) out.replace(at, from.size(), to);
        return out;
    };
    // An altered value keeps the old digest and signature. The bad signature row sets the first
    // byte to 00, or to 01 if it is 00 already, so the text changes whatever the key produced. The
    // short digest loses two of its 40 digits. The Config document is correctly signed, so its
    // root name is what gets it refused.
    const struct Case {
        const char* name;
        std::string document;
        const TrustAnchors* anchors;
    } cases[] = {
        {"altered value", replaced(">16<", ">17<"), &anchors},
        {"altered attribute", replaced("Version=\"1.0\"", "Version=\"1.1\""), &anchors},
        {"altered element name",
         replaced("<Property Name=\"PINBlockSize\">16</Property>",
                  "<Propertx Name=\"PINBlockSize\">16</Propertx>"),
         &anchors},
        {"bad signature",
         replaced("<SignatureValue>" + signature.substr(0, 2),
                  signature.rfind("00", 0) == 0 ? "<SignatureValue>01" : "<SignatureValue>00"),
         &anchors},
        {"signature of another text",
         replaced(signatureElement, "<SignatureValue>" + sign("other") + "</SignatureValue>"), &anchors},
        {"wrong root", good, &wrongRoot},
        {"chain out of order", good, &swapped},
        {"signer key of another certificate", good, &wrongSigner},
        {"38-digit digest", replaced("<DigestValue>" + digest, "<DigestValue>" + digest.substr(2)), &anchors},
        {"empty signature value", replaced(signatureElement, "<SignatureValue></SignatureValue>"), &anchors},
        {"missing SignedInfo",
         replaced("<SignedInfo><DigestValue>" + digest + "</DigestValue></SignedInfo>",
                  "<DigestValue>" + digest + "</DigestValue>"),
         &anchors},
        {"missing SignatureValue", replaced(signatureElement, ""), &anchors},
        {"digest not text", replaced("<DigestValue>", "<DigestValue><!--c-->"), &anchors},
        {"signature value an element", replaced("<SignatureValue>", "<SignatureValue><b/>"), &anchors},
        {"comment after the signature", replaced("</Signature>", "</Signature><!-- trailing -->"), &anchors},
        {"not XML", "<Settings><Property", &anchors},
        {"root not Settings", signedDocument("Config", kBody, standardSignature), &anchors},
    };
    for (const Case& c : cases) {
        // Rows with other anchors use the good document as it is. In the remaining rows an
        // unchanged document would mean that the edit missed its target and the row tests nothing.
        if (c.anchors == &anchors) {
            EXPECT_NE(c.document, good) << c.name;
        }
        Settings s;
        EXPECT_FALSE(Settings::load(write(c.document), &s, *c.anchors)) << c.name;
        // A refusal must leave no trace: kBody would give true and 16, the defaults are false and
        // 64. Values may therefore be applied only after the checks have passed.
        EXPECT_FALSE(s.AllowInitToken.value()) << c.name;
        EXPECT_EQ(s.PINBlockSize.value(), 64) << c.name;
    }
    Settings s;
    EXPECT_FALSE(Settings::load("/nonexistent/CorvexManager.xml", &s, anchors));
}

TEST(SignedSettings, AnEmptyPropertyEndsTheValues) {
    Settings s;
    // The signature is good and load succeeds, but reading stops at the empty AllowViewAtr.
    // AllowInitToken stands before it and is set; PINBlockSize stands behind it and keeps 64
    // instead of 16.
    ASSERT_TRUE(Settings::load(write(signedDocument("Settings",
                                                    "<Property Name=\"AllowInitToken\">true</Property>"
                                                    "<Property Name=\"AllowViewAtr\"/>"
                                                    "<Property Name=\"PINBlockSize\">16</Property>",
                                                    standardSignature)),
                               &s, testAnchors()));
    EXPECT_TRUE(s.AllowInitToken.value());
    EXPECT_EQ(s.PINBlockSize.value(), 64);
}

TEST(SignedSettings, CertificateAndSignatureChecks) {
    const TrustAnchors a = testAnchors();
    // The second argument is the issuer, and 1 means verified. One link is checked at a time, so
    // the signer fails against the root although the root verifies its issuer. Failures are tested
    // as not 1, since no particular failure value is promised.
    EXPECT_EQ(verify_certificate(a.intermediate, a.root), 1);
    EXPECT_EQ(verify_certificate(a.signer, a.intermediate), 1);
    EXPECT_NE(verify_certificate(a.signer, a.root), 1);
    EXPECT_NE(verify_certificate("not a certificate", a.root), 1);
    const std::string data = "data";
    // The count is in hex digits: 512 digits make 256 bytes, the size of a 2048-bit RSA signature.
    const std::vector<unsigned char> sig = stringtoVector(sign(data), 512);
    EXPECT_EQ(verify_rsasha1_signature(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                       sig.data(), sig.size(), a.signer),
              1);
    EXPECT_NE(verify_rsasha1_signature(reinterpret_cast<const unsigned char*>("datb"), 4, sig.data(),
                                       sig.size(), a.signer),
              1);
    // Without a certificate argument the check falls back to the product's own signer, which does
    // not match the test key.
    EXPECT_NE(verify_rsasha1_signature(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                       sig.data(), sig.size()),
              1);
}

}  // namespace
}  // namespace corvex::manager
