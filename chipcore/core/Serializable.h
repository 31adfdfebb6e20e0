// Objects that register text members, sub-objects and collections by name and are filled from
// the XML settings format:
//
//   <Settings Type=".." Version="..">
//     <Property Name="member">text</Property>
//     <Class Name="sub" Type=".." Version="..">...same content...</Class>
//     <Collection Name="list"><Class Type=".." Version="..">...item content...</Class>...</Collection>
//   </Settings>
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <cstddef>
#include <string>
#include <vector>

#include "chipcore/core/ClassMapping.h"
#include "chipcore/core/CollectionBase.h"
#include "chipcore/core/FieldMapping.h"
#include "chipcore/core/MemberBase.h"

namespace xmls {

class Serializable {
public:
    Serializable() = default;
    // Registrations point into the object itself, so it is neither copied nor moved.
    Serializable(const Serializable&) = delete;
    Serializable& operator=(const Serializable&) = delete;
    virtual ~Serializable();

    // Records the member under the name and sets its text to the default.
    void Register(const std::string& name, MemberBase* member, const std::string& defaultText);
    void Register(const std::string& name, Serializable* object);
    // Gives the collection the name and records it.
    void Register(const std::string& name, CollectionBase* collection);

    // Reads the file and fills the target from its "Settings" element. The file must be a regular
    // file of this user or root that others cannot write (never read through a link or from a
    // FIFO; the reason goes through refusal). False when the file cannot be read or parsed, has no "Settings" document element, or that element has neither attributes
    // nor child elements; values set before a failure stay set. A file larger than
    // kMaxDocumentSize or nested deeper than kMaxNestingDepth is refused before it is parsed,
    // changes nothing and gives the reason through refusal (when not null).
    static constexpr std::size_t kMaxDocumentSize = 1024 * 1024;
    static constexpr std::size_t kMaxNestingDepth = 64;
    static bool fromXML(const std::string& path, Serializable* target, std::string* refusal = nullptr);
    // Fills the target from one element's content; the document is not used.
    static void Deserialize(Serializable* target, const boost::property_tree::ptree& document,
                            const boost::property_tree::ptree& element);

    // True when both carry the same class name and equal values under the names both registered.
    bool Compare(Serializable* other);
    // Copies values of same-named members, sub-objects and collection items (appended).
    static bool Clone(Serializable* source, Serializable* target);
    bool Copy(Serializable* source);

    // Every occurrence of from replaced by to, left to right; the inserted text is not searched again.
    static std::string strReplaceAll(std::string text, const std::string& from, const std::string& to);
    // Replaces text in member values; with recursive set also in sub-objects and collection items.
    void Replace(const std::string& from, const std::string& to, bool recursive);

    const std::string& getClassName() const { return m_className; }
    void setClassName(const std::string& name) { m_className = name; }
    const std::string& getVersion() const { return m_version; }
    void setVersion(const std::string& version) { m_version = version; }

protected:
    std::string m_className = "Serializable";
    std::string m_version = "1";
    std::vector<FieldMapping> m_fieldMappings;
    std::vector<ClassMapping> m_classMappings;
    std::vector<CollectionBase*> m_collections;
};

}  // namespace xmls
