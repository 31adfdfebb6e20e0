// Worker tasks: the event protocol of a run, the setters' edges, chaining, and the end event
// that always comes (a body that throws, a thread that does not start); the eight token tasks
// over the fake module.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "manager/Containers.h"
#include "manager/Settings.h"
#include "manager/SlotsManager.h"
#include "manager/TokenTasks.h"
#include "tests/manager/ManagerTestSupport.h"
#include "tests/manager/TaskRecorder.h"

namespace corvex::manager {
namespace {

using test::Fake;
using test::SeenEvent;
using test::TaskRecorder;

class Scripted : public Task {
public:
    explicit Scripted(std::function<void(Scripted&)> body) : m_body(std::move(body)) {}
    void error(const wxString& text) { _ErrorMessage(text); }
    using Task::TaskStart;

protected:
    ExitCode TaskStart() override {
        m_body(*this);
        // Seven differs from the recorder's initial -1 and from the null that the token tasks
        // return, so a match shows that this very value came back through Wait.
        return reinterpret_cast<ExitCode>(7);
    }

private:
    std::function<void(Scripted&)> m_body;
};

TEST(Task, EventSequencesOfTheSetters) {
    const struct Case {
        const char* name;
        std::function<void(Scripted&)> body;
        std::vector<SeenEvent> events;
    } cases[] = {
        {"nothing set", [](Scripted&) {}, {{"START", -1, ""}, {"PROGRESS", 100, ""}, {"END", -1, ""}}},
        {"progress clamped and repeated",
         [](Scripted& t) {
             // Only one of the four calls shows: 0 is the starting value, -5 is clamped to 0, 150
             // is clamped to 100 and reported, and the last 100 changes nothing. The 100 due at
             // the end of the run is silent too, being reached already.
             t.SetProgress(0);
             t.SetProgress(-5);
             t.SetProgress(150);
             t.SetProgress(100);
         },
         {{"START", -1, ""}, {"PROGRESS", 100, ""}, {"END", -1, ""}}},
        {"status once, then progress",
         [](Scripted& t) {
             // The first call reports the new text at progress 0, the equal second one is silent.
             // Progress 40 is sent with text "a", the error leaves both values alone, and "b" goes
             // out with 40 still in place. The body stops there, so the run itself adds the final
             // 100.
             t.SetStatus("a");
             t.SetStatus("a");
             t.SetProgress(40);
             t.error("bad");
             t.SetStatus("b");
         },
         {{"START", -1, ""},
          {"PROGRESS", 0, "a"},
          {"PROGRESS", 40, "a"},
          {"ERROR", -1, "bad"},
          {"PROGRESS", 40, "b"},
          {"PROGRESS", 100, "b"},
          {"END", -1, ""}}},
    };
    for (const Case& c : cases) {
        TaskRecorder recorder;
        Scripted task(c.body);
        ASSERT_EQ(recorder.run(task), wxTHREAD_NO_ERROR) << c.name;
        EXPECT_EQ(recorder.events, c.events) << c.name;
        EXPECT_EQ(recorder.exitCode, reinterpret_cast<wxThread::ExitCode>(7)) << c.name;
        EXPECT_TRUE(task.hasEnded());
        EXPECT_TRUE(task.isModal());
        EXPECT_EQ(task.GetProgress(), 100);
    }
}

// Chain runs the inner body as part of the outer run: its status reaches the outer's recorder, but
// no second START or END appears. The closing PROGRESS has an empty text because "inner" was set
// on the inner task, and the outer one never got a status of its own.
TEST(Task, ChainedBodiesReportToTheFirstTasksHandler) {
    TaskRecorder recorder;
    test::initialiseWx();
    Scripted inner([](Scripted& t) { t.SetStatus("inner"); });
    Scripted outer([&](Scripted& t) { inner.Chain(&t); });
    ASSERT_EQ(recorder.run(outer), wxTHREAD_NO_ERROR);
    EXPECT_EQ(recorder.events,
              (std::vector<SeenEvent>{
                  {"START", -1, ""}, {"PROGRESS", 0, "inner"}, {"PROGRESS", 100, ""}, {"END", -1, ""}}));
    // Only the outer task went through Start, so the inner one does not count as ended although
    // its body has run.
    EXPECT_FALSE(inner.hasEnded());
}

// An object whose removal throws, as a failing layer below might.
class Throwing : public CryptoObject {
public:
    std::string getLabel() const override { return ""; }
    bool isModifiable() const override { return true; }
    std::vector<unsigned char> getValue() override { return {}; }
    CK_RV modifyLabel(const std::string&) override { throw std::bad_alloc(); }
    CK_RV remove() override { throw std::runtime_error("card gone"); }
};

class NoThread : public DeleteObjectTask {
public:
    using DeleteObjectTask::DeleteObjectTask;

protected:
    // Reports failure without creating a thread; the recorder's run then skips Wait and only
    // delivers the queued events.
    wxThreadError RunThread() override { return wxTHREAD_NO_RESOURCE; }
};

class TokenTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::initialiseWx();
        // The fake is a single shared object, so it is reset before the slot is added and the
        // manager loads the module.
        fake.fake_reset();
        fake.fake_add_slot(1, "Reader One", CK_TRUE);
        manager = std::make_unique<SlotsManager>(&settings);
        ASSERT_TRUE(manager->initialize(CORVEX_MANAGER_FAKE_MODULE));
        slot = manager->getSlots().front();
        ASSERT_EQ(slot->login(secretOf("1234")), CKR_OK);
    }
    Fake& fake = Fake::get();
    Settings settings;
    std::unique_ptr<SlotsManager> manager;
    Slot* slot = nullptr;
    // A marker that none of the expected return codes equals: finding it afterwards means that the
    // task wrote no result.
    unsigned long result = 0x12345;
};

