// A PC/SC context that several users of the process share (pcsc-lite orders the calls of one
// context, from any thread): made at first use, replaced once for all its users when the service
// no longer knows it, released with its last holder. The card handles of one reader object may
// live on it too (lend): a call that blocks on them (a PIN pad, a card another program holds)
// then holds the context, so no second reader object gets it.
#pragma once

#include <cstdint>
#include <mutex>

namespace chipcore::iso7816 {

class SharedPcscContext {
public:
    SharedPcscContext() = default;
    ~SharedPcscContext();
    SharedPcscContext(const SharedPcscContext&) = delete;
    SharedPcscContext& operator=(const SharedPcscContext&) = delete;

    // The context, made now if there is none; 0 when the service cannot be reached (its answer
    // in status).
    int32_t get(uint32_t* status = nullptr);
    // The context in place of `stale`, one the service no longer knows: a new one made once,
    // however many users found it stale; 0 when none can be made.
    int32_t renew(int32_t stale);
    // Takes the context for the card handles of one reader object; false while another has it.
    bool lend();
    void giveBack();

private:
    int32_t establishLocked(uint32_t* status);

    std::mutex m_mutex;
    int32_t m_context = 0;
    bool m_lent = false;
};

}  // namespace chipcore::iso7816
