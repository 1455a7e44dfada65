// Entity user data: the store's start and stop and the items it hands out,
// the archive forms "UserData" and "UserDataImage" written and read back
// (binary form) in every string encoding, the reader's refusals,
// the trace and the archive-element slots.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "gstring_helpers.h"
#include "quarn/riimage.h"
#include "quarn/rismaio.h"
#include "sesman_fixture.h"
#include "small_image.h"
#include "smaxml.h"

// Declared by hand, so the parameters must be kept equal to the definition: with C linkage the
// name carries no types and a mismatch would still link.
extern "C" RtStatus RiSMAImageCodecSet(RtNat32 id, RtFunc encode, RtFunc decode);

namespace {

using Bytes = std::vector<RtNat8>;

// A new text of the current encoding made from UTF-8.
void *currentText(const char *utf8) {
    // The converted text is const and not released here; the caller gets a duplicate of its own,
    // which an item can take over as its name or value. Null means the text could not be
    // converted.
    const void *converted = RiGStringConvert(utf8, RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
    return converted ? RiGStringCurrent()->duplicate(converted) : nullptr;
}

// A text of the current encoding as UTF-8.
std::string utf8Of(const void *text) {
    // The placeholders keep a missing text apart from an empty one, so a comparison with an empty
    // string fails if the value was lost.
    if (!text) return "<null>";
    const char *converted = (const char *)RiGStringConvert(text, RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
    return converted ? converted : "<unconvertible>";
}

// Copies the bytes out, because the data belongs to the source and the callers release that next.
// A source without data gives an empty vector.
Bytes archiveBytes(RcDataSource *source) {
    void *data = nullptr;
    const RtNat32 n = RiSMAMemorySourceGetData(source, &data);
    return data ? Bytes((RtNat8 *)data, (RtNat8 *)data + n) : Bytes();
}

// Writes one object as an archive of the given form (1 text, 0 binary).
Bytes writeArchive(RtInt32 type, void *object, RtInt32 text, RtStatus *status) {
    RcDataSource *source = RiSMAMemorySourceCreate(text);
    RtArchivePair pair{type, object};
    *status = RiSMASourceWrite(source, &pair);
    // Must come before the release, while the source's memory is still there.
    Bytes bytes = archiveBytes(source);
    RiSMASourceRelease(source);
    return bytes;
}

// The pair is reset to type -1 and a null value before reading, so a caller can tell from the
// value whether the reader delivered an object, whatever the status says.
RtStatus readArchive(const Bytes &bytes, RtInt32 text, RtArchivePair *pair) {
    RcDataSource *source = RiSMAMemorySourceCreate(text);
    // The source is given a separately allocated copy, never the vector's own memory, and nothing
    // here frees it afterwards. At least one byte is asked for, so an empty archive does not lead
    // to a request for zero bytes.
    void *copy = RiAllocate(bytes.size() ? bytes.size() : 1);
    if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
    RiSMAMemorySourceSetData(source, copy, (RtNat32)bytes.size());
    *pair = RtArchivePair{-1, nullptr};
    const RtStatus status = RiSMASourceRead(source, pair);
    RiSMASourceRelease(source);
    return status;
}

// Images go into archives uncompressed.
void useRawImageCodec() {
    // The codec is registered first and then chosen by the same id through the control, so the
    // control never names one that is not there yet.
    RiSMAImageCodecSet(RI_IMAGE_CODEC_RAW, (RtFunc)RiImageCodecRawEncode, (RtFunc)RiImageCodecRawDecode);
    RtData codec{};
    codec.type = RI_TYPE_ENUM;
    codec.u.n32 = RI_IMAGE_CODEC_RAW;
    RiControlSet(RI_CONTROL_SMA_IMAGE_CODEC, &codec);
}

// Keeps a list of the items a test makes or reads, so that they are destroyed even when an
// assertion ends the test early.
class UserDataTest : public SessionManagerTest {
protected:
    void SetUp() override {
        SessionManagerTest::SetUp();
        ASSERT_EQ(SmaXmlInstall(), 0u); // the text form's parser
    }
    void TearDown() override {
        // Has to run before the session stops: a stopped store refuses to destroy items.
        for (RtUserDataItem *item : items) RiUserDataItemDestroy(item);
        SessionManagerTest::TearDown();
    }
    // Makes an item that the fixture destroys at the end. The name is a duplicate in the encoding
    // current at the call, so tests that change the encoding do so first. A null name stays null.
    RtUserDataItem *item(const char *name, RtNat32 flags) {
        RtUserDataItem *i = RiUserDataItemCreate();
        EXPECT_NE(i, nullptr);
        if (!i) return nullptr;
        items.push_back(i);
        i->name = name ? currentText(name) : nullptr;
        i->flags = flags;
        return i;
    }
    // Writes the item as its own element type and reads it back; the item
    // read is destroyed with the test.
    RtUserDataItem *roundTrip(RtUserDataItem *original, RtInt32 text, RtStatus *readStatus = nullptr) {
        // The element type follows the value: a generic pointer holds an image and needs the image
        // element, every other value the plain one.
        const RtInt32 tag =
            (RtInt32)(original->value.type == RI_TYPE_GENERICPTR ? RI_USERDATA_IMAGE_TAG : RI_USERDATA_TAG);
        RtStatus status = 0;
        const Bytes bytes = writeArchive(tag, original, text, &status);
        EXPECT_EQ(status, 0u);
        RtArchivePair pair{};
        const RtStatus read = readArchive(bytes, text, &pair);
        // A caller that passes readStatus wants to look at a failure itself; without it any
        // failure to read fails the test. Writing must succeed in both cases.
        if (readStatus)
            *readStatus = read;
        else
            EXPECT_EQ(read, 0u);
        if (!pair.value) return nullptr;
        EXPECT_EQ(pair.type, tag);
        auto *back = (RtUserDataItem *)pair.value;
        // Stored before it is returned, so the item read is destroyed even if the caller's next
        // assertion fails.
        items.push_back(back);
        return back;
    }
    // A test that destroys such an item itself must clear the list, or TearDown would destroy it a
    // second time.
    std::vector<RtUserDataItem *> items;
};

} // namespace

TEST_F(UserDataTest, StoreStartsOnceAndStopsOnce) {
    RtSmUserDataState *s = &smState->userData;
    // The session has already started the store at this point, so a further start is refused.
    EXPECT_EQ(s->started, 1);
    EXPECT_EQ(RiUserDataInitialise(s), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiUserDataCheckStarted(s), 0u);
    // The two archive types are registered at the start.
    EXPECT_NE(RiSMAObjectTypeFind(RI_USERDATA_TAG), nullptr);
    EXPECT_NE(RiSMAObjectTypeFind(RI_USERDATA_IMAGE_TAG), nullptr);

    // Items still in use when the store stops lose what they own with it.
    RtUserDataItem *i = RiUserDataItemCreate();
    ASSERT_NE(i, nullptr);
    i->name = currentText("left over");
    i->value.type = RI_TYPE_STRING;
    i->value.u.str = (char *)currentText("text");
    EXPECT_EQ(RiUserDataTerminate(s), 0u);
    EXPECT_EQ(s->started, 0);
    EXPECT_EQ(s->blocks, nullptr);
    EXPECT_EQ(RiUserDataTerminate(s), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiUserDataCheckStarted(s), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiUserDataItemCreate(), nullptr);
    // The pointer is only compared with what the store knows; with no store running it is refused.
    EXPECT_EQ(RiUserDataItemDestroy(i), RI_ERR_BAD_ARG);
    // A second start finds the types already registered.
    EXPECT_EQ(RiUserDataInitialise(s), 0u);
    // The item left over before the stop is not carried into the new count.
    EXPECT_EQ(s->count, 0u);
}

TEST_F(UserDataTest, ItemsComeInBlocksOf31AndAreReused) {
    RtSmUserDataState *s = &smState->userData;
    const RtNat32 before = s->count;
    std::vector<RtUserDataItem *> made;
    // One item more than a block holds, 31 + 1 = 32, so a second block has to be made.
    for (int n = 0; n < RI_USERDATA_BLOCK_ITEMS + 1; ++n) {
        RtUserDataItem *i = RiUserDataItemCreate();
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(i->name, nullptr);
        EXPECT_EQ(i->value.type, (RtType)RI_TYPE_NULL);
        EXPECT_EQ(i->flags, 0u);
        made.push_back(i);
    }
    EXPECT_EQ(s->count, before + RI_USERDATA_BLOCK_ITEMS + 1);
    int blocks = 0;
    for (RtSmUserDataBlock *b = s->blocks; b; b = b->next) ++blocks;
    EXPECT_EQ(blocks, 2);

    // Freed items are handed out again before a new block is made.
    for (RtUserDataItem *i : made) EXPECT_EQ(RiUserDataItemDestroy(i), 0u);
    // Destroying the items brings the count back, but the blocks stay in the list for the next
    // items.
    EXPECT_EQ(s->count, before);
    made.clear();
    // 2 * 31 = 62 items fill the two blocks exactly, so a third would show that freed places were
    // not used again.
    for (int n = 0; n < 2 * RI_USERDATA_BLOCK_ITEMS; ++n) made.push_back(RiUserDataItemCreate());
    blocks = 0;
    for (RtSmUserDataBlock *b = s->blocks; b; b = b->next) ++blocks;
    EXPECT_EQ(blocks, 2);
    for (RtUserDataItem *i : made) EXPECT_EQ(RiUserDataItemDestroy(i), 0u);
}

TEST_F(UserDataTest, DestroyRefusesWhatIsNoItemInUse) {
    RtUserDataItem *i = RiUserDataItemCreate();
    ASSERT_NE(i, nullptr);
    RtUserDataItem outside{};
    EXPECT_EQ(RiUserDataItemDestroy(nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiUserDataItemDestroy(&outside), RI_ERR_BAD_ARG);
    // Points into a block but not to the start of an item, so a test of the block's address range
    // alone would not be enough to refuse it.
    EXPECT_EQ(RiUserDataItemDestroy((RtUserDataItem *)((char *)i + 4)), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiUserDataItemDestroy(i), 0u);
    EXPECT_EQ(RiUserDataItemDestroy(i), RI_ERR_BAD_ARG); // twice
}

TEST_F(UserDataTest, TypedValuesRoundTripThroughTheArchive) {
    struct Case {
        const char *what;
        RtData value;
    };
    // Static, so the lambdas below can use the arrays without a capture and the pointers stored in
    // the cases stay valid.
    static const RtInt32 ints[] = {-4, 0, 77};
    static const RtNat8 bytes[] = {0, 1, 254, 255, 7};
    std::vector<Case> cases;
    // Starts from a zeroed value, so the parts of the union that a case does not set are the same
    // each time.
    auto add = [&](const char *what, RtType type, auto set) {
        RtData v{};
        v.type = type;
        set(v);
        cases.push_back({what, v});
    };
    add("int32", RI_TYPE_INT32, [](RtData &v) { v.u.i32 = -123456; });
    add("nat32", RI_TYPE_NAT32, [](RtData &v) { v.u.n32 = 0xFEDCBA98u; });
    // 0.1 has no exact binary form and is compared exactly later, so the text form must write
    // enough digits to give back the same double.
    add("double", RI_TYPE_DOUBLE, [](RtData &v) { v.u.d = 0.1; });
    add("boolean", RI_TYPE_BOOLEAN, [](RtData &v) { v.u.n32 = 1; });
    add("colour", RI_TYPE_COLOUR, [](RtData &v) {
        v.u.dv[0] = 0.25;
        v.u.dv[1] = 0.5;
        v.u.dv[2] = 1.0;
    });
    add("double point", RI_TYPE_DOUBLEPOINT, [](RtData &v) {
        v.u.dv[0] = 1.5;
        v.u.dv[1] = -2;
        v.u.dv[2] = 1e-7;
    });
    add("bit field", RI_TYPE_BITFIELD, [](RtData &v) { v.u.n32 = 0x80000001u; });
    add("integer array", RI_TYPE_INT32_ARRAY, [](RtData &v) {
        v.u.arr.count = 3;
        v.u.arr.data = (void *)ints;
    });
    add("byte array", RI_TYPE_NAT8_ARRAY, [](RtData &v) {
        // The array holds 0 and values above 127, so treating it as ended text or as signed
        // numbers would show up.
        v.u.arr.count = 5;
        v.u.arr.data = (void *)bytes;
    });

    for (RtInt32 text : {0, 1})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (text ? " (text form)" : " (binary form)"));
            RtUserDataItem *i = item("value", 0x15);
            ASSERT_NE(i, nullptr);
            // Only the union is copied, so for the array cases the item points to the static data.
            // It must not be destroyed in this state, which is why the value is emptied before the
            // first assertion that could leave the test.
            i->value = c.value;
            RtUserDataItem *back = roundTrip(i, text);
            i->value = RtData{}; // the case's data is not the item's
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(utf8Of(back->name), "value");
            EXPECT_EQ(back->flags, 0x15u);
            ASSERT_EQ(back->value.type, c.value.type);
            switch (c.value.type) {
            case RI_TYPE_INT32_ARRAY:
                ASSERT_EQ(back->value.u.arr.count, 3u);
                EXPECT_EQ(memcmp(back->value.u.arr.data, ints, sizeof ints), 0);
                break;
            case RI_TYPE_NAT8_ARRAY:
                ASSERT_EQ(back->value.u.arr.count, 5u);
                EXPECT_EQ(memcmp(back->value.u.arr.data, bytes, sizeof bytes), 0);
                break;
            case RI_TYPE_COLOUR:
            case RI_TYPE_DOUBLEPOINT:
                for (int k = 0; k < 3; ++k) EXPECT_EQ(back->value.u.dv[k], c.value.u.dv[k]);
                break;
            case RI_TYPE_DOUBLE: EXPECT_EQ(back->value.u.d, c.value.u.d); break;
            // The remaining types are compared as one 32-bit word of the union; for the signed
            // integer this is the same bit pattern, so the sign is covered too.
            default: EXPECT_EQ(back->value.u.n32, c.value.u.n32);
            }
        }
}

TEST_F(UserDataTest, TextValuesAndNamesRoundTripInEveryEncoding) {
    gstring_test::LocaleGuard locale("C.UTF-8");
    // The conversions below rely on this locale, so the test stops here if it could not be set.
    ASSERT_TRUE(locale.active());
    struct Case {
        RtInt32 encoding;
        const char *name, *value;
    } cases[] = {
        {RI_GSTRING_SINGLE, "Café", "crème brûlée"},
        {RI_GSTRING_WIDE, "Ελλάδα", "日本語のテキスト"},
        {RI_GSTRING_MULTI, "Größe", "ŝĉĥ ∑"},
        {RI_GSTRING_WIDE, "empty", ""},
    };
    for (const Case &c : cases)
        for (RtInt32 text : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (text ? " (text form)" : " (binary form)"));
            // Comes before item() and currentText(), which convert to whatever encoding is current
            // when they run.
            ASSERT_EQ(RiGStringSetEncoding(c.encoding), 0u);
            RtUserDataItem *i = item(c.name, 3);
            ASSERT_NE(i, nullptr);
            i->value.type = RI_TYPE_STRING;
            i->value.u.str = (char *)currentText(c.value);
            RtUserDataItem *back = roundTrip(i, text);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(utf8Of(back->name), c.name);
            ASSERT_EQ(back->value.type, (RtType)RI_TYPE_STRING);
            EXPECT_EQ(utf8Of(back->value.u.str), c.value);
            // Destroyed in the encoding they were made in.
            RiUserDataItemDestroy(i);
            RiUserDataItemDestroy(back);
            items.clear();
        }
    // The default for the other tests is put back only after all items made in the other encodings
    // are gone.
    ASSERT_EQ(RiGStringSetEncoding(RI_GSTRING_SINGLE), 0u);
}

