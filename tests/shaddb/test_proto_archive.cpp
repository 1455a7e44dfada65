// Archive types of shader prototypes: prototypes written to binary and text
// archives and read back (locale names, parameters in name order, uniforms
// apart, entry code), entry code kept and written back unchanged, elements
// that fail, and the placeholder shaders of unknown prototypes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "persist/memory_archive.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "rismaio/smaint.h"
#include "rishaddb/shaddbint.h"
#include "shaddb/shaddb_fixture.h"
#include "smaxml.h"

namespace {

// Archive type number of a prototype. SetUp looks up the same number among the object types, and
// the stream test also uses it as the object type of its records.
constexpr RtInt32 PROTOTYPE = 0x9B0001;

// Passes a text archive through an outside XML parser, which exits with 0 only for well-formed
// input. On a machine without xmllint the check returns without a result, so a test that uses it
// still needs assertions of its own.
void checkWithXmllint(const std::vector<RtNat8> &bytes) {
    // Static so that the shell is asked once per process: -1 means not looked up yet, then 0 or 1.
    static int have = -1;
    if (have < 0) have = std::system("command -v xmllint >/dev/null 2>&1") == 0;
    if (!have) return;
    // The process id keeps test processes that share the temporary directory from overwriting each
    // other's file.
    std::string path = testing::TempDir() + "quarn_shaddb_" + std::to_string(getpid()) + ".xml";
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before xmllint opens it.
    std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0)
        << std::string(bytes.begin(), bytes.end());
    std::remove(path.c_str());
}

std::string textOf(const std::vector<RtNat8> &bytes) { return std::string(bytes.begin(), bytes.end()); }
std::vector<RtNat8> bytesOf(const std::string &s) { return std::vector<RtNat8>(s.begin(), s.end()); }

// Lists parameter names in insertion order, so comparing the result with a vector checks the order
// as well as the content. A null set leaves the count at 0 and gives an empty list.
std::vector<std::string> names(RtCollection *set) {
    std::vector<std::string> out;
    RtNat32 n = 0;
    if (set) RiCollectionGetCount(set, RI_INDEX_INSERTION, &n);
    for (RtNat32 i = 0; i < n; i++) {
        void *e = nullptr;
        RiCollectionGetElement(set, RI_INDEX_INSERTION, i, &e);
        out.push_back(static_cast<RtParameter *>(e)->name);
    }
    return out;
}

// The instance-free entry of the "unknown" prototypes: frees the record.
RtStatus freeUnknown(void *block) {
    // Argument 1 is the "shader data" pointer, the one parameter that defineUnknown declares. It
    // defaults to null, and an instance whose pointer is null has no record to destroy.
    RtData data{};
    if (RiShaderArgBlockGet(static_cast<RtShaderArgBlock *>(block), 1, 0, &data) == 0 && data.u.ptr)
        RiShaderUnknownDataDestroy(data.u.ptr);
    return 0;
}

// Fixture with the archive system started and the XML form installed. Prototypes made by ward()
// are registered, while those read from an archive are not, so the fixture collects the latter in
// a list and destroys them itself.
class PrototypeArchives : public ShaddbTest {
protected:
    void SetUp() override {
        ShaddbTest::SetUp();
        // A fatal assertion inside the base SetUp returns only from that function, so its failure
        // has to be asked for here before going on.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(SmaXmlInstall(), 0u);
        // The three archive types must be known by now. No test registers them first, so a missing
        // one stops here instead of showing up later as an unclear read or write failure.
        ASSERT_NE(RiSMAObjectTypeFind(0x9B0001u), nullptr);
        ASSERT_NE(RiSMAObjectTypeFind(0x9B0002u), nullptr);
        ASSERT_NE(RiSMAObjectTypeFind(0x9B0003u), nullptr);
        // Drops whatever was reported during start-up, so that a test sees only its own
        // diagnostics.
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        // Destroys the collected prototypes before the base fixture is taken down. A test that
        // registers one of them must unregister it first, as the program image test does.
        for (RtShaderPrototype *p : read) RiShaderPrototypeDestroyInstance(p);
        read.clear();
        ShaddbTest::TearDown();
    }

