// geoarchive.cpp - geometry archive files: a session entity tree and the
// session's loose primitives written through the object I/O manager, read
// back in the current layout, layout version 2 and the older layout whose
// primitives name their material and texture space by entity path.
//
// File content of the current layout, one object record each: the format
// (RtNat32 3), the contents (RtNat32 1 when primitive records follow), the
// session entity tree, then one primitive record per loose primitive and a
// null primitive record. Layout 2 has one record holding the whole
// primitive list instead. The older layout holds a session tree and a
// primitive entity tree, each in an object stream of its own.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/riiomgr.h"
#include "quarn/rimaterial.h"
#include "quarn/rimemman.h"
#include "quarn/riobject.h"
#include "quarn/risesman.h"
#include "quarn/rismg.h"
#include "quarn/risysfile.h"
#include "quarn/risystem.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smsessions.h"
#include "risesman/core/smstr.h"
#include "risystem/safefile.h"

namespace {

constexpr RtStatus REFUSED = 0x20000012u;
constexpr RtStatus FAILED = 2u;
constexpr RtNat32 FORMAT_CURRENT = 3;
constexpr RtNat32 FORMAT_LIST = 2;
constexpr RtNat32 ARCHIVE_VERSION = 0x7030300u;
constexpr RtNat32 OLDEST_VERSION = 0x6050300u;
constexpr RtNat32 FILE_CONTEXT = 0x1000000u;
constexpr RtNat32 PRIMITIVE_TYPE = 0x20001u;
constexpr RtNat32 PRIMITIVE_LIST_TYPE = 0x20002u;
constexpr RtNat32 PRIMITIVE_RECORD = PRIMITIVE_TYPE | RI_DOT_BY_REFERENCE | RI_DOT_COMPRESSED;
constexpr RtControlId GEOMETRY_WRITE_CONTENTS = 0x2000Cu;

// Entity types and variables.
constexpr RtNat32 SESSION_TYPE = 12;
constexpr RtNat32 PRIMITIVE_ENTITY_TYPE = 10;
constexpr RtNat32 MATERIAL_TYPE = 3;
constexpr RtNat32 TEXTURE_SPACE_TYPE = 13;
constexpr RtNat32 VAR_SESSION_PRIMITIVES = 0xC0000Au;
constexpr RtNat32 VAR_ENTITY_PRIMITIVE = 0xA00002u;
constexpr RtNat32 VAR_MATERIAL = 66;
constexpr RtNat32 VAR_TEXTURE_SPACE = 67;
constexpr RtNat32 ACTION_GEOMETRY_EDIT = 0xC08007u;
constexpr RtNat32 ACTION_THUMBNAIL = 0x8001u;
// Geometry edits: add to the main list (taking the list), replace it; both
// destroy what the edit drops.
constexpr RtNat32 EDIT_ADD_OWNED = 37;
constexpr RtNat32 EDIT_REPLACE_OWNED = 36;

// Entity reader and writer flags: 0x1 owners of the current user, 0x2 the
// stream is open already, 0x4 leave it open.
constexpr RtNat32 WRITE_IN_OPEN_STREAM = 6;
constexpr RtNat32 READ_IN_OPEN_STREAM = 7;
constexpr RtNat32 READ_FIRST_OF_OLD = 3;
constexpr RtNat32 READ_SECOND_OF_OLD = 5;

// Application path list flags: before and after reading.
constexpr RtNat32 PATH_BEFORE_READ = 0x10005u;
constexpr RtNat32 PATH_AFTER_READ = 5;

// The properties a loose primitive is written with.
constexpr RtPropertyId WRITTEN_PROPERTIES[] = {266, 262, 267, 291,  330,  320,  292,  273,  274,  275,
                                               276, 277, 278, 279,  280,  281,  282,  283,  284,  285,
                                               288, 289, 290, 301,  302,  295,  296,  516,  514,  1026,
                                               1025, 1030, 1034, 1028, 1031, 1033, 1032, 1029};

constexpr RtPropertyId PROP_ENTITIES = 330;

// The module's state: whether "entity-paths" is declared, the primitives
// already resolved while names are resolved, and a write's saved geometry
// settings.
struct GeometryArchiveState {
    bool declared = false;
    std::unordered_set<RtPrim *> visited;
    RtContents *writeContents = nullptr;
    RtContents *savedDefault = nullptr;
    RtData savedWriteContents{};
};

GeometryArchiveState gState;

// The get answer for primitives that do not store "entity-paths".
unsigned char gZeroPaths[RI_ENTITY_PATHS_BYTES];

// ---- The "entity-paths" property -----------------------------------------------------------

unsigned char *pathsOf(RtPrim *prim) {
    if (!prim || !prim->block) return nullptr;
    const RtInt32 offset = RiContentsFindOffset(prim->contents, RI_PROP_ENTITY_PATHS);
    return offset < 0 ? nullptr : (unsigned char *)prim->block + offset;
}

// One path of the property as a text (at most 255 bytes: a path that fills
// its 256 bytes without a terminator is cut).
std::string pathText(const unsigned char *paths, size_t which) {
    if (!paths) return {};
    const char *p = (const char *)paths + which * RI_ENTITY_PATH_BYTES;
    return std::string(p, strnlen(p, RI_ENTITY_PATH_BYTES - 1));
}

// A text made here (UTF-8) as an owned string of the current encoding.
struct CurrentText {
    void *text = nullptr;
    explicit CurrentText(const std::string &utf8) {
        const void *converted = RiGStringConvert(utf8.c_str(), RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
        // Bytes that are no UTF-8 are taken as single-byte characters.
        if (!converted) converted = RiGStringConvert(utf8.c_str(), RI_GSTRING_SINGLE, RI_GSTRING_CURRENT);
        if (converted) text = RiGStringCurrent()->duplicate(converted);
    }
    ~CurrentText() {
        if (text) RiGStringCurrent()->free(text);
    }
    CurrentText(const CurrentText &) = delete;
    CurrentText &operator=(const CurrentText &) = delete;
};

// The caller's text held for the duration of a call (it may sit in a
// conversion buffer that later conversions reuse).
struct HeldText {
    void *text = nullptr;
    explicit HeldText(RtConstGString from) {
        if (from) text = RiGStringCurrent()->duplicate(from);
    }
    ~HeldText() {
        if (text) RiGStringCurrent()->free(text);
    }
    HeldText(const HeldText &) = delete;
    HeldText &operator=(const HeldText &) = delete;
};

RtInt32 sendText(RtNat32 kind, RtInt32 message, const std::string &utf8) {
    CurrentText text(utf8);
    if (!text.text) return 0;
    return RiSessionSendMessage(nullptr, kind, message, nullptr, text.text);
}

RtStatus pathsCopy(RtPrim *source, RtPrim *target) {
    unsigned char *from = pathsOf(source), *to = pathsOf(target);
    if (from && to) std::memcpy(to, from, RI_ENTITY_PATHS_BYTES);
    return 0;
}

RtStatus pathsReset(RtPrim *prim) {
    if (unsigned char *paths = pathsOf(prim)) std::memset(paths, 0, RI_ENTITY_PATHS_BYTES);
    return 0;
}

RtStatus pathsPrint(RtPrim *prim) {
    const unsigned char *paths = pathsOf(prim);
    const std::string text = "   Material:  \"" + pathText(paths, 0) + "\"\n" + "   Tex-Space: \"" +
                             pathText(paths, 1) + "\"\n";
    sendText(0, 2, text);
    return 0;
}

RtStatus pathsDefault(RtPrim *, RtData *out) {
    if (!out) return RI_ERR_BAD_ARG;
    *out = RtData{};
    out->type = 13; // RtNat32 pointer
    out->u.ptr = gZeroPaths;
    return 0;
}

// Declares "entity-paths" once per run of the geometry module: a module
// that was stopped and started again has forgotten the declaration.
void declareEntityPaths() {
    if (gState.declared && RiPropertyEnquire(RI_PROP_ENTITY_PATHS, nullptr, nullptr, nullptr, nullptr) == 0) return;
    gState.declared = false;
    if (RiPropertyEnquire(RI_PROP_ENTITY_PATHS, nullptr, nullptr, nullptr, nullptr) != 0) {
        char name[64];
        std::snprintf(name, sizeof name, "risesman:%s:%d", "entity-paths", (int)RI_PROP_ENTITY_PATHS);
        if (RiPrimitiveDeclareProperty(name, RI_TYPE_NAT32, RI_ENTITY_PATHS_BYTES / 4) != RI_PROP_ENTITY_PATHS) return;
    }
    RiPropertySetCallBack(RI_PROP_ENTITY_PATHS, 1, (RtFunc)pathsCopy);
    RiPropertySetCallBack(RI_PROP_ENTITY_PATHS, 2, (RtFunc)pathsReset);
    RiPropertySetCallBack(RI_PROP_ENTITY_PATHS, 3, (RtFunc)pathsPrint);
    RiPropertySetCallBack(RI_PROP_ENTITY_PATHS, 4, (RtFunc)pathsDefault);
    gState.declared = true;
}

// ---- Shared helpers ------------------------------------------------------------------------

// The stream-kind control, set for the duration and restored after.
struct StreamKind {
    RtData saved{};
    bool held = false;
    RtStatus save() {
        RtStatus s = RiControlGet(RI_CONTROL_IOM_STREAM_KIND, &saved);
        held = s == RI_OK;
        return s;
    }
    ~StreamKind() {
        if (held) RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &saved);
    }
};

// The object-file version, set for the duration and restored after.
struct VersionOverride {
    RtData saved{};
    bool held = false;
    void set(const RtData &current, RtNat32 version) {
        RtData v = current;
        v.u.n32 = version;
        saved = current;
        held = RiControlSet(RI_CONTROL_IOM_VERSION, &v) == RI_OK;
    }
    ~VersionOverride() {
        if (held) RiControlSet(RI_CONTROL_IOM_VERSION, &saved);
    }
};

RtStatus setKind(RtNat32 kind) {
    RtData v{};
    v.type = RI_TYPE_ENUM;
    v.u.n32 = kind;
    return RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &v);
}

