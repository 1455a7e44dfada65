// slpattern.h - the steps every core shader definition takes against the
// shader database, driven by a per-shader table: the identity history, the
// argument definitions (own ones, or taken or copied from the data
// dictionary) with their constraints, the "_params", "_histories" and
// "_uniforms" collections, the prototype, the shading globals it uses, its
// default flag words (and light data), the entry slots, the GPU body and the
// commit. Also the argument-block accessors the entries use.
#ifndef QUARN_RISHSLTE_SLPATTERN_H
#define QUARN_RISHSLTE_SLPATTERN_H

#include <cstddef>

#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/rishslte.h"
#include "quarn/risysparam.h"
#include "quarn/ritexspace2d.h"

namespace sl {

constexpr RtVersion VERSION_LIBRARY = 0x05060300u;    // the library's own arguments and prototypes
constexpr RtVersion VERSION_DICTIONARY = 0x06000300u; // the data dictionary's definitions
constexpr double NO_BOUND = 1e20;                     // the stored value of a bound that does not apply

// Kind bits of argument definitions.
constexpr RtBitfield KIND_USER = 0x1;
constexpr RtBitfield KIND_DICTIONARY = 0x2;
constexpr RtBitfield KIND_INTERNAL = 0x5;
constexpr RtBitfield KIND_PRIVATE_UNIFORM = 0x100;
constexpr RtBitfield KIND_GPU_UNIFORM = 0x700;
constexpr RtBitfield KIND_GPU_TYPED_UNIFORM = 0x1700;
constexpr RtBitfield KIND_GPU_TEXTURE_UNIFORM = 0xF00;

// One constraint of an argument: a range (the same bounds on every
// component; the component count follows the argument's type), an
// enumeration (a list of values) or a bit field (a mask of allowed bits).
struct Constraint {
    enum Kind { NONE, RANGE, ENUMERATION, BITS } kind = NONE;
    double minimum = 0, maximum = 0;
    bool hasMinimum = false, hasMaximum = false;
    RtNat32 count = 0;              // enumeration values
    const RtNat32 *values = nullptr; // enumeration values, or the mask of a bit field
};

inline Constraint none() { return Constraint{}; }
inline Constraint between(double lo, double hi) { return Constraint{Constraint::RANGE, lo, hi, true, true}; }
inline Constraint atLeast(double lo) { return Constraint{Constraint::RANGE, lo, NO_BOUND, true, false}; }
inline Constraint unbounded() { return Constraint{Constraint::RANGE, -NO_BOUND, NO_BOUND, false, false}; }
inline Constraint oneOf(RtNat32 count, const RtNat32 *values) {
    Constraint c;
    c.kind = Constraint::ENUMERATION;
    c.count = count;
    c.values = values;
    return c;
}
inline Constraint withinMask(const RtNat32 *mask) {
    Constraint c;
    c.kind = Constraint::BITS;
    c.count = 1;
    c.values = mask;
    return c;
}

// Where an argument definition comes from.
enum class Source {
    OWN,       // made here with RiParameterCreate
    TAKE,      // the dictionary's definition, unless it is older than `version`: then a user copy of it at `version`
    COPY,      // always a copy of the dictionary's definition made a user argument, with `def`, `version` and `id`
};

// One argument definition (or uniform) of a table.
struct Arg {
    Source source;
    RtNat32 dictionaryId; // TAKE and COPY
    RtBitfield kind;      // OWN
    RtType type;          // OWN
    const char *name;     // OWN
    RtData def;           // OWN and COPY (type Null: none, or for COPY the dictionary's)
    RtVersion version;
    RtNat32 id;           // OWN and COPY
    Constraint range;     // OWN
    Constraint soft;      // OWN
    RtEnum flags;         // OWN: the flags word (GPU type code of a typed uniform)
    RtStatus (*builder)(RtParameter **out); // when set: a shared builder makes the definition
};

// Values for tables.
RtData real(double v);
RtData integer(RtType type, RtNat32 v);
RtData colour(double r, double g, double b);
RtData point(RtType type, double x, double y, double z);
RtData text(const char *v);
RtData pointer(void *v);

// Table rows.
Arg own(RtBitfield kind, RtType type, const char *name, RtData def, RtNat32 id, Constraint range = none(),
        Constraint soft = none(), RtVersion version = VERSION_LIBRARY);
Arg take(RtNat32 dictionaryId, RtVersion below = VERSION_DICTIONARY);
Arg copy(RtNat32 dictionaryId, RtData def, RtNat32 id, RtVersion version = VERSION_DICTIONARY);
Arg uniform(RtBitfield kind, RtType type, const char *name, RtNat32 id, RtEnum flags = 0);
Arg built(RtStatus (*builder)(RtParameter **out));

// A parameter history: the positions of its forms in the params array,
// newest first.
struct History {
    RtNat32 count;
    RtNat32 positions[4];
};

// A shade slot (2 or 3): empty, or an entry of the shape the shading core
// calls (see RiShadeEntryOf); an entry of any other shape does not compile.
struct ShadeSlot {
    RtFunc function = nullptr;
    ShadeSlot() = default;
    ShadeSlot(std::nullptr_t) {}
    template <class Entry, class = decltype(RiShadeEntryOf(static_cast<Entry>(nullptr)))>
    ShadeSlot(Entry entry) : function(RiShadeEntryOf(entry)) {}
};

// The entry functions in the order the definition sets them.
struct Entries {
    ShadeSlot shadePoint;    // slot 2
    ShadeSlot shadeFiltered; // slot 3
    RtFunc inverse;       // slot 14
    RtFunc autoSetup;     // slot 15
    RtFunc update;        // slot 4
    RtFunc prerender;     // slot 11
    RtFunc postrender;    // slot 13
    RtFunc initialise;    // slot 5
    RtFunc free;          // slot 6
};

// An upgrade entry (slot 16): the function and the version word it brings
// an older instance up from.
struct Upgrade {
    RtFunc function;
    RtVersion version;
    RtVersion fallback; // the version record in force at `version`, or 0
};

// A whole shader definition.
struct Shader {
    RtShaderVersionHeader *identity; // the static identity record the definition fills
    RtShaderClass shaderClass;
    const char *name;
    const Arg *args;
    RtNat32 argCount;
    const History *histories;
    RtNat32 historyCount;
    const Arg *uniforms;
    RtNat32 uniformCount;
    const char *const *globals; // shading globals the entries touch
    RtNat32 globalCount;
    const RtBitfield *defaultFlags; // eight words
    const RtNat32 *lightData;       // three words, light shaders only (null otherwise)
    Entries entries;
    bool shadeSlots; // false for light shaders: slots 2 and 3 are not set
    const char *gpuBody; // attached to entry 3 in language 2, or null
    RtVersion version;   // of the identity history; 0: the library's version
    const Upgrade *upgrades; // upgrade entries set on the prototype before its commit
    RtNat32 upgradeCount;
};

// The start of a shader's table: its identity record, class, name and
// default flag words, with the shade slots set; the caller fills in the rest.
inline Shader shaderBase(RtShaderVersionHeader *identity, RtShaderClass cls, const char *name,
                         const RtBitfield *flags) {
    Shader s{};
    s.identity = identity;
    s.shaderClass = cls;
    s.name = name;
    s.defaultFlags = flags;
    s.shadeSlots = true;
    return s;
}

// Runs the definition procedure on the table and answers the commit's status.
RtStatus define(const Shader &shader);

// Makes one argument definition of a table (the shared step 3); 0 or the
// failing status, *out null on failure.
RtStatus makeArgument(const Arg &arg, RtParameter **out);

// Destroys the definitions this library made (user, internal and uniform
// definitions and copies, kind bit 0x1 or a uniform kind) and leaves the
// dictionary's own ones; for cleaning up after a failed definition.
void discardArguments(RtParameter *const *definitions, RtNat32 count);

// Argument-block access for the entries: the value slots of the parameters
// and uniforms by position, and the flag words. Null for a missing slot.
RtData *parameter(RtShaderArgBlock *block, RtNat32 position);
RtData *uniformValue(RtShaderArgBlock *block, RtNat32 position);
RtBitfield *flagWord(RtShaderArgBlock *block, RtNat32 index);
double realAt(RtShaderArgBlock *block, RtNat32 position); // a parameter's double (0 when missing)

// Sets a parameter's text through the block, which keeps its own copy
// (null clears it).
void setText(RtShaderArgBlock *block, RtNat32 position, const char *text);

// The filter factor of an image shader's softness: its reciprocal, 0 below
// 0.001 and exactly 1 around 1.
double softnessFactor(double softness);

// Destroys the 2D texture space held in uniform `slot` and leaves null there.
void releaseSpace(RtShaderArgBlock *block, RtNat32 slot);

// Replaces the 2D texture space held in uniform `slot` with a fresh one in
// which one repeat of an image covers scale * aspect units of s and scale
// units of t. Answers 0x20000006 (the slot holds null) when no space can be
// made, else the space's reset status.
RtStatus resetRepeatSpace(RtShaderArgBlock *block, RtNat32 slot, double scale, double aspect);

// An image lookup through a 2D texture space. Unfiltered, only (s, t) are
// mapped and `point()` samples. Filtered, (s, t), ds, dt, dPds and dPdt are
// mapped and the footprint is widened by the softness factor: `area()`
// samples as it is at exactly 1, over ds and dt times the factor otherwise,
// and `point()` samples at 0. Every global the mapping changed comes back
// afterwards.
template <class Point, class Area>
void sampleThroughSpace(RtShadingGlobals *g, RtTextureSpace2D *space, bool filtered, double factor, Point point,
                        Area area) {
    const double s = g->s, t = g->t, ds = g->ds, dt = g->dt;
    if (!filtered) {
        RiTextureSpace2DTransform(space, &g->s, &g->t, nullptr, nullptr, nullptr, nullptr, nullptr);
        point();
        g->s = s;
        g->t = t;
        return;
    }
    double dPds[3] = {0, 0, 0}, dPdt[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (g->dPds) dPds[i] = g->dPds[i];
        if (g->dPdt) dPdt[i] = g->dPdt[i];
    }
    RiTextureSpace2DTransform(space, &g->s, &g->t, nullptr, &g->ds, &g->dt, g->dPds, g->dPdt);
    if (factor == 1.0) {
        area();
    } else if (factor != 0) {
        g->ds *= factor;
        g->dt *= factor;
        area();
    } else {
        point();
    }
    g->s = s;
    g->t = t;
    g->ds = ds;
    g->dt = dt;
    for (int i = 0; i < 3; ++i) {
        if (g->dPds) g->dPds[i] = dPds[i];
        if (g->dPdt) g->dPdt[i] = dPdt[i];
    }
}

} // namespace sl

#endif
