// sl_dict.cpp - the data dictionary's entry "shader arguments": the 75
// standard argument definitions (ids 10001 to 10075, version 6.0) that the
// compiled shader libraries take or copy by id.
#include "quarn/rimemman.h"
#include "quarn/rishslte.h"
#include "rishslte/slpattern.h"

namespace {

using namespace sl;

// The history built below is handed the address of this object, so it has static storage and
// outlives the call. Each call of the entry function assigns it the same four values again, so a
// repeated call does not change what an earlier history points to.
RtShaderVersionHeader identity;

// Value lists of the enumeration and bit-field ranges.
const RtNat32 VALUES_20[] = {1, 2};
// A mask is one word holding the permitted bits, not a list of values. With 0xF the bits 0 to 3
// may be set, and the default of "shadow transparency", 8, is bit 3 and so lies inside it.
const RtNat32 MASK_21[] = {0xF};
// Permits bits 0 to 4, for "shadow acceleration", whose default 0 sets none of them.
const RtNat32 MASK_22[] = {0x1F};
// The values are neither sorted nor contiguous: 1, 2 and 7 are absent, so a lower and an upper
// bound could not express this range. The table passes the length, 6, by hand next to the array.
const RtNat32 VALUES_24[] = {0, 5, 6, 3, 4, 8};
// Used with a hand-written count of 5. Adding or removing a value here means changing the count in
// the "fall off" row as well, since a bare pointer carries no length.
const RtNat32 VALUES_27[] = {1, 2, 3, 4, 5};
// Used with a count of 4 by "replication type", whose default 3 has to stay in the list.
const RtNat32 VALUES_67[] = {1, 2, 3, 4};

// Shorthand for one table row. The first constraint is the hard range of the argument and the
// second its softer, usually narrower one: "shadow resolution" defaults to 256, accepts 0 to 8000
// and has 50 to 2048 as its soft range.
Arg dict(RtBitfield kind, RtType type, const char *name, RtData def, RtNat32 id, Constraint range,
         Constraint soft) {
    // Every row gets the same version, the one the identity header also carries, so the entry and
    // its definitions agree.
    return own(kind, type, name, def, id, range, soft, VERSION_DICTIONARY);
}

// The definitions in collection order.
const Arg *definitions(RtNat32 *count) {
    // Names repeat, so the id is what tells rows apart: "colour" appears as 10063 (white), 10064
    // (black) and 10020 (white), and "scale" as 10001 and 10072, which differ only in their kind
    // bits. Shaders refer to these ids by number, as in take(10001, ...), so an id must not be
    // reused or renumbered. The ids are not in ascending order, and a row's position says nothing
    // about its id.
    static const Arg table[] = {
        dict(0x12, RI_TYPE_FLOAT, "scale", real(1), 10001, atLeast(0.000001), between(0.01, 1000)),
        dict(0x2, RI_TYPE_FLOAT, "scale", real(1), 10072, atLeast(0.000001), between(0.01, 1000)),
        dict(0x2, RI_TYPE_FLOAT, "aspect ratio", real(1), 10071, atLeast(0.000001), between(0.01, 1000)),
        dict(0x2, RI_TYPE_POINT, "origin", point(RI_TYPE_POINT, 0, 0, 0), 10058, unbounded(), none()),
        dict(0x2, RI_TYPE_POINT, "origin", point(RI_TYPE_POINT, 1, 0, 0), 10059, unbounded(), none()),
        dict(0x2, RI_TYPE_VECTOR, "axis direction", point(RI_TYPE_VECTOR, 0, 0, 1), 10060, unbounded(), between(-1, 1)),
        dict(0x2, RI_TYPE_POINT, "centre point", point(RI_TYPE_POINT, 0, 0, 0), 10061, unbounded(), none()),
        dict(0x2, RI_TYPE_GENERICPTR, "image", pointer(nullptr), 10062, none(), none()),
        dict(0x2, RI_TYPE_COLOUR, "colour", point(RI_TYPE_COLOUR, 1, 1, 1), 10063, atLeast(0), between(0, 1)),
        dict(0x2, RI_TYPE_COLOUR, "colour", point(RI_TYPE_COLOUR, 0, 0, 0), 10064, atLeast(0), between(0, 1)),
        dict(0x2, RI_TYPE_STRING, "file name", text(""), 10057, none(), none()),
        dict(0x2, RI_TYPE_FLOAT, "intensity", real(1), 10017, atLeast(0), none()),
        dict(0x2, RI_TYPE_POINT, "location", point(RI_TYPE_POINT, 0, 0, 1), 10018, unbounded(), none()),
        dict(0x2, RI_TYPE_POINT, "to", point(RI_TYPE_POINT, 0, 0, 0), 10019, unbounded(), none()),
        dict(0x2, RI_TYPE_COLOUR, "colour", point(RI_TYPE_COLOUR, 1, 1, 1), 10020, atLeast(0), between(0, 1)),
        dict(0x2, RI_TYPE_FLOAT, "colour temperature", real(0), 10021, between(0, 50000), between(150, 50000)),
        dict(0x2, RI_TYPE_INT32, "shadow resolution", integer(RI_TYPE_INT32, 256), 10022, between(0, 8000), between(50, 2048)),
        dict(0x2, RI_TYPE_INT32, "shadow quality", integer(RI_TYPE_INT32, 4), 10023, between(1, 16), between(4, 9)),
        dict(0x2, RI_TYPE_FLOAT, "shadow softness", real(1), 10029, between(0.1, 20), between(1, 4)),
        dict(0x2, RI_TYPE_BOOLEAN, "shadows", integer(RI_TYPE_BOOLEAN, 0), 10024, none(), none()),
        dict(0x2, RI_TYPE_ENUM, "shadow type", integer(RI_TYPE_ENUM, 1), 10025, oneOf(2, VALUES_20), none()),
        dict(0x2, RI_TYPE_BITFIELD, "shadow transparency", integer(RI_TYPE_BITFIELD, 8), 10026, withinMask(MASK_21), none()),
        dict(0x2, RI_TYPE_BITFIELD, "shadow acceleration", integer(RI_TYPE_BITFIELD, 0), 10027, withinMask(MASK_22), none()),
        dict(0x2, RI_TYPE_FLOAT, "shadow tolerance", real(0), 10028, between(0, 1), between(0, 0.1)),
        dict(0x2, RI_TYPE_ENUM, "intensity units", integer(RI_TYPE_ENUM, 0), 10030, oneOf(6, VALUES_24), none()),
        dict(0x2, RI_TYPE_BOOLEAN, "scattering", integer(RI_TYPE_BOOLEAN, 0), 10037, none(), none()),
        dict(0x2, RI_TYPE_BOOLEAN, "forwards", integer(RI_TYPE_BOOLEAN, 0), 10031, none(), none()),
        dict(0x2, RI_TYPE_ENUM, "fall off", integer(RI_TYPE_ENUM, 1), 10032, oneOf(5, VALUES_27), none()),
        dict(0x2, RI_TYPE_FLOAT, "noise factor", real(0), 10033, between(0, 1), none()),
        dict(0x2, RI_TYPE_FLOAT, "min lod", real(0), 10034, atLeast(0), between(0, 0.6)),
        dict(0x2, RI_TYPE_FLOAT, "max lod", real(1), 10035, atLeast(0), between(0.5, 1)),
        dict(0x2, RI_TYPE_FLOAT, "error bound", real(1), 10036, atLeast(0), between(0.01, 2)),
        dict(0x2, RI_TYPE_VECTOR, "up", point(RI_TYPE_VECTOR, 0, 0, 1), 10002, unbounded(), between(-1, 1)),
        dict(0x2, RI_TYPE_VECTOR, "up", point(RI_TYPE_VECTOR, 0, 1, 0), 10003, unbounded(), between(-1, 1)),
        dict(0x2, RI_TYPE_FLOAT, "grid size", real(0.2), 10004, atLeast(0), between(0, 1)),
        dict(0x2, RI_TYPE_FLOAT, "roughness", real(0.1), 10005, atLeast(0.0001), between(0.001, 1)),
        dict(0x2, RI_TYPE_FLOAT, "reflectance factor", real(0.3), 10012, atLeast(0), between(0, 1)),
        dict(0x2, RI_TYPE_FLOAT, "ambient factor", real(0.1), 10006, atLeast(0), between(0, 1)),
        dict(0x2, RI_TYPE_FLOAT, "diffuse factor", real(0.5), 10007, atLeast(0), between(0, 1)),
        dict(0x2, RI_TYPE_FLOAT, "specular factor", real(0.5), 10008, atLeast(0), between(0, 1)),
        dict(0x2, RI_TYPE_FLOAT, "mirror factor", real(0.8), 10009, atLeast(0), between(0, 1)),
        dict(0x2, RI_TYPE_FLOAT, "transmission factor", real(0.9), 10010, atLeast(0), between(0, 1)),
        dict(0x2, RI_TYPE_FLOAT, "translucency factor", real(1), 10011, atLeast(0), between(0, 1)),
        dict(0x2, RI_TYPE_FLOAT, "chrome factor", real(0.3), 10065, atLeast(0), between(0, 1)),
        dict(0x2, RI_TYPE_FLOAT, "environment factor", real(0.3), 10066, atLeast(0), between(0, 1)),
        dict(0x2, RI_TYPE_FLOAT, "metallic layer factor", real(0), 10067, atLeast(0), between(0, 1)),
        dict(0x2, RI_TYPE_FLOAT, "max world luminance", real(-1), 10013, unbounded(), between(-1, 100)),
        dict(0x2, RI_TYPE_FLOAT, "min world luminance", real(-1), 10014, unbounded(), between(-1, 100)),
        dict(0x2, RI_TYPE_FLOAT, "max display luminance", real(100), 10015, atLeast(0), between(1, 1000)),
        dict(0x2, RI_TYPE_FLOAT, "min display luminance", real(1), 10016, atLeast(0), between(0, 100)),
        dict(0x2, RI_TYPE_FLOAT, "ring fuzz in", real(0.3), 10042, between(0, 1), between(0.1, 1)),
        dict(0x2, RI_TYPE_FLOAT, "ring fuzz out", real(0.1), 10038, between(0, 1), between(0.1, 1)),
        dict(0x2, RI_TYPE_FLOAT, "ring width", real(0.4), 10039, between(0, 1), between(0.1, 0.6)),
        dict(0x2, RI_TYPE_FLOAT, "ring fuzz grain", real(0.2), 10040, atLeast(0), between(0, 0.5)),
        dict(0x2, RI_TYPE_COLOUR, "ring colour", point(RI_TYPE_COLOUR, 0.3, 0.18, 0.06), 10041, atLeast(0), between(0, 1)),
        dict(0x2, RI_TYPE_FLOAT, "gnarl", real(0.2), 10043, atLeast(0), between(0, 2)),
        dict(0x2, RI_TYPE_FLOAT, "grain", real(0.4), 10044, atLeast(0), between(0, 2)),
        dict(0x2, RI_TYPE_COLOUR, "grain colour", point(RI_TYPE_COLOUR, 0.1, 0.06, 0.03), 10045, atLeast(0), between(0, 1)),
        dict(0x2, RI_TYPE_COLOUR, "wood colour", point(RI_TYPE_COLOUR, 0.67, 0.44, 0.28), 10046, atLeast(0), between(0, 1)),
        dict(0x2, RI_TYPE_POINT, "trunk centre", point(RI_TYPE_POINT, 0, 0, 0), 10047, unbounded(), none()),
        dict(0x82, RI_TYPE_POINT, "trunk centre", point(RI_TYPE_POINT, 0, 0, 0), 10073, unbounded(), none()),
        dict(0x2, RI_TYPE_VECTOR, "trunk direction", point(RI_TYPE_VECTOR, 1, 0, 0), 10048, unbounded(), between(-1, 1)),
        dict(0x2, RI_TYPE_FLOAT, "plank length", real(0.6), 10049, atLeast(0.0001), between(0.3, 1)),
        dict(0x2, RI_TYPE_FLOAT, "plank width", real(0.3), 10050, atLeast(0.0001), between(0.0001, 1)),
        dict(0x82, RI_TYPE_FLOAT, "plank length", real(0.6), 10074, atLeast(0.0001), between(0.3, 1)),
        dict(0x82, RI_TYPE_FLOAT, "plank width", real(0.3), 10075, atLeast(0.0001), between(0.0001, 1)),
        dict(0x2, RI_TYPE_FLOAT, "plank variation", real(0), 10051, between(0, 1), between(0, 0.5)),
        dict(0x2, RI_TYPE_ENUM, "replication type", integer(RI_TYPE_ENUM, 3), 10052, oneOf(4, VALUES_67), none()),
        dict(0x2, RI_TYPE_NAT32, "strips", integer(RI_TYPE_NAT32, 1), 10053, between(1, 10), between(1, 4)),
        dict(0x2, RI_TYPE_FLOAT, "offset", real(0), 10054, between(0, 1), between(0, 0.5)),
        dict(0x2, RI_TYPE_FLOAT, "groove width", real(0.004), 10055, between(0, 0.5), between(0, 0.02)),
        dict(0x2, RI_TYPE_COLOUR, "groove colour", point(RI_TYPE_COLOUR, 0.05, 0.05, 0), 10056, atLeast(0), between(0, 1)),
        dict(0x2, RI_TYPE_FLOAT, "grain scale", real(0.05), 10068, atLeast(0.000001), between(0.1, 2)),
        dict(0x2, RI_TYPE_FLOAT, "pattern scale", real(0.01), 10069, atLeast(0.000001), none()),
        dict(0x2, RI_TYPE_BOOLEAN, "object colours", integer(RI_TYPE_BOOLEAN, 0), 10070, none(), none()),
    };
    *count = sizeof table / sizeof table[0];
    // The table is a function static, built on the first call, so the pointer stays valid after
    // the return and the caller must not free it.
    return table;
}

// Destroys the definitions but not the array that holds them, which the caller deallocates itself.
void destroyAll(RtParameter **defs, RtNat32 count) {
    // Empty slots are skipped, so a list that was only partly built can be passed in.
    for (RtNat32 i = 0; i < count; ++i)
        if (defs[i]) RiParameterDestroy(defs[i], 0);
}

} // namespace

