/*
 * Shows one modal dialog for a request and turns the user's answer into a DialogResult. showDialog
 * builds a HostDialog, runs it, and on OK has it move the typed values out of the toolkit's
 * buffers into erasing ones; DialogResult::values then lists them for the reply. While the dialog
 * is up, a timer watches gInterrupted and the PIN-pad time limit, and idle-time updates keep the
 * OK button and the mismatch notice in step with the fields. What is still in the fields is
 * deleted when the dialog is destroyed.
 */
#include "uihost/Dialogs.h"

#include <wx/button.h>
#include <wx/colour.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <chrono>

#include "chipcore/core/Conversions.h"
#include "uihost/Shown.h"

// The toolkit's entry buffer, which wx puts under a single-line text control: its text is read
// and deleted there, without the copies a wx string would leave behind.
extern "C" {
// C linkage carries no parameter types, so a declaration here that differed from the toolkit's
// would still link. Keep these in step with its headers.
struct _GtkEntry;
struct _GtkEntryBuffer;
_GtkEntryBuffer* gtk_entry_get_buffer(_GtkEntry* entry);
const char* gtk_entry_buffer_get_text(_GtkEntryBuffer* buffer);
std::size_t gtk_entry_buffer_get_bytes(_GtkEntryBuffer* buffer);
unsigned gtk_entry_buffer_delete_text(_GtkEntryBuffer* buffer, unsigned position, int characters);
}

