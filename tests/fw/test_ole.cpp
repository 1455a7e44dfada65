// Entities on the clipboard: what a copy renders (entities gone by then
// left out with one warning, the clipboard emptied afterwards), cut and
// copy, headers, entities that may not be read, the references behind the
// clipboard, handle values resolved without being followed, the paste test,
// and payloads that are not well formed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "quarn/riiomgr.h"
#include "quarn/rismaio.h"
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

// Waits as a message loop does: posted messages are dispatched too.
template <typename Condition> bool pumpUntil(Condition condition) {
    return fwWaitUntil([&] {
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
            WnTranslateMessage(&m);
            WnDispatchMessage(&m);
        }
        return condition();
    });
}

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
        // Emptied after the rendering, by the message loop.
        EXPECT_EQ(RfClipboardHasEntities(), 1);
        EXPECT_TRUE(pumpUntil([] { return RfClipboardHasEntities() == 0; }));
    }
    ASSERT_EQ(WnTestMessageBoxCount(), boxes + 1);
    WnMessageBoxRecord box{};
    ASSERT_TRUE(WnTestMessageBox(boxes, &box));
    EXPECT_EQ(std::string(box.text), catalogue(8153));
    EXPECT_EQ(std::string(box.caption), catalogue(8152));
    EXPECT_EQ(box.style & (WN_MB_ICONMASK | WN_MB_TASKMODAL), (uint32_t)(WN_MB_ICONWARNING | WN_MB_TASKMODAL));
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

// Sets a control for the scope (an enumeration value).
struct EnumControl {
    RtControlId id;
    RtData saved{};
    EnumControl(RtControlId control, RtNat32 value) : id(control) {
        RiControlGet(id, &saved);
        RtData d{};
        d.type = RI_TYPE_ENUM;
        d.u.n32 = value;
        EXPECT_EQ(RiControlSet(id, &d), 0u) << std::hex << id;
    }
    ~EnumControl() { RiControlSet(id, &saved); }
};

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The archive form written as text: well-formed XML; entities as Entity or
// EntityHeader elements by the object's header field, one that may not be
// read as a null element of that type, a handle block of both words for
// every entity, the window's high word after its low word.
TEST_F(FwClipboard, TextArchiveHoldsEntityOrHeaderElementsAndEveryHandle) {
    RtData clear{};
    clear.type = RI_TYPE_BITFIELD;
    clear.u.n32 = CLEAR_READ_BITS;
    ASSERT_EQ(RiEntitySetVariable(materials[0], FLAG_WORD, &clear), RI_OK);
    KernelList list({materials[0], materials[1]});
    const bool haveLint = std::system("command -v xmllint >/dev/null 2>&1") == 0;
    for (int header : {0, 1}) {
        SCOPED_TRACE(header);
        RcObject object;
        object.m_entities = list.head;
        object.m_header = header;
        object.m_processId = 4321;
        object.m_windowToWrite = (WnWindow)(uintptr_t)0x0000000500000007ull;
        char path[] = "/tmp/fwoleXXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        {
            EnumControl archives(RI_CONTROL_IOM_STREAM_KIND, RI_IOM_KIND_ARCHIVES);
            EnumControl text(RI_CONTROL_SMA_STREAM_KIND, 1);
            FILE *f = std::fopen(path, "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_WRITE), 0u);
            RtObjectRecord record{};
            record.type = RF_OBJECT_FWOBJECT;
            record.value.ptr = &object;
            EXPECT_EQ(RiObjectWrite(f, &record), 0u);
            EXPECT_EQ(RiObjectClose(f), 0u);
            std::fclose(f);
        }
        std::ifstream in(path);
        const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(occurrences(xml, "<FWObject"), 1u) << xml;
        EXPECT_NE(xml.find("pid=\"4321\""), std::string::npos);
        EXPECT_NE(xml.find("hwnd=\"7\""), std::string::npos);
        EXPECT_NE(xml.find("hwnd_high=\"5\""), std::string::npos);
        EXPECT_EQ(occurrences(xml, "<EntityHeader"), header ? 1u : 0u) << xml;
        EXPECT_EQ(occurrences(xml, "<Entity\n"), header ? 0u : 1u) << xml;
        EXPECT_EQ(occurrences(xml, "<Null"), 1u);
        EXPECT_EQ(occurrences(xml, "<GenPtr64"), 2u);
        const uint64_t pine = (uint64_t)(uintptr_t)materials[1];
        EXPECT_NE(xml.find("low=\"" + std::to_string((uint32_t)pine) + "\""), std::string::npos);
        EXPECT_NE(xml.find("high=\"" + std::to_string((uint32_t)(pine >> 32)) + "\""), std::string::npos);
        if (haveLint) {
            const std::string command = std::string("xmllint --noout '") + path + "'";
            EXPECT_EQ(std::system(command.c_str()), 0) << xml;
        }
        std::remove(path);
    }
    if (!haveLint) GTEST_SKIP() << "xmllint is not installed (package libxml2-utils): the XML check is skipped";
}

