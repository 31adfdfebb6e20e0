// Reader events for the main frame: the monitor's reports as wxEVT_READER command events (id 1 a
// token is present, 0 none or the slot is gone; string the reader name), queued to a window.
#pragma once

#include <wx/event.h>

#include "manager/SlotMonitor.h"

namespace corvex::manager {

// A number from wxNewEventType, typed for Bind.
extern const wxEventTypeTag<wxCommandEvent> wxEVT_READER;

class ReaderEventPoster : public ISmartCardEventNotifier {
public:
    explicit ReaderEventPoster(wxEvtHandler* target) : m_target(target) {}
    void readerEvent(ReaderState state, const std::string& readerName) override;

private:
    wxEvtHandler* m_target;
};

}  // namespace corvex::manager
