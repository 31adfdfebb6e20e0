/*
 * Emulates a smart card that keeps a file tree, PINs, keys and data objects in memory and answers
 * ISO 7816 commands on them. Each command enters through execute, which picks a handler by the
 * instruction byte. SELECT and CREATE FILE set the current DF and EF that the read, update and
 * delete handlers work on. VERIFY sets the PIN flags that granted checks before file and key use,
 * and MSE SET stores the environment that useKey reads at the next signature or decipherment.
 * Setup and query methods such as addPin and content lock m_mutex themselves, while the handlers,
 * setPinLocked and storeKey take no lock, so their caller answers for that.
 */
#include "cardemu/FileSystemCard.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <stdexcept>

namespace cardemu {

namespace {

// Takes ownership of a fresh OpenSSL key. A null result throws here, so a key generator or parser
// that failed cannot hand on an empty PKey.
PKey own(EVP_PKEY* k) {
    if (!k) throw std::runtime_error("OpenSSL key");
    return PKey(k, EVP_PKEY_free);
}

// One BER-TLV at p (at most n bytes): tag value, value offset and length; false when malformed.
bool readTlv(const Bytes& b, std::size_t at, uint32_t& tag, std::size_t& value, std::size_t& length) {
    // Reads a tag, a length and the place of the value without copying anything. A caller walks a
    // list by going on at value + length, as createFile does.
    std::size_t i = at;
    if (i >= b.size()) return false;
    tag = b[i++];
    // Low five bits all set mean that the tag goes on, and bit 8 of each further byte says whether
    // another follows: 5F 2D gives 0x5F2D. The test against 0xFFFF comes before the shift, so
    // three tag bytes pass and a fourth is refused.
    if ((tag & 0x1F) == 0x1F) {
        do {
            if (i >= b.size() || tag > 0xFFFF) return false;
            tag = (tag << 8) | b[i];
        } while (b[i++] & 0x80);
    }
    if (i >= b.size()) return false;
    std::size_t len = b[i++];
    // 81 and 82 announce one or two length bytes: 82 01 2C is 300. Longer length forms are refused
    // below.
    if (len == 0x81 || len == 0x82) {
        const std::size_t k = len & 0x7F;
        if (i + k > b.size()) return false;
        len = 0;
        for (std::size_t j = 0; j < k; ++j) len = (len << 8) | b[i++];
    } else if (len > 0x80) {
        return false;
    }
    // The value has to lie wholly inside the buffer. Callers build iterators from value and length
    // without a check of their own, so this test keeps them in range.
    if (i + len > b.size()) return false;
    value = i;
    length = len;
    return true;
}

// For one-byte tags and values of up to 255 bytes, since one length byte is written: 127 bytes
// give 7F, 128 give 81 80. appendTlv writes longer tags and values.
void tlv(Bytes& out, uint8_t tag, const Bytes& value) {
    out.push_back(tag);
    if (value.size() > 0x7F) out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

// Big-endian, low 16 bits: 300 becomes 01 2C.
Bytes be16(std::size_t v) {
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

}  // namespace

// A raw r || s signature from a DER ECDSA-Sig-Value.
Bytes rawEcdsa(const Bytes& der, int bits) {
    // d2i moves the pointer it is given past what it parsed, so it gets a copy to move.
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    if (!sig) return {};
    // Bits rounded up to whole bytes: 256 gives 32 and 521 gives 66.
    const std::size_t half = (static_cast<std::size_t>(bits) + 7) / 8;
    Bytes out(2 * half);
    // The padding form fills with zeros on the left. A plain conversion would drop leading zero
    // bytes, and s would no longer start in the middle of the output.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data(), static_cast<int>(half));
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + half, static_cast<int>(half));
    ECDSA_SIG_free(sig);
    return out;
}

// The inverse of rawEcdsa: the first half of the input is r, the second half s, so both must have
// the same width.
Bytes derEcdsa(const Bytes& raw) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    if (!sig) return {};
    const std::size_t half = raw.size() / 2;
    // set0 hands both numbers to the signature, which frees them with itself; freeing them here as
    // well would be a double free.
    ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), static_cast<int>(half), nullptr),
                   BN_bin2bn(raw.data() + half, static_cast<int>(half), nullptr));
    // A null pointer makes i2d allocate the output, which is why it goes back through OPENSSL_free
    // after the copy.
    unsigned char* p = nullptr;
    const int n = i2d_ECDSA_SIG(sig, &p);
    Bytes out(p, p + (n > 0 ? n : 0));
    OPENSSL_free(p);
    ECDSA_SIG_free(sig);
    return out;
}

PKey generateRsaKey(int bits) {
    return own(EVP_RSA_gen(static_cast<unsigned int>(bits)));
}

PKey generateEcKey(const std::string& curve) {
    return own(EVP_EC_gen(curve.c_str()));
}

