// test_subedit_3d.cpp - the 3-D row (typed components, picked points and the
// light studio's flag around a pick) and the bit-set row with its dialog.

#include <gtest/gtest.h>

#include <cstdarg>
#include <map>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarnfw/rcshdr3d.h"
#include "quarnfw/rfcallback.h"

namespace {

constexpr uint16_t TDD_VECTOR_ARG = 2006;   // "vector" of the chrome colour shader (a vector)
constexpr uint16_t TDD_POINT_ARG = 2020;    // "point on axis" of the simple wood shader (a point)
constexpr uint16_t TDD_USAGE_ARG = 1563;    // "usage" of the light studio (a bit set)
// The numbers do not follow the alphabet: sorted by name the three are 1628, 1627, 1629. A list
// written in the dialog's order can therefore be told from one in numeric order.
constexpr RtNat16 TDD_RADIOSITY = 1627, TDD_ACTIVE = 1628, TDD_STANDARD = 1629;
constexpr RtNat32 TDD_STUDIO_FLAGS = 0x60C001u;
// Rows are set up at top 10, so the second line of a 3-D row is expected at 10 + 20 = 30.
constexpr int TDD_ROW_HEIGHT = 20;

// An entity of a test kind that keeps its shader arguments in a table and
// records every write, so that the order of a written list can be seen.
struct TddArguments {
    // What the entity answers with. An argument that is not in the table makes a query fail.
    std::map<uint16_t, RtData> values;
    // Whoever changes this vector must also renew the value that points into it, since a
    // reallocation leaves the old pointer dangling.
    std::vector<RtNat16> bits;   // the bit set's list (the value points into it)
    // Keeps its own copy of a list, because the value holds no more than a pointer to memory of
    // the writer, which may be gone when the test looks.
    struct Write {
        uint16_t argument;
        RtData value;
        std::vector<RtNat16> list;
    };
    std::vector<Write> writes;
};

// Answers for the test entity. The low 16 bits of the action choose between reading an argument
// (10) and writing one (0x8009); anything else, a missing argument or a null pointer gives status
// 2. The instance is the fixture's TddArguments.
RtStatus tddAction(RtEntity *, void *instance, RtNat32 action, va_list arguments) {
    auto *t = static_cast<TddArguments *>(instance);
    // Must come before the argument list is touched, and it claims that each action asked about
    // exists.
    if (action & 0x10000u) return 0;   // asked whether the action exists
    va_list args;
    // Reading from a copy leaves the caller's list where it was; the copy needs its own va_end,
    // which is why the branches below set a status instead of returning.
    va_copy(args, arguments);
    RtStatus status = 2;
    // Both actions pass the argument's index first. It is fetched as 32 bits, since a 16-bit type
    // cannot be fetched from a variable argument list, and then cut down.
    const uint16_t argument = (uint16_t)(va_arg(args, RtNat32) & 0xFFFFu);
    if ((action & 0xFFFFu) == 10) {
        const RtNat32 query = va_arg(args, RtNat32);
        RtData *out = va_arg(args, RtData *);
        auto found = t->values.find(argument);
        if (query == 0x170002u && out && found != t->values.end()) {
            *out = found->second;
            status = 0;
        }
    } else if ((action & 0xFFFFu) == 0x8009u) {
        const RtData *in = va_arg(args, RtData *);
        if (in) {
            // The list is copied out before anything is stored. The incoming pointer may be the
            // one an earlier query handed out, which points into bits, and bits is overwritten
            // below.
            TddArguments::Write w{argument, *in, {}};
            if (in->type == RI_TYPE_NAT16_ARRAY && in->u.arr.data)
                w.list.assign((const RtNat16 *)in->u.arr.data, (const RtNat16 *)in->u.arr.data + in->u.arr.count);
            t->writes.push_back(w);
            // The table must not keep the writer's pointer, so the stored value is turned to the
            // entity's own list; an empty list is kept as a null pointer.
            RtData kept = *in;
            if (in->type == RI_TYPE_NAT16_ARRAY) {
                t->bits = w.list;
                kept.u.arr.data = t->bits.empty() ? nullptr : t->bits.data();
            }
            t->values[argument] = kept;
            status = 0;
        }
    }
    va_end(args);
    return status;
}

// The editor's stand-in: records the framework messages its rows send.
struct TddMessage {
    uint32_t id;
    RtMessageValue a, b;
    // Taken on arrival because the flags change again before the test looks; stays 0 when the
    // editor has no studio to watch.
    RtNat32 studioFlags;   // the current studio's flags when it arrived
    // Places the message among the writes: 0 means it came before the first write, 1 between the
    // first and the second.
    size_t writes;         // the entity's writes when it arrived
};

// Parent window of the rows. It stores a snapshot with each framework message, so the tests can
// check afterwards in which order messages, writes and flag changes happened.
class TddEditor : public WcWnd {
public:
    std::vector<TddMessage> messages;
    TddArguments *arguments = nullptr;
    RtEntity *studio = nullptr;

