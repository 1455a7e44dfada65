// writer.cpp - the statements of the geometry script: polygon, polyline and
// mesh statements with their vertex data, the two-sided statement, and the
// list and list-set statements. Every text is built in the module's line
// buffer and goes out at once, to the given file or the current driver's
// text output.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <utility>
#include <vector>

#include "quarn/ridriver.h"
#include "quarn/risystem.h"
#include "rigeoout/geooutint.h"
#include "risystem/sysint.h"

namespace {

constexpr RtNat32 ITEMS_PER_LINE = 16;

void *loadPtr(const void *block, RtInt32 offset) {
    void *p;
    std::memcpy(&p, (const char *)block + offset, sizeof p);
    return p;
}

void loadTriple(const void *block, RtInt32 offset, double out[3]) {
    std::memcpy(out, (const char *)block + offset, 3 * sizeof(double));
}

// Sends one text to the file or the driver.
RtStatus emit(GeometryOutputState *s, const char *text) {
    if (!s->file) return RiDriverTextOutput(nullptr, text);
    if (std::fputs(text, s->file) >= 0) return 0;
    return geooutWriteFailed(s);
}

// The statement line being built in the module's buffer.
struct Line {
    GeometryOutputState *s;
    size_t length = 0;
    bool overflow = false;

    explicit Line(GeometryOutputState *state) : s(state) { s->line[0] = '\0'; }
    void start(const char *text) {
        length = 0;
        s->line[0] = '\0';
        append("%s", text);
    }
    void append(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(s->line + length, GEOOUT_LINE_SIZE - length, format, args);
        va_end(args);
        if (n < 0 || (size_t)n >= GEOOUT_LINE_SIZE - length) {
            overflow = true; // cannot happen with the statement forms; never written cut short
            s->line[length] = '\0';
            return;
        }
        length += (size_t)n;
    }
    // Writes the line and starts an empty one.
    RtStatus write() {
        RtStatus st = overflow ? RI_ERR_FAILURE : emit(s, s->line);
        length = 0;
        overflow = false;
        s->line[0] = '\0';
        return st;
    }
};

// A variable name: the address as the system prints addresses, after a
// blank and followed by the letter P, the whole text reversed.
struct Name {
    char text[2 * sizeof(void *) + 8];
    explicit Name(const void *address) {
        char digits[2 * sizeof(void *) + 4];
        RiSysFormatPointer(digits, sizeof digits, address);
        const size_t n = std::strlen(digits);
        size_t k = 0;
        text[k++] = 'P';
        for (size_t i = n; i > 0; --i) text[k++] = digits[i - 1];
        text[k++] = ' ';
        text[k] = '\0';
    }
};

// The vertices of a polygon's loop in order (its "vrefs" names the first
// reference of the ring).
template <class F> void eachLoopVertex(const GeometryOutputOffsets &o, void *poly, F f) {
    if (!poly || o.polyVrefs < 0) return;
    auto *first = (RtGeomReference *)loadPtr(poly, o.polyVrefs);
    if (!first) return;
    const RtGeomReference *r = first;
    do {
        f(r->entity);
        r = r->next;
    } while (r && r != first);
}

RtNat32 loopCount(const GeometryOutputOffsets &o, void *poly) {
    RtNat32 n = 0;
    eachLoopVertex(o, poly, [&](void *) { ++n; });
    return n;
}

// The vertices of the primitive's vertex list in order ("verts", then
// vertex "next" round the ring).
template <class F> void eachListVertex(const GeometryOutputOffsets &o, RtPrim *prim, F f) {
    RtData d{};
    if (RiPrimitiveGetProperty(prim, RI_PROP_VERTS, &d) != 0 || d.type != RI_TYPE_GENERICPTR || !d.u.ptr) return;
    void *first = loadPtr(d.u.ptr, 0);
    void *v = first;
    while (v) {
        f(v);
        if (o.vertNext < 0) break;
        v = loadPtr(v, o.vertNext);
        if (v == first) break;
    }
}

// The polygons of the primitive in list order ("polys", then polygon
// "next"; one polygon when the contents lacks "next").
template <class F> bool eachPolygon(const GeometryOutputOffsets &o, RtPrim *prim, F f) {
    RtData d{};
    if (RiPrimitiveGetProperty(prim, RI_PROP_POLYS, &d) != 0 || d.type != RI_TYPE_GENERICPTR || !d.u.ptr) return true;
    void *first = loadPtr(d.u.ptr, 0);
    void *p = first;
    while (p) {
        if (!f(p)) return false;
        if (o.polyNext < 0) break;
        p = loadPtr(p, o.polyNext);
        if (p == first) break;
    }
    return true;
}

const char *numberText(char *buffer, size_t size, double v) {
    std::snprintf(buffer, size, "%.12g", v);
    return buffer;
}

// The vertex data: the header of the properties the contents holds, then
// one block per property with a line per vertex. 0x40000002 when the
// contents holds none of them.
template <class Each> RtStatus writeVertexData(GeometryOutputState *s, Each each) {
    const GeometryOutputOffsets &o = s->offsets;
    struct Column {
        RtInt32 offset;
        const char *name;
    } all[3] = {{o.vertWorld, "RI_PROP_VERT_WORLD"},
                {o.vertNormal, "RI_PROP_VERT_NORMAL"},
                {o.vertColour, "RI_PROP_VERT_COLOUR"}};
    Column held[3];
    int count = 0;
    for (const Column &c : all)
        if (c.offset >= 0) held[count++] = c;
    if (count == 0) return RI_ERR_FAILURE;
    Line line(s);
    line.append("   %d [", count);
    for (int i = 0; i < count; ++i) line.append(" %s", held[i].name);
    line.append(" ] \\\n");
    RtStatus st = line.write();
    for (int i = 0; i < count && st == 0; ++i) {
        st = emit(s, "   [ \\\n");
        const RtInt32 offset = held[i].offset;
        each([&](void *vertex) {
            if (st != 0) return;
            double v[3] = {0, 0, 0};
            if (vertex) loadTriple(vertex, offset, v);
            char a[40], b[40], c[40];
            line.append("      %s   %s   %s \\\n", numberText(a, sizeof a, v[0]), numberText(b, sizeof b, v[1]),
                        numberText(c, sizeof c, v[2]));
            st = line.write();
        });
        if (st == 0) st = emit(s, "   ] \\\n");
    }
    return st;
}

RtStatus writeTwoSided(GeometryOutputState *s, RtPrim *prim, const Name &name) {
    if (!(RiPrimitiveGetFlags(prim) & RI_PRIM_TWO_SIDED)) return 0;
    Line line(s);
    line.append("\nRiPrimitiveSetSidedness %s TRUE\n", name.text);
    return line.write();
}

// Makes sure the primitive's contents holds the vertex "screen" property.
RtStatus ensureScreen(RtPrim *prim) {
    RtContents *c = RiPrimitiveGetContents(prim);
    if (!c) return RI_ERR_FAILURE;
    if (RiContentsFindOffset(c, RI_VERT_SCREEN) >= 0) return 0;
    const RtPropertyId screen = RI_VERT_SCREEN;
    RtContents *wider = RiContentsUnion(c, 1, &screen);
    if (!wider) return RI_ERR_NO_MEMORY;
    return RiPrimitiveSetContents(prim, wider);
}

// A statement over one vertex loop: the statement line, the vertex data
// and the two-sided statement.
RtStatus writeLoopStatement(GeometryOutputState *s, RtPrim *prim, void *poly, const char *function,
                            const void *nameOf, bool *written) {
    const RtNat32 n = loopCount(s->offsets, poly);
    if (n == 0) return 0;
    const Name name(nameOf);
    Line line(s);
    line.append("\n%s = %s %u \\\n", name.text, function, n);
    RtStatus st = line.write();
    if (st != 0) return st;
    if (written) *written = true;
    st = writeVertexData(s, [&](auto f) { eachLoopVertex(s->offsets, poly, f); });
    if (st != 0) return st;
    return writeTwoSided(s, prim, name);
}

RtStatus writeLoopPrimitive(GeometryOutputState *s, RtPrim *prim, const char *function, bool *written) {
    RtStatus st = ensureScreen(prim);
    if (st != 0) return st;
    geooutOffsetsFor(s, prim);
    void *first = nullptr;
    eachPolygon(s->offsets, prim, [&](void *p) {
        first = p;
        return false;
    });
    if (!first) return 0;
    return writeLoopStatement(s, prim, first, function, prim, written);
}

// Items appended to lines of three blanks, sixteen to a line, the block
// closed on the last line (loop counts and vertex counts of a mesh).
template <class Item> RtStatus writeItemBlock(GeometryOutputState *s, RtNat32 count, Item item) {
    RtStatus st = emit(s, "   [ \\\n");
    if (st != 0) return st;
    Line line(s);
    line.start("   ");
    for (RtNat32 i = 0; i < count; ++i) {
        line.append("%s", item(i));
        if ((i + 1) % ITEMS_PER_LINE == 0) {
            line.append(" \\\n");
            if ((st = line.write()) != 0) return st;
            line.start("   ");
        }
    }
    line.append(" \\\n   ] \\\n");
    return line.write();
}

} // namespace