TEST_F(UserDataTest, TheArchiveHoldsTextsAsUtf8) {
    // The texts are wide in memory, so finding the UTF-8 bytes in the archive shows that the
    // writer converted them.
    ASSERT_EQ(RiGStringSetEncoding(RI_GSTRING_WIDE), 0u);
    RtUserDataItem *i = item("Größe", 0);
    ASSERT_NE(i, nullptr);
    i->value.type = RI_TYPE_STRING;
    i->value.u.str = (char *)currentText("naïve");
    RtStatus status = 0;
    const Bytes bytes = writeArchive((RtInt32)RI_USERDATA_TAG, i, 1, &status);
    ASSERT_EQ(status, 0u);
    const std::string xml(bytes.begin(), bytes.end());
    EXPECT_NE(xml.find("UserData"), std::string::npos) << xml;
    EXPECT_NE(xml.find("Größe"), std::string::npos) << xml;
    EXPECT_NE(xml.find("naïve"), std::string::npos) << xml;
    // Destroyed while the wide encoding is still current, then taken off the list so that TearDown
    // does not meet the item after the switch back.
    RiUserDataItemDestroy(i);
    items.clear();
    ASSERT_EQ(RiGStringSetEncoding(RI_GSTRING_SINGLE), 0u);
}

TEST_F(UserDataTest, ImageValuesTravelAsUserDataImage) {
    useRawImageCodec();
    for (RtInt32 text : {0, 1}) {
        SCOPED_TRACE(text ? "text form" : "binary form");
        RtUserDataItem *i = item("thumbnail", 7);
        ASSERT_NE(i, nullptr);
        RtImage *image = smallImage();
        ASSERT_NE(image, nullptr);
        i->value.type = RI_TYPE_GENERICPTR;
        i->value.u.ptr = image; // the item owns it now
        RtStatus status = 0;
        // Written once here to look at the element's name and once more by roundTrip, so writing
        // must leave the item and its image as they were.
        const Bytes bytes = writeArchive((RtInt32)RI_USERDATA_IMAGE_TAG, i, text, &status);
        ASSERT_EQ(status, 0u);
        if (text) {
            const std::string xml(bytes.begin(), bytes.end());
            EXPECT_NE(xml.find("UserDataImage"), std::string::npos) << xml;
        }
        RtUserDataItem *back = roundTrip(i, text);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(utf8Of(back->name), "thumbnail");
        EXPECT_EQ(back->flags, 7u);
        ASSERT_EQ(back->value.type, (RtType)RI_TYPE_GENERICPTR);
        ASSERT_NE(back->value.u.ptr, nullptr);
        // The item read must have an image of its own; with a shared one both items would release
        // the same image.
        EXPECT_NE(back->value.u.ptr, image);
        // Starts at 0, so the comparison has to set it to 1 itself; a status of success alone is
        // not enough.
        RtInt32 equal = 0;
        EXPECT_EQ(RiImageCompare((RtImage *)back->value.u.ptr, image, &equal), 0u);
        EXPECT_EQ(equal, 1);
    }
}