    // Builds and registers the sample prototype used by most tests here, and returns the
    // registered one. The parameters are given as tint, alpha, label, which is not name order, so
    // a reader or writer that sorts them can be told from one that keeps the order of definition.
    // "samples" goes in the separate list of uniforms.
    RtShaderPrototype *ward() {
        static const char program[] = "void main() { gl_FragColor = vec4(1.0); }";
        RtStatus st = createShader(RI_SHADER_CLASS_COLOUR, "ward",
                                   {arg("tint", makeColour(1, 0.5, 0)), arg("alpha", makeDouble(0.25), 11),
                                    arg("label", makeString("x"), 12)},
                                   {arg("samples", makeInt32(4), 13)});
        // The definition stays open between createShader and the commit. The locale name and the
        // entry code have to be added in that span, through the current prototype.
        RtShaderPrototype *p = RiShaderPrototypeGetCurrent();
        // The ampersand and angle brackets are markup characters in XML, so the text form only
        // survives if they are escaped on writing and restored on reading.
        RtData fr = makeString("french"), name = makeString("ward poli & <brillant>");
        EXPECT_EQ(RiShaderPrototypeSetArg(p, "SMD:locale name", &fr, &name), 0u);
        RtData code = makePointer((void *)program);
        EXPECT_EQ(RiShaderPrototypeSetEntryCode(p, 3, RI_SHADER_LANGUAGE_GPU_B, &code), 0u);
        EXPECT_EQ(RiShaderPrototypeCommit(st), 0u);
        return RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "ward");
    }

    // Reads one prototype and hands it to the fixture for release, so callers must not destroy the
    // result. When a failing status is expected, the answer is null and nothing is collected.
    RtShaderPrototype *readBack(const std::vector<RtNat8> &bytes, bool text, RtStatus expect = 0) {
        RtArchivePair pair{};
        EXPECT_EQ(readPair(bytes, text ? 1 : 0, &pair), expect);
        if (expect) return nullptr;
        EXPECT_EQ(pair.type, PROTOTYPE);
        auto *p = static_cast<RtShaderPrototype *>(pair.value);
        if (p) read.push_back(p);
        return p;
    }

    // The text form of the "ward" prototype into *xml; a fatal failure when
    // it cannot be made or written.
    void wardText(std::string *xml) {
        RtShaderPrototype *p = ward();
        ASSERT_NE(p, nullptr);
        RtStatus st = 1;
        *xml = textOf(writePair(PROTOTYPE, p, 1, &st));
        ASSERT_EQ(st, 0u);
    }

    // Expects the bytes to read as nothing: a failed status and no value.
    static void expectReadsAsNothing(const std::vector<RtNat8> &bytes, RtInt32 text) {
        RtArchivePair pair{};
        RtStatus s = readPair(bytes, text, &pair);
        EXPECT_TRUE(RI_STATUS_FAILED(s)) << s;
        EXPECT_EQ(pair.value, nullptr);
    }

    std::vector<RtShaderPrototype *> read; // prototypes read, released at the end
};