void geooutOffsetsFor(GeometryOutputState *s, RtPrim *prim) {
    GeometryOutputOffsets &o = s->offsets;
    RtContents *c = RiPrimitiveGetContents(prim);
    // Interned contents are compared by identity; the id guards against a
    // record made anew at the address of a released one.
    const RtNat32 id = c ? RiContentsGetId(c) : 0;
    if (c && c == o.contents && id == o.contentsId) return;
    o.contents = c;
    o.contentsId = id;
    auto find = [&](RtPropertyId p) { return c ? RiContentsFindOffset(c, p) : -1; };
    o.polyVrefs = find(RI_POLY_VREFS);
    o.polyNext = find(RI_POLY_NEXT);
    o.vertWorld = find(RI_VERT_WORLD);
    o.vertScreen = find(RI_VERT_SCREEN);
    o.vertColour = find(RI_VERT_COLOUR);
    o.vertNormal = find(RI_VERT_NORMAL);
    o.vertNext = find(RI_VERT_NEXT);
}

RtStatus geooutWritePolygonPrimitive(GeometryOutputState *s, RtPrim *prim, bool *written) {
    return writeLoopPrimitive(s, prim, "RiPrimitiveCreatePolygon", written);
}

RtStatus geooutWritePolyLinePrimitive(GeometryOutputState *s, RtPrim *prim, bool *written) {
    return writeLoopPrimitive(s, prim, "RiPrimitiveCreatePolyLine", written);
}

