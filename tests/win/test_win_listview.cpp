// The list-view control: items inserted, read, changed and deleted (each
// deletion told to the parent), state bits with one focus and a single
// selection, the next-item queries, finding and sorting, image lists,
// rectangles and hit tests that agree in every view, scrolling, clicks,
// keys and drags told to the parent, label editing that ends
// synchronously, and the state image and selection painted.
#include <algorithm>
#include <string>
#include <vector>

#include "winenv.h"

namespace listview_test {

using wintest::pumpAll;

// Holds what the parent window saw and how it should answer. listParentProc writes the trace and
// the edit results while a message to the control is still running. A test sets the answers before
// it sends that message and reads the rest after it returns.
struct ListParent {
    // One entry per recorded notice, in order of arrival, parted by single spaces with none at the
    // ends. The tests compare it whole, so a notice that is extra, absent or out of order shows.
    std::string trace;
    WnWindow list = nullptr;
    // What the parent returns for the matching notice: nonzero refuses a change or an edit,
    // nonzero accepts the edited text, and nonzero to "deleteall" stops the per-item delete
    // notices. The defaults let everything through.
    WnResult refuseChange = 0, refuseEdit = 0, acceptEdit = 1, deleteAllAnswer = 0;
    std::string editedText;
    bool editCancelled = false;
    WnPoint lastPoint{-1, -1};
    int endEditSelected = -1;   // the selected count the control answered while LVN_ENDLABELEDIT was sent
};
// The window procedure has no other way to reach the test's state. A ListWindows sets this and its
// destructor clears it, so only one ListWindows may live at a time.
ListParent *listParent = nullptr;

// Turns a notice into its trace entry. An empty string marks a code the tests don't follow, and
// listParentProc then leaves the trace alone.
std::string codeEntry(const WnNmHdr *hdr) {
    // The cast comes before the code is known. The lambda reads iItem only in the cases that call
    // it; the label-edit and key cases cast to their own structures instead.
    auto *nm = (const WnNmListView *)hdr;
    auto item = [&](const char *name) { return std::string(name) + ":" + std::to_string(nm->iItem); };
    switch ((int)hdr->code) {
    case WN_LVN_ITEMCHANGING: return item("changing");
    case WN_LVN_ITEMCHANGED:
        // Only the low four state bits are written, where focus counts 1 and selection 2. An item
        // gaining both reads "0>3", and one that loses just the focus reads "3>2".
        return item("changed") + ":" + std::to_string(nm->uOldState & 0xF) + ">" + std::to_string(nm->uNewState & 0xF);
    case WN_LVN_INSERTITEM: return item("insert");
    // The parameter goes in beside the index because indexes shift as items go, while the
    // parameter still names the item.
    case WN_LVN_DELETEITEM: return item("delete") + ":" + std::to_string(nm->lParam);
    case WN_LVN_DELETEALLITEMS: return "deleteall";
    case WN_LVN_BEGINLABELEDIT: return "beginedit:" + std::to_string(((const WnLvDispInfo *)hdr)->item.iItem);
    case WN_LVN_ENDLABELEDIT: return "endedit:" + std::to_string(((const WnLvDispInfo *)hdr)->item.iItem);
    case WN_LVN_KEYDOWN: return "key:" + std::to_string(((const WnNmLvKeyDown *)hdr)->wVKey);
    case WN_LVN_BEGINDRAG: return item("drag");
    case WN_LVN_BEGINRDRAG: return item("rdrag");
    case WN_NM_CLICK: return item("click");
    case WN_NM_DBLCLK: return item("dblclick");
    case WN_NM_RCLICK: return item("rclick");
    default: return std::string();
    }
}

// Records each followed notice and gives the answer the test prepared. Other messages, and notices
// that come while no state is set, go to the default procedure.
WnResult listParentProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m != WN_WM_NOTIFY || !listParent || !lp) return WnDefWindowProc(w, m, wp, lp);
    auto *hdr = (WnNmHdr *)lp;
    // The list handle is stored only once WnCreateWindow has returned, so a notice sent during
    // creation would fail here.
    EXPECT_EQ(hdr->hwndFrom, listParent->list);
    EXPECT_EQ(hdr->idFrom, 7u);
    std::string entry = codeEntry(hdr);
    if (entry.empty()) return 0;
    // The separator goes before every entry but the first, so the number of spaces is the number
    // of entries less one. The test that deletes every item counts on this.
    if (!listParent->trace.empty()) listParent->trace += ' ';
    listParent->trace += entry;
    int code = (int)hdr->code;
    auto *nm = (WnNmListView *)lp;
    // The action point is read only for clicks and drag starts. Label-edit and key notices carry
    // another structure behind the same header.
    if (code == WN_NM_CLICK || code == WN_NM_DBLCLK || code == WN_NM_RCLICK || code == WN_LVN_BEGINDRAG ||
        code == WN_LVN_BEGINRDRAG)
        listParent->lastPoint = nm->ptAction;
    if (code == WN_LVN_ITEMCHANGING) return listParent->refuseChange;
    if (code == WN_LVN_DELETEALLITEMS) return listParent->deleteAllAnswer;
    if (code == WN_LVN_BEGINLABELEDIT) return listParent->refuseEdit;
    if (code == WN_LVN_ENDLABELEDIT) {
        auto *info = (WnLvDispInfo *)lp;
        // A null text is how the control tells that the edit was cancelled. An edit that ended
        // normally with nothing typed gives an empty string and is not counted as cancelled.
        listParent->editCancelled = info->item.pszText == nullptr;
        listParent->editedText = info->item.pszText ? info->item.pszText : "";
        return listParent->acceptEdit;
    }
    return 0;
}

