#include "chipcore/core/CollectionBase.h"

#include "chipcore/core/Serializable.h"

namespace xmls {

CollectionBase::~CollectionBase() {
    Clear();
}

void CollectionBase::addItem(Serializable* item, bool owned) {
    m_items.reserve(m_items.size() + 1);
    m_owned.reserve(m_owned.size() + 1);
    m_items.push_back(item);
    m_owned.push_back(owned);
}

void CollectionBase::Clear() {
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_owned[i]) delete m_items[i];
    m_items.clear();
    m_owned.clear();
}

}  // namespace xmls
