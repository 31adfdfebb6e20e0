// A library process of its own that stays logged in while another one logs out: loads the built
// library, logs the user in on the first token of the reader that signs, signs once and prints
// "ready"; then each line "sign" signs again and prints "signed <rv>" (hexadecimal), each line
// "setpin OLD NEW" changes the PIN of whoever is logged in (the log-in kept) and prints
// "setpin <rv>", "logout" and "loginso SECRET" log out and log the security officer in (each
// prints its name and <rv>), and "quit" or the end of input logs out and finalises.
// "threadless" initialises the library with
// CKF_LIBRARY_CANT_CREATE_OS_THREADS: it sees no card come or go while it makes no call.
//
//   pkcs11-login-holder READER PIN [threadless]
#include <dlfcn.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "pkcs11-library/SigningToken.h"

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "threadless")) {
        std::fprintf(stderr, "usage: pkcs11-login-holder READER PIN [threadless]\n");
        return 2;
    }
    CK_C_INITIALIZE_ARGS threadless = {nullptr, nullptr, nullptr, nullptr,
                                       CKF_LIBRARY_CANT_CREATE_OS_THREADS | CKF_OS_LOCKING_OK, nullptr};
    const std::string reader = argv[1], pin = argv[2];
    void* library = ::dlopen(CORVEX_PKCS11_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    auto get = library ? reinterpret_cast<CK_C_GetFunctionList>(::dlsym(library, "C_GetFunctionList")) : nullptr;
    CK_FUNCTION_LIST* f = nullptr;
    if (!get || get(&f) != CKR_OK || f->C_Initialize(argc == 4 ? &threadless : nullptr) != CKR_OK) {
        std::printf("error library\n");
        return 1;
    }
    corvex::test::SigningToken token;
    bool found = false;
    for (CK_SLOT_ID slot : corvex::test::readerTokens(f, reader))
        if ((found = corvex::test::openSigning(f, slot, pin, token))) break;
    const CK_RV first = found ? corvex::test::signOnce(f, token, pin) : CKR_GENERAL_ERROR;
    if (first != CKR_OK) {
        std::printf("error sign 0x%lX\n", static_cast<unsigned long>(first));
        f->C_Finalize(nullptr);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        if (line.rfind("setpin ", 0) == 0) {
            std::istringstream words(line.substr(7));
            std::string old, next;
            words >> old >> next;
            const CK_RV rv =
                f->C_SetPIN(token.session, reinterpret_cast<CK_UTF8CHAR*>(old.data()), old.size(),
                            reinterpret_cast<CK_UTF8CHAR*>(next.data()), next.size());
            std::printf("setpin 0x%lX\n", static_cast<unsigned long>(rv));
            std::fflush(stdout);
            continue;
        }
        std::istringstream words(line);
        std::string command, secret;
        words >> command >> secret;
        if (command == "logout" || command == "loginso") {
            auto* text = reinterpret_cast<CK_UTF8CHAR*>(secret.data());
            const CK_RV rv = command == "logout" ? f->C_Logout(token.session)
                                                 : f->C_Login(token.session, CKU_SO, text, secret.size());
            std::printf("%s 0x%lX\n", command.c_str(), static_cast<unsigned long>(rv));
            std::fflush(stdout);
            continue;
        }
        if (line != "sign") continue;
        std::printf("signed 0x%lX\n", static_cast<unsigned long>(corvex::test::signOnce(f, token, pin)));
        std::fflush(stdout);
    }
    f->C_Logout(token.session);
    f->C_Finalize(nullptr);
    return 0;
}