// The public half as a SubjectPublicKeyInfo, the form publicKeyFromDer reads back. An encoding
// error gives an empty result, not an exception.
Bytes publicKeyDer(const PKey& key) {
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(key.get(), &der);
    if (n <= 0) return {};
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

// Throws through own when the bytes do not parse, unlike publicKeyDer, which reports failure by an
// empty result.
PKey publicKeyFromDer(const Bytes& der) {
    const unsigned char* p = der.data();
    return own(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
}

// One directory or file of the tree. A node owns its children, and parent is a plain back pointer,
// null in the MF alone. The children are held by pointer so that a node keeps its address when the
// list grows: m_currentDf and m_currentEf point straight at nodes.
struct FileSystemCard::Node {
    uint16_t fid = 0;
    bool df = false;
    Bytes aid;
    Bytes content;
    // The PIN that opens reading, and below it the one for updating. 0 leaves the access free; a
    // reference with no PIN behind it refuses it, as granted finds nothing to check.
    uint8_t readPin = 0;
    uint8_t updatePin = 0;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;

    // Direct children, no deeper; null when none has the identifier. Creation refuses a second
    // child with the same identifier, so the first match is the sole one.
    Node* child(uint16_t id) const {
        for (const auto& c : children)
            if (c->fid == id) return c.get();
        return nullptr;
    }
};

// Looks among the children of the current DF, not along a path. Growth is filled with zeros, a
// smaller size cuts the end off, and a missing file or a DF gives false.
bool FileSystemCard::resizeEf(uint16_t fid, std::size_t size) {
    Node* ef = m_currentDf->child(fid);
    if (!ef || ef->df) return false;
    ef->content.resize(size, 0);
    return true;
}

// The MF exists from the start and is the current DF, and later selections replace it by another
// node, so the handlers use m_currentDf without a null check.
FileSystemCard::FileSystemCard(Protocol protocol) : IsoCard(protocol), m_mf(std::make_unique<Node>()) {
    m_mf->fid = 0x3F00;
    m_mf->df = true;
    m_currentDf = m_mf.get();
}

FileSystemCard::~FileSystemCard() = default;

// What a card loses with its power: the selection, the verified flags and the security
// environments. Files, keys, objects, PIN values and remaining tries stay, so a blocked PIN is
// still blocked afterwards.
void FileSystemCard::reset() {
    IsoCard::reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_currentDf = m_mf.get();
    m_currentEf = nullptr;
    for (auto& [ref, p] : m_pins) p.verified = false;
    m_environments.clear();
    // With no template named, internalAuthenticate falls back to the authentication environment.
    m_lastTemplate = 0;
}

// The path starts below the MF and does not name it: an empty path is the MF itself, and {0x5000,
// 0x0001} is file 0001 in DF 5000. An unknown step gives null.
FileSystemCard::Node* FileSystemCard::find(const FilePath& path) const {
    Node* n = m_mf.get();
    for (uint16_t fid : path) {
        n = n ? n->child(fid) : nullptr;
        if (!n) return nullptr;
    }
    return n;
}

void FileSystemCard::nameMf(const Bytes& aid) {
    m_mf->aid = aid;
}

// The parent has to be there already and be a DF, so a tree is built from the top down. A taken
// identifier throws, which shows a mistake in a card's setup at once.
void FileSystemCard::addDf(const FilePath& parent, uint16_t fid, const Bytes& aid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Node* p = find(parent);
    if (!p || !p->df || p->child(fid)) throw std::invalid_argument("addDf");
    auto n = std::make_unique<Node>();
    n->fid = fid;
    n->df = true;
    n->aid = aid;
    n->parent = p;
    p->children.push_back(std::move(n));
}

void FileSystemCard::addEf(const FilePath& parent, uint16_t fid, const Bytes& content, std::size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Node* p = find(parent);
    if (!p || !p->df || p->child(fid)) throw std::invalid_argument("addEf");
    auto n = std::make_unique<Node>();
    n->fid = fid;
    n->content = content;
    // A larger size pads the content with zeros, as in a file with room to spare: 10 bytes with
    // size 64 read as 64. A smaller size is ignored and cuts nothing.
    if (size > content.size()) n->content.resize(size, 0);
    n->parent = p;
    p->children.push_back(std::move(n));
}

// Sets both conditions together, so a 0 for one of them lifts an earlier protection of that
// access.
void FileSystemCard::protectEf(const FilePath& ef, uint8_t readPin, uint8_t updatePin) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Node* n = find(ef);
    if (!n || n->df) throw std::invalid_argument("protectEf");
    n->readPin = readPin;
    n->updatePin = updatePin;
}

bool FileSystemCard::exists(const FilePath& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return find(path) != nullptr;
}

// Reads past the access conditions, as a test's own view of the file. A missing file, a DF and an
// empty file all give an empty result; exists tells the first case apart.
Bytes FileSystemCard::content(const FilePath& ef) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Node* n = find(ef);
    return n && !n->df ? n->content : Bytes{};
}

void FileSystemCard::addPin(uint8_t reference, const Bytes& value, int maxTries, uint8_t resetBy, bool biometric) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Pin p;
    p.value = value;
    p.maxTries = p.tries = maxTries;
    p.resetBy = resetBy;
    // Biometric references live above 0x100, so 0x81 as a PIN and 0x181 as its biometric namesake
    // do not collide. Adding a reference again replaces the entry, with full tries and not
    // verified.
    m_pins[reference | (biometric ? 0x100 : 0)] = p;
}

// addPin for callers that already hold m_mutex, which cannot be locked twice by one thread. It
// covers plain PINs, not biometric ones.
void FileSystemCard::setPinLocked(uint8_t reference, const Bytes& value, int maxTries, uint8_t resetBy) {
    Pin p;
    p.value = value;
    p.maxTries = p.tries = maxTries;
    p.resetBy = resetBy;
    m_pins[reference] = p;
}

// Null for an unknown reference. The pointer goes into the map, so changes made through it last.
FileSystemCard::Pin* FileSystemCard::pin(uint8_t reference, bool biometric) {
    auto it = m_pins.find(reference | (biometric ? 0x100 : 0));
    return it == m_pins.end() ? nullptr : &it->second;
}

const FileSystemCard::Pin* FileSystemCard::pin(uint8_t reference, bool biometric) const {
    auto it = m_pins.find(reference | (biometric ? 0x100 : 0));
    return it == m_pins.end() ? nullptr : &it->second;
}

int FileSystemCard::triesLeft(uint8_t reference, bool biometric) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Pin* p = pin(reference, biometric);
    // -1 means no such PIN, which keeps it apart from 0, a blocked one.
    return p ? p->tries : -1;
}

Bytes FileSystemCard::pinValue(uint8_t reference, bool biometric) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Pin* p = pin(reference, biometric);
    return p ? p->value : Bytes{};
}

bool FileSystemCard::isVerified(uint8_t reference, bool biometric) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Pin* p = pin(reference, biometric);
    return p && p->verified;
}

