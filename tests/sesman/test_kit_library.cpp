// The kit's library of ready-made entities, as a host starts with it: every
// module of the kernel runs, the session manager opens or assembles the
// library at start-up, and each material, texture space, light studio,
// background, foreground and render style of it is used the way the session
// manager uses it, without a diagnostic of level warning or worse.
#include <gtest/gtest.h>

#include <stdarg.h>

#include <map>
#include <string>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/ripoly.h"
#include "quarn/rishaddb.h"
#include "quarn/rixform.h"
#include "quarn/rishader.h"
#include "risesman/appearance/smshade.h"
#include "risesman/core/smnotify.h"
#include "risesman/core/smpredefined.h"
#include "risesman/core/smsessions.h"
#include "risesman/scene/smprim.h"
#include "risesman/scene/smscene.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smdirs.h"
#include "risesman/tree/smentity.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "sesman_fixture.h"

namespace kit_library_test {

constexpr RtNat32 DIRECTORY = 1, MATERIAL = 3, ARCHIVE = 5, LIGHT_STUDIO = 6, TEXTURE_SPACE = 13,
                  RENDER_STYLE = 17, FOREGROUND = 18, BACKGROUND = 19;
constexpr RtNat32 ATTACH_QUIET = 0x40030000u;
constexpr RtNat32 SHOWN_TYPES[] = {MATERIAL, TEXTURE_SPACE, LIGHT_STUDIO, BACKGROUND, FOREGROUND, RENDER_STYLE};

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

std::string nameOf(RtEntity *e) {
    const void *n = RiEntityNameText(e);
    const char *u = n ? (const char *)RiGStringConvert(n, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
    return u ? u : "";
}

std::vector<RtEntity *> childrenOf(RtEntity *e) {
    RtEntityRef *list = nullptr;
    RiEntityGetChildrenBody(e, RI_ENTITY_MASK_ALL, 0x1000000u, &list);
    std::vector<RtEntity *> out;
    for (RtEntityRef *n = list; n; n = n->next) out.push_back(n->entity);
    RiEntityRefDestroyBody(list);
    return out;
}

// The ready-made entities below a directory or archive, by path.
void collect(RtEntity *e, const std::string &path, std::vector<std::pair<std::string, RtEntity *>> &out) {
    for (RtEntity *c : childrenOf(e)) {
        const RtNat32 type = RiEntityGetTypeBody(c, nullptr);
        const std::string where = path + "/" + nameOf(c);
        if (type == DIRECTORY || type == ARCHIVE) collect(c, where, out);
        else out.emplace_back(where, c);
    }
}

// Diagnostics that reach the application (message 16) at level warning or
// worse, as lines.
std::vector<std::string> complaints;

RtInt32 keepComplaint(RtEntity *, RtNat32, RtInt32 id, RtConstGString, RtData *, va_list arguments) {
    if (id != 16) return RI_REPLY_NONE;
    va_list a;
    va_copy(a, arguments);
    const unsigned status = va_arg(a, unsigned);
    va_arg(a, unsigned);
    va_arg(a, unsigned);
    const void *line = va_arg(a, const void *);
    va_end(a);
    if (status & (RI_SEVERITY_ERROR | RI_SEVERITY_WARNING | 0x80000000u)) {
        const char *u = line ? (const char *)RiGStringConvert(line, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
        complaints.push_back(u ? u : "?");
    }
    return RI_REPLY_NONE;
}

// The kernel shader an entity hands out (its variable 0x41).
RtShader *kernelShader(RtEntity *e) {
    RtData d{};
    return RiEntityGetVariableBody(e, 0x41u, &d) == RI_OK && d.type == RI_TYPE_SHADER ? (RtShader *)d.u.ptr
                                                                                       : nullptr;
}

class KitLibraryTest : public SessionManagerTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(startKit(RI_STARTUP_LIBRARY));
        ASSERT_NE(smState->application.preDefinedArchive, nullptr);
        previous = RiSesmanNotifyGetCallback(nullptr);
        RiSesmanNotifySetCallback(nullptr, keepComplaint);
        complaints.clear();
    }
    void TearDown() override {
        if (smState) RiSesmanNotifySetCallback(nullptr, previous);
        SessionManagerTest::TearDown();
    }
    RtNotifyCallback previous = nullptr;
};

// A primitive entity of a small sphere, in the session's content.
RtEntity *sphereEntity(RtEntity *session) {
    RtPrim *sphere = RiSimpleShapeCreate(3, 0, 1.0, 0, 0, 0, nullptr);
    if (!sphere) return nullptr;
    RtEntity *e = RiPrimitiveEntityCreate(text("Sphere"), 2, sphere);
    if (!e) {
        RiPrimitiveDestroy(sphere);
        return nullptr;
    }
    if (RiEntitySetEntityBody(e, session, nullptr, ATTACH_QUIET) != RI_OK) {
        RiEntityDestroyBody(e, 0);
        return nullptr;
    }
    return e;
}

// Uses a ready-made entity as the session manager does: a material or
// texture space is linked to a primitive, a copy of a light studio,
// background or foreground becomes part of the session's scene (whose shaders
// are then made ready for a render), a render style's shader is reset and
// prerendered.
RtStatus apply(RtEntity *entity, RtNat32 type, RtEntity *session, RtEntity *scene) {
    if (type == MATERIAL || type == TEXTURE_SPACE) {
        // A primitive takes its material or texture space as a link to it.
        RtEntity *prim = sphereEntity(session);
        if (!prim) return RI_ERR_NO_MEMORY;
        RtEntity *link = RiReferenceEntityCreate(text("Link"), nullptr, entity);
        RtStatus status = link ? RiEntitySetEntityBody(link, prim, nullptr, ATTACH_QUIET) : RI_ERR_NO_MEMORY;
        if (link && RI_STATUS_FAILED(status)) RiEntityDestroyBody(link, 0);
        if (!RI_STATUS_FAILED(status)) RiEntityUpdateBody(prim, 0, nullptr);
        RiEntityDestroyBody(prim, 0);
        return status;
    }
    RtEntity *copy = RiEntityCopyBody(nullptr, entity, 0);
    if (!copy) return RI_ERR_NO_MEMORY;
    RtStatus status = RI_OK;
    switch (type) {
    case LIGHT_STUDIO:
    case BACKGROUND:
    case FOREGROUND: {
        status = RiEntitySetEntityBody(copy, scene, nullptr, ATTACH_QUIET);
        if (RI_STATUS_FAILED(status)) {
            RiEntityDestroyBody(copy, 0);
            return status;
        }
        RiEntityUpdateBody(scene, 0, nullptr);
        if (type == LIGHT_STUDIO) {
            for (RtEntity *light : childrenOf(copy))
                if (RtShader *s = kernelShader(light)) status |= RiShaderReset(s) | RiShaderPrerender(s);
        } else {
            RtData d{};
            const RtNat32 id = type == BACKGROUND ? RI_SCENE_VAR_BACKGROUND : RI_SCENE_VAR_FOREGROUND;
            if (RiEntityGetVariableBody(scene, id, &d) != RI_OK || !d.u.ptr) return RI_ERR_BAD_ARG;
            status |= RiShaderReset((RtShader *)d.u.ptr) | RiShaderPrerender((RtShader *)d.u.ptr);
        }
        return status;
    }
    case RENDER_STYLE: {
        RiEntityUpdateBody(copy, 0, nullptr);
        RtShader *s = kernelShader(copy);
        status = s ? RiShaderReset(s) | RiShaderPrerender(s) : RI_ERR_BAD_ARG;
        RiEntityDestroyBody(copy, 0);
        return status;
    }
    default:
        RiEntityDestroyBody(copy, 0);
        return RI_OK;
    }
}

TEST_F(KitLibraryTest, EveryReadyMadeEntityAppliesWithoutWarnings) {
    std::vector<std::pair<std::string, RtEntity *>> entities;
    collect(smState->application.preDefinedArchive, "", entities);
    RtEntity *session = RiEntityCreateSessionBody(text("Session"), nullptr);
    ASSERT_NE(session, nullptr);
    RtSessionData *data = RiSessionGetData(session);
    ASSERT_NE(data, nullptr);
    ASSERT_NE(data->scene, nullptr);
    // The capture hears a warning raised while the session is current.
    complaints.clear();
    RiDiagnosticBegin(RI_ERR_BAD_ARG, 1, 23);
    RiDiagnosticString("heard");
    RiDiagnosticEnd();
    ASSERT_EQ(complaints.size(), 1u);
    complaints.clear();
    std::map<RtNat32, int> shown;
    for (const auto &[path, entity] : entities) {
        const RtNat32 type = RiEntityGetTypeBody(entity, nullptr);
        bool listed = false;
        for (RtNat32 t : SHOWN_TYPES) listed = listed || t == type;
        if (!listed) continue;
        SCOPED_TRACE(path);
        ++shown[type];
        // Each is described by its entry of the kit's table.
        if (type != MATERIAL) {
            RtData index{};
            EXPECT_EQ(RiEntityGetVariableBody(entity, 0x8045u, &index), RI_OK);
            EXPECT_NE(index.u.n32 & 0xFFFFu, 0u);
        }
        EXPECT_FALSE(RI_STATUS_FAILED(apply(entity, type, session, data->scene)));
        EXPECT_TRUE(complaints.empty()) << ::testing::PrintToString(complaints);
        complaints.clear();
    }
    // The library holds entities of every kind the managers show: a walk
    // over an empty library would pass trivially.
    for (RtNat32 type : SHOWN_TYPES) EXPECT_GE(shown[type], 1) << "no entity of type " << type;
    RiEntityDestroyBody(session, 0);
}

} // namespace kit_library_test
