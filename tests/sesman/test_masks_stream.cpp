// Entity masks in object streams (type 0x170005) and as RtData values of type
// RtBitfield []: round trips, the stream layout, the older forms read, and
// forms that are refused.
#include <vector>

#include "quarn/riobject.h"
#include "quarn/risyshash.h"
#include "riobject/objint.h"
#include "sesman/sesman_fixture.h"

namespace {

class EntityMaskStreamTest : public SessionManagerTest {};

constexpr RtInt32 DIAG_READ_FAILED = 1210; // the data-object module's failed read

// A memory stream written, then read back from its bytes.
struct MemoryStream {
    // Created without a buffer and with a last argument of 1 for writing. The reader below passes
    // this stream's bytes and 0.
    RtObjectStream *out = riObjSubStreamCreate(nullptr, 0, nullptr, 1);
    RtObjectStream *in = nullptr;
    RtHashTable *versions = nullptr;
    // The version table is given the addresses of these elements, so the vector must not grow
    // while a reader exists. It has room for four types.
    std::vector<ObjFileType> entries = std::vector<ObjFileType>(4);
    MemoryStream() = default;
    // A copy would hold the same stream and table pointers, and both destructors would release
    // them.
    MemoryStream(const MemoryStream &) = delete;
    MemoryStream &operator=(const MemoryStream &) = delete;
    // The reader goes first, because it was created over the buffer of `out`.
    ~MemoryStream() {
        release();
        riObjSubStreamRelease(out, 1, nullptr);
    }
    void release() {
        if (in) {
            // The version table is owned by this struct, so it is detached before the stream is
            // released and destroyed separately afterwards.
            in->fileTypes = nullptr;
            riObjSubStreamRelease(in, 0, nullptr);
            in = nullptr;
        }
        if (versions) RiHashTableDestroy(versions);
        versions = nullptr;
    }
    // A reader of what was written; `types` gives the versions the stream's
    // type table records (as a file written by an older kit would).
    RtObjectStream *reader(std::vector<std::pair<RtNat32, RtNat32>> types = {}) {
        // Drops the previous reader and its table, so a pointer from an earlier call must not be
        // used after the next one. The new reader starts at the first byte again.
        release();
        in = riObjSubStreamCreate(out->buffer, out->cursor, nullptr, 0);
        if (!types.empty()) {
            versions = RiHashTableCreate(7);
            for (size_t i = 0; i < types.size(); ++i) {
                entries[i] = ObjFileType{0, types[i].second};
                RiHashTableStoreRecord(versions, types[i].first, &entries[i]);
            }
            in->fileTypes = versions;
        }
        return in;
    }
    // Assembles four bytes with the highest first, so the bytes 00 17 00 05 give 0x170005. The
    // caller must stay within what was written.
    RtNat32 word(size_t offset) const {
        const unsigned char *p = out->buffer + offset;
        return (RtNat32)p[0] << 24 | (RtNat32)p[1] << 16 | (RtNat32)p[2] << 8 | p[3];
    }
};

// The words the test writer below puts in place of a mask's compact form.
std::vector<RtNat32> &forgedWords() {
    // Static because the writer is called through the object module and has no argument through
    // which a test could hand it the words. Each test sets them before it writes.
    static std::vector<RtNat32> words;
    return words;
}

RtStatus forgedWrite(void *, RtObjectStream *stream) {
    RtStatus status = 0;
    // Ignores the object and writes the words as they are, including the header if there is one.
    // The statuses are combined with OR, so one failed write marks the whole result.
    for (RtNat32 w : forgedWords()) status |= RiDataObjectWrite(RI_DOT_NAT32, &w, stream);
    return status;
}

// Serves as both reader and writer of the declared type. It only fails, which is enough because
// the test needs the type to be known and not its content.
RtStatus bodyStandIn(void *, RtObjectStream *) { return RI_FAILED_BIT; }

// For a complement mask this returns the ids it lacks, since the sign is dropped. Room for 1024
// ids covers the longest possible list.
std::vector<RtInt32> idsOf(RtEntityMask mask) {
    std::vector<RtInt32> ids(1024);
    RtInt32 n = RiEntityMaskGetFlags(mask, ids.data());
    ids.resize(n < 0 ? -n : n);
    return ids;
}

// The list must not be empty: a count of 0 means every id and would give "All".
RtEntityMask maskOf(std::vector<RtInt32> ids) {
    return RiEntityMaskOperation(RI_ENTITY_MASK_NONE, 0, (RtInt32)ids.size(), ids.data());
}

} // namespace