// Decides on file and key access. It looks up the plain PIN, so a biometric verification under the
// same number opens nothing, and an unknown reference refuses.
bool FileSystemCard::granted(uint8_t pinReference) const {
    if (pinReference == 0) return true;
    const Pin* p = pin(pinReference, false);
    return p && p->verified;
}

// Climbs to the root and puts each identifier in front. The loop ends at the node without a
// parent, so the MF is left out and the path can be given back to find.
FileSystemCard::FilePath FileSystemCard::pathOf(const Node* n) {
    FilePath path;
    for (; n && n->parent; n = n->parent) path.insert(path.begin(), n->fid);
    return path;
}

FileSystemCard::FilePath FileSystemCard::currentPath() const {
    // The selected EF counts first; after the selection of a DF there is none, and the path is
    // that of the DF.
    return pathOf(m_currentEf ? m_currentEf : m_currentDf);
}

FileSystemCard::FilePath FileSystemCard::currentDfPath() const {
    return pathOf(m_currentDf);
}

// Leaves out untouched when the reference is unknown.
bool FileSystemCard::pinState(uint8_t reference, bool biometric, PinState& out) const {
    const Pin* p = pin(reference, biometric);
    if (!p) return false;
    out = PinState{p->tries, p->maxTries, p->verified};
    return true;
}

bool FileSystemCard::currentEfUpdatable() const {
    return m_currentEf && granted(m_currentEf->updatePin);
}

// Works on the selected EF and asks for no PIN; currentEfUpdatable gives the access decision
// separately.
bool FileSystemCard::resizeCurrentEf(std::size_t size) {
    if (!m_currentEf) return false;
    m_currentEf->content.resize(size, 0);
    return true;
}

// addKey without the lock, for callers that hold m_mutex. A key already under the reference is
// replaced, and pinReference 0 leaves its use free.
void FileSystemCard::storeKey(uint8_t reference, PKey key, uint8_t pinReference) {
    m_keys[reference] = Key{std::move(key), pinReference};
}

// Tags of one to three bytes, written without leading zeros: 0x7F49 gives 7F 49.
void FileSystemCard::appendTlv(Bytes& out, uint32_t tag, const Bytes& value) {
    if (tag > 0xFFFF) out.push_back(static_cast<uint8_t>(tag >> 16));
    if (tag > 0xFF) out.push_back(static_cast<uint8_t>(tag >> 8));
    out.push_back(static_cast<uint8_t>(tag));
    const std::size_t n = value.size();
    if (n > 0xFF) {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
    } else if (n > 0x7F) {
        out.push_back(0x81);
    }
    // The last length byte is common to all three forms: 100 gives 64, 200 gives 81 C8 and 300
    // gives 82 01 2C.
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), value.begin(), value.end());
}

bool FileSystemCard::nextTlv(const Bytes& b, std::size_t at, uint32_t& tag, std::size_t& value, std::size_t& length) {
    return readTlv(b, at, tag, value, length);
}

void FileSystemCard::addKey(uint8_t reference, PKey key, uint8_t pinReference) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keys[reference] = Key{std::move(key), pinReference};
}

void FileSystemCard::putObject(uint32_t tag, const Bytes& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_objects[tag] = value;
}

Bytes FileSystemCard::object(uint32_t tag) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_objects.find(tag);
    return it == m_objects.end() ? Bytes{} : it->second;
}

Bytes FileSystemCard::lastChallenge() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_challenge;
}

// Byte 1 of a command is its instruction. Entries too short to have one are skipped.
int FileSystemCard::count(uint8_t ins) const {
    int n = 0;
    for (const auto& a : received())
        if (a.size() >= 2 && a[1] == ins) ++n;
    return n;
}

Bytes FileSystemCard::execute(const Command& c) {
    // Refused before the dispatch, so an extended command leaves the card's state as it was.
    if (c.extended && !m_behaviour.extendedLength) return sw(0x6700);
    switch (c.ins) {
        case 0xA4:
            return select(c);
        case 0xB0:
            return readBinary(c);
        case 0xD6:
            return updateBinary(c);
        case 0xE0:
            return createFile(c);
        case 0xE4:
            return deleteFile(c);
        // The even and odd instructions of a pair share a handler, which looks at c.ins again
        // where they differ: 21 turns to the biometric PINs.
        case 0x20:
        case 0x21:
            return verify(c);
        case 0x24:
            return changeReference(c);
        case 0x2C:
        case 0x2D:
            return resetRetryCounter(c);
        case 0x22:
            return manageSecurityEnvironment(c);
        case 0x2A:
            return performSecurityOperation(c);
        case 0x88:
            return internalAuthenticate(c);
        case 0xCA:
        case 0xCB:
            return getData(c);
        case 0xDA:
        case 0xDB:
            return putData(c);
        case 0x84:
            return getChallenge(c);
        default:
            return sw(0x6D00);
    }
}

// The file's description as SELECT returns it: descriptor, identifier, size of an EF, name of a DF
// and life cycle, all inside a 62 template. An EF of 300 bytes carries 80 02 01 2C.
Bytes FileSystemCard::fcp(const Node& n) const {
    Bytes body;
    tlv(body, 0x82, {static_cast<uint8_t>(n.df ? 0x38 : 0x01)});
    tlv(body, 0x83, be16(n.fid));
    if (!n.df && !m_behaviour.fcpWithoutSize) tlv(body, 0x80, be16(n.content.size()));
    if (n.df && !n.aid.empty()) tlv(body, 0x84, n.aid);
    tlv(body, 0x8A, {0x05});
    Bytes out;
    tlv(out, 0x62, body);
    return out;
}