TEST_F(PrototypeArchives, PrototypesComeBackFromBothForms) {
    RtShaderPrototype *p = ward();
    ASSERT_NE(p, nullptr);
    for (bool text : {false, true}) {
        SCOPED_TRACE(text ? "text" : "binary");
        // Starts as a failure, so a write that did not set the status would not pass for a
        // success.
        RtStatus st = 1;
        std::vector<RtNat8> bytes = writePair(PROTOTYPE, p, text ? 1 : 0, &st);
        ASSERT_EQ(st, 0u);
        if (text) {
            checkWithXmllint(bytes);
            EXPECT_NE(textOf(bytes).find("ShaderPrototype"), std::string::npos);
            EXPECT_NE(textOf(bytes).find("LocaleName"), std::string::npos);
        }
        RtShaderPrototype *back = readBack(bytes, text);
        ASSERT_NE(back, nullptr);
        // The read must build a new object, not hand out the registered prototype of the same
        // name.
        EXPECT_NE(back, p);
        EXPECT_STREQ(back->name, "ward");
        EXPECT_EQ(back->shaderClass, RI_SHADER_CLASS_COLOUR);
        EXPECT_EQ(back->version, 0x07040300u);
        // Parameters in name order, the uniform apart.
        EXPECT_EQ(names(back->parameters), (std::vector<std::string>{"alpha", "label", "tint"}));
        EXPECT_EQ(names(back->uniforms), (std::vector<std::string>{"samples"}));
        // Three, not four: the count covers alpha, label and tint but leaves out the uniform
        // "samples".
        EXPECT_EQ(RiShaderPrototypeGetArgCount(back), 3u);
        RtParameter *alpha = RiShaderArgFindFromName(back, "alpha");
        ASSERT_NE(alpha, nullptr);
        EXPECT_EQ(alpha->uid, 11u);
        EXPECT_DOUBLE_EQ(alpha->defaultValue->u.d, 0.25);
        RtData fr = makeString("french"), out{};
        ASSERT_EQ(RiShaderPrototypeGetArg(back, "SMD:locale name", &fr, &out), 0u);
        // ward() gave this name in lower case. The expected form has capital initials, so the
        // capitalising is part of what is checked, along with the restored markup characters.
        EXPECT_STREQ(out.u.str, "Ward Poli & <Brillant>");
        ASSERT_EQ(RiShaderPrototypeGetEntryCode(back, 3, RI_SHADER_LANGUAGE_GPU_B, &out), 0u);
        ASSERT_NE(out.u.ptr, nullptr);
        EXPECT_STREQ(static_cast<const char *>(out.u.ptr), "void main() { gl_FragColor = vec4(1.0); }");
        // Not registered: the reader decides.
        EXPECT_EQ(RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "ward"), p);
        // And it writes the same archive again.
        std::vector<RtNat8> again = writePair(PROTOTYPE, back, text ? 1 : 0, &st);
        EXPECT_EQ(st, 0u);
        // Compares byte for byte, so the order of elements and the formatting of values must not
        // depend on whether the prototype was defined in code or read.
        EXPECT_EQ(again, bytes);
    }
}

TEST_F(PrototypeArchives, PrototypesTravelInStreamsOfObjects) {
    RtShaderPrototype *p = ward();
    ASSERT_NE(p, nullptr);
    // Stream records carry an object type and pairs an archive type. This entry ties the two
    // together, here with the same number on both sides, before any record is written.
    ASSERT_EQ(RiSMATypeMapAdd(PROTOTYPE, (RtNat32)PROTOTYPE), 0u);
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(RiSMAStreamOpen(f, 2), 0u);
    // Writes the same prototype twice. Each record must then read back as a complete prototype of
    // its own, and each is collected for release separately.
    for (int i = 0; i < 2; i++) {
        RtObjectRecord r{};
        r.type = (RtNat32)PROTOTYPE;
        r.value.ptr = p;
        ASSERT_EQ(RiSMAStreamWriteObject(f, &r), 0u);
    }
    ASSERT_EQ(RiSMAStreamClose(f), 0u);
    rewind(f);
    ASSERT_EQ(RiSMAStreamOpen(f, 1), 0u);
    RtNat32 count = 0;
    // Counting must not use up the records: both are still read afterwards from the same open
    // stream.
    ASSERT_EQ(RiSMAStreamCountObjects(f, &count), 0u);
    EXPECT_EQ(count, 2u);
    for (int i = 0; i < 2; i++) {
        RtObjectRecord r{};
        ASSERT_EQ(RiSMAStreamReadObjectOfType(f, (RtNat32)PROTOTYPE, &r), 0u);
        auto *back = static_cast<RtShaderPrototype *>(r.value.ptr);
        ASSERT_NE(back, nullptr);
        read.push_back(back);
        EXPECT_STREQ(back->name, "ward");
        EXPECT_EQ(names(back->parameters), (std::vector<std::string>{"alpha", "label", "tint"}));
    }
    EXPECT_EQ(RiSMAStreamClose(f), 0u);
    fclose(f);
}

