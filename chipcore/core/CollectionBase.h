// A named, ordered list of serialisable items; items it created are owned and deleted by Clear().
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace xmls {

class Serializable;

class CollectionBase {
public:
    CollectionBase() = default;
    CollectionBase(const CollectionBase&) = delete;
    CollectionBase& operator=(const CollectionBase&) = delete;

    // Creates a new item, appends it and returns it.
    virtual Serializable* newElement() = 0;
    virtual ~CollectionBase();

    void setName(const std::string& name) { m_name = name; }
    const std::string& getName() const { return m_name; }

    std::size_t size() const { return m_items.size(); }
    Serializable* getItem(std::size_t index) const {
        return index < m_items.size() ? m_items[index] : nullptr;
    }
    // Appends an item the caller keeps (owned false) or hands over (owned true).
    void addItem(Serializable* item, bool owned);
    // Deletes the owned items and empties the list.
    void Clear();

protected:
    std::string m_name;
    std::vector<Serializable*> m_items;
    std::vector<bool> m_owned;
};

}  // namespace xmls