Bytes FileSystemCard::select(const Command& c) {
    // The two low bits of P2 ask for the first, last, next or previous match. They are masked off
    // here to get the answer format and must be 0 below, as a first match is all this card gives.
    const uint8_t format = c.p2 & 0xFC;
    if (format != 0x00 && format != 0x04 && format != 0x0C) return sw(0x6A86);
    if (format == 0x04 && m_behaviour.rejectFcpRequest) return sw(0x6A86);
    if ((c.p2 & 0x03) != 0) return sw(0x6A86);
    const Bytes& d = c.data;
    Node* found = nullptr;
    // Reads two bytes without a check, so each case tests the data length before it calls this.
    auto fidAt = [&](std::size_t i) { return static_cast<uint16_t>((d[i] << 8) | d[i + 1]); };
    switch (c.p1) {
        case 0x00: {
            if (d.empty()) {
                found = m_mf.get();
                break;
            }
            if (d.size() != 2) return sw(0x6A87);
            const uint16_t fid = fidAt(0);
            // Selection by identifier looks in a fixed order: the MF, the current DF itself, its
            // children, then its parent and the parent's children. A child therefore wins over a
            // sibling of the DF with the same identifier.
            if (fid == 0x3F00) {
                found = m_mf.get();
            } else if (m_currentDf->fid == fid) {
                found = m_currentDf;
            } else if ((found = m_currentDf->child(fid)) == nullptr && m_currentDf->parent) {
                Node* parent = m_currentDf->parent;
                found = parent->fid == fid ? parent : parent->child(fid);
            }
            break;
        }
        case 0x01:
        case 0x02: {
            if (d.size() != 2) return sw(0x6A87);
            Node* n = m_currentDf->child(fidAt(0));
            // P1 01 wants a DF and 02 an EF; a child of the other kind counts as not found.
            if (n && n->df == (c.p1 == 0x01)) found = n;
            break;
        }
        case 0x03:
            found = m_currentDf->parent ? m_currentDf->parent : nullptr;
            break;
        case 0x04: {
            if (d.empty()) return sw(0x6A87);
            if (m_behaviour.refuseSelectByName) return sw(0x6A82);
            // Searches the whole tree with a stack, wherever the current DF is. The name must
            // match in full; a leading part of it finds nothing.
            std::vector<Node*> todo = {m_mf.get()};
            while (!todo.empty() && !found) {
                Node* n = todo.back();
                todo.pop_back();
                if (n->df && n->aid == d) found = n;
                for (auto& ch : n->children) todo.push_back(ch.get());
            }
            break;
        }
        case 0x08:
        case 0x09: {
            if (d.empty() || d.size() % 2) return sw(0x6A87);
            Node* n = c.p1 == 0x08 ? m_mf.get() : m_currentDf;
            std::size_t i = 0;
            // A path from the MF may begin with its identifier. The MF is not among its own
            // children, so the step is skipped: 3F00 5000 0001 starts at 5000, and 3F00 alone
            // selects the MF.
            if (c.p1 == 0x08 && fidAt(0) == 0x3F00) i = 2;
            // An EF in the middle of a path has nothing below it, so the walk ends with null and
            // the answer is 6A82.
            for (; n && i < d.size(); i += 2) n = n->df ? n->child(fidAt(i)) : nullptr;
            found = n;
            break;
        }
        default:
            return sw(0x6A86);
    }
    // The current files change after this point, so a failed SELECT leaves the earlier selection
    // in force.
    if (!found) return sw(0x6A82);
    if (found->df) {
        m_currentDf = found;
        m_currentEf = nullptr;
    } else {
        // An EF brings its DF along. Without this, a file reached by a path would leave later
        // identifiers to be looked up in the old DF.
        m_currentDf = found->parent;
        m_currentEf = found;
    }
    if (format == 0x0C) return sw(0x9000);
    return deliver(fcp(*found), c.hasLe, c.le);
}

Bytes FileSystemCard::readBinary(const Command& c) {
    if (c.p1 & 0x80) return sw(0x6A81);  // short file identifiers are not offered
    if (!m_currentEf) return sw(0x6986);
    if (!granted(m_currentEf->readPin)) return sw(0x6982);
    if (!c.hasLe) return sw(0x6700);
    // Bit 8 of P1 was refused above, so offsets reach 0x7FFF at most.
    const std::size_t offset = (std::size_t(c.p1) << 8) | c.p2;
    const Bytes& f = m_currentEf->content;
    if (offset > f.size()) return sw(0x6B00);
    // Reading exactly at the end is a warning or an error depending on the card's behaviour; an
    // offset beyond it is an error for both.
    if (offset == f.size()) return sw(m_behaviour.endOfFileWarning ? 0x6282 : 0x6B00);
    const std::size_t left = f.size() - offset;
    // Tells the reader the length to repeat the command with. It has to fit the low status byte,
    // hence the limit of 256: 40 bytes left and 256 asked for gives 6C28.
    if (m_behaviour.exactLength && c.le > left && left < 256) return sw(static_cast<uint16_t>(0x6C00 | left));
    // The request, the rest of the file and the card's own limit for one read; the smallest
    // decides.
    const std::size_t n = std::min({c.le, left, m_behaviour.maxRead});
    Bytes out(f.begin() + static_cast<std::ptrdiff_t>(offset),
              f.begin() + static_cast<std::ptrdiff_t>(offset + n));
    return sw(n < c.le && m_behaviour.endOfFileWarning ? 0x6282 : 0x9000, out);
}

Bytes FileSystemCard::updateBinary(const Command& c) {
    if (c.p1 & 0x80) return sw(0x6A81);
    if (!m_currentEf) return sw(0x6986);
    if (!granted(m_currentEf->updatePin)) return sw(0x6982);
    if (c.data.empty()) return sw(0x6700);
    const std::size_t offset = (std::size_t(c.p1) << 8) | c.p2;
    Bytes& f = m_currentEf->content;
    if (offset >= f.size()) return sw(0x6B00);
    // An update does not lengthen the file. Two bytes fit at offset 8 of a 10-byte file; three are
    // refused whole, with nothing written.
    if (offset + c.data.size() > f.size()) return sw(0x6A84);
    std::copy(c.data.begin(), c.data.end(), f.begin() + static_cast<std::ptrdiff_t>(offset));
    return sw(0x9000);
}

