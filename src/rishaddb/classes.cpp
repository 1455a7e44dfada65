// classes.cpp - shader classes: the class table (15 built-in classes and up
// to 10 entered at run time), the prototype set of each class, prototype
// look-up by class and name, and the shader-class-list constraint (kind 5).
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/risystem.h"
#include "rishaddb/shaddbint.h"

namespace {

// Keeps a fixed table of shader classes in the module state, with the prototypes registered for
// each class. Built-in classes fill the front of the table and are reached by arithmetic on their
// code; run-time classes are appended behind them and found by a scan. Each entry owns a set made
// of a collection, created by the first add, and a flat pointer array built from it on request and
// dropped by the next add or remove. The class table must be initialised before any look-up can
// succeed. The constraint functions at the end test a shader's class against a list of codes.
enum {
    DIAG_NO_CLASS_PROTOTYPES = 230,
    DIAG_FIND_UNKNOWN_CLASS = 1233,
    DIAG_FIND_NO_COLLECTION = 1234,
    DIAG_FIND_NO_PROTOTYPE = 1235,
    DIAG_FIND_NULL_NAME = 1236,
};

// Position is meaning here: shaddbClassTableInitialise gives name i the code
// SHADDB_CLASS_BUILTIN_FIRST + i, so the order has to follow the class codes.
const char *const BUILTIN_NAMES[SHADDB_CLASS_BUILTIN_COUNT] = {
    "colour",          "reflectance", "transparency", "displacement", "texture space",
    "foreground",      "background",  "light",        "reflectance use", "filter",
    "all",             "tone",        "dictionary",   "pipeline",     "vertex",
};

bool inBuiltInRange(RtShaderClass code) { return code >= SHADDB_CLASS_RANGE_FIRST && code <= SHADDB_CLASS_RANGE_LAST; }
bool isBuiltIn(RtShaderClass code) { return code >= SHADDB_CLASS_BUILTIN_FIRST && code <= SHADDB_CLASS_BUILTIN_LAST; }

// The zeroed set is the state the other functions read as "no prototypes yet": no collection, no
// array and a count of 0.
RtShaderPrototypeSet *setCreate() {
    auto *set = static_cast<RtShaderPrototypeSet *>(RiAllocate(sizeof(RtShaderPrototypeSet)));
    if (set) std::memset(set, 0, sizeof *set);
    return set;
}

// Frees only the array of pointers, not the prototypes. An array handed out by
// RiShaderGetPrototypes therefore dies at the next add or remove in that class.
void discardArray(RtShaderPrototypeSet *set) {
    RiDeallocate(set->array);
    set->array = nullptr;
}

RtStatus releaseMember(void *element, RtNat32) {
    return shaddbPrototypeRelease(static_cast<RtShaderPrototype *>(element), nullptr);
}

// Any nonzero search status, be it a miss or an error, comes back as null, so callers cannot tell
// the two apart.
RtShaderPrototype *searchByName(RtShaderClassEntry *entry, const char *name) {
    if (!entry || !entry->set || !entry->set->collection || !name) return nullptr;
    RtData key{};
    key.type = RI_TYPE_STRING;
    key.u.str = const_cast<char *>(name);
    RtNat32 position = 0;
    void *found = nullptr;
    if (RiCollectionSearchBy(entry->set->collection, RI_INDEX_NAME, &key, 0, &position, &found) != 0) return nullptr;
    return static_cast<RtShaderPrototype *>(found);
}

} // namespace

RtStatus shaddbClassTableInitialise(RtShaderDatabaseState *s) {
    std::memset(s->classes, 0, sizeof s->classes);
    s->runtimeClassCount = 0;
    RtStatus result = 0;
    for (RtNat32 i = 0; i < SHADDB_CLASS_BUILTIN_COUNT; i++) {
        RtShaderClassEntry &e = s->classes[i];
        e.code = SHADDB_CLASS_BUILTIN_FIRST + i;
        e.name = BUILTIN_NAMES[i];
        e.set = setCreate();
        // The loop goes on after a failed allocation. A class left without a set is then treated
        // as unknown by RiShaderClassFind, while the other classes still work.
        if (!e.set) result |= RI_ERR_NO_MEMORY;
    }
    return result;
}

