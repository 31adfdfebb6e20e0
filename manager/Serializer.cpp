/*
 * Turns objects with registered members into settings XML and back, and compares, copies and edits
 * them through the same registrations. Register fills three lists, for texts, sub-objects and
 * collections, and the other operations walk those lists, recursing into sub-objects and
 * collection items. The lists hold pointers to the members, so a member has to be registered
 * before it takes part and has to stay at its address afterwards. Reading and writing go through a
 * temporary tinyxml2 document that owns the nodes.
 */
#include "manager/Serializer.h"

#include <tinyxml2.h>

#include "chipcore/core/Serializable.h"

namespace corvex::manager::xmls {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

std::string attribute(const XMLElement* e, const char* name) {
    // tinyxml2 returns null for a missing attribute, and a std::string cannot be built from null,
    // so absence becomes "".
    const char* v = e->Attribute(name);
    return v ? v : "";
}

// The top-level Settings element of a parsed text, or null.
XMLElement* settingsOf(XMLDocument& doc, const std::string& text) {
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return nullptr;
    // The element belongs to doc, so a caller has to keep its document alive while using it.
    return doc.FirstChildElement("Settings");
}

}  // namespace

// Deletes no items: Collection calls Clear from its own destructor, and another subclass that owns
// items has to do the same.
CollectionBase::~CollectionBase() = default;

void CollectionBase::addItem(Serializable* item, bool owned) {
    m_items.push_back(item);
    m_owned[item] = owned;
}

void CollectionBase::Clear() {
    // The ownership flags are needed during this walk, so both containers are emptied only
    // afterwards. Items added with owned false leave the list but stay alive.
    for (Serializable* item : m_items)
        if (m_owned[item]) delete item;
    m_items.clear();
    m_owned.clear();
}

// The registered collections are members of the subclass, destroyed (and so cleared) before
// this base: only the mapping records are left to delete.
Serializable::~Serializable() {
    for (ClassMapping* c : m_classes) delete c;
    for (FieldMapping* f : m_fields) delete f;
}

void Serializable::Register(const std::string& name, MemberBase* member, const std::string& defaultText) {
    member->setText(defaultText);
    // The mapping keeps the address of the member's text, so a value read from XML lands in the
    // member with no copying back.
    m_fields.push_back(new FieldMapping(name, &member->text()));
}

void Serializable::Register(const std::string& name, Serializable* object) {
    m_classes.push_back(new ClassMapping(name, object));
}

void Serializable::Register(const std::string& name, CollectionBase* collection) {
    // A collection has no mapping record and carries its name itself, so registering it again
    // under another name renames it everywhere.
    collection->setCollectionName(name);
    m_collections.push_back(collection);
}

// Writes only what goes inside element; the caller sets the element's own attributes. Output
// follows registration order: properties, then sub-objects, then collections.
void Serializable::Serialize(XMLDocument* document, XMLElement* element) {
    for (FieldMapping* f : m_fields) {
        XMLElement* p = document->NewElement("Property");
        p->SetAttribute("Name", f->getFieldName().c_str());
        p->InsertEndChild(document->NewText(f->getField()->c_str()));
        element->InsertEndChild(p);
    }
    for (ClassMapping* c : m_classes) {
        XMLElement* e = document->NewElement("Class");
        e->SetAttribute("Name", c->getName().c_str());
        e->SetAttribute("Type", c->getSubclass()->m_className.c_str());
        e->SetAttribute("Version", c->getSubclass()->m_version.c_str());
        element->InsertEndChild(e);
        c->getSubclass()->Serialize(document, e);
    }
    for (CollectionBase* col : m_collections) {
        XMLElement* e = document->NewElement("Collection");
        e->SetAttribute("Name", col->getCollectionName().c_str());
        for (std::size_t i = 0; i < col->size(); ++i) {
            Serializable* item = col->getItem(i);
            XMLElement* c = document->NewElement("Class");
            c->SetAttribute("Type", item->m_className.c_str());
            c->SetAttribute("Version", item->m_version.c_str());
            item->Serialize(document, c);
            e->InsertEndChild(c);
        }
        element->InsertEndChild(e);
    }
}

void Serializable::Deserialize(Serializable* object, XMLDocument* document, XMLElement* element) {
    // Both are replaced by what the document says, or by "" when the attribute is absent; the
    // previous class name is not compared.
    object->m_className = attribute(element, "Type");
    object->m_version = attribute(element, "Version");
    for (XMLElement* p = element->FirstChildElement("Property"); p; p = p->NextSiblingElement("Property")) {
        const tinyxml2::XMLNode* first = p->FirstChild();
        // Ends the property loop, not just this step: with A=1, an empty B and C=3, only A is
        // taken and C keeps its earlier text. The Class and Collection loops below still run.
        if (first == nullptr || first->ToText() == nullptr) break;
        const char* name = p->Attribute("Name");
        if (name == nullptr) continue;
        // An unregistered name matches nothing and is ignored. When a name occurs twice in the
        // document, the later Property wins.
        for (FieldMapping* f : object->m_fields)
            if (f->getFieldName() == name) *f->getField() = first->Value();
    }
    for (XMLElement* c = element->FirstChildElement("Class"); c; c = c->NextSiblingElement("Class")) {
        const std::string name = attribute(c, "Name");
        for (ClassMapping* m : object->m_classes)
            if (m->getName() == name) Deserialize(m->getSubclass(), document, c);
    }
    for (XMLElement* c = element->FirstChildElement("Collection"); c;
         c = c->NextSiblingElement("Collection")) {
        const std::string name = attribute(c, "Name");
        for (CollectionBase* col : object->m_collections) {
            if (col->getCollectionName() != name) continue;
            // newElement appends the item it makes, and earlier items stay: reading 3 items into a
            // list of 2 gives 5.
            for (XMLElement* item = c->FirstChildElement("Class"); item;
                 item = item->NextSiblingElement("Class"))
                Deserialize(col->newElement(), document, item);
        }
    }
}