// Owns a parent window with a list view in it and wraps the control's messages in short calls. The
// messages are sent, not posted, so the notices they cause are in the trace by the time a call
// returns.
struct ListWindows {
    ListParent state;
    WnWindow owner = nullptr, list = nullptr;
    // The state is published before the parent is created, since listParentProc needs it from the
    // first notice on. The size given is the control's; the parent stays 400 by 300.
    explicit ListWindows(uint32_t style = WN_LVS_REPORT | WN_LVS_SHOWSELALWAYS, int cx = 200, int cy = 100) {
        listParent = &state;
        owner = wintest::createParent("test_listview_parent", listParentProc, "list", 400, 300);
        // For a child window the menu argument carries the control id. The 7 here is the idFrom
        // that listParentProc expects.
        list = WnCreateWindow(0, WN_WC_LISTVIEW, "", WN_WS_CHILD | WN_WS_VISIBLE | style, 0, 0, cx, cy, owner,
                              (void *)(intptr_t)7, nullptr, nullptr);
        EXPECT_NE(list, nullptr);
        state.list = list;
    }
    // Destroying the owner takes the child list with it. The pointer is cleared last, so notices
    // sent during the destruction or the pumping still find the state, which lives until this body
    // ends.
    ~ListWindows() {
        WnDestroyWindow(owner);
        pumpAll();
        listParent = nullptr;
    }
    WnResult send(uint32_t m, WnWParam wp = 0, WnLParam lp = 0) { return WnSendMessage(list, m, wp, lp); }
    // Inserts an item with text, parameter, state and image set together, and returns the index
    // the control answers, which may differ from the place asked for.
    int insert(int at, const char *text, WnLParam param, uint32_t state = 0, int image = 0) {
        WnLvItem it{};
        it.mask = WN_LVIF_TEXT | WN_LVIF_PARAM | WN_LVIF_STATE | WN_LVIF_IMAGE;
        it.iItem = at;
        it.pszText = const_cast<char *>(text);
        it.lParam = param;
        it.state = state;
        // The mask takes in the low state bits and the state image index in bits 12 to 15, so a
        // caller can pass WN_LVIS_SELECTED or 2u << 12 alike.
        it.stateMask = 0xFFFF;
        it.iImage = image;
        return (int)send(WN_LVM_INSERTITEM, 0, (WnLParam)&it);
    }
    // Adds items with parameters from 100 up at places 0 to n - 1. In a list that already has
    // items they go in front of the old ones. The temporary text lives until the insert has
    // returned.
    void fill(int n) {
        for (int i = 0; i < n; ++i) insert(i, ("item " + std::to_string(i)).c_str(), 100 + i);
    }
    // Answers -1 when the item can't be read. The tests give their items no negative parameter, so
    // the two can't be confused.
    WnLParam paramOf(int index) {
        WnLvItem it{};
        it.mask = WN_LVIF_PARAM;
        it.iItem = index;
        return send(WN_LVM_GETITEM, 0, (WnLParam)&it) ? it.lParam : -1;
    }
    // The buffer starts zeroed, so a call that writes nothing reads as an empty string. Texts
    // longer than 63 characters would come back cut.
    std::string textOf(int index) {
        char text[64] = {0};
        WnLvItem it{};
        it.pszText = text;
        it.cchTextMax = (int)sizeof text;
        send(WN_LVM_GETITEMTEXT, (WnWParam)index, (WnLParam)&it);
        return text;
    }
    // The parameters in index order, such as "3 4 1 2 5": one string that shows both which items
    // are there and how they are ordered.
    std::string params() {
        std::string out;
        for (int i = 0; i < (int)send(WN_LVM_GETITEMCOUNT); ++i) out += (i ? " " : "") + std::to_string(paramOf(i));
        return out;
    }
    // Changes only the bits in the mask, to their values in state. Index -1 means every item. The
    // result is false when the index is out of range or the parent refuses.
    bool setState(int index, uint32_t state, uint32_t mask) {
        WnLvItem it{};
        it.state = state;
        it.stateMask = mask;
        return send(WN_LVM_SETITEMSTATE, (WnWParam)(intptr_t)index, (WnLParam)&it) != 0;
    }
    uint32_t stateOf(int index, uint32_t mask = 0xFFFF) { return (uint32_t)send(WN_LVM_GETITEMSTATE, (WnWParam)index, mask); }
    // Walks the selection with the next-item query. The search begins after the given index, so -1
    // starts at the first item and each hit becomes the next start; -1 as the answer ends the
    // loop.
    std::string selected() {
        std::string out;
        for (int i = (int)send(WN_LVM_GETNEXTITEM, (WnWParam)-1, WN_LVNI_SELECTED); i >= 0;
             i = (int)send(WN_LVM_GETNEXTITEM, (WnWParam)i, WN_LVNI_SELECTED))
            out += (out.empty() ? "" : " ") + std::to_string(i);
        return out;
    }
    // The left field carries the wanted part in and the left edge out, so it must be set anew for
    // every call. A refused request gives -1 in all four fields.
    WnRect rect(int index, int code) {
        WnRect r{code, 0, 0, 0};
        if (!send(WN_LVM_GETITEMRECT, (WnWParam)index, (WnLParam)&r)) return WnRect{-1, -1, -1, -1};
        return r;
    }
    // Also checks that the message's own answer is the item stored in the structure, so every hit
    // test in the tests proves the two agree.
    WnLvHitTestInfo hit(int x, int y) {
        WnLvHitTestInfo info{};
        info.pt = WnPoint{x, y};
        EXPECT_EQ(send(WN_LVM_HITTEST, 0, (WnLParam)&info), info.iItem);
        return info;
    }
    // Empties the trace only. The prepared answers, the last point and the edit results stay as
    // they were.
    void clear() { state.trace.clear(); }
};

