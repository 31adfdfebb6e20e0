// The built library with the real UI host beside it, over pcscd and the emulated cards, on a
// virtual display where xdotool plays the user: a log-in without a PIN through the PIN dialog
// (a signature afterwards), its cancel, a wrong PIN and the tries the next dialog shows, a PIN
// change through the change dialog (which stays up on a mistyped confirmation), the card access
// number of the ICAO card's PACE and the pairing code of the PIV card over OPACITY. A host that
// leaves a sanitizer report (sanitizer build) fails the test.
#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <filesystem>
#include <regex>
#include <thread>

#include "cardemu/CombinedIcaoCard.h"
#include "cardemu/PivSmCard.h"
#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/TravelDocumentCard.h"
#include "cardemu/VeritraTestCard.h"
#include "cardemu/VpcdClient.h"
#include "core/TempDir.h"
#include "pkcs11-library/Pkcs11Module.h"
#include "pkcs11/include/corvex_vendor_functions.h"
#include "uihost/DesktopUser.h"

// Last: its macros (None, Status, ...) would meet the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvex::uihost::test {
namespace {

using chipcore::test::TempDir;
using corvex::test::Pkcs11Module;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

const std::string kReader = cardemu::VpcdClient::kDefaultReader;

CK_UTF8CHAR_PTR text(const char* s) { return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(s)); }

// What the hosts of this test logged (the corvex.cfg beside them logs to CORVEX_UIHOST_LOGS).
std::string hostLogs() {
    std::string all;
    for (const auto& e : fs::directory_iterator(CORVEX_UIHOST_LOGS))
        if (e.path().filename().string().rfind("corvex-uihost_", 0) == 0) all += TempDir::read(e.path().string());
    return all;
}
void clearHostLogs() {
    for (const auto& e : fs::directory_iterator(CORVEX_UIHOST_LOGS))
        if (e.path().filename().string().rfind("corvex-uihost_", 0) == 0) fs::remove(e.path());
}
std::size_t occurrences(const std::string& all, const std::string& part) {
    std::size_t n = 0;
    for (auto at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++n;
    return n;
}

// The window manager's close of the dialog that is up: the WM_DELETE_WINDOW message a window
// manager sends when the user closes the window (the virtual display runs none).
bool closeDialogWindow() {
    if (!atDialog("true")) return false;
    const std::string command = std::string("xdotool search --onlyvisible --name '") + kDialogTitle + "' | head -1";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return false;
    unsigned long window = 0;
    const bool found = std::fscanf(p, "%lu", &window) == 1;
    ::pclose(p);
    Display* display = found ? XOpenDisplay(nullptr) : nullptr;
    if (!display) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, window, False, NoEventMask, &e);
    XFlush(display);
    XCloseDisplay(display);
    return sent != 0;
}