Bytes FileSystemCard::createFile(const Command& c) {
    uint32_t tag;
    std::size_t v, n;
    // The data must be one 62 template that fills it exactly; bytes after it are refused.
    if (!readTlv(c.data, 0, tag, v, n) || tag != 0x62 || v + n != c.data.size()) return sw(0x6A80);
    // -1 marks a field that has not come yet, since 0 could be a real value. Both fields are
    // required below.
    int descriptor = -1, fid = -1;
    std::size_t size = 0;
    Bytes aid, security;
    for (std::size_t at = v; at < v + n;) {
        uint32_t t;
        std::size_t iv, in;
        if (!readTlv(c.data, at, t, iv, in)) return sw(0x6A80);
        const Bytes value(c.data.begin() + static_cast<std::ptrdiff_t>(iv),
                          c.data.begin() + static_cast<std::ptrdiff_t>(iv + in));
        if (t == 0x82 && !value.empty()) descriptor = value[0];
        if (t == 0x83 && value.size() == 2) fid = (value[0] << 8) | value[1];
        if ((t == 0x80 || t == 0x81) && !value.empty() && value.size() <= 2) {
            size = 0;
            for (uint8_t b : value) size = (size << 8) | b;
        }
        if (t == 0x84) aid = value;
        if (t == 0x8C) security = value;
        at = iv + in;
    }
    // 3F00 is the MF's own identifier, and select resolves it to the MF before it looks at any
    // child.
    if (descriptor < 0 || fid < 0 || fid == 0x3F00) return sw(0x6A80);
    if (m_currentDf->child(static_cast<uint16_t>(fid))) return sw(0x6A89);
    auto node = std::make_unique<Node>();
    node->fid = static_cast<uint16_t>(fid);
    node->df = descriptor == 0x38;
    node->aid = aid;
    if (!node->df) node->content.assign(size, 0);
    // Compact security attributes: the access mode byte, then one SC byte per bit set, b7 first.
    if (!node->df && !security.empty() && m_behaviour.userAuthenticationPin != 0) {
        const uint8_t am = security[0];
        std::size_t sc = 1;
        for (int bit = 6; bit >= 0; --bit) {
            // Each set bit takes its condition byte, even for access modes not kept here;
            // otherwise the later ones would read the wrong byte. With 03 10 FF, bit 1 (update)
            // takes 10 and asks for the user PIN, and bit 0 (read) takes FF.
            if (!(am & (1 << bit))) continue;
            if (sc >= security.size()) return sw(0x6A80);
            const uint8_t condition = security[sc++];
            // FF is tested first because it contains the 0x10 bit too and would pass for a PIN
            // condition. As a PIN reference, FF refuses access unless a PIN is registered under
            // it.
            const uint8_t pin = condition == 0xFF ? 0xFF : (condition & 0x10) ? m_behaviour.userAuthenticationPin : 0;
            if (bit == 0) node->readPin = pin;
            if (bit == 1) node->updatePin = pin;
        }
    }
    node->parent = m_currentDf;
    // Taken before the move, which leaves node empty.
    Node* created = node.get();
    m_currentDf->children.push_back(std::move(node));
    // The new file becomes the current one, so that an update can follow at once, or further files
    // be created inside a new DF. A refused command returned earlier and left the tree and the
    // selection alone.
    if (created->df) {
        m_currentDf = created;
        m_currentEf = nullptr;
    } else {
        m_currentEf = created;
    }
    return sw(0x9000);
}

Bytes FileSystemCard::deleteFile(const Command& c) {
    // Without data the command deletes the selected EF, or the current DF when no EF is selected.
    // Two bytes name a child of the current DF instead.
    Node* target = m_currentEf ? m_currentEf : m_currentDf;
    if (c.data.size() == 2) {
        target = m_currentDf->child(static_cast<uint16_t>((c.data[0] << 8) | c.data[1]));
        if (!target) return sw(0x6A82);
    } else if (!c.data.empty()) {
        return sw(0x6A80);
    }
    if (target == m_mf.get()) return sw(0x6985);
    // Read before the erase, which frees the target with everything below it. The selection then
    // moves to the parent, as the old one may point into the freed part.
    Node* parent = target->parent;
    auto& siblings = parent->children;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [&](const std::unique_ptr<Node>& n) { return n.get() == target; }),
                   siblings.end());
    m_currentDf = parent;
    m_currentEf = nullptr;
    return sw(0x9000);
}

// A wrong value also ends an earlier verification. With 3 tries left the answer is 63C2; at 0 the
// counter stays and the answer is 63C0.
Bytes FileSystemCard::failedTry(Pin& p) {
    p.verified = false;
    if (p.tries > 0) --p.tries;
    return sw(static_cast<uint16_t>(0x63C0 | p.tries));
}

Bytes FileSystemCard::verify(const Command& c) {
    Pin* p = pin(c.p2, c.ins == 0x21);
    if (!p) return sw(0x6A88);
    // P1 FF logs the PIN out and costs no try.
    if (c.p1 == 0xFF) {
        if (!c.data.empty()) return sw(0x6A80);
        p->verified = false;
        return sw(0x9000);
    }
    if (c.p1 != 0x00) return sw(0x6A86);
    // Without data the command asks for the state: 9000 when verified, 6983 when blocked, else the
    // tries left. The counter is not touched.
    if (c.data.empty()) {
        if (p->verified) return sw(0x9000);
        if (p->tries == 0) return sw(0x6983);
        return sw(static_cast<uint16_t>(0x63C0 | p->tries));
    }
    // Comes before the comparison, so a blocked PIN refuses the right value as well.
    if (p->tries == 0) return sw(0x6983);
    if (c.data != p->value) return failedTry(*p);
    p->tries = p->maxTries;
    p->verified = true;
    return sw(0x9000);
}