TEST_F(TokenTaskTest, AThrowingBodyAndAThreadThatDoesNotStartStillEnd) {
    Throwing object;
    {
        TaskRecorder recorder;
        DeleteObjectTask task(slot, &object, &result);
        ASSERT_EQ(recorder.run(task), wxTHREAD_NO_ERROR);
        EXPECT_EQ(recorder.events, TaskRecorder::operation("Removing object..."));
        EXPECT_EQ(result, CKR_GENERAL_ERROR);
    }
    {
        // Without the marker put back, the CKR_GENERAL_ERROR left by the block above would satisfy
        // the check below even if this task wrote nothing.
        result = 0x12345;
        TaskRecorder recorder;
        ModifyLabelTask task("x", &object, &result);
        ASSERT_EQ(recorder.run(task), wxTHREAD_NO_ERROR);
        EXPECT_EQ(recorder.events.back().kind, "END");
        EXPECT_EQ(result, CKR_GENERAL_ERROR);
    }
    {
        result = 0x12345;
        TaskRecorder recorder;
        NoThread task(slot, &object, &result);
        EXPECT_EQ(recorder.run(task), wxTHREAD_NO_RESOURCE);
        // START is missing because the body never began, yet progress 100, END and an error result
        // still arrive, so whoever waits for END is not left hanging.
        EXPECT_EQ(recorder.events, (std::vector<SeenEvent>{{"PROGRESS", 100, ""}, {"END", -1, ""}}));
        EXPECT_EQ(result, CKR_GENERAL_ERROR);
        EXPECT_TRUE(task.hasEnded());
        EXPECT_FALSE(task.hasStarted());
    }
}

