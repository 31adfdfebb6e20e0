// Registration record: a sub-object's name and the sub-object.
#pragma once

#include <string>

namespace xmls {

class Serializable;

class ClassMapping {
public:
    ClassMapping(std::string name, Serializable* object) : name(std::move(name)), object(object) {}

    std::string name;
    Serializable* object;
};

}  // namespace xmls
