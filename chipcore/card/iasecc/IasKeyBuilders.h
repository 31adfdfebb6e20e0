// Builders of the SDO control parameters (DOCP) and key components (DOUP) that key creation and
// import write, and the algorithm identifier a key SDO carries for a mechanism.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "chipcore/card/iasecc/Docp.h"
#include "chipcore/card/iasecc/Doup.h"
#include "chipcore/datamodel/KeyObject.h"

namespace chipcore::ias {

// Four bytes for the mechanisms a key SDO knows, else the single byte 00.
std::vector<uint8_t> toAlgoIdentifier(datamodel::CryptoMechanism mechanism);

// The setters only store values and return the concrete builder, so they chain in any order; a
// field left unset goes in as zero or empty. No setter checks a value against another, such as the
// remaining tries against their maximum. A derived class must offer a const make(), which build()
// reaches without virtual dispatch.
template <class Derived, class Product>
class DOCPBuilder {
public:
    using Bytes = std::vector<uint8_t>;
    virtual ~DOCPBuilder() = default;
    Derived& objectClass(uint8_t v) { m_class = v; return self(); }
    Derived& objId(uint8_t v) { m_id = v; return self(); }
    Derived& name(std::string v) { m_name = std::move(v); return self(); }
    Derived& maxNumberTries(uint8_t v) { m_maxTries = v; return self(); }
    Derived& remainingTries(uint8_t v) { m_tries = v; return self(); }
    Derived& maxNumberOfUses(uint16_t v) { m_maxUses = v; return self(); }
    Derived& remainingUsages(uint16_t v) { m_uses = v; return self(); }
    Derived& nonRepudiationFlag(uint8_t v) { m_nonRepudiation = v; return self(); }
    // Signed 16 bits, so 32767 at most. The RSA writers in IasKeys.cpp pass the key size divided
    // by eight, 2048 giving 256; the EC writers pass the key size undivided.
    Derived& objectLength(int16_t v) { m_length = v; return self(); }
    Derived& acContact(Bytes v) { m_contact = std::move(v); return self(); }
    Derived& acContactless(Bytes v) { m_contactless = std::move(v); return self(); }
    Derived& issuerDiscretionaryBer(Bytes v) { m_ber = std::move(v); return self(); }
    Derived& issuerDiscretionaryNonBer(Bytes v) { m_nonBer = std::move(v); return self(); }