WnPoint centreOf(const WnRect &r) { return WnPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// An image list of w by h images, one solid colour each.
WnImageList solidList(int w, int h, const std::vector<WnColour> &colours) {
    WnImageList list = WnImageList_Create(w, h, WN_ILC_COLOR24, (int)colours.size(), 0);
    // The images are drawn side by side on one strip, which the image list cuts by its image
    // width. Two 12 by 12 colours need a strip of 24 by 12, with the second image from x 12 to 24.
    wintest::MemoryCanvas strip(w * (int)colours.size(), h);
    for (size_t i = 0; i < colours.size(); ++i) {
        WnBrush brush = WnCreateSolidBrush(colours[i]);
        WnRect r{(int)i * w, 0, (int)(i + 1) * w, h};
        WnFillRect(strip.dc, &r, brush);
        WnDeleteObject(brush);
    }
    // A bitmap has to be out of its device context before an image list can read it, so the old
    // one is selected first. Afterwards the strip's bitmap goes back in, which leaves the canvas
    // as it was made.
    WnSelectObject(strip.dc, strip.old);
    EXPECT_EQ(WnImageList_Add(list, strip.bitmap, nullptr), 0);
    WnSelectObject(strip.dc, strip.bitmap);
    return list;
}

TEST(WinListView, ItemsAreInsertedReadChangedAndDeleted) {
    ListWindows l;
    // Insertion places are clamped to the list; each insertion is told.
    struct Insert {
        int at;
        WnLParam param;
        int answer;
    } inserts[] = {{0, 1, 0}, {5, 2, 1}, {-3, 3, 0}, {1, 4, 1}, {99, 5, 4}};
    // By parameter, the list grows as 1, then 1 2, then 3 1 2, then 3 4 1 2, then 3 4 1 2 5. Place
    // 5 in a list of one becomes 1, -3 becomes 0, and 99 in a list of four becomes 4.
    for (const Insert &c : inserts) {
        l.clear();
        EXPECT_EQ(l.insert(c.at, ("text " + std::to_string(c.param)).c_str(), c.param), c.answer);
        EXPECT_EQ(l.state.trace, "insert:" + std::to_string(c.answer));
    }
    EXPECT_EQ(l.params(), "3 4 1 2 5");
    EXPECT_EQ(l.send(WN_LVM_GETITEMCOUNT), 5);
    // Items are made whole, so an insertion that names a subitem is refused with -1. Setting a
    // subitem's text is refused too; these lists have no columns.
    WnLvItem sub{};
    sub.mask = WN_LVIF_TEXT;
    sub.iSubItem = 1;
    sub.pszText = const_cast<char *>("column");
    EXPECT_EQ(l.send(WN_LVM_INSERTITEM, 0, (WnLParam)&sub), -1);
    EXPECT_FALSE(l.send(WN_LVM_SETITEM, 0, (WnLParam)&sub));
    // Reading cuts the text to the buffer; GETITEMTEXT answers the length.
    struct Read {
        int size;
        const char *text;
    } reads[] = {{1, ""}, {3, "te"}, {7, "text 1"}, {40, "text 1"}};
    // Item 2 holds "text 1", six characters. Size 3 leaves room for "te" and the terminator, 7
    // fits the text exactly, and 1 leaves only the terminator.
    for (const Read &c : reads) {
        char buffer[64];
        // Filled with 'x' rather than zeros, so that a terminator the control failed to write
        // would show in the comparison.
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        WnLvItem it{};
        it.mask = WN_LVIF_TEXT;
        it.iItem = 2;
        it.pszText = buffer;
        it.cchTextMax = c.size;
        EXPECT_TRUE(l.send(WN_LVM_GETITEM, 0, (WnLParam)&it));
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(buffer[c.size], 'x');   // nothing written past the buffer
        // Filled again so that the second read can't pass on what the first one left behind.
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        // The length counts the characters copied, without the terminator: 0, 2, 6 and 6 for the
        // four sizes.
        EXPECT_EQ(l.send(WN_LVM_GETITEMTEXT, 2, (WnLParam)&it), (WnResult)std::string(c.text).size());
        EXPECT_STREQ(buffer, c.text);
    }
    // Setting an item: text, image, parameter and masked state bits.
    WnLvItem set{};
    set.mask = WN_LVIF_TEXT | WN_LVIF_IMAGE | WN_LVIF_PARAM | WN_LVIF_STATE;
    set.iItem = 1;
    set.pszText = const_cast<char *>("changed");
    set.iImage = 6;
    set.lParam = 44;
    set.state = WN_LVIS_CUT | WN_LVIS_DROPHILITED | (2u << 12);
    // The drop highlight is set in the state but left out of the mask, so it must not be stored.
    // The read below asks for all three kinds of bits and gets only the cut bit and state image 2.
    set.stateMask = WN_LVIS_CUT | WN_LVIS_STATEIMAGEMASK;
    EXPECT_TRUE(l.send(WN_LVM_SETITEM, 0, (WnLParam)&set));
    WnLvItem get{};
    get.mask = WN_LVIF_IMAGE | WN_LVIF_PARAM | WN_LVIF_STATE;
    get.iItem = 1;
    get.stateMask = WN_LVIS_CUT | WN_LVIS_DROPHILITED | WN_LVIS_STATEIMAGEMASK;
    EXPECT_TRUE(l.send(WN_LVM_GETITEM, 0, (WnLParam)&get));
    EXPECT_EQ(get.iImage, 6);
    EXPECT_EQ(get.lParam, 44);
    EXPECT_EQ(get.state, WN_LVIS_CUT | (2u << 12));
    EXPECT_EQ(l.textOf(1), "changed");
    WnLvItem text{};
    // The index travels in the message, so the structure needs only the text; its zeroed subitem
    // means the item itself.
    text.pszText = const_cast<char *>("renamed");
    EXPECT_TRUE(l.send(WN_LVM_SETITEMTEXT, 1, (WnLParam)&text));
    EXPECT_EQ(l.textOf(1), "renamed");
    // Five items end at index 4, so 5 is the first index that must be refused.
    get.iItem = 5;
    EXPECT_FALSE(l.send(WN_LVM_GETITEM, 0, (WnLParam)&get));
    // Deleting: one notice per item, before it goes.
    l.clear();
    // Item 1 carries parameter 44 since it was set above. Once it is gone four items are left, so
    // index 4 is out of range, and the refused deletion adds nothing to the trace.
    EXPECT_TRUE(l.send(WN_LVM_DELETEITEM, 1));
    EXPECT_FALSE(l.send(WN_LVM_DELETEITEM, 4));
    EXPECT_EQ(l.state.trace, "delete:1:44");
    EXPECT_EQ(l.params(), "3 1 2 5");
    // Deleting every item: per-item notices unless the parent declines them.
    for (WnResult answer : {(WnResult)1, (WnResult)0}) {
        l.state.deleteAllAnswer = answer;
        l.fill(2 - (int)answer);
        l.clear();
        int items = (int)l.send(WN_LVM_GETITEMCOUNT);
        EXPECT_TRUE(l.send(WN_LVM_DELETEALLITEMS));
        EXPECT_EQ(l.send(WN_LVM_GETITEMCOUNT), 0);
        // Spaces stand for the entries after the first, here the per-item notices: 0 when the
        // parent declined them, otherwise one for each item.
        EXPECT_EQ(std::count(l.state.trace.begin(), l.state.trace.end(), ' '), answer ? 0 : items);
        // Searching backwards from position 0 can match only at the start, so this checks that
        // "deleteall" came first.
        EXPECT_EQ(l.state.trace.rfind("deleteall", 0), 0u);
    }
}

TEST(WinListView, StatesKeepOneFocusAndASingleSelection) {
    // The same steps run with and without the single-selection style, so the expected values that
    // differ stand side by side.
    for (uint32_t single : {0u, (uint32_t)WN_LVS_SINGLESEL}) {
        SCOPED_TRACE(single);
        ListWindows l(WN_LVS_REPORT | single);
        l.fill(4);
        l.clear();
        EXPECT_TRUE(l.setState(1, WN_LVIS_SELECTED | WN_LVIS_FOCUSED, WN_LVIS_SELECTED | WN_LVIS_FOCUSED));
        EXPECT_EQ(l.state.trace, "changing:1 changed:1:0>3");
        l.clear();
        EXPECT_TRUE(l.setState(2, WN_LVIS_SELECTED | WN_LVIS_FOCUSED, WN_LVIS_SELECTED | WN_LVIS_FOCUSED));
        // The old item gives way before the new one takes over. It loses just the focus when
        // several may be selected (3 to 2), and focus and selection together under single
        // selection (3 to 0).
        EXPECT_EQ(l.state.trace, single ? "changing:1 changed:1:3>0 changing:2 changed:2:0>3"
                                        : "changing:1 changed:1:3>2 changing:2 changed:2:0>3");
        EXPECT_EQ(l.selected(), single ? "2" : "1 2");
        EXPECT_EQ(l.send(WN_LVM_GETSELECTEDCOUNT), single ? 1 : 2);
        // Every item at once: selecting all is refused with one selection;
        // the focus is never given to all.
        EXPECT_TRUE(l.setState(-1, WN_LVIS_SELECTED | WN_LVIS_FOCUSED, WN_LVIS_SELECTED | WN_LVIS_FOCUSED));
        EXPECT_EQ(l.selected(), single ? "2" : "0 1 2 3");
        // Item 2 had the focus before the request for every item and keeps it. A second search
        // from 2 finds no other focused item, which proves there is one focus.
        EXPECT_EQ(l.send(WN_LVM_GETNEXTITEM, (WnWParam)-1, WN_LVNI_FOCUSED), 2);
        EXPECT_EQ(l.send(WN_LVM_GETNEXTITEM, 2, WN_LVNI_FOCUSED), -1);
        EXPECT_TRUE(l.setState(-1, 0, WN_LVIS_SELECTED));
        EXPECT_EQ(l.send(WN_LVM_GETSELECTEDCOUNT), 0);
        // Clearing the selection everywhere leaves the focus in place: with the mask 0xFFFF, item
        // 2 shows the focus bit and nothing else.
        EXPECT_EQ(l.stateOf(2), (uint32_t)WN_LVIS_FOCUSED);
        // An item inserted selected takes the single selection too.
        l.setState(0, WN_LVIS_SELECTED, WN_LVIS_SELECTED);
        EXPECT_EQ(l.insert(4, "new", 9, WN_LVIS_SELECTED), 4);
        EXPECT_EQ(l.selected(), single ? "4" : "0 4");
        // The parent may refuse a change.
        l.state.refuseChange = 1;
        l.clear();
        EXPECT_FALSE(l.setState(1, WN_LVIS_CUT, WN_LVIS_CUT));
        EXPECT_EQ(l.state.trace, "changing:1");
        EXPECT_EQ(l.stateOf(1), 0u);
        // The list has five items here, so index 9 is refused for being out of range.
        EXPECT_FALSE(l.setState(9, WN_LVIS_CUT, WN_LVIS_CUT));
    }
}

TEST(WinListView, NextItemQueries) {
    ListWindows l(WN_LVS_REPORT);
    l.fill(6);
    // The setup for the table: item 1 is selected and cut, item 3 selected and focused, item 4 cut
    // and drop-highlighted; 0, 2 and 5 are plain.
    l.setState(1, WN_LVIS_SELECTED | WN_LVIS_CUT, WN_LVIS_SELECTED | WN_LVIS_CUT);
    l.setState(3, WN_LVIS_SELECTED | WN_LVIS_FOCUSED, WN_LVIS_SELECTED | WN_LVIS_FOCUSED);
    l.setState(4, WN_LVIS_CUT | WN_LVIS_DROPHILITED, WN_LVIS_CUT | WN_LVIS_DROPHILITED);
    // The start item is never its own answer, and -1 starts before the first. Flags given together
    // must all hold: selected and cut finds 1, but not 3 or 4. ABOVE searches backwards, so from 5
    // it passes over 4 to the selected 3. To the right of a report row there is nothing.
    struct Case {
        int start;
        uint32_t flags;
        int answer;
    } cases[] = {
        {-1, WN_LVNI_ALL, 0},
        {2, WN_LVNI_ALL, 3},
        {5, WN_LVNI_ALL, -1},
        {-1, WN_LVNI_SELECTED, 1},
        {1, WN_LVNI_SELECTED, 3},
        {3, WN_LVNI_SELECTED, -1},
        {-1, WN_LVNI_FOCUSED, 3},
        {-1, WN_LVNI_CUT, 1},
        {1, WN_LVNI_CUT, 4},
        {-1, WN_LVNI_DROPHILITED, 4},
        {-1, WN_LVNI_SELECTED | WN_LVNI_CUT, 1},
        {1, WN_LVNI_SELECTED | WN_LVNI_CUT, -1},
        {3, WN_LVNI_BELOW, 4},
        {3, WN_LVNI_ABOVE, 2},
        {0, WN_LVNI_ABOVE, -1},
        {5, WN_LVNI_ABOVE | WN_LVNI_SELECTED, 3},
        {3, WN_LVNI_TORIGHT, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.flags));
        EXPECT_EQ(l.send(WN_LVM_GETNEXTITEM, (WnWParam)(intptr_t)c.start, c.flags), c.answer);
    }
}

