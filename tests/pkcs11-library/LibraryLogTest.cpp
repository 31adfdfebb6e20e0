// The library's log at the highest level, from a configuration file beside this program: one
// BEGIN and one END line per call, and no secret anywhere.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pkcs11-library/Pkcs11Module.h"

namespace corvex::test {
namespace {

// Joins the contents of every entry whose name does not start with a dot, in whatever order
// readdir gives them. A directory that cannot be opened yields an empty string, which the test
// rejects before it searches the text.
std::string readLog() {
    std::string all;
    if (DIR* dir = ::opendir(CORVEX_TEST_LOG_DIR)) {
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream in(std::string(CORVEX_TEST_LOG_DIR) + "/" + e->d_name);
            std::stringstream s;
            s << in.rdbuf();
            all += s.str();
        }
        ::closedir(dir);
    }
    return all;
}

// Gives the last entry readdir returns that does not start with a dot, or an empty string if there
// is none. The result is only definite while the directory holds a single log file.
std::string logPath() {
    std::string path;
    if (DIR* dir = ::opendir(CORVEX_TEST_LOG_DIR)) {
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') path = std::string(CORVEX_TEST_LOG_DIR) + "/" + e->d_name;
        ::closedir(dir);
    }
    return path;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

TEST(LibraryLogTest, CallsAreFramedAndSecretsStayOut) {
    // A log left by an earlier run would add its own BEGIN and END lines and break the exact
    // counts below, so it goes before the library is loaded.
    for (const std::string& old : {logPath()})
        if (!old.empty()) ::unlink(old.c_str());
    {
        Pkcs11Module module(true);
        ASSERT_TRUE(module.loaded());
        CK_FUNCTION_LIST* f = module.functionList();
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);

        CK_UTF8CHAR pin[] = "482916";
        CK_UTF8CHAR label[32] = {};
        EXPECT_EQ(f->C_InitToken(1, pin, 0, label), CKR_ARGUMENTS_BAD);
        EXPECT_EQ(f->C_InitPIN(1, pin, 0), CKR_ARGUMENTS_BAD);
        // No session is opened in this test, and these return codes are ignored: only what the
        // calls leave in the log matters.
        f->C_Login(1, CKU_USER, pin, 6);
        f->C_SetPIN(1, pin, 6, pin, 6);
        auto verify = module.symbol<CK_C_VerifyCredential>("C_VerifyCredential");
        verify(1, 1, pin, 6, nullptr);

        CK_BYTE key[] = {0x4B, 0x45, 0x59, 0x31, 0x32, 0x33};
        CK_UTF8CHAR surname[] = "Mustermann";
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE attributes[] = {
            {CKA_VALUE, key, sizeof(key)},
            {CKA_PRIVATE_EXPONENT, key, sizeof(key)},
            {0xD1580012UL, pin, 6},                       // current credential value
            {0xD15807DFUL, surname, sizeof(surname) - 1},  // surname of the card holder
            {CKA_TOKEN, &yes, sizeof(yes)},
        };
        f->C_GetAttributeValue(1, 2, attributes, 5);
        f->C_CreateObject(1, attributes, 5, nullptr);
        f->C_FindObjectsInit(1, attributes, 5);
        CK_SLOT_ID slot = 0;
        // With a null list the call asks only for the number of slots, so slot serves here as the
        // count.
        f->C_GetSlotList(CK_TRUE, nullptr, &slot);
        EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
        // The library has to be unloaded before the log is read, since its last line is written at
        // unload.
        module.close();
    }

    const std::string log = readLog();
    // An empty log would pass every check for an absent secret.
    ASSERT_FALSE(log.empty());
    struct stat st {};
    ASSERT_EQ(::stat(logPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Text secrets are sought both as written and as hexadecimal bytes: 482916 would appear in a
    // dump as 343832393136.
    for (const char* secret : {"482916", "343832393136", "4B4559313233", "Mustermann", "4DB8146A93AEDC15C31C"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    // The harmless attribute keeps its value.
    EXPECT_NE(log.find("length = 1, value = 01"), std::string::npos);

    for (const char* name : {"C_Initialize", "C_InitToken", "C_Login", "C_SetPIN", "C_VerifyCredential",
                             "C_GetAttributeValue", "C_CreateObject", "C_FindObjectsInit", "C_GetSlotList",
                             "C_Finalize"}) {
        // The parenthesis ends the name, so a longer function name with the same beginning is not
        // counted.
        EXPECT_EQ(count(log, std::string("BEGIN ") + name + "("), 1) << name;
        EXPECT_EQ(count(log, std::string("END ") + name + " \tReturn value = "), 1) << name;
    }
    // A PIN pointer without a length: refused by the frame, with an END line only for C_InitToken.
    EXPECT_NE(log.find("END C_InitToken \tReturn value = CKR_ARGUMENTS_BAD"), std::string::npos);
    EXPECT_EQ(count(log, "BEGIN C_InitPIN("), 1);
    EXPECT_EQ(count(log, "END C_InitPIN "), 0);
    EXPECT_NE(log.find("BEGIN C_GetSlotList(TRUE, 0x"), std::string::npos);
    // Unload writes the last line.
    const std::string detach = "corvex-pkcs11 Library PROCESS DETACH";
    // Must stop the test on failure: the next line adds to this position, and npos would wrap
    // around to a small offset.
    ASSERT_NE(log.rfind(detach), std::string::npos);
    EXPECT_EQ(log.find_first_not_of("\r\n", log.rfind(detach) + detach.size()), std::string::npos);
}

}  // namespace
}  // namespace corvex::test
