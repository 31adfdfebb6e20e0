// The manager's settings serialiser: objects register typed text members, sub-objects and
// collections by name; documents of the settings format are read and written with tinyxml2.
//
//   <Settings Type=".." Version="..">
//       <Property Name="member">text</Property>
//       <Class Name="sub" Type=".." Version="..">...</Class>
//       <Collection Name="list"><Class Type=".." Version="..">...</Class></Collection>
//   </Settings>
//
// The member classes are those of the framework's serialiser; the reading rules differ from the
// library's reader (reading stops at the first Property without text, Class matches by Name), so
// the object classes live in a namespace of their own.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "chipcore/core/MemberBase.h"
#include "chipcore/core/xBool.h"
#include "chipcore/core/xDouble.h"
#include "chipcore/core/xInt.h"
#include "chipcore/core/xString.h"
#include "chipcore/core/xTime_t.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

namespace corvex::manager::xmls {

using ::xmls::MemberBase;
using ::xmls::xBool;
using ::xmls::xDouble;
using ::xmls::xInt;
using ::xmls::xString;
using ::xmls::xTime_t;

class Serializable;

// A registered member: its name and the member's text, which it does not own.
class FieldMapping {
public:
    FieldMapping(std::string name, std::string* value) : m_name(std::move(name)), m_value(value) {}
    std::string getFieldName() const { return m_name; }
    std::string* getField() const { return m_value; }

private:
    std::string m_name;
    std::string* m_value;
};

class ClassMapping {
public:
    ClassMapping(std::string name, Serializable* object) : m_name(std::move(name)), m_object(object) {}
    const std::string& getName() const { return m_name; }
    Serializable* getSubclass() const { return m_object; }

private:
    std::string m_name;
    Serializable* m_object;
};

// A named, ordered list of items; the items it made itself are owned and deleted by Clear().
class CollectionBase {
public:
    CollectionBase() = default;
    CollectionBase(const CollectionBase&) = delete;
    CollectionBase& operator=(const CollectionBase&) = delete;
    virtual Serializable* newElement() = 0;
    virtual ~CollectionBase();

    std::size_t size() const { return m_items.size(); }
    // Throws std::out_of_range outside the list.
    Serializable* getItem(std::size_t index) const { return m_items.at(index); }
    const std::string& getCollectionName() const { return m_name; }
    void setCollectionName(const std::string& name) { m_name = name; }
    void addItem(Serializable* item, bool owned);
    void Clear();

private:
    std::string m_name;
    std::vector<Serializable*> m_items;
    std::map<Serializable*, bool> m_owned;
};

template <class T>
class Collection : public CollectionBase {
public:
    Serializable* newElement() override {
        T* item = new T();
        addItem(item, true);
        return item;
    }
    ~Collection() override { Clear(); }
};

class Serializable {
public:
    Serializable() = default;
    Serializable(const Serializable&) = delete;
    Serializable& operator=(const Serializable&) = delete;
    virtual ~Serializable();

    void Register(const std::string& name, MemberBase* member, const std::string& defaultText);
    void Register(const std::string& name, Serializable* object);
    void Register(const std::string& name, CollectionBase* collection);

    std::string getClassName() const { return m_className; }
    void setClassName(const std::string& name) { m_className = name; }
    std::string getVersion() const { return m_version; }
    void setVersion(const std::string& version) { m_version = version; }

    void Serialize(tinyxml2::XMLDocument* document, tinyxml2::XMLElement* element);
    static void Deserialize(Serializable* object, tinyxml2::XMLDocument* document,
                            tinyxml2::XMLElement* element);
    // The whole document, printed as tinyxml2 prints it (non-compact).
    std::string toXML();
    // Fills the object from the text's top-level Settings element; false (object untouched) when
    // the text does not parse or has none.
    static bool fromXML(const std::string& text, Serializable* object);
    static std::string IdentifyClass(const std::string& text);
    static std::string IdentifyClassVersion(const std::string& text);

    bool Compare(Serializable* other);
    static bool Clone(Serializable* source, Serializable* target);
    bool Copy(Serializable* source) { return Clone(source, this); }
    static std::string strReplaceAll(std::string text, const std::string& search,
                                     const std::string& replacement);
    void Replace(const std::string& search, const std::string& replacement, bool recursive);

private:
    std::string m_className = "Serializable";
    std::string m_version = "1";
    std::vector<FieldMapping*> m_fields;
    std::vector<ClassMapping*> m_classes;
    std::vector<CollectionBase*> m_collections;
};

}  // namespace corvex::manager::xmls
