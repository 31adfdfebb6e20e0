/*
 * Runs every command on the inner card and then lets the current script step alter the answer.
 * process reads a step's op byte and keeps it in m_op, m_pass and m_pending across calls; once the
 * answers to pass are used up, apply fetches the arguments and edits the answer. All script bytes
 * are consumed in order through the one cursor m_at.
 */
#include "cardemu/PatchedCard.h"

#include <algorithm>

namespace cardemu {

// Keeps m_at at or below m_size, so the subtraction cannot wrap. Asking for more than is left
// drops the rest of the script: the step changes nothing and later answers pass unchanged.
bool PatchedCard::take(std::size_t n, const uint8_t*& at) {
    if (m_size - m_at < n) {
        m_at = m_size;
        return false;
    }
    at = m_script + m_at;
    m_at += n;
    return true;
}

Bytes PatchedCard::process(const Bytes& apdu) {
    Bytes answer = m_inner.process(apdu);
    ++m_answers;
    if (!m_pending) {
        const uint8_t* op = nullptr;
        if (!take(1, op)) return answer;
        // An op of 0x15 gives a pass count of 2 and operation 5: this answer and the next go out
        // untouched, the third has a byte changed.
        m_op = *op;
        m_pass = m_op >> 3;
        m_pending = true;
    }
    if (m_pass > 0) {
        --m_pass;
        return answer;
    }
    m_pending = false;
    apply(answer);
    return answer;
}

void PatchedCard::apply(Bytes& answer) {
    const uint8_t* arg = nullptr;
    const std::size_t data = answer.size() >= 2 ? answer.size() - 2 : 0;
    switch (m_op & 7) {
        case 0:
            break;
        case 1:
            if (take(1, arg) && *arg < data) answer.erase(answer.begin() + *arg, answer.end() - 2);
            break;
        case 2:
            if (take(1, arg) && *arg < answer.size()) answer.resize(*arg);
            break;
        case 3:
            if (take(1, arg)) {
                const std::size_t n = std::min<std::size_t>(*arg, m_size - m_at);
                answer.assign(m_script + m_at, m_script + m_at + n);
                m_at += n;
            }
            break;
        case 4:
            if (take(2, arg)) {
                const std::size_t n =
                    std::min<std::size_t>(static_cast<std::size_t>(arg[0] << 8 | arg[1]), m_size - m_at);
                answer.assign(m_script + m_at, m_script + m_at + n);
                m_at += n;
            }
            break;
        case 5:
            if (take(3, arg) && !answer.empty())
                answer[static_cast<std::size_t>(arg[0] << 8 | arg[1]) % answer.size()] ^= arg[2];
            break;
        case 6:
            if (take(2, arg)) {
                answer.resize(data);
                answer.push_back(arg[0]);
                answer.push_back(arg[1]);
            }
            break;
        default:
            if (answer.size() >= 2) {
                // A vector's own range must not be inserted into itself, so the data is copied
                // first.
                const Bytes copy(answer.begin(), answer.begin() + static_cast<long>(data));
                answer.insert(answer.begin() + static_cast<long>(data), copy.begin(), copy.end());
            }
            break;
    }
}

FuzzInput::FuzzInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return;
    // With 00 03 in front, a 10-byte input gives a 3-byte head and a 5-byte script.
    headSize = std::min<std::size_t>(static_cast<std::size_t>(data[0] << 8 | data[1]), size - 2);
    head = data + 2;
    script = head + headSize;
    scriptSize = size - 2 - headSize;
}

}  // namespace cardemu