bool stores(RtPrim *prim, RtPropertyId id) { return prim && RiContentsFindOffset(prim->contents, id) >= 0; }

RtNat32 typeOf(RtPrim *prim) { return RiPrimitiveGetFlags(prim) & RI_PRIM_TYPE_MASK; }

// The list stored in a primitive's "prefs" (292), or null.
RtGeomReference *membersOf(RtPrim *prim) {
    RtData d{};
    if (!stores(prim, RI_PROP_PREFS) || RiPrimitiveGetProperty(prim, RI_PROP_PREFS, &d) != 0 || !d.u.ptr) return nullptr;
    RtGeomReference *list = nullptr;
    std::memcpy(&list, d.u.ptr, sizeof list);
    return list;
}

template <class F> void eachNode(RtGeomReference *ring, F f) {
    if (!ring) return;
    RtGeomReference *r = ring;
    do {
        r = r->next;
        if (!r) return;
        f(r);
    } while (r != ring);
}

RtStatus handGeometry(RtEntity *session, RtNat32 edit, RtGeomReference *list) {
    RtSessionGeometryEditArg argument{edit, 0, list};
    return RiEntityAction(session, ACTION_GEOMETRY_EDIT, &argument);
}

RtStatus writeNat32(void *file, RtNat32 value) {
    RtObjectRecord record{};
    record.type = RI_DOT_NAT32;
    std::memcpy(record.value.bytes, &value, sizeof value);
    return RiObjectWrite(file, &record);
}