TEST_F(EntityMaskStreamTest, MasksReadBackAsTheSameHandle) {
    const RtEntityMask masks[] = {
        RI_ENTITY_MASK_ALL,
        RI_ENTITY_MASK_NONE,
        RI_ENTITY_MASK_PREDEF,
        RI_ENTITY_MASK_FLAGS,
        RI_ENTITY_MASK_USER,
        RI_ENTITY_MASK_ENTITIES,
        RiEntityMaskFromType(3),
        RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 2, 7),
        maskOf({1, 200, 300, 700, 1023}),
    };
    MemoryStream m;
    // All masks are written before the reader is made, because the reader covers only the bytes
    // present when it is created.
    for (RtEntityMask mask : masks) EXPECT_EQ(RiEntityMaskWrite(mask, m.out), RI_OK);
    RtObjectStream *in = m.reader();
    for (RtEntityMask mask : masks) {
        // Starts at a value different from the expected masks, so a read that reports success
        // without setting the output is noticed.
        RtEntityMask back = 0xBAD;
        EXPECT_EQ(RiEntityMaskRead(in, &back), RI_OK);
        EXPECT_EQ(back, mask);
    }
}

// One record of type 0x170005 holding the header and each stored word as
// RtNat32 records (tag, value, checksum).
TEST_F(EntityMaskStreamTest, RecordHoldsTheCompactForm) {
    const struct {
        RtEntityMask mask;
        // The header, then the words it counts. Id 40 is bit 8 of the second word, hence {2, 0,
        // 0x100}. Id 513 is bit 1 of the first word of the third section, hence a 1 in the third
        // header byte, the complement bit on top and the word 2.
        std::vector<RtNat32> form;
    } cases[] = {
        {RI_ENTITY_MASK_ALL, {0x80000000u}},
        {RI_ENTITY_MASK_NONE, {0}},
        {RiEntityMaskFromType(40), {2, 0, 0x100}},
        {RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 2, 513), {0x80010000u, 2}},
        {maskOf({0, 257}), {0x101, 1, 2}},
    };
    for (const auto &c : cases) {
        MemoryStream m;
        ASSERT_EQ(RiEntityMaskWrite(c.mask, m.out), RI_OK);
        EXPECT_EQ(m.word(0), RI_ENTITY_MASK_OBJECT_TYPE);
        // The length at offset 4 covers the body only: three fields of four bytes for each word.
        EXPECT_EQ(m.word(4), 12 * c.form.size());
        for (size_t i = 0; i < c.form.size(); ++i) {
            // The body starts at offset 8, so record i has its tag at 8 + 12i and its value four
            // bytes later.
            EXPECT_EQ(m.word(8 + 12 * i), RI_DOT_NAT32);
            EXPECT_EQ(m.word(12 + 12 * i), c.form[i]) << "word " << i;
        }
        // Eight bytes of type and length, the body, and four closing bytes. For a form of three
        // words that is 8 + 36 + 4 = 48.
        EXPECT_EQ(m.out->cursor, 8 + 12 * c.form.size() + 4);
    }
}

// Data of the session manager before version 3 holds ids 0 to 31 in one
// word; a zero word means every id.
TEST_F(EntityMaskStreamTest, OlderDataReadsOneWord) {
    // A stream's version of the session manager's data is known once its
    // type (the entity body) is declared; until the entities declare it, a
    // stand-in does.
    auto getFunc = (RtObjectGetFuncFunc)RiCallBackGet(RI_CALLBACK_OBJ_GET_FUNC);
    auto declare = (RtObjectDeclareFunc)RiCallBackGet(RI_CALLBACK_OBJ_DECLARE);
    ASSERT_NE(getFunc, nullptr);
    ASSERT_NE(declare, nullptr);
    // The type is declared only if it has no reader yet, so that a real declaration is not
    // replaced or repeated.
    if (!getFunc(0x170002u, RI_OBJECT_FUNC_READ)) {
        ASSERT_EQ(declare(0x170002u, 23, bodyStandIn, bodyStandIn, nullptr, nullptr), RI_OK);
    }
    const struct {
        // Bit n stands for id n: 0x12 has bits 1 and 4 set, and 0x80000001 has bits 0 and 31.
        RtNat32 word;
        std::vector<RtInt32> ids;
    } cases[] = {{0x12, {1, 4}}, {0x80000001u, {0, 31}}, {0x8, {3}}};
    for (const auto &c : cases) {
        MemoryStream m;
        RtNat32 word = c.word;
        // The older layout is a bare number record, without the type and length that surround a
        // mask record.
        ASSERT_EQ(RiDataObjectWrite(RI_DOT_NAT32, &word, m.out), RI_OK);
        RtEntityMask back = 0;
        // The type table gives version 2 for the session manager's data, and this alone makes the
        // reader expect the single word.
        EXPECT_EQ(RiEntityMaskRead(m.reader({{0x170002u, 2}}), &back), RI_OK);
        EXPECT_EQ(back, maskOf(c.ids));
    }
    MemoryStream m;
    RtNat32 zero = 0;
    ASSERT_EQ(RiDataObjectWrite(RI_DOT_NAT32, &zero, m.out), RI_OK);
    // Starts as "None", so the "All" expected below can only come from the read.
    RtEntityMask back = RI_ENTITY_MASK_NONE;
    EXPECT_EQ(RiEntityMaskRead(m.reader({{0x170002u, 2}}), &back), RI_OK);
    EXPECT_EQ(back, RI_ENTITY_MASK_ALL);
    // Version 3 of the data reads the record.
    MemoryStream current;
    // Id 600 does not fit into the old single word, so reading it back shows that the full record
    // was used.
    const RtEntityMask user = maskOf({600});
    ASSERT_EQ(RiEntityMaskWrite(user, current.out), RI_OK);
    EXPECT_EQ(RiEntityMaskRead(current.reader({{0x170002u, 3}}), &back), RI_OK);
    EXPECT_EQ(back, user);
}