Bytes FileSystemCard::changeReference(const Command& c) {
    Pin* p = pin(c.p2, false);
    if (!p) return sw(0x6A88);
    // P1 01 sends the new value alone and relies on an earlier VERIFY in place of the old one.
    if (c.p1 == 0x01) {
        if (!p->verified) return sw(0x6982);
        if (c.data.empty()) return sw(0x6700);
        p->value = c.data;
        return sw(0x9000);
    }
    if (c.p1 != 0x00) return sw(0x6A86);
    if (p->tries == 0) return sw(0x6983);
    // Old and new value come joined with no mark between them, so the stored length splits them:
    // with a 4-byte PIN, 10 bytes of data are 4 old and 6 new. Data that leaves no byte for the
    // new value is refused without costing a try.
    const std::size_t oldLength = p->value.size();
    if (c.data.size() <= oldLength) return sw(0x6700);
    if (!std::equal(p->value.begin(), p->value.end(), c.data.begin())) return failedTry(*p);
    p->value.assign(c.data.begin() + static_cast<std::ptrdiff_t>(oldLength), c.data.end());
    p->tries = p->maxTries;
    p->verified = true;
    return sw(0x9000);
}

Bytes FileSystemCard::resetRetryCounter(const Command& c) {
    Pin* p = pin(c.p2, c.ins == 0x2D);
    if (!p) return sw(0x6A88);
    // The code that unblocks is a plain PIN of its own, named by resetBy. With none named, or none
    // registered under that number, the PIN cannot be reset.
    Pin* puk = p->resetBy ? pin(p->resetBy, false) : nullptr;
    if (!puk) return sw(0x6985);
    Bytes fresh;
    switch (c.p1) {
        case 0x00:
        case 0x01: {
            if (puk->tries == 0) return sw(0x6983);
            const std::size_t codeLength = puk->value.size();
            // P1 00 needs the code and at least one byte of new value, P1 01 exactly the code. A
            // wrong length costs no try.
            if (c.data.size() < codeLength || (c.p1 == 0x01 && c.data.size() != codeLength) ||
                (c.p1 == 0x00 && c.data.size() == codeLength))
                return sw(0x6700);
            // The try is taken from the unblocking code, and the count in the answer is that
            // code's, not the PIN's.
            if (!std::equal(puk->value.begin(), puk->value.end(), c.data.begin())) return failedTry(*puk);
            puk->tries = puk->maxTries;
            fresh.assign(c.data.begin() + static_cast<std::ptrdiff_t>(codeLength), c.data.end());
            break;
        }
        case 0x02:
        case 0x03:
            // P1 02 and 03 carry no code, so it must have been verified before; 02 brings a new
            // value and 03 keeps the old.
            if (!puk->verified) return sw(0x6982);
            if (c.p1 == 0x02 && c.data.empty()) return sw(0x6700);
            if (c.p1 == 0x03 && !c.data.empty()) return sw(0x6700);
            fresh = c.data;
            break;
        default:
            return sw(0x6A86);
    }
    // Empty for P1 01 and 03, where the counter is restored and the value stays. The PIN has to be
    // verified again in each case.
    if (!fresh.empty()) p->value = fresh;
    p->tries = p->maxTries;
    p->verified = false;
    return sw(0x9000);
}

Bytes FileSystemCard::manageSecurityEnvironment(const Command& c) {
    if ((c.p1 & 0x0F) != 0x01) return sw(0x6A86);  // SET only
    if (c.p2 != 0xA4 && c.p2 != 0xB6 && c.p2 != 0xB8) return sw(0x6A86);
    // Filled apart and stored once all the data has been read, so a refused command keeps the old
    // environment. It replaces the old one whole: a field not sent again is not carried over.
    Environment env;
    for (std::size_t at = 0; at < c.data.size();) {
        uint32_t t;
        std::size_t v, n;
        if (!readTlv(c.data, at, t, v, n)) return sw(0x6A80);
        if (t == 0x80) env.algorithm.assign(c.data.begin() + static_cast<std::ptrdiff_t>(v),
                                            c.data.begin() + static_cast<std::ptrdiff_t>(v + n));
        if (t == 0x84) {
            if (n != 1) return sw(0x6A80);
            env.key = c.data[v];
            // A key that does not exist is refused here, and useKey relies on that when it looks
            // the key up.
            if (!m_keys.count(c.data[v])) return sw(0x6A88);
        }
        at = v + n;
    }
    m_environments[c.p2] = env;
    // Remembered for internalAuthenticate, whose command does not say which template it means.
    m_lastTemplate = c.p2;
    return sw(0x9000);
}

namespace {

// The hash of an RSA-PSS algorithm reference (15, 35, 45, 55, 65: SHA-1, SHA-224 to SHA-512; the
// long references FF 1x 02 00 and FF 2x 03 00 of the IAS-ECC notary cards likewise).
const EVP_MD* pssHash(uint32_t algo) {
    // Null for other references, which useKey also takes as the sign that the algorithm is not
    // PSS.
    switch (algo) {
        case 0x15:
        case 0xFF110200:
        case 0xFF210300: return EVP_sha1();
        case 0x35:
        case 0xFF130200:
        case 0xFF230300: return EVP_sha224();
        case 0x45:
        case 0xFF140200:
        case 0xFF240300: return EVP_sha256();
        case 0x55:
        case 0xFF150200:
        case 0xFF250300: return EVP_sha384();
        case 0x65:
        case 0xFF160200:
        case 0xFF260300: return EVP_sha512();
        default: return nullptr;
    }
}

}  // namespace