TEST_F(TokenTaskTest, EveryTaskRunsItsOperationBetweenStartAndEnd) {
    CK_OBJECT_CLASS data = CKO_DATA;
    const std::string label = "old";
    CK_ATTRIBUTE a[] = {{CKA_CLASS, &data, sizeof(data)},
                        {CKA_LABEL, const_cast<char*>(label.data()), label.size()}};
    const CK_OBJECT_HANDLE h = fake.fake_add_object(1, a, 2);
    // The object was put into the fake directly; the search makes the slot list it, so that at(h)
    // below finds it.
    ASSERT_EQ(slot->searchObjects(false), CKR_OK);
    PKCS11Object* object = slot->getDataObjects().at(h).get();
    chipcore::crypto::Pkcs12 p12(test::readFile(test::dataPath("containers/rsa-chain.p12")));
    ASSERT_TRUE(p12.parse(secretOf("test")));
    std::vector<unsigned char> random, challenge(8);
    const char* newLabel = "renamed";

    struct Case {
        const char* text;
        std::unique_ptr<Task> task;
        CK_RV rv;
    };
    // Filled one by one because an initialiser list would copy its elements, and a Case with a
    // unique_ptr cannot be copied. The order matters: the rename and the removal share one object,
    // so the removal has to come later.
    std::vector<Case> cases;
    cases.push_back(
        {"Modifying label...", std::make_unique<ModifyLabelTask>(newLabel, object, &result), CKR_OK});
    cases.push_back(
        {"Generating key...", std::make_unique<GenerateKeyTask>(slot, "P-256", false, &result), CKR_OK});
    cases.push_back({"Generating key...", std::make_unique<GenerateKeyTask>(slot, "P-999", false, &result),
                     CKR_ATTRIBUTE_TYPE_INVALID});
    cases.push_back({"Generating random...",
                     std::make_unique<GenerateAuthenticationChallengeTask>(slot, 3, &challenge, &result),
                     CKR_OK});
    cases.push_back({"Importing key...",
                     std::make_unique<ImportKeyTask>(slot, p12.getKey(), p12.getCertificate(), &result),
                     CKR_OK});
    cases.push_back(
        {"Importing certificate...",
         std::make_unique<ImportCertificateTask>(slot, p12.getCaCertificates()->front().get(), &result),
         CKR_OK});
    cases.push_back(
        {"Generating random...", std::make_unique<GenerateRandomTask>(slot, &random, &result), CKR_OK});
    cases.push_back(
        {"Removing object...", std::make_unique<DeleteObjectTask>(slot, object, &result), CKR_OK});
    cases.push_back({"Initializing token...",
                     std::make_unique<InitTokenTask>(slot, secretOf("wrong"), "Label", &result),
                     CKR_PIN_INCORRECT});
    cases.push_back({"Initializing token...",
                     std::make_unique<InitTokenTask>(slot, secretOf("87654321"), "Label", &result), CKR_OK});
    for (Case& c : cases) {
        result = 0x12345;
        TaskRecorder recorder;
        ASSERT_EQ(recorder.run(*c.task), wxTHREAD_NO_ERROR) << c.text;
        EXPECT_EQ(recorder.events, TaskRecorder::operation(c.text)) << c.text;
        // Null even for the cases that fail: a failed operation is told through the result, not
        // through the thread's exit code.
        EXPECT_EQ(recorder.exitCode, nullptr) << c.text;
        EXPECT_EQ(result, c.rv) << c.text;
    }
    EXPECT_EQ(random.size(), 8u);
    EXPECT_EQ(challenge.size(), 8u);
    const std::string calls = fake.calls();
    EXPECT_NE(calls.find("C_GetAuthenticationChallenge 3 8"), std::string::npos);
    EXPECT_NE(calls.find("C_InitToken label=[Label"), std::string::npos);
}

TEST_F(TokenTaskTest, ImportKeyWithoutAKeyOrAfterAFailedKey) {
    chipcore::crypto::Pkcs12 p12(test::readFile(test::dataPath("containers/rsa-chain.p12")));
    ASSERT_TRUE(p12.parse(secretOf("test")));
    {
        TaskRecorder recorder;
        ImportKeyTask task(slot, nullptr, p12.getCertificate(), &result);
        ASSERT_EQ(recorder.run(task), wxTHREAD_NO_ERROR);
        // With a null key the task sets no status and leaves the result at its marker, so only the
        // bare frame of a run is seen.
        EXPECT_EQ(recorder.events,
                  (std::vector<SeenEvent>{{"START", -1, ""}, {"PROGRESS", 100, ""}, {"END", -1, ""}}));
        EXPECT_EQ(result, 0x12345u);
    }
    // The result still holds the marker here, so the code checked below can only come from this
    // second run.
    fake.fake_fail("C_CreateObject", CKR_DEVICE_MEMORY, 1);
    TaskRecorder recorder;
    ImportKeyTask task(slot, p12.getKey(), p12.getCertificate(), &result);
    ASSERT_EQ(recorder.run(task), wxTHREAD_NO_ERROR);
    EXPECT_EQ(result, CKR_DEVICE_MEMORY);
    EXPECT_EQ(fake.calls().find("C_CreateObject"), std::string::npos);  // no certificate after the key failed
}

}  // namespace
}  // namespace corvex::manager
