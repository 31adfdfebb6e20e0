#include "chipcore/core/Serializable.h"

#include <gtest/gtest.h>

#include <string>

#include "chipcore/core/Collection.h"
#include "chipcore/core/xBool.h"
#include "chipcore/core/xDouble.h"
#include "chipcore/core/xInt.h"
#include "chipcore/core/xString.h"
#include "chipcore/core/xTime_t.h"
#include "core/TempDir.h"

using chipcore::test::TempDir;

namespace {

class Reader : public xmls::Serializable {
public:
    Reader() {
        setClassName("Reader");
        Register("Pattern", &pattern, "*");
    }
    xmls::xString pattern;
};

class Limits : public xmls::Serializable {
public:
    Limits() {
        setClassName("Limits");
        Register("Max", &max, "10");
        Register("Strict", &strict, "false");
    }
    xmls::xInt max;
    xmls::xBool strict;
};

class Config : public xmls::Serializable {
public:
    Config() {
        setClassName("Config");
        Register("LogPath", &logPath, "/var/log");
        Register("LogLevel", &logLevel, "0");
        Register("Enabled", &enabled, "false");
        Register("Alias", &alias, "");
        Register("Alias", &alias2, "");  // one name, two members: both are set
        Register("Limits", &limits);
        Register("Readers", &readers);
    }
    xmls::xString logPath;
    xmls::xInt logLevel;
    xmls::xBool enabled;
    xmls::xString alias;
    xmls::xString alias2;
    Limits limits;
    xmls::Collection<Reader> readers;
};

class Fixture : public ::testing::Test {
protected:
    std::string file(const std::string& xml) {
        const std::string path = dir.file("settings" + std::to_string(++count) + ".xml");
        TempDir::write(path, xml);
        return path;
    }
    TempDir dir;
    int count = 0;
};

using SerializableTest = Fixture;

}  // namespace

TEST_F(SerializableTest, ReadsPropertiesClassesAndCollections) {
    Config c;
    const std::string xml = R"(<?xml version="1.0"?>
<Settings Type="Config" Version="1">
  <Collection Name="Readers">
    <Class Type="Reader" Version="1"><Property Name="Pattern">ACS*</Property></Class>
    <!-- a comment makes no item -->
    <Item><Property Name="Pattern">Gemalto?</Property></Item>
    <Anything/>
  </Collection>
  <Class Name="Limits" Type="SomethingElse"><Property Name="Max">12abc</Property></Class>
  <Property Name="LogPath">  /tmp/a &amp; b </Property>
  <Property Name="LogLevel">4</Property>
  <Property Name="LogLevel">6</Property>
  <Property Name="Unknown">x</Property>
  <Property Name="Alias">both</Property>
  <Other Name="LogPath">ignored</Other>
</Settings>)";
    ASSERT_TRUE(xmls::Serializable::fromXML(file(xml), &c));
    EXPECT_EQ(c.logPath.value(), "  /tmp/a & b ");
    EXPECT_EQ(c.logLevel.value(), 6);  // the last one wins
    EXPECT_FALSE(c.enabled.value());   // no element: default kept
    EXPECT_EQ(c.alias.value(), "both");
    EXPECT_EQ(c.alias2.value(), "both");
    EXPECT_EQ(c.limits.max.value(), 12);
    EXPECT_EQ(c.limits.strict.text(), "false");
    ASSERT_EQ(c.readers.size(), 3u);
    EXPECT_EQ(c.readers.getItem(0)->pattern.value(), "ACS*");
    EXPECT_EQ(c.readers.getItem(1)->pattern.value(), "Gemalto?");
    EXPECT_EQ(c.readers.getItem(2)->pattern.value(), "*");

    // A second read appends the items again.
    Config again;
    const std::string path = file(xml);
    ASSERT_TRUE(xmls::Serializable::fromXML(path, &again));
    ASSERT_TRUE(xmls::Serializable::fromXML(path, &again));
    EXPECT_EQ(again.readers.size(), 6u);
}