// Builds the history, the definitions and their collection on its own first, and offers them to
// the dictionary only at the end, so a failed build never leaves a partial entry there. Returns 0
// on success, otherwise the combined error bits.
extern "C" RtStatus RiDataDictionaryDefineShaderArguments(void) {
    // 1. The identity history.
    identity = RtShaderVersionHeader{RI_SHADER_TAG, 1, "shader arguments", VERSION_DICTIONARY};
    // Steps add their errors with a bitwise or, so a later success cannot hide an earlier failure,
    // and any bit set keeps the build out of the dictionary.
    RtStatus st = 0;
    RtHistory *history = RiHistoryCreate();
    if (!history) st |= RI_ERR_NO_MEMORY;
    else st |= RiHistoryAddElement(history, reinterpret_cast<RtParameter *>(&identity));

    // 2. The definitions.
    RtNat32 count = 0;
    // Has to come before the allocation, because it also fills in the count: 75 rows, hence 600
    // bytes of pointers where a pointer takes 8.
    const Arg *table = definitions(&count);
    auto **defs = static_cast<RtParameter **>(RiAllocate(count * sizeof(RtParameter *)));
    RtCollection *params = nullptr;
    if (!defs) {
        st |= RI_ERR_NO_MEMORY;
    } else {
        // All slots are cleared before the first definition is made, because the cleanup reads
        // each slot and would otherwise destroy an indeterminate pointer where a definition was
        // not created.
        for (RtNat32 i = 0; i < count; ++i) defs[i] = nullptr;
        // A failure does not end the loop. The remaining rows are still tried, and whatever was
        // made is released further down.
        for (RtNat32 i = 0; i < count; ++i) st |= makeArgument(table[i], &defs[i]);
        // 3. The params collection.
        if (st == 0) {
            // Reached only if the history and every definition succeeded; otherwise params stays
            // null and the cleanup passes over it.
            params = RiCollectionCreate("shader arguments_params");
            if (!params) st |= RI_ERR_NO_MEMORY;
            else st |= RiCollectionAddList(params, count, reinterpret_cast<void *const *>(defs));
        }
    }

    // 4. and 5. The entry goes into the dictionary when everything was
    // built. A dictionary that is missing or already holds its entry takes
    // nothing, and what was built is released here; a dictionary that takes
    // the build and then fails releases it itself.
    RtDataDictionary *dictionary = RiDataDictionaryGet(1);
    // One id stands for the whole entry: if 10001 is found, the entry counts as present. The null
    // start value also covers the case where there is no dictionary to ask.
    RtParameter *present = nullptr;
    if (dictionary) RiDataDictionaryFindDefinition(dictionary, 10001, &present);
    // From this call on the dictionary owns history, collection and definitions, even if it
    // reports an error, so this branch must not release them; doing so would destroy them twice.
    if (st == 0 && dictionary && !present) {
        st = RiDataDictionaryAdd(dictionary, history, params, nullptr);
    } else {
        // Made for its status, which becomes the result of a refused definition. After a failed
        // build the call is skipped, so the build's own error is returned.
        if (st == 0) st = RiDataDictionaryAdd(dictionary, history, params, nullptr); // refused: takes nothing
        // The collection goes before the definitions it lists, so it never holds pointers to
        // destroyed ones.
        if (params) RiCollectionDestroy(params, nullptr);
        // Done separately from the collection, since definitions can exist without one when a row
        // failed.
        if (defs) destroyAll(defs, count);
        if (history) RiHistoryDestroy(history, nullptr);
    }
    // Frees only the temporary pointer array, on both paths. The definitions themselves now belong
    // to the dictionary or are already destroyed.
    RiDeallocate(defs);
    return st;
}