    size_t count(uint32_t id, RtMessageValue a) const {
        size_t n = 0;
        for (const TddMessage &m : messages) n += m.id == id && m.a == a;
        return n;
    }
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override {
        if (message != RFM_MESSAGE) return WcWnd::WindowProc(message, wParam, lParam);
        // The marks for a posted message and for list ownership are taken off, so that a message
        // is counted under the same id whether it was sent or posted.
        const uint32_t id = (uint32_t)lParam & ~(RFM_ID_POSTED | RFM_ID_OWNS_LIST);
        auto *block = reinterpret_cast<RtMessageGeneral *>(wParam);
        // The block is copied before it is freed below; a message without a block is recorded with
        // zeros.
        TddMessage m{id, block ? block->a : 0, block ? block->b : 0, 0, arguments ? arguments->writes.size() : 0};
        RtData flags{};
        if (studio && RiEntityGetVariable(studio, TDD_STUDIO_FLAGS, &flags) == 0) m.studioFlags = flags.u.n32;
        messages.push_back(m);
        // The receiver frees the block of a posted message, as its sender has long returned. The
        // block of a sent message still belongs to the sender.
        if (((uint32_t)lParam & RFM_ID_POSTED) && block) RiDeallocate(block);
        return 0;
    }
};

// A host that offers point picking and keeps the request for the test.
class TddPicker : public RcCallBackHandler {
public:
    int offer = 1;
    double *buffer = nullptr;
    RcPickCallback completion = nullptr;
    int requests = 0;
    // A call without a buffer and a callback merely asks whether picking is offered, so it is
    // answered but not counted. A real request is stored and left open: the test plays the user
    // later by filling the buffer and calling the completion.
    RtStatus Pick3DPoint(WcWnd *, double point[3], RcPickCallback callback) override {
        if (!offer) return 0x40000002;
        if (point || callback) {
            ++requests;
            buffer = point;
            completion = callback;
        }
        return 0;
    }
};

// A scripted user of the bit-set dialog: reads the names in the list's
// order, clicks the named items (on the check image, or on the text), then
// presses OK.
struct TddBitsetUser {
    std::vector<std::string> click;
    bool onText = false;
    std::vector<std::string> shown;
    // State image numbers as the list control keeps them: 1 for an unchecked item, 2 for a checked
    // one.
    std::vector<int> checkedBefore;
    int answer = WN_IDOK;
    int calls = 0;
};

// Reads at most 127 characters. The buffer starts zeroed, so an item that cannot be read gives an
// empty string.
std::string tddItemText(WnWindow list, int item) {
    char text[128] = {0};
    WnLvItem get{};
    get.mask = WN_LVIF_TEXT;
    get.iItem = item;
    get.pszText = text;
    get.cchTextMax = (int32_t)sizeof text;
    WnSendMessage(list, WN_LVM_GETITEM, 0, (WnLParam)&get);
    return text;
}

// Does its whole work on the first call (number 0) and answers that the dialog should wait on the
// others. A dialog without the list is cancelled, so a test fails instead of hanging.
int tddBitsetScript(const WnDialogScriptInfo *info, void *context) {
    auto *user = static_cast<TddBitsetUser *>(context);
    ++user->calls;
    if (!info->dialog || info->call != 0) return WN_DIALOG_ANSWER_WAIT;
    WnWindow list = WnGetDlgItem(info->dialog, (int)RcShdrBitfieldEditDlg::LIST_ID);
    if (!list) return WN_IDCANCEL;
    const int items = (int)WnSendMessage(list, WN_LVM_GETITEMCOUNT, 0, 0);
    for (int i = 0; i < items; ++i) {
        user->shown.push_back(tddItemText(list, i));
        // The state image number sits in bits 12 to 15, so 0x2000 shifted down by 12 gives 2, a
        // checked item.
        const uint32_t state = (uint32_t)WnSendMessage(list, WN_LVM_GETITEMSTATE, (WnWParam)i, WN_LVIS_STATEIMAGEMASK);
        user->checkedBefore.push_back((int)(state >> 12));
    }
    // Items are found by text, so the clicks do not depend on the sort order. A name that is not
    // in the list is passed over without an error.
    for (const std::string &name : user->click) {
        for (int i = 0; i < items; ++i) {
            if (tddItemText(list, i) != name) continue;
            WnRect part{};
            // The list control reads from the left field which part of the item is wanted and then
            // overwrites the rectangle with the answer.
            part.left = user->onText ? WN_LVIR_LABEL : WN_LVIR_ICON;
            WnSendMessage(list, WN_LVM_GETITEMRECT, (WnWParam)i, (WnLParam)&part);
            // The check image lies just left of the icon.
            const int x = user->onText ? part.left + 4 : part.left - 4;
            const WnLParam at = WN_MAKELPARAM(x, (part.top + part.bottom) / 2);
            // Real mouse messages are sent instead of setting the check state, so the list's own
            // hit test decides whether the click toggles the item.
            WnSendMessage(list, WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, at);
            WnSendMessage(list, WN_WM_LBUTTONUP, 0, at);
        }
    }
    return user->answer;
}

// Serves the window layer, posted messages included, until the condition
// holds or 5 s pass.
template <typename Condition>
bool tddServeUntil(Condition condition) {
    // The queue is emptied before the condition is tested each time. Without that, work that a row
    // posts to itself would never run and the wait could only time out.
    return fwWaitUntil([&] {
        WnMessage m{};
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
        return condition();
    });
}

class TddRows : public AppTest {
protected:
    void SetUp() override {
        // A fatal failure inside the base method ends just that method; the wrapper makes this one
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        session = makeSceneSession("Rows");
        ASSERT_NE(session, nullptr);
        kind = RiEntityClassCreate((RtConstGString) "tdd rows kind");
        ASSERT_NE(kind, nullptr);
        // From here on, actions on entities of this kind arrive in tddAction, with the address of
        // the fixture's table as the instance.
        RiEntityClassSetCallBack(kind, 11, (RtFunc)tddAction);
        entity = RiEntityCreate((RtConstGString) "Rows entity", kind, &arguments);
        ASSERT_NE(entity, nullptr);
        // The picker must be in place before a row is built, because the row's set-up decides
        // whether it gets a pick button. The former handler is kept for TearDown.
        previousHandler = RfApp()->SetCallBackHandler(&picker);
        editor = new TddEditor;
        editor->arguments = &arguments;
        // A popup without a border has a client area as wide as the window, so the layout tests
        // can reckon with the full 400.
        ASSERT_TRUE(editor->CreateEx(0, nullptr, "Rows", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 400, 300, nullptr, 0));
    }
    // The rows go before the editor that is their parent window. The former handler is put back
    // while the framework still runs, since the picker dies with the fixture.
    void TearDown() override {
        delete row3d;
        delete bitset;
        delete editor;
        if (RfApp()) RfApp()->SetCallBackHandler(previousHandler);
        if (entity) RiEntityDestroy(entity);
        AppTest::TearDown();
    }