class DialogTest : public ::testing::Test {
protected:
    void start(std::shared_ptr<cardemu::Card> card) {
        clearHostLogs();
        cardemu::VpcdClient::waitForCard(kReader, false, std::chrono::seconds(10));
        client = std::make_unique<cardemu::VpcdClient>(std::move(card));
        ASSERT_TRUE(client->insertAndWait(kReader, std::chrono::seconds(15)));
        ASSERT_TRUE(module.loaded());
        f = module.functionList();
        ASSERT_NE(f, nullptr);
        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_OS_LOCKING_OK;
        ASSERT_EQ(f->C_Initialize(&args), CKR_OK);
        initialized = true;
    }
    void TearDown() override {
        if (session) f->C_CloseSession(session);
        if (initialized) f->C_Finalize(nullptr);
        client.reset();
        cardemu::VpcdClient::waitForCard(kReader, false, std::chrono::seconds(10));
        EXPECT_FALSE(dialogShown());
        EXPECT_EQ(hostSanitizerReports(), "");
    }
    // A session on the card's token; slot listing may itself ask for a card's channel secret.
    void openSession() {
        CK_SLOT_ID slots[8];
        CK_ULONG count = 8;
        ASSERT_EQ(f->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
        ASSERT_GE(count, 1u);
        slot = slots[0];
        ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    }
    CK_RV loginThroughDialog(const std::string& steps) {
        auto played = user(steps);
        const CK_RV rv = f->C_Login(session, CKU_USER, nullptr, 0);
        EXPECT_TRUE(played.get()) << "the PIN dialog was not there to answer";
        // The next dialog's user must not find this one's window still closing (on a busy
        // machine it lingers) and type into it.
        for (int i = 0; i < 100 && dialogShown(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return rv;
    }
    std::vector<CK_OBJECT_HANDLE> find(CK_OBJECT_CLASS cls) {
        CK_ATTRIBUTE t{CKA_CLASS, &cls, sizeof cls};
        std::vector<CK_OBJECT_HANDLE> out(32);
        CK_ULONG n = 0;
        EXPECT_EQ(f->C_FindObjectsInit(session, &t, 1), CKR_OK);
        EXPECT_EQ(f->C_FindObjects(session, out.data(), out.size(), &n), CKR_OK);
        EXPECT_EQ(f->C_FindObjectsFinal(session), CKR_OK);
        out.resize(n);
        return out;
    }
    Bytes attribute(CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type) {
        CK_ATTRIBUTE a{type, nullptr, 0};
        if (f->C_GetAttributeValue(session, o, &a, 1) != CKR_OK) return {};
        Bytes v(a.ulValueLen);
        a.pValue = v.data();
        EXPECT_EQ(f->C_GetAttributeValue(session, o, &a, 1), CKR_OK);
        return v;
    }

    Pkcs11Module module;
    CK_FUNCTION_LIST* f = nullptr;
    bool initialized = false;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = 0;
    std::unique_ptr<cardemu::VpcdClient> client;
};

class Pkcs15Dialog : public DialogTest {
protected:
    void SetUp() override {
        start(std::make_shared<cardemu::Pkcs15TestCard>());
        openSession();
    }
};

TEST_F(Pkcs15Dialog, LogInThroughThePinDialogAndSign) {
    ASSERT_EQ(loginThroughDialog(typingUntilAnswered(cardemu::Pkcs15TestCard::kUserPin)), CKR_OK);
    const std::string logs = hostLogs();
    EXPECT_NE(logs.find("request PINAuthentication"), std::string::npos) << logs;
    EXPECT_NE(logs.find("shows: Please enter your"), std::string::npos) << logs;
    EXPECT_NE(logs.find("reply code 0"), std::string::npos) << logs;
    EXPECT_EQ(logs.find(cardemu::Pkcs15TestCard::kUserPin), std::string::npos) << "the host logged the PIN";

    // A key of the card signs; its certificate's key verifies the signature.
    const std::vector<CK_OBJECT_HANDLE> keys = find(CKO_PRIVATE_KEY);
    ASSERT_FALSE(keys.empty());
    const CK_OBJECT_HANDLE key = keys.front();
    const Bytes type = attribute(key, CKA_KEY_TYPE);
    ASSERT_EQ(type.size(), sizeof(CK_KEY_TYPE));
    const bool rsa = *reinterpret_cast<const CK_KEY_TYPE*>(type.data()) == CKK_RSA;
    CK_OBJECT_HANDLE certificate = 0;
    const Bytes id = attribute(key, CKA_ID);
    for (CK_OBJECT_HANDLE c : find(CKO_CERTIFICATE))
        if (attribute(c, CKA_ID) == id) certificate = c;
    ASSERT_NE(certificate, 0u);
    const std::string data = "signed after a log-in through the dialog";
    CK_MECHANISM mechanism{rsa ? CKM_SHA256_RSA_PKCS : CKM_ECDSA_SHA256, nullptr, 0};
    ASSERT_EQ(f->C_SignInit(session, &mechanism, key), CKR_OK);
    Bytes signature(512);
    CK_ULONG length = signature.size();
    ASSERT_EQ(f->C_Sign(session, text(data.c_str()), data.size(), signature.data(), &length), CKR_OK);
    signature.resize(length);
    if (!rsa) {
        // r || s as DER for OpenSSL.
        ECDSA_SIG* sig = ECDSA_SIG_new();
        ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), static_cast<int>(length / 2), nullptr),
                       BN_bin2bn(signature.data() + length / 2, static_cast<int>(length / 2), nullptr));
        unsigned char* out = nullptr;
        const int n = i2d_ECDSA_SIG(sig, &out);
        signature.assign(out, out + n);
        OPENSSL_free(out);
        ECDSA_SIG_free(sig);
    }

