// units.cpp - units of length: the collection "Sunmills Units" (searchable
// by id through its number index), the current units and the optional
// display units, the scale conversions and the unit controls of the
// geometry module (0x20004, 0x20005, 0x20040).
#include <cmath>
#include <cstring>

#include "quarn/risysparam.h"
#include "quarn/risystem.h"
#include "quarn/riunits.h"
#include "rigeom/geomint.h"

// One element of the collection; laid out as a named kernel record (tag,
// number, name) so that the collection can index it by id.
struct GeomUnitsElement {
    RtNat32 tag; // 0x1100
    RtNat32 id;
    char *name; // owned
    double linear, inverseLinear, square, inverseSquare;
};
// The collection reads number and name through RtKernelRecord, so moving either field must stop
// the build rather than break the search by id.
static_assert(offsetof(GeomUnitsElement, id) == offsetof(RtKernelRecord, number));
static_assert(offsetof(GeomUnitsElement, name) == offsetof(RtKernelRecord, name));

// Both element pointers refer to elements owned by the collection and become invalid when it is
// destroyed.
struct GeomUnits {
    RtCollection *collection;
    GeomUnitsElement *current; // never null while the module runs
    GeomUnitsElement *display; // null: none
};

namespace {

constexpr const char *COLLECTION_NAME = "Sunmills Units";
constexpr RtNat32 ELEMENT_TAG = 0x1100u;
constexpr double SMALLEST_SCALE = 0.0001;

struct UnitsRow {
    RtNat32 id;
    const char *name;
    double linear, inverseLinear, square, inverseSquare;
};

// The inverse values are kept as listed, not as exact reciprocals.
const UnitsRow TABLE[] = {
    {0, "inches", 0.0254, 39.37007874, 0.00064516, 1550.0031},
    {1, "feet", 0.3048, 3.2808399, 0.09290304, 10.76391042},
    {2, "yards", 0.9144, 1.0936133, 0.83612736, 1.195990046},
    {3, "miles", 1609.344, 0.00062137, 2589988.110336, 3.861021585424e-7},
    {4, "millimetres", 0.001, 1000, 1e-6, 1000000},
    {5, "centimetres", 0.01, 100, 0.0001, 10000},
    {6, "metres", 1, 1, 1, 1},
    {7, "kilometres", 1000, 0.001, 1000000, 1e-6},
    {RI_UNITS_APPLICATION, "application defined", 0, 0, 0, 0},
};

GeomUnits *units() {
    GeomState *s = geomState();
    return s ? s->units : nullptr;
}

// Serves both as the collection's destroy callback and for an element that could not be added.
RtStatus elementDestroy(void *element, RtNat32) {
    auto *e = (GeomUnitsElement *)element;
    RiDeallocate(e->name);
    RiDeallocate(e);
    return 0;
}

GeomUnitsElement *elementMake(const UnitsRow &row) {
    auto *e = (GeomUnitsElement *)RiAllocate(sizeof(GeomUnitsElement));
    if (!e) return nullptr;
    const size_t n = std::strlen(row.name) + 1;
    // The name is copied because elementDestroy() frees it, which the table's string literal would
    // not allow.
    e->name = (char *)RiAllocate(n);
    if (!e->name) {
        RiDeallocate(e);
        return nullptr;
    }
    std::memcpy(e->name, row.name, n);
    e->tag = ELEMENT_TAG;
    e->id = row.id;
    e->linear = row.linear;
    e->inverseLinear = row.inverseLinear;
    e->square = row.square;
    e->inverseSquare = row.inverseSquare;
    return e;
}

// The element of an id; the search's status when there is none.
RtStatus find(GeomUnits *u, RtNat32 id, GeomUnitsElement **out) {
    RtData key{};
    key.type = RI_TYPE_ENUM;
    key.u.n32 = id;
    RtNat32 position = 0;
    void *e = nullptr;
    RtStatus st = RiCollectionSearchBy(u->collection, RI_INDEX_NUMBER, &key, 0, &position, &e);
    *out = st == 0 ? (GeomUnitsElement *)e : nullptr;
    // A search that succeeds without an element is turned into an error, so a status of 0
    // guarantees a non-null result.
    return *out ? 0 : (st ? st : RI_ERR_BAD_ARG);
}

GeomUnitsElement *metres(GeomUnits *u) {
    GeomUnitsElement *e = nullptr;
    find(u, RI_UNITS_METRES, &e);
    return e;
}

// Only opens the diagnostic. The caller adds the offending value and must close it with
// RiDiagnosticEnd().
void warn(RtInt32 number) {
    RiDiagnosticBegin(RI_SEVERITY_WARNING, number, RI_MODULE_GEOMETRY);
}

// Scales in place by the chosen factor of the current units and returns the same pointer. With
// inches current, 12 through linear becomes 0.3048. A null pointer is passed back, and without
// running units the value stays as it is.
double *scale(double *value, double GeomUnitsElement::*field) {
    GeomUnits *u = units();
    if (value && u && u->current) *value *= u->current->*field;
    return value;
}

} // namespace