namespace corvex::uihost {

// The type is one a signal handler may write. Nothing here sets it back to 0, and while it is set
// a new dialog closes at its first poll.
volatile std::sig_atomic_t gInterrupted = 0;

namespace {

using chipcore::i10n::LocalizationManager;

wxString wide(const std::wstring& text) { return wxString(text.c_str()); }

// Moves what a masked field holds into an erasing buffer, straight from the toolkit's entry
// buffer (which wipes its memory when the text is deleted), and empties the field.
_GtkEntryBuffer* entryBuffer(wxTextCtrl* field) {
    // Holds only for a single-line control, whose native widget is the entry itself; with
    // wxTE_MULTILINE the handle is another kind of widget and the cast would be wrong.
    return gtk_entry_get_buffer(reinterpret_cast<_GtkEntry*>(field->GetHandle()));
}

void takeValue(wxTextCtrl* field, Secret& out) {
    _GtkEntryBuffer* buffer = entryBuffer(field);
    const char* text = gtk_entry_buffer_get_text(buffer);
    // The text belongs to the toolkit's buffer, so it has to be copied before the delete below.
    // The length is in bytes, not characters: "é" counts as 2.
    out.assign(reinterpret_cast<const uint8_t*>(text), gtk_entry_buffer_get_bytes(buffer));
    gtk_entry_buffer_delete_text(buffer, 0, -1);
}

void clearValue(wxTextCtrl* field) { gtk_entry_buffer_delete_text(entryBuffer(field), 0, -1); }

bool isEmpty(wxTextCtrl* field) { return gtk_entry_buffer_get_bytes(entryBuffer(field)) == 0; }

// Whether two masked fields hold the same bytes, read in the toolkit's buffers without copies.
bool sameValue(wxTextCtrl* a, wxTextCtrl* b) {
    _GtkEntryBuffer* first = entryBuffer(a);
    _GtkEntryBuffer* second = entryBuffer(b);
    const std::size_t n = gtk_entry_buffer_get_bytes(first);
    if (n != gtk_entry_buffer_get_bytes(second)) return false;
    const char* p = gtk_entry_buffer_get_text(first);
    const char* q = gtk_entry_buffer_get_text(second);
    // Gathers the differences of all bytes instead of stopping at the first. For "2222" and "2223"
    // the last pair gives 0x32 ^ 0x33 = 1, so the result is false. Two empty fields count as the
    // same.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(p[i] ^ q[i]);
    return diff == 0;
}

class HostDialog : public wxDialog {
public:
    HostDialog(const Request& r, const LocalizationManager& texts)
        : wxDialog(nullptr, wxID_ANY, wide(texts.getString("smartcard_middleware")), wxDefaultPosition,
                   wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxSTAY_ON_TOP),
          m_request(r),
          m_poll(this) {
        auto* top = new wxBoxSizer(wxVERTICAL);
        auto* title = new wxStaticText(this, wxID_ANY, wide(header(r, texts)));
        title->SetFont(title->GetFont().Bold().Larger());
        top->Add(title, 0, wxALL, 12);
        auto* text = new wxStaticText(this, wxID_ANY, wide(message(r, texts)));
        text->Wrap(FromDIP(360));
        top->Add(text, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
        if (showsRefusal(r)) {
            auto* refusal = new wxStaticText(this, wxID_ANY, wide(chipcore::core::utf8_to_wstring(r.refusal)));
            refusal->SetFont(refusal->GetFont().Bold());
            refusal->SetForegroundColour(wxColour(0xB0, 0x00, 0x20));
            refusal->Wrap(FromDIP(360));
            top->Add(refusal, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
        }
        if (showsTries(r)) top->Add(new wxStaticText(this, wxID_ANY, wide(triesText(r, texts))), 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);

        // Owned by the dialog only once added: made for the requests with fields.
        wxFlexGridSizer* grid = nullptr;
        // The order of the calls is the order of m_fields: take() assigns results by position, and
        // confirmationDiffers() expects the new PIN and its confirmation to be the last two.
        auto field = [&](const std::wstring& label) {
            if (!grid) {
                grid = new wxFlexGridSizer(2, FromDIP(8), FromDIP(8));
                grid->AddGrowableCol(1);
            }
            grid->Add(new wxStaticText(this, wxID_ANY, wide(label)), 0, wxALIGN_CENTER_VERTICAL);
            // Without wxTE_PROCESS_ENTER the control sends no wxEVT_TEXT_ENTER and onEnter would
            // not run.
            auto* f = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, FromDIP(wxSize(200, -1)),
                                     wxTE_PASSWORD | wxTE_PROCESS_ENTER);
            f->Bind(wxEVT_TEXT_ENTER, &HostDialog::onEnter, this);
            grid->Add(f, 1, wxEXPAND);
            m_fields.push_back(f);
        };
        switch (r.command) {
        case Command::PinAuthentication:
            field(L"");
            break;
        case Command::ChangePin:
            field(texts.getString("old_pin"));
            field(texts.getString("new_pin"));
            field(texts.getString("confirmed_new_pin"));
            break;
        case Command::InitPin:
            field(texts.getString("new_pin"));
            field(texts.getString("confirmed_new_pin"));
            break;
        case Command::Can:
        case Command::PairingCode:
            field(chipcore::core::utf8_to_wstring(r.credentialLabel) + L":");
            break;
        case Command::PinPad:
            // A timeout of 0 means no gauge and no time limit. The casts to int keep the value
            // because parseRequest refuses more than INT32_MAX.
            if (r.timeout > 0) {
                m_gauge = new wxGauge(this, wxID_ANY, static_cast<int>(r.timeout), wxDefaultPosition,
                                      FromDIP(wxSize(300, -1)));
                m_gauge->SetValue(static_cast<int>(r.timeout));
                top->Add(m_gauge, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
            }
            break;
        }
        if (grid) top->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
        if (confirms()) {
            // Hidden until the new PIN and its confirmation are both typed and differ.
            m_mismatch = new wxStaticText(this, wxID_ANY, wide(texts.getString("new_pin_not_match")));
            m_mismatch->Hide();
            top->Add(m_mismatch, 0, wxLEFT | wxRIGHT, 12);
        }

        auto* buttons = new wxStdDialogButtonSizer();
        // The waiting dialog has neither OK button nor fields, so every way it can end counts as
        // cancelled.
        if (r.command != Command::PinPad) {
            m_ok = new wxButton(this, wxID_OK, wide(texts.getString("ok")));
            m_ok->SetDefault();
            m_ok->Enable(false);
            buttons->AddButton(m_ok);
            // wx sends this event when idle, so the state is worked out anew from the fields and
            // no handler for text changes is needed.
            m_ok->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) {
                showMismatch();
                e.Enable(complete());
            });
        }
        buttons->AddButton(new wxButton(this, wxID_CANCEL, wide(texts.getString("cancel"))));
        buttons->Realize();
        top->Add(buttons, 0, wxEXPAND | wxALL, 12);
        SetSizerAndFit(top);
        // Escape and closing the window answer as the cancel button does.
        SetEscapeId(wxID_CANCEL);
        CentreOnScreen();
        if (!m_fields.empty()) m_fields.front()->SetFocus();

        Bind(wxEVT_TIMER, &HostDialog::onPoll, this);
        // A steady clock, so a change of the system time neither shortens nor stretches the limit.
        m_started = std::chrono::steady_clock::now();
        // Runs for every command, since an interruption must close any dialog; it is noticed after
        // about 50 ms.
        m_poll.Start(50);
    }

    ~HostDialog() override {
        // The controls still exist here: wx destroys child windows in the base destructor, which
        // runs after this body. After a cancel this is what deletes the typed text.
        for (wxTextCtrl* f : m_fields) clearValue(f);
    }