    const Bytes der = attribute(certificate, CKA_VALUE);
    const unsigned char* p = der.data();
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(x509, nullptr);
    EVP_PKEY* publicKey = X509_get_pubkey(x509);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, publicKey), 1);
    EXPECT_EQ(EVP_DigestVerify(ctx, signature.data(), signature.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size()),
              1);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(publicKey);
    X509_free(x509);
}

TEST_F(Pkcs15Dialog, CancelledDialogsAnswerCancel) {
    // Escape, the Cancel button (the focus goes from the empty field to it: OK is off).
    EXPECT_EQ(loginThroughDialog(pressingUntilClosed("Escape")), CKR_CANCEL);
    EXPECT_EQ(loginThroughDialog("xdotool key Tab space"), CKR_CANCEL);
    // The window's close.
    auto closed = std::async(std::launch::async, closeDialogWindow);
    EXPECT_EQ(f->C_Login(session, CKU_USER, nullptr, 0), CKR_CANCEL);
    EXPECT_TRUE(closed.get());
    EXPECT_EQ(occurrences(hostLogs(), "reply code -2"), 3u) << hostLogs();
    // Nothing was presented to the card: the PIN still logs in at once.
    EXPECT_EQ(f->C_Login(session, CKU_USER, text(cardemu::Pkcs15TestCard::kUserPin), 6), CKR_OK);
}

TEST_F(Pkcs15Dialog, WrongPinAndTheTriesTheNextDialogShows) {
    EXPECT_EQ(loginThroughDialog(typingUntilAnswered("917253")), CKR_PIN_INCORRECT);
    clearHostLogs();
    EXPECT_EQ(loginThroughDialog(typingUntilAnswered(cardemu::Pkcs15TestCard::kUserPin)), CKR_OK);
    const std::string logs = hostLogs();
    EXPECT_NE(logs.find("shows: Attempts remaining: 2"), std::string::npos) << logs;
}

// A screenshot of the virtual display as a PPM image beside the test program's logs.
bool screenshot(const std::string& name) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    bool saved = false;
    if (image) {
        const std::string path = fs::path(CORVEX_UIHOST_LOGS).parent_path().string() + "/" + name + ".ppm";
        if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
            std::fprintf(out, "P6\n%d %d\n255\n", image->width, image->height);
            for (int y = 0; y < image->height; ++y)
                for (int x = 0; x < image->width; ++x) {
                    const unsigned long pixel = XGetPixel(image, x, y);
                    const unsigned char rgb[3] = {static_cast<unsigned char>((pixel & image->red_mask) >> 16),
                                                  static_cast<unsigned char>((pixel & image->green_mask) >> 8),
                                                  static_cast<unsigned char>(pixel & image->blue_mask)};
                    std::fwrite(rgb, 1, 3, out);
                }
            saved = std::fclose(out) == 0;
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return saved;
}

