// The answer to reset of the card in a PC/SC reader, read from the reader's state without
// connecting to the card. The reader is named exactly (its surrounding blanks aside).
#pragma once

#include <string>
#include <vector>

namespace corvex::manager {

// Empty when there is no such reader, no card in it, or no PC/SC service.
std::vector<unsigned char> readerAtr(const std::string& readerName);

}  // namespace corvex::manager
