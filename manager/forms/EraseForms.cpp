/*
 * Builds the controls of three smartcard pages, arranges them with sizers and routes their events
 * to virtual handlers. Each constructor fills a static box from top to bottom, puts panel and page
 * together, and connects the events last, when the control pointers are set. The two erase pages
 * start from a PageSkeleton and end in finishErasePage, while the initialisation page builds its
 * own frame and ends in finishPage. Helpers write the new controls into the class members through
 * references to pointers. Each destructor takes back the connections its constructor made, so the
 * two lists must change together.
 */
#include "manager/forms/EraseForms.h"

#include <wx/font.h>

#include "manager/forms/FormHelpers.h"

namespace corvex::manager {

using namespace forms;

namespace {

// The panel is created with no children and no sizer. Controls put into it later start with the
// font set here.
wxPanel* sparePanel(wxWindow* parent) {
    auto* panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    // Only the point size follows wxNORMAL_FONT; style and weight are fixed to normal.
    panel->SetFont(wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL,
                          wxFONTWEIGHT_NORMAL, false, wxEmptyString));
    return panel;
}

// Both strings are looked up in the catalogue when the button is made, and one without an entry is
// shown as it stands. The id is picked by wxWidgets, so handlers are connected to the button
// object and not to an id.
wxButton* button(wxWindow* parent, const char* text, const char* tip) {
    auto* b = new wxButton(parent, wxID_ANY, wxGetTranslation(text), wxDefaultPosition, wxDefaultSize, 0);
    b->SetToolTip(wxGetTranslation(tip));
    return b;
}

// An icon and its text on one row of the group.
void infoLine(wxWindow* box, wxSizer* group, wxStaticBitmap*& icon, wxStaticText*& text, const wxString& label,
              int textFlags, int rowProportion, int rowFlags) {
    // icon and text refer to the caller's pointers, so the members passed in are set by the time
    // this returns.
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    icon = blankIcon(box);
    row->Add(icon, 0, wxBOTTOM, 5);
    text = staticText(box, wxID_ANY, label);
    row->Add(text, 0, textFlags, 5);
    // A border counts only on the sides named in the flags. The callers pass 0 or wxEXPAND for the
    // row, so the 5 adds nothing here and the gap between rows comes from the 5 pixels below the
    // icon.
    group->Add(row, rowProportion, rowFlags, 5);
}

// The erase pages end with the boxed content in the inner panel and a row of the two page
// buttons below it, children of the page.
void finishErasePage(wxWindow* page, PageSkeleton& skeleton, wxButton*& reinitialize, wxButton*& policy) {
    // These are the steps of PageSkeleton::finish(), written out because the button row has to
    // join the outer sizer before the page is laid out. Do not call finish() as well: it would add
    // the group and the panel to their sizers a second time.
    skeleton.inner->Add(skeleton.group, 1, wxEXPAND | wxALL, 5);
    skeleton.panel->SetSizer(skeleton.inner);
    skeleton.panel->Layout();
    // Fit() measures the content, so it has to follow the filling of the sizer.
    skeleton.inner->Fit(skeleton.panel);
    // Proportion 1 here against 0 for the button column: extra height goes to the panel, and the
    // buttons keep their own.
    skeleton.outer->Add(skeleton.panel, 1, wxEXPAND, 5);
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // A sizer places children of the window it is set on. The outer sizer belongs to the page, so
    // the page and not the panel is the parent of these buttons.
    reinitialize = button(page, "Reinitialize", "Recycle the smartcard");
    row->Add(reinitialize, 0, wxALL, 5);
    policy = button(page, "Set PIN Policy", "Reinitialize the smartcard");
    row->Add(policy, 0, wxALL, 5);
    column->Add(row, 1, wxEXPAND, 5);
    skeleton.outer->Add(column, 0, wxEXPAND, 5);
    // The page now owns the outer sizer with the column and row nested in it, as the panel owns
    // the inner one. The skeleton holds only pointers and may go out of scope.
    page->SetSizer(skeleton.outer);
    page->Layout();
}

}  // namespace

