// The kit's shader table as the user's catalogue: with every module of the
// kernel running, each shader prototype of a catalogued class has its entry,
// with an argument for each of its parameters, enumerations that hold the
// values its enumerated parameters allow, and a display text in the kit's
// message catalogue; and every entry the table holds names a prototype or a
// parameter that exists.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quarn/rishaddb.h"
#include "risesman/appearance/smshade.h"
#include "sesman_fixture.h"

namespace shader_catalogue_test {

// The classes the table catalogues: the eight shader classes of materials,
// texture spaces, foregrounds, backgrounds and lights, and the interface
// class (render styles, light studios, environments and cameras).
const RtNat32 CATALOGUED_CLASSES[] = {0x50001u, 0x50002u, 0x50003u, 0x50004u, 0x50005u,
                                      0x50006u, 0x50007u, 0x50008u, 0x8C0001u};

std::string classLabel(RtNat32 code) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, "class 0x%X", (unsigned)code);
    return buffer;
}

std::vector<RtShaderPrototype *> prototypesOf(RtNat32 code) {
    RtNat32 count = 0;
    RtShaderPrototype **array = nullptr;
    std::vector<RtShaderPrototype *> list;
    if (RiShaderGetPrototypes(code, &count, &array) == RI_OK && array) list.assign(array, array + count);
    return list;
}

std::string prototypeName(RtShaderPrototype *prototype) {
    RtData d{};
    if (RiShaderPrototypeEnquire(prototype, 0x9B0001u, nullptr, &d) != RI_OK || !d.u.str) return "";
    return d.u.str;
}

std::vector<RtParameter *> parametersOf(RtShaderPrototype *prototype) {
    std::vector<RtParameter *> list;
    RtData d{};
    if (!prototype || RiShaderPrototypeEnquire(prototype, 0x9B0004u, nullptr, &d) != RI_OK || !d.u.ptr) return list;
    RtNat32 count = 0;
    RiCollectionGetCount((RtCollection *)d.u.ptr, 0, &count);
    for (RtNat32 i = 0; i < count; ++i) {
        void *element = nullptr;
        if (RiCollectionGetElement((RtCollection *)d.u.ptr, 0, i, &element) == RI_OK && element)
            list.push_back((RtParameter *)element);
    }
    return list;
}

// Predefined parameters (kind bit 0x04) are the shader's own working values
// and no editor shows them; the table may list them but need not.
bool userParameter(RtParameter *parameter) {
    RtData kind{};
    return RiParameterEnquire(parameter, 0, &kind) == RI_OK && !(kind.u.n32 & 0x04u);
}

// Shader entries kept for their numbers although no library of this build
// registers their prototypes: the compile disables them.
const RtNat32 KEPT_WITHOUT_PROTOTYPE[] = {500, 587, 989, 1465};

bool keptWithoutPrototype(RtNat32 id) {
    for (RtNat32 kept : KEPT_WITHOUT_PROTOTYPE)
        if (kept == id) return true;
    return false;
}

// Every child of an entry, disabled ones included, in list order.
std::vector<ShaderTableEntry *> everyChild(const ShaderTableEntry *parent) {
    std::vector<ShaderTableEntry *> list;
    const RtNat32 limit = smState->shaderTable.size;
    for (ShaderTableEntry *c = parent ? RiShaderTableGetEntry(parent->firstChild, 0) : nullptr;
         c && list.size() < limit; c = RiShaderTableGetEntry(c->next, 0))
        list.push_back(c);
    return list;
}

ShaderTableEntry *shaderEntryNamed(const ShaderTableEntry *classEntry, const std::string &name) {
    for (ShaderTableEntry *s : everyChild(classEntry))
        if (s->kind == SHT_KIND_SHADER && name == s->name) return s;
    return nullptr;
}