TEST_F(PrototypeArchives, ProgramImagesAreKeptNeverRunAndWrittenBackUnchanged) {
    std::string xml;
    // A fatal failure in wardText ends only that helper. The wrapper also stops the test, which
    // would otherwise search an empty string.
    ASSERT_NO_FATAL_FAILURE(wardText(&xml));
    RtStatus st = 1;
    // A bytecode program as a "Method" {1, 7} with its image, put in by hand:
    // the first word of an image is its length.
    size_t at = xml.find("<Method");
    ASSERT_NE(at, std::string::npos) << xml;
    // Takes the whole element from its opening tag through its closing tag. The 9 is the length of
    // "</Method>", as the 11 further down is that of "</TextCode>".
    std::string method = xml.substr(at, xml.find("</Method>", at) + 9 - at);
    size_t code = method.find("<TextCode");
    ASSERT_NE(code, std::string::npos) << method;
    std::string bytecode = method;
    // Rewrites the two attribute values in the copied element. After the shift by the attribute's
    // length, value points just past the opening quote, and the next quote ends the old value. The
    // first letter picks the new one: "1" for code_class, "7" for entry_id.
    for (const char *attribute : {"code_class=\"", "entry_id=\""}) {
        size_t value = bytecode.find(attribute);
        ASSERT_NE(value, std::string::npos) << method;
        value += std::strlen(attribute);
        bytecode.replace(value, bytecode.find('"', value) - value, attribute[0] == 'c' ? "1" : "7");
    }
    code = bytecode.find("<TextCode");
    bytecode.replace(code, bytecode.find("</TextCode>") + 11 - code,
                     "<BinaryCode>CAAAAN6tvu8=</BinaryCode>");
    std::string image = xml;
    // The new element goes in front of the existing one, so the prototype now holds both the
    // bytecode method and the original text method.
    image.insert(at, bytecode);
    RtShaderPrototype *back = readBack(bytesOf(image), true);
    ASSERT_NE(back, nullptr);
    RtData out{};
    // The document names only entry 7 for bytecode, yet asking for bytecode must answer with a
    // pointer for each entry from 2 to 15.
    for (RtNat32 entry : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u}) {
        ASSERT_EQ(RiShaderPrototypeGetEntryCode(back, entry, RI_SHADER_LANGUAGE_BYTECODE, &out), 0u);
        EXPECT_NE(out.u.ptr, nullptr) << entry;
    }
    // Instances of it can be made and shaded, but nothing runs the program.
    static const char copyName[] = "ward copy";
    RtData name = makeString(copyName);
    // ward() has already registered a prototype under the name "ward", so this one needs another
    // name before it can be registered beside it.
    ASSERT_EQ(RiShaderPrototypeSetArg(back, "SMD:name", nullptr, &name), 0u);
    ASSERT_EQ(RiShaderPrototypeRegister(back), 0u);
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, copyName);
    if (s) {
        RtFunc *active = RiShaderGetActiveEntries(s);
        ASSERT_NE(active, nullptr);
        EXPECT_NE(active[0], nullptr);
        RiShaderExecuteEntry(s, 2, nullptr);
        RiShaderDestroy(s);
    }
    // Taken out of the registry before the name changes back. The old name is needed for the
    // comparison that follows, and the fixture can only destroy a prototype that is no longer
    // registered.
    ASSERT_EQ(RiShaderPrototypeUnregister(back), 0u);
    static const char wardName[] = "ward";
    name = makeString(wardName);
    ASSERT_EQ(RiShaderPrototypeSetArg(back, "SMD:name", nullptr, &name), 0u);
    // Written back, the image and the text come out as they went in.
    std::vector<RtNat8> again = writePair(PROTOTYPE, back, 1, &st);
    EXPECT_EQ(st, 0u);
    checkWithXmllint(again);
    std::string rewritten = textOf(again);
    EXPECT_NE(rewritten.find("CAAAAN6tvu8="), std::string::npos) << rewritten;
    RtShaderPrototype *twice = readBack(again, true);
    ASSERT_NE(twice, nullptr);
    std::vector<RtNat8> binary = writePair(PROTOTYPE, twice, 0, &st);
    EXPECT_EQ(st, 0u);
    RtShaderPrototype *thrice = readBack(binary, false);
    ASSERT_NE(thrice, nullptr);
    // Text to binary to text: the last document must equal the first rewritten one, so neither
    // form may lose or reorder anything.
    EXPECT_EQ(textOf(writePair(PROTOTYPE, thrice, 1, &st)), rewritten);
}