// Returns a negative, zero or positive number as the control's sort expects. 21 and 22 compare
// equal, which lets the test see whether equal items keep their order.
int compareParams(WnLParam a, WnLParam b, WnLParam argument) {
    // Orders by the parameter's tens; argument 1 the other way round.
    int x = (int)(a / 10), y = (int)(b / 10);
    return argument ? y - x : x - y;
}

TEST(WinListView, FindingAndSorting) {
    ListWindows l;
    const char *texts[] = {"Beta", "alpha", "Alphabet", "gamma", "ALPHA"};
    WnLParam params[] = {21, 12, 33, 11, 22};
    for (int i = 0; i < 5; ++i) l.insert(i, texts[i], params[i]);
    // The search starts after the start index and doesn't wrap, so parameter 33 at item 2 isn't
    // found from 2. Strings match whole and without regard to case: "alpha" from 1 passes over
    // "Alphabet" and finds "ALPHA" at 4. PARTIAL matches a beginning, with or without STRING.
    struct Find {
        uint32_t flags;
        const char *text;
        WnLParam param;
        int start, answer;
    } finds[] = {
        {WN_LVFI_PARAM, nullptr, 33, -1, 2},   {WN_LVFI_PARAM, nullptr, 33, 2, -1},
        {WN_LVFI_PARAM, nullptr, 99, -1, -1},  {WN_LVFI_STRING, "ALPHA", 0, -1, 1},
        {WN_LVFI_STRING, "alpha", 0, 1, 4},    {WN_LVFI_STRING, "alp", 0, -1, -1},
        {WN_LVFI_PARTIAL, "alp", 0, 1, 2},     {WN_LVFI_STRING | WN_LVFI_PARTIAL, "GA", 0, -1, 3},
    };
    for (const Find &c : finds) {
        SCOPED_TRACE(std::to_string(c.flags) + " " + std::to_string(c.answer));
        WnLvFindInfo info{};
        info.flags = c.flags;
        info.psz = c.text;
        info.lParam = c.param;
        EXPECT_EQ(l.send(WN_LVM_FINDITEM, (WnWParam)(intptr_t)c.start, (WnLParam)&info), c.answer);
    }
    // Stable: equal tens keep their order; the argument is passed through;
    // the states go with their items.
    l.setState(0, WN_LVIS_SELECTED, WN_LVIS_SELECTED);
    // Parameters 21 12 33 11 22 have the tens 2 1 3 1 2, so ascending order gives 12 11 21 22 33.
    // Item 0, the selected one, has parameter 21 and lands at index 2.
    EXPECT_TRUE(l.send(WN_LVM_SORTITEMS, 0, (WnLParam)compareParams));
    EXPECT_EQ(l.params(), "12 11 21 22 33");
    EXPECT_EQ(l.selected(), "2");
    // Sorts the already sorted list, so equal tens keep the order of that list: 21 before 22 and
    // 12 before 11, though the groups are reversed.
    EXPECT_TRUE(l.send(WN_LVM_SORTITEMS, 1, (WnLParam)compareParams));
    EXPECT_EQ(l.params(), "33 21 22 12 11");
    EXPECT_EQ(l.textOf(1), "Beta");
    // Without a comparison function the sort is refused.
    EXPECT_FALSE(l.send(WN_LVM_SORTITEMS, 0, 0));
}

TEST(WinListView, ImageListsAnswerThePreviousOne) {
    ListWindows l;
    // Two lists are needed to tell "the previous one" from "the one just set".
    WnImageList a = solidList(8, 8, {WN_RGB(255, 0, 0)}), b = solidList(8, 8, {WN_RGB(0, 255, 0)});
    for (int which : {WN_LVSIL_NORMAL, WN_LVSIL_SMALL, WN_LVSIL_STATE}) {
        EXPECT_EQ(l.send(WN_LVM_SETIMAGELIST, (WnWParam)which, (WnLParam)a), 0);
        EXPECT_EQ(l.send(WN_LVM_SETIMAGELIST, (WnWParam)which, (WnLParam)b), (WnResult)a);
        EXPECT_EQ(l.send(WN_LVM_GETIMAGELIST, (WnWParam)which), (WnResult)b);
    }
    // 3 is none of the three kinds tried above; the answer is 0, as for a place that held nothing.
    EXPECT_EQ(l.send(WN_LVM_SETIMAGELIST, 3, (WnLParam)a), 0);
    // The control outlives the image lists in this test, so they are taken out of it before they
    // are destroyed.
    for (int which : {WN_LVSIL_NORMAL, WN_LVSIL_SMALL, WN_LVSIL_STATE}) l.send(WN_LVM_SETIMAGELIST, (WnWParam)which, 0);
    WnImageList_Destroy(a);
    WnImageList_Destroy(b);
}

TEST(WinListView, HitTestsAndRectanglesAgreeInEveryView) {
    // The three sizes differ so that a rectangle shows which list it was laid out with. The lists
    // serve all four views and are destroyed only after the last control is gone.
    WnImageList big = solidList(32, 32, {WN_RGB(255, 0, 0)});
    WnImageList small = solidList(16, 16, {WN_RGB(0, 255, 0)});
    WnImageList states = solidList(12, 12, {WN_RGB(0, 0, 255), WN_RGB(255, 255, 0)});
    for (uint32_t view : {(uint32_t)WN_LVS_ICON, (uint32_t)WN_LVS_SMALLICON, (uint32_t)WN_LVS_LIST, (uint32_t)WN_LVS_REPORT}) {
        SCOPED_TRACE(view);
        ListWindows l(view, 300, 200);
        l.send(WN_LVM_SETIMAGELIST, WN_LVSIL_NORMAL, (WnLParam)big);
        l.send(WN_LVM_SETIMAGELIST, WN_LVSIL_SMALL, (WnLParam)small);
        l.send(WN_LVM_SETIMAGELIST, WN_LVSIL_STATE, (WnLParam)states);
        // State image index 1 gives every item the first state image, so there is one to hit
        // beside each icon.
        for (int i = 0; i < 8; ++i) l.insert(i, ("name " + std::to_string(i)).c_str(), i, 1u << 12);
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            WnRect bounds = l.rect(i, WN_LVIR_BOUNDS), icon = l.rect(i, WN_LVIR_ICON), label = l.rect(i, WN_LVIR_LABEL);
            EXPECT_EQ(icon.right - icon.left, view == WN_LVS_ICON ? 32 : 16);
            EXPECT_GE(icon.left, bounds.left);
            EXPECT_LE(label.right, bounds.right);
            // Items do not overlap their neighbours.
            if (i > 0) {
                WnRect before = l.rect(i - 1, WN_LVIR_BOUNDS);
                // Touching edges count as apart, since right and bottom lie just outside a
                // rectangle. The third test covers an item that wraps to the start of a new row,
                // left of the one before it.
                bool apart = before.right <= bounds.left || before.bottom <= bounds.top || bounds.right <= before.left;
                EXPECT_TRUE(apart);
            }
            WnLvHitTestInfo onIcon = l.hit(centreOf(icon).x, centreOf(icon).y);
            EXPECT_EQ(onIcon.iItem, i);
            EXPECT_EQ(onIcon.flags, (uint32_t)WN_LVHT_ONITEMICON);
            WnLvHitTestInfo onLabel = l.hit(centreOf(label).x, centreOf(label).y);
            EXPECT_EQ(onLabel.iItem, i);
            EXPECT_EQ(onLabel.flags, (uint32_t)WN_LVHT_ONITEMLABEL);
            // The state image lies left of the image.
            WnLvHitTestInfo onState = l.hit(icon.left - 6, view == WN_LVS_ICON ? icon.bottom - 6 : centreOf(icon).y);
            EXPECT_EQ(onState.iItem, i);
            EXPECT_EQ(onState.flags, (uint32_t)WN_LVHT_ONITEMSTATEICON);
        }
        // The layout of the view: the second item beside the first in the
        // icon grids, below it in the list and the report.
        WnRect first = l.rect(0, WN_LVIR_BOUNDS), second = l.rect(1, WN_LVIR_BOUNDS);
        bool beside = view == WN_LVS_ICON || view == WN_LVS_SMALLICON;
        // Compares two truths: the tops are equal in the icon grids and must differ in the list
        // and the report.
        EXPECT_EQ(second.top == first.top, beside);
        // A report row spans the whole client width, not just its text. Eight rows fit, so no
        // scroll bar has narrowed the 300.
        if (view == WN_LVS_REPORT) EXPECT_EQ(first.right, 300);
        // A point near the bottom right corner, past the last item in every view.
        WnLvHitTestInfo nowhere = l.hit(295, 195);
        EXPECT_EQ(nowhere.iItem, -1);
        EXPECT_EQ(nowhere.flags, (uint32_t)WN_LVHT_NOWHERE);
        EXPECT_EQ(l.hit(-5, 3).iItem, -1);
        // Index 8 is one past the last item, so the request is refused and the helper gives -1.
        EXPECT_EQ(l.rect(8, WN_LVIR_BOUNDS).left, -1);
    }
    WnImageList_Destroy(big);
    WnImageList_Destroy(small);
    WnImageList_Destroy(states);
}