RtStatus shaddbClassTableTerminate(RtShaderDatabaseState *s) {
    RtStatus result = 0;
    for (RtShaderClassEntry &e : s->classes) {
        if (!e.set) continue;
        // The members are released while the entry still has its set, code and name; the entry is
        // wiped only after the set is freed.
        if (e.set->collection) result |= RiCollectionDestroy(e.set->collection, releaseMember);
        discardArray(e.set);
        RiDeallocate(e.set);
        std::memset(&e, 0, sizeof e);
    }
    s->runtimeClassCount = 0;
    return result;
}

const char *shaddbClassName(RtShaderClass code) {
    RtShaderClassEntry *e = RiShaderClassFind(code);
    return e ? e->name : nullptr;
}

RtInt32 shaddbClassIsKnown(RtShaderClass code) { return RiShaderClassFind(code) ? 1 : 0; }

extern "C" {

// A built-in code is turned straight into a table index, so the first built-in code gives index 0.
// The rest of the reserved range is refused before the scan, and only codes outside it are
// compared with the run-time entries.
RtShaderClassEntry *RiShaderClassFind(RtShaderClass code) {
    RtShaderDatabaseState *s = shaddbState();
    if (!s) return nullptr;
    if (isBuiltIn(code)) {
        RtShaderClassEntry *e = &s->classes[code - SHADDB_CLASS_BUILTIN_FIRST];
        return e->set ? e : nullptr;
    }
    if (inBuiltInRange(code)) return nullptr;
    for (RtNat32 i = 0; i < s->runtimeClassCount; i++) {
        RtShaderClassEntry *e = &s->classes[SHADDB_CLASS_BUILTIN_COUNT + i];
        if (e->code == code) return e;
    }
    return nullptr;
}

RtNat32 RiShaderClassGetCount(void) {
    RtShaderDatabaseState *s = shaddbState();
    return s ? SHADDB_CLASS_BUILTIN_COUNT + s->runtimeClassCount : 0;
}

// The index is a table position, not a class code: 0 to 14 are the built-in classes and run-time
// classes start at 15, in order of creation.
RtShaderClassEntry *RiShaderClassGetByIndex(RtNat32 index) {
    RtShaderDatabaseState *s = shaddbState();
    if (!s || index >= SHADDB_CLASS_BUILTIN_COUNT + s->runtimeClassCount) return nullptr;
    return &s->classes[index];
}

// The name pointer is stored as given and not copied, so the string must outlive the table entry.
RtStatus RiShaderClassCreate(RtShaderClass code, const char *name) {
    RtShaderDatabaseState *s = shaddbState();
    if (!s) return RI_NOT_STARTED;
    // Codes of the built-in range are never found by look-ups, so a run-time
    // class cannot use one.
    if (inBuiltInRange(code)) return RI_NOTHING;
    if (RiShaderClassFind(code)) return RI_NOTHING;
    RtNat32 index = SHADDB_CLASS_BUILTIN_COUNT + s->runtimeClassCount;
    if (index >= SHADDB_CLASS_TABLE_SIZE) return RI_ERR_NO_MEMORY;
    // The set is allocated before the entry is touched and the count is raised last, so a failure
    // leaves the table as it was.
    RtShaderPrototypeSet *set = setCreate();
    if (!set) return RI_ERR_NO_MEMORY;
    RtShaderClassEntry &e = s->classes[index];
    e.code = code;
    e.name = name;
    e.set = set;
    s->runtimeClassCount++;
    return 0;
}

RtStatus RiShaderGetPrototypes(RtShaderClass code, RtNat32 *count, RtShaderPrototype ***array) {
    RtShaderClassEntry *e = RiShaderClassFind(code);
    if (!e) {
        RiDiagnosticBegin(RI_NOTHING, DIAG_NO_CLASS_PROTOTYPES, RI_MODULE_SHADDB);
        RiDiagnosticInt32((RtInt32)code);
        RiDiagnosticEnd();
        return RI_NOTHING;
    }
    if (!count || !array) return RI_ERR_BAD_ARG;
    RtShaderPrototypeSet *set = e->set;
    // An empty class is a success with a count of 0 and a null array, unlike an unknown class,
    // which is reported and answered with RI_NOTHING.
    if (!set->collection || set->count == 0) {
        *count = 0;
        *array = nullptr;
        return 0;
    }
    // The array is built once, in name order of the collection's index, and reused until
    // discardArray drops it. The set owns it, so callers must not free it.
    if (!set->array) {
        RtNat32 n = 0;
        RtStatus st = RiCollectionGetCount(set->collection, RI_INDEX_NAME, &n);
        if (st) return st;
        auto *a = static_cast<RtShaderPrototype **>(RiAllocate(sizeof(RtShaderPrototype *) * (n ? n : 1)));
        if (!a) return RI_ERR_NO_MEMORY;
        for (RtNat32 i = 0; i < n; i++) {
            void *p = nullptr;
            st = RiCollectionGetElement(set->collection, RI_INDEX_NAME, i, &p);
            if (st) {
                // The partly filled array is freed and set->array stays null, so the next call
                // starts the build again.
                RiDeallocate(a);
                return st;
            }
            a[i] = static_cast<RtShaderPrototype *>(p);
        }
        set->array = a;
        set->count = n;
    }
    *count = set->count;
    *array = set->array;
    return 0;
}

RtShaderPrototype *RiShaderPrototypeFind(RtShaderClass code, const char *name) {
    return searchByName(RiShaderClassFind(code), name);
}

RtInt32 RiShaderPrototypeExists(RtShaderClass code, const char *name) {
    return RiShaderPrototypeFind(code, name) ? 1 : 0;
}

// Does the same search as RiShaderPrototypeFind, but reports why it failed. The checks run from
// the outside in (name, class, collection, prototype), so one diagnostic at most is issued per
// call.
RtShaderPrototype *RiShaderPrototypeFindFromName(RtShaderClass code, const char *name) {
    if (!name) {
        RiDiagnosticBegin(RI_NOTHING, DIAG_FIND_NULL_NAME, RI_MODULE_SHADDB);
        RiDiagnosticNat32(code);
        RiDiagnosticEnd();
        return nullptr;
    }
    RtShaderClassEntry *e = RiShaderClassFind(code);
    if (!e) {
        RiDiagnosticBegin(RI_NOTHING, DIAG_FIND_UNKNOWN_CLASS, RI_MODULE_SHADDB);
        RiDiagnosticNat32(code);
        RiDiagnosticEnd();
        return nullptr;
    }
    if (!e->set->collection) {
        RiDiagnosticBegin(RI_NOTHING, DIAG_FIND_NO_COLLECTION, RI_MODULE_SHADDB);
        RiDiagnosticString(e->name);
        RiDiagnosticEnd();
        return nullptr;
    }
    RtShaderPrototype *p = searchByName(e, name);
    if (!p) {
        RiDiagnosticBegin(RI_NOTHING, DIAG_FIND_NO_PROTOTYPE, RI_MODULE_SHADDB);
        RiDiagnosticString(name);
        RiDiagnosticString(e->name);
        RiDiagnosticEnd();
    }
    return p;
}

// Takes no reference of its own, while shaddbClassTableTerminate releases every member still in
// the set.
RtStatus RiShaderClassAddPrototype(RtShaderClassEntry *entry, RtShaderPrototype *prototype) {
    if (!entry || !entry->set || !prototype) return RI_NOTHING;
    RtShaderPrototypeSet *set = entry->set;
    // Dropped before the collection changes, so a cached array can never list fewer or more
    // prototypes than the collection holds.
    discardArray(set);
    if (!set->collection) {
        set->collection = RiCollectionCreate(entry->name);
        if (!set->collection) return RI_ERR_NO_MEMORY;
    }
    RtStatus st = RiCollectionAddElement(set->collection, prototype);
    if (!RI_STATUS_FAILED(st)) set->count++;
    return st;
}

// Takes the prototype out of the collection without releasing it; what happens to its reference is
// up to the caller.
RtStatus RiShaderClassRemovePrototype(RtShaderClassEntry *entry, RtShaderPrototype *prototype) {
    if (!entry || !entry->set || !prototype) return RI_NOTHING;
    RtShaderPrototypeSet *set = entry->set;
    discardArray(set);
    if (!set->collection) return RI_NOTHING;
    RtStatus st = RiCollectionRemoveElement(set->collection, prototype);
    // The test for a count above 0 keeps the decrement from wrapping round.
    if (!RI_STATUS_FAILED(st) && set->count > 0) set->count--;
    return st;
}

// A value holding no shader passes; otherwise its class must be listed.
RtStatus RiShaderClassConstraintCheck(RtParamConstraint *constraint, const RtData *value, RtBoolean *valid) {
    if (!valid) return RI_ERR_BAD_ARG;
    *valid = 0;
    if (!constraint || !value) return RI_ERR_BAD_ARG;
    if (!value->u.ptr) {
        *valid = 1;
        return 0;
    }
    RtData n{}, codes{};
    // Item 6 is read as the number of codes and item 7 as the pointer to them. If either cannot be
    // read, the value stays marked invalid.
    if (RiParamConstraintEnquire(constraint, 6, &n) != 0) return RI_NOTHING;
    if (RiParamConstraintEnquire(constraint, 7, &codes) != 0) return RI_NOTHING;
    const auto *shader = static_cast<const RtShader *>(value->u.ptr);
    // A shader without a prototype counts as class 0 and passes only if the list contains 0.
    const RtShaderClass cls = shader->prototype ? shader->prototype->shaderClass : 0;
    const auto *list = static_cast<const RtNat32 *>(codes.u.ptr);
    for (RtNat32 i = 0; list && i < n.u.n32; i++) {
        RtNat32 c;
        std::memcpy(&c, list + i, sizeof c);
        if (c == cls) {
            *valid = 1;
            break;
        }
    }
    return 0;
}

// "{ " names separated by ", " " }"; the text is cut to the buffer.
RtStatus RiShaderClassConstraintToText(RtParamConstraint *constraint, char *buffer, RtNat32 size) {
    if (!constraint || !buffer || size == 0) return RI_ERR_BAD_ARG;
    buffer[0] = 0;
    RtData n{}, codes{};
    // A list that cannot be read is shown as an empty one, giving the text "{  }", and the call
    // still succeeds.
    if (RiParamConstraintEnquire(constraint, 6, &n) != 0) n.u.n32 = 0;
    if (n.u.n32 && RiParamConstraintEnquire(constraint, 7, &codes) != 0) n.u.n32 = 0;
    const auto *list = static_cast<const RtNat32 *>(codes.u.ptr);
    size_t used = 0;
    auto append = [&](const char *t) {
        size_t len = std::strlen(t);
        // Leaves room for the closing null. With size 8 and "{ " written, used is 2; "colour"
        // would need 6 more, so it is cut to 8 - 1 - 2 = 5 letters. After that used is 7 and
        // further pieces add nothing.
        if (used + len >= size) len = size - 1 - used;
        std::memcpy(buffer + used, t, len);
        used += len;
        buffer[used] = 0;
    };
    append("{ ");
    for (RtNat32 i = 0; list && i < n.u.n32; i++) {
        RtNat32 c;
        std::memcpy(&c, list + i, sizeof c);
        if (i) append(", ");
        const char *name = shaddbClassName(c);
        append(name ? name : "UNKNOWN");
    }
    append(" }");
    return 0;
}

} // extern "C"

RtStatus shaddbClassConstraintRegister(void) {
    // The new kind starts as a copy of the enumeration constraint and then gets its own check and
    // text functions. The later calls name no type, so the clone must come first and the commit
    // last.
    RtStatus st = RiParamConstraintTypeClone(RI_CONSTRAINT_SHADER, RI_CONSTRAINT_ENUMERATION);
    if (st) return st;
    st |= RiParamConstraintTypeSetFunc(RI_CONSTRAINT_FUNC_CHECK, (RtFunc)RiShaderClassConstraintCheck);
    st |= RiParamConstraintTypeSetFunc(RI_CONSTRAINT_FUNC_TEXT, (RtFunc)RiShaderClassConstraintToText);
    st |= RiParamConstraintTypeCommit();
    return st;
}