    // Each call gives a new object; the builder keeps its values and can build again.
    std::unique_ptr<Product> build() const { return static_cast<const Derived&>(*this).make(); }

protected:
    // The cast holds only while Derived is the class that inherits from this very instantiation;
    // any other type here is undefined behaviour.
    Derived& self() { return static_cast<Derived&>(*this); }
    uint8_t m_class = 0, m_id = 0;
    std::string m_name;
    uint8_t m_maxTries = 0, m_tries = 0;
    uint16_t m_maxUses = 0, m_uses = 0;
    uint8_t m_nonRepudiation = 0;
    int16_t m_length = 0;
    Bytes m_contact, m_contactless, m_ber, m_nonBer;
};

class DOCPRsaPrivateKeyBuilder : public DOCPBuilder<DOCPRsaPrivateKeyBuilder, DOCPRsaPrivateKey> {
public:
    // The arguments are positional and several share a type, so a swapped pair would still
    // compile. For tries and then for uses, the maximum comes before the remaining count.
    std::unique_ptr<DOCPRsaPrivateKey> make() const {
        return std::make_unique<DOCPRsaPrivateKey>(m_class, m_id, m_name, m_maxTries, m_tries, m_maxUses, m_uses,
                                                   m_nonRepudiation, m_length, m_contact, m_contactless, m_ber,
                                                   m_nonBer);
    }
};
class DOCPEcPrivateKeyBuilder : public DOCPBuilder<DOCPEcPrivateKeyBuilder, DOCPEcPrivateKey> {
public:
    std::unique_ptr<DOCPEcPrivateKey> make() const {
        return std::make_unique<DOCPEcPrivateKey>(m_class, m_id, m_name, m_maxTries, m_tries, m_maxUses, m_uses,
                                                  m_nonRepudiation, m_length, m_contact, m_contactless, m_ber,
                                                  m_nonBer);
    }
};
// The public kinds fix their class (A0, A2); the builder's class is not passed on.
class DOCPRsaPublicKeyBuilder : public DOCPBuilder<DOCPRsaPublicKeyBuilder, DOCPRsaPublicKey> {
public:
    // commonDocp calls objectClass() on this builder too, because it treats the four kinds alike;
    // the value stops here.
    std::unique_ptr<DOCPRsaPublicKey> make() const {
        return std::make_unique<DOCPRsaPublicKey>(m_id, m_name, m_maxTries, m_tries, m_maxUses, m_uses,
                                                  m_nonRepudiation, m_length, m_contact, m_contactless, m_ber,
                                                  m_nonBer);
    }
};
class DOCPEcPublicKeyBuilder : public DOCPBuilder<DOCPEcPublicKeyBuilder, DOCPEcPublicKey> {
public:
    std::unique_ptr<DOCPEcPublicKey> make() const {
        return std::make_unique<DOCPEcPublicKey>(m_id, m_name, m_maxTries, m_tries, m_maxUses, m_uses,
                                                 m_nonRepudiation, m_length, m_contact, m_contactless, m_ber,
                                                 m_nonBer);
    }
};

// There is no common build() as in DOCPBuilder, because each key kind hands a different set of
// components to its product. A value stored here reaches the product only if that kind's build()
// passes it: m_algo for RSA and EC, m_class and m_fourth for the symmetric set.
template <class Derived>
class DOUPKeyBuilder {
public:
    using Buffer = core::IntBuffer<uint8_t>;
    virtual ~DOUPKeyBuilder() = default;
    Derived& objectClass(uint8_t v) { m_class = v; return self(); }
    Derived& objId(uint8_t v) { m_id = v; return self(); }
    Derived& algo(Buffer v) { m_algo = std::move(v); return self(); }
    // The fourth component of a symmetric key set.
    Derived& fourth(Buffer v) { m_fourth = std::move(v); return self(); }

protected:
    Derived& self() { return static_cast<Derived&>(*this); }
    uint8_t m_class = 0, m_id = 0;
    Buffer m_algo, m_fourth;
};

// Holds the private key in CRT form: two primes, two reduced exponents and the coefficient. The
// private exponent itself has no setter, so a key known only by modulus and exponent cannot be
// expressed here.
class DOUPRsaPrivateKeyBuilder : public DOUPKeyBuilder<DOUPRsaPrivateKeyBuilder> {
public:
    DOUPRsaPrivateKeyBuilder& p(Buffer v) { m_p = std::move(v); return *this; }
    DOUPRsaPrivateKeyBuilder& q(Buffer v) { m_q = std::move(v); return *this; }
    DOUPRsaPrivateKeyBuilder& dp(Buffer v) { m_dp = std::move(v); return *this; }
    DOUPRsaPrivateKeyBuilder& dq(Buffer v) { m_dq = std::move(v); return *this; }
    DOUPRsaPrivateKeyBuilder& coef(Buffer v) { m_coef = std::move(v); return *this; }
    // A const method cannot move the members out, so the builder still holds the private values
    // after this call, until they are overwritten or it is destroyed.
    std::unique_ptr<DOUPRsaPrivateKey> build() const {
        return std::make_unique<DOUPRsaPrivateKey>(m_id, m_algo, m_p, m_q, m_dp, m_dq, m_coef);
    }

private:
    Buffer m_p, m_q, m_dp, m_dq, m_coef;
};

class DOUPRsaPublicKeyBuilder : public DOUPKeyBuilder<DOUPRsaPublicKeyBuilder> {
public:
    DOUPRsaPublicKeyBuilder& modulus(Buffer v) { m_n = std::move(v); return *this; }
    DOUPRsaPublicKeyBuilder& publicExponent(Buffer v) { m_e = std::move(v); return *this; }
    // A key that the card will generate is built with an empty modulus; rsaPublic then sends no
    // modulus component.
    std::unique_ptr<DOUPRsaPublicKey> build() const {
        return std::make_unique<DOUPRsaPublicKey>(m_id, m_algo, m_n, m_e);
    }

private:
    Buffer m_n, m_e;
};

// The EC domain parameters of both EC builders.
template <class Derived>
class DOUPEcKeyBuilder : public DOUPKeyBuilder<Derived> {
public:
    using Buffer = typename DOUPKeyBuilder<Derived>::Buffer;
    // The setters need this-> because the base class depends on Derived, and an unqualified self()
    // would not be looked up there.
    Derived& oidCurve(Buffer v) { m_oid = std::move(v); return this->self(); }
    Derived& p(Buffer v) { m_p = std::move(v); return this->self(); }
    Derived& a(Buffer v) { m_a = std::move(v); return this->self(); }
    Derived& b(Buffer v) { m_b = std::move(v); return this->self(); }
    Derived& g(Buffer v) { m_g = std::move(v); return this->self(); }
    Derived& n(Buffer v) { m_n = std::move(v); return this->self(); }
    Derived& q(Buffer v) { m_q = std::move(v); return this->self(); }
    Derived& h(Buffer v) { m_h = std::move(v); return this->self(); }

protected:
    Buffer m_oid, m_p, m_a, m_b, m_g, m_n, m_q, m_h;
};

class DOUPEcPublicKeyBuilder : public DOUPEcKeyBuilder<DOUPEcPublicKeyBuilder> {
public:
    // The point q stands before h here, while the private key takes h and then d. All of them are
    // buffers, so the compiler would not notice a swap.
    std::unique_ptr<DOUPEccPublicKey> build() const {
        return std::make_unique<DOUPEccPublicKey>(m_id, m_oid, m_algo, m_p, m_a, m_b, m_g, m_n, m_q, m_h);
    }
};

// Q is not used for a private key.
class DOUPEcPrivateKeyBuilder : public DOUPEcKeyBuilder<DOUPEcPrivateKeyBuilder> {
public:
    DOUPEcPrivateKeyBuilder& d(Buffer v) { m_d = std::move(v); return *this; }
    std::unique_ptr<DOUPEccPrivateKey> build() const {
        return std::make_unique<DOUPEccPrivateKey>(m_id, m_oid, m_algo, m_p, m_a, m_b, m_g, m_n, m_h, m_d);
    }

private:
    Buffer m_d;
};

// The key set of a challenge-response credential: tags 90 (first), 92 (second), 91 (third) and
// 80 (fourth).
class DOUPSymmetricKeyBuilder : public DOUPKeyBuilder<DOUPSymmetricKeyBuilder> {
public:
    DOUPSymmetricKeyBuilder& first(Buffer v) { m_first = std::move(v); return *this; }
    DOUPSymmetricKeyBuilder& second(Buffer v) { m_second = std::move(v); return *this; }
    DOUPSymmetricKeyBuilder& third(Buffer v) { m_third = std::move(v); return *this; }
    // The id comes before the class, the reverse of the DOCP private key constructors, and both
    // are uint8_t. An algorithm set through algo() does not reach this product.
    std::unique_ptr<DOUPSymmetricKey> build() const {
        return std::make_unique<DOUPSymmetricKey>(m_id, m_class, m_first, m_second, m_third, m_fourth);
    }

private:
    Buffer m_first, m_second, m_third;
};

}  // namespace chipcore::ias