// A program image is loaded by the length its first word names: an image
// whose bytes are fewer or more than that fails the prototype.
TEST_F(PrototypeArchives, ProgramImagesOfAnotherLengthThanTheyNameAreRefused) {
    std::string xml;
    ASSERT_NO_FATAL_FAILURE(wardText(&xml));
    const size_t at = xml.find("<Method");
    ASSERT_NE(at, std::string::npos) << xml;
    std::string bytecode = xml.substr(at, xml.find("</Method>", at) + 9 - at);
    for (const char *attribute : {"code_class=\"", "entry_id=\""}) {
        size_t value = bytecode.find(attribute);
        ASSERT_NE(value, std::string::npos) << bytecode;
        value += std::strlen(attribute);
        bytecode.replace(value, bytecode.find('"', value) - value, attribute[0] == 'c' ? "1" : "7");
    }
    const size_t code = bytecode.find("<TextCode");
    ASSERT_NE(code, std::string::npos) << bytecode;
    // Eight bytes naming 64, 4096 and 4; and three bytes.
    for (const char *image : {"QAAAAN6tvu8=", "ABAAAN6tvu8=", "BAAAAN6tvu8=", "CAAA"}) {
        SCOPED_TRACE(image);
        // Each round starts from the unchanged element, so the position found once in code stays
        // valid for the replacement.
        std::string method = bytecode;
        method.replace(code, method.find("</TextCode>") + 11 - code,
                       std::string("<BinaryCode>") + image + "</BinaryCode>");
        std::string document = xml;
        document.insert(at, method);
        expectReadsAsNothing(bytesOf(document), 1);
    }
}

TEST_F(PrototypeArchives, BytecodeWithoutTheBytecodeMachineCannotBeWritten) {
    // The first word is the length in bytes: two words of four bytes make 8. The length is
    // therefore consistent, and the write does not fail over a mismatch.
    static RtNat32 program[2] = {8, 0};
    RtStatus st = createShader(RI_SHADER_CLASS_COLOUR, "scripted", {arg("k", makeDouble(1))});
    RtShaderPrototype *p = RiShaderPrototypeGetCurrent();
    RtData code = makePointer(program);
    ASSERT_EQ(RiShaderPrototypeSetEntryCode(p, 7, RI_SHADER_LANGUAGE_BYTECODE, &code), 0u);
    ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
    writePair(PROTOTYPE, p, 0, &st);
    EXPECT_TRUE(RI_STATUS_FAILED(st));
}

TEST_F(PrototypeArchives, ElementsWithoutTheirAttributesFail) {
    std::string xml;
    ASSERT_NO_FATAL_FAILURE(wardText(&xml));
    for (const char *attribute : {"type_name", "version", "class"}) {
        SCOPED_TRACE(attribute);
        std::string cut = xml;
        // The leading space makes the match a whole attribute name. Without it, "class" would also
        // match the end of "code_class".
        size_t at = cut.find(std::string(" ") + attribute + "=\"");
        ASSERT_NE(at, std::string::npos) << cut;
        // The inner find gives the opening quote and the outer one the closing quote. Adding 1
        // includes that quote, so the leading space, name and value all go and the tag stays well
        // formed.
        cut.erase(at, cut.find('"', cut.find('"', at) + 1) + 1 - at);
        expectReadsAsNothing(bytesOf(cut), 1);
    }
}

TEST_F(PrototypeArchives, AFailingChildFailsThePrototypeAndFreesIt) {
    std::string xml;
    ASSERT_NO_FATAL_FAILURE(wardText(&xml));
    // A definition without its name cannot be made.
    size_t at = xml.find("name=\"alpha\"");
    ASSERT_NE(at, std::string::npos) << xml;
    // Only the name goes; the element and its other attributes stay. The failure must come from
    // building this one parameter and still leave no prototype behind.
    xml.erase(at, std::strlen("name=\"alpha\""));
    expectReadsAsNothing(bytesOf(xml), 1);
}

TEST_F(PrototypeArchives, MethodsAndLocaleNamesOutsideAPrototypeAnswer2) {
    RtShaderLocalePair pair{const_cast<char *>("french"), const_cast<char *>("nom")};
    RtStatus st = 1;
    // Writing a locale pair by itself succeeds. Only the reading fails, because there is no
    // enclosing prototype to receive the name.
    std::vector<RtNat8> bytes = writePair(0x9B0003, &pair, 1, &st);
    ASSERT_EQ(st, 0u);
    expectReadsAsNothing(bytes, 1);
}