void releaseRecord(RtObjectRecord &record) { smObjectRecordRelease(&record); }

bool readNat32(void *file, RtNat32 *value) {
    RtObjectRecord record{};
    if (RiObjectRead(file, &record) & RI_FAILED_BIT) return false;
    if ((record.type & RI_DOT_ID_MASK) != RI_DOT_NAT32) {
        releaseRecord(record);
        return false;
    }
    // A by-reference word points to a shared object holding it, which goes
    // once it is read.
    if (!record.byReference) std::memcpy(value, record.value.bytes, sizeof *value);
    else if (record.value.ptr) std::memcpy(value, record.value.ptr, sizeof *value);
    else return false;
    releaseRecord(record);
    return true;
}

// ---- Writing ---------------------------------------------------------------------------------

// The session's primitives that no primitive entity owns, in list order.
RtGeomReference *loosePrimitives(RtEntity *session) {
    RtData v{};
    if (RiEntityGetVariable(session, VAR_SESSION_PRIMITIVES, &v) != RI_OK || v.type != RI_TYPE_GENERICPTR) return nullptr;
    RtGeomReference *loose = nullptr;
    eachNode((RtGeomReference *)v.u.ptr, [&](RtGeomReference *r) {
        auto *prim = (RtPrim *)r->entity;
        if (!prim) return;
        if (RiPrimitiveGetEntity(prim, PRIMITIVE_ENTITY_TYPE)) return;
        loose = RiPrimitiveReferenceAppend(loose, prim);
    });
    return loose;
}