// No dialog for a call that asked for none, and a dialog that could not be shown (no display) is
// never CKR_GENERAL_ERROR. The whole test runs without a display: a host started by mistake can
// show nothing, and its request shows in its log.
TEST_F(Pkcs15Dialog, NoDialogUnaskedAndNoGeneralErrorWithoutADisplay) {
    struct NoDisplay {
        std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        NoDisplay() { ::unsetenv("DISPLAY"); }
        ~NoDisplay() { ::setenv("DISPLAY", saved.c_str(), 1); }
    } noDisplay;
    const std::string pin = cardemu::Pkcs15TestCard::kUserPin;
    ASSERT_EQ(f->C_Login(session, CKU_USER, text(pin.c_str()), pin.size()), CKR_OK);
    // A new PIN with a length that is no length: refused as such, not taken for no PIN.
    EXPECT_EQ(f->C_SetPIN(session, text(pin.c_str()), pin.size(), text("246810"), CK_UNAVAILABLE_INFORMATION),
              CKR_ARGUMENTS_BAD);
    // Another session logs out between this session's C_SignInit and its C_Sign.
    const std::vector<CK_OBJECT_HANDLE> keys = find(CKO_PRIVATE_KEY);
    ASSERT_FALSE(keys.empty());
    CK_SESSION_HANDLE other = 0;
    ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &other), CKR_OK);
    const Bytes type = attribute(keys.front(), CKA_KEY_TYPE);
    ASSERT_EQ(type.size(), sizeof(CK_KEY_TYPE));
    const bool rsa = *reinterpret_cast<const CK_KEY_TYPE*>(type.data()) == CKK_RSA;
    CK_MECHANISM mechanism{rsa ? CKM_SHA256_RSA_PKCS : CKM_ECDSA_SHA256, nullptr, 0};
    ASSERT_EQ(f->C_SignInit(session, &mechanism, keys.front()), CKR_OK);
    ASSERT_EQ(f->C_Logout(other), CKR_OK);
    Bytes data(32, 0x5A), signature(512);
    CK_ULONG length = signature.size();
    EXPECT_EQ(f->C_Sign(session, data.data(), data.size(), signature.data(), &length), CKR_USER_NOT_LOGGED_IN);
    f->C_CloseSession(other);
    EXPECT_EQ(hostLogs().find("request "), std::string::npos) << hostLogs();

    // Asked for, the PIN-change dialog cannot be shown: nothing was entered, nothing changed.
    EXPECT_EQ(f->C_SetPIN(session, nullptr, 0, nullptr, 0), CKR_FUNCTION_CANCELED);
    const std::string logs = hostLogs();
    EXPECT_EQ(occurrences(logs, "request ChangePIN"), 1u) << logs;
    EXPECT_EQ(f->C_Login(session, CKU_USER, text(pin.c_str()), pin.size()), CKR_OK);
}

