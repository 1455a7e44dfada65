// WcString: the operations, and the layout that lets a string cross a call
// as one pointer (by value: the address of a copy).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <type_traits>

#include "wcstring.h"

namespace strtest {

// Receives a WcString passed by value, seen from the other side of the
// call as what the ABI passes: the address of the caller's copy.
const char *const *receivedCopy = nullptr;
const char *receivedText(const char *const *copy) {
    receivedCopy = copy;
    return *copy;
}

struct Op {
    const char *name;
    WcString (*run)();
    const char *expected;
};

const Op ops[] = {
    {"null text", [] { return WcString(nullptr); }, ""},
    {"length-bounded", [] { return WcString("abcdef", 3); }, "abc"},
    {"repeat", [] { return WcString('x', 4); }, "xxxx"},
    {"append", [] { WcString s("ab"); s += "cd"; s += 'e'; s += WcString("f"); return s; }, "abcdef"},
    {"append itself", [] { WcString s("ab"); s += s; return s; }, "abab"},
    {"assign own tail", [] { WcString s("abcd"); s = s.GetString() + 2; return s; }, "cd"},
    {"plus", [] { return WcString("a") + "b" + 'c' + WcString("d"); }, "abcd"},
    {"format", [] { WcString s; s.Format("%d-%s-%.2f", 42, "x", 1.5); return s; }, "42-x-1.50"},
    {"append format", [] { WcString s("n="); s.AppendFormat("%u", 7u); return s; }, "n=7"},
    {"mid", [] { return WcString("hello world").Mid(6); }, "world"},
    {"mid count", [] { return WcString("hello world").Mid(2, 3); }, "llo"},
    {"mid clamped", [] { return WcString("hello").Mid(-4, 99); }, "hello"},
    {"mid past end", [] { return WcString("hello").Mid(9, 2); }, ""},
    {"left", [] { return WcString("hello").Left(2); }, "he"},
    {"right", [] { return WcString("hello").Right(3); }, "llo"},
    {"right too long", [] { return WcString("hi").Right(5); }, "hi"},
    {"upper", [] { WcString s("Mixed 1 \xC3\xA9"); s.MakeUpper(); return s; }, "MIXED 1 \xC3\xA9"},
    {"lower", [] { WcString s("MiXeD"); s.MakeLower(); return s; }, "mixed"},
    {"trim", [] { WcString s(" \t text \n"); s.Trim(); return s; }, "text"},
    {"trim left", [] { WcString s("  a "); s.TrimLeft(); return s; }, "a "},
    {"trim set", [] { WcString s("xxaxx"); s.Trim("x"); return s; }, "a"},
    {"trim all", [] { WcString s("   "); s.Trim(); return s; }, ""},
    {"replace", [] { WcString s("a.b.c"); s.Replace(".", "::"); return s; }, "a::b::c"},
    {"remove", [] { WcString s("a-b-c"); s.Remove('-'); return s; }, "abc"},
    {"insert", [] { WcString s("ac"); s.Insert(1, "b"); return s; }, "abc"},
    {"delete", [] { WcString s("abcd"); s.Delete(1, 2); return s; }, "ad"},
    {"empty", [] { WcString s("x"); s.Empty(); return s; }, ""},
    {"buffer", [] { WcString s("ab"); char *b = s.GetBuffer(5); std::strcpy(b + 2, "cde"); s.ReleaseBuffer(4); return s; }, "abcd"},
};

TEST(WinclsString, OperationsGiveTheirText) {
    for (const Op &op : ops) {
        WcString s = op.run();
        EXPECT_STREQ((const char *)s, op.expected) << op.name;
        EXPECT_EQ(s.GetLength(), (int)std::strlen(op.expected)) << op.name;
        EXPECT_EQ(s.IsEmpty(), op.expected[0] == '\0') << op.name;
        EXPECT_NE(s.GetString(), nullptr) << op.name;
    }
}

TEST(WinclsString, FindAndCompare) {
    const WcString s("abcabc");
    struct Case { int got, expected; } cases[] = {
        {s.Find('b'), 1}, {s.Find('b', 2), 4}, {s.Find('z'), -1}, {s.Find("ca"), 2}, {s.Find("abc", 1), 3},
        {s.Find(""), 0}, {s.Find("c", 99), -1}, {s.ReverseFind('a'), 3}, {s.FindOneOf("xc"), 2},
        {s.Compare("abcabc"), 0}, {s.Compare("abd"), -1}, {s.Compare(nullptr), 1}, {WcString().Compare(nullptr), 0},
        {s.CompareNoCase("ABCabc"), 0}, {s.CompareNoCase("ABD"), -1}, {WcString("b").CompareNoCase("A"), 1},
        {s == "abcabc", 1}, {s != WcString("x"), 1}, {WcString("a") < WcString("b"), 1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
}

TEST(WinclsString, FormatMeasuresBeforeWritingAndFailsCleanly) {
    std::string big(100000, 'q');
    WcString s("old");
    ASSERT_TRUE(s.Format("<%s>", big.c_str()));
    EXPECT_EQ(s.GetLength(), 100002);
    EXPECT_EQ(std::string(s.Mid(1, 100000)), big);
    s = "old";
    EXPECT_FALSE(s.FormatV(nullptr, nullptr));
    EXPECT_STREQ((const char *)s, "");
}

TEST(WinclsString, IsOnePointerToItsTextAndCrossesByValueAsACopysAddress) {
    static_assert(sizeof(WcString) == sizeof(void *));
    static_assert(!std::is_trivially_copyable_v<WcString>);
    WcString s("crossing");
    // The one data member is the text pointer, never null.
    EXPECT_EQ(*reinterpret_cast<const char *const *>(&s), s.GetString());
    WcString empty;
    ASSERT_NE(*reinterpret_cast<const char *const *>(&empty), nullptr);
    EXPECT_STREQ(*reinterpret_cast<const char *const *>(&empty), "");
    // Passed by value, the callee receives the address of a copy holding
    // its own text. (Called through the by-value type on purpose: this is
    // the ABI a host on the other side sees.)
    auto byValue = reinterpret_cast<const char *(*)(WcString)>(reinterpret_cast<void (*)()>(&receivedText));
    const char *seen = byValue(s);
    ASSERT_NE(receivedCopy, nullptr);
    EXPECT_NE(static_cast<const void *>(receivedCopy), static_cast<const void *>(&s));
    EXPECT_NE(seen, s.GetString());
    EXPECT_STREQ((const char *)s, "crossing");
    // Moves and copies leave the source a valid string.
    WcString moved(static_cast<WcString &&>(s));
    EXPECT_STREQ((const char *)s, "");
    EXPECT_STREQ((const char *)moved, "crossing");
}

}   // namespace strtest