TEST_F(SerializableTest, RefusedDocumentsChangeNothing) {
    const char* refused[] = {
        "<Config><Property Name=\"LogPath\">x</Property></Config>",
        "<Settings/>",
        "<Settings>only text</Settings>",
        "<Settings><Property Name=\"LogPath\">x</Property>",  // not well formed
        "",
    };
    for (const char* xml : refused) {
        Config c;
        EXPECT_FALSE(xmls::Serializable::fromXML(file(xml), &c)) << xml;
        EXPECT_EQ(c.logPath.value(), "/var/log");
    }
    Config c;
    EXPECT_FALSE(xmls::Serializable::fromXML(dir.file("missing.xml"), &c));
    EXPECT_FALSE(xmls::Serializable::fromXML(file("<Settings/>"), nullptr));
    EXPECT_TRUE(xmls::Serializable::fromXML(file("<Settings Type=\"Config\"/>"), &c));
    EXPECT_TRUE(xmls::Serializable::fromXML(
        file("<Settings><Property Name=\"LogPath\">y</Property></Settings>"), &c));
    EXPECT_EQ(c.logPath.value(), "y");
}

// The recursive reader never sees a file over the caps; markup that opens no element is not counted.
TEST_F(SerializableTest, SizeAndDepthCaps) {
    auto nested = [](std::size_t depth, const std::string& inner) {
        std::string text = "<Settings><Property Name=\"LogPath\">z</Property>";
        for (std::size_t i = 1; i < depth; ++i) text += "<Class>";
        text += inner;
        for (std::size_t i = 1; i < depth; ++i) text += "</Class>";
        return text + "</Settings>";
    };
    const struct {
        const char* name;
        std::string xml;
        bool read;
    } cases[] = {
        {"50000 deep", nested(50000, ""), false},
        {"one past the cap", nested(xmls::Serializable::kMaxNestingDepth + 1, ""), false},
        {"at the cap", nested(xmls::Serializable::kMaxNestingDepth, ""), true},
        {"comments, CDATA and a quoted '>' open nothing",
         nested(xmls::Serializable::kMaxNestingDepth, "<!-- <a><b> --><![CDATA[<c><d>]]><?pi <e>?><x a=\"/>\"/>"),
         true},
        {"over the size", "<Settings><Property Name=\"LogPath\">z</Property><!--" +
                              std::string(xmls::Serializable::kMaxDocumentSize, '-') + "--></Settings>",
         false},
    };
    for (const auto& c : cases) {
        Config config;
        std::string refusal;
        EXPECT_EQ(xmls::Serializable::fromXML(file(c.xml), &config, &refusal), c.read) << c.name;
        EXPECT_EQ(config.logPath.value(), c.read ? "z" : "/var/log") << c.name;
        EXPECT_EQ(refusal.empty(), c.read) << c.name;
    }
}

TEST(XmlMembersTest, TypedAccessReadsTheText) {
    const struct {
        const char* text;
        bool flag;
        int number;
    } cases[] = {
        {"true", true, 0},
        {"True", true, 0},
        {"TRUE", true, 0},
        {" true", false, 0},
        {"true ", false, 0},
        {"false", false, 0},
        {"", false, 0},
        {"12abc", false, 12},
        {"abc", false, 0},
        {"  -7", false, -7},
        {"+3", false, 3},
        {"99999999999", false, 0},
        {"2147483647", false, 2147483647},
        {"-2147483648", false, -2147483647 - 1},
    };
    for (const auto& c : cases) {
        xmls::xBool b;
        b.setText(c.text);
        EXPECT_EQ(b.value(), c.flag) << c.text;
        xmls::xInt i;
        i.setText(c.text);
        EXPECT_EQ(i.value(), c.number) << c.text;
    }
    xmls::xBool b;
    EXPECT_EQ(b.text(), "false");
    xmls::xInt i;
    EXPECT_EQ(i.value(), 0);
    i.AssignValue(-42);
    EXPECT_EQ(i.text(), "-42");
    xmls::xDouble d;
    d.AssignValue(0.5);
    EXPECT_EQ(d.text(), "5.0000000000000000e-01");
    EXPECT_EQ(d.value(), 0.5);
    d.setText("x");
    EXPECT_EQ(d.value(), 0.0);
    d.setText(" 2.25kg");
    EXPECT_EQ(d.value(), 2.25);
    xmls::xTime_t t;
    t.AssignValue(1700000000);
    EXPECT_EQ(t.text(), "1700000000");
    xmls::xString s;
    s = "text";
    EXPECT_EQ(s.value(), "text");
}