RtStatus geooutWriteLonePolygon(GeometryOutputState *s, RtPrim *prim, void *poly, bool *written) {
    geooutOffsetsFor(s, prim);
    return writeLoopStatement(s, prim, poly, "RiPrimitiveCreatePolygon", poly, written);
}

RtStatus geooutWriteMeshPrimitive(GeometryOutputState *s, RtPrim *prim, bool *written) {
    RtStatus st = ensureScreen(prim);
    if (st != 0) return st;
    geooutOffsetsFor(s, prim);
    const GeometryOutputOffsets &o = s->offsets;
    // The vertices are numbered from 0 in list order. The numbers are kept
    // in a table of the run, so the vertices' own "screen" values (the
    // projection a renderer left there) stay as they were.
    std::vector<std::pair<void *, RtNat32>> numbers;
    std::vector<void *> polygons;
    try {
        RtNat32 next = 0;
        eachListVertex(o, prim, [&](void *v) { numbers.emplace_back(v, next++); });
        if (numbers.empty()) return 0;
        eachPolygon(o, prim, [&](void *p) {
            polygons.push_back(p);
            return true;
        });
    } catch (...) {
        return RI_ERR_NO_MEMORY;
    }
    if (polygons.empty()) return 0;
    std::sort(numbers.begin(), numbers.end());
    auto numberOf = [&](void *v, RtNat32 *out) {
        auto it = std::lower_bound(numbers.begin(), numbers.end(), std::pair<void *, RtNat32>(v, 0));
        if (it == numbers.end() || it->first != v) return false;
        *out = it->second;
        return true;
    };

    const Name name(prim);
    Line line(s);
    line.append("\n%s = RiPrimitiveCreateMesh %zu \\\n", name.text, polygons.size());
    if ((st = line.write()) != 0) return st;
    if (written) *written = true;

    const RtNat32 npolys = (RtNat32)polygons.size();
    st = writeItemBlock(s, npolys, [](RtNat32) { return " 1"; });
    if (st != 0) return st;
    char item[24];
    st = writeItemBlock(s, npolys, [&](RtNat32 i) {
        std::snprintf(item, sizeof item, "  %u", loopCount(o, polygons[i]));
        return item;
    });
    if (st != 0) return st;

    // Vertex indices: a line per polygon, continued after every sixteenth
    // index on a line of six blanks.
    if ((st = emit(s, "   [ \\\n")) != 0) return st;
    for (void *poly : polygons) {
        line.start("   ");
        RtNat32 k = 0;
        bool known = true;
        eachLoopVertex(o, poly, [&](void *v) {
            if (st != 0 || !known) return;
            RtNat32 index = 0;
            if (!numberOf(v, &index)) {
                known = false;
                return;
            }
            line.append("  %u", index);
            if (++k % ITEMS_PER_LINE == 0) {
                line.append(" \\\n");
                st = line.write();
                line.start("      ");
            }
        });
        if (st != 0) return st;
        if (!known) return RI_ERR_FAILURE; // a loop names a vertex outside the vertex list
        line.append(" \\\n");
        if ((st = line.write()) != 0) return st;
    }
    if ((st = emit(s, "   ] \\\n")) != 0) return st;

    st = writeVertexData(s, [&](auto f) { eachListVertex(o, prim, f); });
    if (st != 0) return st;
    return writeTwoSided(s, prim, name);
}

