// Tests of the framework's value types (string, size, rectangle) and of the
// class-level allocation of exported classes through the kernel allocator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "fw/fw_fixture.h"
#include "quarnfw/rfgenlist.h"
#include "quarnfw/rfvalues.h"

namespace {

TEST(FwString, ConstructionAndQueries) {
    RcString fromNull(nullptr);
    char *text = fromNull;
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(fromNull.GetLength(), 0);
    EXPECT_EQ(fromNull.IsEmpty(), 1);
    EXPECT_EQ(RcString().IsEmpty(), 1);

    RcString word("hello");
    EXPECT_EQ(word.GetLength(), 5);
    EXPECT_EQ(word.IsEmpty(), 0);
    EXPECT_STREQ((char *)word, "hello");

    // Copies are independent, as the standard string's are.
    RcString copy(word);
    RcString assigned;
    assigned = word;
    copy.Empty();
    EXPECT_EQ(copy.IsEmpty(), 1);
    EXPECT_STREQ((char *)copy, "");
    EXPECT_EQ(assigned, "hello");
    EXPECT_EQ(word, "hello");
    assigned = nullptr;
    EXPECT_EQ(assigned.IsEmpty(), 1);

    EXPECT_TRUE(std::has_virtual_destructor_v<RcString>);
    EXPECT_TRUE((std::is_base_of_v<std::string, RcString>));
}

TEST(FwString, Replace) {
    struct Case {
        const char *text;
        const char *find;
        const char *replacement;
        const char *result;
        int count;
    };
    const Case cases[] = {
        {"a%b%c", "%", "%%", "a%%b%%c", 2},
        // Only the one character at the match is replaced.
        {"abab", "ab", "X", "XbXb", 2},
        {"xyz", "q", "Q", "xyz", 0},
        {"", "%", "x", "", 0},
        // The search goes on two characters after the match.
        {"aaa", "a", "b", "bab", 2},
        {"aaaa", "a", "", "aa", 2},
        // A replacement holding the searched text past its second character:
        // the search goes on after the inserted text and the call ends.
        {"a%b", "%", "%%%", "a%%%b", 1},
        {"%%", "%", "%%%", "%%%%%%", 2},
        {"%d%", "%", "<%%>", "<%%>d<%%>", 2},
        // Bad arguments change nothing.
        {"abc", "", "x", "abc", 0},
        {"abc", nullptr, "x", "abc", 0},
        {"abc", "b", nullptr, "abc", 0},
    };
    for (const Case &c : cases) {
        RcString s(c.text);
        SCOPED_TRACE(std::string(c.text) + " / " + (c.find ? c.find : "(null)") + " -> " +
                     (c.replacement ? c.replacement : "(null)"));
        EXPECT_EQ(s.Replace(c.find, c.replacement), c.count);
        EXPECT_EQ(s, c.result);
    }
}

TEST(FwString, Format) {
    RcString s("old contents");
    s.Format("%d-%s-%.2f", 42, "x", 1.5);
    EXPECT_EQ(s, "42-x-1.50");

    // The string's own text may be an argument.
    s.Format("[%s]", (char *)s);
    EXPECT_EQ(s, "[42-x-1.50]");

    // Results up to 4095 characters are kept whole; longer ones keep their
    // first 4095.
    const std::string longest(RcString::FORMAT_LIMIT, 'a');
    s.Format("%s", longest.c_str());
    EXPECT_EQ(s, longest);
    std::string longer(RcString::FORMAT_LIMIT + 4, 'b');
    longer[RcString::FORMAT_LIMIT - 1] = 'c';
    longer[RcString::FORMAT_LIMIT] = 'd';
    s.Format("%s", longer.c_str());
    EXPECT_EQ(s.GetLength(), 4095);
    EXPECT_EQ(s, longer.substr(0, 4095));
    EXPECT_EQ(s.back(), 'c');
    s.Format("%s%s", std::string(5000, 'z').c_str(), "tail");
    EXPECT_EQ(s, std::string(4095, 'z'));

    // A null format leaves the string empty.
    const char *noFormat = nullptr;
    s.Format(noFormat, 0);
    EXPECT_EQ(s.IsEmpty(), 1);
}

TEST(FwSizeRect, FieldsAndDimensions) {
    EXPECT_EQ(sizeof(RcSize), 8u);
    EXPECT_EQ(sizeof(RcRect), 16u);
    EXPECT_TRUE(std::is_standard_layout_v<RcSize>);
    EXPECT_TRUE(std::is_standard_layout_v<RcRect>);

    const RcSize none;
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.height, 0);
    const RcSize size(640, -480);
    EXPECT_EQ(size.width, 640);
    EXPECT_EQ(size.height, -480);

    struct Case {
        RcRect rect;
        RtInt32 left, top, right, bottom, width, height;
    };
    const Case cases[] = {
        {RcRect(), 0, 0, 0, 0, 0, 0},
        {RcRect(10, 20, 110, 70), 10, 20, 110, 70, 100, 50},
        {RcRect(5), 5, 0, 0, 0, -5, 0},
        {RcRect(50, 40, 10, 0), 50, 40, 10, 0, -40, -40},
        // Extreme coordinates wrap in 32 bits.
        {RcRect(INT32_MIN, 0, INT32_MAX, 0), INT32_MIN, 0, INT32_MAX, 0, -1, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.rect.left, c.left);
        EXPECT_EQ(c.rect.top, c.top);
        EXPECT_EQ(c.rect.right, c.right);
        EXPECT_EQ(c.rect.bottom, c.bottom);
        EXPECT_EQ(c.rect.Width(), c.width);
        EXPECT_EQ(c.rect.Height(), c.height);
    }
}

// Every exported class takes its objects and arrays from the kernel allocator
// and gives them back to it (in the sanitizer build a block given back any
// other way is reported as a mismatch), and a failed allocation yields null.
using FwAllocation = FwKernel;

template <typename T, typename... Args>
void checkKernelAllocation(const char *name, Args... args) {
    SCOPED_TRACE(name);
    countAllocations(false);
    T *one = new T(args...);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(fwAllocator().calls, 1);
    delete one;
    T *many = new T[3];
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(fwAllocator().calls, 2);
    delete[] many;

    countAllocations(true);
    EXPECT_EQ(new T(args...), nullptr);
    EXPECT_EQ(new T[3], nullptr);
    EXPECT_EQ(fwAllocator().calls, 2);
    normalAllocations();

    T *none = nullptr;
    delete none;
    delete[] none;
}

TEST_F(FwAllocation, ThroughTheKernelAllocator) {
    checkKernelAllocation<RcString>("RcString", "text");
    checkKernelAllocation<RcSize>("RcSize", 1, 2);
    checkKernelAllocation<RcRect>("RcRect", 1, 2, 3, 4);
    checkKernelAllocation<RcGenListEntry>("RcGenListEntry");
}

TEST_F(FwAllocation, ListHandlerThroughTheKernelAllocator) {
    countAllocations(false);
    RcGenListHdlr *list = new RcGenListHdlr(2);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(fwAllocator().calls, 1);
    ASSERT_NE(list->Add(), nullptr);
    EXPECT_EQ(fwAllocator().calls, 2) << "the entry, not its record, comes from the kernel allocator";
    delete list;
    countAllocations(true);
    EXPECT_EQ(new RcGenListHdlr(2), nullptr);
}

} // namespace
