// The PKCS#12 password dialog over real OpenSSL structures and the key-type choice.
#include <gtest/gtest.h>

#include <memory>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "GuiHarness.h"
#include "manager/Settings.h"
#include "manager/forms/ImportDialogs.h"

namespace corvex::manager {
namespace {

using namespace guitest;

// A PKCS#12 structure with an EC key and its self-signed certificate, with or without a MAC.
std::unique_ptr<PKCS12, decltype(&PKCS12_free)> makePkcs12(const char* password, bool mac) {
    // The key and certificate are needed just until PKCS12_create has packed them, and are freed
    // here. The caller owns the returned structure; a failed creation gives a null pointer, which
    // the tests assert against.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // X.509 counts versions from zero, so 2 means version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("gui test"), -1, -1, 0);
    // The subject must be complete before it is copied: taken earlier, the issuer would lack the
    // CN and the certificate would not be self-issued.
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_set_pubkey(cert, key);
    // Signing comes last because the signature covers the fields set above; a later change would
    // invalidate it.
    X509_sign(cert, key, EVP_sha256());
    // The MAC iteration argument decides whether there is a MAC: 0 takes the library's default
    // count, -1 leaves the MAC out.
    PKCS12* p12 = PKCS12_create(password, "gui test", key, cert, nullptr, 0, 0, 0, mac ? 0 : -1, 0);
    X509_free(cert);
    EVP_PKEY_free(key);
    return {p12, &PKCS12_free};
}

// What one dialog session left behind. The message and colour are read just before Cancel, so they
// stay empty when an attempt was accepted.
struct DialogRun {
    int result;
    std::string output;
    wxString message;
    wxColour colour;
};

// Opens the dialog modally, types each attempt and presses Import, then Cancel if still open.
DialogRun runPasswordDialog(PKCS12* p12, const std::string& heading, std::vector<wxString> attempts,
                      const char* shot = nullptr) {
    // "unchanged" marks an output the dialog never wrote, which keeps it distinct from an accepted
    // empty password.
    DialogRun run{0, "unchanged", "", wxColour()};
    auto* dialog = new PasswordDlg(p12, heading, &run.output, nullptr, wxID_ANY, "Certificate Import",
                                   wxDefaultPosition, wxSize(406, 242), wxDEFAULT_DIALOG_STYLE);
    // ShowModal blocks, so the input is queued first and runs inside the dialog's own loop.
    // Capturing the locals by reference works because this function stays in ShowModal until the
    // dialog ends.
    dialog->CallAfter([&, dialog] {
        for (const wxString& attempt : attempts) {
            // An accepted password ends the modal state, and the remaining attempts must not go to
            // a closed dialog.
            if (!dialog->IsModal()) break;
            type(dialog->m_password, attempt);
            click(dialog->m_importButton);
        }
        if (dialog->IsModal()) {
            // Typing ends with a key release, which can clear the message, so the text read here
            // comes from the last press of Import.
            run.message = dialog->m_message->GetLabel();
            run.colour = dialog->m_message->GetForegroundColour();
            EXPECT_TRUE(dialog->m_password->IsEmpty());
            if (shot) {
                settle();
                screenshot(dialog, shot);
            }
            // Without this click a refused dialog would stay open and ShowModal would never
            // return.
            click(dialog->m_cancelButton);
        }
    });
    run.result = dialog->ShowModal();
    dialog->Destroy();
    return run;
}

TEST(PasswordDialog, ChecksTheMacAndDeliversUtf8) {
    // The second letter takes two bytes in UTF-8, so eight characters make nine bytes. A
    // conversion to another encoding would fail the MAC check or the byte comparison below.
    const char* utf8 = "p\xc3\xa4sswort";
    auto p12 = makePkcs12(utf8, true);
    ASSERT_TRUE(p12);

    DialogRun wrong = runPasswordDialog(p12.get(), "", {"wrong"}, "password-dialog-refused");
    EXPECT_EQ(wrong.result, wxID_CANCEL);
    EXPECT_EQ(wrong.output, "unchanged");
    EXPECT_EQ(wrong.message, "Password invalid");
    EXPECT_EQ(wrong.colour, wxColour(255, 0, 0));

    // The refused first attempt must leave the dialog open and usable, so that the second can
    // succeed in the same session.
    DialogRun right = runPasswordDialog(p12.get(), "", {"nope", wxString::FromUTF8(utf8)});
    EXPECT_EQ(right.result, wxID_OK);
    EXPECT_EQ(right.output, utf8);

    // Without a structure, or for one without a MAC, any password is taken, the empty one too.
    auto noMac = makePkcs12("secret", false);
    ASSERT_TRUE(noMac);
    EXPECT_FALSE(PKCS12_mac_present(noMac.get()));
    // The cast gives both list elements the same type, which the braced list needs.
    for (PKCS12* structure : {static_cast<PKCS12*>(nullptr), noMac.get()}) {
        DialogRun any = runPasswordDialog(structure, "", {""});
        EXPECT_EQ(any.result, wxID_OK);
        EXPECT_EQ(any.output, "");
    }
}

TEST(PasswordDialog, HeadingHintAndKeyRelease) {
    std::string output = "unchanged";
    auto* dialog = new PasswordDlg(nullptr, "Certificate Import [alice.p12]", &output, nullptr, wxID_ANY,
                                   "Certificate Import", wxDefaultPosition, wxSize(406, 242), wxDEFAULT_DIALOG_STYLE);
    EXPECT_EQ(dialog->GetTitle(), "Certificate Import [alice.p12]");
    EXPECT_EQ(dialog->m_password->GetHint(), "Password");
    dialog->m_message->SetLabel("Password invalid");
    // The order matters: both Enter keys must leave the message standing, while 'a' clears it and
    // therefore comes last.
    for (int code : {int(WXK_RETURN), int(WXK_NUMPAD_ENTER), int('a')}) {
        wxKeyEvent up(wxEVT_KEY_UP);
        up.m_keyCode = code;
        up.SetEventObject(dialog->m_password);
        dialog->m_password->ProcessWindowEvent(up);
        EXPECT_EQ(dialog->m_message->GetLabel().empty(), code == 'a') << code;
    }
    dialog->Destroy();

    // An empty heading keeps the title passed to the constructor, whereas the heading above
    // replaced it.
    auto* plain = new PasswordDlg(nullptr, "", &output, nullptr, wxID_ANY, "Certificate Import", wxDefaultPosition,
                                  wxSize(406, 242), wxDEFAULT_DIALOG_STYLE);
    EXPECT_EQ(plain->GetTitle(), "Certificate Import");
    plain->Destroy();
}

TEST(KeyGenerationDialog, EntriesFollowTheSettings) {
    Settings settings;
    using Types = std::vector<std::string>;
    EXPECT_EQ(GenerateKeyDlg::keyTypes(settings, nullptr),
              (Types{"RSA 1024", "RSA 2048", "RSA 3072", "RSA 4096", "P-224", "P-256", "P-384", "P-521"}));

    settings.AllowOnlyWindowsNISTEllipticCurve.setText("false");
    const Types all = GenerateKeyDlg::keyTypes(settings, nullptr);
    // Fifteen entries more than the default eight. The assertion stops the test before index 8 or
    // back() could be read from a list that is too short.
    ASSERT_EQ(all.size(), 23u);
    EXPECT_EQ(all[8], "BrainpoolP192r1");
    EXPECT_EQ(all.back(), "FRP256v1");

    settings.AllowRSAGenerateKey.setText("false");
    settings.AllowECCGenerateKey.setText("false");
    EXPECT_TRUE(GenerateKeyDlg::keyTypes(settings, nullptr).empty());  // no token asked: nothing offered
    // RSA is on again while ECC stays off, so the empty list now results from the size check and
    // not from the two switches.
    settings.AllowRSAGenerateKey.setText("true");
    settings.CheckGenerateKeySize.setText("true");
    EXPECT_TRUE(GenerateKeyDlg::keyTypes(settings, nullptr).empty());  // no sizes known: none fits
}

TEST(KeyGenerationDialog, GenerateDeliversTheChosenTextAndCancelNothing) {
    Settings settings;
    for (bool generate : {true, false}) {
        std::string result = "unchanged";
        auto* dialog = new GenerateKeyDlg(nullptr, &result, settings, nullptr, wxID_ANY, "Generate Key Pair",
                                          wxDefaultPosition, wxSize(336, 155), wxDEFAULT_DIALOG_STYLE);
        // The selection below uses index 5, so the test stops here if the list is not the expected
        // one.
        ASSERT_EQ(dialog->m_keyType->GetCount(), 8u);
        EXPECT_EQ(dialog->m_keyType->GetStringSelection(), "RSA 1024");
        dialog->CallAfter([=] {
            // Indexes 0 to 3 are the RSA sizes and 4 is P-224, so 5 is P-256. SetSelection sends
            // no event, so the dialog has to read the choice from the control when the button is
            // pressed.
            dialog->m_keyType->SetSelection(5);
            if (generate) {
                settle();
                screenshot(dialog, "generate-key-dialog");
            }
            click(generate ? dialog->m_generateButton : dialog->m_cancelButton);
        });
        EXPECT_EQ(dialog->ShowModal(), generate ? wxID_OK : wxID_CANCEL);
        // Cancel must leave the caller's string alone even though a different entry was selected
        // before it.
        EXPECT_EQ(result, generate ? "P-256" : "unchanged");
        dialog->Destroy();
    }
}

}  // namespace
}  // namespace corvex::manager