bool typeFits(RtNat32 kind, RtType have) {
    const RtType want = RiShaderTableArgKindType(kind);
    return have == want || (kind == SHT_KIND_ENUM_ARG && (have == RI_TYPE_STRING || have == RI_TYPE_EXECUTE)) ||
           (kind == 0x13Au && have == RI_TYPE_GENERICPTR) || (kind == 0x10Bu && have == RI_TYPE_SCREENBUFFER);
}

// The values a parameter's enumeration or bit-field constraint allows.
std::vector<RtNat32> allowedValues(RtParameter *parameter) {
    std::vector<RtNat32> values;
    RtParamConstraint *c = parameter->constraint4;
    RtData kind{}, count{}, array{};
    if (!c || RiParamConstraintEnquire(c, 1, &kind) != RI_OK) return values;
    if (kind.u.n32 != RI_CONSTRAINT_ENUMERATION && kind.u.n32 != RI_CONSTRAINT_BITFIELD) return values;
    if (RiParamConstraintEnquire(c, 6, &count) == RI_OK && RiParamConstraintEnquire(c, 7, &array) == RI_OK &&
        array.u.ptr)
        values.assign((const RtNat32 *)array.u.ptr, (const RtNat32 *)array.u.ptr + count.u.n32);
    return values;
}

// The compiler's lines (message 54), in the order they came.
std::vector<std::string> compilerLines;