TEST_F(PrototypeArchives, TypesAreRegisteredOncePerArchiveStart) {
    RcTagIntBase *before = RiSMAObjectTypeFind(0x9B0001u);
    // Registering again must report success and keep the type object already in place, as must a
    // system update. The pointer comparison would reveal a replacement.
    EXPECT_EQ(RiShaderArchiveTypesRegister(), 0u);
    EXPECT_EQ(RiSystemUpdate(), 0u);
    EXPECT_EQ(RiSMAObjectTypeFind(0x9B0001u), before);
}

// Adds the prototype named "unknown" from which placeholder shaders are made. It is defined per
// shader class and not in SetUp, so that one test can check what happens without it.
class PlaceholderShaders : public PrototypeArchives {
protected:
    // The single pointer parameter holds the record of a placeholder. Entry 6 is set to
    // freeUnknown, which destroys that record along with the instance; without it each placeholder
    // would leak its record.
    void defineUnknown(RtShaderClass cls) {
        RtStatus st = createShader(cls, "unknown", {arg("shader data", makePointer(nullptr))});
        RtData f = makeFunc((RtFunc)freeUnknown);
        EXPECT_EQ(RiShaderSetEntry(6, &f), 0u);
        ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
    }
};

TEST_F(PlaceholderShaders, WithoutAnUnknownPrototypeThereIsNone) {
    // No "ward" is registered yet, so creation gives null. The same call succeeds once ward() has
    // run.
    RtShader *extra = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "ward");
    EXPECT_EQ(extra, nullptr);
    ASSERT_NE(ward(), nullptr);
    extra = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "ward");
    ASSERT_NE(extra, nullptr);
    // The extra shader is released with the record that was not kept.
    EXPECT_EQ(RiShaderCreateUnknown(RI_SHADER_CLASS_COLOUR, 0x06000000u, "lost", extra, 2), nullptr);
}

TEST_F(PlaceholderShaders, KeepTheirDataAndValues) {
    defineUnknown(RI_SHADER_CLASS_REFLECTANCE);
    // The last argument is the number of values the record can hold. With 0 there is no room, so
    // setting and getting both answer 2.
    RtShader *none = RiShaderCreateUnknown(RI_SHADER_CLASS_REFLECTANCE, 0x08000000u, "future", nullptr, 0);
    ASSERT_NE(none, nullptr);
    RtData v = makeDouble(1), out{};
    EXPECT_EQ(RiShaderUnknownSetValue(none, "ks", &v), 2u);
    EXPECT_EQ(RiShaderUnknownGetValue(none, "ks", &out), 2u);
    EXPECT_EQ(RiShaderDestroy(none), 0u);

    RtShader *s = RiShaderCreateUnknown(RI_SHADER_CLASS_REFLECTANCE, 0x08000000u, "future", nullptr, 2);
    ASSERT_NE(s, nullptr);
    char text[] = "brushed";
    RtData t = makeString(text);
    EXPECT_EQ(RiShaderUnknownSetValue(s, "ks", &v), 0u);
    EXPECT_EQ(RiShaderUnknownSetValue(s, "finish", &t), 0u);
    text[0] = 'B'; // the record holds its own copy
    v.u.d = 2;
    // The record already holds "ks" and "finish" and is full at 2. Setting "ks" again still
    // succeeds because it reuses its entry, while the new name "third" is refused.
    EXPECT_EQ(RiShaderUnknownSetValue(s, "ks", &v), 0u); // replaced in place
    EXPECT_EQ(RiShaderUnknownSetValue(s, "third", &v), 2u); // full
    ASSERT_EQ(RiShaderUnknownGetValue(s, "ks", &out), 0u);
    EXPECT_DOUBLE_EQ(out.u.d, 2);
    ASSERT_EQ(RiShaderUnknownGetValue(s, "finish", &out), 0u);
    EXPECT_STREQ(out.u.str, "brushed");
    RtShaderClass code = 0;
    RtVersion version = 0;
    const char *name = nullptr;
    RtNat32 count = 0;
    const char *const *list = nullptr;
    ASSERT_EQ(RiShaderGetUnknownData(s, &code, &version, &name, &count, &list), 0u);
    EXPECT_EQ(code, RI_SHADER_CLASS_REFLECTANCE);
    EXPECT_EQ(version, 0x08000000u);
    EXPECT_STREQ(name, "future");
    ASSERT_EQ(count, 2u);
    // Names keep the order in which they were first set; replacing the value of "ks" did not move
    // it.
    EXPECT_STREQ(list[0], "ks");
    EXPECT_STREQ(list[1], "finish");
    EXPECT_EQ(RiShaderGetUnknownElements(s), &s->archiveElements);
    EXPECT_EQ(RiShaderGetUnknownElements(nullptr), nullptr);
    EXPECT_EQ(RiShaderDestroy(s), 0u);
}

