// A scope in which secure messaging is off: the stack's disableSM on entry, its enableSM on
// every way out (return, exception), as the pairs around plain commands need.
#pragma once

#include "chipcore/iso7816/ApduStack.h"

namespace chipcore::iso7816 {

class SmSuspension {
public:
    explicit SmSuspension(ApduStack* stack) : m_stack(stack) {
        if (m_stack) m_stack->disableSM();
    }
    ~SmSuspension() {
        if (m_stack) m_stack->enableSM();
    }
    SmSuspension(const SmSuspension&) = delete;
    SmSuspension& operator=(const SmSuspension&) = delete;

private:
    ApduStack* m_stack;
};

}  // namespace chipcore::iso7816
