// Resource modules: every kind read from a resource text file, bad input
// refused with its status and line, the search order (current module, then
// the chain), stock cursors and icons by id, and bitmaps from BMP files that
// ImageMagick wrote.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "winenv.h"

namespace {

// A fresh folder for files of one test.
std::string resFolder(const char *name) {
    // The process id keeps runs at the same time apart, and the name keeps the tests of one run
    // apart.
    std::string dir = std::string("/tmp/quarn_win_res_") + name + "_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    return dir;
}

// Opened as binary so that pixel bytes which happen to be line ends pass unchanged. The stream
// closes on return, so the file is complete before another program reads it.
void resWrite(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Three by two pixels as 0x00RRGGBB, written as a PPM file and turned into
// a BMP by ImageMagick with the given options.
const uint32_t kResPixels[6] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x808000};

// Answers true only when the convert command ran and exited with 0, so a machine without
// ImageMagick fails at the caller's assertion. The name already ends in .bmp, which makes the
// source file pic24.bmp.ppm.
bool resMakeBmp(const std::string &dir, const std::string &name, const std::string &options) {
    std::string ppm = dir + "/" + name + ".ppm";
    // The header gives the format, the size and the highest value of a channel; three raw bytes
    // for each pixel follow with no padding between the rows.
    std::string bytes = "P6\n3 2\n255\n";
    // The channels are written red first: 0x808000 becomes the bytes 80, 80 and 00. The casts keep
    // the low eight bits of each shifted value.
    for (uint32_t p : kResPixels) bytes += {(char)(p >> 16), (char)(p >> 8), (char)p};
    resWrite(ppm, bytes);
    std::string cmd = "convert " + ppm + " " + options + " BMP3:" + dir + "/" + name + " 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

// EveryKindReadsBack checks these values and counts literally, so a change here needs the matching
// change there. In a raw string the backslash sequences reach the loader undecoded, and decoding
// them is part of what is tested. Numbers appear both with and without commas, as both forms are
// accepted.
const char *kResGood = R"(# a module with one resource of each kind
string 1 "Hello"
string 2 "Tab\tquote\" backslash\\ \xC3\xA9t\xC3\xA9"
bitmap 10 "pic24.bmp"
bitmap LOGO "pic8.bmp"
cursor 20 "pic24.bmp" 1 2
cursor 21 stock IDC_WAIT
icon 30 stock 32514
icon APP "pic24.bmp"
menu 100
  popup "&File"
    item "&Open...\tCtrl+O" 101
    separator
    popup "Recent"
      item "one" 110 checked
    end
    item "E&xit" 102 grayed
  end
  item "&Help" 103 help
end
dialog ABOUT 0, 0, 186, 95
  caption "About"
  style DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU
  font 8 "DejaVu Sans" 700 italic
  menu 100
  control "OK" 1 "Button" BS_DEFPUSHBUTTON | WS_TABSTOP 129 74 50 14
  control "Version 1" -1 "Static" SS_LEFT 7, 7, 150, 8 WS_EX_STATICEDGE
end
)";

// Frees the module at the end of the scope. A test that frees it earlier has to set the token to
// null, or the destructor would hand in the stale token a second time. Copying the object would
// free the module twice.
struct ResModule {
    WnInstance token = nullptr;
    explicit ResModule(WnInstance t) : token(t) {}
    ~ResModule() { WnFreeResourceModule(token); }
};

TEST(WinResources, EveryKindReadsBack) {
    std::string dir = resFolder("every");
    // The pictures have to exist before the module is loaded, since a missing file is refused
    // while the text is read.
    ASSERT_TRUE(resMakeBmp(dir, "pic24.bmp", "-type TrueColor"));
    // The same pixels through a colour table, so the indexed path must give the same colours as
    // the direct one.
    ASSERT_TRUE(resMakeBmp(dir, "pic8.bmp", "-type Palette"));
    resWrite(dir + "/module.rc", kResGood);
    WnResourceDiagnostic diag;
    ResModule m(WnLoadResourceModule((dir + "/module.rc").c_str(), &diag));
    ASSERT_NE(m.token, nullptr) << diag.message;

    char buf[64];
    EXPECT_EQ(WnLoadString(m.token, 1, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "Hello");
    // The length is counted in bytes: 22 up to and including the last space, then two for each
    // accented letter and one for the t between them.
    EXPECT_EQ(WnLoadString(m.token, 2, buf, sizeof buf), 27);
    EXPECT_STREQ(buf, "Tab\tquote\" backslash\\ \xC3\xA9t\xC3\xA9");
    // A short buffer is never cut inside a character (26 bytes would end
    // inside the last one).
    EXPECT_EQ(WnLoadString(m.token, 2, buf, 27), 25);
    // An id that is not there answers a length of 0.
    EXPECT_EQ(WnLoadString(m.token, 3, buf, sizeof buf), 0);

    // Bitmaps by number and by name, in any case; pixels as ImageMagick wrote them.
    for (uintptr_t id : {(uintptr_t)10, (uintptr_t) "logo", (uintptr_t) "LOGO"}) {
        // An id is either a number or the address of a name, both passed as an integer. The caller
        // owns each bitmap and deletes it, and the next round can load it again.
        WnBitmap b = WnLoadBitmap(m.token, id);
        ASSERT_NE(b, nullptr);
        WnSize size;
        ASSERT_TRUE(WnGetBitmapSize(b, &size));
        EXPECT_EQ(size.cx, 3);
        EXPECT_EQ(size.cy, 2);
        uint32_t px[6];
        ASSERT_TRUE(WnTestReadBitmap(b, 0, 0, 3, 2, px));
        // The pixels are compared from the top row down. BMP files usually store the bottom row
        // first, so a loader that kept the order of the file would fail at the first pixel.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(px[i], kResPixels[i]) << "pixel " << i;
        WnDeleteObject(b);
    }

    // Cursors and icons: from an image with its hot spot, or stock.
    WnCursor c = WnLoadCursor(m.token, 20);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(WnLoadCursor(m.token, 20), c);   // shared
    WnIconInfo info;
    ASSERT_TRUE(WnGetIconInfo(c, &info));
    EXPECT_EQ(info.icon, 0);
    // The hot spot comes from the two numbers after the file name in the script.
    EXPECT_EQ(info.xHotspot, 1u);
    EXPECT_EQ(info.yHotspot, 2u);
    ASSERT_NE(info.colour, nullptr);
    // The colour bitmap in the record is the caller's to delete.
    WnDeleteObject(info.colour);
    // A stock entry creates nothing of its own: it answers the same handle as loading the stock
    // cursor without a module.
    EXPECT_EQ(WnLoadCursor(m.token, 21), WnLoadCursor(nullptr, WN_IDC_WAIT));
    EXPECT_EQ(WnLoadIcon(m.token, 30), WnLoadIcon(nullptr, WN_IDI_QUESTION));
    WnIcon icon = WnLoadIcon(m.token, (uintptr_t) "App");
    ASSERT_NE(icon, nullptr);
    ASSERT_TRUE(WnGetIconInfo(icon, &info));
    EXPECT_EQ(info.icon, 1);
    WnDeleteObject(info.colour);

    // The menu tree.
    WnMenu menu = WnLoadMenu(m.token, 100);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(WnGetMenuItemCount(menu), 2);
    // An item that opens a pop-up has no id, and all bits set says so. The state query further
    // down gives the same value for an id it cannot find.
    EXPECT_EQ(WnGetMenuItemID(menu, 0), 0xFFFFFFFFu);
    EXPECT_EQ(WnGetMenuItemID(menu, 1), 103u);
    EXPECT_EQ(WnGetMenuState(menu, 1, WN_MF_BYPOSITION), (uint32_t)WN_MF_HELP);
    WnMenu file = WnGetSubMenu(menu, 0);
    ASSERT_NE(file, nullptr);
    // For a pop-up the state also carries its number of items, shifted up by eight bits. The four
    // are the open item, the separator, the nested pop-up and the exit item; what lies inside the
    // nested one is not counted.
    EXPECT_EQ(WnGetMenuState(menu, 0, WN_MF_BYPOSITION), (uint32_t)WN_MF_POPUP | (4u << 8));
    EXPECT_EQ(WnGetMenuItemCount(file), 4);
    EXPECT_EQ(WnGetMenuString(file, 0, buf, sizeof buf, WN_MF_BYPOSITION), 15);
    EXPECT_STREQ(buf, "&Open...\tCtrl+O");
    EXPECT_EQ(WnGetMenuState(file, 1, WN_MF_BYPOSITION), (uint32_t)WN_MF_SEPARATOR);
    EXPECT_EQ(WnGetMenuState(menu, 102, WN_MF_BYCOMMAND), (uint32_t)WN_MF_GRAYED);   // found inside the pop-up
    // Id 110 is two levels down, so the search by command has to go through every level.
    EXPECT_EQ(WnGetMenuState(menu, 110, WN_MF_BYCOMMAND), (uint32_t)WN_MF_CHECKED);
    EXPECT_EQ(WnGetMenuState(menu, 999, WN_MF_BYCOMMAND), 0xFFFFFFFFu);
    EXPECT_TRUE(WnDestroyMenu(menu));
    EXPECT_FALSE(WnIsMenu(file));   // pop-ups go with their menu

    // The dialog template.
    const WnDialogTemplate *d = WnFindDialogTemplate(m.token, (uintptr_t) "about");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->caption, "About");
    // The script does not name WN_DS_SETFONT; the loader adds it because the dialog has a font
    // line.
    EXPECT_EQ(d->style, WN_DS_MODALFRAME | WN_WS_POPUP | WN_WS_CAPTION | WN_WS_SYSMENU | WN_DS_SETFONT);
    EXPECT_EQ(d->x, 0);
    EXPECT_EQ(d->cx, 186);
    EXPECT_EQ(d->cy, 95);
    EXPECT_EQ(d->pointSize, 8);
    EXPECT_EQ(d->weight, 700);
    EXPECT_EQ(d->italic, 1);
    EXPECT_STREQ(d->faceName, "DejaVu Sans");
    EXPECT_EQ(d->menu, (uintptr_t)100);
    ASSERT_EQ(d->itemCount, 2);
    EXPECT_STREQ(d->items[0].className, "Button");
    EXPECT_STREQ(d->items[0].text, "OK");
    EXPECT_EQ(d->items[0].id, 1);
    // The first two numbers are the default button and tab stop styles from the script. The loader
    // adds the child and visible bits to every control.
    EXPECT_EQ(d->items[0].style, 0x1u | 0x10000u | WN_WS_CHILD | WN_WS_VISIBLE);
    EXPECT_EQ(d->items[0].x, 129);
    EXPECT_EQ(d->items[0].cy, 14);
    EXPECT_EQ(d->items[1].id, -1);
    EXPECT_EQ(d->items[1].exStyle, 0x20000u);
    EXPECT_EQ(d->items[1].cx, 150);
    EXPECT_EQ(WnFindDialogTemplate(m.token, 7), nullptr);
}

TEST(WinResources, BadInputIsRefusedWithStatusAndLine) {
    // A text with one error has to be refused whole, with the kind of error and its line counted
    // from 1. A menu left open is reported at its last line with text: two lines that both end in
    // a line break give 2, not 3.
    struct Case {
        const char *text;
        int status, line;
    } cases[] = {
        {"strings 1 \"a\"", WN_RES_E_SYNTAX, 1},
        {"string 1 \"a\"\nstring 1 \"b\"", WN_RES_E_DUPLICATE, 2},
        {"string 70000 \"a\"", WN_RES_E_RANGE, 1},
        {"string x \"a\"", WN_RES_E_SYNTAX, 1},
        {"string 1 \"open", WN_RES_E_SYNTAX, 1},
        {"string 1 \"bad \\q escape\"", WN_RES_E_SYNTAX, 1},
        {"string 1 \"a\" extra", WN_RES_E_SYNTAX, 1},
        {"string 1 a", WN_RES_E_SYNTAX, 1},
        {"\n\nbitmap 1 \"missing.bmp\"", WN_RES_E_FILE, 3},
        {"bitmap 1 \"/etc/passwd\"", WN_RES_E_FILE, 1},
        {"bitmap 0 \"x.bmp\"", WN_RES_E_RANGE, 1},
        {"cursor 1 stock 32517", WN_RES_E_RANGE, 1},
        {"icon 1 stock IDC_ARROW", WN_RES_E_RANGE, 1},
        {"menu 1\n  item \"a\" 1\n", WN_RES_E_SYNTAX, 2},
        {"menu 1\n  item \"a\" 1 bold\nend", WN_RES_E_SYNTAX, 2},
        {"menu 1\n  popup \"a\"\n  end\n  item 5 \"b\"\nend", WN_RES_E_SYNTAX, 4},
        {"dialog 1 0 0 10\nend", WN_RES_E_SYNTAX, 1},
        {"dialog 1 0 0 10 10\n  style WS_NOSUCH\nend", WN_RES_E_SYNTAX, 2},
        {"dialog 1 0 0 10 10\n  control \"a\" 1 \"Button\" 0 0 0 10\nend", WN_RES_E_SYNTAX, 2},
        {"dialog 1 0 0 10 99999\nend", WN_RES_E_RANGE, 1},
        {"dialog 1 0 0 10 10\n  font 8 \"\"\nend", WN_RES_E_LIMIT, 2},
        {"dialog 1 0 0 10 10\n  caption \"x\"\n", WN_RES_E_SYNTAX, 2},
        {"end", WN_RES_E_SYNTAX, 1},
        {"\"string\" 1 \"a\"", WN_RES_E_SYNTAX, 1},
    };
    for (const Case &c : cases) {
        WnResourceDiagnostic diag;
        // A length of all ones means that the text runs to its NUL. The folder does not exist, so
        // the picture lines can only fail, yet bitmap 0 gives the range status: the number is
        // checked before the file.
        WnInstance m = WnLoadResourceModuleFromText(c.text, (size_t)-1, "/nonexistent", &diag);
        EXPECT_EQ(m, nullptr) << c.text;
        EXPECT_EQ(diag.status, c.status) << c.text << ": " << diag.message;
        EXPECT_EQ(diag.line, c.line) << c.text << ": " << diag.message;
        // The message must also name the line, between two colons.
        EXPECT_NE(std::string(diag.message).find(":" + std::to_string(c.line) + ": "), std::string::npos) << diag.message;
    }
    // Pop-ups nested too deep, a text with a NUL, a file that is not there,
    // and arguments missing.
    std::string deep = "menu 1\n";
    // None of the pop-ups is closed, yet the answer is the limit and not the syntax status, so the
    // depth is noticed on the way down.
    for (int i = 0; i < 20; ++i) deep += "popup \"p\"\n";
    WnResourceDiagnostic diag;
    EXPECT_EQ(WnLoadResourceModuleFromText(deep.c_str(), deep.size(), nullptr, &diag), nullptr);
    EXPECT_EQ(diag.status, WN_RES_E_LIMIT);
    // The text has 12 characters, so a length of 13 takes in the NUL as part of the input.
    EXPECT_EQ(WnLoadResourceModuleFromText("string 1 \"a\"\0", 13, nullptr, &diag), nullptr);
    EXPECT_EQ(diag.status, WN_RES_E_SYNTAX);
    EXPECT_EQ(WnLoadResourceModule("/nonexistent/module.rc", &diag), nullptr);
    EXPECT_EQ(diag.status, WN_RES_E_IO);
    EXPECT_EQ(WnLoadResourceModule(nullptr, &diag), nullptr);
    EXPECT_EQ(diag.status, WN_RES_E_ARGUMENT);
    // The diagnostic may be left out, even when the call fails.
    EXPECT_EQ(WnLoadResourceModuleFromText(nullptr, 0, nullptr, nullptr), nullptr);
    // A BMP file that is not one answers no bitmap.
    std::string dir = resFolder("badbmp");
    resWrite(dir + "/bad.bmp", "BM not really a bitmap, only some bytes that go on for a while ...........");
    // The file exists, so the module loads. What is in the picture only matters when the bitmap or
    // the cursor is asked for, and then the answer is null.
    ResModule m(WnLoadResourceModuleFromText("bitmap 1 \"bad.bmp\"\ncursor 2 \"bad.bmp\"", (size_t)-1, dir.c_str(), &diag));
    ASSERT_NE(m.token, nullptr) << diag.message;
    EXPECT_EQ(WnLoadBitmap(m.token, 1), nullptr);
    EXPECT_EQ(WnLoadCursor(m.token, 2), nullptr);
}

TEST(WinResources, SearchRunsCurrentThenChain) {
    ResModule a(WnLoadResourceModuleFromText("string 1 \"A1\"\nstring 2 \"A2\"", (size_t)-1, nullptr, nullptr));
    ResModule b(WnLoadResourceModuleFromText("string 1 \"B1\"\nstring 3 \"B3\"", (size_t)-1, nullptr, nullptr));
    ResModule c(WnLoadResourceModuleFromText("string 3 \"C3\"\nstring 4 \"C4\"\ndialog 9 0 0 1 1\nend", (size_t)-1, nullptr, nullptr));
    ASSERT_TRUE(a.token && b.token && c.token);
    // The current module is shared by all the tests, so the earlier one is kept and put back at
    // the end.
    WnInstance saved = WnSetResourceHandle(a.token);
    EXPECT_EQ(WnGetResourceHandle(), a.token);
    // The chain is searched in the order of registration, c before b. Registering c again succeeds
    // without moving it, and that is why string 3 answers C3 below.
    ASSERT_TRUE(WnRegisterResourceModule(c.token));
    ASSERT_TRUE(WnRegisterResourceModule(b.token));
    ASSERT_TRUE(WnRegisterResourceModule(c.token));   // keeps its first place
    // With no instance named, a answers ids 1 and 2 first and so hides B1. Ids 3 and 4 are not in
    // a and come from the chain.
    struct Step {
        uint32_t id;
        const char *expect;   // "" : none
    } chained[] = {{1, "A1"}, {2, "A2"}, {3, "C3"}, {4, "C4"}, {99, ""}};
    char buf[16];
    for (const Step &s : chained) {
        EXPECT_EQ(WnLoadString(nullptr, s.id, buf, sizeof buf), (int)strlen(s.expect)) << s.id;
        // A failed load still leaves an empty string in the buffer, not the text of the step
        // before.
        EXPECT_STREQ(buf, s.expect) << s.id;
    }
    // Dialogs follow the same search; only c has this one, and it is reached through the chain.
    EXPECT_NE(WnFindDialogTemplate(nullptr, 9), nullptr);
    // A named instance searches itself alone.
    EXPECT_EQ(WnLoadString(b.token, 2, buf, sizeof buf), 0);
    EXPECT_EQ(WnLoadString(b.token, 3, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "B3");
    // Out of the chain, and the current module switched: B answers.
    ASSERT_TRUE(WnUnregisterResourceModule(c.token));
    EXPECT_FALSE(WnUnregisterResourceModule(c.token));
    // The call answers the module that was current until now. With none current, only b in the
    // chain is left to search.
    EXPECT_EQ(WnSetResourceHandle(nullptr), a.token);
    WnLoadString(nullptr, 1, buf, sizeof buf);
    EXPECT_STREQ(buf, "B1");
    WnLoadString(nullptr, 3, buf, sizeof buf);
    EXPECT_STREQ(buf, "B3");
    EXPECT_EQ(WnFindDialogTemplate(nullptr, 9), nullptr);
    // A freed module leaves the chain and its token answers nothing.
    WnSetResourceHandle(b.token);
    // The token is copied because the next lines free the module and then clear the owner's field,
    // which keeps the destructor from freeing it again.
    WnInstance stale = b.token;
    ASSERT_TRUE(WnFreeResourceModule(b.token));
    b.token = nullptr;
    // The module was current when it was freed, so freeing it must also clear the current module.
    EXPECT_EQ(WnGetResourceHandle(), nullptr);
    EXPECT_EQ(WnLoadString(stale, 1, buf, sizeof buf), 0);
    // B was reachable both as the current module and through the chain; an empty answer shows that
    // both ways are closed.
    EXPECT_EQ(WnLoadString(nullptr, 1, buf, sizeof buf), 0);
    EXPECT_FALSE(WnRegisterResourceModule(stale));
    EXPECT_FALSE(WnFreeResourceModule(stale));
    WnSetResourceHandle(saved);
}

TEST(WinResources, StockCursorsAndIconsById) {
    const uint32_t cursors[] = {WN_IDC_ARROW, WN_IDC_IBEAM, WN_IDC_WAIT, WN_IDC_CROSS, WN_IDC_UPARROW, WN_IDC_SIZENWSE,
                                WN_IDC_SIZENESW, WN_IDC_SIZEWE, WN_IDC_SIZENS, WN_IDC_SIZEALL, WN_IDC_NO, WN_IDC_HAND,
                                WN_IDC_APPSTARTING, WN_IDC_HELP};
    std::vector<WnCursor> seen;
    for (uint32_t id : cursors) {
        WnCursor c = WnLoadCursor(nullptr, id);
        ASSERT_NE(c, nullptr) << id;
        EXPECT_EQ(WnLoadCursor(nullptr, id), c) << id;
        // Compared with every cursor before it, so no two ids may share a handle.
        for (WnCursor other : seen) EXPECT_NE(other, c) << id;
        seen.push_back(c);
        WnIconInfo info;
        ASSERT_TRUE(WnGetIconInfo(c, &info));
        EXPECT_EQ(info.icon, 0);
        EXPECT_EQ(info.colour, nullptr);
        // Deleting reports success but leaves a stock cursor in place, and the next load gives the
        // same handle.
        EXPECT_TRUE(WnDeleteObject(c));   // shared: still there
        EXPECT_EQ(WnLoadCursor(nullptr, id), c);
    }
    EXPECT_EQ(WnLoadCursor(nullptr, 32517), nullptr);
    EXPECT_EQ(WnLoadCursor(nullptr, 1), nullptr);
    WnIcon app = WnLoadIcon(nullptr, WN_IDI_APPLICATION);
    ASSERT_NE(app, nullptr);
    EXPECT_NE(app, WnLoadIcon(nullptr, WN_IDI_ERROR));
    EXPECT_NE((WnObject)app, (WnObject)WnLoadCursor(nullptr, WN_IDC_ARROW));   // same number, other kind
    // Two names for one icon, so the handles are equal.
    EXPECT_EQ(WnLoadIcon(nullptr, WN_IDI_WARNING), WnLoadIcon(nullptr, WN_IDI_EXCLAMATION));
    EXPECT_EQ(WnLoadIcon(nullptr, 40000), nullptr);
    // A module's own cursor with a NULL instance, through the current module.
    ResModule m(WnLoadResourceModuleFromText("cursor 7 stock IDC_HAND", (size_t)-1, nullptr, nullptr));
    WnInstance saved = WnSetResourceHandle(m.token);
    EXPECT_EQ(WnLoadCursor(nullptr, 7), WnLoadCursor(nullptr, WN_IDC_HAND));
    WnSetResourceHandle(saved);
    // With the module no longer current, id 7 is neither a resource in the search nor a stock
    // cursor.
    EXPECT_EQ(WnLoadCursor(nullptr, 7), nullptr);
}

}   // namespace
