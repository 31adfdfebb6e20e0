/*
 * Turns a reader report into a command event; AddPendingEvent queues a clone, so the local event
 * may end with the call.
 */
#include "manager/ReaderEvents.h"

namespace corvex::manager {

const wxEventTypeTag<wxCommandEvent> wxEVT_READER(wxNewEventType());

void ReaderEventPoster::readerEvent(ReaderState state, const std::string& readerName) {
    wxCommandEvent event(wxEVT_READER, static_cast<int>(state));
    event.SetString(wxString::FromUTF8(readerName.data(), readerName.size()));
    m_target->AddPendingEvent(event);
}

}  // namespace corvex::manager
