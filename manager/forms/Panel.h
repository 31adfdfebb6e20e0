// The base of every notebook page of the manager's main window: the page contract (updateView,
// validateCtrl on any text change), the pointers to the token access and the main frame, the
// refresh bracket and the text that explains a failed PIN policy.
#pragma once

#include <string>

#include <wx/panel.h>

namespace corvex::manager {

class SlotsManager;
class Slot;
class PinPolicy;
class CorvexManagerFrame;

class IPanel : public wxPanel {
public:
    IPanel(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style);
    ~IPanel() override;

    virtual void updateView() = 0;
    // Reads on a worker, before updateView, what the page shows of the slot through the slot's
    // getters (Slot::openView keeps the answers); it touches no window.
    virtual void readCard(Slot&) {}
    virtual void validateCtrl() {}
    // The page leaves the notebook: what it started for the user (a challenge) ends.
    virtual void pageLeft() {}
    virtual void OnKeyPress(wxCommandEvent& event);

    CorvexManagerFrame* getMainFrame() const { return m_mainFrame; }

    // Suspends the page's own event table (not a counter) and freezes the window (counted).
    void disableRefreshUI();
    void enableRefreshUI();

    // The explanation of the failed rule bits, in the current locale's narrow encoding.
    std::string getPINpolicyErrorString(int failedRules, PinPolicy& policy);

protected:
    SlotsManager* m_slotsManager = nullptr;
    CorvexManagerFrame* m_mainFrame = nullptr;

private:
    wxDECLARE_EVENT_TABLE();
};

}  // namespace corvex::manager