    // Goes straight into the table past tddAction, so it is not counted as a write and the row
    // does not hear of it.
    void setTriple(uint16_t argument, RtType type, double x, double y, double z) {
        RtData v{};
        v.type = type;
        v.u.dv[0] = x, v.u.dv[1] = y, v.u.dv[2] = z;
        arguments.values[argument] = v;
    }
    // The row itself has id 100, and Setup hands out ids from 101 for its parts. The checks do not
    // stop the test, so the row is returned even after a failed set-up.
    RcShdr3DEdit *make3D(uint16_t argument) {
        row3d = new RcShdr3DEdit;
        const WnRect empty{0, 0, 0, 0};
        EXPECT_TRUE(row3d->Create(nullptr, "", 0x5000008Cu, empty, editor, 100));
        unsigned next = 101;
        EXPECT_EQ(row3d->Setup(&next, entity, argument, TDD_ROW_HEIGHT, 10, nullptr), 0u);
        return row3d;
    }
    // The set is moved into the entity first, and only then is the value pointed at it. An empty
    // set is stored as a null pointer with count 0.
    RcShdrBitfieldEdit *makeBitset(std::vector<RtNat16> set) {
        arguments.bits = std::move(set);
        RtData v{};
        v.type = RI_TYPE_NAT16_ARRAY;
        v.u.arr.count = (RtNat32)arguments.bits.size();
        v.u.arr.data = arguments.bits.empty() ? nullptr : arguments.bits.data();
        arguments.values[TDD_USAGE_ARG] = v;
        bitset = new RcShdrBitfieldEdit;
        const WnRect empty{0, 0, 0, 0};
        EXPECT_TRUE(bitset->Create("...", WN_WS_CHILD | WN_WS_VISIBLE, empty, editor, 200));
        unsigned next = 201;
        EXPECT_EQ(bitset->Setup(&next, entity, TDD_USAGE_ARG, TDD_ROW_HEIGHT, 10, nullptr), 0u);
        return bitset;
    }
    static std::vector<double> shown(const RcShdr3DEdit *row) {
        return {row->XEdit()->GetValue(), row->YEdit()->GetValue(), row->ZEdit()->GetValue()};
    }
    // The lookup would add an empty entry for an unknown argument, so it is meant for arguments
    // that have been set.
    std::vector<double> stored(uint16_t argument) {
        const RtData &v = arguments.values[argument];
        return {v.u.dv[0], v.u.dv[1], v.u.dv[2]};
    }