// Masks of the first version that admit material roles 193 or 194 also admit
// directories (1) and shaders (4).
TEST_F(EntityMaskStreamTest, FirstVersionMaterialRolesAddDirectoriesAndShaders) {
    // Roles 195 and 225 must add nothing. 193 is bit 1 of word 6 and 225 is bit 1 of word 7, so
    // the last row would catch a check that looks at the right bit in the wrong word.
    const struct {
        std::vector<RtInt32> ids;
        // The version of the mask type itself, not of the session manager's data as in the test
        // before.
        RtNat32 version;
        std::vector<RtInt32> expected;
    } cases[] = {
        {{193}, 1, {1, 4, 193}},
        {{7, 194}, 1, {1, 4, 7, 194}},
        {{4, 193, 194}, 1, {1, 4, 193, 194}},
        {{195}, 1, {195}},
        {{193, 300}, 1, {1, 4, 193, 300}},
        {{193}, 2, {193}},
        {{225}, 1, {225}},
    };
    for (const auto &c : cases) {
        MemoryStream m;
        // The record is written in the current layout. Only the type table handed to the reader
        // calls it version 1.
        ASSERT_EQ(RiEntityMaskWrite(maskOf(c.ids), m.out), RI_OK);
        RtEntityMask back = 0;
        EXPECT_EQ(RiEntityMaskRead(m.reader({{RI_ENTITY_MASK_OBJECT_TYPE, c.version}}), &back), RI_OK);
        EXPECT_EQ(idsOf(back), c.expected) << "first id " << c.ids[0] << ", version " << c.version;
    }
}

