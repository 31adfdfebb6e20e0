// A collection of items of class T, made with T's default constructor.
#pragma once

#include <memory>

#include "chipcore/core/CollectionBase.h"
#include "chipcore/core/Serializable.h"

namespace xmls {

template <class T>
class Collection : public CollectionBase {
public:
    Collection() = default;

    Serializable* newElement() override {
        auto item = std::make_unique<T>();
        addItem(item.get(), true);
        return item.release();
    }
    ~Collection() override { Clear(); }

    T* getItem(std::size_t index) const { return dynamic_cast<T*>(CollectionBase::getItem(index)); }
};

}  // namespace xmls
