// Layout class of the information page: the device and credential groups of label/value rows
// and the two buttons that start the initialisation wizard.
#pragma once

#include <wx/button.h>
#include <wx/stattext.h>

#include "manager/forms/Panel.h"

namespace corvex::manager {

// Creates the controls and leaves their content to a derived page. It does not implement
// updateView, which is pure virtual in IPanel, so it cannot be instantiated itself.
class MainPanelUI : public IPanel {
public:
    MainPanelUI(wxWindow* parent, int id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL,
                const wxString& name = wxEmptyString);
    ~MainPanelUI() override;

    // The default handlers only skip the event, which lets it travel on to other handlers. An
    // override takes effect without a new Connect.
    virtual void OnReinitialize(wxCommandEvent& event) { event.Skip(); }
    virtual void OnRecycle(wxCommandEvent& event) { event.Skip(); }

    // The parent windows own all these controls, so the pointers must not be deleted. They are
    // valid once the constructor has run.
    wxPanel* m_panel;
    wxStaticText* m_deviceTitle;
    wxStaticText* m_tokenStateLabel;
    // In each pair the label keeps its fixed caption, while the value shows "--" until it is set.
    wxStaticText* m_tokenState;
    wxStaticText* m_tokenLabelLabel;
    wxStaticText* m_tokenLabel;
    wxStaticText* m_modelLabel;
    wxStaticText* m_model;
    wxStaticText* m_appletVersionLabel;
    wxStaticText* m_appletVersion;
    wxStaticText* m_platformLabel;
    wxStaticText* m_platform;
    wxStaticText* m_manufacturerLabel;
    wxStaticText* m_manufacturer;
    wxStaticText* m_serialLabel;
    wxStaticText* m_serial;
    wxStaticText* m_freeMemoryLabel;
    wxStaticText* m_freeMemory;
    wxStaticText* m_atrLabel;
    wxStaticText* m_atr;
    wxStaticText* m_credentialTitle;
    wxStaticText* m_pinLabel;
    wxStaticText* m_pin;
    wxStaticText* m_pukLabel;
    wxStaticText* m_puk;
    wxStaticText* m_advSigPinLabel;
    wxStaticText* m_advSigPin;
    wxStaticText* m_advSigPukLabel;
    wxStaticText* m_advSigPuk;
    wxStaticText* m_sigPinLabel;
    wxStaticText* m_sigPin;
    wxStaticText* m_sigPukLabel;
    wxStaticText* m_sigPuk;
    wxStaticText* m_biometricLabel;
    wxStaticText* m_biometric;
    wxButton* m_reinitializeButton;
    wxButton* m_recycleButton;
};

}  // namespace corvex::manager