    RcExSession *session = nullptr;
    RtEntityClass *kind = nullptr;
    RtEntity *entity = nullptr;
    TddArguments arguments;
    TddPicker picker;
    RcCallBackHandler *previousHandler = nullptr;
    TddEditor *editor = nullptr;
    // TearDown deletes both rows. A test that deletes one itself must set the pointer to null, or
    // the row is deleted twice.
    RcShdr3DEdit *row3d = nullptr;
    RcShdrBitfieldEdit *bitset = nullptr;
};

// ------------------------------------------------------------ the 3-D row

TEST_F(TddRows, TypedYWritesTheVectorWithTheShownXAndZ) {
    // The row must write back the type it has read: a vector stays a vector and a point stays a
    // point.
    const struct {
        uint16_t argument;
        RtType type;
    } cases[] = {{TDD_VECTOR_ARG, RI_TYPE_VECTOR}, {TDD_POINT_ARG, RI_TYPE_POINT}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argument);
        delete row3d;
        row3d = nullptr;
        arguments.writes.clear();
        editor->messages.clear();
        // These numbers, and the 7.5 typed below, have exact binary forms, so the values can be
        // compared for equality.
        setTriple(c.argument, c.type, 1.5, -2, 3.25);
        RcShdr3DEdit *row = make3D(c.argument);
        ASSERT_NE(row->YEdit(), nullptr);
        EXPECT_EQ(shown(row), (std::vector<double>{1.5, -2, 3.25}));

        row->YEdit()->SetWindowText("7.5");
        // Key 13 is Return, which commits the typed text. Exactly one write is expected for the
        // text and the key together.
        row->YEdit()->SendMessage(WN_WM_KEYDOWN, 13, 0);

        ASSERT_EQ(arguments.writes.size(), 1u);
        EXPECT_EQ(arguments.writes[0].argument, c.argument);
        EXPECT_EQ(arguments.writes[0].value.type, c.type);
        EXPECT_EQ(stored(c.argument), (std::vector<double>{1.5, 7.5, 3.25}));
        EXPECT_EQ(editor->count(RC_SHDR_MSG_WRITTEN, 0), 1u);
        EXPECT_EQ(editor->count(RC_SHDR_MSG_WRITTEN, 1), 0u);

        // The same number again changes nothing.
        row->YEdit()->SetWindowText("7.5");
        // The value is still 7.5, so neither the count of writes nor that of messages may rise
        // above 1.
        row->YEdit()->SendMessage(WN_WM_KEYDOWN, 13, 0);
        EXPECT_EQ(arguments.writes.size(), 1u);
        EXPECT_EQ(editor->count(RC_SHDR_MSG_WRITTEN, 0), 1u);
    }
}

TEST_F(TddRows, ArgumentOfAnotherTypeMakesNoRow) {
    RtData v{};
    v.type = RI_TYPE_FLOAT;
    v.u.d = 1.0;
    arguments.values[TDD_VECTOR_ARG] = v;
    row3d = new RcShdr3DEdit;
    const WnRect empty{0, 0, 0, 0};
    ASSERT_TRUE(row3d->Create(nullptr, "", 0x5000008Cu, empty, editor, 100));
    unsigned next = 101;
    // A refused set-up must leave the id counter at 101 and create no parts, so the caller can
    // give the same ids to the next row.
    EXPECT_EQ(row3d->Setup(&next, entity, TDD_VECTOR_ARG, TDD_ROW_HEIGHT, 10, nullptr), 0x40000002u);
    EXPECT_EQ(next, 101u);
    EXPECT_EQ(row3d->XEdit(), nullptr);
    EXPECT_EQ(row3d->PickButton(), nullptr);
}

TEST_F(TddRows, HostWithoutPickingGetsNoPickButton) {
    // Cleared before the row is built, because the button is made, or left out, during set-up.
    picker.offer = 0;
    setTriple(TDD_VECTOR_ARG, RI_TYPE_VECTOR, 0, 0, 0);
    RcShdr3DEdit *row = make3D(TDD_VECTOR_ARG);
    EXPECT_EQ(row->PickButton(), nullptr);
    EXPECT_NE(row->XEdit(), nullptr);
    EXPECT_NE(row->ZEdit(), nullptr);
}