RtStatus geomUnitsStart(GeomState *s) {
    auto *u = (GeomUnits *)RiAllocate(sizeof(GeomUnits));
    if (!u) return RI_ERR_NO_MEMORY;
    *u = GeomUnits{};
    u->collection = RiCollectionCreate(COLLECTION_NAME);
    if (!u->collection) {
        RiDeallocate(u);
        return RI_ERR_NO_MEMORY;
    }
    // Attached before the table is loaded, so that geomUnitsEnd() can undo a start that fails
    // halfway.
    s->units = u;
    RtStatus st = 0;
    for (const UnitsRow &row : TABLE) {
        GeomUnitsElement *e = elementMake(row);
        if (!e) {
            st = RI_ERR_NO_MEMORY;
            break;
        }
        st = RiCollectionAddElement(u->collection, e);
        if (st) {
            // An element that was refused is not owned by the collection and has to be freed here;
            // those already added go with the collection.
            elementDestroy(e, 0);
            break;
        }
    }
    if (!st) {
        u->current = metres(u);
        if (!u->current) st = RI_ERR_BAD_ARG;
    }
    if (st) geomUnitsEnd(s);
    return st;
}

void geomUnitsEnd(GeomState *s) {
    GeomUnits *u = s->units;
    if (!u) return;
    // Passing elementDestroy makes the collection free its elements along with their names.
    if (u->collection) RiCollectionDestroy(u->collection, elementDestroy);
    RiDeallocate(u);
    s->units = nullptr;
}

// Unit controls; RI_NOTHING for ids that are not unit controls.
RtStatus geomUnitsControlSet(RtControlId id, const RtData *value) {
    GeomUnits *u = units();
    if (!u) return RI_NOT_STARTED;
    switch (id) {
    case 0x20004: {
        const double d = value->u.d;
        GeomUnitsElement *app = nullptr;
        find(u, RI_UNITS_APPLICATION, &app);
        // The comparison is false for NaN and isfinite() turns away infinity; the lower limit
        // itself is accepted and keeps the reciprocal from dividing by zero.
        if (d >= SMALLEST_SCALE && std::isfinite(d) && app) {
            // The other three factors are derived from the one given, so they stay consistent: 0.5
            // yields 2, 0.25 and 4. The element is changed in place, so display units that point
            // to it change too.
            app->linear = d;
            app->inverseLinear = 1 / d;
            app->square = d * d;
            app->inverseSquare = 1 / (d * d);
            u->current = app;
        } else {
            warn(905);
            RiDiagnosticDouble(d);
            RiDiagnosticEnd();
            // A refused scale selects metres and leaves the application element's factors alone.
            // The caller learns of it only through the warning, as the status is still 0.
            u->current = metres(u);
        }
        return 0;
    }
    case 0x20005: {
        GeomUnitsElement *e = nullptr;
        // An unknown id also falls back to metres with a warning and status 0.
        if (find(u, value->u.n32, &e) != 0) {
            warn(904);
            RiDiagnosticNat32(value->u.n32);
            RiDiagnosticEnd();
            e = metres(u);
        }
        u->current = e;
        return 0;
    }
    case 0x20040: {
        GeomUnitsElement *e = nullptr;
        // RI_UNITS_CURRENT means no separate display units. An unknown id has the same effect,
        // without a warning, because find() sets the element to null.
        if (value->u.n32 != RI_UNITS_CURRENT) find(u, value->u.n32, &e);
        u->display = e;
        return 0;
    }
    default: return RI_NOTHING;
    }
}

RtStatus geomUnitsControlGet(RtControlId id, RtData *value) {
    GeomUnits *u = units();
    if (!u) return RI_NOT_STARTED;
    // Built locally so that an id that is no unit control leaves the caller's value untouched.
    RtData d{};
    switch (id) {
    case 0x20004: d.type = RI_TYPE_FLOAT; d.u.d = u->current ? u->current->linear : 1; break;
    case 0x20005: d.type = RI_TYPE_ENUM; d.u.n32 = u->current ? u->current->id : RI_UNITS_METRES; break;
    // Mirrors the setter: no display units read back as RI_UNITS_CURRENT, so a value that was read
    // can be set again.
    case 0x20040: d.type = RI_TYPE_ENUM; d.u.n32 = u->display ? u->display->id : RI_UNITS_CURRENT; break;
    default: return RI_NOTHING;
    }
    *value = d;
    return 0;
}

extern "C" {

double *RiUnitsLinearScale(double *value) { return scale(value, &GeomUnitsElement::linear); }
double *RiUnitsInverseLinearScale(double *value) { return scale(value, &GeomUnitsElement::inverseLinear); }
double *RiUnitsSquareScale(double *value) { return scale(value, &GeomUnitsElement::square); }
double *RiUnitsInverseSquareScale(double *value) { return scale(value, &GeomUnitsElement::inverseSquare); }

RtStatus RiUnitsGetArg(RtNat32 id, RtNat32 selector, RtNat32, RtData *out) {
    if (!out) return RI_ERR_BAD_ARG;
    GeomUnits *u = units();
    if (!u) return RI_NOT_STARTED;
    GeomUnitsElement *e = nullptr;
    if (id == RI_UNITS_CURRENT) {
        e = u->current;
        if (!e) return RI_ERR_BAD_ARG;
    } else if (RtStatus st = find(u, id, &e)) {
        return st;
    }
    // Selector 0 gives the linear factor and 1 its inverse. Any other selector leaves out
    // unwritten and still returns 0.
    if (selector == 0 || selector == 1) {
        *out = RtData{};
        out->type = RI_TYPE_FLOAT;
        out->u.d = selector == 0 ? e->linear : e->inverseLinear;
    }
    return 0;
}

} // extern "C"