TEST(WinListView, EnsureVisibleAndScrolling) {
    struct Case {
        uint32_t view;
        int target;
    } cases[] = {{WN_LVS_REPORT, 30}, {WN_LVS_LIST, 30}, {WN_LVS_SMALLICON, 35}, {WN_LVS_ICON, 35}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.view);
        ListWindows l(c.view, 150, 100);
        l.fill(40);
        WnRect client{};
        // Taken after the items are in, so it is the area left beside any scroll bar.
        WnGetClientRect(l.list, &client);
        EXPECT_EQ(l.send(WN_LVM_GETTOPINDEX), 0);
        EXPECT_GT(l.send(WN_LVM_GETCOUNTPERPAGE), 0);
        WnRect before = l.rect(c.target, WN_LVIR_BOUNDS);
        // Checks the premise: the target starts out of view, below or to the right. Otherwise the
        // rest would pass without any scrolling.
        EXPECT_TRUE(before.bottom > client.bottom || before.right > client.right);
        // The 0 means that a partly visible item isn't enough; the whole of it has to come into
        // view.
        EXPECT_TRUE(l.send(WN_LVM_ENSUREVISIBLE, (WnWParam)c.target, 0));
        WnRect after = l.rect(c.target, WN_LVIR_BOUNDS);
        EXPECT_GE(after.top, 0);
        EXPECT_LE(after.bottom, client.bottom);
        EXPECT_GE(after.left, 0);
        if (c.view != WN_LVS_REPORT) EXPECT_LE(after.right, client.right);
        // The centre of the scrolled rectangle must hit the same item, so rectangles and hit tests
        // have to apply the same scroll offset.
        EXPECT_EQ(l.hit(centreOf(after).x, centreOf(after).y).iItem, c.target);
        EXPECT_GT(l.send(WN_LVM_GETTOPINDEX), 0);
        // Scrolling back past the start shows the first items again.
        if (c.view == WN_LVS_LIST) EXPECT_TRUE(l.send(WN_LVM_SCROLL, (WnWParam)(intptr_t)-10000, 0));
        else EXPECT_TRUE(l.send(WN_LVM_SCROLL, 0, (WnLParam)(intptr_t)-10000));
        EXPECT_EQ(l.send(WN_LVM_GETTOPINDEX), 0);
        // The target's old place is compared as well as the top index, because the index alone
        // would miss a few pixels of leftover offset.
        EXPECT_EQ(l.rect(c.target, WN_LVIR_BOUNDS).left, before.left);
        EXPECT_EQ(l.rect(c.target, WN_LVIR_BOUNDS).top, before.top);
    }
}

TEST(WinListView, SpacingAndStringWidth) {
    ListWindows l(WN_LVS_ICON, 300, 200);
    l.fill(6);
    // The default depends on the system, so it is read here and compared later, not written as a
    // number. Width and height come packed in one value.
    WnResult spacing = l.send(WN_LVM_GETITEMSPACING, 0);
    EXPECT_EQ(l.send(WN_LVM_SETICONSPACING, 0, WN_MAKELPARAM(100, 70)), spacing);
    EXPECT_EQ(l.send(WN_LVM_GETITEMSPACING, 0), WN_MAKELPARAM(100, 70));
    // At 100 a column, three items fit in the width of 300, so item 3 starts the second row, 70
    // below item 0.
    EXPECT_EQ(l.rect(1, WN_LVIR_BOUNDS).left - l.rect(0, WN_LVIR_BOUNDS).left, 100);
    EXPECT_EQ(l.rect(3, WN_LVIR_BOUNDS).top - l.rect(0, WN_LVIR_BOUNDS).top, 70);   // three a row
    // -1 for both sizes brings the default spacing back, and the answer is still the spacing that
    // was in force before.
    EXPECT_EQ(l.send(WN_LVM_SETICONSPACING, 0, WN_MAKELPARAM(-1, -1)), WN_MAKELPARAM(100, 70));
    EXPECT_EQ(l.send(WN_LVM_GETITEMSPACING, 0), spacing);
    int one = (int)l.send(WN_LVM_GETSTRINGWIDTH, 0, (WnLParam) "m");
    EXPECT_GT(one, 0);
    EXPECT_EQ(l.send(WN_LVM_GETSTRINGWIDTH, 0, (WnLParam) "mmmm"), 4 * one);   // the fixed-pitch test font
    // The view follows the style.
    WnSetWindowLongPtr(l.list, WN_GWL_STYLE, (intptr_t)((WnGetWindowStyle(l.list) & ~(uint32_t)WN_LVS_TYPEMASK) | WN_LVS_REPORT));
    EXPECT_EQ(l.rect(1, WN_LVIR_BOUNDS).left, 0);
    EXPECT_EQ(l.rect(1, WN_LVIR_BOUNDS).top, l.rect(0, WN_LVIR_BOUNDS).bottom);
    EXPECT_EQ(l.send(WN_LVM_SETBKCOLOR, 0, WN_RGB(1, 2, 3)), 1);
    EXPECT_EQ(l.send(WN_LVM_GETBKCOLOR), (WnResult)WN_RGB(1, 2, 3));
}