// A pick writes the point; the current light studio gets bit 0x10 for that
// write only when it had it clear, and the editor hears of both changes.
TEST_F(TddRows, PickWritesThePointWithTheStudioFlagAroundIt) {
    const struct {
        RtNat32 studioBits;
        double point[3];
        // Expected counts: writes that reach the entity, messages that a value was written, and
        // change notices about the studio.
        size_t writes, written, studioNotices;
    } cases[] = {
        {0x0, {4, 5, 6}, 2, 1, 2},      // new point: the pick's write, then the fields'
        {0x10, {4, 5, 6}, 2, 1, 0},     // the bit already set: no studio notices
        {0x0, {1, 2, 3}, 1, 0, 2},      // the shown point again: only the pick's write
    };
    RtEntity *studio = RiEntityCreateLightStudio((RtConstGString) "Pick studio");
    ASSERT_NE(studio, nullptr);
    // The row is never given the studio; it works on the session's current one, which the notices
    // below must name.
    ASSERT_FALSE(RI_STATUS_FAILED(session->SetCurrentEntity(studio)));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.studioBits);
        delete row3d;
        row3d = nullptr;
        RtData bits{};
        bits.type = RI_TYPE_BITFIELD;
        // The top bits say what to do with the bit given: 0x40000010 sets bit 0x10 and 0x80000010
        // clears it. Each case thus starts from a known state, whatever the one before it left.
        bits.u.n32 = c.studioBits ? 0x40000000u | c.studioBits : 0x80000010u;
        ASSERT_EQ(RiEntitySetVariable(studio, TDD_STUDIO_FLAGS, &bits), 0u);
        editor->studio = studio;
        arguments.writes.clear();
        editor->messages.clear();
        // Stored as a double point on purpose: the row must accept that type, while the pick below
        // is expected to write a plain point.
        setTriple(TDD_POINT_ARG, RI_TYPE_DOUBLEPOINT, 1, 2, 3);
        RcShdr3DEdit *row = make3D(TDD_POINT_ARG);
        ASSERT_NE(row->PickButton(), nullptr);
        // Without this the request counted in the previous case would end the wait below at once.
        picker.requests = 0;

        row->PickButton()->SendMessage(WN_BM_CLICK);
        ASSERT_TRUE(tddServeUntil([&] { return picker.requests > 0; }));
        ASSERT_NE(picker.buffer, nullptr);
        ASSERT_NE(picker.completion, nullptr);
        // Stands in for the user: the point goes into the row's own buffer first, then the
        // completion tells the row to take it.
        for (int i = 0; i < 3; ++i) picker.buffer[i] = c.point[i];
        picker.completion(picker.buffer, nullptr);

        // With (1, 2, 3) shown, a pick at (4, 5, 6) gives two writes and one message. A pick at
        // (1, 2, 3) gives one write and no message, because the fields do not change.
        ASSERT_EQ(arguments.writes.size(), c.writes);
        EXPECT_EQ(arguments.writes[0].value.type, RI_TYPE_POINT);
        EXPECT_EQ(stored(TDD_POINT_ARG), std::vector<double>(c.point, c.point + 3));
        EXPECT_EQ(shown(row), std::vector<double>(c.point, c.point + 3));
        EXPECT_EQ(editor->count(RC_SHDR_MSG_WRITTEN, 0), c.written);

        std::vector<TddMessage> notices;
        for (const TddMessage &m : editor->messages)
            if (m.id == RFM_ID_UPDATEENTITYCHANGED) notices.push_back(m);
        ASSERT_EQ(notices.size(), c.studioNotices);
        if (c.studioNotices == 2) {
            // Set before the write, cleared after it.
            EXPECT_EQ(notices[0].a, (RtMessageValue)session->GetCurrentEntity(RC_EX_KIND_LIGHT_STUDIO));
            EXPECT_EQ(notices[0].b, 0x420u);
            EXPECT_EQ(notices[0].writes, 0u);
            EXPECT_NE(notices[0].studioFlags & 0x10u, 0u);
            // One write had been made when this notice came, so the bit is already clear again
            // before the fields make their own write.
            EXPECT_EQ(notices[1].writes, 1u);
            EXPECT_EQ(notices[1].studioFlags & 0x10u, 0u);
        }
        RtData after{};
        ASSERT_EQ(RiEntityGetVariable(studio, TDD_STUDIO_FLAGS, &after), 0u);
        // A bit that was set before the pick must survive it; a bit that was clear must not stay
        // behind.
        EXPECT_EQ(after.u.n32 & 0x10u, c.studioBits & 0x10u);
        delete row3d;
        row3d = nullptr;
        editor->studio = nullptr;
    }
}

TEST_F(TddRows, PickEndingAfterItsButtonWentReachesNoButton) {
    setTriple(TDD_POINT_ARG, RI_TYPE_POINT, 1, 2, 3);
    RcShdr3DEdit *row = make3D(TDD_POINT_ARG);
    ASSERT_NE(row->PickButton(), nullptr);
    // Started directly instead of by a click, so the completion is there at once and no messages
    // need serving.
    row->PickButton()->StartPick();
    ASSERT_NE(picker.completion, nullptr);
    delete row3d;
    row3d = nullptr;
    // Deleting the row must also withdraw the pick it had open, or the completion would reach a
    // button that no longer exists.
    EXPECT_EQ(RcShdrPtPickButt::PendingPick(), nullptr);
    // The test passes its own array, because picker.buffer came from the deleted row.
    double point[3] = {7, 8, 9};
    EXPECT_NE(picker.completion(point, nullptr), 0u);
    EXPECT_TRUE(arguments.writes.empty());
}

// The rows' windows in the parent, as (left, top, width, height).
std::vector<int> tddPlace(WcWnd *window) {
    WnRect r{};
    window->GetWindowRect(&r);
    // The window rectangle is in screen coordinates; only the corner needs converting, as width
    // and height stay the same.
    WnPoint corner{r.left, r.top};
    WnScreenToClient(WnGetParent(window->m_hWnd), &corner);
    return {corner.x, corner.y, r.right - r.left, r.bottom - r.top};
}

