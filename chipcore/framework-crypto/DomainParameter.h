// Common base of EC and DH domain parameters, so a protocol run can hold
// either kind behind one pointer and tell them apart by dynamic type.
#pragma once

namespace chipcore::crypto {

class DomainParameter {
public:
    virtual ~DomainParameter() = default;

protected:
    DomainParameter() = default;
    DomainParameter(DomainParameter const&) = default;
    DomainParameter& operator=(DomainParameter const&) = default;
};

}  // namespace chipcore::crypto