TEST(SerializableOpsTest, StrReplaceAll) {
    EXPECT_EQ(xmls::Serializable::strReplaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(xmls::Serializable::strReplaceAll("abcabc", "bc", ""), "aa");
    EXPECT_EQ(xmls::Serializable::strReplaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(xmls::Serializable::strReplaceAll("abc", "d", "x"), "abc");
}

TEST(SerializableOpsTest, CompareLooksAtClassValuesSubObjectsAndItems) {
    Config a, b;
    EXPECT_TRUE(a.Compare(&b));
    b.logPath = "/elsewhere";
    EXPECT_FALSE(a.Compare(&b));
    b.logPath = "/var/log";
    b.limits.max.AssignValue(11);
    EXPECT_FALSE(a.Compare(&b));
    b.limits.max.AssignValue(10);
    b.readers.newElement();
    EXPECT_FALSE(a.Compare(&b));
    a.readers.newElement();
    EXPECT_TRUE(a.Compare(&b));
    a.readers.getItem(0)->pattern = "x";
    EXPECT_FALSE(a.Compare(&b));

    Reader r;
    Limits l;
    EXPECT_FALSE(r.Compare(&l));  // class names differ
    EXPECT_FALSE(r.Compare(nullptr));
}

TEST(SerializableOpsTest, CloneCopiesValuesAndAppendsItems) {
    Config source, target;
    source.logPath = "/src";
    source.limits.strict.setText("TRUE");
    source.readers.newElement();
    source.readers.getItem(0)->pattern = "one";
    target.readers.newElement();
    ASSERT_TRUE(target.Copy(&source));
    EXPECT_EQ(target.logPath.value(), "/src");
    EXPECT_TRUE(target.limits.strict.value());
    ASSERT_EQ(target.readers.size(), 2u);  // not emptied first
    EXPECT_EQ(target.readers.getItem(1)->pattern.value(), "one");

    // Cloning into itself appends one copy of each item and stops.
    ASSERT_TRUE(xmls::Serializable::Clone(&source, &source));
    EXPECT_EQ(source.readers.size(), 2u);

    // Different class names: members stay, but collections are still copied.
    class Other : public xmls::Serializable {
    public:
        Other() {
            setClassName("Other");
            Register("LogPath", &logPath, "mine");
            Register("Readers", &readers);
        }
        xmls::xString logPath;
        xmls::Collection<Reader> readers;
    } other;
    EXPECT_FALSE(xmls::Serializable::Clone(&source, &other));
    EXPECT_EQ(other.logPath.value(), "mine");
    EXPECT_EQ(other.readers.size(), 2u);
}

TEST(SerializableOpsTest, ReplaceWithAndWithoutRecursion) {
    Config c;
    c.logPath = "%HOME%/log";
    c.limits.max.setText("%HOME%");
    c.readers.newElement();
    c.readers.getItem(0)->pattern = "%HOME%*";
    c.Replace("%HOME%", "/root", false);
    EXPECT_EQ(c.logPath.value(), "/root/log");
    EXPECT_EQ(c.limits.max.text(), "%HOME%");
    c.Replace("%HOME%", "/h", true);
    EXPECT_EQ(c.limits.max.text(), "/h");
    EXPECT_EQ(c.readers.getItem(0)->pattern.value(), "/h*");
}