// Label and button on the first row, x, y and z on the second; the editor's
// resize request lays them out again. Refresh shows the argument and writes
// nothing.
TEST_F(TddRows, ThreeDRowsLayOutAndRefresh) {
    setTriple(TDD_VECTOR_ARG, RI_TYPE_VECTOR, 1, 2, 3);
    RcShdr3DEdit *row = make3D(TDD_VECTOR_ARG);
    ASSERT_NE(row->PickButton(), nullptr);
    const auto expect = [&](int width) {
        // The columns are fractions of the width left beside a vertical scroll bar. With a bar of
        // 17, 400 leaves 383: the label starts at 9 and ends at 124. Its width is the difference
        // of the two cut-off edges, 115, and not 383 * 0.3 cut off, which is 114.
        const int w = width - WnGetSystemMetrics(WN_SM_CXVSCROLL);
        const auto px = [&](double f) { return (int)(w * f); };
        EXPECT_EQ(tddPlace(row), (std::vector<int>{px(0.025), 10, px(0.325) - px(0.025), TDD_ROW_HEIGHT}));
        EXPECT_EQ(tddPlace(row->PickButton()), (std::vector<int>{px(0.35), 10, px(0.65) - px(0.35), TDD_ROW_HEIGHT}));
        EXPECT_EQ(tddPlace(row->XEdit()), (std::vector<int>{px(0.025), 30, px(0.325) - px(0.025), TDD_ROW_HEIGHT}));
        EXPECT_EQ(tddPlace(row->YEdit()), (std::vector<int>{px(0.35), 30, px(0.65) - px(0.35), TDD_ROW_HEIGHT}));
        EXPECT_EQ(tddPlace(row->ZEdit()), (std::vector<int>{px(0.675), 30, px(0.975) - px(0.675), TDD_ROW_HEIGHT}));
    };
    expect(400);
    editor->MoveWindow(0, 0, 600, 300);
    RfSendGenMsgToChildren(editor, RFM_ID_PARENTNOTIFY, 0, 0, 0, 0);
    expect(600);
    WcString name;
    row->GetWindowText(name);
    EXPECT_STREQ((const char *)name, (const char *)RiShaderIndexGetString(TDD_VECTOR_ARG));

    // The row learns nothing of this change until Refresh reads the argument again, and that must
    // not look like an edit by the user.
    setTriple(TDD_VECTOR_ARG, RI_TYPE_VECTOR, -4, 5.5, 6);
    EXPECT_EQ(row->Refresh(), 0u);
    EXPECT_EQ(shown(row), (std::vector<double>{-4, 5.5, 6}));
    EXPECT_TRUE(arguments.writes.empty());
    EXPECT_EQ(editor->count(RC_SHDR_MSG_WRITTEN, 0), 0u);
}

// The rows on the kernel's own entities: a colour shader's vector and the
// light studio's usage set.
TEST_F(TddRows, RowsWriteTheKernelsEntities) {
    RtEntity *chrome =
        RiEntityCreateShader((RtConstGString) "Chrome", RiShaderCreate(RI_SHADER_CLASS_COLOUR, "chrome"));
    ASSERT_NE(chrome, nullptr);
    row3d = new RcShdr3DEdit;
    const WnRect empty{0, 0, 0, 0};
    ASSERT_TRUE(row3d->Create(nullptr, "", 0x5000008Cu, empty, editor, 100));
    unsigned next = 101;
    ASSERT_EQ(row3d->Setup(&next, chrome, TDD_VECTOR_ARG, TDD_ROW_HEIGHT, 10, nullptr), 0u);
    // The shader's own x and z are read from the row, so the test does not depend on the shader's
    // defaults.
    const double x = row3d->X(), z = row3d->Z();
    row3d->YEdit()->SetWindowText("0.25");
    row3d->YEdit()->SendMessage(WN_WM_KEYDOWN, 13, 0);
    RtData v{};
    // Reads back through the kernel's entity; the fixture's table has no part in this test.
    ASSERT_EQ(RcShdrQueryArgument(chrome, TDD_VECTOR_ARG, &v), 0u);
    EXPECT_EQ(v.type, RI_TYPE_VECTOR);
    EXPECT_EQ(std::vector<double>(v.u.dv, v.u.dv + 3), (std::vector<double>{x, 0.25, z}));

    RtEntity *studio = RiEntityCreateLightStudio((RtConstGString) "Usage studio");
    ASSERT_NE(studio, nullptr);
    bitset = new RcShdrBitfieldEdit;
    ASSERT_TRUE(bitset->Create("...", WN_WS_CHILD | WN_WS_VISIBLE, empty, editor, 200));
    next = 201;
    ASSERT_EQ(bitset->Setup(&next, studio, TDD_USAGE_ARG, TDD_ROW_HEIGHT, 10, nullptr), 0u);
    RtData before{};
    ASSERT_EQ(RcShdrQueryArgument(studio, TDD_USAGE_ARG, &before), 0u);
    // Notes whether the studio starts out with the name, since its default set is not assumed. One
    // click must turn that round either way. A set without data counts as not having it.
    const bool hadActive = before.u.arr.data &&
                           std::find((const RtNat16 *)before.u.arr.data,
                                     (const RtNat16 *)before.u.arr.data + before.u.arr.count,
                                     TDD_ACTIVE) != (const RtNat16 *)before.u.arr.data + before.u.arr.count;
    TddBitsetUser user;
    user.click = {"Active Updates"};
    WnTestSetDialogScript(tddBitsetScript, &user);
    EXPECT_EQ(bitset->OpenDialog(), WN_IDOK);
    // The script is taken away again right after use, because it holds the address of a local
    // variable.
    WnTestSetDialogScript(nullptr, nullptr);
    RtData after{};
    ASSERT_EQ(RcShdrQueryArgument(studio, TDD_USAGE_ARG, &after), 0u);
    ASSERT_EQ(after.type, RI_TYPE_NAT16_ARRAY);
    const auto *list = (const RtNat16 *)after.u.arr.data;
    const bool hasActive = list && std::find(list, list + after.u.arr.count, TDD_ACTIVE) != list + after.u.arr.count;
    EXPECT_NE(hasActive, hadActive);
    // The rows still refer to the two entities, so they are deleted before the entities are
    // destroyed.
    delete row3d;
    row3d = nullptr;
    delete bitset;
    bitset = nullptr;
    RiEntityDestroy(chrome);
    RiEntityDestroy(studio);
}

