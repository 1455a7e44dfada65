// The framework's application on the kit's kernel (the session manager on
// the kit folder beside the program), made by RfInitialise. Windows run
// off-screen; modal loops have a time limit.
#ifndef QUARN_TESTS_FW_APP_FIXTURE_H
#define QUARN_TESTS_FW_APP_FIXTURE_H

#include <gtest/gtest.h>

#include "quarnfw/rfapp.h"
#include "quarnwincls.h"
#include "sesman/sesman_fixture.h"

class FwApplication : public SessionManagerTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(startKit(0));
        WnTestDialogRecordClear();
        WnTestSetDialogTimeLimit(5000);
        ASSERT_FALSE(RI_STATUS_FAILED(RfInitialise(6)));
        ASSERT_NE(RfApp(), nullptr);
        application = true;
    }
    void TearDown() override {
        WnTestSetDialogScript(nullptr, nullptr);
        WnTestSetDialogTimeLimit(0);
        if (application) RfTerminate();
        SessionManagerTest::TearDown();
    }

private:
    bool application = false;
};

// Waits (serving the window layer) until the condition holds or 5 s pass.
template <typename Condition>
bool fwWaitUntil(Condition condition) {
    auto ready = [](void *arg) { return (*static_cast<Condition *>(arg))() ? 1 : 0; };
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        WnWaitServing(ready, &condition, 10);
    }
    return condition();
}

#endif