// Forms a reader cannot hold are refused with a failure, and the caller's
// mask stays as it was; forms that are merely not the shortest are read.
TEST_F(EntityMaskStreamTest, ForgedFormsAreBoundedByTheirHeader) {
    auto setFunc = (RtObjectSetFuncFunc)RiCallBackGet(RI_CALLBACK_OBJ_SET_FUNC);
    auto getFunc = (RtObjectGetFuncFunc)RiCallBackGet(RI_CALLBACK_OBJ_GET_FUNC);
    ASSERT_NE(setFunc, nullptr);
    ASSERT_NE(getFunc, nullptr);
    // The registered writer is kept so that it can be put back after each forged write.
    const RtFunc writer = getFunc(RI_ENTITY_MASK_OBJECT_TYPE, RI_OBJECT_FUNC_WRITE);
    ASSERT_NE(writer, nullptr);
    const std::vector<RtNat32> ones(40, 0xFFFFFFFFu);
    // Puts the header in front of the given number of full words, whether or not the two agree. At
    // most 40 words can be asked for.
    auto form = [&](RtNat32 header, size_t words) {
        std::vector<RtNat32> f(ones.begin(), ones.begin() + words);
        f.insert(f.begin(), header);
        return f;
    };
    // The mask of type 3 is the value the output must keep on refusal. It is also the result of
    // the last row, where the word 8 is bit 3 and the other words are zero.
    const RtEntityMask before = RiEntityMaskFromType(3);
    const struct {
        const char *what;
        // The sections hold at most 8, 8 and 16 words, so 9, 9 and 17 are each one too many. The
        // header 0x00100808 counts 16 + 8 + 8 = 32 words, which cover all 1024 ids; with the top
        // bit set the same words exclude them all.
        std::vector<RtNat32> words;
        bool read;
        RtEntityMask expected;
    } cases[] = {
        {"nine built-in words", form(9, 9), false, before},
        {"nine flag words", form(9u << 8, 9), false, before},
        {"seventeen user words", form(17u << 16, 17), false, before},
        {"a reserved header bit", form(0x02000001u, 1), false, before},
        {"fewer words than the header counts", form(3, 2), false, before},
        {"a header only", {}, false, before},
        {"every id as a plain form", form(0x00100808u, 32), true, RI_ENTITY_MASK_ALL},
        {"every id as a complement form", {0x80000000u}, true, RI_ENTITY_MASK_ALL},
        {"no id in a complement form", form(0x80100808u, 32), true, RI_ENTITY_MASK_NONE},
        {"zero words kept", {0x00010102u, 8, 0, 0, 0}, true, before},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each row, so that a message from an earlier refusal is not taken for this
        // one's.
        capturedDiagnostics().clear();
        forgedWords() = c.words;
        ASSERT_EQ(setFunc(RI_ENTITY_MASK_OBJECT_TYPE, RI_OBJECT_FUNC_WRITE, (RtFunc)forgedWrite), RI_OK);
        MemoryStream m;
        // The mask passed here does not matter, because the forged writer ignores it. The call
        // still wraps the forged words in a mask record.
        RtStatus written = RiEntityMaskWrite(RI_ENTITY_MASK_NONE, m.out);
        // The real writer is restored before the write's result is asserted, so a failed assertion
        // on it does not leave the forged one registered for later tests.
        ASSERT_EQ(setFunc(RI_ENTITY_MASK_OBJECT_TYPE, RI_OBJECT_FUNC_WRITE, writer), RI_OK);
        ASSERT_EQ(written, RI_OK);
        RtEntityMask back = before;
        const RtStatus status = RiEntityMaskRead(m.reader(), &back);
        EXPECT_EQ(RI_STATUS_FAILED(status), !c.read) << std::hex << status;
        EXPECT_EQ(back, c.expected);
        // The diagnostic must appear exactly when the read is refused, so a form that is readable
        // but not the shortest stays silent.
        EXPECT_EQ(sawDiagnostic(DIAG_READ_FAILED), !c.read);
    }
}

TEST_F(EntityMaskStreamTest, ReadsAndWritesThatCannotWork) {
    const RtEntityMask before = RiEntityMaskFromType(3);
    MemoryStream m;
    const char *text = "not a mask";
    // A string record stands where the mask record is expected.
    ASSERT_EQ(RiDataObjectWrite(RI_DOT_STRING, &text, m.out), RI_OK);
    RtEntityMask back = before;
    EXPECT_TRUE(RI_STATUS_FAILED(RiEntityMaskRead(m.reader(), &back)));
    EXPECT_EQ(back, before);
    // An empty stream, a null output, a write to a reading stream.
    MemoryStream empty;
    EXPECT_TRUE(RI_STATUS_FAILED(RiEntityMaskRead(empty.reader(), &back)));
    EXPECT_EQ(back, before);
    EXPECT_EQ(RiEntityMaskRead(empty.reader(), nullptr), RI_ERR_BAD_ARG);
    // reader() returns a stream opened for reading, so the write must fail.
    EXPECT_TRUE(RI_STATUS_FAILED(RiEntityMaskWrite(before, empty.reader())));
    // A new mask read while no node can be made keeps the caller's mask. The
    // stream's form of {8, 12} is written by hand: its mask does not exist yet.
    const RtNat32 form[] = {1, 0x1100};
    MemoryStream brandNew;
    auto setFunc = (RtObjectSetFuncFunc)RiCallBackGet(RI_CALLBACK_OBJ_SET_FUNC);
    auto getFunc = (RtObjectGetFuncFunc)RiCallBackGet(RI_CALLBACK_OBJ_GET_FUNC);
    const RtFunc writer = getFunc(RI_ENTITY_MASK_OBJECT_TYPE, RI_OBJECT_FUNC_WRITE);
    forgedWords().assign(form, form + 2);
    setFunc(RI_ENTITY_MASK_OBJECT_TYPE, RI_OBJECT_FUNC_WRITE, (RtFunc)forgedWrite);
    EXPECT_EQ(RiEntityMaskWrite(RI_ENTITY_MASK_NONE, brandNew.out), RI_OK);
    setFunc(RI_ENTITY_MASK_OBJECT_TYPE, RI_OBJECT_FUNC_WRITE, writer);
    RtSmMaskState &st = smState->masks;
    auto saved = st.formAllocate;
    // Only the compact form's allocation fails. A lambda without captures converts to the plain
    // function pointer the hook needs.
    st.formAllocate = [](size_t) -> void * { return nullptr; };
    back = before;
    EXPECT_TRUE(RI_STATUS_FAILED(RiEntityMaskRead(brandNew.reader(), &back)));
    EXPECT_EQ(back, before);
    st.formAllocate = saved;
    // A new reader goes over the same bytes with the allocator restored. Its success shows that
    // the earlier failure came from memory and not from the form.
    EXPECT_EQ(RiEntityMaskRead(brandNew.reader(), &back), RI_OK);
    EXPECT_EQ(idsOf(back), (std::vector<RtInt32>{8, 12}));
}