// ------------------------------------------------------------ the bit-set row

TEST_F(TddRows, BitsetRowLaysOutLabelAndButton) {
    RcShdrBitfieldEdit *row = makeBitset({});
    ASSERT_NE(row->Label(), nullptr);
    // The row uses the same columns as the 3-D row, but its button stands in the third and leaves
    // the second empty.
    const int w = 400 - WnGetSystemMetrics(WN_SM_CXVSCROLL);
    const auto px = [&](double f) { return (int)(w * f); };
    EXPECT_EQ(tddPlace(row->Label()), (std::vector<int>{px(0.025), 10, px(0.325) - px(0.025), TDD_ROW_HEIGHT}));
    EXPECT_EQ(tddPlace(row), (std::vector<int>{px(0.675), 10, px(0.975) - px(0.675), TDD_ROW_HEIGHT}));
    WcString text;
    row->Label()->GetWindowText(text);
    EXPECT_STREQ((const char *)text, (const char *)RiShaderIndexGetString(TDD_USAGE_ARG));
}

TEST_F(TddRows, BitsetRowRefusesAnotherType) {
    setTriple(TDD_USAGE_ARG, RI_TYPE_VECTOR, 0, 0, 0);
    bitset = new RcShdrBitfieldEdit;
    const WnRect empty{0, 0, 0, 0};
    ASSERT_TRUE(bitset->Create("...", WN_WS_CHILD | WN_WS_VISIBLE, empty, editor, 200));
    unsigned next = 201;
    // The status differs from the 0x40000002 of the 3-D row, and no label may be left behind.
    EXPECT_EQ(bitset->Setup(&next, entity, TDD_USAGE_ARG, TDD_ROW_HEIGHT, 10, nullptr), 0x40000102u);
    EXPECT_EQ(bitset->Label(), nullptr);
}