TEST_F(Pkcs15Dialog, ChangePinThroughTheChangeDialog) {
    const std::string pin = cardemu::Pkcs15TestCard::kUserPin;
    // A mistyped confirmation keeps the dialog up and says so (Enter and OK do nothing); the
    // user leaves it with Escape: nothing reaches the card.
    const std::string mistyped = typing({pin, "246810", "246811"}) + " && sleep 1 && xdotool search --onlyvisible --name '" +
                                 kDialogTitle + "' >/dev/null";
    auto played = user(mistyped + " && xdotool key Escape");
    EXPECT_EQ(f->C_SetPIN(session, nullptr, 0, nullptr, 0), CKR_CANCEL);
    EXPECT_TRUE(played.get()) << "the dialog closed on differing new PINs";
    EXPECT_EQ(f->C_Login(session, CKU_USER, text(pin.c_str()), pin.size()), CKR_OK);
    EXPECT_EQ(f->C_Logout(session), CKR_OK);

    // Corrected in the same dialog, the change goes through.
    played = std::async(std::launch::async, [mistyped] {
        return atDialog(mistyped) && screenshot("change-pin-mismatch") &&
               atDialog("xdotool key ctrl+a BackSpace && xdotool type --delay 15 -- 246810 && xdotool key Return");
    });
    EXPECT_EQ(f->C_SetPIN(session, nullptr, 0, nullptr, 0), CKR_OK);
    EXPECT_TRUE(played.get());
    EXPECT_EQ(f->C_Login(session, CKU_USER, text(pin.c_str()), pin.size()), CKR_PIN_INCORRECT);
    EXPECT_EQ(f->C_Login(session, CKU_USER, text("246810"), 6), CKR_OK);
    const std::string logs = hostLogs();
    EXPECT_EQ(occurrences(logs, "request ChangePIN"), 2u) << logs;
    EXPECT_NE(logs.find("reply code -2"), std::string::npos) << logs;
    EXPECT_NE(logs.find("shows: Change PIN"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("246810"), std::string::npos) << "the host logged a PIN";
}

// Runs a library call in its own thread; when it has not ended within the time (a dialog holds
// it), the dialog is cancelled so that the call ends, and ended is false.
template <class Call>
CK_RV endsWithin(std::chrono::seconds limit, bool& ended, Call call) {
    auto running = std::async(std::launch::async, call);
    ended = running.wait_for(limit) == std::future_status::ready;
    if (!ended) atDialog("xdotool key Escape");
    return running.get();
}

TEST_F(Pkcs15Dialog, BlockedPinAnswersLockedWithoutADialog) {
    for (int i = 0; i < 3; ++i) {
        const CK_RV rv = f->C_Login(session, CKU_USER, text("917253"), 6);
        EXPECT_TRUE(rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LOCKED) << rv;
    }
    CK_TOKEN_INFO info{};
    ASSERT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
    ASSERT_TRUE(info.flags & CKF_USER_PIN_LOCKED);
    bool ended = false;
    EXPECT_EQ(endsWithin(std::chrono::seconds(30), ended, [&] { return f->C_Login(session, CKU_USER, nullptr, 0); }),
              CKR_PIN_LOCKED);
    EXPECT_TRUE(ended) << "a PIN dialog was shown for a blocked PIN";
    EXPECT_EQ(occurrences(hostLogs(), "request "), 0u) << hostLogs();
}

// The PIN blocked by wrong current PINs given to C_SetPIN: the token's flags say so at once in
// this process, and the log-in without a PIN answers locked without a dialog.
TEST_F(DialogTest, PinBlockedByItsChangeAnswersLockedWithoutADialog) {
    struct Family {
        const char* name;
        std::function<std::shared_ptr<cardemu::Card>()> make;
        const char* pin;
    };
    const Family families[] = {
        {"PKCS#15", [] { return std::make_shared<cardemu::Pkcs15TestCard>(); }, cardemu::Pkcs15TestCard::kUserPin},
        {"Veritra", [] { return std::make_shared<cardemu::VeritraTestCard>(); }, cardemu::VeritraTestCard::kUserPin},
    };
    const auto change = module.symbol<CK_C_ChangeCredential>("C_ChangeCredential");
    ASSERT_NE(change, nullptr);
    for (const Family& family : families)
    for (const bool vendorChange : {false, true}) {
        SCOPED_TRACE(std::string(family.name) + (vendorChange ? " C_ChangeCredential" : " C_SetPIN"));
        start(family.make());
        openSession();
        // A state read first, as a program shows the token before the change.
        CK_TOKEN_INFO info{};
        ASSERT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
        ASSERT_TRUE(info.flags & CKF_USER_PIN_INITIALIZED);
        // Logged in first, as on the manager's Content page.
        ASSERT_EQ(f->C_Login(session, CKU_USER, text(family.pin), std::strlen(family.pin)), CKR_OK);
        // After each refusal the state is read as the manager's Change page reads it: the
        // credential's status, then the token's information.
        const auto status = module.symbol<CK_C_CredentialStatus>("C_CredentialStatus");
        ASSERT_NE(status, nullptr);
        CK_RV rv = CKR_OK;
        for (int i = 0; i < 8 && rv != CKR_PIN_LOCKED; ++i) {
            rv = vendorChange ? change(session, 1, text("917253"), 6, text("246810"), 6)
                              : f->C_SetPIN(session, text("917253"), 6, text("246810"), 6);
            ASSERT_TRUE(rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LOCKED) << "0x" << std::hex << rv;
            CK_CREDENTIAL_STATUS_INFO read{};
            status(session, 1, &read);
            f->C_GetTokenInfo(slot, &info);
        }
        // The manager's Login ends the earlier log-in first.
        f->C_Logout(session);
        bool ended = false;
        EXPECT_EQ(endsWithin(std::chrono::seconds(30), ended, [&] { return f->C_Login(session, CKU_USER, nullptr, 0); }),
                  CKR_PIN_LOCKED);
        EXPECT_TRUE(ended) << "a PIN dialog was shown for a blocked PIN";
        EXPECT_EQ(occurrences(hostLogs(), "request "), 0u) << hostLogs();
        ASSERT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
        EXPECT_TRUE(info.flags & CKF_USER_PIN_LOCKED);
        TearDown();
        session = 0;
        initialized = false;
    }
}

TEST_F(Pkcs15Dialog, PulledCardClosesItsPinDialog) {
    auto call = std::async(std::launch::async, [&] { return f->C_Login(session, CKU_USER, nullptr, 0); });
    ASSERT_TRUE(atDialog("true")) << "no PIN dialog";
    EXPECT_TRUE(screenshot("pin-dialog-before-pull"));
    client->remove();
    // The watcher sees the removal within a poll; the bound leaves room for a busy machine.
    const bool ended = call.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(screenshot("pin-dialog-after-pull"));
    if (!ended) atDialog("xdotool key Escape");
    EXPECT_TRUE(ended) << "the PIN dialog stayed up after its card was pulled";
    EXPECT_EQ(call.get(), CKR_DEVICE_REMOVED);
    EXPECT_FALSE(dialogShown());
    const std::string logs = hostLogs();
    EXPECT_EQ(occurrences(logs, "request PINAuthentication"), 1u) << logs;
    EXPECT_NE(logs.find("reply code -2"), std::string::npos) << logs;
}

TEST_F(DialogTest, IcaoCardAccessNumberThroughTheCanDialog) {
    auto played = user(typing({cardemu::TravelDocumentCard::kCan}));
    start(cardemu::CombinedIcaoCard::specimenChip());
    openSession();
    EXPECT_TRUE(played.get()) << "no CAN dialog";
    // The token's objects come over the PACE channel.
    EXPECT_FALSE(find(CKO_DATA).empty() && find(CKO_CERTIFICATE).empty());
    const std::string logs = hostLogs();
    EXPECT_NE(logs.find("request CANAuthentication"), std::string::npos) << logs;
    EXPECT_NE(logs.find("shows: Secure Communication Establishment"), std::string::npos) << logs;
    EXPECT_NE(logs.find("reply code 0"), std::string::npos) << logs;
}

TEST_F(DialogTest, PivPairingCodeThroughThePairingDialog) {
    auto card = std::make_shared<cardemu::PivSmCard>();
    card->setPairingRequired(true);
    // The token asks for the code as it sets up its channel, before any session.
    auto played = user(typing({cardemu::PivSmCard::kPairingCode}));
    start(card);
    openSession();
    EXPECT_EQ(f->C_Login(session, CKU_USER, text(cardemu::PivTestCard::kPin), 6), CKR_OK);
    EXPECT_TRUE(played.get()) << "no pairing-code dialog";
    EXPECT_GE(card->smCounts().pairingVerifies, 1u);
    const std::string logs = hostLogs();
    EXPECT_NE(logs.find("request PairingCodeAuthentication"), std::string::npos) << logs;
}

// A wrong pairing code at the slot listing: the dialog comes again for the same card (at the
// log-in, whose PIN needs the paired channel), saying the card refused the code, and the right
// code given there opens the channel; the card was never pulled.
TEST_F(DialogTest, RefusedPairingCodeAskedAgainSayingSo) {
    auto card = std::make_shared<cardemu::PivSmCard>();
    card->setPairingRequired(true);
    const std::string dialogUp = std::string("xdotool search --onlyvisible --name '") + kDialogTitle + "' >/dev/null";
    auto played = std::async(std::launch::async, [&] {
        // The first dialog gone, the next one is waited for.
        const bool wrong = atDialog(typing({"87654321"}) + " && while " + dialogUp + "; do sleep 0.05; done");
        return wrong && atDialog("sleep 0.5") && screenshot("pairing-dialog-after-refusal") &&
               atDialog(typing({cardemu::PivSmCard::kPairingCode}));
    });
    start(card);
    openSession();
    EXPECT_EQ(f->C_Login(session, CKU_USER, text(cardemu::PivTestCard::kPin), 6), CKR_OK);
    EXPECT_TRUE(played.get()) << "the pairing-code dialog did not come again";
    EXPECT_FALSE(find(CKO_CERTIFICATE).empty());
    EXPECT_GE(card->smCounts().pairingVerifies, 2u);
    const std::string logs = hostLogs();
    EXPECT_EQ(occurrences(logs, "request PairingCodeAuthentication"), 2u) << logs;
    EXPECT_EQ(occurrences(logs, "shows: The card refused the Pairing Code given. Please enter it again."), 1u) << logs;
    EXPECT_EQ(logs.find("87654321"), std::string::npos) << "the host logged a pairing code";
}

// Token information read reads times while the card's channel is not up: the PIN is there and a
// log-in required, its tries unknown.
void expectPinSetTriesUnknown(CK_FUNCTION_LIST* f, CK_SLOT_ID slot, int reads) {
    for (int read = 1; read <= reads; ++read) {
        CK_TOKEN_INFO info{};
        ASSERT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
        EXPECT_EQ(info.flags & (CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED),
                  CK_FLAGS(CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED))
            << "read " << read << ": flags 0x" << std::hex << info.flags;
        EXPECT_EQ(info.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED), 0u)
            << "read " << read << ": flags 0x" << std::hex << info.flags;
    }
}