// A data object offering the bytes under the object format.
struct OfferedBytes {
    WcOleDataObject data;
    explicit OfferedBytes(const std::vector<uint8_t> &bytes) {
        WnDataObject d = WnDataObjectCreate();
        WnGlobal g = WnGlobalAlloc(WN_GMEM_MOVEABLE, bytes.size());
        if (!bytes.empty()) {
            std::memcpy(WnGlobalLock(g), bytes.data(), bytes.size());
            WnGlobalUnlock(g);
        }
        WnDataObjectSet(d, WnRegisterClipboardFormat(RF_CF_SMA_OBJECT), g);
        data.Attach(d, true);
    }
};

std::vector<uint8_t> bytesOf(WnStream stream) {
    WnGlobal g = WnStreamGetGlobal(stream);
    const size_t n = WnGlobalSize(g);
    const auto *p = (const uint8_t *)WnGlobalLock(g);
    std::vector<uint8_t> out(p, p + n);
    WnGlobalUnlock(g);
    return out;
}

void putWord(std::vector<uint8_t> &bytes, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back((uint8_t)(v >> (8 * i)));
}

// Payloads that are cut short, lie about their counts or sizes, or are
// garbled are refused (0, nothing read, nothing left over); a good one
// reads back.
TEST_F(FwClipboard, PayloadsThatAreNotWellFormedAreRefused) {
    KernelList list({materials[1], materials[2]});
    WcObList objects;
    ASSERT_EQ(RfOleMakeObjectList(objects, list.head, 0, nullptr), 0u);
    WnStream stream = RfOleWriteObjects(objects, RF_CF_SMA_OBJECT);
    ASSERT_NE(stream, nullptr);
    const std::vector<uint8_t> good = bytesOf(stream);
    WnStreamRelease(stream);
    while (!objects.IsEmpty()) delete objects.RemoveHead();
    // The count (4 bytes), the class tag, schema, name ("RcObject"), then
    // the object's byte count.
    const size_t sizeAt = 4 + 2 + 2 + 2 + 8;
    ASSERT_GT(good.size(), sizeAt + 4);

    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int answer;
    };
    std::vector<Case> cases;
    cases.push_back({"the good payload", good, 1});
    cases.push_back({"nothing", {}, 0});
    cases.push_back({"a count and nothing else", {3, 0, 0, 0}, 0});
    std::vector<uint8_t> manyObjects = good;
    manyObjects[0] = manyObjects[1] = manyObjects[2] = 0xFF;
    manyObjects[3] = 0x7F;
    cases.push_back({"a count far beyond the objects", manyObjects, 0});
    for (uint32_t size : {0u, 0xFFFFFFFFu, 0x7FFFFFF0u, 100000u}) {
        std::vector<uint8_t> b(good.begin(), good.begin() + (long)sizeAt);
        putWord(b, size);
        b.insert(b.end(), good.begin() + (long)sizeAt + 4, good.end());
        cases.push_back({"a byte count that lies", b, 0});
    }
    for (size_t cut : {good.size() / 2, good.size() - 1, sizeAt + 40})
        cases.push_back({"cut short", std::vector<uint8_t>(good.begin(), good.begin() + (long)cut), 0});
    for (size_t at : {sizeAt + 4, sizeAt + 4 + 5, sizeAt + 4 + 64, good.size() - 8}) {
        std::vector<uint8_t> b = good;
        b[at] ^= 0x5A;
        cases.push_back({"garbled", b, -1});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(c.bytes.size());
        OfferedBytes offered(c.bytes);
        WcObList read;
        const int answer = RfOleReadObjects(read, &offered.data, RF_CF_SMA_OBJECT);
        if (c.answer >= 0) EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(read.GetCount(), answer ? 1 : 0);
        int process = 0;
        RtEntityRef *handles = nullptr;
        WnWindow window = nullptr;
        RtEntityRef *entities = RfOleTakeObjectResults(read, &process, &handles, &window);
        if (c.answer == 1) {
            EXPECT_EQ(entitiesIn(entities).size(), 2u);
            EXPECT_EQ(entitiesIn(handles).size(), 2u);
        }
        for (RtEntity *e : entitiesIn(entities))
            if (e) RiEntityDestroy(e);
        RiEntityRefDestroy(entities);
        RiEntityRefDestroy(handles);
        while (!read.IsEmpty()) RfOleDeleteFirstObject(read);
    }
}

