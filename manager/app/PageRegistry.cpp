/*
 * Keeps one factory per page kind in a function-local table, so that registrars running during
 * static initialisation in other sources find it already constructed.
 */
#include "manager/app/PageRegistry.h"

#include <array>

namespace corvex::manager {

namespace {
std::array<PageFactory, kPageKinds>& factories() {
    static std::array<PageFactory, kPageKinds> table;
    return table;
}
}  // namespace

const PageFactory& pageFactory(PageKind kind) {
    return factories()[static_cast<std::size_t>(kind)];
}

PageRegistrar::PageRegistrar(PageKind kind, PageFactory factory) {
    factories()[static_cast<std::size_t>(kind)] = std::move(factory);
}

}  // namespace corvex::manager