TEST_F(UserDataTest, ItemWriteChoosesTheElementByTheValue) {
    // Asked to write an image item as "UserData", the writer still makes a
    // "UserDataImage"; RiUserDataItemWrite chooses by itself.
    useRawImageCodec();
    RtUserDataItem *i = item("picture", 1);
    ASSERT_NE(i, nullptr);
    i->value.type = RI_TYPE_GENERICPTR;
    i->value.u.ptr = smallImage();
    RtStatus status = 0;
    // The type asked for and the item's value disagree on purpose, and the value has to win.
    const Bytes bytes = writeArchive((RtInt32)RI_USERDATA_TAG, i, 1, &status);
    EXPECT_EQ(status, 0u);
    const std::string xml(bytes.begin(), bytes.end());
    EXPECT_NE(xml.find("UserDataImage"), std::string::npos) << xml;
    EXPECT_EQ(RiUserDataItemWrite(nullptr, i), RI_ERR_BAD_ARG);
}

TEST_F(UserDataTest, ElementWithoutNameFails) {
    RtUserDataItem *nameless = item(nullptr, 1);
    ASSERT_NE(nameless, nullptr);
    nameless->value.type = RI_TYPE_INT32;
    nameless->value.u.i32 = 5;
    RtStatus read = 0;
    // The missing name is found by the reader, not the writer: roundTrip still expects the write
    // to succeed. Passing read keeps it from treating the failed read as a test failure.
    EXPECT_EQ(roundTrip(nameless, 0, &read), nullptr);
    EXPECT_TRUE(RI_STATUS_FAILED(read)) << std::hex << read;
}