TEST(WinListView, ClicksAndDragsAreToldWithTheItem) {
    ListWindows l(WN_LVS_REPORT, 200, 150);
    l.fill(5);
    // A negative index stands for empty space: y 140 lies below the five rows in a control 150
    // high.
    auto at = [&](int index) { return index < 0 ? WnPoint{20, 140} : centreOf(l.rect(index, WN_LVIR_LABEL)); };
    auto mouse = [&](uint32_t m, WnPoint p, WnWParam keys) { l.send(m, keys, WN_MAKELPARAM(p.x, p.y)); };
    // The release carries only the modifier keys, as the button is no longer down by then.
    auto click = [&](int index, WnWParam keys) {
        mouse(WN_WM_LBUTTONDOWN, at(index), WN_MK_LBUTTON | keys);
        mouse(WN_WM_LBUTTONUP, at(index), keys);
    };
    // Presses and what they select: Control toggles, Shift extends from
    // the anchor, nothing clears.
    struct Step {
        int index;
        WnWParam keys;
        const char *selected;
        int focused;
    } steps[] = {
        {1, 0, "1", 1},
        {3, WN_MK_CONTROL, "1 3", 3},
        {1, WN_MK_CONTROL, "3", 1},
        {4, WN_MK_SHIFT, "1 2 3 4", 4},
        {2, 0, "2", 2},
        {-1, WN_MK_CONTROL, "2", 2},
        {-1, 0, "", 2},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.index);
        l.clear();
        click(st.index, st.keys);
        EXPECT_EQ(l.selected(), st.selected);
        EXPECT_EQ(l.send(WN_LVM_GETNEXTITEM, (WnWParam)-1, WN_LVNI_FOCUSED), st.focused);
        std::string tail = "click:" + std::to_string(st.index);
        // Only the end is compared, as the state changes before it vary by step. The min keeps the
        // start position from going below zero when the trace is shorter than the expected end.
        EXPECT_EQ(l.state.trace.substr(l.state.trace.size() - std::min(l.state.trace.size(), tail.size())), tail);
        EXPECT_EQ(l.state.lastPoint.y, at(st.index).y);
    }
    // The notices of a click: the state changes on the press, the click on
    // the release; a double click after it.
    l.clear();
    click(3, 0);
    mouse(WN_WM_LBUTTONDBLCLK, at(3), WN_MK_LBUTTON);
    mouse(WN_WM_LBUTTONUP, at(3), 0);
    // The steps above left item 2 focused but not selected, hence "1>0". The double click adds one
    // entry, and its own release adds no second "click".
    EXPECT_EQ(l.state.trace, "changing:2 changed:2:1>0 changing:3 changed:3:0>3 click:3 dblclick:3");
    // A right press selects an unselected item; the right click comes on
    // the release.
    l.clear();
    mouse(WN_WM_RBUTTONDOWN, at(0), WN_MK_RBUTTON);
    // Checked before the release, to show that the selection moves on the press while "rclick" is
    // still to come.
    EXPECT_EQ(l.state.trace, "changing:3 changed:3:3>0 changing:0 changed:0:0>3");
    mouse(WN_WM_RBUTTONUP, at(0), 0);
    EXPECT_EQ(l.state.trace, "changing:3 changed:3:3>0 changing:0 changed:0:0>3 rclick:0");
    EXPECT_EQ(WnGetCapture(), nullptr);
    // A press that moves the drag distance begins a drag of the pressed
    // item from the press; the release is no click.
    int dx = WnGetSystemMetrics(WN_SM_CXDRAG);
    for (uint32_t button : {(uint32_t)WN_MK_LBUTTON, (uint32_t)WN_MK_RBUTTON}) {
        SCOPED_TRACE(button);
        bool left = button == WN_MK_LBUTTON;
        // Different items for the two buttons, so that an entry left from the first drag couldn't
        // pass for the second.
        WnPoint p = at(left ? 4 : 1);
        mouse(left ? WN_WM_LBUTTONDOWN : WN_WM_RBUTTONDOWN, p, button);
        EXPECT_EQ(WnGetCapture(), l.list);   // the moves come also from outside
        // Cleared after the press, so its state changes don't stand in front of the drag entry.
        l.clear();
        // One pixel short of the drag distance, which must not begin anything.
        mouse(WN_WM_MOUSEMOVE, WnPoint{p.x + dx - 1, p.y}, button);
        EXPECT_EQ(l.state.trace, "");
        mouse(WN_WM_MOUSEMOVE, WnPoint{p.x + dx, p.y + 30}, button);
        EXPECT_EQ(WnGetCapture(), nullptr);   // the parent's drag takes over
        // Once the drag has begun, neither further moves nor the release may add a notice; the
        // trace must hold the one drag entry.
        mouse(WN_WM_MOUSEMOVE, WnPoint{p.x + dx + 9, p.y + 40}, button);
        mouse(left ? WN_WM_LBUTTONUP : WN_WM_RBUTTONUP, WnPoint{p.x + dx + 9, p.y + 40}, 0);
        EXPECT_EQ(l.state.trace, left ? "drag:4" : "rdrag:1");
        // The point told is where the button went down, not where the move crossed the distance.
        // The move went 30 down from there, and the item is still the pressed one.
        EXPECT_EQ(l.state.lastPoint.x, p.x);
        EXPECT_EQ(l.state.lastPoint.y, p.y);
    }
    // A press through Qt reaches the control past its widget.
    l.clear();
    WnPoint p = at(2);
    ASSERT_TRUE(WnTestQtMouse(l.list, 0, p.x, p.y, 1));
    ASSERT_TRUE(WnTestQtMouse(l.list, 1, p.x, p.y, 1));
    pumpAll();
    EXPECT_EQ(l.selected(), "2");
    // 7 is the length of "click:2"; the state changes before it are left out of the comparison.
    EXPECT_EQ(l.state.trace.substr(l.state.trace.size() - 7), "click:2");
}

TEST(WinListView, KeysMoveTheFocusAndTheSelection) {
    // Each case starts with one item selected and focused. Plain keys move both, Shift extends
    // from the start item, and Control with an arrow moves only the focus. Under single selection
    // Shift just moves and Control+A changes nothing. In the list view left and right go by a
    // column of three: 4 to 1.
    struct Case {
        uint32_t style;
        uint32_t key;
        bool control, shift;
        int from;
        const char *selected;
        int focused;
    } cases[] = {
        {WN_LVS_REPORT, WN_VK_DOWN, false, false, 2, "3", 3},
        {WN_LVS_REPORT, WN_VK_UP, false, false, 2, "1", 1},
        {WN_LVS_REPORT, WN_VK_UP, false, false, 0, "0", 0},
        {WN_LVS_REPORT, WN_VK_END, false, false, 2, "5", 5},
        {WN_LVS_REPORT, WN_VK_HOME, false, false, 2, "0", 0},
        {WN_LVS_REPORT, WN_VK_DOWN, false, true, 2, "2 3", 3},
        {WN_LVS_REPORT, WN_VK_DOWN, true, false, 2, "2", 3},
        {WN_LVS_REPORT, 'A', true, false, 2, "0 1 2 3 4 5", 2},
        {WN_LVS_REPORT | WN_LVS_SINGLESEL, 'A', true, false, 2, "2", 2},
        {WN_LVS_REPORT | WN_LVS_SINGLESEL, WN_VK_DOWN, false, true, 2, "3", 3},
        {WN_LVS_ICON, WN_VK_RIGHT, false, false, 1, "2", 2},
        {WN_LVS_ICON, WN_VK_RIGHT, false, false, 2, "2", 2},   // the row's end
        {WN_LVS_ICON, WN_VK_DOWN, false, false, 0, "3", 3},   // three a row
        {WN_LVS_LIST, WN_VK_RIGHT, false, false, 0, "3", 3},  // three a column
        {WN_LVS_LIST, WN_VK_DOWN, false, false, 2, "2", 2},   // the column's end
        {WN_LVS_LIST, WN_VK_LEFT, false, false, 4, "1", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.style) + " " + std::to_string(c.key));
        ListWindows l(c.style, 230, 60);
        // Fixes the grid: 70 goes into the width of 230 three times, which gives the icon view its
        // rows of three.
        l.send(WN_LVM_SETICONSPACING, 0, WN_MAKELPARAM(70, 60));
        l.fill(6);
        l.setState(c.from, WN_LVIS_SELECTED | WN_LVIS_FOCUSED, WN_LVIS_SELECTED | WN_LVIS_FOCUSED);
        l.clear();
        // The key message doesn't carry the modifiers, so the test sets the key state the control
        // will ask for. It is put back right after the message, or the next case would start with
        // the keys still held.
        WnTestSetKeyState(WN_VK_CONTROL, c.control);
        WnTestSetKeyState(WN_VK_SHIFT, c.shift);
        l.send(WN_WM_KEYDOWN, c.key);
        WnTestSetKeyState(WN_VK_CONTROL, 0);
        WnTestSetKeyState(WN_VK_SHIFT, 0);
        // The key notice must open the trace, before the state changes that the key causes.
        EXPECT_EQ(l.state.trace.rfind("key:" + std::to_string(c.key), 0), 0u);   // told first
        EXPECT_EQ(l.selected(), c.selected);
        EXPECT_EQ(l.send(WN_LVM_GETNEXTITEM, (WnWParam)-1, WN_LVNI_FOCUSED), c.focused);
    }
}