// A window of the list control's class (the entity views' kind of window).
WnResult listProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) { return WnDefWindowProc(w, m, wp, lp); }

// Paste is offered to an edit control for text unless it is read-only, and
// to a list or tree control for entities the session manager would attach
// under the target; the edit commands go to a focused edit control only.
TEST_F(FwClipboard, PasteIsOfferedWhereTheFocusedWindowWouldTakeIt) {
    WnWindowClass c{};
    if (!WnGetClassInfo(nullptr, "SysListView32", &c)) {
        c = WnWindowClass{};
        c.proc = listProc;
        c.className = "SysListView32";
        ASSERT_TRUE(WnRegisterClass(&c));
    }
    WnWindow top = WnCreateWindow(0, "STATIC", "top", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(top, nullptr);
    WnWindow listWindow = WnCreateWindow(0, "SysListView32", "", WN_WS_CHILD | WN_WS_VISIBLE, 0, 0, 50, 50, top,
                                         nullptr, nullptr, nullptr);
    WnWindow edit = WnCreateWindow(0, "EDIT", "", WN_WS_CHILD | WN_WS_VISIBLE, 60, 0, 50, 20, top, nullptr, nullptr,
                                   nullptr);
    WnWindow readOnly = WnCreateWindow(0, "EDIT", "", WN_WS_CHILD | WN_WS_VISIBLE | WN_ES_READONLY, 60, 30, 50, 20,
                                       top, nullptr, nullptr, nullptr);
    WnWindow plain = WnCreateWindow(0, "STATIC", "", WN_WS_CHILD | WN_WS_VISIBLE, 120, 0, 50, 20, top, nullptr,
                                    nullptr, nullptr);
    ASSERT_TRUE(listWindow && edit && readOnly && plain);
    RtEntity *folder = RiEntityCreateDirectory("Folder", RI_ENTITY_MASK_ENTITIES);
    ASSERT_NE(folder, nullptr);

    KernelList list({materials[1]});
    ASSERT_EQ(RfEntityCopyToClipboard(list.head), 0u);
    WnSetFocus(listWindow);
    ASSERT_EQ(WnGetFocus(), listWindow);
    EXPECT_EQ(RfCanPaste(folder), 1);
    EXPECT_EQ(RfCanPaste(nullptr), 0);
    EXPECT_EQ(RfEditCopy(), 0);
    EXPECT_EQ(RfEditPaste(), 0);
    WnSetFocus(plain);
    EXPECT_EQ(RfCanPaste(folder), 0);
    RfOleEmptyClipboard(RfOleClipboardWindow());
    WnSetFocus(listWindow);
    EXPECT_EQ(RfCanPaste(folder), 0);

    // Text on the clipboard.
    ASSERT_TRUE(WnOpenClipboard(top));
    ASSERT_TRUE(WnEmptyClipboard());
    WnGlobal g = WnGlobalAlloc(WN_GMEM_MOVEABLE, 4);
    std::memcpy(WnGlobalLock(g), "oak", 4);
    WnGlobalUnlock(g);
    ASSERT_TRUE(WnSetClipboardData(WN_CF_TEXT, g));
    ASSERT_TRUE(WnCloseClipboard());
    WnSetFocus(edit);
    EXPECT_EQ(RfCanPaste(nullptr), 1);
    EXPECT_EQ(RfEditCopy(), 1);
    EXPECT_EQ(RfEditPaste(), 1);
    WnSetFocus(readOnly);
    EXPECT_EQ(RfCanPaste(nullptr), 0);
    RfOleEmptyClipboard(top);
    WnDestroyWindow(top);
    RiEntityDestroy(folder);
}

}   // namespace oletest
