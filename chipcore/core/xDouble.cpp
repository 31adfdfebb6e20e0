#include "chipcore/core/xDouble.h"

#include <iomanip>
#include <locale>
#include <sstream>

namespace xmls {

// The classic locale keeps the decimal point whatever locale the host application set.
void xDouble::AssignValue(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::scientific << std::setprecision(16) << value;
    m_text = out.str();
}

double xDouble::value() const {
    std::istringstream in(m_text);
    in.imbue(std::locale::classic());
    double v = 0;
    if (!(in >> v)) return 0;
    return v;
}

}  // namespace xmls