// The pairing dialog left with Escape at the slot listing: the card's token stays without its
// channel, its PIN there with its tries unknown, and the log-in asks for the code again at once
// (the user's own request), whose right answer opens the channel and logs in.
TEST_F(DialogTest, CancelledPairingCodeAskedAgainAtTheLogIn) {
    auto card = std::make_shared<cardemu::PivSmCard>();
    card->setPairingRequired(true);
    auto cancelled = user(pressingUntilClosed("Escape"));
    start(card);
    openSession();
    EXPECT_TRUE(cancelled.get()) << "no pairing-code dialog at the slot listing";
    for (int i = 0; i < 100 && dialogShown(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(card->smCounts().pairingVerifies, 0u);
    // Read again and again, as a program that shows the token does.
    expectPinSetTriesUnknown(f, slot, 3);
    auto played = std::async(std::launch::async, [] {
        return atDialog("true") && screenshot("pairing-dialog-at-the-login-after-cancel") &&
               atDialog(typingUntilAnswered(cardemu::PivSmCard::kPairingCode));
    });
    bool ended = false;
    EXPECT_EQ(endsWithin(std::chrono::seconds(60), ended,
                         [&] { return f->C_Login(session, CKU_USER, text(cardemu::PivTestCard::kPin), 6); }),
              CKR_OK);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(played.get()) << "the log-in did not ask for the pairing code again";
    EXPECT_GE(card->smCounts().pairingVerifies, 1u);
    // The token read its card: its PIN is set and its certificates are there.
    CK_TOKEN_INFO info{};
    ASSERT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
    EXPECT_TRUE(info.flags & CKF_USER_PIN_INITIALIZED);
    EXPECT_FALSE(find(CKO_CERTIFICATE).empty());
    const std::string logs = hostLogs();
    EXPECT_EQ(occurrences(logs, "request PairingCodeAuthentication"), 2u) << logs;
    EXPECT_EQ(logs.find(cardemu::PivSmCard::kPairingCode), std::string::npos) << "the host logged a pairing code";
}

// The CAN dialog of the ICAO card left with Escape at the slot listing: the token is no blank
// card (its PIN there and a log-in required, its tries unknown), and the log-in asks for the CAN
// again at once, whose right answer opens the channel, reads the card and logs in.
TEST_F(DialogTest, CancelledCardAccessNumberAskedAgainAtTheLogIn) {
    auto cancelled = user(pressingUntilClosed("Escape"));
    start(cardemu::CombinedIcaoCard::specimenChip());
    openSession();
    EXPECT_TRUE(cancelled.get()) << "no CAN dialog at the slot listing";
    for (int i = 0; i < 100 && dialogShown(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    expectPinSetTriesUnknown(f, slot, 2);
    auto played = std::async(std::launch::async, [] {
        return atDialog("true") && screenshot("can-dialog-at-the-login-after-cancel") &&
               atDialog(typingUntilAnswered(cardemu::TravelDocumentCard::kCan));
    });
    bool ended = false;
    EXPECT_EQ(endsWithin(std::chrono::seconds(60), ended,
                         [&] { return f->C_Login(session, CKU_USER, text(cardemu::Pkcs15TestCard::kUserPin), 6); }),
              CKR_OK);
    EXPECT_TRUE(ended);
    if (!played.get()) {
        ADD_FAILURE() << "the log-in did not ask for the CAN again";
        atDialog("xdotool key Escape");
    }
    CK_TOKEN_INFO info{};
    ASSERT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
    EXPECT_TRUE(info.flags & CKF_USER_PIN_INITIALIZED);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(info.label), sizeof info.label).rfind("Generic 7816 Card", 0), 0u);
    EXPECT_FALSE(find(CKO_CERTIFICATE).empty());
    const std::string logs = hostLogs();
    EXPECT_EQ(occurrences(logs, "request CANAuthentication"), 2u) << logs;
}

}  // namespace
}  // namespace corvex::uihost::test
