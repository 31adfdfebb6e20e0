#include "chipcore/core/Serializable.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cerrno>
#include <cstring>
#include <locale>
#include <sstream>
#include <vector>

#include "chipcore/core/SafeFile.h"

namespace xmls {

namespace pt = boost::property_tree;

namespace {

const char kAttributes[] = "<xmlattr>";

bool isElement(const std::string& key) {
    return !key.empty() && key[0] != '<';
}

std::string nameAttribute(const pt::ptree& element) {
    for (const auto& [key, child] : element) {
        if (key != kAttributes) continue;
        for (const auto& [attr, value] : child)
            if (attr == "Name") return value.data();
    }
    return std::string();
}

// The deepest element nesting of an XML text, counted without parsing it, so that a hostile file
// cannot exhaust the stack of the recursive reader. Comments, processing instructions, CDATA and
// declarations open no element; the count stops as soon as it passes the limit.
std::size_t nestingDepth(const std::string& text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    std::size_t pos = 0;
    auto skipPast = [&](const char* end) {
        const std::size_t found = text.find(end, pos);
        pos = found == std::string::npos ? text.size() : found + std::strlen(end);
    };
    while ((pos = text.find('<', pos)) != std::string::npos) {
        if (text.compare(pos, 4, "<!--") == 0) {
            skipPast("-->");
        } else if (text.compare(pos, 9, "<![CDATA[") == 0) {
            skipPast("]]>");
        } else if (text.compare(pos, 2, "<?") == 0) {
            skipPast("?>");
        } else if (text.compare(pos, 2, "<!") == 0) {
            skipPast(">");
        } else if (text.compare(pos, 2, "</") == 0) {
            if (depth > 0) --depth;
            skipPast(">");
        } else {
            // A start tag; quoted attribute values may hold '>' or "/>".
            std::size_t i = pos + 1;
            char quote = 0;
            for (; i < text.size(); ++i) {
                const char c = text[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            const bool empty = i < text.size() && i > pos + 1 && text[i - 1] == '/';
            if (!empty && ++depth > deepest) {
                deepest = depth;
                if (deepest > limit) return deepest;
            }
            pos = i < text.size() ? i + 1 : text.size();
        }
    }
    return deepest;
}

}  // namespace

Serializable::~Serializable() = default;

void Serializable::Register(const std::string& name, MemberBase* member, const std::string& defaultText) {
    if (member == nullptr) return;
    m_fieldMappings.emplace_back(name, &member->text());
    member->setText(defaultText);
}

void Serializable::Register(const std::string& name, Serializable* object) {
    if (object == nullptr) return;
    m_classMappings.emplace_back(name, object);
}

void Serializable::Register(const std::string& name, CollectionBase* collection) {
    if (collection == nullptr) return;
    collection->setName(name);
    m_collections.push_back(collection);
}

bool Serializable::fromXML(const std::string& path, Serializable* target, std::string* refusal) {
    if (target == nullptr) return false;
    try {
        // No link, FIFO or device, and nothing another user may write.
        std::vector<char> bytes;
        std::string why;
        if (!chipcore::core::SafeFile::read(path, chipcore::core::SafeFile::Kind::Trusted, kMaxDocumentSize, bytes,
                                            &why)) {
            if (refusal && errno != ENOENT) *refusal = why;
            return false;
        }
        const std::string text(bytes.begin(), bytes.end());
        if (nestingDepth(text, kMaxNestingDepth) > kMaxNestingDepth) {
            if (refusal) *refusal = "elements nested deeper than " + std::to_string(kMaxNestingDepth);
            return false;
        }
        std::istringstream in(text);
        pt::ptree document;
        pt::read_xml(in, document, pt::xml_parser::no_comments);
        if (document.empty()) return false;
        const pt::ptree* settings = nullptr;
        for (const auto& [key, child] : document) {
            if (key == "Settings") {
                settings = &child;
                break;
            }
        }
        if (settings == nullptr) return false;
        bool content = false;
        for (const auto& [key, child] : *settings) {
            (void)child;
            if (key == kAttributes || isElement(key)) content = true;
        }
        if (!content) return false;
        Deserialize(target, document, *settings);
        return true;
    } catch (...) {
        return false;
    }
}

void Serializable::Deserialize(Serializable* target, const pt::ptree& document, const pt::ptree& element) {
    if (target == nullptr) return;
    for (const auto& [key, child] : element) {
        if (key != "Property") continue;
        const std::string name = nameAttribute(child);
        for (auto& field : target->m_fieldMappings)
            if (field.name == name) *field.value = child.data();
    }
    for (const auto& [key, child] : element) {
        if (key != "Class") continue;
        const std::string name = nameAttribute(child);
        for (auto& mapping : target->m_classMappings)
            if (mapping.name == name) Deserialize(mapping.object, document, child);
    }
    for (const auto& [key, child] : element) {
        if (key != "Collection") continue;
        const std::string name = nameAttribute(child);
        for (CollectionBase* collection : target->m_collections) {
            if (collection->getName() != name) continue;
            for (const auto& [itemKey, item] : child)
                if (isElement(itemKey)) Deserialize(collection->newElement(), document, item);
        }
    }
}

bool Serializable::Compare(Serializable* other) {
    if (other == nullptr || m_className != other->m_className) return false;
    for (const auto& mine : m_fieldMappings)
        for (const auto& theirs : other->m_fieldMappings)
            if (mine.name == theirs.name && *mine.value != *theirs.value) return false;
    for (const auto& mine : m_classMappings)
        for (const auto& theirs : other->m_classMappings)
            if (mine.name == theirs.name && !mine.object->Compare(theirs.object)) return false;
    if (m_collections.size() != other->m_collections.size()) return false;
    for (CollectionBase* mine : m_collections)
        for (CollectionBase* theirs : other->m_collections) {
            if (mine->getName() != theirs->getName()) continue;
            if (mine->size() != theirs->size()) return false;
            for (std::size_t i = 0; i < mine->size(); ++i)
                if (!mine->getItem(i)->Compare(theirs->getItem(i))) return false;
        }
    return true;
}

bool Serializable::Clone(Serializable* source, Serializable* target) {
    if (source == nullptr || target == nullptr) return false;
    bool result = source->m_className == target->m_className;
    if (result) {
        for (const auto& from : source->m_fieldMappings)
            for (auto& to : target->m_fieldMappings)
                if (from.name == to.name) *to.value = *from.value;
        for (const auto& from : source->m_classMappings)
            for (auto& to : target->m_classMappings)
                if (from.name == to.name && !Clone(from.object, to.object)) result = false;
    }
    for (CollectionBase* from : source->m_collections)
        for (CollectionBase* to : target->m_collections) {
            if (from->getName() != to->getName()) continue;
            // Counted first: cloning an object into itself must not walk the items it appends.
            const std::size_t count = from->size();
            for (std::size_t i = 0; i < count; ++i)
                if (!Clone(from->getItem(i), to->newElement())) result = false;
        }
    return result;
}

bool Serializable::Copy(Serializable* source) {
    return Clone(source, this);
}

std::string Serializable::strReplaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

void Serializable::Replace(const std::string& from, const std::string& to, bool recursive) {
    for (auto& field : m_fieldMappings) *field.value = strReplaceAll(*field.value, from, to);
    if (!recursive) return;
    for (auto& mapping : m_classMappings) mapping.object->Replace(from, to, true);
    for (CollectionBase* collection : m_collections)
        for (std::size_t i = 0; i < collection->size(); ++i) collection->getItem(i)->Replace(from, to, true);
}

}  // namespace xmls
