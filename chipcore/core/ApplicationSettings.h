// Base of a program's settings object read from the XML settings format.
#pragma once

#include <string>

#include "chipcore/core/Collection.h"
#include "chipcore/core/Serializable.h"
#include "chipcore/core/xBool.h"
#include "chipcore/core/xString.h"

namespace chipcore::settings {

class ApplicationSettings : public xmls::Serializable {
public:
    // A named switch with a value.
    class Feature : public xmls::Serializable {
    public:
        Feature();
        ~Feature() override;

        xmls::xString name;
        xmls::xBool activated;
        xmls::xString value;
    };

    ApplicationSettings();
    ~ApplicationSettings() override;

    // Subclasses register their members and collections here, from their own constructor.
    virtual void registerSettings();

    // Fills the object from the settings file; true when it was read and held a "Settings" element
    // with content. A file over the reader's size or depth cap is refused, with the reason given
    // through refusal (when not null).
    bool load(const std::string& path, std::string* refusal = nullptr);

    // The settings' own class name and version (those of the Serializable base stay apart).
    std::string getClassName() const { return m_settingsClassName; }
    std::string getVersion() const { return m_settingsVersion; }
    void setClassName(const std::string& name) { m_settingsClassName = name; }
    void setVersion(const std::string& version) { m_settingsVersion = version; }

    // Not registered by the base: a subclass that reads features registers it under a name of its own.
    xmls::Collection<Feature>& features() { return m_features; }

protected:
    std::string m_settingsClassName;
    std::string m_settingsVersion;
    xmls::Collection<Feature> m_features;
};

}  // namespace chipcore::settings
