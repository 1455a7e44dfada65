// The archive: values and strings of every length form, objects with class
// tags and back-references round trip; corrupt archives are refused with a
// status, at every truncation too.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quarnwincls.h"
#include "winole_util.h"

namespace {

// A tree of nodes, each with an alias (a node written before, not owned).
class ArNode : public WcObject {
    WC_DECLARE_SERIAL(ArNode)
public:
    int32_t value = 0;
    WcString name;
    double weight = 0;
    std::vector<ArNode *> children;   // owned
    ArNode *alias = nullptr;
    // Deletes the children but not alias, which points at a node owned elsewhere in the tree;
    // deleting that too would free it twice.
    ~ArNode() override {
        for (ArNode *c : children) delete c;
    }
    // Both directions live here, and loading must read the fields in exactly the order in which
    // storing wrote them. The hand-made bytes in CorruptArchivesAreRefused depend on the same
    // order and must change with it.
    void Serialize(WcArchive &ar) override {
        if (ar.IsStoring()) {
            ar << value << name << weight;
            ar.WriteCount(children.size());
            for (ArNode *c : children) ar.WriteObject(c);
            ar.WriteObject(alias);
            return;
        }
        ar >> value >> name >> weight;
        // A count above 1000 is refused as tooLarge, so damaged data cannot ask for a huge list.
        // The IsOk test ends the loop at the first failure rather than after n rounds.
        uint64_t n = ar.ReadCount(1000);
        for (uint64_t i = 0; i < n && ar.IsOk(); ++i) {
            WcObject *o = ar.ReadObject(WC_RUNTIME_CLASS(ArNode));
            if (o) children.push_back(static_cast<ArNode *>(o));
        }
        // An alias may name a node whose own Serialize is still running, as when a child points
        // back at the root. Passing the class makes the archive refuse any other type, which the
        // static_cast would not notice.
        alias = static_cast<ArNode *>(ar.ReadObject(WC_RUNTIME_CLASS(ArNode)));
    }
};
WC_IMPLEMENT_SERIAL(ArNode, WcObject, 3)

// Serialisable, but not a node.
class ArOther : public WcObject {
    WC_DECLARE_SERIAL(ArOther)
};
// Registered so that loading finds the name: the "unexpected class" case then fails because the
// object is no ArNode, not because its class is unknown.
WC_IMPLEMENT_SERIAL(ArOther, WcObject, 1)

std::vector<uint8_t> store(const std::function<void(WcArchive &)> &write, int bufferSize = 4096) {
    WnStream s = nullptr;
    EXPECT_EQ(WnCreateStreamOnGlobal(nullptr, 1, &s), WN_S_OK);
    {
        // The inner block destroys the archive before the bytes are collected, because it works
        // through a buffer and the stream is complete only once that is written out.
        WcArchive ar(s, WcArchive::store, bufferSize);
        write(ar);
        EXPECT_TRUE(ar.IsOk()) << ar.GetErrorText();
    }
    std::vector<uint8_t> bytes = winole::bytesOf(s);
    WnStreamRelease(s);
    return bytes;
}

// Builds a root with three children named "aaa", "bbb" and 300 times 'c', the last too long for a
// one-byte length. The caller deletes the root, and the children go with it.
ArNode *sampleTree() {
    auto *root = new ArNode;
    root->value = -7;
    root->name = "root";
    root->weight = 2.5;
    for (int i = 0; i < 3; ++i) {
        auto *c = new ArNode;
        c->value = i;
        c->name = std::string(i == 2 ? 300 : 3, 'a' + (char)i).c_str();
        c->alias = root;   // a back-reference to an object being written
        root->children.push_back(c);
    }
    // Replaces the root alias set in the loop, so the tree also refers to a sibling that has
    // already been written in full.
    root->children[2]->alias = root->children[0];
    return root;
}

TEST(WinOleArchive, ValuesStringsAndObjectsRoundTrip) {
    const std::string s254(254, 'x'), s255(255, 'y'), s70k(70000, 'z');
    ArNode *tree = sampleTree();
    // A small buffer makes every value cross buffer boundaries.
    for (int buffer : {16, 4096}) {
        SCOPED_TRACE(buffer);
        std::vector<uint8_t> bytes = store(
            [&](WcArchive &ar) {
                ar << (int8_t)-1 << (uint16_t)0xBEEF << (int32_t)-123456 << (uint64_t)0x0123456789ABCDEFull
                   << 3.25 << 1.5f;
                // 254 is the longest length in the one-byte form, 255 the shortest that needs the
                // 16-bit one, and 70000 is above 65535 and needs a wider form still.
                ar.WriteString(s254.c_str());
                ar.WriteString(s255.c_str());
                ar.WriteString(s70k.c_str());
                ar.WriteCount(0xFFFE);
                ar.WriteCount(0x12345);
                ar.WriteObject(tree);
                ar.WriteObject(tree);   // once more: a reference only
                ar.WriteObject(nullptr);
            },
            buffer);
        // The string length forms: one byte below 0xFF, then 0xFF + 16 bits.
        EXPECT_EQ(bytes[1 + 2 + 4 + 8 + 8 + 4], 254);
        WnStream s = winole::streamOf(bytes);
        WcArchive ar(s, WcArchive::load, buffer);
        // The archive goes on reading after this release, so it must hold its own reference to the
        // stream.
        WnStreamRelease(s);
        int8_t a;
        uint16_t b;
        int32_t c;
        uint64_t d;
        double e;
        float f;
        WcString t1, t2, t3;
        ar >> a >> b >> c >> d >> e >> f >> t1 >> t2 >> t3;
        EXPECT_EQ(a, -1);
        EXPECT_EQ(b, 0xBEEF);
        EXPECT_EQ(c, -123456);
        EXPECT_EQ(d, 0x0123456789ABCDEFull);
        EXPECT_EQ(e, 3.25);
        EXPECT_EQ(f, 1.5f);
        EXPECT_EQ(std::string(t1), s254);
        EXPECT_EQ(std::string(t2), s255);
        EXPECT_EQ(std::string(t3), s70k);
        // The argument is the largest count accepted; a count equal to it still passes.
        EXPECT_EQ(ar.ReadCount(0xFFFE), 0xFFFEu);
        EXPECT_EQ(ar.ReadCount(0x12345), 0x12345u);
        auto *back = static_cast<ArNode *>(ar.ReadObject(WC_RUNTIME_CLASS(ArNode)));
        ASSERT_NE(back, nullptr) << ar.GetErrorText();
        // The second write of the tree comes back as the same pointer, not a copy, so the one
        // delete below frees everything.
        EXPECT_EQ(ar.ReadObject(nullptr), back);
        EXPECT_EQ(ar.ReadObject(nullptr), nullptr);
        EXPECT_TRUE(ar.IsOk()) << ar.GetErrorText();
        EXPECT_EQ(back->value, -7);
        EXPECT_EQ(std::string(back->name), "root");
        ASSERT_EQ(back->children.size(), 3u);
        EXPECT_EQ(back->children[1]->alias, back);
        EXPECT_EQ(back->children[2]->alias, back->children[0]);
        EXPECT_EQ(back->children[2]->name.GetLength(), 300);
        // Past the end: a failure, zeros.
        int32_t more = 5;
        ar >> more;
        EXPECT_EQ(more, 0);
        EXPECT_EQ(ar.GetStatus(), WcArchive::endOfFile);
        delete back;
    }
    delete tree;
}

// Builds the start of an object whose class appears for the first time: the tag 0xFFFF, the schema
// and the name length, each 16 bits with the low byte first, then the name without a terminator.
// Schema 3 with "ArNode" gives FF FF 03 00 06 00 and six letters.
std::vector<uint8_t> classHeader(uint16_t schema, const std::string &name) {
    std::vector<uint8_t> v = {0xFF, 0xFF, (uint8_t)schema, (uint8_t)(schema >> 8), (uint8_t)name.size(),
                              (uint8_t)(name.size() >> 8)};
    v.insert(v.end(), name.begin(), name.end());
    return v;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(WinOleArchive, CorruptArchivesAreRefused) {
    const std::vector<uint8_t> node = classHeader(3, "ArNode");
    // value, weight (after the name), children count, alias: a node with no
    // children and no alias whose name is the bytes given.
    auto nodeWithName = [&](const std::vector<uint8_t> &nameBytes) {
        // The node's value is 1 in four bytes. The bytes given may run on past the name: the last
        // two cases add one zero for an empty name, eight for the weight, and then the child
        // count.
        std::vector<uint8_t> v = cat(node, {1, 0, 0, 0});
        return cat(v, nameBytes);
    };
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        WcArchive::Status status;
    };
    // {0x01, 0x80} reads as 0x8001, the class bit with index 1, before any class was read. In the
    // last case the alias tag is 1, the index taken by the class itself, so it names no object.
    // The 300-letter name has all its letters, so only its length is refused.
    const Case cases[] = {
        {"empty", {}, WcArchive::endOfFile},
        {"name length 0", classHeader(3, ""), WcArchive::badFormat},
        {"name length 300", cat({0xFF, 0xFF, 3, 0, 0x2C, 0x01}, std::vector<uint8_t>(300, 'a')), WcArchive::badFormat},
        {"unknown class", classHeader(1, "NoSuchClass"), WcArchive::badClass},
        {"not serialisable", classHeader(0xFFFF, "WcObject"), WcArchive::badClass},
        {"other schema", classHeader(2, "ArNode"), WcArchive::badSchema},
        {"unexpected class", classHeader(1, "ArOther"), WcArchive::badClass},
        {"class never named", {0x01, 0x80}, WcArchive::badIndex},
        {"object never read", {0x05, 0x00}, WcArchive::badIndex},
        {"big tag, huge index", {0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F}, WcArchive::badIndex},
        {"16-bit characters", nodeWithName({0xFF, 0xFE, 0xFF}), WcArchive::badFormat},
        {"string of 2^62 bytes",
         nodeWithName({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x40}), WcArchive::tooLarge},
        {"string longer than its data", nodeWithName({0xFF, 0xE8, 0x03, 'a', 'b'}), WcArchive::endOfFile},
        {"child count beyond its bound",
         nodeWithName({0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), WcArchive::tooLarge},
        {"alias names the class", nodeWithName({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00}), WcArchive::badIndex},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WnStream s = winole::streamOf(c.bytes);
        WcArchive ar(s, WcArchive::load);
        WnStreamRelease(s);
        EXPECT_EQ(ar.ReadObject(WC_RUNTIME_CLASS(ArNode)), nullptr);
        EXPECT_EQ(ar.GetStatus(), c.status) << ar.GetErrorText();
        EXPECT_STRNE(ar.GetErrorText(), "");
    }
    // Every truncation of a good archive fails cleanly.
    ArNode *tree = sampleTree();
    std::vector<uint8_t> good = store([&](WcArchive &ar) { ar.WriteObject(tree); });
    delete tree;
    // Stops one byte short of the full size. Wherever the cut falls, in a tag, a name or a nested
    // child, the caller gets null and not a partial tree.
    for (size_t n = 0; n < good.size(); ++n) {
        WnStream s = winole::streamOf(std::vector<uint8_t>(good.begin(), good.begin() + (long)n));
        WcArchive ar(s, WcArchive::load);
        WnStreamRelease(s);
        EXPECT_EQ(ar.ReadObject(WC_RUNTIME_CLASS(ArNode)), nullptr) << n;
        EXPECT_EQ(ar.GetStatus(), WcArchive::endOfFile) << n;
    }
    // Storing into a loading archive is refused.
    WnStream s = winole::streamOf({});
    WcArchive ar(s, WcArchive::load);
    WnStreamRelease(s);
    ar << (int32_t)1;
    EXPECT_EQ(ar.GetStatus(), WcArchive::wrongMode);
}

}   // namespace