// Does the private key work for signatures, authentication and deciphering. The template crt
// selects the environment, its algorithm bytes and the key's type select the branch, and each
// branch leaves its result in out and ok.
Bytes FileSystemCard::useKey(uint8_t crt, const Bytes& data, bool hasLe, std::size_t le) {
    auto e = m_environments.find(crt);
    if (e == m_environments.end() || e->second.key < 0) return sw(0x6985);
    const Key& k = m_keys.at(static_cast<uint8_t>(e->second.key));
    if (!granted(k.pin)) return sw(0x6982);
    const Bytes& alg = e->second.algorithm;
    const bool rsa = EVP_PKEY_is_a(k.key.get(), "RSA");
    // One byte is the reference itself, and four are joined big-endian: FF 34 02 00 gives
    // 0xFF340200. Another length gives a value that no branch below accepts.
    const uint32_t algo = alg.size() == 1 ? alg[0]
                          : alg.size() == 4 ? (uint32_t(alg[0]) << 24) | (uint32_t(alg[1]) << 16) |
                                                  (uint32_t(alg[2]) << 8) | alg[3]
                                            : 0xFFFFFFFF;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, k.key.get(), nullptr);
    Bytes out;
    bool ok = false;
    Bytes input = data;
    if (crt == 0xB8 && rsa && algo == 0x1A) {  // RSA PKCS#1 v1.5 deciphering
        const std::size_t modulus = static_cast<std::size_t>(EVP_PKEY_get_size(k.key.get()));
        // A cryptogram may come with a padding indicator 00 in front: 257 bytes for a 2048-bit
        // key. The length is tested too, because a cryptogram of 256 bytes can itself begin with
        // 00.
        if (input.size() == modulus + 1 && input[0] == 0x00) input.erase(input.begin());
        std::size_t n = 0;
        // The call without an output buffer asks for the size, which is an upper bound; the second
        // call sets the real length, and out is cut to it.
        ok = EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_decrypt(ctx, nullptr, &n, input.data(), input.size()) == 1;
        if (ok) {
            out.resize(n);
            ok = EVP_PKEY_decrypt(ctx, out.data(), &n, input.data(), input.size()) == 1;
            out.resize(ok ? n : 0);
        }
    } else if (crt == 0xB8 && rsa && (algo == 0x2A || algo == 0xFF340200)) {  // RSA-OAEP, SHA-1 or SHA-256
        const std::size_t modulus = static_cast<std::size_t>(EVP_PKEY_get_size(k.key.get()));
        if (input.size() == modulus + 1 && input[0] == 0x00) input.erase(input.begin());
        // The same hash serves the OAEP label and MGF1, so both are set explicitly below.
        const EVP_MD* md = algo == 0x2A ? EVP_sha1() : EVP_sha256();
        std::size_t n = 0;
        ok = EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_oaep_md(ctx, md) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) == 1 &&
             EVP_PKEY_decrypt(ctx, nullptr, &n, input.data(), input.size()) == 1;
        if (ok) {
            out.resize(n);
            ok = EVP_PKEY_decrypt(ctx, out.data(), &n, input.data(), input.size()) == 1;
            out.resize(ok ? n : 0);
        }
    } else if (crt == 0xB8 && !rsa && algo == 0xFF300400) {  // ECDH with the other party's point
        // No length test is needed here: an encoded point begins with 02, 03 or 04, so a 00 in
        // front is the indicator.
        if (!input.empty() && input[0] == 0x00) input.erase(input.begin());
        char group[64] = {};
        std::size_t glen = 0;
        // The other party's point arrives without its curve. It is built on the curve of the
        // card's key, as the derivation needs both on the same one.
        EVP_PKEY_get_utf8_string_param(k.key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &glen);
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
            OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, input.data(), input.size()),
            OSSL_PARAM_construct_end()};
        // peer stays null when the point is not accepted, and ok is then false. Both free calls
        // take null.
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
        EVP_PKEY* peer = nullptr;
        if (pctx && EVP_PKEY_fromdata_init(pctx) == 1) EVP_PKEY_fromdata(pctx, &peer, EVP_PKEY_PUBLIC_KEY, params);
        EVP_PKEY_CTX_free(pctx);
        std::size_t n = 0;
        // No key derivation function is set, so the answer is the raw shared secret.
        ok = peer && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
             EVP_PKEY_derive(ctx, nullptr, &n) == 1;
        if (ok) {
            out.resize(n);
            ok = EVP_PKEY_derive(ctx, out.data(), &n) == 1;
            out.resize(ok ? n : 0);
        }
        EVP_PKEY_free(peer);
    } else if ((crt == 0xA4 || crt == 0xB6) && rsa && (algo == 0x02 || algo == 0x12 || algo == 0x42)) {
        // Reference 02 has no hash, so the input is padded and signed as it comes. For 12 and 42
        // OpenSSL gets the hash and puts the DigestInfo in front itself.
        const EVP_MD* md = algo == 0x12 ? EVP_sha1() : algo == 0x42 ? EVP_sha256() : nullptr;
        // The hashed references take the digest, bare or in its DigestInfo.
        static const Bytes kSha1Info{0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03,
                                     0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
        static const Bytes kSha256Info{0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
        const Bytes& info = algo == 0x12 ? kSha1Info : kSha256Info;
        // Since OpenSSL adds the prefix, one sent along is taken off; otherwise it would be there
        // twice. The whole length must fit, 15 + 20 = 35 bytes for SHA-1 or 19 + 32 = 51 for
        // SHA-256, so a bare digest is left alone.
        if (md && input.size() == info.size() + static_cast<std::size_t>(EVP_MD_get_size(md)) &&
            std::equal(info.begin(), info.end(), input.begin()))
            input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(info.size()));
        std::size_t n = 0;
        ok = (!md || input.size() == static_cast<std::size_t>(EVP_MD_get_size(md))) && EVP_PKEY_sign_init(ctx) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
             (!md || EVP_PKEY_CTX_set_signature_md(ctx, md) == 1) &&
             EVP_PKEY_sign(ctx, nullptr, &n, input.data(), input.size()) == 1;
        if (ok) {
            out.resize(n);
            ok = EVP_PKEY_sign(ctx, out.data(), &n, input.data(), input.size()) == 1;
            out.resize(ok ? n : 0);
        }
    } else if ((crt == 0xA4 || crt == 0xB6) && rsa && pssHash(algo)) {
        // PSS over the digest: MGF1 with the same hash, a salt of the digest's length.
        const EVP_MD* md = pssHash(algo);
        std::size_t n = 0;
        // A digest of another length than the hash's is refused before OpenSSL sees it.
        ok = input.size() == static_cast<std::size_t>(EVP_MD_get_size(md)) && EVP_PKEY_sign_init(ctx) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST) == 1 &&
             EVP_PKEY_sign(ctx, nullptr, &n, input.data(), input.size()) == 1;
        if (ok) {
            out.resize(n);
            ok = EVP_PKEY_sign(ctx, out.data(), &n, input.data(), input.size()) == 1;
            out.resize(ok ? n : 0);
        }
    } else if ((crt == 0xA4 || crt == 0xB6) && !rsa && (algo & 0xFF00FFFF) == 0xFF000800) {
        // The mask leaves the second byte of the reference open, so FF xx 08 00 is taken with
        // whatever hash it names. The input is the digest and is signed as it is.
        std::size_t n = 0;
        ok = EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_sign(ctx, nullptr, &n, input.data(), input.size()) == 1;
        if (ok) {
            // OpenSSL gives DER, whose length varies, so it goes to a buffer of its own; the card
            // answers r || s, 64 bytes on a 256-bit curve.
            Bytes der(n);
            ok = EVP_PKEY_sign(ctx, der.data(), &n, input.data(), input.size()) == 1;
            der.resize(ok ? n : 0);
            if (ok) out = rawEcdsa(der, EVP_PKEY_get_bits(k.key.get()));
            ok = ok && !out.empty();
        }
    } else {
        // This branch returns early, so it frees the context itself.
        EVP_PKEY_CTX_free(ctx);
        return sw(0x6A80);  // the key cannot do what the environment names
    }
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return sw(0x6A80);
    return deliver(out, hasLe, le);
}

