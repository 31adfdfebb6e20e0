// The card-administration key file, the language preference and the diagnostic report model.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/log.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "manager/CardAdminKey.h"
#include "manager/RapportTreeModel.h"
#include "manager/ReaderEvents.h"
#include "manager/SlotsManager.h"
#include "manager/UserPreference.h"
#include "tests/manager/ManagerTestSupport.h"
#include "tests/manager/TaskRecorder.h"

namespace corvex::manager {
namespace {

std::string keyFile(const std::string& name, const std::string& text, mode_t mode) {
    const std::string path = test::tempPath(name);
    std::filesystem::remove(path);
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
}

TEST(CardAdminKey, ReadOnlyFromARootOnlyFileWithAClearReason) {
    const std::string hex = "00112233445566778899AABBCCDDEEFF0011223344556677";
    EXPECT_FALSE(CardAdminKey::load("").available());
    EXPECT_NE(CardAdminKey::load("").message().find("disabled"), std::string::npos);
    const CardAdminKey missing = CardAdminKey::load("/nonexistent/card-admin.key");
    EXPECT_FALSE(missing.available());
    EXPECT_NE(missing.message().find("cannot be opened"), std::string::npos);
    const CardAdminKey open = CardAdminKey::load(keyFile("open.key", hex, 0644));
    EXPECT_FALSE(open.available());
    EXPECT_NE(open.message().find("root only"), std::string::npos);
    const std::string link = test::tempPath("link.key");
    std::filesystem::remove(link);
    std::filesystem::create_symlink(keyFile("target.key", hex, 0600), link);
    EXPECT_FALSE(CardAdminKey::load(link).available());
    // Nothing is compiled in: the configured file of this build does not exist here.
    EXPECT_FALSE(CardAdminKey::loadConfigured().available());
    if (::geteuid() != 0) GTEST_SKIP() << "a root-owned key file needs root";
    const CardAdminKey good = CardAdminKey::load(
        keyFile("good.key", "0011223344556677 8899AABBCCDDEEFF\n0011223344556677\n", 0600));
    ASSERT_TRUE(good.available()) << good.message();
    EXPECT_EQ(good.key().size(), 24u);
    EXPECT_EQ(good.key().data()[8], 0x88);
    EXPECT_TRUE(good.message().empty());
    for (const std::string& bad : {hex.substr(2), hex + "00", hex.substr(1), hex.substr(0, 46) + "zz"})
        EXPECT_FALSE(CardAdminKey::load(keyFile("bad.key", bad, 0600)).available()) << bad;
}

TEST(UserPreference, LanguageSurvivesARun) {
    test::initialiseWx();
    const std::string home = ::testing::TempDir() + "/home-" + std::to_string(::getpid());
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    {
        UserPreference first;
        EXPECT_EQ(first.getLanguage(), 0);
        first.setLanguage(88);
    }
    {
        UserPreference next;
        EXPECT_EQ(next.getLanguage(), 88);
    }
    std::ofstream(home + "/.corvex_manager") << "Language=abc\n";
    UserPreference text;
    EXPECT_EQ(text.getLanguage(), 0);
    std::filesystem::remove_all(home);
}

// The module preference is code the manager runs: only a non-root user's own file that no one
// else can write names it.
TEST(UserPreference, ModuleOnlyFromTheUsersOwnFileAndNeverForRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "the files are given to another user";
    const std::string dir = ::testing::TempDir() + "/module-pref-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/prefs", link = dir + "/link";
    std::ofstream(file) << "Language=1\nModule = /opt/vendor/libp11.so \n";
    const unsigned user = 4242, other = 4343;
    struct Case {
        const char* name;
        unsigned owner, mode, realUid, effectiveUid;
        const char* path;
        bool taken;
    };
    const Case cases[] = {
        {"own file, 0600", user, 0600, user, user, "prefs", true},
        {"own file, 0644", user, 0644, user, user, "prefs", true},
        {"group may write", user, 0660, user, user, "prefs", false},
        {"others may write", user, 0606, user, user, "prefs", false},
        {"another user's file", other, 0600, user, user, "prefs", false},
        {"root runs it", 0, 0600, 0, 0, "prefs", false},
        {"root's effective id", user, 0600, user, 0, "prefs", false},
        {"through a symbolic link", user, 0600, user, user, "link", false},
    };
    std::filesystem::create_symlink(file, link);
    for (const Case& c : cases) {
        ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        std::string refused;
        const std::string module = UserPreference::moduleFrom(dir + "/" + c.path, c.realUid, c.effectiveUid, refused);
        EXPECT_EQ(module, c.taken ? "/opt/vendor/libp11.so" : "") << c.name;
        if (!c.taken && std::string(c.path) != "link") {
            EXPECT_FALSE(refused.empty()) << c.name;
        }
        if (c.taken) {
            EXPECT_TRUE(refused.empty()) << c.name << ": " << refused;
        }
    }
    std::ofstream(file) << "Language=1\n";
    std::string refused;
    EXPECT_EQ(UserPreference::moduleFrom(file, 0, 0, refused), "");
    EXPECT_TRUE(refused.empty());
    std::filesystem::remove_all(dir);
}

// A preferred module that does not load gives way to the default library, and says so.
TEST(SlotsManagerLoad, AFailedPreferredModuleFallsBackWithAMessage) {
    SlotsManager manager;
    std::string message;
    ASSERT_TRUE(manager.initialize("/nonexistent/libnothing.so", {"/nonexistent/libneither.so", CORVEX_MANAGER_FAKE_MODULE},
                                   message));
    EXPECT_EQ(manager.cryptoki()->path(), CORVEX_MANAGER_FAKE_MODULE);
    EXPECT_EQ(message, std::string("The module /nonexistent/libnothing.so could not be loaded: ") +
                           CORVEX_MANAGER_FAKE_MODULE + " is used");
}

// The monitor's reports reach the frame as queued wxEVT_READER command events.
class ReaderEvents : public wxEvtHandler {
public:
    ReaderEvents() {
        Bind(wxEVT_READER,
             [this](wxCommandEvent& e) { seen.emplace_back(e.GetId(), e.GetString().utf8_string()); });
    }
    void deliver() {
        while (m_pendingEvents && !m_pendingEvents->IsEmpty()) ProcessPendingEvents();
    }
    std::vector<std::pair<int, std::string>> seen;
};

TEST(ReaderEventPoster, PostsIdAndReaderName) {
    test::initialiseWx();
    ReaderEvents frame;
    ReaderEventPoster poster(&frame);
    std::thread monitor([&] {
        poster.readerEvent(CARD_PRESENT, "Reader \xC3\xA9");
        poster.readerEvent(NO_CARD, "");
    });
    monitor.join();
    frame.deliver();
    EXPECT_EQ(frame.seen, (std::vector<std::pair<int, std::string>>{{1, "Reader \xC3\xA9"}, {0, ""}}));
}

TEST(RapportTreeModel, TreeValuesAndDeletion) {
    test::initialiseWx();
    wxLogNull quiet;
    wxObjectDataPtr<RapportTreeModel> model(new RapportTreeModel);
    wxDataViewItemArray top;
    EXPECT_TRUE(model->IsContainer(wxDataViewItem(nullptr)));
    EXPECT_EQ(model->GetChildren(wxDataViewItem(nullptr), top), 0u);
    const wxDataViewItem test = model->AddTest("Reader", "", 1);
    EXPECT_FALSE(model->IsContainer(test));
    const wxDataViewItem sub = model->AddSubTest(test, "Card", "no answer", 0);
    const wxDataViewItem none = model->AddSubTest(test, "Applet", "", 2);
    EXPECT_TRUE(model->IsContainer(test));
    EXPECT_EQ(model->GetParent(sub), test);
    EXPECT_EQ(model->GetError(sub), "no answer");
    EXPECT_EQ(model->GetTitle(wxDataViewItem(nullptr)), "");
    EXPECT_EQ(model->GetColumnCount(), 4u);
    EXPECT_EQ(model->GetColumnType(3), "wxDataViewIconText");

    const struct {
        wxDataViewItem item;
        const char* word;
    } words[] = {{test, "Success"}, {sub, "Failed"}, {none, ""}};
    for (const auto& w : words) {
        wxVariant v;
        model->GetValue(v, w.item, 3);
        wxDataViewIconText iconText;
        iconText << v;
        EXPECT_EQ(iconText.GetText(), w.word);
        EXPECT_TRUE(iconText.GetBitmapBundle().IsOk());
    }
    wxVariant title;
    model->GetValue(title, sub, 0);
    EXPECT_EQ(title.GetString(), "Card");
    EXPECT_TRUE(model->SetValue(wxVariant("Chip"), sub, 0));
    EXPECT_EQ(model->GetTitle(sub), "Chip");
    EXPECT_FALSE(model->SetValue(wxVariant("x"), sub, 1));

    // Two containers with one title are ordered by their identities, never equal.
    const wxDataViewItem twin = model->AddTest("Reader", "", 1);
    model->AddSubTest(twin, "x", "", 1);
    const int ab = model->Compare(test, twin, 0, true), ba = model->Compare(twin, test, 0, true);
    EXPECT_NE(ab, 0);
    EXPECT_EQ(ab, -ba);

    model->Delete(test);  // a top-level test stays
    wxDataViewItemArray children;
    EXPECT_EQ(model->GetChildren(test, children), 2u);
    model->Delete(sub);
    children.clear();
    EXPECT_EQ(model->GetChildren(test, children), 1u);
}

}  // namespace
}  // namespace corvex::manager
