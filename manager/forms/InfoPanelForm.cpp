/*
 * Builds the information page as one framed group: a grid of device rows, a grid of credential
 * rows and a button row at the bottom right. Each value starts as "--" and is reachable through a
 * member pointer, so that a derived page can fill it in later. The constructor connects the two
 * buttons to virtual handlers, and the destructor undoes exactly those connections.
 */
#include "manager/forms/InfoPanelForm.h"

#include <wx/sizer.h>
#include <wx/statbox.h>

#include "manager/forms/FormHelpers.h"

namespace corvex::manager {

using forms::finishPage;
using forms::staticText;

// The last parameter is accepted but not passed on, so the window name is the one IPanel sets.
MainPanelUI::MainPanelUI(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style,
                         const wxString&)
    : IPanel(parent, id, pos, size, style) {
    auto* outer = new wxBoxSizer(wxVERTICAL);
    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* inner = new wxBoxSizer(wxVERTICAL);
    auto* group = new wxStaticBoxSizer(new wxStaticBox(m_panel, 1000, wxEmptyString), wxVERTICAL);
    // The controls of the group are created as children of the static box, not of m_panel, as
    // wxWidgets expects for windows laid out inside a wxStaticBoxSizer.
    wxWindow* box = group->GetStaticBox();

    m_deviceTitle = staticText(box, 1001, "Security device information:");
    group->Add(m_deviceTitle, 0, wxALL, 5);

    // Nine row calls fill the 9 by 2 cells exactly. Another row needs a higher count here, since
    // wxWidgets asserts when a grid of fixed size gets too many items.
    auto* device = new wxFlexGridSizer(9, 2, 0, 0);
    device->SetFlexibleDirection(wxBOTH);
    device->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    // Label and pointer arguments are references to the members, so the call both creates the
    // controls and sets the members. The label must be added first, because the sizer fills its
    // cells from left to right.
    auto row = [&](wxFlexGridSizer* grid, wxStaticText*& label, int labelId, const char* text, wxStaticText*& value,
                   int valueId) {
        label = staticText(box, labelId, text);
        grid->Add(label, 0, wxALL, 5);
        value = staticText(box, valueId, "--");
        grid->Add(value, 0, wxALL, 5);
    };
    row(device, m_tokenStateLabel, wxID_ANY, "Token State:", m_tokenState, wxID_ANY);
    row(device, m_tokenLabelLabel, 1002, "Label:", m_tokenLabel, 1003);
    row(device, m_modelLabel, 1004, "Model:", m_model, 1005);
    row(device, m_appletVersionLabel, 1006, "Applet Version:", m_appletVersion, 1006);
    row(device, m_platformLabel, wxID_ANY, "Platform:", m_platform, wxID_ANY);
    row(device, m_manufacturerLabel, wxID_ANY, "Manufacturer:", m_manufacturer, 1007);
    row(device, m_serialLabel, wxID_ANY, "Serial Number:", m_serial, wxID_ANY);
    row(device, m_freeMemoryLabel, wxID_ANY, "Free Memory:", m_freeMemory, wxID_ANY);
    row(device, m_atrLabel, wxID_ANY, "ATR:", m_atr, wxID_ANY);
    group->Add(device, 0, wxEXPAND | wxALL, 5);
    group->Add(0, 0, 0, wxEXPAND | wxALL, 5);

    m_credentialTitle = staticText(box, 1001, "Credential Information:");
    group->Add(m_credentialTitle, 0, wxALL, 5);

    auto* credentials = new wxFlexGridSizer(7, 2, 0, 0);
    credentials->SetFlexibleDirection(wxBOTH);
    // The grow mode counts only when one direction is not flexible. With wxBOTH it has no effect,
    // so this grid lays out like the one above.
    credentials->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_NONE);
    // Ids 1002 to 1005 serve in both grids, so a control is identified by its member pointer
    // rather than by its id.
    row(credentials, m_pinLabel, 1002, "PIN:", m_pin, 1003);
    row(credentials, m_pukLabel, 1004, "PUK:", m_puk, 1005);
    row(credentials, m_advSigPinLabel, 1002, "Advanced Signature PIN:", m_advSigPin, 1003);
    row(credentials, m_advSigPukLabel, 1004, "Advanced Signature PUK:", m_advSigPuk, 1005);
    row(credentials, m_sigPinLabel, 1004, "Signature PIN:", m_sigPin, 1005);
    row(credentials, m_sigPukLabel, 1004, "Signature PUK:", m_sigPuk, 1005);
    row(credentials, m_biometricLabel, 1004, "Biometric:", m_biometric, 1005);
    group->Add(credentials, 0, wxEXPAND | wxALL, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_reinitializeButton = new wxButton(box, wxID_ANY, _("Reinitialize"), wxDefaultPosition, wxDefaultSize, 0);
    m_reinitializeButton->SetToolTip(_("Reinitialize the smartcard"));
    buttons->Add(m_reinitializeButton, 0, wxALL, 5);
    m_recycleButton = new wxButton(box, wxID_ANY, _("Recycle"), wxDefaultPosition, wxDefaultSize, 0);
    // The newline belongs to the message id, so a catalogue entry must contain it to be found.
    m_recycleButton->SetToolTip(_("Recycle the smartcard\n"));
    buttons->Add(m_recycleButton, 0, wxALL, 5);
    group->Add(buttons, 0, wxALIGN_RIGHT, 5);
    // An empty spacer whose border of 20 on all sides leaves 40 pixels below the buttons.
    group->Add(0, 0, 0, wxALL, 20);

    inner->Add(group, 1, wxEXPAND | wxALL, 5);
    finishPage(this, outer, m_panel, inner, wxEXPAND | wxALL);

    // The handlers are virtual, so the override of a derived page is the one that runs.
    m_reinitializeButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(MainPanelUI::OnReinitialize), nullptr, this);
    m_recycleButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(MainPanelUI::OnRecycle), nullptr, this);
}

// The arguments must match those of Connect or nothing is removed. The buttons still exist here,
// as child windows are destroyed by the base destructor that runs afterwards.
MainPanelUI::~MainPanelUI() {
    m_reinitializeButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(MainPanelUI::OnReinitialize), nullptr,
                                     this);
    m_recycleButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(MainPanelUI::OnRecycle), nullptr, this);
}

}  // namespace corvex::manager
