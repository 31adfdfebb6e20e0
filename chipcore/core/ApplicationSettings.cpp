#include "chipcore/core/ApplicationSettings.h"

namespace chipcore::settings {

ApplicationSettings::Feature::Feature() {
    setClassName("Feature");
    Register("Name", &name, "");
    Register("Activated", &activated, "");
    Register("Value", &value, "");
}

ApplicationSettings::Feature::~Feature() = default;

ApplicationSettings::ApplicationSettings() : m_settingsClassName("Settings"), m_settingsVersion("1.0") {
    // Reaches this class's own registerSettings during construction.
    registerSettings();
}

ApplicationSettings::~ApplicationSettings() = default;

void ApplicationSettings::registerSettings() {}

bool ApplicationSettings::load(const std::string& path, std::string* refusal) {
    return xmls::Serializable::fromXML(path, this, refusal);
}

}  // namespace chipcore::settings
