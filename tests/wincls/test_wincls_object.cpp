// Run-time classes: kinds, names, creation by class and by name.
#include <gtest/gtest.h>

#include <memory>

#include "quarnwincls.h"

namespace objtest {

// Checks run-time class information on a small chain declared here: a shape class that is known
// but not creatable, and a circle class derived from it that is both. One test compares IsKindOf
// answers with a table, reads the class record and tries checked downcasts. The other makes
// objects from a name or from a class record and looks at the class that each new object reports.
class WinclsShape : public WcObject {
    WC_DECLARE_DYNAMIC(WinclsShape)
};
class WinclsCircle : public WinclsShape {
    WC_DECLARE_DYNCREATE(WinclsCircle)
};
WC_IMPLEMENT_DYNAMIC(WinclsShape, WcObject)
WC_IMPLEMENT_DYNCREATE(WinclsCircle, WinclsShape)

TEST(WinclsObject, KindsFollowTheClassChain) {
    WinclsShape shape;
    WinclsCircle circle;
    WcWnd wnd;
    WcWinThread thread;
    struct Case { const WcObject *object; const WcRuntimeClass *cls; bool kind; } cases[] = {
        {&circle, WC_RUNTIME_CLASS(WinclsCircle), true},
        {&circle, WC_RUNTIME_CLASS(WinclsShape), true},
        {&circle, WC_RUNTIME_CLASS(WcObject), true},
        {&shape, WC_RUNTIME_CLASS(WinclsCircle), false},
        {&wnd, WC_RUNTIME_CLASS(WcCmdTarget), true},
        {&wnd, WC_RUNTIME_CLASS(WinclsShape), false},
        {&thread, WC_RUNTIME_CLASS(WcCmdTarget), true},
        {&thread, WC_RUNTIME_CLASS(WcWnd), false},
        {&circle, nullptr, false},
    };
    // The last row passes a null class, which must answer false, so the failure text tests c.cls
    // before reading its name.
    for (const Case &c : cases)
        EXPECT_EQ(c.object->IsKindOf(c.cls), c.kind)
            << c.object->GetRuntimeClass()->m_lpszClassName << " of " << (c.cls ? c.cls->m_lpszClassName : "null");
    EXPECT_STREQ(circle.GetRuntimeClass()->m_lpszClassName, "WinclsCircle");
    EXPECT_EQ(circle.GetRuntimeClass()->GetBaseClass(), WC_RUNTIME_CLASS(WinclsShape));
    EXPECT_EQ(circle.GetRuntimeClass()->m_nObjectSize, (int)sizeof(WinclsCircle));
    // The downcasts start from a base pointer, so the answer depends on the object's run-time
    // class: the circle passes as a WinclsShape and gives null for WcWnd.
    WcObject *asObject = &circle;
    EXPECT_EQ(WC_DYNAMIC_DOWNCAST(WinclsShape, asObject), &circle);
    EXPECT_EQ(WC_DYNAMIC_DOWNCAST(WcWnd, asObject), nullptr);
}

TEST(WinclsObject, CreatableClassesAreMadeByClassAndByName) {
    struct Case { const char *name; const WcRuntimeClass *made; } cases[] = {
        {"WinclsCircle", WC_RUNTIME_CLASS(WinclsCircle)},
        {"WcWnd", WC_RUNTIME_CLASS(WcWnd)},
        {"WinclsShape", nullptr},   // known, not creatable
        {"WinclsSquare", nullptr},  // unknown
        {nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // The caller owns what CreateObject makes. Names that are null, unknown or not creatable
        // give a null pointer, so made is tested before its class is read.
        std::unique_ptr<WcObject> made(WcRuntimeClass::CreateObject(c.name));
        EXPECT_EQ(made ? made->GetRuntimeClass() : nullptr, c.made) << (c.name ? c.name : "null");
    }
    // Lookup is separate from creation: the same name that made no object above still finds its
    // class record.
    EXPECT_EQ(WcRuntimeClass::FromName("WinclsShape"), WC_RUNTIME_CLASS(WinclsShape));
    std::unique_ptr<WcObject> byClass(WC_RUNTIME_CLASS(WinclsCircle)->CreateObject());
    EXPECT_TRUE(byClass && byClass->IsKindOf(WC_RUNTIME_CLASS(WinclsShape)));
}

}   // namespace objtest