TEST_F(EntityMaskStreamTest, DataValuesHoldTheCompactForm) {
    const struct {
        RtEntityMask mask;
        // The same header and words as in the stream. Id 33 is bit 1 of the second word, hence {2,
        // 0, 2}, and "All" without 256 is a complement with one word in the second section.
        std::vector<RtNat32> form;
    } cases[] = {
        {RI_ENTITY_MASK_ALL, {0x80000000u}},
        {RI_ENTITY_MASK_NONE, {0}},
        {RiEntityMaskFromType(33), {2, 0, 2}},
        {RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 2, 256), {0x80000100u, 1}},
    };
    for (const auto &c : cases) {
        RtData value{};
        ASSERT_EQ(RiEntityMaskToData(c.mask, &value), RI_OK);
        EXPECT_EQ(value.type, (RtType)RI_TYPE_BITFIELD_ARRAY);
        // The count is asserted before the words are read, because it sets how far the copy below
        // goes.
        ASSERT_EQ(value.u.arr.count, c.form.size());
        const RtNat32 *words = (const RtNat32 *)value.u.arr.data;
        EXPECT_EQ(std::vector<RtNat32>(words, words + value.u.arr.count), c.form);
        RtEntityMask back = 0xBAD;
        EXPECT_EQ(RiEntityMaskFromData(&value, &back), RI_OK);
        EXPECT_EQ(back, c.mask);
        // The array made by RiEntityMaskToData belongs to the caller, who frees it with
        // RiDeallocate.
        RiDeallocate(value.u.arr.data);
    }
    EXPECT_EQ(RiEntityMaskToData(RI_ENTITY_MASK_USER, nullptr), RI_ERR_BAD_ARG);
}

TEST_F(EntityMaskStreamTest, DataValuesThatAreNoMask) {
    const RtEntityMask before = RiEntityMaskFromType(3);
    RtNat32 tooLong[] = {9, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    // The header counts three words but only one follows, so the array's own count has to be
    // checked against it.
    RtNat32 shortForm[] = {3, 1};
    RtNat32 reserved[] = {0x40000000u};
    // A valid form meaning type 3. The later rows use it so that the count, the pointer or the
    // type is the only thing wrong.
    RtNat32 fine[] = {1, 8};
    const struct {
        const char *what;
        RtType type;
        RtNat32 count;
        RtNat32 *words;
    } cases[] = {
        {"a section too long", RI_TYPE_BITFIELD_ARRAY, 10, tooLong},
        {"fewer words than the header counts", RI_TYPE_BITFIELD_ARRAY, 2, shortForm},
        {"a reserved header bit", RI_TYPE_BITFIELD_ARRAY, 1, reserved},
        {"no words", RI_TYPE_BITFIELD_ARRAY, 0, fine},
        {"no array", RI_TYPE_BITFIELD_ARRAY, 2, nullptr},
        {"another type", RI_TYPE_GENERICPTR, 2, fine},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RtData value{};
        value.type = c.type;
        value.u.arr.count = c.count;
        value.u.arr.data = c.words;
        RtEntityMask back = before;
        // Here a malformed form is an error and the output is kept, whereas RiEntityMaskIntern,
        // which has no status to return, answers "None".
        EXPECT_EQ(RiEntityMaskFromData(&value, &back), RI_ERR_BAD_ARG);
        EXPECT_EQ(back, before);
    }
    RtData value{};
    value.type = RI_TYPE_BITFIELD_ARRAY;
    value.u.arr.count = 2;
    // The same array with the right type and count is accepted at the end, which shows that the
    // refusals above came from the changed fields.
    value.u.arr.data = fine;
    RtEntityMask back = 0;
    EXPECT_EQ(RiEntityMaskFromData(nullptr, &back), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEntityMaskFromData(&value, nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEntityMaskFromData(&value, &back), RI_OK);
    // The word 8 is type 3, so the value read is the handle already held in `before`.
    EXPECT_EQ(back, before);
}
