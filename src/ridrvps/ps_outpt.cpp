// ps_outpt.cpp - the PostScript writer: prolog (page fitting or EPS header),
// image rows as hexadecimal samples with a small dither, lines gathered into
// paths, polygons, circles, arcs and ellipses, colours, line styles and the
// trailer. Nothing is written while no output file is set.
#include <cstdarg>
#include <cstring>
#include <string>

#include "quarn/riview.h"
#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "ridrvps/psint.h"


namespace {

// Growth step of the polyline, counted in segments. A run of n segments has n + 1 points, so
// allocations add one point to the capacity.
constexpr RtInt32 POLYLINE_GROWTH = 500;
// psImageBegin restarts the generator from this value, so the same pixels give the same samples in
// each image.
constexpr uint64_t DITHER_SEED = 0x0001E240330Eull;
constexpr RtDouble MARGIN = 0.0;

void put(PsState *s, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Text goes out only between a page's prolog and its trailer: operations
// before ImageBegin or after ImageEnd (or with no file) write nothing.
void put(PsState *s, const char *format, ...) {
    if (!s->out || !s->prologWritten) return;
    va_list a;
    va_start(a, format);
    vfprintf(s->out, format, a);
    va_end(a);
}

// The title as the body of a PostScript string: backslash, parentheses and
// characters outside printable ASCII take their escapes, so that no title can
// end the string (or the comment line it also stands in) and add program text.
std::string escaped(const char *text) {
    std::string r;
    // Read as unsigned, so that bytes above 127 do not turn negative in the range test and the
    // octal format.
    for (const unsigned char *p = (const unsigned char *)text; *p; ++p) {
        if (*p == '\\' || *p == '(' || *p == ')') {
            r += '\\';
            r += (char)*p;
        } else if (*p < 32 || *p > 126) {
            char o[8];
            // Three digits are needed, because a digit that follows would otherwise be read as
            // part of the escape. A line feed, code 10, becomes \012.
            snprintf(o, sizeof o, "\\%03o", *p);
            r += o;
        } else {
            r += (char)*p;
        }
    }
    return r;
}

// Advances a 48-bit generator and takes two of its bits: 0 gives -1, 3 gives +1, and 1 and 2 give
// 0. About half of the samples thus stay as they are and the average does not drift.
int ditherStep(PsState *s) {
    s->dither = (0x5DEECE66Dull * s->dither + 11) & ((1ull << 48) - 1);
    unsigned e = (unsigned)(s->dither >> 17) & 3;
    return e == 0 ? -1 : e == 3 ? 1 : 0;
}

// Expects coordinates that scaled has already treated; the offsets are added unscaled. In EPS the
// y axis is turned over, as PostScript counts upwards: with height 100 and no offset, y 30 becomes
// 70.
void place(PsState *s, RtInt32 x, RtInt32 y, RtInt32 *px, RtInt32 *py) {
    if (s->eps) {
        *px = x + (RtInt32)s->xoffset;
        *py = (RtInt32)s->yoffset + s->height - y;
    } else {
        *px = (RtInt32)s->xoffset + s->width - x;
        *py = y + (RtInt32)s->yoffset;
    }
}

// The cast cuts towards zero: 10 at a scale of 0.072 is 0.72 and ends as 0. Neighbouring points
// can therefore fall together.
RtInt32 scaled(PsState *s, double v) { return (RtInt32)(v * s->scale); }

// Writes the gathered segments as one path and empties the run. Call it before a change of colour,
// width or dash pattern, or the waiting lines would be stroked in the new style. Hidden lines are
// dropped without output.
void flushPolyline(PsState *s) {
    if (s->segments > 0 && s->linesVisible) {
        RtInt32 *v = s->polyline;
        RtInt32 n = s->segments + 1;
        RtInt32 ax, ay, bx, by;
        if (s->segments == 1) {
            place(s, v[0], v[1], &ax, &ay);
            place(s, v[2], v[3], &bx, &by);
            // The l procedure takes its operands from the top of the stack, so the stroke runs
            // from the second point back to the first.
            put(s, "%d %d %d %d l\n", ax, ay, bx, by);
        } else {
            // When the run ends where it began, the last point is left out and closepath draws
            // that side, which gives a proper join at the corner. A square gathered as 5 points
            // becomes one mt, three lt and cp.
            bool closed = v[0] == v[2 * (n - 1)] && v[1] == v[2 * (n - 1) + 1];
            place(s, v[0], v[1], &ax, &ay);
            put(s, "%d %d mt\n", ax, ay);
            for (RtInt32 k = 1; k < (closed ? n - 1 : n); ++k) {
                place(s, v[2 * k], v[2 * k + 1], &ax, &ay);
                put(s, "%d %d lt\n", ax, ay);
            }
            put(s, closed ? "cp\nst\n" : "st\n");
        }
    }
    s->segments = 0;
}

void backgroundBlock(PsState *s) {
    put(s, "%% Get the clippath of the page\n");
    // clippath makes the clipping boundary the current path, so the fill below covers the whole
    // page, or the bounding box in EPS.
    put(s, "clippath pathbbox\n");
    put(s, "%% Set the background colour\n");
    put(s, "%f %f %f setrgbcolor\n", s->bg[0], s->bg[1], s->bg[2]);
    put(s, "fill\n\n");
}

void foregroundBlock(PsState *s) {
    put(s, "%% Set the foreground colour\n");
    put(s, "%f %f %f setrgbcolor\n", s->fg[0], s->fg[1], s->fg[2]);
    put(s, "np\n\n");
}

// dashCount counts pairs of dash and gap, so 2 * dashCount lengths are stored. Negative resets to
// a solid line; zero writes nothing, as lines are hidden then.
void writeDash(PsState *s) {
    if (s->dashCount < 0) {
        put(s, "[]0 setdash\n");
        return;
    }
    if (s->dashCount == 0) return;
    // Page output is drawn under a scale of wsf, so lengths are divided by it to keep their size
    // on paper. EPS has no such scale.
    const char *one = s->eps ? "%3.4g " : "%3.4g wsf div ";
    RtInt32 n = 2 * s->dashCount;
    bool equal = true;
    for (RtInt32 i = 1; i < n; ++i) equal = equal && s->dashes[i] == s->dashes[0];
    put(s, "[ ");
    // setdash repeats its array in turn for dashes and gaps, so a single entry does for equal
    // lengths: 3 and 3 are written as one 3.
    if (equal) {
        put(s, one, s->dashes[0]);
    } else {
        for (RtInt32 i = 0; i < n; ++i) put(s, one, s->dashes[i]);
    }
    put(s, "]0 setdash\n");
}

// Sets up what later output relies on: the short procedures mt, lt, np, st, cp and l, the page
// corners and, outside EPS, wsf. put drops all of it unless prologWritten is set before the call.
void prolog(PsState *s) {
    const char *title = s->title && *s->title ? s->title : nullptr;
    std::string t = title ? escaped(title) : std::string();
    // Percent signs are doubled for printf, so four in a format give the two that open a structure
    // comment.
    put(s, "%%!PS-Adobe-3.0");
    if (s->eps) {
        put(s, " EPSF-3.0\n");
        put(s, "%%%%BoundingBox: 0 0 %d %d\n", s->width, s->height);
        const char *creator = s->creator ? s->creator : getenv("USER");
        // The creator comes from the caller or the environment: escaped like
        // the title, so a line break cannot start a line of program.
        if (creator) put(s, "%%%%Creator: %s\n", escaped(creator).c_str());
        else put(s, "%%%%Creator: (Unknown)\n");
        if (title) put(s, "%%%%Title: %s\n", t.c_str());
        else put(s, "%%%%Title: (No title)\n");
        put(s, "%%%%EndComments\n");
    } else {
        put(s, "\n");
    }
    if (!s->eps && title) put(s, "%%%%DocumentFonts: AvantGarde-Demi\n");
    put(s, "%%%%EndProlog\n");
    put(s, "%%%%Page: 1 1\n");
    put(s, "gsave\n");
    // An EPS file paints inside its bounding box only: the clipping path that
    // the background fills take is cut to it.
    if (s->eps) put(s, "0 0 %d %d rectclip\n", s->width, s->height);
    put(s, "/mt { moveto } def\n/lt { lineto } def\n/np { newpath } def\n/st { stroke } def\n");
    put(s, "/cp { closepath } def\n/l { newpath moveto lineto stroke } def\n");
    put(s, "%% Get the clippath of the page\n");
    put(s, "clippath pathbbox\n\n");
    // pathbbox has left the lower left and upper right corners on the stack. Each line copies one
    // and the def uses up the copy, so the index falls from 3 to 0; the four pops then remove the
    // originals. The clipping path is still current for the fill below.
    put(s, "3 index /LLx exch def\n\n2 index /LLy exch def\n\n1 index /URx exch def\n\n0 index /URy exch def\n\n");
    put(s, "pop pop pop pop\n\n");
    put(s, "%% Set the background colour\n");
    put(s, "%f %f %f setrgbcolor\n", s->bg[0], s->bg[1], s->bg[2]);
    put(s, "fill\n\n");
    put(s, "%% Set the foreground colour\n");
    put(s, "%f %f %f setrgbcolor\n\n", s->fg[0], s->fg[1], s->fg[2]);
    if (s->eps) {
        put(s, "%3.4g setlinewidth\n", s->lineWidth);
    } else {
        put(s, "%% Scale image to fit the default pagesize\n");
        put(s, "%% Work out the dimensions of the page\n");
        put(s, "LLy URy sub abs /y_dim exch def\n");
        put(s, "LLx URx sub abs /x_dim exch def\n\n");
        put(s, "%% Get width and height of a landscape page\n");
        put(s, "%% Subtracting a margin on all sides\n");
        // The longer side of the page is taken as width, whichever way the page stands.
        put(s, "x_dim y_dim ge\n");
        put(s, "{ /width x_dim %g sub def /height y_dim %g sub def }\n", MARGIN, MARGIN);
        put(s, "{ /width y_dim %g sub def /height x_dim %g sub def }\n", MARGIN, MARGIN);
        put(s, "ifelse\n\n");
        put(s, "%% Get the aspect ratio of a landscape page\n");
        put(s, "/aspect_ratio height width div def\n\n");
        put(s, "%% Get the scaling factor to fit image\n");
        // The tighter side sets one factor for both axes, so the image is not distorted. For a 200
        // by 100 image on an 800 by 600 page, 0.5 is below 0.75, so width decides: the factor is 4
        // and the image takes 800 by 400.
        put(s, "%f %f div aspect_ratio ge\n", (double)s->height, (double)s->width);
        put(s, "{ /hsf height %g div def /wsf hsf def }\n", (double)s->height);
        put(s, "{ /hsf width %g div def /wsf hsf def } ifelse\n", (double)s->width);
        put(s, "90 rotate\n");
        // This second gsave keeps the rotated but unscaled state, to which psImageEnd returns for
        // the title.
        put(s, "gsave\n");
        put(s, "LLy %g add height LLx add %g add neg translate\n", MARGIN, 0.0);
        put(s, "wsf hsf scale\n");
        put(s, "%3.4g wsf div setlinewidth\n", s->lineWidth);
    }
    put(s, "0 setlinejoin\n");
    writeDash(s);
    put(s, "np\n");
}

// Pads to two digits, since readhexstring takes digits in pairs, and breaks the line after 41
// samples. The caller owns the column count and starts it at 0 for each row.
void hex(PsState *s, int v, int *column) {
    put(s, v < 16 ? "0%x" : "%x", v);
    if (++*column == 41) {
        put(s, "\n");
        *column = 0;
    }
}

// Makes room for count points and one more, with which a polygon may be closed. Pointer and
// capacity change only after the reallocation has succeeded.
bool growPoints(PsState *s, RtInt32 count) {
    if (count + 1 <= s->pointCapacity) return true;
    RtInt32 *p = (RtInt32 *)RiReallocate(s->points, sizeof(RtInt32) * 2 * ((size_t)count + 1));
    if (!p) return false;
    s->points = p;
    s->pointCapacity = count + 1;
    return true;
}

} // namespace

// Frees the buffers only; the record stays with the caller, and terminate frees it next.
void psWriterRelease(PsState *s) {
    RiDeallocate(s->dashes);
    RiDeallocate(s->polyline);
    RiDeallocate(s->points);
    s->dashes = nullptr;
    s->polyline = nullptr;
    s->points = nullptr;
}

RtStatus psDisplayBegin() {
    PsState *s = psState();
    if (!s) return RI_ERR_FAILURE;
    // A repeated begin keeps the current size and colours.
    if (s->displayBegun) return 0;
    s->width = s->height = 1;
    s->bg[0] = s->bg[1] = s->bg[2] = 1.0;
    s->fg[0] = s->fg[1] = s->fg[2] = 0.0;
    // psDisplayEnd does not free the polyline, so a later display uses it again.
    if (!s->polyline) {
        s->polyline = (RtInt32 *)RiAllocate(sizeof(RtInt32) * 2 * (POLYLINE_GROWTH + 1));
        if (!s->polyline) return 6;
        s->polylineCapacity = POLYLINE_GROWTH;
    }
    s->displayBegun = 1;
    return 0;
}

RtStatus psDisplayEnd() {
    PsState *s = psState();
    if (s) s->displayBegun = 0;
    return 0;
}

RtStatus psImageBegin(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1) {
    PsState *s = psState();
    if (!s) return RI_ERR_FAILURE;
    if (x1 == 0 || y1 == 0) return RI_NOTHING;
    if (!s->out) return RI_ERR_FAILURE;
    s->rowsWritten = 0;
    // Both bounds belong to the image: 0 to 639 gives a width of 640.
    s->width = x1 - x0 + 1;
    s->height = y1 - y0 + 1;
    s->showPage = 1;
    s->dither = DITHER_SEED;
    RtData t;
    memset(&t, 0, sizeof t);
    // Only the pointer is stored, and psImageEnd reads the text again, so it must stay valid until
    // then. Any other answer counts as no title.
    s->title = RiControlGet(RI_CONTROL_DRIVER_TITLE, &t) == 0 && t.type == RI_TYPE_STRING ? t.u.str : nullptr;
    // Has to come before the prolog, as put writes nothing while this is 0.
    s->prologWritten = 1;
    prolog(s);
    s->headerPending = 1;
    if (ferror(s->out)) psDiagnostic(RI_SEVERITY_ERROR, 100, "Error writing start of Postscript file");
    RtData clear;
    memset(&clear, 0, sizeof clear);
    if (RiControlGet(RI_CONTROL_DRIVER_CLEAR, &clear) == 0 && clear.u.n32) backgroundBlock(s);
    foregroundBlock(s);
    return 0;
}

RtStatus psImageEnd() {
    PsState *s = psState();
    if (!s) return RI_ERR_FAILURE;
    // Lines still waiting must go out while the page's scale and clipping are in force, before the
    // first grestore.
    flushPolyline(s);
    if (!s->out) return 0;
    if (!s->eps) {
        // Undoes the scale but not the rotation, so the title below is placed and sized in page
        // units.
        put(s, "grestore\n");
        if (s->title && *s->title) {
            std::string t = escaped(s->title);
            put(s, "/AvantGarde-Demi findfont 17 scalefont setfont\n");
            put(s, "0.3 setlinewidth\n");
            put(s, "newpath\n");
            put(s, "LLy 5 add %g add URx neg 5 add %g add moveto\n", MARGIN, MARGIN);
            // charpath turns the text into an outline. The gsave keeps that outline through the
            // white fill, which uses up the path, so that the stroke can draw its edge.
            put(s, "( %s ) true charpath gsave\n", t.c_str());
            put(s, "1 setgray fill\n");
            put(s, "grestore stroke\n");
        }
    }
    put(s, "grestore\n");
    if (s->showPage) put(s, "showpage\n");
    put(s, "%%%%Trailer\n");
    if (ferror(s->out)) psDiagnostic(RI_SEVERITY_ERROR, 100, "Error writing end of Postscript file");
    // Comes last, because put drops any text after it.
    s->prologWritten = 0;
    return 0;
}

RtStatus psClear() {
    PsState *s = psState();
    if (!s) return RI_ERR_FAILURE;
    backgroundBlock(s);
    return 0;
}

RtStatus psColourRGBNat8(const RtNat8 *rgb) {
    PsState *s = psState();
    if (!s || !rgb) return RI_ERR_BAD_ARG;
    // Waiting lines are stroked in the old colour first.
    flushPolyline(s);
    for (int i = 0; i < 3; ++i) s->fg[i] = rgb[i] / 255.0;
    foregroundBlock(s);
    return 0;
}

// Only stores the colour for a later background block or prolog, whereas the float variant also
// fills the background at once.
RtStatus psBGColourRGBNat8(const RtNat8 *rgb) {
    PsState *s = psState();
    if (!s || !rgb) return RI_ERR_BAD_ARG;
    for (int i = 0; i < 3; ++i) s->bg[i] = rgb[i] / 255.0;
    return 0;
}

RtStatus psColourRGBFloat(const RtFloat *rgb) {
    PsState *s = psState();
    if (!s || !rgb) return RI_ERR_BAD_ARG;
    flushPolyline(s);
    for (int i = 0; i < 3; ++i) s->fg[i] = rgb[i];
    foregroundBlock(s);
    return 0;
}

RtStatus psBGColourRGBFloat(const RtFloat *rgb) {
    PsState *s = psState();
    if (!s || !rgb) return RI_ERR_BAD_ARG;
    for (int i = 0; i < 3; ++i) s->bg[i] = rgb[i];
    backgroundBlock(s);
    return 0;
}

// The row number is ignored. The image operator reads the samples straight from the file, so rows
// must come in order from the top, exactly as many as the image is high.
RtStatus psScanRGBNat8(RtInt32, const RtNat8 *row) {
    PsState *s = psState();
    if (!s || !row) return RI_ERR_BAD_ARG;
    flushPolyline(s);
    if (!s->out) return RI_ERR_FAILURE;
    const RtInt32 w = s->width, h = s->height;
    // The header waits for the first row, so a page with only line work gets no image operator,
    // which would take the following program text for samples.
    if (s->headerPending) {
        if (s->grey) {
            put(s, "/picstr %d string def\n", w);
            // The matrix maps the samples onto the unit square with the first row at the top; the
            // scale by width and height then stretches the square to image size.
            put(s, "/grey_image { %d %d 8 [ %d 0 0 %d 0 %d ] ", w, h, w, -h, h);
            put(s, "{ currentfile picstr readhexstring pop } image } def\n");
            put(s, "gsave\n%d %d scale\ngrey_image\n", w, h);
        } else {
            put(s, "/picstr %d string def\n", w);
            put(s, "/colour_image { %d %d 8 [ %d 0 0 %d 0 %d] ", w, h, w, -h, h);
            put(s, "{ currentfile picstr readhexstring pop }\n");
            // The operands false and 3 announce three interleaved components from a single source,
            // so a row of w pixels takes three reads of picstr.
            put(s, "false 3 colorimage } def\n");
            put(s, "gsave\n%d %d scale\ncolour_image\n", w, h);
        }
        s->headerPending = 0;
    }
    int column = 0;
    if (s->grey) {
        for (RtInt32 x = 0; x < w; ++x) {
            int g = (row[3 * x] + row[3 * x + 1] + row[3 * x + 2]) / 3;
            // Full white is left alone and takes no dither step. Other greys reach at most 254 +
            // 1, so only the step below 0 has to be held back.
            if (g < 255) {
                int e = ditherStep(s);
                if (!(g == 0 && e < 0)) g += e;
            }
            hex(s, g, &column);
        }
    } else {
        for (RtInt32 i = 0; i < 3 * w; ++i) {
            int v = row[i] + ditherStep(s);
            // Black and white samples can step out of the byte range: 255 + 1 is cut back to 255,
            // and -1 to 0.
            v = v < 0 ? 0 : v > 255 ? 255 : v;
            hex(s, v, &column);
        }
    }
    if (column) put(s, "\n");
    // After the last row the gsave of the header is closed, and a further row would start a new
    // image with its own header.
    if (++s->rowsWritten >= h) {
        put(s, "grestore\n");
        s->rowsWritten = 0;
        s->headerPending = 1;
    }
    return ferror(s->out) ? 2 : 0;
}

// Gathers segments that join end to end, and writes them later as one path. Coordinates arrive
// unscaled and are compared after scaling, so ends that round to the same integers count as
// joined.
RtStatus psLine2(const RtInt32 *p0, const RtInt32 *p1) {
    PsState *s = psState();
    if (!s || !p0 || !p1) return RI_ERR_BAD_ARG;
    if (!s->linesVisible) return 0;
    if (!s->polyline) {
        s->polyline = (RtInt32 *)RiAllocate(sizeof(RtInt32) * 2 * (POLYLINE_GROWTH + 1));
        if (!s->polyline) return 6;
        s->polylineCapacity = POLYLINE_GROWTH;
    }
    RtInt32 ax = scaled(s, p0[0]), ay = scaled(s, p0[1]), bx = scaled(s, p1[0]), by = scaled(s, p1[1]);
    if (s->segments > 0) {
        RtInt32 *last = s->polyline + 2 * s->segments;
        // A segment that starts elsewhere ends the run; the flush sets segments to 0, and the
        // block below then stores the new starting point.
        if (last[0] != ax || last[1] != ay) flushPolyline(s);
    }
    if (s->segments == 0) {
        s->polyline[0] = ax;
        s->polyline[1] = ay;
    }
    // Capacity counts segments: at 500 the buffer holds 501 points, and the next segment raises it
    // to 1000 segments and 1001 points. If that fails, the gathered run is left as it was.
    if (s->segments >= s->polylineCapacity) {
        RtInt32 grown = s->polylineCapacity + POLYLINE_GROWTH;
        RtInt32 *p = (RtInt32 *)RiReallocate(s->polyline, sizeof(RtInt32) * 2 * ((size_t)grown + 1));
        if (!p) return 6;
        s->polyline = p;
        s->polylineCapacity = grown;
    }
    ++s->segments;
    s->polyline[2 * s->segments] = bx;
    s->polyline[2 * s->segments + 1] = by;
    return 0;
}

RtStatus psLineThickness(RtFloat width) {
    PsState *s = psState();
    if (!s) return RI_ERR_FAILURE;
    flushPolyline(s);
    // Positive widths and the negative default follow the scale, while zero means a fixed 1.0. The
    // value is kept even without an open page, and the next prolog writes it.
    s->lineWidth = width > 0 ? width * s->scale : width < 0 ? 0.25 * s->scale : 1.0;
    if (s->prologWritten) {
        if (s->eps) put(s, "%g setlinewidth\n", s->lineWidth);
        else put(s, "%g wsf div setlinewidth\n", s->lineWidth);
    }
    return 0;
}

RtStatus psLinePattern(const RtFloat *dashes, RtInt32 count) {
    PsState *s = psState();
    if (!s) return RI_ERR_FAILURE;
    if (count > 0) {
        // The limit keeps 2 * count, the number of lengths, well inside 32 bits.
        if (!dashes || count > (1 << 20)) return RI_ERR_BAD_ARG;
        // All lengths are tested before anything is stored, so a refused pattern leaves the old
        // one in force.
        for (RtInt32 i = 0; i < 2 * count; ++i)
            if (dashes[i] * s->scale == 0) {
                psDiagnostic(RI_SEVERITY_WARNING, 600, nullptr);
                return RI_NOTHING;
            }
        if (2 * count > s->dashCapacity) {
            RtDouble *d = (RtDouble *)RiReallocate(s->dashes, sizeof(RtDouble) * 2 * (size_t)count);
            if (!d) return 6;
            s->dashes = d;
            s->dashCapacity = 2 * count;
        }
        for (RtInt32 i = 0; i < 2 * count; ++i) s->dashes[i] = dashes[i] * s->scale;
    }
    // Must precede the changes below: the waiting run still needs the old pattern, and with
    // linesVisible already 0 it would be dropped.
    flushPolyline(s);
    s->dashCount = count < 0 ? -1 : count;
    if (count == 0) {
        s->linesVisible = 0;
        return 0;
    }
    s->linesVisible = 1;
    if (s->prologWritten) writeDash(s);
    return 0;
}

RtStatus psImagePrimitive(RtNat32 flags, RtInt32 count, void *data) {
    PsState *s = psState();
    if (!s) return RI_ERR_FAILURE;
    // The mask keeps the shape bits with 0x200 for fill and 0x400 for outline. Round shapes are
    // known only without 0x400, so 0x2400 or 0x2600 goes to the default and is refused.
    const RtNat32 kind = flags & 0xE600u;
    void *const *lists = (void *const *)data;
    switch (kind) {
    case 0x200u:
    case 0x600u:
    case 0x400u: {
        if (!(flags & 6u) || !lists || count < 0) return RI_DRIVER_NOT_ACCEPTED;
        if (!growPoints(s, count)) return 6;
        for (RtInt32 k = 0; k < count; ++k) {
            RtInt32 *xy = s->points + 2 * k;
            // Pixel coordinates come from the first list and win when both bits are set; otherwise
            // screen points from the second list are projected to pixels.
            if (flags & 2u) {
                const RtInt32 *const *pixel = (const RtInt32 *const *)lists[0];
                if (!pixel || !pixel[k]) return RI_DRIVER_NOT_ACCEPTED;
                xy[0] = pixel[k][0];
                xy[1] = pixel[k][1];
            } else {
                const RtFloat *const *screen = (const RtFloat *const *)lists[1];
                if (!screen || !screen[k]) return RI_DRIVER_NOT_ACCEPTED;
                RiViewProjectScreenToImage(screen[k], xy);
            }
        }
        if (kind == 0x400u) {
            RtStatus st = 0;
            // psLine2 does the scaling itself, so the points must still be unscaled here. n points
            // give n - 1 segments, and fewer than two give none.
            for (RtInt32 k = 0; k + 1 < count; ++k) st |= psLine2(s->points + 2 * k, s->points + 2 * k + 2);
            return st;
        }
        flushPolyline(s);
        RtInt32 n = count;
        for (RtInt32 k = 0; k < n; ++k) {
            s->points[2 * k] = scaled(s, s->points[2 * k]);
            s->points[2 * k + 1] = scaled(s, s->points[2 * k + 1]);
        }
        // Repeats the first point when the outline is open, in the slot that growPoints kept free.
        // A triangle of 3 points becomes 4, while one that already ends at its start stays as it
        // is.
        if (n > 2 && (s->points[0] != s->points[2 * (n - 1)] || s->points[1] != s->points[2 * (n - 1) + 1])) {
            s->points[2 * n] = s->points[0];
            s->points[2 * n + 1] = s->points[1];
            ++n;
        }
        auto path = [&]() {
            for (RtInt32 k = 0; k < n; ++k) {
                RtInt32 x, y;
                place(s, s->points[2 * k], s->points[2 * k + 1], &x, &y);
                put(s, k == 0 ? "%d %d mt\n" : "%d %d lt\n", x, y);
            }
        };
        path();
        put(s, "fill\n");
        if (kind == 0x600u && n > 2 && s->linesVisible) {
            // fill uses up the current path, so the outline has to be laid down a second time
            // before it can be stroked.
            path();
            put(s, "cp\nst\n");
        }
        return 0;
    }
    case 0x2000u:
    case 0x2200u: {
        if (!lists || !lists[0] || !((void *const *)lists[0])[0]) return RI_DRIVER_NOT_ACCEPTED;
        const RtNat32 *v = (const RtNat32 *)((void *const *)lists[0])[0];
        put(s, "%% output driver primitive circle.\n");
        // The data are unsigned integers: centre x, centre y and radius, each multiplied by the
        // scale.
        put(s, "np\n%f %f %f 0.0 360.0 arc\n", v[0] * s->scale, v[1] * s->scale, v[2] * s->scale);
        put(s, (flags & 0x200u) ? "fill\n\n" : "stroke\n\n");
        return 0;
    }
    case 0x4000u:
    case 0x4200u: {
        if (!lists || !lists[0] || !((void *const *)lists[0])[0]) return RI_DRIVER_NOT_ACCEPTED;
        const RtNat32 *v = (const RtNat32 *)((void *const *)lists[0])[0];
        put(s, "%% output driver primtive Ellipse.\n");
        put(s, "np\n/cmtx matrix currentmatrix def\ngsave\n");
        put(s, "%f %f translate\n", v[0] * s->scale, v[1] * s->scale);
        put(s, "%f %f scale\n", v[2] * s->scale, v[3] * s->scale);
        put(s, "0 0 1 0 360 arc\n");
        // The unit circle was built under the stretched matrix. Going back to the saved one before
        // painting keeps the ellipse but gives its line an even width.
        put(s, "cmtx setmatrix\n");
        put(s, (flags & 0x200u) ? "fill\n\n" : "stroke\n\n");
        return 0;
    }
    case 0x8000u:
    case 0x8200u: {
        if (!lists || !lists[0] || !((void *const *)lists[0])[0]) return RI_DRIVER_NOT_ACCEPTED;
        // Arc data are doubles, unlike the integers of circle and ellipse: centre, two radii, then
        // start and end angle in degrees, which are not scaled.
        const double *v = (const double *)((void *const *)lists[0])[0];
        put(s, "%% output driver primtive arc.\n");
        put(s, "np\n/cmtx matrix currentmatrix def\ngsave\n");
        put(s, "%f %f translate\n", v[0] * s->scale, v[1] * s->scale);
        put(s, "%f %f scale\n", v[2] * s->scale, v[3] * s->scale);
        if ((flags & 0x200u) && (flags & 0x10000u)) put(s, "0 0 moveto\n");
        if ((flags & 0x200u) && (flags & 0x10000u)) put(s, "closepath\n");
        put(s, "0 0 1 %f %f arc\n", v[4], v[5]);
        put(s, "cmtx setmatrix\n");
        if (flags & 0x20000u) put(s, "closepath\n");
        put(s, (flags & 0x200u) ? "fill\n\n" : "stroke\n\n");
        return 0;
    }
    default: return RI_DRIVER_NOT_ACCEPTED;
    }
}