TEST_F(PlaceholderShaders, CopiesOwnTheirRecord) {
    defineUnknown(RI_SHADER_CLASS_COLOUR);
    ASSERT_NE(ward(), nullptr);
    RtShader *extra = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "ward");
    // Room for three values with only two set leaves one entry free, which the end of the test
    // fills in the copy.
    RtShader *s = RiShaderCreateUnknown(RI_SHADER_CLASS_COLOUR, 0x08000000u, "future", extra, 3);
    ASSERT_NE(s, nullptr);
    RtData v = makeDouble(0.75), t = makeString("brushed");
    ASSERT_EQ(RiShaderUnknownSetValue(s, "ks", &v), 0u);
    ASSERT_EQ(RiShaderUnknownSetValue(s, "finish", &t), 0u);
    RtShader *copy = RiShaderCopy(s);
    ASSERT_NE(copy, nullptr);
    // Each instance frees its own record: the source goes first, the copy
    // keeps every value.
    EXPECT_EQ(RiShaderDestroy(s), 0u);
    RtShaderClass code = 0;
    RtVersion version = 0;
    const char *name = nullptr;
    RtNat32 count = 0;
    const char *const *list = nullptr;
    ASSERT_EQ(RiShaderGetUnknownData(copy, &code, &version, &name, &count, &list), 0u);
    EXPECT_EQ(code, RI_SHADER_CLASS_COLOUR);
    EXPECT_EQ(version, 0x08000000u);
    EXPECT_STREQ(name, "future");
    ASSERT_EQ(count, 2u);
    RtData out{};
    ASSERT_EQ(RiShaderUnknownGetValue(copy, "ks", &out), 0u);
    EXPECT_DOUBLE_EQ(out.u.d, 0.75);
    ASSERT_EQ(RiShaderUnknownGetValue(copy, "finish", &out), 0u);
    EXPECT_STREQ(out.u.str, "brushed");
    // A free entry stays free in the copy.
    EXPECT_EQ(RiShaderUnknownSetValue(copy, "third", &v), 0u);
    EXPECT_EQ(RiShaderDestroy(copy), 0u);
}

} // namespace

TEST_F(PlaceholderShaders, AnElementKeptUnknownIsNoArgumentValue) {
    // The class must match the document below: 0x50001 is 327681 in decimal. The version there,
    // 117703424, is 0x07040300, the same as the sample prototype reports.
    defineUnknown((RtShaderClass)0x50001u);
    // "Arc" is no type of this system: the reader keeps it as an unknown
    // element, which the argument must not take for its value.
    const std::string head = "<Shader version=\"117703424\" class=\"327681\" type_name=\"wood\">"
                             "<Arg name=\"kd\"><Arc name=\"x\"><Arg name=\"y\"> 0.5 </Arg></Arc>";
    for (bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "document breaks off" : "whole document");
        // The head leaves Shader and the "kd" Arg open. The whole document closes both, while the
        // broken one ends in a tag that matches neither, and reading it must fail with no value.
        const std::string doc = head + (broken ? "</Shade>" : "</Arg></Shader>");
        RtArchivePair pair{};
        const RtStatus s = readPair(bytesOf(doc), 1, &pair);
        if (broken) {
            EXPECT_TRUE(RI_STATUS_FAILED(s)) << std::hex << s;
            EXPECT_EQ(pair.value, nullptr);
            continue;
        }
        ASSERT_NE(pair.value, nullptr) << std::hex << s;
        RtData out{};
        // Answer 2 means that no value is stored under "kd". The 0.5 belongs to the inner Arg "y"
        // and must not surface as the value of the outer one.
        EXPECT_EQ(RiShaderUnknownGetValue(static_cast<RtShader *>(pair.value), "kd", &out), 2u);
        // The shader came from the archive reader and no fixture list holds it, so it is released
        // here by its archive type.
        RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
        RiSMAValueRelease(&v);
    }
}