RtStatus writePrimitives(void *file, RtGeomReference *loose) {
    // Without a default contents the match holds exactly the listed
    // properties (with one it would add the default's).
    gState.savedDefault = RiContentsGetDefault();
    RiContentsSetDefault(nullptr);
    gState.writeContents = RiContentsMatch((RtNat32)(sizeof WRITTEN_PROPERTIES / sizeof WRITTEN_PROPERTIES[0]),
                                           WRITTEN_PROPERTIES);
    gState.savedWriteContents = RtData{};
    const bool heldFilter = RiControlGet(GEOMETRY_WRITE_CONTENTS, &gState.savedWriteContents) == RI_OK;
    RtData filter{};
    filter.type = RI_TYPE_GENERICPTR;
    filter.u.ptr = gState.writeContents;
    RiControlSet(GEOMETRY_WRITE_CONTENTS, &filter);

    eachNode(loose, [&](RtGeomReference *r) {
        RtObjectRecord record{};
        record.type = PRIMITIVE_RECORD;
        record.byReference = 1;
        record.value.ptr = r->entity;
        (void)RiObjectWrite(file, &record);
    });
    RtObjectRecord end{};
    end.type = PRIMITIVE_RECORD;
    end.byReference = 1;
    const RtStatus status = RiObjectWrite(file, &end);

    RiContentsSetDefault(gState.savedDefault);
    if (heldFilter) RiControlSet(GEOMETRY_WRITE_CONTENTS, &gState.savedWriteContents);
    gState.writeContents = gState.savedDefault = nullptr;
    return status;
}

RtStatus writeContents(RtEntity *session, void *file) {
    RtGeomReference *loose = loosePrimitives(session);
    RtStatus status = writeNat32(file, FORMAT_CURRENT);
    if (!(status & RI_FAILED_BIT)) status = writeNat32(file, loose ? 1u : 0u);
    if (!(status & RI_FAILED_BIT)) status = RiEntityWrite(session, file, nullptr, WRITE_IN_OPEN_STREAM);
    // The entity writer leaves the versions of a later kernel in effect;
    // the primitives follow the versions the stream's header gives.
    RiEntityIOVersionSelect(0);
    if (!(status & RI_FAILED_BIT) && loose) status = writePrimitives(file, loose);
    RiPrimitiveReferenceDestroy(loose, 0);
    return status;
}

// ---- Name resolution of the older layout -----------------------------------------------------