RtStatus geooutWritePrimitive(GeometryOutputState *s, RtPrim *prim, bool *written) {
    switch (RiPrimitiveGetFlags(prim) & RI_PRIM_TYPE_MASK) {
    case RI_PRIM_POLYGON: return geooutWritePolygonPrimitive(s, prim, written);
    case RI_PRIM_MESH: return geooutWriteMeshPrimitive(s, prim, written);
    case RI_PRIM_POLYLINE: return geooutWritePolyLinePrimitive(s, prim, written);
    default: return 0;
    }
}

RtStatus geooutWriteList(GeometryOutputState *s, const void *node, RtPrim *const *prims, RtNat32 count) {
    const Name list(node);
    Line line(s);
    line.append("\n%s = RiPrimitiveListCreate %u \\\n", list.text, count);
    RtStatus st = line.write();
    if (st == 0) st = emit(s, "   [ \\\n");
    for (RtNat32 i = 0; i < count && st == 0; ++i) {
        const Name name(prims[i]);
        line.append("       %s \\\n", name.text);
        st = line.write();
    }
    if (st == 0) st = emit(s, "       \\\n");
    if (st == 0) st = emit(s, "   ] \\\n");
    if (st == 0) {
        line.append("\nRiPrimitiveListSet %s \n", list.text);
        st = line.write();
    }
    return st;
}