// 9E 9A computes a signature with the B6 environment, and 80 86 deciphers with the B8 one. Each
// needs its own MSE SET before it.
Bytes FileSystemCard::performSecurityOperation(const Command& c) {
    if (c.p1 == 0x9E && c.p2 == 0x9A) return useKey(0xB6, c.data, c.hasLe, c.le);
    if (c.p1 == 0x80 && c.p2 == 0x86) return useKey(0xB8, c.data, c.hasLe, c.le);
    return sw(0x6A81);
}

// Signs with the authentication environment, or deciphers when the last MSE SET named the
// confidentiality template.
Bytes FileSystemCard::internalAuthenticate(const Command& c) {
    // The data is the challenge to sign or the cryptogram, so an empty command is refused before a
    // key is looked up.
    if (c.data.empty()) return sw(0x6700);
    return useKey(m_lastTemplate == 0xB8 ? 0xB8 : 0xA4, c.data, c.hasLe, c.le);
}

Bytes FileSystemCard::getData(const Command& c) {
    uint32_t tag = (uint32_t(c.p1) << 8) | c.p2;
    if (c.ins == 0xCB) {
        uint32_t t;
        std::size_t v, n;
        // The odd instruction names the object in a tag list 5C with one tag of up to three bytes:
        // 5C 03 5F C1 02 asks for 0x5FC102. The even one has the tag in P1 and P2.
        if (tag != 0x3FFF || !readTlv(c.data, 0, t, v, n) || t != 0x5C || n == 0 || n > 3) return sw(0x6A80);
        tag = 0;
        for (std::size_t i = 0; i < n; ++i) tag = (tag << 8) | c.data[v + i];
    }
    auto it = m_objects.find(tag);
    if (it == m_objects.end()) return sw(0x6A88);
    return deliver(it->second, c.hasLe, c.le);
}

Bytes FileSystemCard::putData(const Command& c) {
    if (c.ins == 0xDA) {
        // The even instruction takes the data as it is and replaces what the tag held. putObject
        // fills the same map.
        m_objects[(uint32_t(c.p1) << 8) | c.p2] = c.data;
        return sw(0x9000);
    }
    if (((c.p1 << 8) | c.p2) != 0x3FFF) return sw(0x6A86);
    uint32_t t;
    std::size_t v, n;
    if (!readTlv(c.data, 0, t, v, n)) return sw(0x6A80);
    if (t == 0x5C) {
        if (n == 0 || n > 3) return sw(0x6A80);
        uint32_t tag = 0;
        for (std::size_t i = 0; i < n; ++i) tag = (tag << 8) | c.data[v + i];
        uint32_t t2;
        std::size_t v2, n2;
        // The value must follow the tag list in a 53 object that ends with the data. It is stored
        // without that header.
        if (!readTlv(c.data, v + n, t2, v2, n2) || t2 != 0x53 || v2 + n2 != c.data.size()) return sw(0x6A80);
        m_objects[tag] = Bytes(c.data.begin() + static_cast<std::ptrdiff_t>(v2), c.data.end());
        return sw(0x9000);
    }
    // Without a tag list the data is one object under its own tag, and it must fill the command.
    if (v + n != c.data.size()) return sw(0x6A80);
    m_objects[t] = Bytes(c.data.begin() + static_cast<std::ptrdiff_t>(v), c.data.end());
    return sw(0x9000);
}

Bytes FileSystemCard::getChallenge(const Command& c) {
    if (!c.hasLe || c.p1 != 0 || c.p2 != 0) return sw(0x6A86);
    // Kept for lastChallenge, so that a test can check an answer computed over it. The next
    // challenge replaces it.
    m_challenge.assign(c.le, 0);
    if (RAND_bytes(m_challenge.data(), static_cast<int>(m_challenge.size())) != 1) return sw(0x6F00);
    return deliver(m_challenge, c.hasLe, c.le);
}

}  // namespace cardemu
