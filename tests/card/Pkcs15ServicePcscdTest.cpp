// The PKCS#15 card of the bench through a real pcscd: served by the cardemu-vpcd program in the
// vpcd reader, recognised by the card analyser from its ATR, analysed by the PKCS#15 service over
// the reader's stack, and its user PIN verified.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "CardBench.h"
#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VpcdClient.h"
#include "chipcore/card/pkcs15service/PKCS15Service.h"
#include "chipcore/iso7816/SCardReader.h"
#include "chipcore/iso7816/analyser/CardAnalyser.h"

extern char** environ;

using namespace cardtest;
using namespace std::chrono_literals;
using cardemu::Pkcs15TestCard;
using cardemu::VpcdClient;

TEST(Pkcs15CardPcscd, ServedByTheProgramAndAnalysed) {
    const char* program = CORVEX_CARDEMU_VPCD;
    char card[] = "--card", kind[] = "pkcs15", hold[] = "--hold";
    char* argv[] = {const_cast<char*>(program), card, kind, hold, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
            VpcdClient::waitForCard(VpcdClient::kDefaultReader, false, 10s);
        }
    } stop{pid};
    ASSERT_TRUE(VpcdClient::waitForCard(VpcdClient::kDefaultReader, true, 10s)) << "no card in the vpcd reader";

    chipcore::iso7816::SCardReader reader(VpcdClient::kDefaultReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    EXPECT_EQ(hex(reader.getAtr().data()), hex(Pkcs15TestCard::kAtr));
    const auto model = chipcore::card::CardAnalyser::getCardModel(reader.getAtr(), false);
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->name, "Veritra V3 Device");
    EXPECT_EQ(model->aid, "A00000095E0100700A1000F100000100");
    {
        chipcore::iso7816::ResponseAggregationLayer aggregation(reader);
        chipcore::card::PKCS15Service service(&aggregation, chipcore::iso7816::Aid(Pkcs15TestCard::kAppletAid), {},
                                              chipcore::card::CardProfile::Generic);
        ASSERT_EQ(service.analyseCardContent(), 0u);
        EXPECT_EQ(service.getCardObjects()->getLabel(), "Corvex Test Card");
        auto& application = *service.getCardObjects()->getApplications().front();
        EXPECT_EQ(application.getPrivateKeys().size(), 2u);
        EXPECT_EQ(application.getCertificates().size(), 2u);
        auto* user = chipcore::datamodel::getUserPinCredential(&service.getCredentials());
        ASSERT_NE(user, nullptr);
        uint8_t tries = 0;
        EXPECT_EQ(service.authenticateCredential(user->getCredentialID(), secret(Pkcs15TestCard::kUserPin).get(), tries),
                  0u);
    }
    reader.disconnect(0);
}
