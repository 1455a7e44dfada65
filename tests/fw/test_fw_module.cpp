// The library's module instance and the resource guard of its exported
// operations: the instance is set once (at load), and a guard makes it the
// current resource handle for its scope only, also when the scope is left
// by an exception, and for nested guards in reverse order.
#include <gtest/gtest.h>

#include <stdexcept>

#include "quarnfw/rfmodule.h"
#include "quarnwincls.h"

namespace {

WnInstance fwTextModule(const char *text) { return WnLoadResourceModuleFromText(text, (size_t)-1, nullptr, nullptr); }

} // namespace

TEST(FwModule, TheLibrarySetsItsInstanceAtLoadAndASecondSetIsRefused) {
    WnInstance own = RfGetHINSTANCE();
    ASSERT_NE(own, nullptr);
    WnInstance other = fwTextModule("string 1 \"other\"\n");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(RfSetHINSTANCE(other), 16u);
    EXPECT_EQ(RfSetHINSTANCE(nullptr), 16u);
    EXPECT_EQ(RfGetHINSTANCE(), own);
    WnFreeResourceModule(other);
}

TEST(FwModule, AGuardMakesTheLibrarysResourcesCurrentForItsScopeOnly) {
    WnInstance own = RfGetHINSTANCE();
    ASSERT_NE(own, nullptr);
    WnInstance host = fwTextModule("string 7 \"the host's\"\n");
    ASSERT_NE(host, nullptr);
    WcSetResourceHandle(host);
    struct Case {
        const char *what;
        bool nested, throws;
    } cases[] = {{"plain", false, false}, {"nested", true, false}, {"left by an exception", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            RcResourceGuard guard;
            EXPECT_EQ(WcGetResourceHandle(), own);
            EXPECT_EQ(WnGetResourceHandle(), own);
            if (c.nested) {
                WcSetResourceHandle(host); // an inner call of the host's
                {
                    RcResourceGuard inner;
                    EXPECT_EQ(WcGetResourceHandle(), own);
                }
                EXPECT_EQ(WcGetResourceHandle(), host);
            }
            if (c.throws) throw std::runtime_error("failed");
        } catch (const std::runtime_error &) {
        }
        EXPECT_EQ(WcGetResourceHandle(), host);
        EXPECT_EQ(WnGetResourceHandle(), host);
    }
    // The host's strings are found first outside a guard.
    char text[32] = {};
    EXPECT_GT(WnLoadString(nullptr, 7, text, sizeof text), 0);
    EXPECT_STREQ(text, "the host's");
    WcSetResourceHandle(nullptr);
    WnFreeResourceModule(host);
}
