// Registration record: a member's name and the member's text.
#pragma once

#include <string>

namespace xmls {

class FieldMapping {
public:
    FieldMapping(std::string name, std::string* value) : name(std::move(name)), value(value) {}

    std::string name;
    std::string* value;
};

}  // namespace xmls