// Controls are created in the order they appear, which is also the order the Tab key follows, so
// moving a block changes both.
WipeTokenPanelUI::WipeTokenPanelUI(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style,
                                   const wxString&)
    : IPanel(parent, id, pos, size, style) {
    PageSkeleton page(this);
    m_panel = page.panel;
    // The controls become children of the static box, not of m_panel. When relabel() climbs from
    // one of them it passes the box, which has no sizer set on it, and lays out m_panel.
    wxWindow* box = page.box;
    wxStaticBoxSizer* group = page.group;

    m_warning = staticText(box, 1001,
                           "Please insert the administrator password correctly otherwise the smartcard could be "
                           "blocked.");
    group->Add(m_warning, 0, wxALL, 5);
    m_adminPassword = passwordField(box, wxTE_PASSWORD);
    group->Add(m_adminPassword, 0, wxLEFT | wxTOP, 10);
    m_sparePanel = sparePanel(box);
    group->Add(m_sparePanel, 0, wxALL, 5);

    auto* data = new wxStaticBoxSizer(new wxStaticBox(box, wxID_ANY, _("New smartcard information")), wxVERTICAL);
    // The inner box is the parent of its own fields, one level deeper than the controls around it.
    wxWindow* dataBox = data->GetStaticBox();
    // passwordField is used here for its limits, and style 0 keeps the typed text readable. The
    // limit is 64 characters, not bytes: 64 times "é" takes 128 bytes in UTF-8.
    m_tokenLabel = passwordField(dataBox, 0);
    data->Add(m_tokenLabel, 0, wxALL, 10);
    auto* newRow = new wxBoxSizer(wxHORIZONTAL);
    m_newPassword = passwordField(dataBox, wxTE_PASSWORD);
    newRow->Add(m_newPassword, 0, wxLEFT, 0);
    m_newPasswordIcon = blankIcon(dataBox);
    newRow->Add(m_newPasswordIcon, 0, wxLEFT, 10);
    data->Add(newRow, 0, wxEXPAND | wxALL, 10);
    auto* confirmRow = new wxBoxSizer(wxHORIZONTAL);
    m_confirmPassword = passwordField(dataBox, wxTE_PASSWORD);
    // No border here, as with the border of 0 on the row above, so both fields start at the same
    // left edge.
    confirmRow->Add(m_confirmPassword, 0, 0, 0);
    m_confirmPasswordIcon = blankIcon(dataBox);
    confirmRow->Add(m_confirmPasswordIcon, 0, wxLEFT, 10);
    data->Add(confirmRow, 0, wxEXPAND | wxALL, 10);
    group->Add(data, 0, wxEXPAND | wxALL, 10);
    // An empty item with a border of 10 on all sides is a gap 20 pixels high: 10 above and 10
    // below.
    group->Add(0, 0, 0, wxEXPAND | wxALL, 10);

    const int textFlags = wxALIGN_CENTER_VERTICAL | wxLEFT;
    infoLine(box, group, m_infoIcon1, m_infoText1, wxEmptyString, textFlags, 0, wxEXPAND);
    infoLine(box, group, m_infoIcon2, m_infoText2, wxEmptyString, textFlags, 0, wxEXPAND);
    infoLine(box, group, m_infoIcon3, m_infoText3, wxEmptyString, textFlags, 0, wxEXPAND);
    infoLine(box, group, m_infoIcon4, m_infoText4, wxEmptyString, textFlags, 0, wxEXPAND);
    group->Add(0, 0, 0, wxALL, 10);
    m_eraseButton = button(box, "Erase", "Erase the smartcard");
    group->Add(m_eraseButton, 0, wxALIGN_RIGHT | wxALL, 5);
    m_message = staticText(box, wxID_ANY, "--");
    // The message is the one item of the group with proportion 1, so it takes the spare height.
    group->Add(m_message, 1, wxEXPAND | wxALL, 5);
    // This call creates the last two buttons, so it must come before the connections below, which
    // use their pointers.
    finishErasePage(this, page, m_reinitializeButton, m_policyButton);

    // Key events do not travel up to the parent window, so each field needs its own connection. A
    // field added to the page stays silent until it is listed here and in the destructor.
    for (wxTextCtrl* field : {m_adminPassword, m_tokenLabel, m_newPassword, m_confirmPassword})
        field->Connect(wxEVT_KEY_UP, wxKeyEventHandler(WipeTokenPanelUI::OnKeyUp), nullptr, this);
    // The handler is named through this class but is virtual, so a click runs the override of the
    // derived page.
    m_eraseButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(WipeTokenPanelUI::OnWipe), nullptr, this);
    m_reinitializeButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(WipeTokenPanelUI::OnReinitialize), nullptr,
                                  this);
    m_policyButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(WipeTokenPanelUI::OnSetPolicy), nullptr, this);
}