TEST_F(UserDataTest, TraceAnswersZeroForAnyArray) {
    RtUserDataItem *a = item("first", 1), *b = item(nullptr, 2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->value.type = RI_TYPE_STRING;
    a->value.u.str = (char *)currentText("x");
    // The array has a gap and an item without a name, and the second one below claims two entries
    // but has no list, so the trace must check each pointer before following it.
    RtUserDataItem *list[] = {a, nullptr, b};
    const RtUserDataArray array{3, list};
    const RtUserDataArray empty{2, nullptr};
    for (RtNat32 flags : {0u, 1u, 4u, 8u, 13u}) {
        EXPECT_EQ(RiUserDataDebug(nullptr, flags), 0u);
        EXPECT_EQ(RiUserDataDebug(&array, flags), 0u);
        EXPECT_EQ(RiUserDataDebug(&empty, flags), 0u);
    }
}

TEST_F(UserDataTest, ElementSlotsKeepOneElementAtATime) {
    // out starts as a pointer that is not null, so the check below shows that reading an empty
    // slot really writes null to it.
    RtArchiveElement *slot = nullptr, *out = (RtArchiveElement *)1;
    EXPECT_EQ(RiSesmanElementSlotAccess(&slot, &out, 0), 0u);
    EXPECT_EQ(out, nullptr);
    RtArchiveElement *none = nullptr;
    EXPECT_EQ(RiSesmanElementSlotAccess(&slot, &none, 1), 0u); // nothing to release
    // The two missing arguments are tried with different operations, once while reading and once
    // while storing.
    EXPECT_EQ(RiSesmanElementSlotAccess(nullptr, &out, 0), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSesmanElementSlotAccess(&slot, nullptr, 1), RI_ERR_BAD_ARG);
}