// The dialog lists the names sorted by text and writes the checked ones in
// that order; unchecking everything writes an empty set.
TEST_F(TddRows, DialogWritesTheCheckedNamesInTheListsOrder) {
    // In the second case the set starts as 1627, 1629. Checking "Active Updates" must give 1628,
    // 1627, 1629: the new name goes first, as in the list, and not to the end.
    const struct {
        std::vector<RtNat16> before;
        std::vector<std::string> click;
        std::vector<RtNat16> written;
    } cases[] = {
        {{}, {"Radiosity", "Active Updates"}, {TDD_ACTIVE, TDD_RADIOSITY}},
        {{TDD_RADIOSITY, TDD_STANDARD}, {"Active Updates"}, {TDD_ACTIVE, TDD_RADIOSITY, TDD_STANDARD}},
        {{TDD_RADIOSITY, TDD_ACTIVE}, {"Radiosity", "Active Updates"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.click.size());
        delete bitset;
        bitset = nullptr;
        arguments.writes.clear();
        editor->messages.clear();
        RcShdrBitfieldEdit *row = makeBitset(c.before);
        TddBitsetUser user;
        user.click = c.click;
        WnTestSetDialogScript(tddBitsetScript, &user);
        // The click only starts the matter; the dialog runs while messages are served, and the
        // wait ends when the editor hears of the write.
        row->SendMessage(WN_BM_CLICK);
        ASSERT_TRUE(tddServeUntil([&] { return editor->count(RC_SHDR_MSG_WRITTEN, 0) > 0; }));
        WnTestSetDialogScript(nullptr, nullptr);

        EXPECT_EQ(user.shown, (std::vector<std::string>{"Active Updates", "Radiosity", "Standard Updates"}));
        std::vector<int> checked;
        for (const std::string &name : user.shown) {
            const RtNat16 id = name == "Active Updates" ? TDD_ACTIVE : name == "Radiosity" ? TDD_RADIOSITY : TDD_STANDARD;
            // Builds the expected check marks in the list's order: 2 for a name in the starting
            // set, 1 for the others.
            checked.push_back(std::find(c.before.begin(), c.before.end(), id) != c.before.end() ? 2 : 1);
        }
        EXPECT_EQ(user.checkedBefore, checked);
        ASSERT_EQ(arguments.writes.size(), 1u);
        EXPECT_EQ(arguments.writes[0].argument, TDD_USAGE_ARG);
        EXPECT_EQ(arguments.writes[0].value.type, RI_TYPE_NAT16_ARRAY);
        // An emptied set must still arrive as one write with count 0; leaving the write out would
        // keep the old set.
        EXPECT_EQ(arguments.writes[0].value.u.arr.count, c.written.size());
        EXPECT_EQ(arguments.writes[0].list, c.written);
        EXPECT_EQ(editor->count(RC_SHDR_MSG_WRITTEN, 0), 1u);
    }
}

// One unchecked and one checked item are clicked, so a toggle in either direction would show. OK
// writes the set even though nothing changed.
TEST_F(TddRows, ClickOnAnItemsTextDoesNotToggleIt) {
    RcShdrBitfieldEdit *row = makeBitset({TDD_STANDARD});
    TddBitsetUser user;
    user.click = {"Radiosity", "Standard Updates"};
    user.onText = true;
    WnTestSetDialogScript(tddBitsetScript, &user);
    EXPECT_EQ(row->OpenDialog(), WN_IDOK);
    WnTestSetDialogScript(nullptr, nullptr);
    ASSERT_EQ(arguments.writes.size(), 1u);
    EXPECT_EQ(arguments.writes[0].list, std::vector<RtNat16>{TDD_STANDARD});
}

// A failed allocation must look like Cancel to the caller: the same result, no write and no
// message to the editor.
TEST_F(TddRows, CancelOrFailedAllocationWritesNothingAndReportsNoChange) {
    const struct {
        int answer;
        int failures;
    } cases[] = {{WN_IDCANCEL, 0}, {WN_IDOK, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        delete bitset;
        bitset = nullptr;
        editor->messages.clear();
        arguments.writes.clear();
        RcShdrBitfieldEdit *row = makeBitset({});
        TddBitsetUser user;
        user.click = {"Radiosity"};
        user.answer = c.answer;
        // The flags are allocated when the dialog starts; the list of the
        // checked names at OK is made to fail.
        struct Arm {
            static int script(const WnDialogScriptInfo *info, void *context) {
                const int answer = tddBitsetScript(info, context);
                // Armed after the items have been clicked but before the answer is handed back, so
                // the one failure falls on the work that OK does.
                if (info->call == 0) RcShdrBitfieldEditDlg::TestFailAllocations(1);
                return answer;
            }
        };
        WnTestSetDialogScript(c.failures ? Arm::script : tddBitsetScript, &user);
        EXPECT_EQ(row->OpenDialog(), WN_IDCANCEL);
        WnTestSetDialogScript(nullptr, nullptr);
        // Set back to 0 so that a failure that was not used up cannot hit a later test.
        RcShdrBitfieldEditDlg::TestFailAllocations(0);
        EXPECT_TRUE(arguments.writes.empty());
        EXPECT_EQ(editor->count(RC_SHDR_MSG_WRITTEN, 0), 0u);
    }
}

TEST_F(TddRows, NamelessEnumerationClosesTheDialogAsCancelled) {
    // A vector argument's index has no enumeration names.
    arguments.bits.clear();
    // The value has the right type for a bit set, so it is the lack of names that must close the
    // dialog. No script is set, so the dialog has to end by itself.
    RtData v{};
    v.type = RI_TYPE_NAT16_ARRAY;
    arguments.values[TDD_VECTOR_ARG] = v;
    RcShdrBitfieldEditDlg dialog(entity, TDD_VECTOR_ARG, editor);
    EXPECT_EQ(dialog.DoModal(), WN_IDCANCEL);
    EXPECT_TRUE(arguments.writes.empty());
}

// OK on a dialog whose list was never filled does not clear the set.
TEST_F(TddRows, OkWithoutAFilledListWritesNothing) {
    // The set starts with one name, so a dialog that took its missing list for an empty one would
    // show up as a write.
    makeBitset({TDD_RADIOSITY});
    RcShdrBitfieldEditDlg dialog(entity, TDD_USAGE_ARG, editor);
    // Called without DoModal, so no window exists and no list has been filled.
    dialog.OnOK();
    EXPECT_TRUE(arguments.writes.empty());
}

}   // namespace