// Undoes the seven connections, four fields and three buttons. The controls still exist at this
// point, because the wxWindow base destroys its children after this body has run.
WipeTokenPanelUI::~WipeTokenPanelUI() {
    for (wxTextCtrl* field : {m_adminPassword, m_tokenLabel, m_newPassword, m_confirmPassword})
        field->Disconnect(wxEVT_KEY_UP, wxKeyEventHandler(WipeTokenPanelUI::OnKeyUp), nullptr, this);
    // Disconnect() has to name the same event, handler and sink as Connect(). If nothing matches
    // it just returns false, so a mismatch is easily overlooked.
    m_eraseButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(WipeTokenPanelUI::OnWipe), nullptr, this);
    m_reinitializeButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(WipeTokenPanelUI::OnReinitialize), nullptr,
                                     this);
    m_policyButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(WipeTokenPanelUI::OnSetPolicy), nullptr, this);
}

WipeTokenWithSOKeyPanelUI::WipeTokenWithSOKeyPanelUI(wxWindow* parent, int id, const wxPoint& pos,
                                                     const wxSize& size, long style, const wxString&)
    : IPanel(parent, id, pos, size, style) {
    PageSkeleton page(this);
    m_panel = page.panel;
    wxWindow* box = page.box;
    wxStaticBoxSizer* group = page.group;

    // Read-only, so the user can pick an entry but not type one. With a single choice, index 0 is
    // selected from the start.
    m_credentialBox = credentialSelector(box, wxCB_READONLY, {"User Password (PIN)"});
    group->Add(m_credentialBox, 0, wxALL, 5);
    // Sets three members at once. The value shows "00000" until other code replaces it; nothing in
    // this constructor asks for a challenge.
    challengeRow(box, group, m_challengeCaption, m_challenge, m_challengeButton, wxEXPAND | wxLEFT | wxTOP);
    // The caption and the value of the challenge row carry id 1001 too, so tell these texts apart
    // by their members and not by a lookup of the id.
    m_warning = staticText(
        box, 1001, "Please enter the response of the challenge correctly otherwise the smartcard could be blocked.");
    group->Add(m_warning, 0, wxLEFT | wxTOP, 10);
    // Style 0: unlike the administrator password on the other erase page, the response stays
    // visible while it is typed.
    m_response = passwordField(box, 0);
    group->Add(m_response, 0, wxLEFT | wxTOP, 10);
    m_sparePanel = sparePanel(box);
    group->Add(m_sparePanel, 0, wxALL, 5);

    auto* data = new wxStaticBoxSizer(new wxStaticBox(box, wxID_ANY, _("New smartcard information")), wxVERTICAL);
    m_tokenLabel = passwordField(data->GetStaticBox(), 0);
    data->Add(m_tokenLabel, 0, wxALL, 10);
    group->Add(data, 0, wxEXPAND | wxALL, 10);
    group->Add(0, 0, 0, wxEXPAND | wxALL, 10);

    const int textFlags = wxALIGN_CENTER_VERTICAL | wxLEFT;
    infoLine(box, group, m_infoIcon1, m_infoText1, " ", textFlags, 0, wxEXPAND);
    infoLine(box, group, m_infoIcon2, m_infoText2, " ", textFlags, 0, wxEXPAND);
    infoLine(box, group, m_infoIcon3, m_infoText3, " ", textFlags, 0, wxEXPAND);
    // Here the fourth line has proportion 1 and the message below it 0, so spare height opens up
    // above the erase button instead of in the message.
    infoLine(box, group, m_infoIcon4, m_infoText4, " ", textFlags, 1, wxEXPAND);
    group->Add(0, 0, 0, wxALL, 10);
    m_eraseButton = button(box, "Erase", "Erase the smartcard");
    group->Add(m_eraseButton, 0, wxALIGN_RIGHT | wxALL, 5);
    m_message = staticText(box, wxID_ANY, "--");
    group->Add(m_message, 0, wxEXPAND | wxALL, 5);
    finishErasePage(this, page, m_reinitializeButton, m_policyButton);

    // The challenge button was created by challengeRow above, so its pointer is already set.
    m_challengeButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(WipeTokenWithSOKeyPanelUI::OnChallenge), nullptr, this);
    m_response->Connect(wxEVT_KEY_UP, wxKeyEventHandler(WipeTokenWithSOKeyPanelUI::OnKeyUp), nullptr, this);
    m_tokenLabel->Connect(wxEVT_KEY_UP, wxKeyEventHandler(WipeTokenWithSOKeyPanelUI::OnKeyUp), nullptr, this);
    m_eraseButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(WipeTokenWithSOKeyPanelUI::OnWipe), nullptr, this);
    m_reinitializeButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(WipeTokenWithSOKeyPanelUI::OnReinitialize),
                                  nullptr, this);
    m_policyButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(WipeTokenWithSOKeyPanelUI::OnSetPolicy), nullptr,
                            this);
}

