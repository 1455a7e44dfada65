// Entities on the clipboard: what a copy renders (entities gone by then
// left out with one warning, the clipboard emptied afterwards), cut and
// copy, headers, entities that may not be read, the references behind the
// clipboard, handle values resolved without being followed, the paste test,
// and payloads that are not well formed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfole.h"
#include "quarnwincls.h"

namespace oletest {

constexpr RtNat32 FLAG_WORD = 0x8009u;
constexpr RtNat32 CLEAR_READ_BITS = 0x80000049u;   // owner, group and others' read bits cleared
constexpr RtNat32 VAR_NAME = 0x8001u;

std::string nameOf(RtEntity *e) {
    RtData v{};
    if (!e || RI_STATUS_FAILED(RiEntityGetVariable(e, VAR_NAME, &v)) || !v.u.str) return "";
    std::string name = v.u.str;
    RiGStringDestroy(v.u.str);
    return name;
}

std::vector<RtEntity *> entitiesIn(RtEntityRef *list) {
    std::vector<RtEntity *> out;
    for (RtEntityRef *n = list; n; n = n->next) out.push_back(n->entity);
    return out;
}

// A kernel reference list of the entities, freed with the object.
struct KernelList {
    RtEntityRef *head = nullptr;
    explicit KernelList(const std::vector<RtEntity *> &entities) {
        for (auto e = entities.rbegin(); e != entities.rend(); ++e) head = RiEntityRefPrepend(head, *e);
    }
    ~KernelList() { RiEntityRefDestroy(head); }
    KernelList(const KernelList &) = delete;
    KernelList &operator=(const KernelList &) = delete;
};

// What a paste read: the entities (destroyed with the object), the handle
// values, the process and the window.
struct Pasted {
    std::vector<RtEntity *> entities;
    std::vector<uint64_t> handles;
    int process = -1;
    WnWindow window = nullptr;
    bool any = false;
    Pasted(bool headers) {
        RtEntityRef *handleList = nullptr;
        RtEntityRef *list = headers ? RfEntityPasteHeaders(&process, &handleList, &window)
                                    : RfEntityPaste(&process, &handleList, &window);
        any = list != nullptr;
        entities = entitiesIn(list);
        for (RtEntity *h : entitiesIn(handleList)) handles.push_back((uint64_t)(uintptr_t)h);
        RiEntityRefDestroy(list);
        RiEntityRefDestroy(handleList);
    }
    ~Pasted() {
        for (RtEntity *e : entities)
            if (e) RiEntityDestroy(e);
    }
    Pasted(const Pasted &) = delete;
    Pasted &operator=(const Pasted &) = delete;
};

uint64_t valueOf(RtEntity *e) { return (uint64_t)(uintptr_t)e; }

std::string catalogue(int id) {
    WcString text;
    RfGetNotifyResourceString(id, text);
    return (const char *)text;
}

// A host that keeps entity events from the framework: an entity destroyed
// meanwhile is gone without the framework hearing of it.
struct QuietHandler : RcCallBackHandler {
    int32_t SessionNotifyHandler(RtEntity *, uint32_t kind, int32_t, const char *, RtData *, va_list) override {
        return (kind & 0xFF) == 1 ? 0 : 7;
    }
};

class FwClipboard : public FwApplication {
protected:
    void SetUp() override {
        FwApplication::SetUp();
        for (const char *name : {"Oak", "Pine", "Ash"}) {
            RtEntity *m = RiEntityCreateMaterial(name, nullptr);
            ASSERT_NE(m, nullptr);
            materials.push_back(m);
        }
        WnTestSetMessageBoxAnswer(WN_IDOK);
    }
    void TearDown() override {
        if (RfApp()) RfApp()->SetCallBackHandler(nullptr);
        if (RfApp()) RfApp()->SetApplicationWindow(nullptr);
        appWindow.Detach();
        if (appHandle) WnDestroyWindow(appHandle);
        WnTestSetMessageBoxAnswer(0);
        for (RtEntity *m : materials)
            if (m) RiEntityDestroy(m);
        FwApplication::TearDown();
    }
    // A hidden window stands for the application window.
    void makeApplicationWindow() {
        appHandle = WnCreateWindow(0, "STATIC", "", WN_WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(appHandle, nullptr);
        ASSERT_TRUE(appWindow.Attach(appHandle));
        RfApp()->SetApplicationWindow(&appWindow);
    }
    static void serve() {
        fwWaitUntil([] { return false; });
    }
    std::vector<RtEntity *> materials;
    WcWnd appWindow;
    WnWindow appHandle = nullptr;
};

// Copying three entities of which the first is destroyed (unheard of by the
// framework) before the paste renders two entities and two handles (the
// writer's own values), shows one warning box and empties the clipboard
// once that rendering is over.
TEST_F(FwClipboard, EntitiesGoneByTheRenderingAreLeftOutWithOneWarning) {
    KernelList list(materials);
    ASSERT_EQ(RfEntityCopyToClipboard(list.head), 0u);
    ASSERT_EQ(RfClipboardHasEntities(), 1);
    QuietHandler quiet;
    RfApp()->SetCallBackHandler(&quiet);
    ASSERT_EQ(RiEntityDestroy(materials[0]), RI_OK);
    RfApp()->SetCallBackHandler(nullptr);
    materials[0] = nullptr;
    ASSERT_EQ(RfClipboardHasEntities(), 1);
    const int boxes = WnTestMessageBoxCount();
    {
        Pasted pasted(false);
        ASSERT_EQ(pasted.entities.size(), 2u);
        EXPECT_EQ(nameOf(pasted.entities[0]), "Pine");
        EXPECT_EQ(nameOf(pasted.entities[1]), "Ash");
        // New entities of this process; the handles name the originals.
        EXPECT_NE(pasted.entities[0], materials[1]);
        EXPECT_EQ(pasted.handles, (std::vector<uint64_t>{valueOf(materials[1]), valueOf(materials[2])}));
        EXPECT_EQ(pasted.process, (int)getpid());
        EXPECT_EQ(pasted.window, nullptr);
    }
    ASSERT_EQ(WnTestMessageBoxCount(), boxes + 1);
    WnMessageBoxRecord box{};
    ASSERT_TRUE(WnTestMessageBox(boxes, &box));
    EXPECT_EQ(std::string(box.text), catalogue(8153));
    EXPECT_EQ(std::string(box.caption), catalogue(8152));
    EXPECT_EQ(box.style & (WN_MB_ICONMASK | WN_MB_TASKMODAL), (uint32_t)(WN_MB_ICONWARNING | WN_MB_TASKMODAL));
    EXPECT_TRUE(fwWaitUntil([] { return RfClipboardHasEntities() == 0; }));
}

// An entity that may not be read is written as a null entity, its handle
// still; the header format writes headers of the same entities.
TEST_F(FwClipboard, UnreadableEntitiesAreNullButKeepTheirHandles) {
    KernelList list({materials[0], materials[1]});
    ASSERT_EQ(RfEntityCopyToClipboard(list.head), 0u);
    RtData clear{};
    clear.type = RI_TYPE_BITFIELD;
    clear.u.n32 = CLEAR_READ_BITS;
    ASSERT_EQ(RiEntitySetVariable(materials[0], FLAG_WORD, &clear), RI_OK);
    ASSERT_EQ(RfEntityHaveReadAccess(materials[0]), 0);
    const int boxes = WnTestMessageBoxCount();
    for (bool headers : {false, true}) {
        SCOPED_TRACE(headers);
        Pasted pasted(headers);
        ASSERT_EQ(pasted.entities.size(), 2u);
        EXPECT_EQ(pasted.entities[0], nullptr);
        EXPECT_EQ(nameOf(pasted.entities[1]), "Pine");
        EXPECT_EQ(pasted.handles, (std::vector<uint64_t>{valueOf(materials[0]), valueOf(materials[1])}));
    }
    EXPECT_EQ(WnTestMessageBoxCount(), boxes);
}

// A cut names the application window and is pending until the next copy,
// whose payload names no window.
TEST_F(FwClipboard, CopyAfterCutClearsThePendingCutAndNamesNoWindow) {
    makeApplicationWindow();
    KernelList list({materials[1]});
    ASSERT_NE(RfOleCutEntities(list.head), nullptr);
    EXPECT_EQ(RfOleIsCutPending(), 1);
    {
        Pasted pasted(true);
        ASSERT_EQ(pasted.entities.size(), 1u);
        EXPECT_EQ(pasted.window, appHandle);
    }
    ASSERT_EQ(RfEntityCopyToClipboard(list.head), 0u);
    EXPECT_EQ(RfOleIsCutPending(), 0);
    Pasted pasted(true);
    ASSERT_EQ(pasted.entities.size(), 1u);
    EXPECT_EQ(pasted.window, nullptr);
}

// The references behind the clipboard: the entities they stand for are
// found, deleting one empties the clipboard, handle values are resolved
// among them (foreign values are left out) and a completed move destroys
// the entity at its index.
TEST_F(FwClipboard, ClipboardReferencesFindResolveAndDestroyTheirEntities) {
    KernelList list({materials[0], materials[1]});
    ASSERT_EQ(RfEntityCopyToClipboard(list.head), 0u);
    WnWindow w = RfOleClipboardWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(RfOleClipboardHasEntity(materials[1], w), 1);
    EXPECT_EQ(RfOleClipboardHasEntity(materials[2], w), 0);
    EXPECT_EQ(RfOleClipboardHasEntity(nullptr, w), 0);

    std::vector<RtEntity *> values = {(RtEntity *)(uintptr_t)0x12345678u, materials[1], materials[0]};
    KernelList handles(values);
    for (RtEntityRef *candidates : {(RtEntityRef *)nullptr, list.head}) {
        RtEntityRef *found = RfOleResolveHandles(handles.head, candidates);
        EXPECT_EQ(entitiesIn(found), (std::vector<RtEntity *>{materials[1], materials[0]}));
        RiEntityRefDestroy(found);
    }

    // Deleting an entity that is on the clipboard empties it.
    RfApp()->DeleteEntity(materials[2], "Ash");
    EXPECT_EQ(RfClipboardHasEntities(), 1);
    RfApp()->DeleteEntity(materials[0], "Oak");
    EXPECT_EQ(RfClipboardHasEntities(), 0);

    // A move completed elsewhere destroys the entity at its index among the
    // usable references (which the framework then hears of: the clipboard
    // that names it is emptied).
    ASSERT_EQ(RfEntityCopyToClipboard(list.head), 0u);
    EXPECT_EQ(RfOleDestroyClipboardEntity(5), 0u);
    EXPECT_EQ(RfOleDestroyClipboardEntity(-1), 0u);
    EXPECT_EQ(RfClipboardHasEntities(), 1);
    ASSERT_EQ(RfOleDestroyClipboardEntity(1), 0u);
    RtData name{};
    EXPECT_NE(RiEntityGetVariable(materials[1], VAR_NAME, &name) & 0x2u, 0u);
    materials[1] = nullptr;
    EXPECT_EQ(nameOf(materials[0]), "Oak");
    EXPECT_EQ(RfClipboardHasEntities(), 0);
}

}   // namespace oletest
