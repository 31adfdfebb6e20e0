#include "chipcore/core/ApplicationSettings.h"

#include <gtest/gtest.h>

#include "chipcore/core/xInt.h"
#include "core/TempDir.h"

using chipcore::settings::ApplicationSettings;
using chipcore::test::TempDir;

namespace {

class ToolSettings : public ApplicationSettings {
public:
    explicit ToolSettings(bool withFeatures) : withFeatures(withFeatures) { registerSettings(); }
    void registerSettings() override {
        Register("LogPath", &logPath, "/default");
        Register("LogLevel", &logLevel, "3");
        if (withFeatures) Register("Features", &m_features);
    }
    bool withFeatures;
    xmls::xString logPath;
    xmls::xInt logLevel;
};

const char kFile[] = R"(<Settings>
  <Property Name="LogLevel">6</Property>
  <Collection Name="Features">
    <Class Type="Feature"><Property Name="Name">pinpad</Property><Property Name="Activated">TRUE</Property></Class>
    <Class Type="Feature"><Property Name="Name">bio</Property><Property Name="Value">x</Property></Class>
  </Collection>
</Settings>)";

}  // namespace

TEST(ApplicationSettingsTest, NamesAndVersionAreItsOwn) {
    ApplicationSettings s;
    EXPECT_EQ(s.getClassName(), "Settings");
    EXPECT_EQ(s.getVersion(), "1.0");
    EXPECT_EQ(s.xmls::Serializable::getClassName(), "Serializable");
    s.setClassName("Other");
    s.setVersion("2");
    EXPECT_EQ(s.getClassName(), "Other");
    EXPECT_EQ(s.xmls::Serializable::getVersion(), "1");
    ApplicationSettings::Feature f;
    EXPECT_EQ(f.xmls::Serializable::getClassName(), "Feature");
    EXPECT_FALSE(f.activated.value());
}

TEST(ApplicationSettingsTest, LoadFillsRegisteredSettingsAndFeatures) {
    TempDir dir;
    const std::string path = dir.file("corvex.cfg");
    TempDir::write(path, kFile);

    ToolSettings missing(true);
    EXPECT_FALSE(missing.load(dir.file("absent.cfg")));
    EXPECT_EQ(missing.logPath.value(), "/default");
    EXPECT_EQ(missing.logLevel.value(), 3);

    ToolSettings s(true);
    ASSERT_TRUE(s.load(path));
    EXPECT_EQ(s.logLevel.value(), 6);
    EXPECT_EQ(s.logPath.value(), "/default");
    ASSERT_EQ(s.features().size(), 2u);
    EXPECT_EQ(s.features().getItem(0)->name.value(), "pinpad");
    EXPECT_TRUE(s.features().getItem(0)->activated.value());
    EXPECT_FALSE(s.features().getItem(1)->activated.value());
    EXPECT_EQ(s.features().getItem(1)->value.value(), "x");

    // The base does not register the features itself.
    ToolSettings plain(false);
    ASSERT_TRUE(plain.load(path));
    EXPECT_EQ(plain.features().size(), 0u);
}