// The part of a path before its last "/", or the whole path without one.
std::string shownPath(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

RtEntity *findFirst(RtEntity *base, const std::string &path, RtEntityMask mask) {
    if (!base) return nullptr;
    CurrentText text(path);
    if (!text.text) return nullptr;
    RtEntityRef *found = nullptr;
    const RtInt32 count = RiEntityFind(base, text.text, mask, nullptr, 0, 2, 1, &found);
    RtEntity *first = (count > 0 && found) ? found->entity : nullptr;
    if (found) RiEntityRefDestroy(found);
    return first;
}

// The root directory of the entity tree: entity paths of older files are
// found from it.
RtEntity *rootEntity() {
    RtEntityRef *found = nullptr;
    const RtInt32 count = RiEntityFind(nullptr, nullptr, RI_ENTITY_MASK_ALL, nullptr, 1, 0, 1, &found);
    RtEntity *root = (count > 0 && found) ? found->entity : nullptr;
    if (found) RiEntityRefDestroy(found);
    return root;
}

RtStatus notFound(const char *word, const std::string &path) {
    sendText(2, 4, std::string("Could not find ") + word + " for \"" + path + "\"\n");
    return FAILED;
}

// Makes the entity that an older file names but the tree lacks, from the
// primitive's own material or texture space, and attaches it under the
// entity its path names (else under the session).
RtStatus createMissing(RtEntity *session, RtPrim *prim, const std::string &path, RtNat32 type) {
    const bool material = type == MATERIAL_TYPE;
    const char *word = material ? "material" : "texture-space";
    const size_t slash = path.rfind('/');
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    const bool hasParent = slash != std::string::npos;
    const std::string parentPath = hasParent ? path.substr(0, slash) : std::string();
    const RtEntityMask mask = RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 1, (RtInt32)type);
    if (findFirst(session, leaf, mask)) return 0;

    void *source = material ? (void *)RiPrimitiveGetMaterial(prim) : (void *)RiPrimitiveGetTextureSpace(prim);
    if (!source) return notFound(word, shownPath(path));
    auto create = material ? RiEntityCreateMaterial : RiEntityCreateTextureSpace;
    if (!create) return FAILED; // the appearance kinds are not part of this build
    RtEntity *entity = nullptr;
    {
        CurrentText name(leaf);
        if (name.text) entity = create(name.text, source);
    }
    if (!entity) return FAILED;
    (void)RiEntityAction(entity, ACTION_THUMBNAIL);

    RtEntity *parent = hasParent ? findFirst(rootEntity(), parentPath, RI_ENTITY_MASK_ENTITIES) : session;
    // A move (0x30000) detaches from the current parent first; the tree
    // refuses the detach of an entity that has none yet.
    const RtNat32 attach = entity->parent ? 0x30000u : 0x20000u;
    if (!parent || (RiEntitySetEntity(parent, entity, nullptr, attach) & RI_FAILED_BIT)) {
        // Nothing holds the new entity: it goes again.
        RiEntityDestroy(entity);
        return notFound(word, hasParent ? parentPath : path);
    }
    return 0;
}

void resolvePath(RtEntity *session, RtPrim *prim, const std::string &path, RtNat32 type) {
    if (path.empty()) return;
    RtEntity *found = findFirst(rootEntity(), path, RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 1, (RtInt32)type));
    if (found) {
        RiPrimitiveSetEntity(prim, type, found);
    } else {
        createMissing(session, prim, path, type);
    }
}

// Takes the appearance of the linked entity of that type into the
// primitive (entity variable 66 material, 67 texture space).
void takeLinked(RtPrim *prim, RtNat32 type) {
    RtEntity *entity = RiPrimitiveGetEntity(prim, type);
    if (!entity) return;
    RtData v{};
    const RtNat32 variable = type == MATERIAL_TYPE ? VAR_MATERIAL : VAR_TEXTURE_SPACE;
    if (RiEntityGetVariable(entity, variable, &v) != RI_OK || !v.u.ptr) return;
    if (type == MATERIAL_TYPE)
        RiPrimitiveSetMaterial(prim, (RtMaterial *)v.u.ptr);
    else
        RiPrimitiveSetTextureSpace(prim, (RtShader *)v.u.ptr);
}