std::string Serializable::toXML() {
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    XMLElement* root = doc.NewElement("Settings");
    root->SetAttribute("Type", m_className.c_str());
    root->SetAttribute("Version", m_version.c_str());
    doc.InsertEndChild(root);
    Serialize(&doc, root);
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // CStrSize counts the terminating null: 5 printed characters report 6, and 6 - 1 keeps the
    // null out of the string.
    return std::string(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
}

bool Serializable::fromXML(const std::string& text, Serializable* object) {
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    XMLElement* root = settingsOf(doc, text);
    if (root == nullptr) return false;
    Deserialize(object, &doc, root);
    return true;
}

std::string Serializable::IdentifyClass(const std::string& text) {
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    XMLElement* root = settingsOf(doc, text);
    // "" stands both for a text without a usable Settings element and for one whose Type is
    // missing.
    return root ? attribute(root, "Type") : "";
}

std::string Serializable::IdentifyClassVersion(const std::string& text) {
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    XMLElement* root = settingsOf(doc, text);
    return root ? attribute(root, "Version") : "";
}

// Compares stored texts, not typed values, and leaves the version out. A field or sub-object
// registered on one side only does not count as a difference.
bool Serializable::Compare(Serializable* other) {
    if (m_className != other->m_className) return false;
    for (FieldMapping* a : m_fields)
        for (FieldMapping* b : other->m_fields)
            if (a->getFieldName() == b->getFieldName() && *a->getField() != *b->getField()) return false;
    for (ClassMapping* a : m_classes)
        for (ClassMapping* b : other->m_classes)
            if (a->getName() == b->getName() && !a->getSubclass()->Compare(b->getSubclass())) return false;
    if (m_collections.size() != other->m_collections.size()) return false;
    for (CollectionBase* a : m_collections)
        for (CollectionBase* b : other->m_collections) {
            if (a->getCollectionName() != b->getCollectionName()) continue;
            // Items are paired by position, so the lists A, B and B, A differ.
            if (a->size() != b->size()) return false;
            for (std::size_t i = 0; i < a->size(); ++i)
                if (!a->getItem(i)->Compare(b->getItem(i))) return false;
        }
    return true;
}

// Copies by matching names and goes on after a mismatch, so false can mean a partly filled target.
// Class name and version of the target stay as they were.
bool Serializable::Clone(Serializable* source, Serializable* target) {
    bool ok = true;
    if (source->m_className != target->m_className) {
        ok = false;
    } else {
        for (FieldMapping* s : source->m_fields)
            for (FieldMapping* t : target->m_fields)
                if (s->getFieldName() == t->getFieldName()) *t->getField() = *s->getField();
        for (ClassMapping* s : source->m_classes)
            for (ClassMapping* t : target->m_classes)
                if (s->getName() == t->getName() && !Clone(s->getSubclass(), t->getSubclass())) ok = false;
    }
    // Collections are copied whatever the class names: the items keep their own identity.
    for (CollectionBase* s : source->m_collections)
        for (CollectionBase* t : target->m_collections) {
            if (s->getCollectionName() != t->getCollectionName()) continue;
            // Copies are appended to what the target list already holds.
            for (std::size_t i = 0; i < s->size(); ++i)
                if (!Clone(s->getItem(i), t->newElement())) ok = false;
        }
    return ok;
}

std::string Serializable::strReplaceAll(std::string text, const std::string& search,
                                        const std::string& replacement) {
    // The leading :: selects the framework's class; without it, xmls would resolve to this
    // namespace and the function would call itself.
    return ::xmls::Serializable::strReplaceAll(std::move(text), search, replacement);
}

void Serializable::Replace(const std::string& search, const std::string& replacement, bool recursive) {
    // Only field texts change; property, class and collection names are left alone.
    for (FieldMapping* f : m_fields) *f->getField() = strReplaceAll(*f->getField(), search, replacement);
    if (!recursive) return;
    for (ClassMapping* c : m_classes) c->getSubclass()->Replace(search, replacement, true);
    for (CollectionBase* col : m_collections)
        for (std::size_t i = 0; i < col->size(); ++i) col->getItem(i)->Replace(search, replacement, true);
}

}  // namespace corvex::manager::xmls