    // Every field, in order, into the result; empties them.
    void take(DialogResult& result) {
        Secret* targets[3] = {};
        switch (m_request.command) {
        case Command::ChangePin:
            targets[0] = &result.oldPin, targets[1] = &result.pin1, targets[2] = &result.pin2;
            break;
        case Command::InitPin:
            targets[0] = &result.pin1, targets[1] = &result.pin2;
            break;
        // PIN, card access number and pairing code all go to the same member. The waiting dialog
        // comes here too, but has no fields to move.
        default:
            targets[0] = &result.pin;
        }
        for (std::size_t i = 0; i < m_fields.size() && i < 3; ++i)
            if (targets[i]) takeValue(m_fields[i], *targets[i]);
    }

private:
    // The change and initialisation dialogs end in a new PIN and its confirmation.
    bool confirms() const {
        return (m_request.command == Command::ChangePin || m_request.command == Command::InitPin) &&
               m_fields.size() >= 2;
    }

    bool confirmationDiffers() const {
        if (!confirms()) return false;
        wxTextCtrl* newPin = m_fields[m_fields.size() - 2];
        wxTextCtrl* confirmation = m_fields.back();
        // A field still empty is no mismatch, but a half-typed confirmation is: "22" against
        // "2222" shows the notice until the rest is typed.
        return !isEmpty(newPin) && !isEmpty(confirmation) && !sameValue(newPin, confirmation);
    }

    bool complete() const {
        for (wxTextCtrl* f : m_fields)
            if (isEmpty(f)) return false;
        return !confirmationDiffers();
    }

    void showMismatch() {
        if (!m_mismatch) return;
        const bool differs = confirmationDiffers();
        // This runs at each idle update, so the window is laid out again only when the notice
        // changes.
        if (differs == m_mismatch->IsShown()) return;
        m_mismatch->Show(differs);
        GetSizer()->Fit(this);
    }

    // Enter moves to the next field, and in the last one answers as OK does.
    void onEnter(wxCommandEvent& e) {
        for (std::size_t i = 0; i + 1 < m_fields.size(); ++i) {
            if (e.GetEventObject() == m_fields[i]) {
                m_fields[i + 1]->SetFocus();
                return;
            }
        }
        // This path does not go through the OK button, so its being disabled would not stop an
        // incomplete answer; hence the check.
        if (complete()) EndModal(wxID_OK);
    }

    void onPoll(wxTimerEvent&) {
        if (gInterrupted) {
            // Stopped first, so that no later tick calls EndModal on a dialog already closing.
            m_poll.Stop();
            EndModal(wxID_CANCEL);
            return;
        }
        if (m_request.command != Command::PinPad || m_request.timeout == 0) return;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - m_started)
                                 .count();
        // Widened before multiplying: 5,000,000 seconds make 5,000,000,000 ms, more than 32 bits
        // hold.
        const long long limit = static_cast<long long>(m_request.timeout) * 1000;
        if (elapsed >= limit) {
            m_poll.Stop();
            EndModal(wxID_CANCEL);
            return;
        }
        // Rounds up to whole seconds. With a limit of 30000 ms the gauge shows 30 at the start, 29
        // after 1000 ms, and 1 at 29500 ms.
        if (m_gauge) m_gauge->SetValue(static_cast<int>((limit - elapsed + 999) / 1000));
    }

    // Only a reference: the request must outlive the dialog.
    const Request& m_request;
    std::vector<wxTextCtrl*> m_fields;
    wxButton* m_ok = nullptr;
    wxStaticText* m_mismatch = nullptr;
    wxGauge* m_gauge = nullptr;
    wxTimer m_poll;
    std::chrono::steady_clock::time_point m_started;
};

}  // namespace

std::vector<ReplyValue> DialogResult::values() const {
    // The entries point into this object, so it must outlive the list and stay unchanged while the
    // list is used.
    if (code != kAccepted) return {};
    std::vector<ReplyValue> v;
    if (!pin.empty()) v.emplace_back("pin", &pin);
    if (!oldPin.empty()) v.emplace_back("oldpin", &oldPin);
    // The two go together even if one is empty: the library compares them only when both keys are
    // there, and would accept a lone "pin1" without setting a new PIN.
    if (!pin1.empty() || !pin2.empty()) {
        v.emplace_back("pin1", &pin1);
        v.emplace_back("pin2", &pin2);
    }
    return v;
}

DialogResult showDialog(const Request& request, const LocalizationManager& texts) {
    DialogResult result;
    HostDialog dialog(request, texts);
    const int answer = dialog.ShowModal();
    // The flag is read again because an interruption may arrive after OK was pressed; the values
    // are then left in the fields for the destructor to delete.
    if (answer == wxID_OK && !gInterrupted) {
        dialog.take(result);
        result.code = kAccepted;
    } else {
        result.code = kCancelled;
    }
    return result;
}

}  // namespace corvex::uihost