TEST(WinListView, LabelEditingEndsWithTheTypedText) {
    ListWindows l(WN_LVS_REPORT | WN_LVS_EDITLABELS);
    l.insert(0, "old", 1);
    l.insert(1, "other", 2);
    // The cases run on the same item, so the label carries over: the refused edit leaves "new",
    // and the two cancelled ones leave "by enter". A refusal isn't a cancellation, as the parent
    // was still shown the typed text.
    struct Case {
        WnResult accept;
        int how;   // 0: focus loss, 1: Return, 2: Escape, 3: LVM_CANCELEDITLABEL
        const char *typed, *label;
        bool cancelled;
    } cases[] = {
        {1, 0, "new", "new", false},   {0, 1, "refused", "new", false},   {1, 1, "by enter", "by enter", false},
        {1, 2, "by escape", "by enter", true}, {1, 3, "cancelled", "by enter", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        l.clear();
        l.state.acceptEdit = c.accept;
        auto edit = (WnWindow)l.send(WN_LVM_EDITLABEL, 0);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ((WnWindow)l.send(WN_LVM_GETEDITCONTROL), edit);
        WnSetWindowText(edit, c.typed);
        // Moving the focus to the owner is itself what ends the edit here. The other ways go
        // through a key sent to the edit window or a message to the list.
        if (c.how == 0) WnSetFocus(l.owner);
        else if (c.how == 3) l.send(WN_LVM_CANCELEDITLABEL);
        else WnSendMessage(edit, WN_WM_KEYDOWN, c.how == 2 ? WN_VK_ESCAPE : WN_VK_RETURN, 0);
        // Synchronously: the parent has answered by the time the end returns.
        EXPECT_EQ(l.state.trace, "beginedit:0 endedit:0");
        EXPECT_EQ(l.state.editCancelled, c.cancelled);
        if (!c.cancelled) EXPECT_EQ(l.state.editedText, c.typed);
        EXPECT_EQ(l.textOf(0), c.label);
        EXPECT_EQ((WnWindow)l.send(WN_LVM_GETEDITCONTROL), nullptr);
        EXPECT_FALSE(WnIsWindow(edit));
        // Return and Escape hand the focus back to the list. After a focus loss it belongs to the
        // window that took it, so that case isn't checked.
        if (c.how == 1 || c.how == 2) EXPECT_EQ(WnGetFocus(), l.list);
    }
    // The parent may refuse the edit.
    l.state.refuseEdit = 1;
    EXPECT_EQ(l.send(WN_LVM_EDITLABEL, 1), 0);
    l.state.refuseEdit = 0;
    // A click on the selected item's label edits it once no second click
    // came in the double-click time; on another item it selects.
    l.state.acceptEdit = 1;
    // Item 0 is selected so that the first click below, on item 1, changes the selection and must
    // not start an edit.
    l.setState(0, WN_LVIS_SELECTED | WN_LVIS_FOCUSED, WN_LVIS_SELECTED | WN_LVIS_FOCUSED);
    // With a set clock the double-click time passes only when the test advances it, so the result
    // doesn't depend on how fast the machine runs.
    WnTestSetClock(1000);
    // The three clicks build on each other: the first selects item 1, the second is on the
    // selected label but turns into a double click, which drops the waiting edit, and the third
    // stays single and starts it.
    struct Click {
        bool twice;
        const char *before, *after;   // the trace before and after the double-click time
    } clicks[] = {
        {false, "changing:0 changed:0:3>0 changing:1 changed:1:0>3 click:1", "changing:0 changed:0:3>0 changing:1 changed:1:0>3 click:1"},
        {true, "click:1 dblclick:1", "click:1 dblclick:1"},
        {false, "click:1", "click:1 beginedit:1"},
    };
    WnPoint p = centreOf(l.rect(1, WN_LVIR_LABEL));
    for (const Click &c : clicks) {
        SCOPED_TRACE(c.after);
        l.clear();
        l.send(WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, WN_MAKELPARAM(p.x, p.y));
        l.send(WN_WM_LBUTTONUP, 0, WN_MAKELPARAM(p.x, p.y));
        if (c.twice) {
            WnTestAdvanceClock(100);
            l.send(WN_WM_LBUTTONDBLCLK, WN_MK_LBUTTON, WN_MAKELPARAM(p.x, p.y));
            l.send(WN_WM_LBUTTONUP, 0, WN_MAKELPARAM(p.x, p.y));
        }
        pumpAll();
        // The messages have been pumped but the time isn't up, so an edit that began too early
        // would show here.
        EXPECT_EQ(l.state.trace, c.before);
        // 50 beyond the double-click time, so the wait is surely over when the messages are
        // pumped.
        WnTestAdvanceClock(WnGetDoubleClickTime() + 50);
        pumpAll();
        EXPECT_EQ(l.state.trace, c.after);
    }
    // The clock is shared, so it is set back to real time for whatever runs next. The edit the
    // third click began is still open, which the next check confirms before cancelling it.
    WnTestRealClock();
    EXPECT_NE(l.send(WN_LVM_GETEDITCONTROL), 0);
    l.send(WN_LVM_CANCELEDITLABEL);
}

TEST(WinListView, StateImagesAndTheSelectionArePainted) {
    for (uint32_t view : {(uint32_t)WN_LVS_REPORT, (uint32_t)WN_LVS_LIST, (uint32_t)WN_LVS_SMALLICON}) {
        SCOPED_TRACE(view);
        // The style keeps the selection painted when the control lacks the focus, so the test
        // needn't give it the focus.
        ListWindows l(view | WN_LVS_SHOWSELALWAYS, 200, 100);
        // Solid images of 8 by 8 make the counts exact: an image painted whole gives 64 pixels of
        // its colour.
        WnImageList small = solidList(8, 8, {WN_RGB(255, 0, 0)});
        WnImageList states = solidList(8, 8, {WN_RGB(0, 0, 255), WN_RGB(0, 255, 0)});
        l.send(WN_LVM_SETIMAGELIST, WN_LVSIL_SMALL, (WnLParam)small);
        l.send(WN_LVM_SETIMAGELIST, WN_LVSIL_STATE, (WnLParam)states);
        l.insert(0, "none", 0);
        l.insert(1, "second", 1, 2u << 12);
        l.insert(2, "picked", 2, WN_LVIS_SELECTED);
        l.insert(3, "dimmed", 3, WN_LVIS_CUT);
        l.insert(4, "target", 4, WN_LVIS_DROPHILITED);
        pumpAll();
        std::vector<uint32_t> px(200 * 100);
        ASSERT_TRUE(WnTestGrabWindow(l.list, 200, 100, px.data()));
        // Counts pixels of one colour within the part of the rectangle that lies in the picture.
        // The top byte is masked off, and the rest is read with red highest, so the image made
        // with WN_RGB(255, 0, 0) is counted as 0xFF0000.
        auto count = [&](const WnRect &r, uint32_t colour) {
            int n = 0;
            for (int y = std::max(r.top, 0); y < std::min(r.bottom, 100); ++y)
                for (int x = std::max(r.left, 0); x < std::min(r.right, 200); ++x) n += (px[(size_t)y * 200 + x] & 0xFFFFFF) == colour;
            return n;
        };
        // The strip between the item's left edge and its icon, where these views put the state
        // image.
        auto stateRect = [&](int index) {
            WnRect icon = l.rect(index, WN_LVIR_ICON), bounds = l.rect(index, WN_LVIR_BOUNDS);
            return WnRect{bounds.left, icon.top, icon.left, icon.bottom};
        };
        EXPECT_EQ(count(stateRect(1), 0x00FF00), 64);   // the second state image
        EXPECT_EQ(count(stateRect(0), 0x00FF00) + count(stateRect(0), 0x0000FF), 0);   // index 0: none
        EXPECT_EQ(count(l.rect(1, WN_LVIR_ICON), 0xFF0000), 64);
        WnRect picked = l.rect(2, WN_LVIR_LABEL), plain = l.rect(0, WN_LVIR_LABEL);
        // More than half is enough, since the text covers some of the selection colour.
        EXPECT_GT(count(picked, 0x0078D7), (picked.right - picked.left) * (picked.bottom - picked.top) / 2);
        EXPECT_EQ(count(plain, 0x0078D7), 0);
        // The counterpart of the cut item's check: a plain label does contain black, so finding
        // none there means something.
        EXPECT_GT(count(plain, 0x000000), 0);
        WnRect dimmed = l.rect(3, WN_LVIR_LABEL), target = l.rect(4, WN_LVIR_LABEL);
        EXPECT_EQ(count(dimmed, 0x000000), 0);   // a cut item's text is grey
        EXPECT_GT(count(dimmed, 0x808080), 0);
        EXPECT_GT(count(target, 0xCCE8FF), (target.right - target.left) * (target.bottom - target.top) / 2);
        // Taken out of the control first, as it lives on until the end of the loop body.
        l.send(WN_LVM_SETIMAGELIST, WN_LVSIL_SMALL, 0);
        l.send(WN_LVM_SETIMAGELIST, WN_LVSIL_STATE, 0);
        WnImageList_Destroy(small);
        WnImageList_Destroy(states);
    }
}

TEST(WinListView, ScrollBarsFollowTheItems) {
    struct Case {
        uint32_t style, bar;   // bar: the style bit of the bar the view scrolls with, 0: none
    } cases[] = {{WN_LVS_REPORT, WN_WS_VSCROLL},
                 {WN_LVS_ICON, WN_WS_VSCROLL},
                 {WN_LVS_LIST, WN_WS_HSCROLL},
                 {WN_LVS_REPORT | WN_LVS_NOSCROLL, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.style);
        ListWindows l(c.style, 150, 100);
        l.fill(2);
        const uint32_t bars = WN_WS_VSCROLL | WN_WS_HSCROLL;
        // Two items fit in every view, so no bar may show yet.
        EXPECT_EQ(WnGetWindowStyle(l.list) & bars, 0u);
        for (int i = 2; i < 60; ++i) l.insert(i, "more", i);
        EXPECT_EQ(WnGetWindowStyle(l.list) & bars, c.bar);
        // In view: the last item, however the bar narrowed the client area.
        EXPECT_TRUE(l.send(WN_LVM_ENSUREVISIBLE, 59));
        // Rectangle and client area are read after the scrolling, when the bar has already taken
        // its share of the window.
        WnRect client{}, last = l.rect(59, WN_LVIR_BOUNDS);
        WnGetClientRect(l.list, &client);
        EXPECT_LE(last.bottom, client.bottom);
        // Only the list view scrolls sideways, so only there must the right edge fit; the other
        // views compare 0, which holds in any case.
        EXPECT_LE(c.style == WN_LVS_LIST ? last.right : 0, client.right);
        int top = (int)l.send(WN_LVM_GETTOPINDEX);
        // Holds for the style without a bar too: the view still scrolls by message, it just shows
        // no bar.
        EXPECT_GT(top, 0);
        if (c.bar) {
            WnScrollInfo si{};
            si.cbSize = sizeof si;
            si.fMask = WN_SIF_ALL;
            ASSERT_TRUE(WnGetScrollInfo(l.list, c.bar == WN_WS_VSCROLL ? WN_SB_VERT : WN_SB_HORZ, &si));
            // The range includes nMax, so the last position is nMax + 1 - nPage. With nMax 59 and
            // a page of 5 that is 55.
            EXPECT_EQ(si.nPos + (int)si.nPage, si.nMax + 1);   // at the end
            uint32_t message = c.bar == WN_WS_VSCROLL ? WN_WM_VSCROLL : WN_WM_HSCROLL;
            l.send(message, WN_SB_TOP);
            EXPECT_EQ(l.send(WN_LVM_GETTOPINDEX), 0);
            // The new position sits in the high word, above the scroll code.
            l.send(message, WN_MAKEWPARAM(WN_SB_THUMBPOSITION, 2));
            ASSERT_TRUE(WnGetScrollInfo(l.list, c.bar == WN_WS_VSCROLL ? WN_SB_VERT : WN_SB_HORZ, &si));
            EXPECT_EQ(si.nPos, 2);
            // The top item is the first in view, the one before it out of view.
            int first = (int)l.send(WN_LVM_GETTOPINDEX);
            WnRect shown = l.rect(first, WN_LVIR_BOUNDS), hidden = l.rect(first - 1, WN_LVIR_BOUNDS);
            // Some slack is left for margins, less than an item in either direction.
            EXPECT_TRUE(shown.top >= 0 && shown.top < 5 && shown.left >= 0 && shown.left < 40);
            EXPECT_TRUE(hidden.bottom <= 0 || hidden.right <= 0);
            // The report scrolls by rows, so position 2 puts item 2 at the top. The other views
            // may count in other units.
            if (c.style == WN_LVS_REPORT) EXPECT_EQ(first, 2);
            // A wheel notch towards the user scrolls on.
            int before = (int)l.send(WN_LVM_GETTOPINDEX);
            // The high word holds the turn of the wheel: -120 is one notch, negative towards the
            // user.
            l.send(WN_WM_MOUSEWHEEL, WN_MAKEWPARAM(0, -120), 0);
            EXPECT_GT(l.send(WN_LVM_GETTOPINDEX), before);
        }
        // Another view starts at the top with its own bar.
        l.send(WN_LVM_ENSUREVISIBLE, 59);
        uint32_t other = c.style == WN_LVS_LIST ? (uint32_t)WN_LVS_REPORT : (uint32_t)WN_LVS_LIST;
        WnSetWindowLongPtr(l.list, WN_GWL_STYLE, (intptr_t)((WnGetWindowStyle(l.list) & ~(uint32_t)WN_LVS_TYPEMASK) | other));
        EXPECT_EQ(l.send(WN_LVM_GETTOPINDEX), 0);
        // Left out for the style without scrolling: its bit survives the change of view, as only
        // the view bits are replaced.
        if (c.bar) EXPECT_EQ(WnGetWindowStyle(l.list) & bars, other == WN_LVS_LIST ? (uint32_t)WN_WS_HSCROLL : (uint32_t)WN_WS_VSCROLL);
        // Without items the bar goes.
        l.send(WN_LVM_DELETEALLITEMS);
        EXPECT_EQ(WnGetWindowStyle(l.list) & bars, 0u);
    }
}

// Redraw held: items go into the records (and answer) but the window keeps
// its old picture until redraw comes back, which paints them at once.
TEST(WinListView, HeldRedrawPaintsOnceWhenItComesBack) {
    ListWindows l(WN_LVS_REPORT, 200, 100);
    WnImageList small = solidList(8, 8, {WN_RGB(255, 0, 0)});
    l.send(WN_LVM_SETIMAGELIST, WN_LVSIL_SMALL, (WnLParam)small);
    // Paints the empty list before redraw is held, so the old picture is one without items.
    pumpAll();
    std::vector<uint32_t> px(200 * 100);
    // Counts the pixels in the colour of the item image over the whole window. An item that was
    // painted adds 64, whatever its place.
    auto red = [&] {
        EXPECT_TRUE(WnTestGrabWindow(l.list, 200, 100, px.data()));
        return (int)std::count_if(px.begin(), px.end(), [](uint32_t p) { return (p & 0xFFFFFF) == 0xFF0000; });
    };
    l.send(WN_WM_SETREDRAW, 0);
    l.insert(0, "first", 1);
    l.insert(1, "second", 2);
    pumpAll();
    // The insertions took effect at once; only the painting waits.
    EXPECT_EQ(l.send(WN_LVM_GETITEMCOUNT), 2);
    EXPECT_EQ(red(), 0) << "nothing painted while redraw is held";
    l.send(WN_WM_SETREDRAW, 1);
    pumpAll();
    EXPECT_EQ(red(), 2 * 64) << "both pictures once redraw is back";
    l.send(WN_LVM_SETIMAGELIST, WN_LVSIL_SMALL, 0);
    WnImageList_Destroy(small);
}

}   // namespace listview_test