RtInt32 keepCompilerLine(RtEntity *, RtNat32, RtInt32 id, RtConstGString, RtData *, va_list arguments) {
    if (id == 54) {
        const void *text = va_arg(arguments, const void *);
        const char *utf8 = text ? (const char *)RiGStringConvert(text, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
        compilerLines.push_back(utf8 ? utf8 : "");
    }
    return RI_REPLY_NONE;
}

class ShaderCatalogueTest : public SessionManagerTest {
protected:
    // Started as the kit's table is built: the shader database and the view
    // module first, then every module of the kernel, then the session
    // manager with the kit folder, which loads the compiled table.
    void SetUp() override {
        KernelTest::SetUp();
        for (RtModuleEntry entry : {RiEntryShaderDatabase, RiEntryView}) RiInstallModule(entry);
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_NE(smState, nullptr);
        ASSERT_FALSE(RI_STATUS_FAILED(RiKernelInstallModules()));
        ASSERT_EQ(initialise(), RI_OK);
        ASSERT_EQ(RiShaderTableLoad(0), RI_OK);
    }
    void TearDown() override {
        // The default light studio's shaders go before the shader database.
        if (smState && smState->lights.lights.defaultStudio) {
            smEntityDestroy(smState->lights.lights.defaultStudio, 0x40000001u);
            smState->lights.lights.defaultStudio = nullptr;
        }
        SessionManagerTest::TearDown();
    }
};

TEST_F(ShaderCatalogueTest, EveryPrototypeOfACataloguedClassHasItsEntry) {
    RtNat32 prototypes = 0;
    for (RtNat32 code : CATALOGUED_CLASSES) {
        SCOPED_TRACE(classLabel(code));
        ShaderTableEntry *classEntry = RiShaderTableFindClass(code);
        ASSERT_NE(classEntry, nullptr);
        std::vector<std::string> missing;
        for (RtShaderPrototype *p : prototypesOf(code)) {
            ++prototypes;
            const std::string name = prototypeName(p);
            const ShaderTableEntry *s = shaderEntryNamed(classEntry, name);
            if (!s || (s->flags & SHT_FLAG_DISABLED)) missing.push_back(name);
        }
        EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
    }
    // The kernel's libraries are all there: a catalogue of a few shaders
    // would pass the walk above trivially.
    EXPECT_GE(prototypes, 90u);
}

TEST_F(ShaderCatalogueTest, EveryShaderEntryHasAnArgumentForEachParameterAndNoOther) {
    for (RtNat32 code : CATALOGUED_CLASSES) {
        SCOPED_TRACE(classLabel(code));
        ShaderTableEntry *classEntry = RiShaderTableFindClass(code);
        ASSERT_NE(classEntry, nullptr);
        for (ShaderTableEntry *s : everyChild(classEntry)) {
            if (s->kind != SHT_KIND_SHADER) continue;
            SCOPED_TRACE(s->name);
            RtShaderPrototype *p = RiShaderPrototypeExists(code, s->name) ? RiShaderPrototypeFind(code, s->name) : nullptr;
            if (!p && keptWithoutPrototype(s->id)) {
                EXPECT_TRUE(s->flags & SHT_FLAG_DISABLED);
                continue;
            }
            if (!p) {
                ADD_FAILURE() << "no prototype";
                continue;
            }
            EXPECT_FALSE(s->flags & SHT_FLAG_DISABLED);
            const std::vector<RtParameter *> parameters = parametersOf(p);
            std::set<std::string> arguments;
            for (ShaderTableEntry *a : everyChild(s)) {
                SCOPED_TRACE(a->id);
                ASSERT_TRUE(a->kind & SHT_KIND_ARG) << a->name;
                // An argument the shader no longer has keeps its number, marked obsolete.
                if (a->flags & SHT_FLAG_OBSOLETE) continue;
                arguments.insert(a->name);
                EXPECT_FALSE(a->flags & SHT_FLAG_DISABLED) << a->name;
                RtParameter *parameter = nullptr;
                for (RtParameter *candidate : parameters)
                    if (std::string(candidate->name) == a->name) parameter = candidate;
                if (!parameter) {
                    ADD_FAILURE() << "\"" << a->name << "\" is no parameter";
                    continue;
                }
                EXPECT_TRUE(typeFits(a->kind, parameter->type)) << a->name << ": kind 0x" << std::hex << a->kind;
            }
            for (RtParameter *parameter : parameters)
                if (userParameter(parameter)) {
                    EXPECT_TRUE(arguments.count(parameter->name)) << "no argument \"" << parameter->name << "\"";
                }
        }
    }
}

TEST_F(ShaderCatalogueTest, EnumeratedArgumentsListEveryValueTheirParameterAllows) {
    RtNat32 checked = 0;
    for (RtNat32 code : CATALOGUED_CLASSES) {
        ShaderTableEntry *classEntry = RiShaderTableFindClass(code);
        ASSERT_NE(classEntry, nullptr);
        for (ShaderTableEntry *s : everyChild(classEntry)) {
            RtShaderPrototype *p = RiShaderPrototypeExists(code, s->name) ? RiShaderPrototypeFind(code, s->name) : nullptr;
            if (!p) continue;
            for (ShaderTableEntry *a : everyChild(s)) {
                if (a->kind != SHT_KIND_ENUM_ARG && a->kind != SHT_KIND_BITFIELD_ARG) continue;
                SCOPED_TRACE(std::string(s->name) + " / " + a->name);
                RtParameter *parameter = RiShaderArgFindFromName(p, a->name);
                ASSERT_NE(parameter, nullptr);
                const ShaderTableEntry *definition = RiShaderTableGetEntry(a->value.u.n32, SHT_KIND_ENUM_DEF);
                ASSERT_NE(definition, nullptr) << "no enumeration";
                RtNat32 mask = 0;
                std::set<RtNat32> listed;
                bool open = false;
                for (ShaderTableEntry *v : everyChild(definition)) {
                    open = open || v->kind == SHT_KIND_OPEN_VALUE;
                    if (v->kind != SHT_KIND_ENUM_VALUE) continue;
                    listed.insert(v->word);
                    mask |= v->word;
                }
                const std::vector<RtNat32> allowed = allowedValues(parameter);
                if (a->kind == SHT_KIND_BITFIELD_ARG && allowed.size() == 1) {
                    EXPECT_EQ(mask & allowed[0], allowed[0]) << "bits without a value";
                } else if (!open) {
                    for (RtNat32 value : allowed) EXPECT_TRUE(listed.count(value)) << "value " << value << " not listed";
                }
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0u);
}

TEST_F(ShaderCatalogueTest, TheKitSourceCompilesWithoutObsoleteArgumentsOrUndefinedShaders) {
    char pattern[] = "/tmp/shadercatalogueXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    {
        std::ifstream in(kitFolder() + "/shaders.dat", std::ios::binary);
        std::stringstream contents;
        contents << in.rdbuf();
        std::ofstream(folder + "/shaders.dat") << contents.str();
    }
    RtNotifyCallback previous = RiSesmanNotifyGetCallback(nullptr);
    RiSesmanNotifySetCallback(nullptr, keepCompilerLine);
    compilerLines.clear();
    const RtStatus status = RiShaderTableCompile(RiGStringCurrent()->literal((folder + "/shaders.dat").c_str()));
    RiSesmanNotifySetCallback(nullptr, previous);
    EXPECT_EQ(status, RI_OK);
    std::vector<std::string> complaints;
    for (const std::string &line : compilerLines)
        if (line.find("Obsolete argument") != std::string::npos || line.find("Undefined") != std::string::npos ||
            line.find("Incorrect type") != std::string::npos || line.rfind("Error", 0) == 0)
            complaints.push_back(line);
    EXPECT_TRUE(complaints.empty()) << ::testing::PrintToString(complaints);
    // Only the entries kept for libraries this build lacks are uninitialised.
    RtNat32 uninitialised = 0;
    for (const std::string &line : compilerLines) uninitialised += line.find("is uninitialised") != std::string::npos;
    EXPECT_EQ(uninitialised, sizeof KEPT_WITHOUT_PROTOTYPE / sizeof KEPT_WITHOUT_PROTOTYPE[0]);
    const std::string command = "rm -rf '" + folder + "'";
    EXPECT_EQ(system(command.c_str()), 0);
}

TEST_F(ShaderCatalogueTest, EveryShaderSetsUpAgainstItsPrototypeWithoutComplaint) {
    RtNotifyCallback previous = RiSesmanNotifyGetCallback(nullptr);
    RiSesmanNotifySetCallback(nullptr, keepCompilerLine);
    compilerLines.clear();
    RtNat32 setUp = 0;
    for (RtNat32 code : CATALOGUED_CLASSES) {
        ShaderTableEntry *classEntry = RiShaderTableFindClass(code);
        ASSERT_NE(classEntry, nullptr);
        for (ShaderTableEntry *s : everyChild(classEntry)) {
            if (s->kind != SHT_KIND_SHADER || (s->flags & SHT_FLAG_DISABLED)) continue;
            SCOPED_TRACE(s->name);
            RtNat32 shaderClass = 0, count = 0;
            RtNat16 *arguments = nullptr;
            EXPECT_EQ(RiShaderEnquireByIndex(s->id, &shaderClass, nullptr, &count, &arguments), RI_OK);
            EXPECT_EQ(shaderClass, code);
            // Set-up disables an argument it finds wrong: none is.
            for (ShaderTableEntry *a : everyChild(s))
                if (!(a->flags & SHT_FLAG_OBSOLETE)) {
                    EXPECT_FALSE(a->flags & SHT_FLAG_DISABLED) << a->name;
                }
            ++setUp;
        }
    }
    RiSesmanNotifySetCallback(nullptr, previous);
    EXPECT_GE(setUp, 90u);
    EXPECT_TRUE(compilerLines.empty()) << ::testing::PrintToString(compilerLines);
}

TEST_F(ShaderCatalogueTest, EveryEntryHasItsDisplayTextInTheCatalogue) {
    const ShaderTable &t = smState->shaderTable;
    std::vector<RtNat32> without;
    for (RtNat32 id = 1; id < t.size && id < SHT_FIRST_DYNAMIC_ID; ++id)
        if (t.slots[id] && !RiMessageIdGetGString((RtInt32)(4000 + id))) without.push_back(id);
    EXPECT_TRUE(without.empty()) << ::testing::PrintToString(without);
}

} // namespace shader_catalogue_test