void resolveOne(RtEntity *session, RtPrim *prim) {
    const RtNat32 type = typeOf(prim);
    if (type != RI_PRIM_GROUP) {
        if (stores(prim, RI_PROP_ENTITY_PATHS)) {
            const unsigned char *paths = pathsOf(prim);
            const std::string materialPath = pathText(paths, 0), texturePath = pathText(paths, 1);
            resolvePath(session, prim, materialPath, MATERIAL_TYPE);
            resolvePath(session, prim, texturePath, TEXTURE_SPACE_TYPE);
            const RtPropertyId id = RI_PROP_ENTITY_PATHS;
            if (RtContents *without = RiContentsSubtract(RiPrimitiveGetContents(prim), 1, &id))
                RiPrimitiveSetContents(prim, without);
        } else if (stores(prim, PROP_ENTITIES)) {
            takeLinked(prim, MATERIAL_TYPE);
            takeLinked(prim, TEXTURE_SPACE_TYPE);
        }
    }
    if (type == RI_PRIM_MESH && stores(prim, RI_PROP_BOUNDS)) {
        RtData d{};
        if (RiPrimitiveGetProperty(prim, RI_PROP_BOUNDS, &d) == 0 && d.u.ptr) {
            double bounds[6];
            std::memcpy(bounds, d.u.ptr, sizeof bounds);
            bool zero = true;
            for (double b : bounds) zero = zero && b == 0.0;
            if (zero) RiPrimitiveResetProperty(prim, RI_PROP_BOUNDS);
        }
    }
}

// Resolves the names of every primitive of the list, and of the members of
// its groups and instances right after each, each primitive once. The walk
// keeps its own stack so that deep nesting in a file cannot exhaust the
// call stack.
void resolveNames(RtEntity *session, RtGeomReference *list) {
    struct Level {
        RtGeomReference *ring;
        RtGeomReference *node;
    };
    std::vector<Level> stack;
    if (list) stack.push_back({list, list});
    while (!stack.empty()) {
        Level &level = stack.back();
        RtGeomReference *node = level.node->next;
        if (!node) {
            stack.pop_back();
            continue;
        }
        level.node = node;
        const bool last = node == level.ring;
        if (last) stack.pop_back();
        auto *prim = (RtPrim *)node->entity;
        if (!prim) {
            gState.visited.clear();
            continue;
        }
        if (!gState.visited.insert(prim).second) continue;
        resolveOne(session, prim);
        const RtNat32 type = typeOf(prim);
        if (type == RI_PRIM_GROUP || type == RI_PRIM_INSTANCE)
            if (RtGeomReference *members = membersOf(prim)) stack.push_back({members, members});
    }
}

// ---- Reading ---------------------------------------------------------------------------------

bool isSession(RtEntity *entity) { return entity && RiEntityIsType(entity, SESSION_TYPE); }

// An entity read where a session belongs is no use to anyone.
RtEntity *sessionOrNothing(RtEntity *entity) {
    if (entity && !isSession(entity)) {
        RiEntityDestroy(entity);
        return nullptr;
    }
    return entity;
}

// Whether the file (the kernel's C stream) starts as an object stream;
// anything else is read as an archive. The position is kept.
bool isObjectStream(void *file) {
    FILE *f = (FILE *)file;
    const long at = std::ftell(f);
    unsigned char magic[4] = {};
    const size_t n = std::fread(magic, 1, sizeof magic, f);
    std::clearerr(f);
    if (at >= 0) std::fseek(f, at, SEEK_SET);
    return n == sizeof magic && std::memcmp(magic, "RiOb", sizeof magic) == 0;
}

void registerPath(RtConstGString path, RtNat32 flags) { RiApplicationModifyPath(0, path, flags, nullptr); }

bool noPath(RtConstGString path) { return !path || RiGStringCurrent()->isEmpty(path); }

// Reads the primitive records up to the null record (format 3) or the one
// list record (format 2) into *list. False when a read fails or a record
// holds something else; *list then holds what was read.
bool readPrimitives(void *file, RtNat32 format, bool archive, RtGeomReference **list) {
    RtObjectRecord record{};
    if (format == FORMAT_LIST) {
        if (RiObjectRead(file, &record) & RI_FAILED_BIT) return false;
        if ((record.type & RI_DOT_ID_MASK) != PRIMITIVE_LIST_TYPE) {
            releaseRecord(record);
            return false;
        }
        *list = (RtGeomReference *)record.value.ptr;
        return true;
    }
    // The null primitive record ends the primitives; an archive hands it
    // back as its end record (the one it gives when no value is left).
    for (;;) {
        record = RtObjectRecord{};
        if (RiObjectRead(file, &record) & RI_FAILED_BIT) return false;
        const RtNat32 type = record.type & RI_DOT_ID_MASK;
        if (archive && type == RI_DOT_END && !record.value.ptr) return true;
        if (type != PRIMITIVE_TYPE) {
            releaseRecord(record);
            return false;
        }
        if (!record.value.ptr) return true;
        *list = RiPrimitiveReferenceAppend(*list, record.value.ptr);
    }
}

