// The application layer on the framework's application and the kit's
// kernel: one RcExApp for the test, deleted after the framework stopped (as
// a host does at shut-down), with a helper that builds a session with a
// plate and boxes to drop on, select and render.
#ifndef QUARN_TESTS_APP_APP_FIXTURE_H
#define QUARN_TESTS_APP_APP_FIXTURE_H

#include <gtest/gtest.h>

#include "fw/fw_app_fixture.h"
#include "quarnfw/rcexapp.h"

class AppTest : public FwApplication {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        app = new RcExApp();
        ASSERT_NE(app, nullptr);
    }
    void TearDown() override {
        FwApplication::TearDown();
        delete app;
        app = nullptr;
    }

    RcExApp *app = nullptr;
};

#endif