// Takes back six connections: four buttons and two text fields.
WipeTokenWithSOKeyPanelUI::~WipeTokenWithSOKeyPanelUI() {
    m_challengeButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(WipeTokenWithSOKeyPanelUI::OnChallenge), nullptr, this);
    m_response->Disconnect(wxEVT_KEY_UP, wxKeyEventHandler(WipeTokenWithSOKeyPanelUI::OnKeyUp), nullptr, this);
    m_tokenLabel->Disconnect(wxEVT_KEY_UP, wxKeyEventHandler(WipeTokenWithSOKeyPanelUI::OnKeyUp), nullptr, this);
    m_eraseButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(WipeTokenWithSOKeyPanelUI::OnWipe), nullptr,
                              this);
    m_reinitializeButton->Disconnect(wxEVT_BUTTON,
                                     wxCommandEventHandler(WipeTokenWithSOKeyPanelUI::OnReinitialize), nullptr, this);
    m_policyButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(WipeTokenWithSOKeyPanelUI::OnSetPolicy), nullptr,
                               this);
}

ReInitPanelUI::ReInitPanelUI(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style,
                             const wxString&)
    : IPanel(parent, id, pos, size, style) {
    // Built by hand instead of with PageSkeleton, because this group has a title and the page
    // buttons sit inside the panel, below the group.
    auto* outer = new wxBoxSizer(wxVERTICAL);
    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* inner = new wxBoxSizer(wxVERTICAL);
    auto* group =
        new wxStaticBoxSizer(new wxStaticBox(m_panel, wxID_ANY, _("Configure Smartcard Parameters")), wxVERTICAL);
    wxWindow* box = group->GetStaticBox();

    m_tokenLabel = passwordField(box, 0);
    group->Add(m_tokenLabel, 0, wxLEFT | wxTOP, 10);
    group->Add(0, 0, 0, wxALL, 10);
    // The members are references, so assigning to rows[i].field sets the class member itself and
    // not a copy in the table.
    struct Row {
        wxTextCtrl*& field;
        wxStaticBitmap*& icon;
    };
    // The order of the table is the order on the screen. The loop bound of 4 is written separately
    // and has to match the number of entries.
    Row rows[] = {{m_adminPassword, m_adminPasswordIcon},
                  {m_adminConfirm, m_adminConfirmIcon},
                  {m_userPassword, m_userPasswordIcon},
                  {m_userConfirm, m_userConfirmIcon}};
    for (size_t i = 0; i < 4; ++i) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        rows[i].field = passwordField(box, wxTE_PASSWORD);
        // Only the last row, i == 3, also gets 10 pixels below the field.
        row->Add(rows[i].field, 0, wxLEFT | wxTOP | (i == 3 ? wxBOTTOM : 0), 10);
        rows[i].icon = blankIcon(box);
        row->Add(rows[i].icon, 0, wxALL, 10);
        group->Add(row, 0, 0, 5);
    }
    auto* certificateRow = new wxBoxSizer(wxHORIZONTAL);
    m_certificateLabel = staticText(box, wxID_ANY, "Import certificat:");
    certificateRow->Add(m_certificateLabel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP, 10);
    // The filter is a list of description and pattern pairs split by "|", five pairs here. It is
    // translated as one string, so a catalogue entry must keep the pairs and the patterns intact.
    m_certificateFile = new wxFilePickerCtrl(
        box, wxID_ANY, wxEmptyString, _("Select a file"),
        _("Personal Information Exchange (*.pfx;*.p12) |*.pfx;*.p12|Certificat X.509 (*.cer;*.crt)|*.cer;*.crt|PEM "
          "files|*.pem|Message Syntax Standard/PKCS #7 Messages (.p7b)|*.p7b|All files (*.*)|*.*"),
        wxDefaultPosition, wxDefaultSize, wxFLP_DEFAULT_STYLE);
    // The picker has proportion 1 and grows with its row, but the maximum stops it at 300 pixels,
    // the width of the text fields. The -1 leaves the height free.
    m_certificateFile->SetMaxSize(wxSize(300, -1));
    certificateRow->Add(m_certificateFile, 1, wxALL, 10);
    group->Add(certificateRow, 0, wxEXPAND, 5);
    group->Add(0, 0, 0, wxALL, 10);
    infoLine(box, group, m_infoIcon1, m_infoText1, wxEmptyString, wxLEFT, 0, 0);
    infoLine(box, group, m_infoIcon2, m_infoText2, wxEmptyString, wxLEFT, 0, 0);
    infoLine(box, group, m_infoIcon3, m_infoText3, wxEmptyString, wxLEFT, 0, 0);
    // Only the bottom side is named, so this gap is 50 pixels and not 100.
    group->Add(0, 0, 0, wxBOTTOM, 50);
    inner->Add(group, 1, wxEXPAND | wxALL, 10);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_backButton = button(m_panel, "< Back", "Back");
    buttons->Add(m_backButton, 0, wxALL, 5);
    m_finishButton = button(m_panel, "Finish", "Complete the initialization");
    buttons->Add(m_finishButton, 0, wxALL, 5);
    inner->Add(buttons, 0, wxALIGN_RIGHT, 5);
    // Called once the group and the buttons are in the inner sizer, since finishPage measures it
    // to size the panel.
    finishPage(this, outer, m_panel, inner, wxEXPAND);

    // Without a sink argument the page handles its own key events. The fields are connected one by
    // one below, as their key events do not reach the page.
    Connect(wxEVT_KEY_UP, wxKeyEventHandler(ReInitPanelUI::OnKeyUp));
    for (wxTextCtrl* field : {m_tokenLabel, m_adminPassword, m_adminConfirm, m_userPassword, m_userConfirm})
        field->Connect(wxEVT_KEY_UP, wxKeyEventHandler(ReInitPanelUI::OnKeyUp), nullptr, this);
    m_backButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(ReInitPanelUI::OnBack), nullptr, this);
    m_finishButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(ReInitPanelUI::OnFinish), nullptr, this);
}

// Takes back eight connections: the page itself, five fields and two buttons. The file picker has
// none, so a changed file calls no handler of this class.
ReInitPanelUI::~ReInitPanelUI() {
    // Written without a sink, just as it was connected.
    Disconnect(wxEVT_KEY_UP, wxKeyEventHandler(ReInitPanelUI::OnKeyUp));
    for (wxTextCtrl* field : {m_tokenLabel, m_adminPassword, m_adminConfirm, m_userPassword, m_userConfirm})
        field->Disconnect(wxEVT_KEY_UP, wxKeyEventHandler(ReInitPanelUI::OnKeyUp), nullptr, this);
    m_backButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(ReInitPanelUI::OnBack), nullptr, this);
    m_finishButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(ReInitPanelUI::OnFinish), nullptr, this);
}

}  // namespace corvex::manager