// A session read from a file that is refused after all goes, and the
// session current before the read is current again: the next read finds
// the state this one found.
void refuseSession(RtEntity *session, RtEntity *previous) {
    RiEntityDestroy(session);
    if (previous && previous != session && !smEntityGone(previous) && isSession(previous)) RiSessionSet(previous);
}

// Reads the current layout up to its primitives: the session, and in *list
// the loose primitives, not yet handed to it, so that a stream found
// incomplete when it closes can still refuse the file whole. *refused is set
// when the primitives cannot be read: the caller refuses the session and
// the primitives read so far once the stream has closed, as the records
// the close still reads can name objects the session holds.
RtEntity *readCurrentLayout(void *file, bool archive, RtConstGString path, RtGeomReference **list, bool *refused) {
    *refused = false;
    RtNat32 format = 0, contents = 0;
    if (!readNat32(file, &format) || !readNat32(file, &contents)) return nullptr;
    RtEntity *session = sessionOrNothing(RiEntityRead(file, nullptr, READ_IN_OPEN_STREAM));
    if (!session) return nullptr;
    RiSessionSet(session);
    registerPath(path, PATH_AFTER_READ);
    if ((contents & 1u) && !readPrimitives(file, format, archive, list)) *refused = true;
    return session;
}

RtEntity *readOlderLayout(void *file, RtConstGString path) {
    RtEntity *session = sessionOrNothing(RiEntityRead(file, nullptr, READ_FIRST_OF_OLD));
    if (!session) return nullptr;
    RtEntity *holder = RiEntityRead(file, nullptr, READ_SECOND_OF_OLD);
    if (!holder) return session;
    RiSessionSet(session);
    registerPath(path, PATH_AFTER_READ);
    RtData v{};
    if (RiEntityGetVariable(holder, VAR_ENTITY_PRIMITIVE, &v) != RI_OK || !v.u.ptr) return session;
    RtGeomReference *expanded = RiPrimitiveExpand((RtPrim *)v.u.ptr, nullptr, 2);
    RtGeomReference *list = expanded && expanded->next ? membersOf((RtPrim *)expanded->next->entity) : nullptr;
    if (list) {
        gState.visited.clear();
        resolveNames(session, list);
        gState.visited.clear();
        handGeometry(session, EDIT_REPLACE_OWNED, list);
    }
    // The expansion's own nodes; its primitives stay with their owners.
    RiPrimitiveReferenceDestroy(expanded, 0);
    return session;
}

} // namespace

extern "C" {

RtStatus RiGeometryArchiveWrite(RtEntity *session, RtConstGString callerPath) {
    HeldText held(callerPath);
    RtConstGString path = held.text;
    declareEntityPaths();
    if (!isSession(session)) return REFUSED;
    StreamKind kind;
    RtStatus status = kind.save();
    if (status != RI_OK) return status;
    RtData version{};
    status = RiControlGet(RI_CONTROL_IOM_VERSION, &version);
    if (status != RI_OK) return status;
    RtNat32 chosen = RI_IOM_KIND_ARCHIVES;
    if (version.u.n32 < ARCHIVE_VERSION) {
        if (version.u.n32 < OLDEST_VERSION) return REFUSED;
        chosen = RI_IOM_KIND_OBJECT_STREAMS;
    }
    status = setKind(chosen);
    if (status != RI_OK) return status;
    // The entity writer chooses its form from the object-file version: for
    // the versions of its version table an object stream. An archive file
    // takes the tree in the archive form, which it writes for the kernel's
    // own version; the tree would otherwise go to a stream the file does
    // not have.
    VersionOverride treeVersion;
    if (chosen == RI_IOM_KIND_ARCHIVES && version.u.n32 < RI_ENTITY_IO_OWN_VERSION)
        treeVersion.set(version, RI_ENTITY_IO_OWN_VERSION);

    void *file = noPath(path) ? nullptr : RiFileOpenExtended((const char *)path, RI_FILE_WRITE, FILE_CONTEXT);
    if (!file) return REFUSED;
    // The stream's header lists the object types and versions it is written
    // with: the entity types and the versions the entity tree is written
    // for must be in place before it opens.
    RiEntityIODeclare();
    RiEntityIOVersionSelect(0);
    status = RiObjectOpen(file, RI_OBJECT_OPEN_WRITE);
    if (status & RI_FAILED_BIT) {
        RiEntityIOVersionReset();
        RiSysSafeFileAbandon(file); // the file keeps what it held
        RiFileClose(file);
        return status;
    }
    status = writeContents(session, file);
    RiEntityIOVersionReset();
    // The stream writes its end before the file is closed: two statements,
    // as the operands of one expression may run in either order.
    RtStatus closed = RiObjectClose(file);
    if ((status | closed) & RI_FAILED_BIT) RiSysSafeFileAbandon(file);
    closed |= RiFileClose(file);
    if (!(status & RI_FAILED_BIT) && (closed & RI_FAILED_BIT)) status = closed;
    return (status & RI_FAILED_BIT) ? status : RI_OK;
}

RtEntity *RiGeometryArchiveRead(RtConstGString callerPath) {
    HeldText held(callerPath);
    RtConstGString path = held.text;
    declareEntityPaths();
    StreamKind kind;
    if (kind.save() != RI_OK || setKind(RI_IOM_KIND_AUTOMATIC) != RI_OK) return nullptr;
    void *file = noPath(path) ? nullptr : RiFileOpenExtended((const char *)path, RI_FILE_READ, FILE_CONTEXT);
    if (!file) return nullptr;
    registerPath(path, PATH_BEFORE_READ);
    const bool archive = !isObjectStream(file);

    // The object I/O manager knows the file's name while the stream opens.
    RtData previousName{};
    const bool heldName = RiControlGet(RI_CONTROL_IOM_FILE_NAME, &previousName) == RI_OK;
    void *name = RiGStringCurrent()->duplicate(path);
    RtData nameValue{};
    nameValue.type = RI_TYPE_GENERICPTR;
    nameValue.u.ptr = name;
    if (name) RiControlSet(RI_CONTROL_IOM_FILE_NAME, &nameValue);
    RiEntityIODeclare(); // entity records are read by type
    const RtStatus opened = RiObjectOpen(file, RI_OBJECT_OPEN_READ);
    if (heldName) RiControlSet(RI_CONTROL_IOM_FILE_NAME, &previousName);
    if (name) RiGStringCurrent()->free(name);
    if (opened & RI_FAILED_BIT) {
        RiFileClose(file);
        return nullptr;
    }

    RtNat32 first = 0;
    RiObjectGetNextObjectType(file, &first);
    if ((first & RI_DOT_ID_MASK) != RI_DOT_NAT32) {
        RtEntity *session = readOlderLayout(file, path);
        RiObjectClose(file);
        RiFileClose(file);
        return session;
    }
    RtGeomReference *list = nullptr;
    RtEntity *const previous = RiSessionGet();
    bool refused = false;
    RtEntity *session = readCurrentLayout(file, archive, path, &list, &refused);
    // Closing a read stream reads on to its end record: a file cut short
    // after the primitives fails here, and is refused like one cut short
    // before them.
    const RtStatus closed = RiObjectClose(file);
    RiFileClose(file);
    if (session && (refused || (closed & RI_FAILED_BIT))) {
        RiPrimitiveReferenceDestroy(list, 1);
        refuseSession(session, previous);
        return nullptr;
    }
    if (session && handGeometry(session, EDIT_ADD_OWNED, list) & RI_FAILED_BIT)
        RiPrimitiveReferenceDestroy(list, 1); // the session did not take the list
    return session;
}

} // extern "C"
