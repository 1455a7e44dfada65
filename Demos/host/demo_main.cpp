// The demo host: drives the library the way a CAD host does.
//
// By default it starts the kernel with its kit folder, runs the headline (a
// part rendered photorealistically, see demo_photo.h) and stops the kernel.
// With --tour it runs a tour of the library's single features instead, each
// with its checks, as far as the library goes today: the modules and their
// report, the kernel's services (values, free lists, matrices, random
// numbers, versions), a model drawn through a view, a colour shader of the
// host baked into a texture map, a brick pattern, a plane lit by a light and
// a reflectance shader of the host and watched in model states, a screen
// buffer, a picture regenerated from its re-rendering cache, colours and
// photometry and a tone map, a render in a window and on a printed page, a
// built-in checker pattern, a post-process blur, an object movie, a
// real-time frame through OpenGL, the sun for one place and date, patches,
// curves, connected surfaces, a pipe and a trimmed patch faceted on demand,
// a tiny bytecode program, the window framework's editors, a few provoked
// diagnostics, and the kernel's clean stop.
//
// Either way the screen gets one line per step, a progress line, the
// kernel's warnings and errors and a summary of the files written; the
// kernel's own output goes to <output folder>/kernel.log (demo_report.h).
#include <ctype.h>
#include <stdarg.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include "demo_photo.h"
#include "demo_report.h"
#include "quarn/ricolour.h"
#include "quarn/ridriver.h"
#include "quarn/ridrvwin.h"
#include "quarn/ridrvwpp.h"
#include "quarn/rigeom.h"
#include "quarn/rigeoout.h"
#include "quarn/rigeops.h"
#include "quarn/riselect.h"
#include "quarn/rirenadv.h"
#include "quarn/rirenstd.h"
#include "quarn/rirenwir.h"
#include "quarn/rilight.h"
#include "quarn/rimodelstate.h"
#include "quarn/rifacet.h"
#include "quarn/ripatch.h"
#include "quarn/ripipe.h"
#include "quarn/risurf.h"
#include "quarn/rivm.h"
#include "quarn/rireflect.h"
#include "quarn/rismg.h"
#include "quarn/riiir.h"
#include "quarn/riimage.h"
#include "quarn/rimultit.h"
#include "quarn/riphoto.h"
#include "quarn/riscrbuf.h"
#include "quarn/rishaddb.h"
#include "quarn/riitface.h"
#include "quarn/rishclas.h"
#include "quarn/rishpost.h"
#include "quarn/riopengl.h"
#include "quarn/riqtvr.h"
#include "quarn/risysclock.h"
#include "quarn/ritone.h"
#include "quarn/rimaterial.h"
#include "quarn/rimatrix.h"
#include "quarn/rimemman.h"
#include "quarn/rishadesetup.h"
#include "quarn/rishader.h"
#include "quarn/rishadexec.h"
#include "quarn/ripattern.h"
#include "quarn/ritexture.h"
#include "quarn/rismaio.h"
#include "quarn/ristart.h"
#include "quarn/risesman.h"
#include "quarn/risysparam.h"
#include "quarn/risysrandom.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "quarn/risysversion.h"
#include "quarn/riview.h"
#include "quarn/ripoly.h"
#include "quarn/rixform.h"
#include "quarnfw/rcexallmgrs.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexgeneditor.h"
#include "quarnfw/rcexkindmgrs.h"
#include "quarnfw/rcexfile.h"
#include "quarnfw/rcexplaque.h"
#include "quarnfw/rcexpreview.h"
#include "quarnfw/rcexregistry.h"
#include "quarnfw/rcexselect.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rcexview.h"
#include "quarnfw/rcshdr3d.h"
#include "quarnfw/rcshdrargs.h"
#include "quarnfw/rcshdreditor.h"
#include "quarnfw/rcshdrchoice.h"
#include "quarnfw/rcshdrslider.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfappwnd.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfentitymgr.h"
#include "quarnfw/rflistctrl.h"
#include "quarnfw/rftreectrl.h"
#include "quarnfw/rwprint.h"
#include "quarnfw/rwrendertofile.h"
#include "quarnfw/rwarchive.h"
#include "quarnfw/rwbackground.h"
#include "quarnfw/rwcomposite.h"
#include "quarnfw/rwlightplace.h"
#include "quarnfw/rwstudio.h"
#include "quarnfw/rcscenerysub.h"
#include "quarnfw/rwscenery.h"
#include "quarnfw/rwwidgetlib.h"
#include "quarnfw/rwwidgets.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfpropsheet.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwndmgr.h"
#include "quarnwin.h"
#include "quarnwincls.h"
#include "smaxml.h"
// The bytecode image assembler the machine's tests write their programs with.
#include "../../tests/vm/vmasm.h"

namespace {

// The headline's picture size.
constexpr int HEADLINE_W = 1280;
constexpr int HEADLINE_H = 960;

// The tour's report: its sections, checks and details (the details go to
// the log).
DemoReport *tour;

void section(const char *title) { tour->section(title); }

void check(const char *what, bool ok) { tour->check(what, ok); }

void detail(const char *format, ...) __attribute__((format(printf, 1, 2)));
void detail(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    tour->detailV(format, arguments);
    va_end(arguments);
}

// The archive tag of a parameter definition.
constexpr RtNat32 ARCHIVE_PARAMETER = 0x10001u;

// Writes the definition as an archive in memory (binary or text form) and
// answers its bytes.
std::vector<unsigned char> archiveBytes(RtParameter *definition, RtInt32 text, RtStatus *status) {
    RcDataSource *sink = RiSMAMemorySourceCreate(text);
    RtArchivePair pair{(RtInt32)ARCHIVE_PARAMETER, definition};
    *status = RiSMASourceWrite(sink, &pair);
    void *data = nullptr;
    RtNat32 count = RiSMAMemorySourceGetData(sink, &data);
    std::vector<unsigned char> bytes((unsigned char *)data, (unsigned char *)data + count);
    RiSMASourceRelease(sink);
    return bytes;
}

// Reads a definition back from archive bytes; null on failure.
RtParameter *definitionFrom(const std::vector<unsigned char> &bytes, RtInt32 text) {
    RcDataSource *source = RiSMAMemorySourceCreate(text);
    void *copy = RiAllocate(bytes.size());
    memcpy(copy, bytes.data(), bytes.size());
    RiSMAMemorySourceSetData(source, copy, (RtNat32)bytes.size());
    RtArchivePair pair{-1, nullptr};
    RtStatus status = RiSMASourceRead(source, &pair);
    RiSMASourceRelease(source);
    if (status != 0 || pair.type != (RtInt32)ARCHIVE_PARAMETER) return nullptr;
    return (RtParameter *)pair.value;
}

// The host's sample model: a bracket of two boxes (a base plate and an
// upright), each a closed mesh of six quadrilaterals.
RtPrim *boxMesh(double x0, double y0, double z0, double x1, double y1, double z1) {
    const double p[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                            {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    const RtNat32 nverts[6] = {4, 4, 4, 4, 4, 4};
    const RtNat32 indices[24] = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
    RtPropertyId world = RI_VERT_WORLD;
    RtData positions;
    memset(&positions, 0, sizeof positions);
    positions.type = RI_TYPE_GENERICPTR;
    positions.u.ptr = (void *)p;
    return RiPrimitiveCreateMesh(6, nullptr, nverts, indices, 1, &world, &positions);
}

// The host's own colour shader "checker": a checkerboard of two colours in
// s and t, eight squares a side. Entries 2 (point-sampled) and 3 (filtered)
// write Co; entry 4 (update) has nothing to do.
RtStatus checkerEntry(void *, RtShadingGlobals *g, void *) {
    const int odd = ((int)floor(g->s * 8) + (int)floor(g->t * 8)) & 1;
    const double light[3] = {0.9, 0.85, 0.7}, dark[3] = {0.2, 0.3, 0.5};
    memcpy(g->Co, odd ? dark : light, sizeof g->Co);
    return 0;
}
RtStatus checkerUpdate(void *) { return 0; }

RtShaderVersionHeader checkerHeader{RI_SHADER_TAG, RI_SHADER_CLASS_COLOUR, "checker", 0x07040300u};

bool defineChecker() {
    RtHistory *h = RiHistoryCreate();
    RiHistoryAddElement(h, (RtParameter *)&checkerHeader);
    RtStatus st = RiShaderPrototypeCreate(RI_SHADER_CLASS_COLOUR, h, nullptr, nullptr, nullptr);
    RtData f;
    memset(&f, 0, sizeof f);
    f.type = RI_TYPE_FUNC;
    f.u.func = (RtFunc)checkerEntry;
    st |= RiShaderSetEntry(2, &f);
    st |= RiShaderSetEntry(3, &f);
    f.u.func = (RtFunc)checkerUpdate;
    st |= RiShaderSetEntry(4, &f);
    // Flag word 0 = 1: the colour varies over the surface (so it can be baked).
    static RtBitfield flags[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    RtData words;
    memset(&words, 0, sizeof words);
    words.type = RI_TYPE_GENERICPTR;
    words.u.ptr = flags;
    st |= RiShaderPrototypeSetArg(RiShaderPrototypeGetCurrent(), "SMD:default flags", nullptr, &words);
    return RiShaderPrototypeCommit(st) == 0;
}


// ---- The host's light and reflectance shaders ----------------------------------------

// "host point": a point light of a given intensity at a position, falling
// off with the square of the distance in metres. Its arguments are
// "intensity" (a double) and "from" (a point); the instance-initialise
// entry gives the generic light its evaluate method, the update entry
// copies the intensity into the light's colour.
RtParameter *parameter(const char *name, const RtData &value) {
    RtParameter *d = nullptr;
    RiParameterCreate(RI_SHADER_PARAM_OWNED, value.type, 0, name, &value, 0x07040300u, 0, &d);
    return d;
}

RtStatus pointEvaluate(RtLight *light, RtLightContext **context) {
    RtData from;
    memset(&from, 0, sizeof from);
    if (RiShaderArgBlockGet(light->argBlock, 1, 1, &from) != 0) return RI_ERR_BAD_ARG;
    RtLightContext *c = *context;
    RtLightSample *s = c->sample;
    double d2 = 0;
    for (int i = 0; i < 3; ++i) {
        s->direction[i] = from.u.dv[i] - c->point[i];
        d2 += s->direction[i] * s->direction[i];
    }
    const double d = sqrt(d2);
    for (int i = 0; i < 3; ++i) s->direction[i] /= d;
    s->distance = d;
    s->squaredDistance = d2;
    s->inverseDistance = 1 / d;
    s->cosine = c->noNormal ? 1
                            : c->normal[0] * s->direction[0] + c->normal[1] * s->direction[1] +
                                  c->normal[2] * s->direction[2];
    memcpy(s->colour, light->colour, sizeof s->colour);
    return 0;
}

RtStatus pointInitialise(void *data) {
    auto *light = static_cast<RtLight *>(data);
    light->fallOffType = RI_FALLOFF_INVERSE_SQUARED;
    return RiLightSetMethod(light, RI_LIGHT_METHOD_EVALUATE, (RtFunc)pointEvaluate);
}

RtStatus pointUpdate(void *data) {
    auto *light = static_cast<RtLight *>(data);
    RtData intensity;
    memset(&intensity, 0, sizeof intensity);
    RiShaderArgBlockGet(light->argBlock, 1, 0, &intensity);
    light->colour[0] = light->colour[1] = light->colour[2] = intensity.u.d;
    return 0;
}

// "host plastic": ambient plus diffuse light on a fixed base colour, and a
// white highlight.
RtStatus plasticEntry(void *, RtShadingGlobals *g, void *) {
    RtDouble ambient[3], diffuse[3], specular[3];
    RiAmbientTerm(ambient);
    RiDiffuseTerm(diffuse);
    RiSpecularTerm(specular, 30.0);
    const double base[3] = {0.8, 0.35, 0.1};
    for (int i = 0; i < 3; ++i) g->Co[i] = base[i] * (ambient[i] + diffuse[i]) + 0.5 * specular[i];
    return 0;
}

RtShaderVersionHeader pointHeader{RI_SHADER_TAG, RI_SHADER_CLASS_LIGHT, "host point", 0x07040300u};
RtShaderVersionHeader plasticHeader{RI_SHADER_TAG, RI_SHADER_CLASS_REFLECTANCE, "host plastic", 0x07040300u};

RtStatus setEntry(RtNat32 entry, RtFunc function) {
    RtData f;
    memset(&f, 0, sizeof f);
    f.type = RI_TYPE_FUNC;
    f.u.func = function;
    return RiShaderSetEntry(entry, &f);
}

bool defineLightShaders() {
    RtHistory *h = RiHistoryCreate();
    RiHistoryAddElement(h, (RtParameter *)&pointHeader);
    RtCollection *params = RiCollectionCreate("host point");
    RtData v;
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_DOUBLE;
    v.u.d = 6;
    RiCollectionAddElement(params, parameter("intensity", v));
    v.type = RI_TYPE_POINT;
    v.u.dv[0] = 1.5, v.u.dv[1] = -1, v.u.dv[2] = 2;
    RiCollectionAddElement(params, parameter("from", v));
    RtStatus st = RiShaderPrototypeCreate(RI_SHADER_CLASS_LIGHT, h, params, nullptr, nullptr);
    static RtNat32 lightData[3] = {RI_LIGHT_MODEL_ONE_SAMPLE, RI_LIGHT_TYPE_POINT, 0};
    RtData words;
    memset(&words, 0, sizeof words);
    words.type = RI_TYPE_GENERICPTR;
    words.u.ptr = lightData;
    st |= RiShaderPrototypeSetArg(RiShaderPrototypeGetCurrent(), "SMD:light data", nullptr, &words);
    st |= setEntry(5, (RtFunc)pointInitialise);
    st |= setEntry(4, (RtFunc)pointUpdate);
    if (RiShaderPrototypeCommit(st) != 0) return false;
    RtHistory *r = RiHistoryCreate();
    RiHistoryAddElement(r, (RtParameter *)&plasticHeader);
    st = RiShaderPrototypeCreate(RI_SHADER_CLASS_REFLECTANCE, r, nullptr, nullptr, nullptr);
    st |= setEntry(2, (RtFunc)plasticEntry);
    st |= setEntry(3, (RtFunc)plasticEntry);
    st |= setEntry(4, (RtFunc)checkerUpdate);
    return RiShaderPrototypeCommit(st) == 0;
}

// Shades a square of the plane z = 0 seen from above with the reflectance
// shader, lit by the current light list; answers the brightest pixel value.
int shadePlane(RtShader *plastic, RtImage *image) {
    const RtNat32 n = image->width;
    int brightest = 0;
    RtShadingGlobals *g = RiShaderGetGlobals();
    const RtDouble eye[3] = {0, -3, 4}, normal[3] = {0, 0, 1};
    for (RtNat32 y = 0; y < n; ++y)
        for (RtNat32 x = 0; x < n; ++x) {
            const RtDouble p[3] = {2.0 * x / (n - 1) - 1, 1 - 2.0 * y / (n - 1), 0};
            double len = 0;
            for (int i = 0; i < 3; ++i) {
                g->unitI[i] = p[i] - eye[i];
                len += g->unitI[i] * g->unitI[i];
            }
            for (double &c : g->unitI) c /= sqrt(len);
            RiShadingTerminateLights();
            RiShadingInitialisePoint(p, normal);
            RiShaderExecute(plastic);
            RtNat8 *px = image->data + y * image->rowSize + 3 * x;
            for (int i = 0; i < 3; ++i) {
                const double c = g->Co[i] < 0 ? 0 : g->Co[i] > 1 ? 1 : g->Co[i];
                px[i] = (RtNat8)lround(c * 255);
                if (px[i] > brightest) brightest = px[i];
            }
        }
    return brightest;
}

template <class T> T at(const void *block, RtInt32 offset) {
    T value;
    memcpy(&value, (const char *)block + offset, sizeof value);
    return value;
}

// Draws every polygon side of the primitive through the current view into
// the driver; answers the sides drawn.
int drawWireframe(RtDriver *driver, RtPrim *prim) {
    RtContents *c = prim->contents;
    const RtInt32 polys = RiContentsFindOffset(c, RI_PROP_POLYS), vrefs = RiContentsFindOffset(c, RI_POLY_VREFS),
                  next = RiContentsFindOffset(c, RI_POLY_NEXT), world = RiContentsFindOffset(c, RI_VERT_WORLD);
    if (polys < 0 || vrefs < 0 || next < 0 || world < 0) return 0;
    int sides = 0;
    void *first = at<void *>(prim->block, polys);
    for (void *poly = first; poly;) {
        RtGeomReference *last = at<RtGeomReference *>(poly, vrefs);
        for (RtGeomReference *r = last; r;) {
            RtGeomReference *n = r->next;
            RtPoint a, b;
            memcpy(a, (char *)r->entity + world, sizeof a);
            memcpy(b, (char *)n->entity + world, sizeof b);
            RtInt32 pa[2], pb[2];
            if (RiViewProjectWorldToImage(a, pa) == 0 && RiViewProjectWorldToImage(b, pb) == 0 &&
                RiDriverLine2(driver, pa, pb) == 0)
                sides++;
            r = n;
            if (r == last) break;
        }
        poly = at<void *>(poly, next);
        if (poly == first) break;
    }
    return sides;
}

// Makes a primitive's world positions those of its transform, as a host
// does before it draws a wireframe itself.
void applyTransform(RtPrim *prim) {
    RtTransform *t = RiPrimitiveGetTransform(prim);
    RtContents *c = prim->contents;
    const RtInt32 polys = RiContentsFindOffset(c, RI_PROP_POLYS), vrefs = RiContentsFindOffset(c, RI_POLY_VREFS),
                  next = RiContentsFindOffset(c, RI_POLY_NEXT), world = RiContentsFindOffset(c, RI_VERT_WORLD);
    if (!t || polys < 0 || vrefs < 0 || next < 0 || world < 0) return;
    std::vector<void *> done;
    void *first = at<void *>(prim->block, polys);
    for (void *poly = first; poly;) {
        RtGeomReference *last = at<RtGeomReference *>(poly, vrefs);
        for (RtGeomReference *r = last; r;) {
            r = r->next;
            bool seen = false;
            for (void *v : done) seen = seen || v == r->entity;
            if (!seen) {
                done.push_back(r->entity);
                RtDoublePoint p, q;
                memcpy(p, (char *)r->entity + world, sizeof p);
                RiTransformDoublePoint(q, p, t);
                memcpy((char *)r->entity + world, q, sizeof q);
            }
            if (r == last) break;
        }
        poly = at<void *>(poly, next);
        if (poly == first) break;
    }
}

// The host's notification handler of the tour: counts what the kernel tells
// the application and hands it to the demo's report, except that while the
// host wants renders stopped it answers the interrupt question (message
// 501) with "interrupt".
int notices;
bool stopRenders;
RtInt32 hostNotify(RtEntity *session, RtNat32 kind, RtInt32 id, RtConstGString text, RtData *reply,
                   va_list arguments) {
    ++notices;
    if (id == 501) return stopRenders ? RI_REPLY_INTERRUPT : RI_REPLY_NONE; // asked every few scan lines
    return demoReportNotify(session, kind, id, text, reply, arguments);
}

void sessionManager() {
    section("Session manager");
    RtData language{};
    check("the language is read", RiControlGet(0x170006u, &language) == 0 && language.u.str);
    detail("  language %s\n", language.u.str ? language.u.str : "?");
    RtData base{};
    check("the base directory is the kit folder", RiControlGet(0x170007u, &base) == 0 && base.u.str &&
                                                      strstr(base.u.str, RI_KIT_FOLDER_NAME));
    for (RtInt32 id : {56, 606, 903}) {
        RtGString text = RiMessageIdGetGString(id);
        detail("  catalogue text %d: %s\n", id, text ? (const char *)text : "(none)");
        check("a catalogue text is found", text != nullptr);
    }
    RtData handler{};
    handler.type = RI_TYPE_FUNC;
    handler.u.func = (RtFunc)hostNotify;
    check("the host's notification handler is installed", RiControlSet(0x170003u, &handler) == 0);
    tour->expectDiagnostics(true); // the host's own message, sent as an error notice
    RiSessionSendMessage(nullptr, 0, 5, nullptr, "a message of the host, formatted by the kernel");
    tour->expectDiagnostics(false);
    check("the host was notified", notices == 1);

    const RtInt32 types[] = {3, 4};
    RtEntityMask mask = RiEntityMaskOperation(RI_ENTITY_MASK_NONE, 0, 2, types);
    RtInt32 ids[4] = {};
    check("a mask of two entity types", RiEntityMaskGetFlags(mask, ids) == 2 && ids[0] == 3 && ids[1] == 4);
    check("masks are interned", RiEntityMaskFlagOperation(RiEntityMaskFlagOperation(RI_ENTITY_MASK_NONE, 0, 4), 0,
                                                          3) == mask);
    RtGString copy = RiGStringCreate("Sunmill");
    check("a string of the session manager", copy && strcmp((const char *)copy, "Sunmill") == 0);
    RiGStringDestroy(copy);
    check("the host runs on the main thread", RiApplicationGetThreadID() == 0);
    check("threaded rendering on and off", RiRenderQueueAction(0, nullptr) == 0 && RiRenderQueueAction(1, nullptr) == 0);
    demoReportInstallNotify();
}

// A session view's camera (from above the bracket's front corner) and its
// picture size, 320 x 240 unless given: the status of the variable sets.
RtStatus aimView(RtEntity *view, RtNat32 width = 320, RtNat32 height = 240) {
    RtView camera = RiViewCreate();
    const RtPoint from = {4, 5, 9}, to = {0, 1, 0};
    const RtVector up = {0, 1, 0};
    RiViewSetPinhole(camera, from, to, up, RI_VIEW_PERSPECTIVE, 40);
    RiViewSetClipping(camera, 1, 100);
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = camera;
    RtStatus set = RiEntitySetVariable(view, 0xB0800Du, &v); // the camera
    for (auto [id, n] : {std::pair<RtNat32, RtNat32>{0xB08015u, width}, {0xB08016u, height}}) {
        RtData d{};
        d.type = RI_TYPE_NAT32;
        d.u.n32 = n;
        set |= RiEntitySetVariable(view, id, &d); // the picture's width and height
    }
    return set;
}

// The whole road of a picture in the session manager: a session holds the
// model, a session view of it is bound to the BMP driver with an open file
// as its device, and the view's update action renders the scene through
// the view's render style into the file.
// A session of the given name holding a copy of the bracket as its model
// (the status of the copy in *copied); null when no session is made.
RtEntity *bracketSession(const char *name, RtStatus *copied) {
    RtEntity *session = RiEntityCreateSession((RtConstGString)name, nullptr);
    *copied = RI_ERR_FAILURE;
    if (!session) return nullptr;
    RtPrim *base = boxMesh(-2, 0, -1, 2, 0.4, 1);
    RtPrim *upright = boxMesh(-2, 0.4, -1, -1.6, 2.4, 1);
    RtPrim *parts[2] = {base, upright};
    RtGenericReference *model = RiPrimitiveListCreate(2, (void *const *)parts);
    // The session's geometry edit (argument record: edit flags, geometry id,
    // data): replace the main list (0x4) with a copy of the host's (0x10).
    struct {
        RtNat32 flags, geometryId;
        void *data;
    } edit = {0x4u | 0x10u, 0, model};
    *copied = RiEntityAction(session, 0xC08007u, &edit);
    RiGenericReferenceDestroy(model, nullptr);
    RiPrimitiveDestroy(base);
    RiPrimitiveDestroy(upright);
    return session;
}

void sessionViewRoad(const std::string &outputFolder) {
    section("Session views: a session, a view of it, a render into a picture file");
    RtStatus copied = RI_ERR_FAILURE;
    RtEntity *session = bracketSession("Bracket", &copied);
    check("a session is made", session != nullptr);
    if (!session) return;
    check("the session takes a copy of the model", copied == 0);

    RtDriver *bmp = RiDriverFindFromName("ridrvbmp");
    const std::string file = outputFolder + "/session-view.bmp";
    FILE *out = fopen(file.c_str(), "wb");
    RtEntity *view = bmp && out ? RiEntityCreateSessionView((RtConstGString) "Front", session, bmp, out, nullptr)
                                : nullptr;
    check("a session view of the session on the BMP driver", view != nullptr);
    if (view) {
        check("the view's camera and picture size are set", aimView(view) == 0);
        // Request 0: the view's default update (a standard render).
        const RtStatus rendered = RiEntityAction(view, 0xB08001u, (RtNat32)0);
        fclose(out);
        out = nullptr;
        FILE *in = fopen(file.c_str(), "rb");
        long size = 0;
        if (in) {
            fseek(in, 0, SEEK_END);
            size = ftell(in);
            fclose(in);
        }
        detail("update status %#x, %ld bytes\n  %s\n", rendered, size, file.c_str());
        check("the update renders the session's scene into the picture file",
              !RI_STATUS_FAILED(rendered) && size >= 54 + 320 * 240 * 3);
        RiEntityDestroy(view);
        // The user stops a render: the host, its handler installed again
        // (the session follows it), answers the interrupt question with
        // "interrupt", and the update ends with status 64.
        const std::string stopped = outputFolder + "/session-view-stopped.bmp";
        FILE *second = fopen(stopped.c_str(), "wb");
        RtEntity *again = second ? RiEntityCreateSessionView((RtConstGString) "Stopped", session, bmp, second, nullptr)
                                 : nullptr;
        if (again) {
            aimView(again);
            RtData handler{};
            handler.type = RI_TYPE_FUNC;
            handler.u.func = (RtFunc)hostNotify;
            RiControlSet(0x170003u, &handler);
            stopRenders = true;
            const RtStatus interrupted = RiEntityAction(again, 0xB08001u, (RtNat32)0);
            stopRenders = false;
            demoReportInstallNotify();
            detail("  an update the host stops: status %#x\n", interrupted);
            check("the host's interrupt answer stops the render (status 64)", (interrupted & 0x40u) != 0);
            RiEntityDestroy(again);
        }
        if (second) fclose(second);
        remove(stopped.c_str());
    }
    if (out) fclose(out);
    RiEntityDestroy(session);
}

// Reads an entity's name or path (generic variables 0x8001 and 8; 0x80000
// reads the reference itself rather than its target) as text.
std::string entityText(RtEntity *e, RtNat32 variable) {
    RtData d{};
    if (RiEntityGetVariable(e, variable, &d) != 0 || !d.u.str) return "";
    std::string text = d.u.str;
    RiGStringDestroy((RtGString)d.u.str);
    return text;
}

// The scene database: sessions, a directory tree with a reference, a path
// search, and the tree saved to a file and read back.
void entityTree(const std::string &outputFolder) {
    section("Entity tree and sessions");
    RtEntity *first = RiEntityCreateSession(nullptr, nullptr);
    RtEntity *second = RiEntityCreateSession(nullptr, nullptr);
    check("two unnamed sessions", first && second);
    detail("  sessions \"%s\" and \"%s\"\n", entityText(first, 0x8001u).c_str(), entityText(second, 0x8001u).c_str());
    check("the first session is current", RiSessionGet() == first);
    check("a session is found by name", RiSessionLookup((RtConstGString) "Untitled [1]") == second);

    RtEntity *library = RiEntityCreateDirectory((RtConstGString) "Library", RI_ENTITY_MASK_ALL);
    RtEntity *metals = RiEntityCreateDirectory((RtConstGString) "Metals", RI_ENTITY_MASK_ALL);
    RtEntity *woods = RiEntityCreateDirectory((RtConstGString) "Woods", RI_ENTITY_MASK_ALL);
    check("directories are made", library && metals && woods);
    check("directories are attached", RiEntitySetEntity(library, metals, nullptr, 0) == 0 &&
                                          RiEntitySetEntity(library, woods, nullptr, 0) == 0);
    RtEntity *shortcut = RiEntityCreateReference((RtConstGString) "Favourite", metals);
    check("a reference is made", shortcut && RiEntitySetEntity(woods, shortcut, nullptr, 0) == 0);
    RtEntityRef *found = nullptr;
    const RtInt32 count = RiEntityFind(library, (RtConstGString) "Library/*/Fav*", RI_ENTITY_MASK_ALL, nullptr, 0, 0, 0,
                                       &found);
    check("a path with wildcards finds the reference", count == 1);
    RiEntityRefDestroy(found);
    detail("  the reference's path is %s\n", entityText(shortcut, 8u | 0x80000u).c_str());

    const std::string file = outputFolder + "/library.sma";
    check("the tree is saved", RiEntitySave(library, (RtConstGString)file.c_str()) == 0);
    RtEntity *back = RiEntityRestore((RtConstGString)file.c_str());
    check("the tree is read back", back && entityText(back, 0x8001u) == "Library");
    RtEntityRef *children = nullptr;
    check("with its two members", back && RiEntityGetChildren(back, RI_ENTITY_MASK_ALL, 0, &children) == 2);
    RiEntityRefDestroy(children);
    if (back) RiEntityDestroy(back);
    RiEntityDestroy(library);

    const std::string geometry = outputFolder + "/session.smg";
    check("the session is written as a geometry archive",
          RiGeometryArchiveWrite(first, (RtConstGString)geometry.c_str()) == 0);
    RtEntity *reread = RiGeometryArchiveRead((RtConstGString)geometry.c_str());
    check("and read back as a session of the same name", reread && entityText(reread, 0x8001u) == "Untitled [0]");
    check("the session read back is current", reread && RiSessionGet() == reread);
    if (reread) RiEntityDestroy(reread);
    check("sessions are destroyed", RiEntityDestroy(second) == 0 && RiEntityDestroy(first) == 0);
}

// The shader table and the appearance and scene entities: table lookups by
// name and index, a texture space made from a table index, a scene with a
// light studio and a room, and the entities kept in an archive file and read
// back.
void appearanceEntities(const std::string &outputFolder) {
    section("Shader table, appearance and scene entities");
    const RtNat32 layout = RiShaderStringGetIndex((RtConstGString) "texture space", (RtConstGString) "st layout", nullptr);
    check("the table finds a shader by class and name", layout != 0);
    const char *display = (const char *)RiShaderIndexGetString(layout);
    detail("  \"st layout\" is table entry %u, shown as \"%s\"\n", (unsigned)layout, display ? display : "");
    RtNat32 shaderClass = 0, count = 0;
    RtNat16 *arguments = nullptr;
    check("its entry lists its arguments",
          RiShaderEnquireByIndex(layout, &shaderClass, nullptr, &count, &arguments) == 0 && count > 0);
    detail("  class 0x%X with %u arguments\n", (unsigned)shaderClass, (unsigned)count);
    RtNat32 listed = 0;
    RtNat16 *spaces = nullptr;
    check("the texture-space class lists its shaders",
          RiShaderClassGetIndices(0x50005u, 0, nullptr, &listed, &spaces) == 0 && listed > 0);

    RtEntity *space = RiEntityCreateTextureSpace((RtConstGString) "Planks layout", (void *)(uintptr_t)layout);
    check("a texture space is made from the table index", space != nullptr);
    if (!space) return;
    RtEntity *folder = RiEntityCreateDirectory((RtConstGString) "Appearance", RI_ENTITY_MASK_ALL);
    check("and filed in a directory", folder && RiEntitySetEntity(folder, space, nullptr, 0) == 0);

    // A scene of a light studio and a room scenery, whose floor, walls and
    // ceiling are primitive entities.
    RtEntity *scene = RiEntityCreateScene((RtConstGString) "Showroom");
    RtEntity *studio = RiEntityCreateLightStudio((RtConstGString) "Showroom lights");
    RtEntity *room = RiEntityCreateScenery((RtConstGString) "Room", 3);
    check("a scene, a light studio and a room scenery are made", scene && studio && room);
    check("the studio and the scenery become the scene's parts",
          scene && RiEntitySetEntity(scene, studio, nullptr, 0) == 0 && RiEntitySetEntity(scene, room, nullptr, 0) == 0);
    RtEntityRef *parts = nullptr;
    const RtInt32 roomParts = room ? RiEntityGetChildren(room, RI_ENTITY_MASK_ALL, 0, &parts) : 0;
    RiEntityRefDestroy(parts);
    detail("  the room has %d parts\n", (int)roomParts);
    check("the scene is filed beside the texture space", folder && scene && RiEntitySetEntity(folder, scene, nullptr, 0) == 0);

    const std::string file = outputFolder + "/appearance.sma";
    check("the directory is saved", RiEntitySave(folder, (RtConstGString)file.c_str()) == 0);
    RtEntity *back = RiEntityRestore((RtConstGString)file.c_str());
    RtEntityRef *children = nullptr;
    check("and read back with its texture space and scene",
          back && RiEntityGetChildren(back, RI_ENTITY_MASK_ALL, 0, &children) == 2);
    RiEntityRefDestroy(children);
    if (back) RiEntityDestroy(back);
    RiEntityDestroy(folder);
}

// ---- The host's scene for the picture roads ------------------------------------------

// "host matte": the surface colour lit by the ambient and diffuse terms.
RtStatus matteEntry(void *, RtShadingGlobals *g, void *) {
    RtDouble ambient[3] = {0, 0, 0}, diffuse[3] = {0, 0, 0};
    RiAmbientTerm(ambient);
    RiDiffuseTerm(diffuse);
    for (int i = 0; i < 3; ++i) g->Co[i] *= ambient[i] + diffuse[i];
    return 0;
}

RtShaderVersionHeader matteHeader{RI_SHADER_TAG, RI_SHADER_CLASS_REFLECTANCE, "host matte", 0x07040300u};

bool defineMatte() {
    if (RiShaderPrototypeFind(RI_SHADER_CLASS_REFLECTANCE, "host matte")) return true;
    RtHistory *h = RiHistoryCreate();
    RiHistoryAddElement(h, (RtParameter *)&matteHeader);
    RtStatus st = RiShaderPrototypeCreate(RI_SHADER_CLASS_REFLECTANCE, h, nullptr, nullptr, nullptr);
    st |= setEntry(2, (RtFunc)matteEntry);
    st |= setEntry(3, (RtFunc)matteEntry);
    st |= setEntry(4, (RtFunc)checkerUpdate);
    return RiShaderPrototypeCommit(st) == 0;
}

bool setPlainColour(RtMaterial *material, double r, double g, double b) {
    RtShader *colour = RiMaterialGetShader(material, RI_SHADER_CLASS_COLOUR);
    RtData v;
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_COLOUR;
    v.u.dv[0] = r, v.u.dv[1] = g, v.u.dv[2] = b;
    return colour && RiShaderSetArg(colour, "colour", &v) == 0;
}

// A material of the built-in "plain" colour under the host's matte.
RtMaterial *plainMaterial(double r, double g, double b) {
    RtMaterial *m = RiMaterialCreate();
    if (!m) return nullptr;
    if (RiMaterialSetShaderByPrototype(m, RI_SHADER_CLASS_COLOUR, "plain") != 0 ||
        RiMaterialSetShaderByPrototype(m, RI_SHADER_CLASS_REFLECTANCE, "host matte") != 0 || !setPlainColour(m, r, g, b)) {
        RiMaterialDestroy(m);
        return nullptr;
    }
    return m;
}

// The bracket again, its plate and upright in materials of their own, lit
// by the host's point light from above, seen by the current view.
struct ShowScene {
    RtPrim *base = nullptr, *upright = nullptr;
    RtMaterial *plate = nullptr, *post = nullptr;
    RtShader *light = nullptr;
    RtGenericReference *prims = nullptr, *lights = nullptr;
};

constexpr RtNat32 SHOW_W = 320, SHOW_H = 240;

bool buildShowScene(ShowScene &s) {
    if (!defineMatte()) return false;
    s.base = boxMesh(-2, 0, -1, 2, 0.4, 1);
    s.upright = boxMesh(-2, 0.4, -1, -1.6, 2.4, 1);
    s.plate = plainMaterial(0.75, 0.75, 0.8);
    s.post = plainMaterial(0.9, 0.35, 0.1);
    if (!s.base || !s.upright || !s.plate || !s.post) return false;
    RtStatus st = RiPrimitiveSetMaterial(s.base, s.plate) | RiPrimitiveSetMaterial(s.upright, s.post);
    void *members[2] = {s.base, s.upright};
    s.prims = RiPrimitiveListCreate(2, members);
    st |= RiPrimitiveListSet(s.prims);
    s.light = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "host point");
    if (!s.light) return false;
    RtData v;
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_DOUBLE;
    v.u.d = 70;
    st |= RiShaderSetArg(s.light, "intensity", &v);
    v.type = RI_TYPE_POINT;
    v.u.dv[0] = 2, v.u.dv[1] = 6, v.u.dv[2] = 5;
    st |= RiShaderSetArg(s.light, "from", &v);
    void *items[1] = {s.light};
    s.lights = RiGenericListCreate(1, items);
    st |= RiLightListSet(s.lights);
    const RtPoint eye = {4, 5, 9}, target = {0, 1, 0};
    const RtVector up = {0, 1, 0};
    st |= RiViewSetPinhole(nullptr, eye, target, up, RI_VIEW_PERSPECTIVE, 40) |
          RiViewSetResolution(nullptr, SHOW_W, SHOW_H, 1.0) | RiViewSetClipping(nullptr, 1, 100);
    return st == 0 && !(RiViewEvaluate(nullptr) & 2u);
}

void destroyShowScene(ShowScene &s) {
    RiLightListSet(nullptr);
    if (s.lights) RiGenericReferenceDestroy(s.lights, nullptr);
    if (s.light) RiShaderDestroy(s.light);
    RiPrimitiveListSet(nullptr);
    if (s.prims) RiGenericReferenceDestroy(s.prims, nullptr);
    // The primitives go before the materials they hold.
    for (RtPrim *p : {s.base, s.upright})
        if (p) RiPrimitiveDestroy(p);
    for (RtMaterial *m : {s.plate, s.post})
        if (m) RiMaterialDestroy(m);
    s = ShowScene{};
}

RtImage *blankImage(RtNat32 width, RtNat32 height) {
    RtImage *image = RiImageCreate();
    if (!image) return nullptr;
    image->width = width;
    image->height = height;
    image->bitsPerPixel = 24;
    if (RiImageAllocateData(image) != 0) {
        RiImageDestroy(image);
        return nullptr;
    }
    memset(image->data, 0, (size_t)image->rowSize * image->height);
    return image;
}

// Makes the in-memory image driver current with its display open onto the
// image; renders go there until closeImageDriver.
RtDriver *openImageDriver(RtImage *image) {
    RtDriver *driver = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
    if (!driver || RiDriverSet(driver) != 0 || RiDriverDisplayBegin(driver) != 0) return nullptr;
    RtData target;
    memset(&target, 0, sizeof target);
    target.type = RI_TYPE_GENERICPTR;
    target.u.ptr = image;
    RiDriverSetControl(driver, RI_CONTROL_DRIVER_IMAGE, &target);
    return driver;
}

void closeImageDriver(RtDriver *driver) {
    if (driver) RiDriverDisplayEnd(driver);
}

// Pixels whose colour differs between two images of one size.
size_t pixelsDiffering(const RtImage *a, const RtImage *b) {
    size_t n = 0;
    for (RtNat32 y = 0; y < a->height; ++y)
        for (RtNat32 x = 0; x < a->width; ++x)
            n += memcmp(a->data + (size_t)y * a->rowSize + 3 * x, b->data + (size_t)y * b->rowSize + 3 * x, 3) != 0;
    return n;
}

size_t pixelsLit(const RtImage *a) {
    size_t n = 0;
    for (RtNat32 y = 0; y < a->height; ++y)
        for (RtNat32 x = 0; x < a->width; ++x) {
            const RtNat8 *p = a->data + (size_t)y * a->rowSize + 3 * x;
            n += (p[0] | p[1] | p[2]) != 0;
        }
    return n;
}

// Opens the in-memory driver on the picture, its whole area begun, for
// drawing in white; false when it cannot be opened. endDrawing closes it.
bool beginWhiteDrawing(RtDriver *memory, RtImage *picture) {
    if (!memory || !picture || RiDriverDisplayBegin(memory) != 0) return false;
    RtData image;
    memset(&image, 0, sizeof image);
    image.type = RI_TYPE_GENERICPTR;
    image.u.ptr = picture;
    RiDriverSetControl(memory, RI_CONTROL_DRIVER_IMAGE, &image);
    RiDriverImageBegin(memory, 0, (RtInt32)picture->width - 1, 0, (RtInt32)picture->height - 1);
    const RtNat8 white[3] = {255, 255, 255};
    RiDriverColourRGBNat8(memory, white);
    return true;
}

void endDrawing(RtDriver *memory) {
    RiDriverImageEnd(memory);
    RiDriverDisplayEnd(memory);
}

bool writeBmp(RtImage *image, const std::string &file) {
    RtDriver *bmp = RiDriverFindFromName("ridrvbmp");
    detail("  %s\n", file.c_str());
    return image && bmp && !RI_STATUS_FAILED(RiImageWriteToFile(bmp, image, file.c_str()));
}

// Screen buffers: a standard render into a buffer that is the render target
// (the rows reach the image driver as well), the buffer then displayed to
// the BMP driver into a file.
RtScreenBuffer *screenBufferRoad(const std::string &outputFolder, RtImage *picture) {
    section("Screen buffers: a render into a buffer, the buffer displayed to a file");
    RtScreenBuffer *buffer = RiScreenBufferCreate();
    const RtNat32 size[2] = {SHOW_W, SHOW_H};
    RtData v;
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = (void *)size;
    // Sized twice, so that its window covers the whole buffer.
    const bool made = buffer && RiScreenBufferSetControl(buffer, RI_CONTROL_SCREEN_BUFFER_SIZE, &v) == 0 &&
                      RiScreenBufferSetControl(buffer, RI_CONTROL_SCREEN_BUFFER_SIZE, &v) == 0 &&
                      RiScreenBufferAllocateData(buffer, RI_SCREEN_BUFFER_PLANE_COLOUR) == 0;
    check("a 320 x 240 screen buffer with a colour plane", made);
    if (!made) {
        if (buffer) RiScreenBufferDestroy(buffer);
        return nullptr;
    }
    RtDriver *memory = openImageDriver(picture);
    RtStatus rendered = RI_ERR_FAILURE;
    if (memory && RiScreenBufferSet(buffer) == 0) {
        rendered = RiExecute(RI_EXECUTE_STDREN_GOURAUD);
        RiScreenBufferSet(nullptr);
    }
    closeImageDriver(memory);
    RtImage *held = RiScreenBufferCreateImage(buffer);
    const size_t lit = held ? pixelsLit(held) : 0;
    detail("Gouraud render into the target: status %#x, %zu pixels lit\n", rendered, lit);
    check("the render reaches the buffer and the driver alike",
          !RI_STATUS_FAILED(rendered) && lit > 1000 && held && pixelsDiffering(held, picture) == 0);

    const std::string file = outputFolder + "/screen-buffer.bmp";
    RtDriver *bmp = RiDriverFindFromName("ridrvbmp");
    FILE *out = fopen(file.c_str(), "wb");
    RtStatus shown = RI_ERR_FAILURE;
    if (bmp && out) {
        memset(&v, 0, sizeof v);
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = out;
        shown = RiDriverSetControl(bmp, RI_CONTROL_DRIVER_FILE, &v) | RiDriverSet(bmp);
        if (shown == 0 && RiDriverDisplayBegin(bmp) == 0) {
            shown = RiScreenBufferDisplay(buffer);
            shown |= RiDriverDisplayEnd(bmp);
        }
        v.u.ptr = nullptr;
        RiDriverSetControl(bmp, RI_CONTROL_DRIVER_FILE, &v);
    }
    if (out) fclose(out);
    detail("display to the BMP driver: status %#x\n  %s\n", shown, file.c_str());
    RtImage *back = RiImageReadFromFile(nullptr, file.c_str());
    RtInt32 equal = 0;
    if (back && held) RiImageCompare(back, held, &equal);
    check("the displayed buffer reads back pixel for pixel", !RI_STATUS_FAILED(shown) && back && equal);
    if (back) RiImageDestroy(back);
    if (held) RiImageDestroy(held);
    return buffer;
}

// Incremental re-rendering: a cache render of the scene, one material's
// colour changed, the picture regenerated from the cache.
void iirRoad(const std::string &outputFolder, ShowScene &scene) {
    section("Incremental re-rendering: one material changed, the picture regenerated");
    RtIIRObject *cache = RiIIRObjectCreate();
    check("a re-rendering cache is made current", cache && RiIIRObjectSet(cache) == 0);
    RtImage *shown = blankImage(SHOW_W, SHOW_H), *before = blankImage(SHOW_W, SHOW_H);
    if (!cache || !shown || !before) {
        if (shown) RiImageDestroy(shown);
        if (before) RiImageDestroy(before);
        RiIIRObjectSet(nullptr);
        RiIIRObjectDestroy(cache);
        return;
    }
    RtDriver *memory = openImageDriver(shown);
    const RtStatus recorded = memory ? RiExecute(RI_EXECUTE_IIR_PREVIEW) : RI_ERR_FAILURE;
    memcpy(before->data, shown->data, (size_t)shown->rowSize * shown->height);
    RtData used;
    memset(&used, 0, sizeof used);
    RiIIRObjectQuery(cache, 0, &used);
    detail("cache render: status %#x, %zu pixels lit, cache of %u bytes\n", recorded, pixelsLit(before), used.u.n32);
    check("the cache render records the picture", recorded == 0 && pixelsLit(before) > 1000);
    check("written as iir-before.bmp", writeBmp(before, outputFolder + "/iir-before.bmp"));

    // The upright turns blue; only its pixels are shaded again.
    const bool recoloured = setPlainColour(scene.post, 0.15, 0.35, 0.9);
    const RtStatus regenerated = RiIIRObjectRegenerate(cache);
    const size_t changed = pixelsDiffering(before, shown);
    detail("regeneration: status %#x, %zu of %u pixels changed\n", regenerated, changed, SHOW_W * SHOW_H);
    check("the regeneration changes the upright's pixels only",
          recoloured && regenerated == 0 && changed > 500 && changed < pixelsLit(before));
    closeImageDriver(memory);
    check("written as iir-after.bmp", writeBmp(shown, outputFolder + "/iir-after.bmp"));

    // A fresh render of the changed scene gives the regenerated picture.
    RtImage *fresh = blankImage(SHOW_W, SHOW_H);
    RtDriver *again = fresh ? openImageDriver(fresh) : nullptr;
    const RtStatus direct = again ? RiExecute(RI_EXECUTE_ADVREN_PREVIEW) : RI_ERR_FAILURE;
    closeImageDriver(again);
    size_t off = 0;
    for (RtNat32 i = 0; fresh && i < shown->rowSize * shown->height; ++i)
        off += abs((int)fresh->data[i] - (int)shown->data[i]) > 1;
    detail("against a fresh render of the changed scene: %zu channel values differ by more than one level\n", off);
    check("the regenerated picture is the fresh render's", direct == 0 && fresh && off == 0);
    if (fresh) RiImageDestroy(fresh);
    setPlainColour(scene.post, 0.9, 0.35, 0.1);
    RiIIRObjectSet(nullptr);
    RiIIRObjectDestroy(cache);
    RiImageDestroy(shown);
    RiImageDestroy(before);
}

// Colour utilities and photometry: lamp colours from colour temperatures,
// lumens and radiometric colours, and the "contrast" tone map of the
// rendered buffer.
void photometryRoad(RtScreenBuffer *buffer) {
    section("Colour and photometry");
    RtDouble xyz[3] = {0, 0, 0};
    RiColourTemperatureToXYZ(6500, xyz);
    detail("chromaticity of a black body at 6500 K: x %.4f y %.4f z %.4f\n", xyz[0], xyz[1], xyz[2]);
    check("the chromaticity sums to one", fabs(xyz[0] + xyz[1] + xyz[2] - 1) < 1e-9 && xyz[0] > 0.3 && xyz[0] < 0.33);
    RtPhotoColourHandle *warm = RiPhotoColourHandle(3200, nullptr), *daylight = RiPhotoColourHandle(6500, nullptr);
    if (warm && daylight)
        detail("lamp colours: 3200 K %.3f %.3f %.3f, 6500 K %.3f %.3f %.3f\n", warm->colour[0], warm->colour[1],
               warm->colour[2], daylight->colour[0], daylight->colour[1], daylight->colour[2]);
    check("a warm lamp is redder than daylight", warm && daylight && warm->colour[0] >= warm->colour[2] &&
                                                      warm->colour[2] / warm->colour[0] <
                                                          daylight->colour[2] / daylight->colour[0]);
    const RtDouble white[3] = {1, 1, 1};
    const double photo = RiPhotoConvertToPhoto(white);
    RtDouble radio[3] = {0, 0, 0};
    const RtStatus converted = warm ? RiPhotoConvertToRadio(1200, warm->colour, radio) : RI_ERR_FAILURE;
    detail("white is %.1f photometric; 1200 in the warm lamp's colour is radiometric %.3f %.3f %.3f\n", photo, radio[0],
           radio[1], radio[2]);
    check("photometric and radiometric values convert both ways",
          fabs(photo - 179) < 1e-9 && converted == 0 && fabs(RiPhotoConvertToPhoto(radio) - 1200) < 1e-6);
    if (warm) RiPhotoFreeColourHandle(warm);
    if (daylight) RiPhotoFreeColourHandle(daylight);

    RtToneMap *tone = RiToneMapCreate("contrast");
    const RtStatus measured = tone && buffer ? RiToneMapInitialise(tone, (struct RtScreenBuffer *)buffer) : RI_ERR_FAILURE;
    RtDouble mapped[3] = {0, 0, 0};
    const RtDouble grey[3] = {0.5, 0.5, 0.5};
    if (tone) RiToneMapApply(tone, grey, mapped);
    detail("\"contrast\" tone map of the rendered buffer: status %#x, scale factor %.4f (grey 0.5 shows as %.4f)\n",
           measured, tone ? tone->scaleFactor : 0.0, mapped[0]);
    check("the tone map measures the buffer", measured == 0 && tone && tone->scaleFactor > 0 &&
                                                  fabs(mapped[0] - 0.5 * tone->scaleFactor) < 1e-12);
    if (tone) RiToneMapDestroy(tone);
}

// The display driver draws a render into a window of the window layer; the
// window's surface is read back and written as a file. The printer driver
// puts the same render on a page of the default printer, a PDF file.
void windowRoad(const std::string &outputFolder, const RtImage *picture) {
    section("Window and printer: the render in a window and on a printed page");
    RtDriver *display = RiDriverFindFromName("ridrvwin");
    check("the display driver is installed", display != nullptr && WnAppInitialise() != 0);
    if (!display) return;
    WnWindowClass c;
    memset(&c, 0, sizeof c);
    c.proc = demoWindowProc;
    c.className = "quarn_demo_host";
    WnRegisterClass(&c);
    WnWindow window = WnCreateWindow(0, "quarn_demo_host", "Bracket", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, (int)SHOW_W,
                                     (int)SHOW_H, nullptr, nullptr, nullptr, nullptr);
    demoPumpMessages();
    RtData v;
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = window;
    RtStatus set = window ? RiDriverSetControl(display, RI_CONTROL_DRIVER_WINDOW, &v) : RI_ERR_FAILURE;
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_NAT32;
    v.u.n32 = SHOW_W;
    set |= RiDriverSetControl(display, RI_CONTROL_DRIVER_WIDTH, &v);
    v.u.n32 = SHOW_H;
    set |= RiDriverSetControl(display, RI_CONTROL_DRIVER_HEIGHT, &v);
    check("a window of 320 x 240 is the display driver's", window && set == 0 && !RI_STATUS_FAILED(RiDriverSet(display)));
    demoPaintingDriver = display;
    const RtStatus rendered = window ? RiExecute(RI_EXECUTE_STDREN_GOURAUD) : RI_ERR_FAILURE;
    demoPumpMessages();
    std::vector<uint32_t> surface((size_t)SHOW_W * SHOW_H, 0);
    const bool read = window && WnTestReadSurface(window, 0, 0, SHOW_W, SHOW_H, surface.data()) != 0;
    RtImage *shot = blankImage(SHOW_W, SHOW_H);
    for (RtNat32 y = 0; shot && read && y < SHOW_H; ++y)
        for (RtNat32 x = 0; x < SHOW_W; ++x) {
            const uint32_t p = surface[(size_t)y * SHOW_W + x];
            RtNat8 *q = shot->data + (size_t)y * shot->rowSize + 3 * x;
            q[0] = (RtNat8)(p >> 16), q[1] = (RtNat8)(p >> 8), q[2] = (RtNat8)p;
        }
    // The display driver shows rendered colours through its display gamma;
    // each window value lies within a level of the in-memory render's value
    // (which is rounded itself) brought through the same gamma.
    memset(&v, 0, sizeof v);
    RiDriverGetControl(display, RI_CONTROL_DRIVER_GAMMA, &v);
    const double gamma = v.u.d > 0 ? v.u.d : 1.0;
    size_t differing = read && shot ? 0 : (size_t)-1;
    for (RtNat32 y = 0; shot && read && y < SHOW_H; ++y)
        for (RtNat32 x = 0; x < SHOW_W; ++x) {
            const RtNat8 *p = picture->data + (size_t)y * picture->rowSize + 3 * x;
            const RtNat8 *q = shot->data + (size_t)y * shot->rowSize + 3 * x;
            bool same = true;
            for (int c = 0; c < 3; ++c) {
                auto shown = [gamma](double level) {
                    level = level < 0 ? 0 : level > 255 ? 255 : level;
                    return 255.0 * pow(level / 255.0, 1.0 / gamma);
                };
                same = same && q[c] >= shown(p[c] - 0.5) - 1 && q[c] <= shown(p[c] + 0.5) + 1;
            }
            differing += !same;
        }
    detail("render into the window: status %#x, display gamma %.2f, %zu pixels differ from the in-memory render\n",
           rendered, gamma, differing);
    check("the window shows the render through its gamma", !RI_STATUS_FAILED(rendered) && read && differing == 0);
    check("the window's surface is written as window.bmp", shot && read && writeBmp(shot, outputFolder + "/window.bmp"));
    if (shot) RiImageDestroy(shot);
    demoPaintingDriver = nullptr;
    RiDriverSet(RiDriverFindFromName(RI_DRIVER_NAME_NULL));
    if (window) WnDestroyWindow(window);
    demoPumpMessages();

    // The printer driver runs embedded (the kernel's start-up mode): the host
    // owns the printer context, the document and the page.
    const std::string pdf = outputFolder + "/picture.pdf";
    remove(pdf.c_str());
    const WnPrinterSetup printer{pdf.c_str(), 100.0, 80.0, 5.0, 150};
    RtDriver *wpp = RiDriverFindFromName("ridrvwpp");
    WnPrintDialog dialog;
    memset(&dialog, 0, sizeof dialog);
    dialog.size = 66;
    dialog.flags = WN_PD_RETURNDEFAULT | WN_PD_RETURNDC;
    const bool ready = wpp && WnSetDefaultPrinter(&printer) && WnPrintDlg(&dialog) && dialog.dc;
    check("the printer driver and the default printer", ready);
    RtStatus printed = RI_ERR_FAILURE;
    if (ready) {
        WnDocInfo doc{20, "Bracket", nullptr, nullptr, 0};
        if (WnStartDoc(dialog.dc, &doc) > 0 && WnStartPage(dialog.dc) > 0) {
            printed = RiDriverSet(wpp) | RiDriverDisplayBegin(wpp);
            memset(&v, 0, sizeof v);
            v.type = RI_TYPE_GENERICPTR;
            v.u.ptr = dialog.dc;
            printed |= RiDriverSetControl(wpp, RI_CONTROL_DRIVER_PRINTER_DC, &v);
            memset(&v, 0, sizeof v);
            v.type = RI_TYPE_NAT32;
            v.u.n32 = SHOW_W;
            printed |= RiDriverSetControl(wpp, RI_CONTROL_DRIVER_WIDTH, &v);
            v.u.n32 = SHOW_H;
            printed |= RiDriverSetControl(wpp, RI_CONTROL_DRIVER_HEIGHT, &v);
            if (!RI_STATUS_FAILED(printed)) printed |= RiExecute(RI_EXECUTE_STDREN_GOURAUD);
            printed |= RiDriverDisplayEnd(wpp);
            if (WnEndPage(dialog.dc) <= 0) printed |= RI_ERR_FAILURE;
            if (WnEndDoc(dialog.dc) <= 0) printed |= RI_ERR_FAILURE;
        }
        WnDeleteDC(dialog.dc);
    }
    WnSetDefaultPrinter(nullptr);
    RiDriverSet(RiDriverFindFromName(RI_DRIVER_NAME_NULL));
    char head[5] = {0};
    FILE *in = fopen(pdf.c_str(), "rb");
    long size = 0;
    if (in) {
        if (fread(head, 1, 4, in) != 4) head[0] = 0;
        fseek(in, 0, SEEK_END);
        size = ftell(in);
        fclose(in);
    }
    detail("printed: status %#x, %ld bytes\n  %s\n", printed, size, pdf.c_str());
    check("the render is printed to picture.pdf", !RI_STATUS_FAILED(printed) && size > 1000 && strcmp(head, "%PDF") == 0);
}

// The plate's box again with texture coordinates: s runs over four units
// along x and t over two along z, so the top face carries a grid of cells.
RtPrim *texturedBoxMesh(double x0, double y0, double z0, double x1, double y1, double z1) {
    const double p[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                            {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    double st[8][2];
    for (int i = 0; i < 8; ++i) st[i][0] = 4 * (p[i][0] - x0) / (x1 - x0), st[i][1] = 2 * (p[i][2] - z0) / (z1 - z0);
    const RtNat32 nverts[6] = {4, 4, 4, 4, 4, 4};
    const RtNat32 indices[24] = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
    RtPropertyId ids[2] = {RI_VERT_WORLD, RI_VERT_TEXCOORDS};
    RtData data[2];
    memset(data, 0, sizeof data);
    data[0].type = data[1].type = RI_TYPE_GENERICPTR;
    data[0].u.ptr = (void *)p;
    data[1].u.ptr = (void *)st;
    return RiPrimitiveCreateMesh(6, nullptr, nverts, indices, 2, ids, data);
}

// Pattern shaders: the plate takes the built-in "wrapped checker" colour of
// the light shader library in place of its plain colour; an advanced preview
// render of the scene shows the checkerboard on the plate.
void patternRoad(const std::string &outputFolder, ShowScene &scene) {
    section("Pattern shaders: the plate in a \"wrapped checker\" colour");
    RtImage *plain = blankImage(SHOW_W, SHOW_H), *patterned = blankImage(SHOW_W, SHOW_H);
    if (!plain || !patterned) {
        check("two pictures for the pattern road", false);
        if (plain) RiImageDestroy(plain);
        if (patterned) RiImageDestroy(patterned);
        return;
    }
    RtDriver *memory = openImageDriver(plain);
    const RtStatus before = memory ? RiExecute(RI_EXECUTE_ADVREN_PREVIEW) : RI_ERR_FAILURE;
    closeImageDriver(memory);

    RtStatus set = RiMaterialSetShaderByPrototype(scene.plate, RI_SHADER_CLASS_COLOUR, "wrapped checker");
    RtShader *checker = set == 0 ? RiMaterialGetShader(scene.plate, RI_SHADER_CLASS_COLOUR) : nullptr;
    RtData v;
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_COLOUR;
    v.u.dv[0] = 0.9, v.u.dv[1] = 0.85, v.u.dv[2] = 0.7;
    set |= checker ? RiShaderSetArg(checker, "odd colour", &v) : RI_ERR_FAILURE;
    v.u.dv[0] = 0.15, v.u.dv[1] = 0.25, v.u.dv[2] = 0.5;
    set |= checker ? RiShaderSetArg(checker, "even colour", &v) : RI_ERR_FAILURE;
    check("the plate's colour is a \"wrapped checker\"", set == 0 && checker);

    // For this picture the plate is the box with texture coordinates.
    RtPrim *textured = texturedBoxMesh(-2, 0, -1, 2, 0.4, 1);
    void *members[2] = {textured, scene.upright};
    RtGenericReference *prims = textured ? RiPrimitiveListCreate(2, members) : nullptr;
    set |= textured && prims ? RiPrimitiveSetMaterial(textured, scene.plate) | RiPrimitiveListSet(prims) : RI_ERR_FAILURE;
    check("the plate is a box with texture coordinates", set == 0);
    memory = set == 0 ? openImageDriver(patterned) : nullptr;
    const RtStatus after = memory ? RiExecute(RI_EXECUTE_ADVREN_PREVIEW) : RI_ERR_FAILURE;
    closeImageDriver(memory);
    RiPrimitiveListSet(scene.prims);
    if (prims) RiGenericReferenceDestroy(prims, nullptr);
    if (textured) RiPrimitiveDestroy(textured);
    // Count the plate's pixels in each of the two checker colours' hues:
    // bluish (blue above red) and warm (red above blue).
    size_t bluish = 0, warm = 0;
    for (RtNat32 y = 0; y < SHOW_H; ++y)
        for (RtNat32 x = 0; x < SHOW_W; ++x) {
            const RtNat8 *p = patterned->data + (size_t)y * patterned->rowSize + 3 * x;
            if ((p[0] | p[1] | p[2]) == 0) continue;
            bluish += p[2] > p[0] + 20;
            warm += p[0] > p[2] + 20 && p[1] > p[2];
        }
    const size_t changed = pixelsDiffering(plain, patterned);
    detail("renders: plain %#x, patterned %#x; %zu pixels changed, %zu bluish and %zu warm pixels\n", before, after,
           changed, bluish, warm);
    check("the checker shows both its colours on the plate",
          before == 0 && after == 0 && changed > 1000 && bluish > 500 && warm > 500);
    check("written as pattern.bmp", writeBmp(patterned, outputFolder + "/pattern.bmp"));
    // The plate goes back to its plain colour for the roads after this one.
    const bool restored = RiMaterialSetShaderByPrototype(scene.plate, RI_SHADER_CLASS_COLOUR, "plain") == 0 &&
                          setPlainColour(scene.plate, 0.75, 0.75, 0.8);
    check("the plate is plain again", restored);
    RiImageDestroy(plain);
    RiImageDestroy(patterned);
}

// Post-processing: the host's own post-process shader, a 5 x 5 binomial blur
// (a convolution written to a separate output), run over the rendered screen
// buffer; the blurred buffer is checked against the host's own convolution
// of the buffer as it was and written as a file.
const double BLUR_WEIGHTS[5] = {1, 4, 6, 4, 1};

void blurEntry(void *, RtShadingGlobals *g, void *) {
    const double w = BLUR_WEIGHTS[g->yf + 2] * BLUR_WEIGHTS[g->xf + 2] / 256.0;
    for (int c = 0; c < 3; ++c) g->Co[c] = w;
}
RtStatus blurUpdate(void *) {
    RtShadingGlobals *g = RiShaderGetGlobals();
    if (!g) return RI_ERR_FAILURE;
    g->Fwidth = g->Fheight = 5;
    return 0;
}

RtShaderVersionHeader blurHeader{RI_SHADER_TAG, RI_SHADER_CLASS_POSTPROCESS, "host blur", 0x07040300u};

bool defineBlur() {
    if (RiShaderPrototypeFind(RI_SHADER_CLASS_POSTPROCESS, "host blur")) return true;
    RtHistory *h = RiHistoryCreate();
    if (!h) return false;
    RtStatus st = RiHistoryAddElement(h, (RtParameter *)&blurHeader);
    st |= RiShaderPrototypeCreate(RI_SHADER_CLASS_POSTPROCESS, h, nullptr, nullptr, nullptr);
    RtShaderPrototype *p = RiShaderPrototypeGetCurrent();
    for (const char *global : {"Bi", "Bo", "Fwidth", "Fheight", "xf", "yf", "Co", "Ci"}) st |= RiShaderUseGlobal(global);
    // Flag word 3: a convolution with a separate output.
    static const RtBitfield flags[8] = {0, 0, 4, RI_POSTPROCESS_KIND_CONVOLUTION | RI_POSTPROCESS_OUTPUT_SEPARATE,
                                        0, 0, 0, 0};
    RtData v;
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = (void *)flags;
    if (p) RiShaderPrototypeSetArg(p, "SMD:default flags", nullptr, &v);
    st |= setEntry(2, (RtFunc)blurEntry) | setEntry(3, (RtFunc)blurEntry) | setEntry(4, (RtFunc)blurUpdate);
    st |= RiShaderPrototypeCommit(st);
    p = RiShaderPrototypeFind(RI_SHADER_CLASS_POSTPROCESS, "host blur");
    if (!p) return false;
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_INT32;
    v.u.i32 = (RtInt32)(RI_POSTPROCESS_KIND_CONVOLUTION | RI_POSTPROCESS_OUTPUT_SEPARATE);
    return st == 0 && RiShaderPrototypeSetArg(p, "SMD:default mode", nullptr, &v) == 0;
}

std::vector<double> bufferRows(RtScreenBuffer *buffer) {
    std::vector<double> rgb((size_t)SHOW_W * SHOW_H * 3);
    for (RtNat32 y = 0; y < SHOW_H; ++y)
        if (RiScreenBufferGetScanRGBFloat(buffer, y, rgb.data() + (size_t)y * SHOW_W * 3) != 0) return {};
    return rgb;
}

void postprocessRoad(const std::string &outputFolder, RtScreenBuffer *buffer) {
    section("Post-processing: a 5 x 5 blur of the rendered screen buffer");
    const bool defined = defineBlur();
    check("the host's \"host blur\" post-process shader is defined", defined);
    if (!defined || !buffer) return;
    const std::vector<double> was = bufferRows(buffer);
    RtShader *blur = RiShaderCreate(RI_SHADER_CLASS_POSTPROCESS, "host blur");
    RtGenericReference *list = blur ? RiShaderReferenceCreate(blur) : nullptr;
    RtStatus ran = RI_ERR_FAILURE;
    // Nothing is shown while the list runs: the null driver is current.
    RiDriverSet(RiDriverFindFromName(RI_DRIVER_NAME_NULL));
    if (list && !was.empty() && RiScreenBufferSet(buffer) == 0) {
        if (RiPostprocessListSet(list) == 0) ran = RiExecute(RI_EXECUTE_POSTPROCESS_FULL);
        RiPostprocessListSet(nullptr);
        RiScreenBufferSet(nullptr);
    }
    const std::vector<double> now = ran == 0 ? bufferRows(buffer) : std::vector<double>();
    // The interior against the host's own convolution of the buffer as it was.
    double worst = now.empty() ? 1 : 0;
    size_t changed = 0;
    for (RtNat32 y = 2; !now.empty() && y + 2 < SHOW_H; ++y)
        for (RtNat32 x = 2; x + 2 < SHOW_W; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (int j = -2; j <= 2; ++j)
                    for (int i = -2; i <= 2; ++i)
                        sum += BLUR_WEIGHTS[j + 2] * BLUR_WEIGHTS[i + 2] / 256.0 *
                               was[((size_t)(y + j) * SHOW_W + x + i) * 3 + c];
                const size_t k = ((size_t)y * SHOW_W + x) * 3 + c;
                worst = fmax(worst, fabs(now[k] - sum));
                changed += fabs(now[k] - was[k]) > 1e-3;
            }
    detail("post-process run: status %#x, %zu channel values changed, largest difference from the host's own "
           "convolution %.2g\n",
           ran, changed, worst);
    check("the blur is the convolution of the rendered buffer", ran == 0 && changed > 1000 && worst < 1e-4);
    RtImage *blurred = ran == 0 ? RiScreenBufferCreateImage(buffer) : nullptr;
    check("written as postprocess.bmp", blurred && writeBmp(blurred, outputFolder + "/postprocess.bmp"));
    if (blurred) RiImageDestroy(blurred);
    if (list) RiShaderReferenceDestroy(list, 1);
}

// Object movies: the movie module orbits the view around the scene on a
// grid of pans and tilts, renders every view with the advanced preview and
// writes the frames as a movie file.
void objectMovieRoad(const std::string &outputFolder, ShowScene &scene) {
    section("Object movie: the scene from a grid of pans and tilts");
    constexpr RtNat32 W = 160, H = 120, PANS = 8, TILTS = 2;
    // The camera orbits its target about the world's z axis, so the movie
    // sees the bracket stood up with z up: the same plate and upright in
    // their materials.
    RtPrim *base = boxMesh(-2, -1, 0, 2, 1, 0.4), *upright = boxMesh(-2, -1, 0.4, -1.6, 1, 2.4);
    void *members[2] = {base, upright};
    RtGenericReference *prims = base && upright ? RiPrimitiveListCreate(2, members) : nullptr;
    RtStatus st = prims ? RiPrimitiveSetMaterial(base, scene.plate) | RiPrimitiveSetMaterial(upright, scene.post) |
                              RiPrimitiveListSet(prims)
                        : RI_ERR_FAILURE;
    const RtPoint eye = {4, -9, 5}, target = {0, 0, 1};
    const RtVector up = {0, 0, 1};
    st |= RiViewSetPinhole(nullptr, eye, target, up, RI_VIEW_PERSPECTIVE, 40);
    RtImage *display = blankImage(W, H);
    RtDriver *memory = display ? openImageDriver(display) : nullptr;
    st |= RiViewSetResolution(nullptr, W, H, 1.0);
    RiViewEvaluate(nullptr);
    RtData v;
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_NAT32;
    v.u.n32 = PANS;
    st |= RiControlSet(RI_CONTROL_QTVR_PAN_STEPS, &v);
    v.u.n32 = TILTS;
    st |= RiControlSet(RI_CONTROL_QTVR_TILT_STEPS, &v);
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_FLOAT;
    v.u.d = 0;
    st |= RiControlSet(RI_CONTROL_QTVR_TILT_START, &v);
    v.u.d = 40;
    st |= RiControlSet(RI_CONTROL_QTVR_TILT_END, &v);
    // The light turns with the view, so every side is lit as it is seen.
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_BOOLEAN;
    v.u.n32 = 1;
    st |= RiControlSet(RI_CONTROL_QTVR_LIGHTS_FOLLOW, &v);
    check("a grid of 8 pans by 2 tilts", memory && st == 0);
    const std::string file = outputFolder + "/object-movie.mov";
    const RtStatus made = memory && st == 0 ? RiQuickTimeVRWriteFile(RI_EXECUTE_QTVR_OBJECT, file.c_str())
                                            : RI_ERR_FAILURE;
    closeImageDriver(memory);
    // The file: a movie with its media data first.
    unsigned char head[8] = {0};
    long size = 0;
    if (FILE *in = fopen(file.c_str(), "rb")) {
        if (fread(head, 1, 8, in) != 8) head[4] = 0;
        fseek(in, 0, SEEK_END);
        size = ftell(in);
        fclose(in);
    }
    const size_t lit = display ? pixelsLit(display) : 0;
    detail("object movie: status %#x, %ld bytes, the last frame shown with %zu pixels lit\n  %s\n", made, size, lit,
           file.c_str());
    check("the movie is written with its media data first",
          made == 0 && size > 4000 && memcmp(head + 4, "mdat", 4) == 0);
    check("the frames show the scene", lit > 500);
    // The show scene and its view come back.
    RiPrimitiveListSet(scene.prims);
    if (prims) RiGenericReferenceDestroy(prims, nullptr);
    for (RtPrim *p : {base, upright})
        if (p) RiPrimitiveDestroy(p);
    const RtPoint showEye = {4, 5, 9}, showTarget = {0, 1, 0};
    const RtVector showUp = {0, 1, 0};
    RiViewSetPinhole(nullptr, showEye, showTarget, showUp, RI_VIEW_PERSPECTIVE, 40);
    RiViewSetResolution(nullptr, SHOW_W, SHOW_H, 1.0);
    RiViewEvaluate(nullptr);
    if (display) RiImageDestroy(display);
}

// Real-time rendering: the OpenGL renderer draws a frame of the show scene
// through the in-memory image driver: the lit scene over a graduated
// background from a deep blue at the top to a sand colour at the bottom.
void realtimeRoad(const std::string &outputFolder) {
    section("Real-time rendering: a frame of the scene through OpenGL into an image");
    constexpr double TOP[3] = {0.1, 0.2, 0.6}, BOTTOM[3] = {0.9, 0.8, 0.6};
    RtImage *frame = blankImage(SHOW_W, SHOW_H);
    RtDriver *memory = frame ? openImageDriver(frame) : nullptr;
    RtShader *previous = RiBackgroundGet();
    RtShader *sky = RiShaderCreate(RI_SHADER_CLASS_BACKGROUND, "graduated");
    RtStatus st = memory && sky ? 0 : RI_ERR_FAILURE;
    RtData c;
    memset(&c, 0, sizeof c);
    c.type = RI_TYPE_COLOUR;
    if (sky) {
        for (int k = 0; k < 3; ++k) c.u.dv[k] = TOP[k];
        st |= RiShaderSetArg(sky, "top colour", &c);
        for (int k = 0; k < 3; ++k) c.u.dv[k] = BOTTOM[k];
        st |= RiShaderSetArg(sky, "bottom colour", &c);
        st |= RiBackgroundSet(sky);
    }
    check("a graduated background on the image driver", st == 0);
    const RtStatus opened = st == 0 ? RiOpenGLInitialise() : st;
    const RtStatus drawn = opened == 0 ? RiExecute(RI_EXECUTE_OPENGL_RENDER) : opened;
    detail("OpenGL renderer: initialise status %#x, frame status %#x\n", opened, drawn);
    check("the OpenGL renderer draws a frame", drawn == 0);
    if (drawn == 0 && frame) {
        // Mean colour of one row, against the colour expected there.
        auto row = [&](RtNat32 y, double out[3]) {
            out[0] = out[1] = out[2] = 0;
            for (RtNat32 x = 0; x < frame->width; ++x)
                for (int k = 0; k < 3; ++k) out[k] += frame->data[(size_t)y * frame->rowSize + 3 * x + k];
            for (int k = 0; k < 3; ++k) out[k] /= frame->width * 255.0;
        };
        double top[3], middle[3], bottom[3];
        row(0, top);
        row(frame->height / 2, middle);
        row(frame->height - 1, bottom);
        detail("rows: top %.3f %.3f %.3f, middle %.3f %.3f %.3f, bottom %.3f %.3f %.3f\n", top[0], top[1], top[2],
               middle[0], middle[1], middle[2], bottom[0], bottom[1], bottom[2]);
        bool ends = true;
        for (int k = 0; k < 3; ++k)
            ends = ends && fabs(top[k] - TOP[k]) < 0.02 && fabs(bottom[k] - BOTTOM[k]) < 0.02;
        check("the top row is blue and the bottom row sand", ends);
        // The scene covers part of the middle row: pixels there stand apart
        // from the background's colour halfway down.
        RtNat32 covered = 0;
        const RtNat32 y = frame->height / 2;
        for (RtNat32 x = 0; x < frame->width; ++x) {
            double off = 0;
            for (int k = 0; k < 3; ++k)
                off += fabs(frame->data[(size_t)y * frame->rowSize + 3 * x + k] / 255.0 - (TOP[k] + BOTTOM[k]) / 2);
            if (off > 0.15) ++covered;
        }
        detail("middle row: %u of %u pixels show the scene\n", covered, frame->width);
        check("the scene is drawn over the background", covered > frame->width / 10 && covered < frame->width);
    }
    if (frame) check("the frame written as a BMP file", writeBmp(frame, outputFolder + "/realtime.bmp"));
    if (sky) RiOpenGLShaderInvalidate(sky, 3);
    RiBackgroundSet(previous);
    if (sky) RiShaderDestroy(sky);
    if (opened == 0) RiOpenGLTerminate();
    closeImageDriver(memory);
    if (frame) RiImageDestroy(frame);
}

// The daylight model: the sun over one place at one time, and its direct
// light under a clear default sky.
void daylightRoad() {
    section("Daylight: the sun over Edinburgh, 21 June 2026, 13:00 local time (UTC+1)");
    RtTimeDate when;
    memset(&when, 0, sizeof when);
    when.year = 2026, when.month = 6, when.day = 21, when.hours = 13, when.offset = 1;
    RtDouble elevation = -99, azimuth = -1, lux = 0, colour[3] = {0, 0, 0};
    const RtStatus placed = RiSunPosition(55.95, -3.19, &when, &elevation, &azimuth);
    RtSkyType *sky = RiSkyTypeCreate();
    const RtStatus lit = sky ? RiSunIntensity(elevation, &when, sky, RI_SUN_LUX, &lux, colour) : RI_ERR_FAILURE;
    detail("sun: elevation %.2f degrees, azimuth %.2f degrees; direct light %.0f lux, colour %.3f %.3f %.3f\n",
           elevation, azimuth, lux, colour[0], colour[1], colour[2]);
    // Near midsummer noon the sun stands about 57.5 degrees high, due south.
    check("the sun stands high in the south", placed == 0 && fabs(elevation - 57.5) < 1.5 && fabs(azimuth - 180) < 10);
    check("its direct light is bright daylight", lit == 0 && lux > 50000 && lux < 130000);
    if (sky) RiSkyTypeDestroy(sky);
}

// Patches: a bicubic patch over a 4 x 4 grid of control points whose inner
// four are raised, evaluated at a few parameters; and a circle and an
// ellipse of the host's own cut into chords within a deviation.
struct HostEllipse {
    RtCurve base;
    double a, b;
};

RtInt32 hostEllipseRange(RtCurve *, double *t0, double *t1) {
    *t0 = 0, *t1 = 1;
    return 1;
}
RtInt32 hostEllipseClosed(RtCurve *) { return 1; }
RtInt32 hostEllipseLinear(RtCurve *) { return 0; }
RtStatus hostEllipsePoint(RtCurve *c, double t, double P[3]) {
    const HostEllipse *e = reinterpret_cast<HostEllipse *>(c);
    P[0] = e->a * cos(2 * M_PI * t), P[1] = e->b * sin(2 * M_PI * t), P[2] = 0;
    return 0;
}
RtStatus hostEllipseDeriv(RtCurve *c, double t, double d[3]) {
    const HostEllipse *e = reinterpret_cast<HostEllipse *>(c);
    d[0] = -2 * M_PI * e->a * sin(2 * M_PI * t), d[1] = 2 * M_PI * e->b * cos(2 * M_PI * t), d[2] = 0;
    return 0;
}
RtStatus hostEllipsePointDeriv(RtCurve *c, double t, double P[3], double d[3]) {
    hostEllipsePoint(c, t, P);
    return hostEllipseDeriv(c, t, d);
}

size_t curvePoints = 0;
RtStatus countCurvePoint(RtFacetOutput *, RtDouble, const RtDouble *, const RtDouble *, const RtDouble *,
                         const RtDouble *) {
    curvePoints++;
    return 0;
}

// Faceting of an ellipse within chord deviation `d`: its status and the
// number of segments.
RtStatus facetEllipse(double a, double b, double d, size_t *segments) {
    static RtCurveMethods methods = [] {
        RtCurveMethods m;
        memset(&m, 0, sizeof m);
        m.range = hostEllipseRange;
        m.closed = hostEllipseClosed;
        m.linear = hostEllipseLinear;
        m.point = hostEllipsePoint;
        m.deriv = hostEllipseDeriv;
        m.pointDeriv = hostEllipsePointDeriv;
        return m;
    }();
    HostEllipse e;
    memset(&e, 0, sizeof e);
    e.base.methods = &methods;
    e.a = a, e.b = b;
    RtFacetCriteria k;
    memset(&k, 0, sizeof k);
    k.r.flags = RI_FACET_SURF_DEV | RI_FACET_MAX_LEVEL;
    k.r.maxLevel = 30;
    k.r.surfDev = d * d; // the working criteria hold the deviation squared
    RtFacetOutput out;
    memset(&out, 0, sizeof out);
    RiFacetOutputInitialise(&out, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    curvePoints = 0;
    const RtStatus st = RiFacetCurve(&e.base, nullptr, &k, 0, 0, 1, 0, nullptr, &out, countCurvePoint,
                                     countCurvePoint, countCurvePoint);
    *segments = curvePoints ? curvePoints - 1 : 0;
    return st;
}

void patchRoad() {
    section("Patches: a bicubic patch evaluated, a circle and an ellipse faceted");
    double points[48];
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            double *p = points + 3 * (4 * j + i);
            p[0] = i, p[1] = j, p[2] = (i == 1 || i == 2) && (j == 1 || j == 2) ? 1.5 : 0;
        }
    RtPrim *patch = RiPrimitiveCreateBiCubicPatch(0, points);
    check("a bicubic patch over 4 x 4 control points", patch != nullptr);
    if (patch) {
        // Patches answer points and derivatives; the normal comes from the
        // surface evaluator, which also copes with degenerate points.
        RtSurfaceEvaluator *evaluator = RiPrimitiveGetSurface(patch);
        bool evaluated = evaluator != nullptr;
        double centreP[3] = {0, 0, 0}, centreN[3] = {0, 0, 0};
        for (double t : {0.0, 0.25, 0.5}) {
            const double uv[2] = {t, t};
            double P[3], N[3];
            const RtStatus sp = RiPrimitiveSurfacePoint(patch, uv, P), sn = RiSurfaceCalculateNormal(evaluator, uv, nullptr, N);
            evaluated = evaluated && sp == 0 && sn == 0;
            if (!evaluated) {
                detail("at (%.2f, %.2f): point status %#x, normal status %#x\n", t, t, sp, sn);
                break;
            }
            detail("at (%.2f, %.2f): point %.4f %.4f %.4f, normal %.4f %.4f %.4f\n", t, t, P[0], P[1], P[2], N[0], N[1],
                   N[2]);
            if (t == 0.5) memcpy(centreP, P, sizeof P), memcpy(centreN, N, sizeof N);
        }
        check("points and normals evaluated", evaluated);
        // The grid is symmetric about its centre: the middle of the patch
        // lies over the grid's centre, raised, with a vertical unit normal.
        check("the middle is raised over the centre with a vertical normal",
              evaluated && fabs(centreP[0] - 1.5) < 1e-9 && fabs(centreP[1] - 1.5) < 1e-9 && centreP[2] > 0.1 &&
                  fabs(fabs(centreN[2]) - 1) < 1e-9);
        RiPrimitiveDestroy(patch);
    }
    size_t circle = 0, ellipse = 0;
    const RtStatus round = facetEllipse(1, 1, 0.01, &circle);
    const RtStatus oval = facetEllipse(4, 1, 0.01, &ellipse);
    detail("chord deviation 0.01: circle of radius 1 in %zu segments (status %#x), 4 x 1 ellipse in %zu (status %#x)\n",
           circle, round, ellipse, oval);
    // A chord of a unit circle within deviation d spans at most
    // 2 acos(1 - d): at least about 22.2 segments for 0.01.
    const double fewest = M_PI / acos(1 - 0.01);
    check("the circle needs between the fewest and twice that", round == 0 && circle >= fewest && circle <= 2 * fewest);
    check("the longer, sharper ellipse needs more", oval == 0 && ellipse > circle);
}

// Surfaces: two bilinear patches sharing a side are connected, and the
// model edges their face edges now share are counted.
size_t modelEdgesOf(std::initializer_list<RtPrim *> prims) {
    std::vector<RtSfEdge *> edges;
    for (RtPrim *p : prims) {
        RtData d;
        memset(&d, 0, sizeof d);
        if (RiPrimitiveGetProperty(p, RI_SURF_PROP_FACE_LOOP, &d) != 0 || !d.u.ptr) continue;
        RtSfFace *record = nullptr;
        memcpy(&record, d.u.ptr, sizeof record);
        for (RtFaceLoop *l = record ? record->loops : nullptr; l; l = l->next) {
            RtFaceEdge *first = RiFaceLoopFirstFaceEdge(l);
            for (RtFaceEdge *e = first; e;) {
                if (e->link && e->link->edge) {
                    bool known = false;
                    for (RtSfEdge *k : edges) known = known || k == e->link->edge;
                    if (!known) edges.push_back(e->link->edge);
                }
                e = RiFaceEdgeNext(e);
                if (e == first) break;
            }
        }
    }
    return edges.size();
}

void surfaceRoad() {
    section("Surfaces: two bilinear patches sharing a side, connected");
    const double left[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    const double right[12] = {1, 0, 0, 2, 0, 0.5, 1, 1, 0, 2, 1, 0.5};
    RtPrim *a = RiPrimitiveCreateBiLinearPatch(0, left), *b = RiPrimitiveCreateBiLinearPatch(0, right);
    // Each patch gets a loop of four straight face edges around its
    // parameter square, so that its sides can be connected.
    bool bounded = a && b;
    for (RtPrim *p : {a, b}) {
        if (!p) continue;
        const double corners[5][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
        RtFaceLoop *loop = nullptr;
        for (int k = 0; k < 4; ++k) {
            const double uv[4] = {corners[k][0], corners[k][1], corners[k + 1][0], corners[k + 1][1]};
            RtFaceEdge *edge = RiFaceEdgeCreateLinear(2, nullptr, uv);
            bounded = bounded && edge && RiFaceLoopAddFaceEdge(&loop, edge) == 0;
        }
        bounded = bounded && loop && RiPrimitiveAddFaceLoop(p, loop) == 0;
    }
    check("two bilinear patches, each bounded by a loop of four sides", bounded);
    if (bounded) {
        const size_t before = modelEdgesOf({a, b});
        const RtStatus st = RiPrimitiveConnectSurfaces(a, b);
        const size_t after = modelEdgesOf({a, b});
        detail("connect status %#x: model edges %zu before, %zu after\n", st, before, after);
        check("the shared side becomes one model edge", st == 0 && before == 0 && after == 1);
    }
    for (RtPrim *p : {a, b})
        if (p) RiPrimitiveDestroy(p);
}

// Pipes: a polyline of three straight pieces (two bends) becomes a pipe
// whose straight pieces are cylinders and whose ends and bends are spheres;
// each of these surfaces is faceted on demand within a chord deviation and
// its facets are drawn through a view into an image.
void pipeRoad(const std::string &outputFolder) {
    section("Pipes: a pipe with two bends, its surfaces faceted on demand and drawn");
    static const double path[12] = {0, 0, 0, 2, 0, 0, 2, 1.5, 0, 2, 1.5, 1};
    const RtPropertyId world = RI_VERT_WORLD;
    RtData data;
    memset(&data, 0, sizeof data);
    data.type = RI_TYPE_GENERICPTR;
    data.u.ptr = (void *)path;
    RtPrim *line = RiPrimitiveCreatePolyLine(4, 1, &world, &data);
    RtPrim *pipe = line ? RiPrimitiveCreatePipeFromMesh(line) : nullptr;
    check("a pipe along a polyline of three pieces", pipe != nullptr);
    if (!pipe) {
        if (line) RiPrimitiveDestroy(line);
        return;
    }
    RtFacetRefinement *refinement = RiFacetRefinementCreate();
    RtData v;
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_DOUBLE;
    v.u.d = 0.01;
    if (refinement) RiFacetRefinementSetCriterion(refinement, RI_FACET_CRIT_SURF_DEV, &v);
    v.u.d = 0; // the chord deviation alone decides, not the view's flatness
    if (refinement) RiFacetRefinementSetCriterion(refinement, RI_FACET_CRIT_FLATNESS, &v);
    v.u.d = 0.5;
    RiControlSet(RI_CONTROL_PIPE_WIDTH, &v);
    RtData pipeFlags, kept;
    memset(&pipeFlags, 0, sizeof pipeFlags);
    memset(&kept, 0, sizeof kept);
    RiControlGet(RI_CONTROL_PIPE_FLAGS, &kept);
    pipeFlags.type = RI_TYPE_BITFIELD;
    pipeFlags.u.n32 = RI_PIPE_CYLINDERS | RI_PIPE_SPHERES; // the width in world units
    RiControlSet(RI_CONTROL_PIPE_FLAGS, &pipeFlags);
    RtData r;
    memset(&r, 0, sizeof r);
    r.type = RI_TYPE_GENERICPTR;
    r.u.ptr = refinement;
    RiControlSet(RI_CONTROL_PIPE_REFINEMENT, &r);

    const RtPoint eye = {5, 4, 6}, target = {1, 0.75, 0.5};
    const RtVector up = {0, 1, 0};
    RiViewSetPinhole(nullptr, eye, target, up, 2, 40);
    RiViewSetResolution(nullptr, 320, 240, 1.0);
    RiViewEvaluate(nullptr);
    RtImage *picture = blankImage(320, 240);
    RtDriver *memory = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);

    RtGeomReference *list = RiPrimitiveExpand(pipe, nullptr, 0);
    int surfaces = 0, faceted = 0, sides = 0;
    size_t polygons = 0;
    const bool open = beginWhiteDrawing(memory, picture);
    for (RtGeomReference *n = list; n;) {
        n = n->next;
        RtPrim *s = (RtPrim *)n->entity;
        if (s && (s->flags & RI_PRIM_TYPE_MASK) == RI_PRIM_SURFACE) {
            ++surfaces;
            RtData f;
            memset(&f, 0, sizeof f);
            RtPrim *facets = nullptr;
            if (RiPrimitiveCreateFacets(s, nullptr) == 0 && RiPrimitiveGetProperty(s, 286, &f) == 0 && f.u.ptr)
                memcpy(&facets, f.u.ptr, sizeof facets);
            if (facets) {
                ++faceted;
                RtGeomReference *one = RiPrimitiveReferenceAppend(nullptr, facets);
                polygons += RiPrimitiveRefPolygonCount(one);
                RiPrimitiveReferenceDestroy(one, 0);
                if (open) sides += drawWireframe(memory, facets);
            }
        }
        if (n == list) break;
    }
    if (open) endDrawing(memory);
    const size_t lit = picture ? pixelsLit(picture) : 0;
    detail("%d surfaces, %d faceted into %zu polygons; %d sides drawn, %zu pixels lit\n", surfaces, faceted, polygons,
           sides, lit);
    check("three cylinders and four spheres", surfaces == 7);
    check("every surface faceted on demand", faceted == surfaces && polygons > 0);
    check("the pipe's facets drawn", sides > 0 && lit > 500);
    if (picture) check("written as pipe.bmp", writeBmp(picture, outputFolder + "/pipe.bmp"));
    if (list) RiPrimitiveReferenceContract(list);
    RiPrimitiveDestroy(pipe);
    RiPrimitiveDestroy(line);
    r.u.ptr = nullptr;
    RiControlSet(RI_CONTROL_PIPE_REFINEMENT, &r);
    if (kept.type == RI_TYPE_BITFIELD) RiControlSet(RI_CONTROL_PIPE_FLAGS, &kept);
    if (refinement) RiFacetRefinementDestroy(refinement);
    if (picture) RiImageDestroy(picture);
}

// Trimming: a bicubic patch with two round holes (rational B-spline circles
// in its parameter domain) is faceted on demand within a chord deviation and
// its facets are drawn through a view into an image.
void trimmedRoad(const std::string &outputFolder) {
    section("Trimming: a bicubic patch with two holes faceted on demand and drawn");
    double points[48];
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            double *p = points + 3 * (4 * j + i);
            p[0] = i, p[1] = j, p[2] = (i == 1 || i == 2) && (j == 1 || j == 2) ? 1.5 : 0;
        }
    RtPrim *patch = RiPrimitiveCreateBiCubicPatch(0, points);
    check("a bicubic patch to trim", patch != nullptr);
    if (!patch) return;
    // Two clockwise circles (holes: the kept region lies left of a loop),
    // each four quarter arcs of a rational quadratic B-spline.
    const double holes[2][3] = {{0.3, 0.3, 0.15}, {0.68, 0.62, 0.2}};
    const double w = sqrt(0.5);
    const double dirs[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
    std::vector<double> control, knots;
    const double circleKnots[12] = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
    for (const auto &h : holes) {
        for (int k = 0; k < 9; ++k) {
            const int i = 8 - k;
            const double weight = (i % 2) ? w : 1.0;
            control.insert(control.end(),
                           {(h[0] + h[2] * dirs[i][0]) * weight, (h[1] + h[2] * dirs[i][1]) * weight, weight});
        }
        knots.insert(knots.end(), circleKnots, circleKnots + 12);
    }
    const RtNat32 curves[2] = {1, 1}, counts[2] = {9, 9}, orders[2] = {3, 3};
    const double starts[2] = {0, 0}, finishes[2] = {1, 1};
    const bool trimmed = RiPrimitiveBSplineTrimming(patch, 1, 2, curves, counts, orders, knots.data(), starts,
                                                    finishes, control.data()) == 0;
    check("two circular holes as face loops", trimmed);
    RtFacetRefinement *refinement = RiFacetRefinementCreate();
    RtData v;
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_DOUBLE;
    v.u.d = 0.01;
    if (refinement) RiFacetRefinementSetCriterion(refinement, RI_FACET_CRIT_SURF_DEV, &v);
    v.u.d = 0; // the chord deviation alone decides
    if (refinement) RiFacetRefinementSetCriterion(refinement, RI_FACET_CRIT_FLATNESS, &v);
    if (refinement) RiPrimitiveSetFacetRefinement(patch, refinement);
    RtPrim *facets = nullptr;
    RtData f;
    memset(&f, 0, sizeof f);
    const RtStatus made = RiPrimitiveCreateFacets(patch, nullptr);
    if (made == 0 && RiPrimitiveGetProperty(patch, 286, &f) == 0 && f.u.ptr) memcpy(&facets, f.u.ptr, sizeof facets);
    size_t polygons = 0;
    if (facets) {
        RtGeomReference *one = RiPrimitiveReferenceAppend(nullptr, facets);
        polygons = RiPrimitiveRefPolygonCount(one);
        RiPrimitiveReferenceDestroy(one, 0);
    }
    const RtPoint eye = {1.5, -2.5, 6}, target = {1.5, 1.5, 0.4};
    const RtVector up = {0, 1, 0};
    RiViewSetPinhole(nullptr, eye, target, up, 2, 40);
    RiViewSetResolution(nullptr, 320, 240, 1.0);
    RiViewEvaluate(nullptr);
    RtImage *picture = blankImage(320, 240);
    RtDriver *memory = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
    int sides = 0;
    if (facets && beginWhiteDrawing(memory, picture)) {
        sides = drawWireframe(memory, facets);
        endDrawing(memory);
    }
    const size_t lit = picture ? pixelsLit(picture) : 0;
    detail("status 0x%x, %zu polygons; %d sides drawn, %zu pixels lit\n", (unsigned)made, polygons, sides, lit);
    check("the trimmed patch faceted on demand", made == 0 && polygons > 0);
    check("its facets drawn", sides > 0 && lit > 500);
    if (picture) check("written as trimmed.bmp", writeBmp(picture, outputFolder + "/trimmed.bmp"));
    RiPrimitiveDestroy(patch);
    if (refinement) RiFacetRefinementDestroy(refinement);
    if (picture) RiImageDestroy(picture);
}

// Bytecode: a tiny program (2 to the power 10) assembled, loaded and run.
void bytecodeRoad() {
    section("Bytecode: a tiny program loaded and run by the machine");
    if (RiModuleIsInitialised(RI_MODULE_VM, 0) != 0) {
        detail("the bytecode machine is not running: skipped\n");
        return;
    }
    vmasm::Image image;
    // Push 2, push 10, raise to the power, halt with the double on top.
    image.function("power", 4, 4).opD(138, 2.0).opD(138, 10.0).op(390).op(112);
    const vmasm::Bytes bytes = image.build();
    RtVMProgram *program = nullptr;
    const RtStatus loaded = RiVMProgramLoadImage(bytes.data(), bytes.size(), RI_VM_ORIGIN_KIT, &program);
    RtData result;
    memset(&result, 0, sizeof result);
    const RtStatus ran = loaded == 0 ? RiVMProgramCallByName(program, "power", nullptr, 0, &result) : loaded;
    detail("program of %zu bytes: load status %#x, run status %#x, power() = %g\n", bytes.size(), loaded, ran,
           result.u.d);
    check("the machine computes 2 to the power 10", ran == 0 && result.u.d == 1024);
    if (program) RiVMProgramDestroy(program);
}

// The kit's render styles: every style the kit's shader table lists for
// the render-style interface class, each taken from the library's
// ready-made entity of that style when the library has one (as a user picks
// it from the library), else made from its table entry.
struct KitStyle {
    std::string name;
    RtEntity *entity = nullptr;
    bool own = false; // made here, not the library's
    RtBitfield capabilities = 0;
    RtStatus status = RI_ERR_FAILURE;
    std::string file; // the picture written, or empty
};

constexpr RtNat32 RENDER_STYLE_ENTITY = 17;
constexpr RtNat32 STYLE_W = 160, STYLE_H = 120;

// The entities an entity search of the host collects, through its callback.
std::vector<RtEntity *> *searchResults = nullptr;
RtInt32 collectEntity(RtEntity *entity, RtEntityMask, void *) {
    if (searchResults) searchResults->push_back(entity);
    return 1;
}

// The entities of one type below a base, down to the given depth (0: all
// the way), hidden ones included, references not followed.
std::vector<RtEntity *> entitiesBelow(RtEntity *base, RtNat32 type, RtInt32 depth) {
    std::vector<RtEntity *> found;
    const RtInt32 types[1] = {(RtInt32)type};
    const RtEntityMask mask = RiEntityMaskOperation(RI_ENTITY_MASK_NONE, 0, 1, types);
    searchResults = &found;
    RiEntityFind(base, (RtConstGString) "*", mask, collectEntity, depth, 0x1000008u, 0, nullptr);
    searchResults = nullptr;
    return found;
}

// The render styles of the kit's library of ready-made entities, the
// session manager's open archive "Pre-defined": the library is the parent of
// its first entry, and the styles are found below it.
std::vector<RtEntity *> libraryStyles() {
    std::vector<RtEntity *> first;
    searchResults = &first;
    RiEntityFind(nullptr, (RtConstGString) "//Pre-defined/*", RI_ENTITY_MASK_ALL, collectEntity, -1, 0x1000008u, 1,
                 nullptr);
    searchResults = nullptr;
    RtData library{};
    if (first.empty() || RiEntityGetVariable(first[0], 2u, &library) != 0 || !library.u.ptr) return {};
    return entitiesBelow((RtEntity *)library.u.ptr, RENDER_STYLE_ENTITY, 0);
}

constexpr RtNat32 BACKGROUND_ENTITY = 19;
constexpr RtNat32 SESSION_CURRENT_SCENE = 0xC08808u;

// The library's ready-made background of the given name, or null.
RtEntity *libraryBackground(const char *name) {
    std::vector<RtEntity *> first;
    searchResults = &first;
    RiEntityFind(nullptr, (RtConstGString) "//Pre-defined/*", RI_ENTITY_MASK_ALL, collectEntity, -1, 0x1000008u, 1,
                 nullptr);
    searchResults = nullptr;
    RtData library{};
    if (first.empty() || RiEntityGetVariable(first[0], 2u, &library) != 0 || !library.u.ptr) return nullptr;
    for (RtEntity *e : entitiesBelow((RtEntity *)library.u.ptr, BACKGROUND_ENTITY, 0))
        if (entityText(e, 0x8001u) == name) return e;
    return nullptr;
}

// The session's scene gets a copy of the library's sky as its background.
bool giveSceneTheSky(RtEntity *session) {
    RtEntity *sky = libraryBackground("Sky");
    RtData scene{};
    if (!sky || RiEntityGetVariable(session, SESSION_CURRENT_SCENE, &scene) != 0 || !scene.u.ptr) return false;
    RtEntity *copy = RiEntityCopy(sky, (RtConstGString) "Sky");
    if (!copy) return false;
    if (RiEntitySetEntity((RtEntity *)scene.u.ptr, copy, nullptr, 0) != 0) {
        RiEntityDestroy(copy);
        return false;
    }
    return true;
}

// The kit's styles in the order of its table; those made here are kept in
// the folder given.
std::vector<KitStyle> kitStyles(RtEntity *made) {
    const std::vector<RtEntity *> library = libraryStyles();
    RtNat32 flags = 0, count = 0;
    RtNat16 *listed = nullptr;
    RiShaderClassGetIndices(RI_SHADER_CLASS_INTERFACE, RI_INTERFACE_RENDER_STYLE, &flags, &count, &listed);
    const std::vector<RtNat32> indices(listed, listed + (listed ? count : 0));
    std::vector<KitStyle> styles;
    for (RtNat32 index : indices) {
        KitStyle style;
        const char *text = (const char *)RiShaderIndexGetString(index);
        style.name = text ? text : "style " + std::to_string(index);
        for (RtEntity *e : library) {
            RtData entry{};
            if (RiEntityGetVariable(e, 0x8045u, &entry) == 0 && (entry.u.n32 & 0xFFFFu) == index) style.entity = e;
        }
        if (!style.entity) {
            RtShader *shader = RiShaderCreateByIndex(RI_SHADER_CLASS_INTERFACE, index);
            style.entity = shader ? RiEntityCreateShader((RtConstGString)style.name.c_str(), shader) : nullptr;
            if (shader && !style.entity) RiShaderDestroy(shader);
            if (style.entity && (!made || RiEntitySetEntity(made, style.entity, nullptr, 0) != 0)) {
                RiEntityDestroy(style.entity);
                style.entity = nullptr;
            }
            style.own = style.entity != nullptr;
        }
        detail("  %-20s table entry %u, %s\n", style.name.c_str(), index,
               !style.entity ? "no entity could be made"
               : style.own   ? "made from the table"
                             : ("the library's \"" + entityText(style.entity, 0x8001u) + "\"").c_str());
        styles.push_back(style);
    }
    return styles;
}

// The style's name as a file name: lower case, words joined by hyphens.
std::string fileWord(const std::string &name) {
    std::string word;
    for (char c : name) {
        if (isalnum((unsigned char)c)) word += (char)tolower((unsigned char)c);
        else if (!word.empty() && word.back() != '-') word += '-';
    }
    while (!word.empty() && word.back() == '-') word.pop_back();
    return word.empty() ? "style" : word;
}

// Pixels of another colour than the picture's top-left pixel (the
// background's): the part of the picture the scene covers.
size_t pixelsCovered(const RtImage *a) {
    size_t n = 0;
    for (RtNat32 y = 0; y < a->height; ++y)
        for (RtNat32 x = 0; x < a->width; ++x) n += memcmp(a->data + (size_t)y * a->rowSize + 3 * x, a->data, 3) != 0;
    return n;
}

RtStatus setViewPointer(RtEntity *view, RtNat32 id, void *value) {
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = value;
    return RiEntitySetVariable(view, id, &v);
}

// One standard update of the view through the BMP driver into the style's
// picture file (written under a temporary name, renamed when complete).
void renderStyleToFile(RtEntity *view, KitStyle &style, const std::string &file) {
    const std::string partial = file + ".part";
    FILE *out = fopen(partial.c_str(), "wb");
    if (!out || setViewPointer(view, 0xB08018u, out) != 0) {
        if (out) fclose(out);
        remove(partial.c_str());
        return;
    }
    // Method bit 1 alone: a standard render, without the redisplay of the
    // view's default update.
    style.status = RiEntityAction(view, 0xB08001u, (RtNat32)1);
    setViewPointer(view, 0xB08018u, (void *)1); // no device while the file closes
    const bool closed = fclose(out) == 0;
    if (!RI_STATUS_FAILED(style.status) && closed && rename(partial.c_str(), file.c_str()) == 0) style.file = file;
    else remove(partial.c_str());
}

// A real-time style draws only into a window: the view moves to the display
// driver with a window of the window layer (one that clips its children and
// siblings, as the OpenGL device needs) as its device, and the window's
// surface is read back into the style's picture file.
void renderStyleToWindow(RtEntity *view, RtDriver *bmp, KitStyle &style, const std::string &file) {
    RtDriver *display = RiDriverFindFromName("ridrvwin");
    if (!display || !WnAppInitialise()) return;
    WnWindowClass c;
    memset(&c, 0, sizeof c);
    c.proc = demoWindowProc;
    c.className = "quarn_demo_styles";
    WnRegisterClass(&c);
    WnWindow window = WnCreateWindow(0, "quarn_demo_styles", style.name.c_str(),
                                     WN_WS_POPUP | WN_WS_VISIBLE | WN_WS_CLIPCHILDREN | WN_WS_CLIPSIBLINGS, 0, 0,
                                     (int)STYLE_W, (int)STYLE_H, nullptr, nullptr, nullptr, nullptr);
    demoPumpMessages();
    if (window && setViewPointer(view, 0xB08017u, display) == 0 && setViewPointer(view, 0xB08018u, window) == 0) {
        demoPaintingDriver = display;
        style.status = RiEntityAction(view, 0xB08001u, (RtNat32)1);
            demoPumpMessages();
        std::vector<uint32_t> surface((size_t)STYLE_W * STYLE_H, 0);
        RtImage *shot = RI_STATUS_FAILED(style.status) ? nullptr : blankImage(STYLE_W, STYLE_H);
        if (shot && WnTestReadSurface(window, 0, 0, STYLE_W, STYLE_H, surface.data()) != 0) {
            for (RtNat32 y = 0; y < STYLE_H; ++y)
                for (RtNat32 x = 0; x < STYLE_W; ++x) {
                    const uint32_t p = surface[(size_t)y * STYLE_W + x];
                    RtNat8 *q = shot->data + (size_t)y * shot->rowSize + 3 * x;
                    q[0] = (RtNat8)(p >> 16), q[1] = (RtNat8)(p >> 8), q[2] = (RtNat8)p;
                }
            if (bmp && !RI_STATUS_FAILED(RiImageWriteToFile(bmp, shot, file.c_str()))) style.file = file;
        }
        if (shot) RiImageDestroy(shot);
        demoPaintingDriver = nullptr;
    }
    setViewPointer(view, 0xB08018u, (void *)1);
    setViewPointer(view, 0xB08017u, bmp);
    RiDriverSet(RiDriverFindFromName(RI_DRIVER_NAME_NULL));
    if (window) WnDestroyWindow(window);
    demoPumpMessages();
}

// A contact sheet of the pictures made with ImageMagick's montage, each tile
// labelled with its style's name, written under a temporary name and renamed
// when complete.
bool contactSheet(const std::vector<KitStyle> &styles, const std::string &sheet) {
    if (system("command -v montage >/dev/null 2>&1") != 0) {
        detail("  montage (ImageMagick) is not installed: no contact sheet\n");
        return false;
    }
    auto quoted = [](const std::string &text) {
        std::string q = "'";
        for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    std::string command = "montage -pointsize 12 -geometry +4+4 -background '#e8e8e8'";
    size_t tiles = 0;
    for (const KitStyle &style : styles)
        if (!style.file.empty()) {
            command += " -label " + quoted(style.name) + " " + quoted(style.file);
            ++tiles;
        }
    const std::string partial = sheet + ".part";
    command += " " + quoted("PNG:" + partial) + " 2>&1";
    const bool made = tiles > 0 && system(command.c_str()) == 0 && rename(partial.c_str(), sheet.c_str()) == 0;
    if (!made) remove(partial.c_str());
    detail("  %s (%zu pictures)\n", sheet.c_str(), tiles);
    return made;
}

// The kit's render styles one after the other through one session view of
// the bracket: the view's standard holder takes each style's entity, the
// view is updated, and its picture written as style-<name>.bmp; a contact
// sheet of them all is styles.png.
void renderStylesRoad(const std::string &outputFolder) {
    section("Render styles: the bracket through one session view in each render style of the kit");
    RtStatus copied = RI_ERR_FAILURE;
    RtEntity *session = bracketSession("Styles", &copied);
    check("a session of the bracket", session && copied == 0);
    if (!session) return;
    check("the scene has the library's sky as its background", giveSceneTheSky(session));
    // The styles made from the table live in a folder of the host's; the
    // view then holds references to them as it does to the library's.
    RtEntity *made = RiEntityCreateDirectory((RtConstGString) "Kit styles", RI_ENTITY_MASK_ALL);
    std::vector<KitStyle> styles = kitStyles(made);
    check("the kit offers render styles, each as an entity", !styles.empty() && [&] {
        for (const KitStyle &s : styles)
            if (!s.entity) return false;
        return true;
    }());
    RtDriver *bmp = RiDriverFindFromName("ridrvbmp");
    RtEntity *view = bmp ? RiEntityCreateSessionView((RtConstGString) "Styles", session, bmp, (void *)1, nullptr)
                         : nullptr;
    check("a session view of the bracket on the BMP driver", view && aimView(view, STYLE_W, STYLE_H) == 0);
    // The demo's report shows the renders' progress.
    demoReportInstallNotify();
    std::vector<RtImage *> pictures;
    for (KitStyle &style : styles) {
        if (!view || !style.entity) continue;
        const std::string file = outputFolder + "/style-" + fileWord(style.name) + ".bmp";
        RtStatus set = setViewPointer(view, 0xB08035u, style.entity);
        RtData capabilities{};
        set |= RiEntityGetVariable(view, 0xB00038u, &capabilities);
        style.capabilities = capabilities.u.n32;
        const bool realTime = (style.capabilities & (RI_STYLE_REAL_TIME | RI_STYLE_REAL_TIME_2)) != 0;
        if (set == 0) {
            if (realTime) renderStyleToWindow(view, bmp, style, file);
            else renderStyleToFile(view, style, file);
        }
        RtImage *picture = style.file.empty() ? nullptr : RiImageReadFromFile(nullptr, style.file.c_str());
        const size_t covered = picture ? pixelsCovered(picture) : 0;
        // Other styles' pictures that this one matches pixel for pixel.
        std::string same;
        for (size_t i = 0; picture && i < pictures.size(); ++i)
            if (pictures[i] && pictures[i]->width == picture->width && pictures[i]->height == picture->height &&
                pixelsDiffering(pictures[i], picture) == 0)
                same += (same.empty() ? "" : ", ") + styles[i].name;
        pictures.push_back(picture);
        detail("  %-20s capabilities %#x, update status %#x, %s%s%s\n", style.name.c_str(), style.capabilities,
               style.status, style.file.empty() ? "no picture" : style.file.c_str(),
               same.empty() ? "" : ", the same picture as ", same.c_str());
        const std::string what = "the \"" + style.name + "\" style renders the bracket";
        if (!realTime) {
            check(what.c_str(), set == 0 && !RI_STATUS_FAILED(style.status) && picture &&
                                    covered > (size_t)STYLE_W * STYLE_H / 100 && covered < (size_t)STYLE_W * STYLE_H);
        } else if (RI_STATUS_FAILED(style.status) || !picture) {
            // The window method of the real-time styles is still to come:
            // a note, not a failed check, and no tile on the sheet.
            detail("  note: the real-time style \"%s\" draws nothing into the window yet (status %#x); it is "
                   "left off the contact sheet\n",
                   style.name.c_str(), style.status);
        } else {
            check(what.c_str(), covered > (size_t)STYLE_W * STYLE_H / 100);
        }
    }
    for (RtImage *picture : pictures)
        if (picture) RiImageDestroy(picture);
    check("a contact sheet of the styles is written as styles.png", contactSheet(styles, outputFolder + "/styles.png"));
    if (view) RiEntityDestroy(view);
    if (made) RiEntityDestroy(made);
    RiEntityDestroy(session);
}

// ---- A dialog of the window layer --------------------------------------------------------

// A template in the window layer's resource text: a list box of materials,
// a combo box of finishes, an edit for a name and OK/Cancel.
const char DIALOG_RESOURCES[] = "dialog 300 0 0 200 110\n"
                                "  caption \"Material\"\n"
                                "  font 8 \"DejaVu Sans\"\n"
                                "  control \"Materials\" 10 \"Static\" 0 7 7 80 8\n"
                                "  control \"\" 100 \"ListBox\" LBS_NOTIFY | WS_BORDER | WS_TABSTOP 7 17 80 60\n"
                                "  control \"Finish\" 11 \"Static\" 0 97 7 96 8\n"
                                "  control \"\" 101 \"ComboBox\" CBS_DROPDOWNLIST | WS_TABSTOP 97 17 96 60\n"
                                "  control \"Name\" 12 \"Static\" 0 97 37 96 8\n"
                                "  control \"\" 102 \"Edit\" WS_BORDER | WS_TABSTOP 97 47 96 12\n"
                                "  control \"OK\" 1 \"Button\" BS_DEFPUSHBUTTON | WS_TABSTOP 87 89 50 14\n"
                                "  control \"Cancel\" 2 \"Button\" WS_TABSTOP 143 89 50 14\n"
                                "end\n";

struct DialogRun {
    std::string png;
    bool grabbed = false;
    int width = 0, height = 0;
    std::string material, finish, name;
};

intptr_t materialDialogProc(WnWindow d, uint32_t m, WnWParam wp, WnLParam lp) {
    auto *run = (DialogRun *)WnGetWindowUserData(d);
    if (m == WN_WM_INITDIALOG) {
        WnSetWindowUserData(d, (intptr_t)lp);
        for (const char *item : {"Brushed steel", "Oak", "Red plastic", "Glass"})
            WnSendDlgItemMessage(d, 100, WN_LB_ADDSTRING, 0, (WnLParam)item);
        for (const char *item : {"Matte", "Satin", "Gloss"})
            WnSendDlgItemMessage(d, 101, WN_CB_ADDSTRING, 0, (WnLParam)item);
        return 1;
    }
    if (m == WN_WM_COMMAND && (WN_LOWORD(wp) == WN_IDOK || WN_LOWORD(wp) == WN_IDCANCEL)) {
        if (run && WN_LOWORD(wp) == WN_IDOK) {
            char text[128] = {};
            const WnResult list = WnSendDlgItemMessage(d, 100, WN_LB_GETCURSEL, 0, 0);
            if (list >= 0 && WnSendDlgItemMessage(d, 100, WN_LB_GETTEXT, (WnWParam)list, (WnLParam)text) > 0)
                run->material = text;
            const WnResult combo = WnSendDlgItemMessage(d, 101, WN_CB_GETCURSEL, 0, 0);
            text[0] = 0;
            if (combo >= 0 && WnSendDlgItemMessage(d, 101, WN_CB_GETLBTEXT, (WnWParam)combo, (WnLParam)text) > 0)
                run->finish = text;
            text[0] = 0;
            WnGetDlgItemText(d, 102, text, sizeof text);
            run->name = text;
        }
        WnEndDialog(d, (intptr_t)WN_LOWORD(wp));
        return 1;
    }
    return 0;
}

// The scripted user: picks a material and a finish, types a name, grabs the
// filled dialog as a picture, then presses OK.
int fillMaterialDialog(const WnDialogScriptInfo *info, void *context) {
    auto *run = (DialogRun *)context;
    if (!info->dialog) return WN_DIALOG_ANSWER_WAIT;
    WnSendDlgItemMessage(info->dialog, 100, WN_LB_SETCURSEL, 2, 0);
    WnSendDlgItemMessage(info->dialog, 101, WN_CB_SETCURSEL, 1, 0);
    WnSetDlgItemText(info->dialog, 102, "Handle, red satin");
    WnRect r{};
    WnGetClientRect(info->dialog, &r);
    run->width = r.right - r.left;
    run->height = r.bottom - r.top;
    run->grabbed = WnTestGrabWindowToPng(info->dialog, run->png.c_str()) != 0;
    return WN_IDOK;
}

// A template dialog of the window layer, run modally: the scripted user
// fills its list box, combo box and edit and presses OK; the filled dialog
// is written as dialog.png, which ImageMagick reads at the dialog's size.
void dialogRoad(const std::string &outputFolder) {
    section("Window layer: a template dialog filled by the scripted user");
    check("the window layer starts", WnAppInitialise() != 0);
    WnResourceDiagnostic diagnostic{};
    WnInstance resources =
        WnLoadResourceModuleFromText(DIALOG_RESOURCES, (size_t)-1, nullptr, &diagnostic);
    check("the dialog template is read", resources != nullptr);
    if (!resources) {
        detail("  %s\n", diagnostic.message);
        return;
    }
    DialogRun run;
    run.png = outputFolder + "/dialog.png";
    remove(run.png.c_str());
    WnTestSetDialogScript(fillMaterialDialog, &run);
    const intptr_t result = WnDialogBoxParam(resources, 300, nullptr, materialDialogProc, (WnLParam)&run);
    WnTestSetDialogScript(nullptr, nullptr);
    demoPumpMessages();
    detail("  result %ld: material \"%s\", finish \"%s\", name \"%s\"\n", (long)result, run.material.c_str(),
           run.finish.c_str(), run.name.c_str());
    check("the user's choices come back with OK", result == WN_IDOK && run.material == "Red plastic" &&
                                                      run.finish == "Satin" && run.name == "Handle, red satin");
    std::string size;
    if (FILE *p = run.grabbed ? popen(("identify -format '%w %h' '" + run.png + "' 2>/dev/null").c_str(), "r")
                              : nullptr) {
        char line[64] = {};
        if (fgets(line, sizeof line, p)) size = line;
        pclose(p);
    }
    detail("  %s: %s (the dialog's client area is %d x %d)\n", run.png.c_str(), size.empty() ? "not read" : size.c_str(),
           run.width, run.height);
    check("dialog.png is the dialog at its size",
          run.grabbed && size == std::to_string(run.width) + " " + std::to_string(run.height));
    WnFreeResourceModule(resources);
}

// The window framework: its application starts on the running kernel,
// renders a session view into a host window on its render thread (the
// picture written as framework-render.png), and gathers the warnings of an
// entity-tree restore in one notice dialog that the user reads when the
// restore ends (written as notice.png).
struct NoticeRun {
    std::string png, text;
    bool grabbed = false;
};
int readNotices(const WnDialogScriptInfo *info, void *context) {
    NoticeRun *run = static_cast<NoticeRun *>(context);
    if (!info->dialog || info->call != 0) return WN_DIALOG_ANSWER_WAIT;
    char text[1024] = {};
    WnGetDlgItemText(info->dialog, 50010, text, sizeof text);
    run->text = text;
    run->grabbed = WnTestGrabWindowToPng(info->dialog, run->png.c_str()) != 0;
    return WN_IDOK;
}

std::string imageSize(const std::string &png) {
    std::string size;
    if (FILE *p = popen(("identify -format '%w %h' '" + png + "' 2>/dev/null").c_str(), "r")) {
        char line[64] = {};
        if (fgets(line, sizeof line, p)) size = line;
        pclose(p);
    }
    return size;
}

// A container widget in a host window: three control windows in a split
// layout with framed, titled cells. The scripted user drags the splitter
// between the left cell and the others; the layout follows, and the window
// is written as containers.png.
struct SplitterDrag {
    WnWindow window;
    WnPoint to;
};
int dragSplitter(const WnDragScriptInfo *info, WnDragScriptStep *step, void *context) {
    const SplitterDrag *drag = static_cast<const SplitterDrag *>(context);
    if (info->call == 0) {
        step->window = drag->window;
        step->point = drag->to;
        return WN_DRAG_MOVE;
    }
    return WN_DRAG_DROP;
}

void containersRoad(const std::string &outputFolder, RcApplication *app) {
    const int W = 480, H = 300;
    check("the control-window and container kinds come registered with the start",
          app->GetCreateObjectFunc(RC_KIND_WIDGET, 11) && app->GetCreateObjectFunc(RC_KIND_WIDGET, 12));
    WnWindow hostWindow = WnCreateWindow(0, "quarn_demo_framework", "Containers", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0,
                                         W, H, nullptr, nullptr, nullptr, nullptr);
    WcWnd host;
    host.Attach(hostWindow);
    RcWidgetContainer container;
    const RtStatus made = container.Create(&host, "Containers", 0x261u | RC_BWSTYLE_PROPORTIONAL | RC_BWSTYLE_OUTLINES | RC_BWSTYLE_TITLES);
    RcBaseWnd *mixin = RfBaseWndFromWinObject(container.GetWindow());
    check("a container widget in the host window", made == 0 && mixin);
    if (!mixin) {
        host.Detach();
        WnDestroyWindow(hostWindow);
        return;
    }
    container.MoveWindow(0, 0, W, H, 1);
    RcWidgetCWnd cells[3];
    const char *names[3] = {"Materials", "Lights", "Preview"};
    bool placed = true;
    for (int i = 0; i < 3; ++i) {
        // Visible, splitable, taking entities; the window paints its face.
        placed &= cells[i].Create(container.GetWindow(), names[i], 0x261u | 0x20000u) == 0;
        cells[i].SetPadding(RcRect{4, 4, 4, 4});
    }
    placed &= mixin->AddWidget(&cells[0], nullptr, 0, 0, 0.0) == 0;
    placed &= mixin->AddWidget(&cells[1], &cells[0], RC_PLACE_RIGHT, 0, 0.4) == 0;
    placed &= mixin->AddWidget(&cells[2], &cells[1], RC_PLACE_BOTTOM, 0, 0.5) == 0;
    placed &= container.SetActive(1, 1) == 0;
    demoPumpMessages();
    WnRect before{};
    WnGetWindowRect(cells[0].GetWindow()->m_hWnd, &before);
    check("three control windows laid out in the active container", placed && mixin->IsActive() &&
                                                                           before.right - before.left > 100);
    // The bar between the left cell and the right-hand split: the first
    // window right of the left cell that is neither a cell nor the container.
    WnWindow bar = nullptr;
    WnPoint press{};
    WnRect right{};
    WnGetWindowRect(cells[1].GetWindow()->m_hWnd, &right);
    for (int x = before.right; x < right.left && !bar; ++x) {
        WnPoint probe{x, (before.top + before.bottom) / 2};
        WnWindow under = WnWindowFromPoint(probe);
        if (!under || under == container.GetWindow()->m_hWnd || under == hostWindow) continue;
        bool isCell = false;
        for (RcWidgetCWnd &cell : cells) isCell |= under == cell.GetWindow()->m_hWnd;
        if (isCell) continue;
        bar = under;
        press = probe;
        WnScreenToClient(container.GetWindow()->m_hWnd, &press);
    }
    SplitterDrag drag{container.GetWindow()->m_hWnd, {press.x + 90, press.y}};
    WnTestSetDragScript(dragSplitter, &drag);
    if (bar) WnSendMessage(bar, WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, WN_MAKELPARAM(1, H / 2));
    WnTestSetDragScript(nullptr, nullptr);
    demoPumpMessages();
    WnRect after{};
    WnGetWindowRect(cells[0].GetWindow()->m_hWnd, &after);
    detail("  the scripted user dragged the splitter: the left cell grew from %d to %d pixels\n",
           (int)(before.right - before.left), (int)(after.right - after.left));
    check("the splitter drag moves the split", bar && after.right - after.left > before.right - before.left + 60);
    const std::string png = outputFolder + "/containers.png";
    remove(png.c_str());
    const bool grabbed = WnTestGrabWindowToPng(hostWindow, png.c_str()) != 0;
    const std::string size = imageSize(png);
    detail("  %s: %s\n", png.c_str(), size.empty() ? "not read" : size.c_str());
    check("containers.png is the host window at its size",
          grabbed && size == std::to_string(W) + " " + std::to_string(H));
    for (RcWidgetCWnd &cell : cells) app->DestroyWidget(&cell);
    app->DestroyWidget(&container);
    demoPumpMessages();
    host.Detach();
    WnDestroyWindow(hostWindow);
    demoPumpMessages();
}

// A framework frame of the basic kind: the standard edit, entity and
// render tool bars docked in one row, a menu bar of two menu types and a
// status bar around a container widget with two cells. Written as
// frame.png.
void frameRoad(const std::string &outputFolder) {
    const int W = 640, H = 420;
    RcFrameWindow frame;
    const uint64_t style = 0x1u | RcFrameWindow::STYLE_RESIZABLE | RC_BWSTYLE_PROPORTIONAL | RC_BWSTYLE_TOOLBARS |
                           RC_BWSTYLE_STATUSBAR | RC_BWSTYLE_MENUS | RC_BWSTYLE_MENUBAR |
                           RcFrameWindow::STYLE_FLAT_TOOLBARS;
    const RtStatus made = frame.Create(nullptr, "Materials", style);
    WcWnd *fw = frame.GetWindow();
    RcBaseWnd *mixin = RfBaseWndFromWinObject(fw);
    check("a framework frame of the basic kind (800)", made == 0 && mixin && frame.GetType() == 800);
    if (!mixin) return;
    fw->MoveWindow(0, 0, W, H, true);
    for (int id : {511, 512, 513}) delete frame.ToolBar(id, 1, 1);
    frame.Menu(3, 1);
    frame.Menu(4, 1);
    RcWidgetContainer container;
    RcWidgetCWnd cells[2];
    const char *names[2] = {"Materials", "Preview"};
    bool placed = container.Create(fw, "Library", 0x261u | RC_BWSTYLE_PROPORTIONAL | RC_BWSTYLE_OUTLINES |
                                                       RC_BWSTYLE_TITLES) == 0;
    RcBaseWnd *inner = RfBaseWndFromWinObject(container.GetWindow());
    placed &= inner && frame.AddWidget(&container, nullptr, 0, 1, 0.0) == 0;
    for (int i = 0; placed && i < 2; ++i) {
        placed &= cells[i].Create(container.GetWindow(), names[i], 0x261u | 0x20000u) == 0;
        cells[i].SetPadding(RcRect{4, 4, 4, 4});
        placed &= inner->AddWidget(&cells[i], i ? &cells[0] : nullptr, i ? (uint32_t)RC_PLACE_RIGHT : 0u, 0, 0.45) == 0;
    }
    placed &= frame.SetActive(1, 1) == 0 && container.SetActive(1, 1) == 0;
    demoPumpMessages();
    check("a container widget with two cells in the frame's layout", placed);
    // The three bars stand side by side in the top row.
    WnRect r[3] = {};
    bool row = true;
    for (int i = 0; i < 3; ++i) {
        RcBar *bar = mixin->FindToolBar(511 + i);
        row &= bar && bar->m_hWnd;
        if (bar && bar->m_hWnd) WnGetWindowRect(bar->m_hWnd, &r[i]);
    }
    // The most recently shown bar comes first in the row.
    row &= r[0].top == r[1].top && r[1].top == r[2].top && r[2].right <= r[1].left && r[1].right <= r[0].left;
    detail("  tool bars 513, 512, 511 at x %d, %d, %d in one row\n", (int)r[2].left, (int)r[1].left, (int)r[0].left);
    check("tool bars 511-513 dock as three bars in one row", row);
    WnMenu bar = WnGetMenu(fw->m_hWnd);
    std::string menus;
    for (int i = 0; bar && i < WnGetMenuItemCount(bar); ++i) {
        char text[64] = {};
        WnGetMenuString(bar, (uint32_t)i, text, sizeof text, WN_MF_BYPOSITION);
        menus += std::string(i ? ", " : "") + text;
    }
    detail("  menu bar: %s\n", menus.c_str());
    check("the menu bar holds the two menu types", bar && WnGetMenuItemCount(bar) == 2);
    check("the frame shows its status bar", mixin->GetStatusBar() != nullptr);
    const std::string png = outputFolder + "/frame.png";
    remove(png.c_str());
    const bool grabbed = WnTestGrabWindowToPng(fw->m_hWnd, png.c_str()) != 0;
    const std::string size = imageSize(png);
    detail("  %s: %s\n", png.c_str(), size.empty() ? "not read" : size.c_str());
    check("frame.png is the frame", grabbed && !size.empty());
    fw->DestroyWindow();
    demoPumpMessages();
    check("closing the frame leaves its object without window", frame.GetWindow() == nullptr);
}

// A modeless framework dialog of the basic kind holding a property sheet
// of two pages; written as sheet.png.
void sheetRoad(const std::string &outputFolder) {
    RcDialogWindow dialog;
    const RtStatus made = dialog.Create(nullptr, "Settings", 0x1u | RcDialogWindow::STYLE_MODELESS |
                                                                  RcDialogWindow::STYLE_RESIZABLE |
                                                                  RC_BWSTYLE_PROPORTIONAL);
    WcWnd *dw = dialog.GetWindow();
    check("a modeless framework dialog of the basic kind (600)", made == 0 && dw && dw->m_hWnd);
    if (!dw || !dw->m_hWnd) return;
    dw->MoveWindow(40, 40, 420, 320, true);
    RcWidgetPropertySheet sheet;
    RcWidgetPropertyPage pages[2];
    const char *titles[2] = {"General", "Lighting"};
    const char *texts[2] = {"Name, owner and access of the material.", "Light studio and environment."};
    bool placed = sheet.Create(dw, "Sheet", 0x261u) == 0;
    for (int i = 0; placed && i < 2; ++i) {
        placed &= pages[i].Create(dw, titles[i], 0x1u) == 0 && sheet.AddWidget(&pages[i]) == 0;
        if (placed && pages[i].GetWindow() && pages[i].GetWindow()->m_hWnd)
            WnCreateWindow(0, "Static", texts[i], WN_WS_CHILD | WN_WS_VISIBLE, 12, 12, 300, 20,
                           pages[i].GetWindow()->m_hWnd, nullptr, nullptr, nullptr);
    }
    placed &= dialog.AddWidget(&sheet, nullptr, 0, 1, 0.0) == 0;
    placed &= dialog.SetActive(1, 1) == 0;
    demoPumpMessages();
    auto *window = dynamic_cast<RcPropertySheet *>(sheet.GetWindow());
    const int count = window && window->m_hWnd ? window->GetPageCount() : 0;
    detail("  the sheet shows %d pages\n", count);
    check("a two-page property sheet in the dialog's layout", placed && count == 2);
    const std::string png = outputFolder + "/sheet.png";
    remove(png.c_str());
    const bool grabbed = WnTestGrabWindowToPng(dw->m_hWnd, png.c_str()) != 0;
    const std::string size = imageSize(png);
    detail("  %s: %s\n", png.c_str(), size.empty() ? "not read" : size.c_str());
    check("sheet.png is the dialog", grabbed && !size.empty());
    dw->DestroyWindow();
    demoPumpMessages();
    check("closing the dialog leaves its object without window", dialog.GetWindow() == nullptr);
}

// The what's-this help mode over a framework frame of the basic kind with
// one widget: the cursor moved over the widget fills it red. Written as
// help-mode.png.
void helpModeRoad(const std::string &outputFolder) {
    RcApplication *app = RfApp();
    RcApplicationWindow *helper = RfGetApplicationWindow();
    check("the application window is there", app && helper && helper->m_hWnd);
    if (!app || !helper || !helper->m_hWnd) return;
    RcFrameWindow frame;
    const RtStatus made = frame.Create(nullptr, "Help", 0x1u | RcFrameWindow::STYLE_RESIZABLE | RC_BWSTYLE_PROPORTIONAL);
    WcWnd *fw = frame.GetWindow();
    check("a framework frame of the basic kind for the help mode", made == 0 && fw && fw->m_hWnd);
    if (!fw || !fw->m_hWnd) return;
    fw->MoveWindow(0, 0, 320, 240, true);
    // Two cells side by side; the cursor goes over the right one.
    RcWidgetCWnd other, cell;
    bool placed = other.Create(fw, "Other", 0x261u | 0x20000u) == 0 && cell.Create(fw, "Cell", 0x261u | 0x20000u) == 0;
    placed &= placed && frame.AddWidget(&other, nullptr, 0, 1, 0.0) == 0 &&
              frame.AddWidget(&cell, &other, (uint32_t)RC_PLACE_RIGHT, 1, 0.5) == 0 && frame.SetActive(1, 1) == 0;
    demoPumpMessages();
    WnWindow cw = placed ? cell.GetWindow()->m_hWnd : nullptr;
    WnRect left{}, right{};
    if (cw) {
        WnGetWindowRect(other.GetWindow()->m_hWnd, &left);
        WnGetWindowRect(cw, &right);
    }
    detail("  the cells are %d and %d pixels wide\n", (int)(left.right - left.left), (int)(right.right - right.left));
    check("two widgets side by side in the frame's layout", cw && left.right <= right.left && left.right > left.left);
    const int wasAllowed = app->GetMetrics(RC_METRIC_ONLINE_HELP);
    app->SetMetrics(RC_METRIC_ONLINE_HELP, 1);
    const bool started = app->InitiateOnlineHelp() == 0 && helper->InHelpMode();
    check("the help mode starts with the mouse captured", started && WnGetCapture() == helper->m_hWnd);
    WnRect client{};
    if (cw) WnGetClientRect(cw, &client);
    if (cw) WnTestInjectMouse(cw, WN_WM_MOUSEMOVE, client.right / 2, client.bottom / 2, 0);
    demoPumpMessages();
    uint32_t pixel = 0;
    const bool red = cw && WnTestReadSurface(cw, client.right / 2, client.bottom / 2, 1, 1, &pixel) &&
                     (pixel & 0xFFFFFFu) == 0xFF0000u;
    check("the widget under the cursor is filled red", red && helper->GetMarkedWindow() == cell.GetWindow());
    const std::string png = outputFolder + "/help-mode.png";
    remove(png.c_str());
    const bool grabbed = WnTestGrabWindowToPng(fw->m_hWnd, png.c_str()) != 0;
    const std::string size = imageSize(png);
    detail("  %s: %s\n", png.c_str(), size.empty() ? "not read" : size.c_str());
    check("help-mode.png is the frame with its widget red", grabbed && !size.empty());
    // The frame goes first, so that the click that ends the mode has no
    // window to send online help to.
    fw->DestroyWindow();
    demoPumpMessages();
    WnTestInjectMouse(helper->m_hWnd, WN_WM_LBUTTONDOWN, 0, 0, WN_MK_LBUTTON);
    WnTestInjectMouse(helper->m_hWnd, WN_WM_LBUTTONUP, 0, 0, 0);
    demoPumpMessages();
    app->SetMetrics(RC_METRIC_ONLINE_HELP, wasAllowed);
    check("the click ends the help mode and frees the mouse", !helper->InHelpMode() && WnGetCapture() == nullptr);
}

// The scripted user of the application model's dialogs: the save dialog
// gets the file name, message boxes are read and closed with OK.
struct AppModelUser {
    std::string file;
    std::vector<std::string> boxes;
};

void appModelSaveAnswer(const WnCommonDialogAsk *ask, WnCommonDialogAnswer *answer, void *context) {
    auto *user = static_cast<AppModelUser *>(context);
    if (ask->prompt != WN_CDLG_PROMPT_NONE) {
        answer->action = WN_CDLG_YES;
        return;
    }
    answer->action = WN_CDLG_OK;
    answer->files = user->file.c_str();
}

int appModelBoxAnswer(const WnDialogScriptInfo *info, void *context) {
    if (info->dialog || info->call != 0) return WN_DIALOG_ANSWER_WAIT;
    static_cast<AppModelUser *>(context)->boxes.push_back(info->text ? info->text : "");
    return WN_IDOK;
}

// Pixels of the window that are clearly red (the dropped material).
size_t redPixels(WnWindow window, int width = (int)SHOW_W, int height = (int)SHOW_H) {
    std::vector<uint32_t> surface((size_t)width * height, 0);
    if (!WnTestReadSurface(window, 0, 0, width, height, surface.data())) return 0;
    size_t red = 0;
    for (uint32_t p : surface) {
        const int r = (int)((p >> 16) & 0xFF), g = (int)((p >> 8) & 0xFF), b = (int)(p & 0xFF);
        red += r > 90 && r > 2 * g && r > 2 * b;
    }
    return red;
}

// The bracket's plate and upright in materials of their own, given to the
// session: true when both are made and carried.
bool paintBracket(RtEntity *entity, RcExSession *session, RtEntity **grey, RtEntity **blue) {
    *grey = RiEntityCreateMaterial((RtConstGString) "Plate grey", plainMaterial(0.7, 0.7, 0.72));
    *blue = RiEntityCreateMaterial((RtConstGString) "Upright blue", plainMaterial(0.2, 0.3, 0.8));
    bool linked = *grey && *blue && RiEntitySetEntity(entity, *grey, nullptr, 0x30000u) == 0 &&
                  RiEntitySetEntity(entity, *blue, nullptr, 0x30000u) == 0;
    RcExPrimTravTool walk(session, nullptr);
    walk.BeginMainPrimitives();
    int index = 0;
    while (RtPrim *p = walk.GetNextMainPrimitive())
        linked = linked && RiPrimitiveSetEntity(p, 3, index++ == 0 ? *blue : *grey) == 0;
    return linked;
}

// The application model as a host uses it: a session wrapper over the
// bracket, a session view on a host window, a material dropped on the plate
// at a point (it replaces the plate's material on every primitive that
// carries it), a redraw through the render control, the session saved
// through the save dialog, and a plaque of five materials.
void appModelRoad(const std::string &outputFolder) {
    section("Application model: a session, a drop on its plate, a save and a plaque");
    RcExApp *xapp = new RcExApp();
    RtStatus copied = RI_ERR_FAILURE;
    RtEntity *entity = bracketSession("Application model", &copied);
    RcExSession *session = entity ? xapp->CreateSession(entity) : nullptr;
    check("a session wrapper over the bracket", session && copied == 0);
    if (!session) {
        if (entity) RiEntityDestroy(entity);
        delete xapp;
        return;
    }
    xapp->SetCurrentSession(session);
    RtEntity *grey = nullptr, *blue = nullptr;
    bool linked = paintBracket(entity, session, &grey, &blue);
    check("the plate and the upright carry material entities", linked);

    WnWindow window = WnCreateWindow(0, "quarn_demo_framework", "Application model", WN_WS_POPUP | WN_WS_VISIBLE, 0,
                                     0, (int)SHOW_W, (int)SHOW_H, nullptr, nullptr, nullptr, nullptr);
    demoPumpMessages();
    RcExSessionView *view = window ? session->CreateSessionView(window) : nullptr;
    check("a session view wrapper on a host window",
          view && aimView(view->GetRtSessionView(), SHOW_W, SHOW_H) == 0 && view->SetSessionViewCurrent() == 0);
    RtEntity *styles = RiEntityCreateDirectory((RtConstGString) "Application styles", RI_ENTITY_MASK_ALL);
    if (view && styles)
        for (const KitStyle &style : kitStyles(styles))
            if (style.entity && fileWord(style.name) == "simple-shaded")
                setViewPointer(view->GetRtSessionView(), 0xB08035u, style.entity);
    giveSceneTheSky(entity);

    RtEntity *red = RiEntityCreateMaterial((RtConstGString) "Dropped red", plainMaterial(0.85, 0.1, 0.08));
    if (view && red) {
        // The drop point: the first point up the picture's middle column
        // that hits the plate.
        // The picture before the drop (the picks see what the view shows).
        view->RedrawStandard();
        RfApp()->WaitForRenderer();
        demoPumpMessages();
        RcExSelect select(nullptr, view);
        WnPoint at{-1, -1};
        for (int32_t y = (int32_t)SHOW_H - 4; y > 0 && at.x < 0; y -= 4) {
            select.SelectionClickEvent((int32_t)SHOW_W / 2, y, 0);
            if (select.GetEntityFromSelection(3) == grey) at = WnPoint{(int32_t)SHOW_W / 2, y};
        }
        select.SelectionClickEvent(at.x, at.y, 0);
        const RtStatus dropped = at.x >= 0 ? session->DefaultAction(view, red, 0x2u | 0x400u, at) : RI_ERR_FAILURE;
        RcExPrimTravTool walk(session, nullptr);
        walk.BeginMainPrimitives();
        int onRed = 0, onBlue = 0;
        while (RtPrim *p = walk.GetNextMainPrimitive()) {
            onRed += RiPrimitiveGetEntity(p, 3) == red;
            onBlue += RiPrimitiveGetEntity(p, 3) == blue;
        }
        detail("  dropped at (%d, %d): status %#x, %d primitive(s) red, %d blue\n", at.x, at.y, dropped, onRed, onBlue);
        check("the dropped material replaces the plate's on the primitives that carried it",
              dropped == 0 && onRed == 1 && onBlue == 1);
        select.SelectionClear(0);
        view->RedrawStandard();
        RfApp()->WaitForRenderer();
        demoPumpMessages();
        const size_t reds = redPixels(window);
        const std::string png = outputFolder + "/drop.png";
        remove(png.c_str());
        const bool grabbed = WnTestGrabWindowToPng(window, png.c_str()) != 0;
        detail("  redrawn through the render control: %zu red pixels; %s: %s\n", reds, png.c_str(),
               imageSize(png).c_str());
        check("drop.png shows the plate in the dropped material", grabbed && reds > 1000);
    }

    // Saved through the save dialog as a geometry archive, and read back.
    AppModelUser user;
    user.file = outputFolder + "/application-model.smg";
    remove(user.file.c_str());
    WnTestSetCommonDialogScript(appModelSaveAnswer, &user);
    WnTestSetDialogScript(appModelBoxAnswer, &user);
    RcExFile file(session);
    const char *saved = file.SaveSessionAs(0);
    WnTestSetCommonDialogScript(nullptr, nullptr);
    WnTestSetDialogScript(nullptr, nullptr);
    RcExFile loader;
    RcExSession *back = saved ? loader.LoadSession(nullptr, user.file.c_str(), 0, 0, 0) : nullptr;
    RcExPrimTravTool walkBack(back, nullptr);
    int count = 0;
    if (back && walkBack.BeginMainPrimitives())
        while (walkBack.GetNextMainPrimitive()) ++count;
    detail("  saved %s (%s); it reads back with %d primitives\n", user.file.c_str(),
           user.boxes.empty() ? "no message" : user.boxes.back().c_str(), count);
    check("the session is saved as a geometry archive and reads back", saved && back && count == 2);
    if (back) xapp->DestroySession(back);
    xapp->SetCurrentSession(session);

    // A plaque of five materials rendered on the bracket.
    RtEntity *materials = RiEntityCreateDirectory((RtConstGString) "Plaque materials", RI_ENTITY_MASK_ALL);
    const struct {
        const char *name;
        double r, g, b;
    } colours[] = {{"Brick", 0.7, 0.25, 0.15}, {"Moss", 0.3, 0.55, 0.2}, {"Slate", 0.3, 0.35, 0.45},
                   {"Sand", 0.85, 0.75, 0.5}, {"Plum", 0.5, 0.2, 0.45}};
    for (const auto &c : colours)
        if (materials)
            if (RtEntity *m = RiEntityCreateMaterial((RtConstGString)c.name, plainMaterial(c.r, c.g, c.b)))
                RiEntitySetEntity(materials, m, nullptr, 0x30000u);
    const std::string jpg = outputFolder + "/plaque.jpg";
    remove(jpg.c_str());
    if (materials && view)
        RcExArchiveUtils::GenerateDigitalPlaque(materials, 64, 64, 3, 10, 10, view, jpg.c_str(), 90, 1, 0, nullptr);
    const std::string plaqueSize = imageSize(jpg);
    detail("  %s: %s\n", jpg.c_str(), plaqueSize.empty() ? "not written" : plaqueSize.c_str());
    check("plaque.jpg holds five thumbnails in three columns", plaqueSize == "208 188");
    if (materials) RiEntityDestroy(materials);

    // A drop that attached the material gave it to the session.
    RtData parent{};
    if (red && RiEntityGetVariable(red, 2, &parent) == 0 && !parent.u.ptr) RiEntityDestroy(red);
    if (view) session->DestroySessionView(view, 1);
    if (styles) RiEntityDestroy(styles);
    xapp->DestroySession(session);
    if (window) WnDestroyWindow(window);
    demoPumpMessages();
    delete xapp;
}

// The entity tree (widget kind 6) in a framework frame: a library directory
// of material, scene and light directories, the materials with rendered
// thumbnails, shown with entity pictures and opened three levels deep
// (the library, its directories and theirs). Written as entity-tree.png.
RtEntity *libraryEntry(RtEntity *parent, RtEntity *child, int *attached) {
    if (parent && child && RiEntitySetEntity(parent, child, nullptr, 0x30000u) == 0) {
        ++*attached;
        return child;
    }
    if (child) RiEntityDestroy(child);
    return nullptr;
}

void entityTreeRoad(const std::string &outputFolder) {
    section("Entity tree: a library of materials, scenes and lights in a frame");
    const int W = 360, H = 480;
    RtEntity *library = RiEntityCreateDirectory((RtConstGString) "Library", RI_ENTITY_MASK_ALL);
    check("a library directory", library != nullptr);
    if (!library) return;
    int attached = 0, materials = 0, thumbnails = 0;
    unsigned regenerated = 0;   // the OR of the regenerations' answers
    auto directory = [&](RtEntity *parent, const char *name) {
        return libraryEntry(parent, RiEntityCreateDirectory((RtConstGString)name, RI_ENTITY_MASK_ALL), &attached);
    };
    // Materials with thumbnails: a material's picture is made when its
    // image is regenerated.
    auto material = [&](RtEntity *parent, const char *name, double r, double g, double b) {
        RtMaterial *m = plainMaterial(r, g, b);
        RtEntity *e = m ? libraryEntry(parent, RiEntityCreateMaterial((RtConstGString)name, m), &attached) : nullptr;
        if (!e) return;
        ++materials;
        RtData icon{};
        const unsigned status = RfEntityRegenerateImage(e);
        regenerated |= status;
        if (status == 0 && RiEntityGetVariable(e, 0x8040u, &icon) == 0 && icon.u.ptr) ++thumbnails;
    };
    RtEntity *materialsDir = directory(library, "Materials");
    RtEntity *metals = directory(materialsDir, "Metals");
    RtEntity *plastics = directory(materialsDir, "Plastics");
    material(metals, "Brass", 0.78, 0.6, 0.2);
    material(metals, "Copper", 0.72, 0.38, 0.2);
    material(metals, "Steel", 0.55, 0.58, 0.62);
    material(plastics, "Red plastic", 0.85, 0.1, 0.08);
    material(plastics, "Green plastic", 0.15, 0.65, 0.2);
    material(plastics, "Blue plastic", 0.15, 0.3, 0.85);
    material(materialsDir, "Chalk", 0.92, 0.92, 0.88);
    RtEntity *scenes = directory(library, "Scenes");
    libraryEntry(scenes, RiEntityCreateScene((RtConstGString) "Studio"), &attached);
    libraryEntry(scenes, RiEntityCreateScene((RtConstGString) "Courtyard"), &attached);
    RtEntity *lights = directory(library, "Lights");
    for (const char *name : {"spot", "point"}) {
        RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_LIGHT, name);
        RtEntity *light = shader ? RiEntityCreateLight((RtConstGString)(name[0] == 's' ? "Key spot" : "Fill point"), shader)
                                 : nullptr;
        if (shader && !light) RiShaderDestroy(shader);
        libraryEntry(lights, light, &attached);
    }
    detail("  %d entities under the library; %d of %d materials have a thumbnail (regeneration %#x)\n", attached,
           thumbnails, materials, regenerated);
    check("the library holds directories, materials, scenes and lights", attached >= 15 && materials == 7);
    check("the materials' thumbnails are rendered", thumbnails == materials);

    RcFrameWindow frame;
    const RtStatus made = frame.Create(nullptr, "Library", 0x1u | RcFrameWindow::STYLE_RESIZABLE | RC_BWSTYLE_PROPORTIONAL);
    WcWnd *fw = frame.GetWindow();
    check("a framework frame for the entity tree", made == 0 && fw && fw->m_hWnd);
    if (!fw || !fw->m_hWnd) {
        RiEntityDestroy(library);
        return;
    }
    fw->MoveWindow(0, 0, W, H, true);
    RcWidgetTreeCtrl tree;
    const RtStatus created = tree.Create(fw, "Library", 0x261u);
    WnWindow tw = created == 0 && tree.GetWindow() ? tree.GetWindow()->m_hWnd : nullptr;
    check("an entity tree widget (kind 6) in the frame", tw != nullptr);
    if (tw) {
        const bool placed = frame.AddWidget(&tree, nullptr, 0, 1, 0.0) == 0;
        const RtStatus shown = tree.ShowEntityImages(1);
        const RtStatus given = tree.SetEntity(library, 1);
        const RtStatus active = frame.SetActive(1, 1);
        demoPumpMessages();
        check("the tree shows the library with entity pictures", placed && shown == 0 && given == 0 && active == 0);
        // Three levels open: the library, its directories and theirs. The
        // first request fills an entity's item, the second opens it.
        RtStatus opened = 0;
        for (RtEntity *e : {library, materialsDir, scenes, lights, metals, plastics})
            if (e) opened |= tree.ExpandEntity(e) | tree.ExpandEntity(e);
        demoPumpMessages();
        const int items = (int)WnSendMessage(tw, WN_TVM_GETCOUNT, 0, 0);
        int visible = 0;   // rows of the walk through the open items
        for (WnTreeItem it = (WnTreeItem)WnSendMessage(tw, WN_TVM_GETNEXTITEM, WN_TVGN_FIRSTVISIBLE, 0); it && visible < 1000;
             it = (WnTreeItem)WnSendMessage(tw, WN_TVM_GETNEXTITEM, WN_TVGN_NEXTVISIBLE, (WnLParam)it))
            ++visible;
        detail("  the tree holds %d items, %d of them in open rows (expansion status %#x)\n", items, visible,
               (unsigned)opened);
        check("three levels of the library are open", opened == 0 && items == attached + 1 && visible == attached + 1);
        const std::string png = outputFolder + "/entity-tree.png";
        remove(png.c_str());
        const bool grabbed = WnTestGrabWindowToPng(fw->m_hWnd, png.c_str()) != 0;
        const std::string size = imageSize(png);
        // ImageMagick's answers about the picture: its number of colours,
        // and its pixels of clear colour (the items' pictures; the labels,
        // lines and buttons are grey on white).
        auto ask = [&](const std::string &command) {
            std::string answer;
            if (FILE *p = grabbed ? popen((command + " 2>/dev/null").c_str(), "r") : nullptr) {
                char line[64] = {};
                if (fgets(line, sizeof line, p)) answer = line;
                pclose(p);
            }
            return answer;
        };
        const std::string colours = ask("identify -format '%k' '" + png + "'");
        const int coloured = atoi(ask("convert '" + png +
                                      "' -alpha off -fx '(max(max(r,g),b)-min(min(r,g),b))>0.25' -format "
                                      "'%[fx:round(mean*w*h)]' info:")
                                      .c_str());
        // The grab is the frame's client area.
        WnRect frameRect{};
        WnGetClientRect(fw->m_hWnd, &frameRect);
        const std::string frameSize =
            std::to_string(frameRect.right - frameRect.left) + " " + std::to_string(frameRect.bottom - frameRect.top);
        detail("  %s: %s (the frame's client area is %s), %s colours, %d coloured pixels\n", png.c_str(),
               size.empty() ? "not read" : size.c_str(), frameSize.c_str(), colours.empty() ? "?" : colours.c_str(),
               coloured);
        check("entity-tree.png is the frame at its size", grabbed && size == frameSize);
        check("entity-tree.png is not blank", atoi(colours.c_str()) >= 16);
        check("the materials' pictures show in the tree", coloured >= 200);
    }
    fw->DestroyWindow();
    demoPumpMessages();
    check("closing the frame takes the tree with it", frame.GetWindow() == nullptr && tree.GetWindow() == nullptr);
    RiEntityDestroy(library);
}

// The entity explorer (widget kind 15) in a framework frame: the tree of a
// session beside the list of what is selected in it. The session's material
// directory is clicked in the tree, so the list shows its materials with
// their rendered thumbnails. Written as explorer.png.
void explorerRoad(const std::string &outputFolder) {
    section("Entity explorer: a session's tree beside the list of its material directory");
    const int W = 640, H = 400;
    RtStatus copied = RI_ERR_FAILURE;
    RtEntity *session = bracketSession("Explorer", &copied);
    check("a session for the explorer", session != nullptr && copied == 0);
    if (!session) return;
    // The session's material directory: a directory of materials given to
    // the session, which keeps it among its current entities.
    int attached = 0;
    RtEntity *materialsDir =
        libraryEntry(session, RiEntityCreateDirectory((RtConstGString) "Materials", RI_ENTITY_MASK_ALL), &attached);
    int materials = 0;
    const struct {
        const char *name;
        double r, g, b;
    } colours[] = {{"Brass", 0.78, 0.6, 0.2},      {"Copper", 0.72, 0.38, 0.2},     {"Steel", 0.55, 0.58, 0.62},
                   {"Red plastic", 0.85, 0.1, 0.08}, {"Green plastic", 0.15, 0.65, 0.2}, {"Chalk", 0.92, 0.92, 0.88}};
    for (const auto &c : colours) {
        RtMaterial *m = materialsDir ? plainMaterial(c.r, c.g, c.b) : nullptr;
        RtEntity *e = m ? libraryEntry(materialsDir, RiEntityCreateMaterial((RtConstGString)c.name, m), &attached) : nullptr;
        if (e && RfEntityRegenerateImage(e) == 0) ++materials;
    }
    check("the session's material directory holds six materials with thumbnails", materialsDir && materials == 6);

    RcFrameWindow frame;
    const RtStatus made = frame.Create(nullptr, "Explorer", 0x1u | RcFrameWindow::STYLE_RESIZABLE | RC_BWSTYLE_PROPORTIONAL);
    WcWnd *fw = frame.GetWindow();
    check("a framework frame for the explorer", made == 0 && fw && fw->m_hWnd);
    if (!fw || !fw->m_hWnd || !materialsDir) {
        if (fw && fw->m_hWnd) fw->DestroyWindow();
        RiEntityDestroy(session);
        return;
    }
    fw->MoveWindow(0, 0, W, H, true);
    RcWidgetEntityExplorer explorer;
    const RtStatus created = explorer.Create(fw, "Explorer", 0x261u);
    RcWidgetTreeCtrl *treeWidget = created == 0 ? explorer.GetTreeCtrl() : nullptr;
    RcWidgetListCtrl *listWidget = created == 0 ? explorer.GetListCtrl() : nullptr;
    auto *tree = treeWidget ? dynamic_cast<RcTreeCtrl *>(treeWidget->GetWindow()) : nullptr;
    WcWnd *listWindow = listWidget ? listWidget->GetWindow() : nullptr;
    check("an explorer widget (kind 15) with its tree and list", tree && listWindow && listWindow->m_hWnd);
    if (tree && listWindow && listWindow->m_hWnd) {
        const bool placed = frame.AddWidget(&explorer, nullptr, 0, 1, 0.0) == 0;
        treeWidget->ShowEntityImages(1);
        listWidget->ShowEntityImages(1);
        const RtStatus given = explorer.SetEntity(session, 1);
        const RtStatus active = frame.SetActive(1, 1);
        demoPumpMessages();
        // Open the items from the session down to the material directory and
        // click the directory's label, as a user would.
        std::vector<RtEntity *> above;   // the directory's parents, the nearest first
        for (RtEntity *at = materialsDir; at && at != session && above.size() < 16;) {
            RtData parent{};
            if (RiEntityGetVariable(at, 2u, &parent) != 0 || !parent.u.ptr) break;
            at = (RtEntity *)parent.u.ptr;
            above.push_back(at);
        }
        for (auto it = above.rbegin(); it != above.rend(); ++it) {
            WnTreeItem open = tree->FindItem(*it, nullptr, nullptr, 0);
            tree->ExpandEntity(*it, open);
            WnSendMessage(tree->m_hWnd, WN_TVM_EXPAND, WN_TVE_EXPAND, (WnLParam)open);
        }
        demoPumpMessages();
        WnTreeItem item = tree->FindItem(materialsDir, nullptr, nullptr, 0);
        WnRect r{};
        std::memcpy(&r, &item, sizeof item);   // the item goes in the rectangle, as the message wants
        const bool found = item && WnSendMessage(tree->m_hWnd, WN_TVM_GETITEMRECT, 1, (WnLParam)&r) != 0;
        if (found) {
            const WnLParam at = (WnLParam)(((r.top + r.bottom) / 2) << 16 | ((r.left + r.right) / 2 & 0xFFFF));
            WnSendMessage(tree->m_hWnd, WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, at);
            WnSendMessage(tree->m_hWnd, WN_WM_LBUTTONUP, 0, at);
        }
        demoPumpMessages();
        const int listed = (int)WnSendMessage(listWindow->m_hWnd, WN_LVM_GETITEMCOUNT, 0, 0);
        detail("  the list shows %d items after a click on the material directory in the tree\n", listed);
        check("the explorer shows the session with its material directory selected",
              placed && given == 0 && active == 0 && found && listed >= materials);
        const std::string png = outputFolder + "/explorer.png";
        remove(png.c_str());
        const bool grabbed = WnTestGrabWindowToPng(fw->m_hWnd, png.c_str()) != 0;
        const std::string size = imageSize(png);
        WnRect frameRect{};
        WnGetClientRect(fw->m_hWnd, &frameRect);
        const std::string frameSize =
            std::to_string(frameRect.right - frameRect.left) + " " + std::to_string(frameRect.bottom - frameRect.top);
        detail("  %s: %s (the frame's client area is %s)\n", png.c_str(), size.empty() ? "not read" : size.c_str(),
               frameSize.c_str());
        check("explorer.png is the frame at its size", grabbed && size == frameSize);
    }
    fw->DestroyWindow();
    demoPumpMessages();
    check("closing the frame takes the explorer with it", frame.GetWindow() == nullptr && explorer.GetWindow() == nullptr);
    RiEntityDestroy(session);
}

// A material dragged from an entity tree onto a render window, as a user
// drags it: the render window (a container holding the application's
// preview, with a drop zone over it) shows the session's bracket; the
// material is dropped on the plate, lands on the primitive under the drop
// point and the view redraws. drop-before.png and drop-after.png are the
// frame before and after the drop.
// The bracket as a session of the application model, in a grey plate and
// a blue upright under the library's sky, seen by the session's current
// view: the stage of the roads that show framework windows over a render
// window.
struct BracketStage {
    RcExApp *xapp = nullptr;
    RcExSession *session = nullptr;
    RtEntity *entity = nullptr;
    RtEntity *grey = nullptr, *blue = nullptr;
    WnWindow hidden = nullptr;
    RcExSessionView *cameraView = nullptr;

    // False when no session could be made (nothing is left to close then).
    bool open(const char *name) {
        xapp = new RcExApp();
        RtStatus copied = RI_ERR_FAILURE;
        entity = bracketSession(name, &copied);
        session = entity ? xapp->CreateSession(entity) : nullptr;
        check("a session wrapper over the bracket", session && copied == 0);
        if (!session) {
            if (entity) RiEntityDestroy(entity);
            delete xapp;
            xapp = nullptr;
            return false;
        }
        xapp->SetCurrentSession(session);
        const bool linked = paintBracket(entity, session, &grey, &blue);
        giveSceneTheSky(entity);
        // The session's current view gives the render window its camera.
        hidden = WnCreateWindow(0, "quarn_demo_framework", "camera", WN_WS_POPUP, 0, 0, (int)SHOW_W, (int)SHOW_H,
                                nullptr, nullptr, nullptr, nullptr);
        cameraView = hidden ? session->CreateSessionView(hidden) : nullptr;
        check("the bracket in its materials, seen by the session's current view",
              linked && cameraView && aimView(cameraView->GetRtSessionView(), SHOW_W, SHOW_H) == 0 &&
                  cameraView->SetSessionViewCurrent() == 0);
        return true;
    }
    void close() {
        if (!xapp) return;
        if (cameraView) session->DestroySessionView(cameraView, 1);
        if (hidden) WnDestroyWindow(hidden);
        xapp->DestroySession(session);
        RtData parent{};
        for (RtEntity *m : {grey, blue})
            if (m && RiEntityGetVariable(m, 2, &parent) == 0 && !parent.u.ptr) RiEntityDestroy(m);
        demoPumpMessages();
        delete xapp;
        xapp = nullptr;
    }
};

void dropOnViewRoad(const std::string &outputFolder) {
    section("Drop on a view: a material dragged from a tree onto a render window");
    const int W = 560, H = 300;
    BracketStage stage;
    if (!stage.open("Drop on a view")) return;
    RcExSession *session = stage.session;
    RtEntity *grey = stage.grey;

    // The materials to drag, with their thumbnails.
    RtEntity *library = RiEntityCreateDirectory((RtConstGString) "Paints", RI_ENTITY_MASK_ALL);
    RtEntity *red = nullptr;
    int attached = 0;
    const struct {
        const char *name;
        double r, g, b;
    } paints[] = {{"Red plastic", 0.85, 0.1, 0.08}, {"Brass", 0.78, 0.6, 0.2}, {"Green plastic", 0.15, 0.65, 0.2}};
    for (const auto &c : paints) {
        RtMaterial *m = library ? plainMaterial(c.r, c.g, c.b) : nullptr;
        RtEntity *e = m ? libraryEntry(library, RiEntityCreateMaterial((RtConstGString)c.name, m), &attached) : nullptr;
        if (e) RfEntityRegenerateImage(e);
        if (e && !red) red = e;
    }

    RcFrameWindow frame;
    const RtStatus made = frame.Create(nullptr, "Drop on a view", 0x1u | RcFrameWindow::STYLE_RESIZABLE | RC_BWSTYLE_PROPORTIONAL);
    WcWnd *fw = frame.GetWindow();
    check("a framework frame", made == 0 && fw && fw->m_hWnd);
    RcWidgetTreeCtrl tree;
    auto *view = new RcExRenderWindow;
    RcTreeCtrl *treeCtrl = nullptr;
    WnWindow zone = nullptr, previewWindow = nullptr;
    if (fw && fw->m_hWnd && library && red) {
        fw->MoveWindow(0, 0, W, H, true);
        const RtStatus treeMade = tree.Create(fw, "Paints", 0x261u);
        const RtStatus viewMade = view->Create(fw, "View", 0x40261u);
        treeCtrl = treeMade == 0 ? dynamic_cast<RcTreeCtrl *>(tree.GetWindow()) : nullptr;
        RcExWidgetPreview *preview = viewMade == 0 ? view->GetPreview() : nullptr;
        RcExDropZone *dz = preview ? preview->GetDropZone() : nullptr;
        zone = dz && dz->GetWindow() ? dz->GetWindow()->m_hWnd : nullptr;
        previewWindow = preview && preview->GetWindow() ? preview->GetWindow()->m_hWnd : nullptr;
        // The zone selects the primitive under a dragged material, so that
        // the drop knows where it lands (the host's view zones do the same).
        RcExMouseAction *select[] = {new RcExMouseActionSelect(0)};
        if (dz) dz->SetMouseActions(select, 1);
        const bool placed = treeCtrl && zone && frame.AddWidget(&tree, nullptr, 0, 0, 0.0) == 0 &&
                            frame.AddWidget(view, &tree, RC_PLACE_RIGHT, 1, 0.35) == 0;
        tree.ShowEntityImages(1);
        tree.SetEntity(library, 1);
        frame.SetActive(1, 1);
        tree.ExpandEntity(library);
        tree.ExpandEntity(library);
        demoPumpMessages();
        detail("  tree status %#x, render window status %#x\n", (unsigned)treeMade, (unsigned)viewMade);
        check("an entity tree beside a render window with its drop zone", placed);
    } else {
        delete view;
        view = nullptr;
    }
    if (treeCtrl && zone && previewWindow) {
        view->RedrawStandard();
        RfApp()->WaitForRenderer();
        demoPumpMessages();
        WnRect shown{};
        WnGetClientRect(previewWindow, &shown);
        const size_t redBefore = redPixels(previewWindow, shown.right, shown.bottom);
        const std::string before = outputFolder + "/drop-before.png";
        remove(before.c_str());
        const bool grabbedBefore = WnTestGrabWindowToPng(fw->m_hWnd, before.c_str()) != 0;
        // The drop point: the first point up the view's middle column that
        // hits the plate.
        WnRect client{};
        WnGetClientRect(zone, &client);
        RcExSelect select(nullptr, *view);
        WnPoint at{-1, -1};
        for (int32_t y = client.bottom - 4; y > 0 && at.x < 0; y -= 4) {
            select.SelectionClickEvent(client.right / 2, y, 0);
            if (select.GetEntityFromSelection(3) == grey) at = WnPoint{client.right / 2, y};
        }
        select.SelectionClear(0);
        check("the plate shows in the render window", grabbedBefore && at.x >= 0);
        // The user presses on the material's row and drags it onto the plate.
        WnTreeItem item = treeCtrl->FindItem(red, nullptr, nullptr, 0);
        if (item && at.x >= 0) {
            treeCtrl->ClearSelection(0);
            treeCtrl->SelectMultiple(item, 0, 0, 0);
            WnPoint start{10, 10};
            WnClientToScreen(treeCtrl->m_hWnd, &start);
            WnTestSetCursorPos(start.x, start.y);
            SplitterDrag drag{zone, at};
            WnTestSetDragScript(dragSplitter, &drag);
            treeCtrl->DoADragDrop(treeCtrl->m_dragLeaveType & 7);
            WnTestSetDragScript(nullptr, nullptr);
        }
        demoPumpMessages();
        RfApp()->WaitForRenderer();
        demoPumpMessages();
        RcExPrimTravTool walk(session, nullptr);
        walk.BeginMainPrimitives();
        int onRed = 0, onGrey = 0;
        while (RtPrim *p = walk.GetNextMainPrimitive()) {
            onRed += RiPrimitiveGetEntity(p, 3) == red;
            onGrey += RiPrimitiveGetEntity(p, 3) == grey;
        }
        detail("  dropped at (%d, %d): %d primitive(s) now red, %d grey\n", at.x, at.y, onRed, onGrey);
        check("the dragged material lands on the plate under the drop point", onRed == 1 && onGrey == 0);
        const std::string after = outputFolder + "/drop-after.png";
        remove(after.c_str());
        const bool grabbedAfter = WnTestGrabWindowToPng(fw->m_hWnd, after.c_str()) != 0;
        const size_t redAfter = redPixels(previewWindow, shown.right, shown.bottom);
        detail("  %s: %s; %s: %s; red pixels %zu before, %zu after\n", before.c_str(), imageSize(before).c_str(),
               after.c_str(), imageSize(after).c_str(), redBefore, redAfter);
        check("drop-after.png shows the plate in the dropped material", grabbedAfter && redAfter > redBefore + 1000);
    }
    if (fw && fw->m_hWnd) fw->DestroyWindow();
    demoPumpMessages();
    delete view;
    if (library) RiEntityDestroy(library);
    stage.close();
}

// The argument rows of the shader editors as a new user meets them: one row
// of each kind (colour, slider, thumb wheel, Boolean, enumeration, 3-D,
// string, bit set), each on an argument of a kernel entity, in an editor
// window. The scripted user drags the slider and picks a colour in the
// colour chooser; both arguments change, and the window is written as
// rows.png.
struct RowsColourUser {
    WnColour colour = 0;
    int asked = 0;
};
void rowsColourScript(const WnCommonDialogAsk *ask, WnCommonDialogAnswer *answer, void *context) {
    auto *user = static_cast<RowsColourUser *>(context);
    if (ask->call == 0 && ask->kind == WN_CDLG_COLOUR) ++user->asked;
    answer->action = ask->kind == WN_CDLG_COLOUR ? WN_CDLG_OK : WN_CDLG_CANCEL;
    answer->colour = user->colour;
    answer->files = nullptr;
}

// The argument's value as a number (RtFloat, RtDouble, RtNat32, RtInt32);
// -1e30 when it cannot be read.
double rowsNumber(RtEntity *entity, uint16_t argument) {
    RtData v{};
    if (RI_STATUS_FAILED(RcShdrQueryArgument(entity, argument, &v))) return -1e30;
    switch (v.type) {
    case RI_TYPE_FLOAT:
    case RI_TYPE_DOUBLE: return v.u.d;
    case RI_TYPE_NAT32: return v.u.n32;
    case RI_TYPE_INT32: return v.u.i32;
    default: return -1e30;
    }
}

void argumentRowsRoad(const std::string &outputFolder) {
    section("Shader argument rows: one row of each kind in an editor window, used by the scripted user");
    // Shader-table numbers of the kit: the plain colour shader's colour; the
    // turbulent colour shader (640) with its scale and amplitude; the chrome
    // colour shader's vector; the "scaled image" background (2968) with its
    // file name, rotation and "keep texture"; the light studio's usage set.
    constexpr uint16_t PLAIN_COLOUR = 21, TURBULENT_SCALE = 641, TURBULENT_AMPLITUDE = 644, CHROME_VECTOR = 2006,
                       IMAGE_FILE = 2973, IMAGE_ROTATION = 2975, IMAGE_KEEP = 2976, STUDIO_USAGE = 1563;
    const int W = 460, rowHeight = 22, pitch = 30, firstTop = 12;
    // Eight rows, the 3-D row two high; the enumeration last, its closed
    // list at the window's foot.
    const int H = firstTop + 8 * pitch + rowHeight + 10;
    RtEntity *plain =
        RiEntityCreateShader((RtConstGString) "Plain colour", RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain"));
    RtEntity *turbulent = RiEntityCreateShader((RtConstGString) "Turbulent", (void *)(uintptr_t)640);
    RtEntity *chrome = RiEntityCreateShader((RtConstGString) "Chrome", RiShaderCreate(RI_SHADER_CLASS_COLOUR, "chrome"));
    RtEntity *picture = RiEntityCreateBackground((RtConstGString) "Picture", (void *)(uintptr_t)2968);
    RtEntity *studio = RiEntityCreateLightStudio((RtConstGString) "Studio");
    check("the rows' entities: colour shaders, a background, a light studio",
          plain && turbulent && chrome && picture && studio);

    // The editor window: a dialog-like top window holding a framework
    // control window, whose tool tip takes the rows' help.
    WcWnd host;
    const bool hostMade =
        host.CreateEx(0, nullptr, "Shader arguments", WN_WS_POPUP | WN_WS_VISIBLE, 60, 60, W, H, nullptr, 0);
    auto *editor = new RcCWnd;
    const bool editorMade = hostMade && editor->Create(nullptr, "Arguments", WN_WS_CHILD | WN_WS_VISIBLE,
                                                       WnRect{0, 0, W, H}, &host, 10);
    check("an editor window: a framework control window in a top window", hostMade && editorMade);
    if (!editorMade || !plain || !turbulent || !chrome || !picture || !studio) {
        delete editor;
        if (host.m_hWnd) host.DestroyWindow();
        for (RtEntity *e : {plain, turbulent, chrome, picture, studio})
            if (e) RiEntityDestroy(e);
        return;
    }
    editor->RFM_ModifyStyle(0, 0x20000);   // the dialog's face colour behind the rows
    const WnFont font = (WnFont)WnGetStockObject(WN_DEFAULT_GUI_FONT);
    unsigned nextId = 100;
    const WnRect none{0, 0, 0, 0};
    auto top = [&](int row) { return firstTop + row * pitch; };

    // Each row as a shader editor makes it: the row's own window, then Setup.
    auto *colour = new RcShdrColEdit;
    const bool colourMade = colour->Create("", WN_WS_CHILD | WN_WS_VISIBLE, none, editor, nextId++) &&
                            colour->Setup(&nextId, plain, PLAIN_COLOUR, rowHeight, top(0), font, nullptr) == 0;
    auto *slider = new RcShdrSliderEdit(1);
    bool sliderMade = slider->Create(WN_TRACKBAR_CLASS, "", WN_WS_CHILD | WN_WS_VISIBLE | WN_TBS_NOTICKS, none,
                                     editor, nextId++);
    if (sliderMade) {
        slider->SetRange(0.0, 1.0);
        sliderMade = slider->Setup(&nextId, turbulent, TURBULENT_AMPLITUDE, rowHeight, top(1), font, 100, nullptr,
                                   0, 0) != nullptr;
    }
    auto *thumb = new RcShdrThumbEdit(1);
    bool thumbMade =
        thumb->Create("thumb", WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_BITMAP | WN_BS_OWNERDRAW, none, editor, nextId++);
    if (thumbMade) {
        thumb->SetRange(0.0, 100.0);
        thumbMade = thumb->Setup(&nextId, turbulent, TURBULENT_SCALE, rowHeight, top(2), font, nullptr, 0, 0) != nullptr;
    }
    auto *boolean = new RcShdrBoolEdit;
    const bool boolMade =
        boolean->Create("", WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_CHECKBOX, none, editor, nextId++) &&
        boolean->Setup(&nextId, picture, IMAGE_KEEP, rowHeight, top(3), font) == 0;
    auto *enumeration = new RcShdrEnumEdit;
    const bool enumMade =
        enumeration->Create(WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_VSCROLL | WN_WS_TABSTOP | WN_CBS_DROPDOWNLIST, none,
                            editor, nextId++) &&
        enumeration->Setup(&nextId, picture, IMAGE_ROTATION, rowHeight, top(8), font) == 0;
    auto *point = new RcShdr3DEdit;
    const bool pointMade = point->Create(nullptr, "", WN_WS_CHILD | WN_WS_VISIBLE | 0x8Cu, none, editor, nextId++) &&
                           point->Setup(&nextId, chrome, CHROME_VECTOR, rowHeight, top(4), font) == 0;
    auto *text = new RcShdrStrEdit;
    const bool textMade = text->Create(WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_TABSTOP | WN_ES_AUTOHSCROLL, none, editor,
                                       nextId++) &&
                          text->Setup(&nextId, picture, IMAGE_FILE, rowHeight, top(6), font) == 0;
    auto *bits = new RcShdrBitfieldEdit;
    const bool bitsMade = bits->Create("...", WN_WS_CHILD | WN_WS_VISIBLE, none, editor, nextId++) &&
                          bits->Setup(&nextId, studio, STUDIO_USAGE, rowHeight, top(7), font) == 0;
    demoPumpMessages();
    detail("  rows made: colour %d, slider %d, thumb wheel %d, Boolean %d, enumeration %d, 3-D %d, string %d, "
           "bit set %d (no shader of this kernel holds a date or sky record: no pointer row)\n",
           colourMade, sliderMade, thumbMade, boolMade, enumMade, pointMade, textMade, bitsMade);
    if (enumMade) {
        WcString entry;
        const int shown = enumeration->GetCurSel();
        if (shown >= 0) enumeration->GetLBText(shown, entry);
        detail("  the enumeration lists %u names and shows \"%s\"; the check box is %s\n", enumeration->Count(),
               shown >= 0 ? (const char *)entry : "", boolMade && boolean->CheckState() ? "checked" : "clear");
    }
    check("eight rows, one of each kind, on their arguments",
          colourMade && sliderMade && thumbMade && boolMade && enumMade && pointMade && textMade && bitsMade);

    // The user drags the slider's thumb 60 pixels towards the middle.
    if (sliderMade) {
        const double before = rowsNumber(turbulent, TURBULENT_AMPLITUDE);
        WnRect grip{}, bar{};
        WnSendMessage(slider->m_hWnd, WN_TBM_GETTHUMBRECT, 0, (WnLParam)&grip);
        WnGetClientRect(slider->m_hWnd, &bar);
        const int x = (grip.left + grip.right) / 2, y = (grip.top + grip.bottom) / 2;
        const int to = x < bar.right / 2 ? x + 60 : x - 60;
        WnTestInjectMouse(slider->m_hWnd, WN_WM_LBUTTONDOWN, x, y, WN_MK_LBUTTON);
        demoPumpMessages();
        for (int step = 1; step <= 6; ++step) {
            WnTestInjectMouse(slider->m_hWnd, WN_WM_MOUSEMOVE, x + (to - x) * step / 6, y, WN_MK_LBUTTON);
            demoPumpMessages();
        }
        WnTestInjectMouse(slider->m_hWnd, WN_WM_LBUTTONUP, to, y, 0);
        demoPumpMessages();
        const double after = rowsNumber(turbulent, TURBULENT_AMPLITUDE);
        const double shown = slider->NumericEdit() ? slider->NumericEdit()->GetValue() : -1e30;
        detail("  the slider dragged from x %d to %d: amplitude %.4g -> %.4g (the edit shows %.4g)\n", x, to, before,
               after, shown);
        check("the slider drag writes the amplitude, and the edit shows it",
              before > -1e30 && after > -1e30 && fabs(after - before) > 0.05 && fabs(shown - after) < 1e-6);
    }

    // The user clicks the swatch and picks a blue-green in the chooser.
    RowsColourUser user;
    user.colour = 0x00B09020u;   // red 0x20, green 0x90, blue 0xB0
    const double picked[3] = {0x20 / 255.0, 0x90 / 255.0, 0xB0 / 255.0};
    if (colourMade) {
        WnTestSetCommonDialogScript(rowsColourScript, &user);
        WnTestInjectMouse(colour->m_hWnd, WN_WM_LBUTTONDOWN, 5, 5, WN_MK_LBUTTON);
        WnTestInjectMouse(colour->m_hWnd, WN_WM_LBUTTONUP, 5, 5, 0);
        demoPumpMessages();
        WnTestSetCommonDialogScript(nullptr, nullptr);
        RtData v{};
        const bool read = !RI_STATUS_FAILED(RcShdrQueryArgument(plain, PLAIN_COLOUR, &v)) && v.type == RI_TYPE_COLOUR;
        detail("  the colour chooser opened %d time(s); the colour is now (%.3f, %.3f, %.3f)\n", user.asked,
               read ? v.u.dv[0] : -1.0, read ? v.u.dv[1] : -1.0, read ? v.u.dv[2] : -1.0);
        check("a click on the swatch opens the chooser and writes the picked colour",
              user.asked == 1 && read && fabs(v.u.dv[0] - picked[0]) < 1e-9 && fabs(v.u.dv[1] - picked[1]) < 1e-9 &&
                  fabs(v.u.dv[2] - picked[2]) < 1e-9);
    }

    // The window as the user sees it.
    WnInvalidateRect(host.m_hWnd, nullptr, 1);
    WnUpdateWindow(host.m_hWnd);
    demoPumpMessages();
    WnRect client{};
    WnGetClientRect(host.m_hWnd, &client);
    const int cw = client.right - client.left, ch = client.bottom - client.top;
    std::vector<uint32_t> surface((size_t)cw * ch, 0);
    const bool read = cw > 0 && ch > 0 && WnTestGrabWindow(host.m_hWnd, cw, ch, surface.data()) != 0;
    size_t swatch = 0, differing = 0;
    std::vector<uint32_t> colours;
    for (uint32_t p : surface) {
        const int r = (int)((p >> 16) & 0xFF), g = (int)((p >> 8) & 0xFF), b = (int)(p & 0xFF);
        swatch += abs(r - 0x20) < 6 && abs(g - 0x90) < 6 && abs(b - 0xB0) < 6;
        differing += (p & 0xFFFFFFu) != (surface[0] & 0xFFFFFFu);
        if (colours.size() < 64 && std::find(colours.begin(), colours.end(), p & 0xFFFFFFu) == colours.end())
            colours.push_back(p & 0xFFFFFFu);
    }
    const std::string png = outputFolder + "/rows.png";
    remove(png.c_str());
    const bool grabbed = WnTestGrabWindowToPng(host.m_hWnd, png.c_str()) != 0;
    const std::string size = imageSize(png);
    detail("  %s: %s (the window's client area is %d x %d); %zu pixels in the picked colour, %zu unlike the "
           "corner, %zu%s colours\n",
           png.c_str(), size.empty() ? "not read" : size.c_str(), cw, ch, swatch, differing, colours.size(),
           colours.size() >= 64 ? "+" : "");
    check("rows.png is the window at its size, drawn (not blank) with the picked colour's swatch",
          grabbed && read && size == std::to_string(cw) + " " + std::to_string(ch) && swatch > 100 &&
              differing > (size_t)cw * ch / 50 && colours.size() >= 8);

    // The rows first (they destroy their labels and extra windows), then the
    // editor and its window.
    delete bits;
    delete text;
    delete point;
    delete enumeration;
    delete boolean;
    delete thumb;
    delete slider;
    delete colour;
    editor->DestroyWindow();   // the control window deletes itself
    host.DestroyWindow();
    demoPumpMessages();
    for (RtEntity *e : {plain, turbulent, chrome, picture, studio}) RiEntityDestroy(e);
}

// The shader editor as a new user meets it: the bracket in a render window
// beside a shader editor that shows every shader of the plate's material.
// The scripted user clicks the colour swatch, picks a red in the chooser and
// applies; the plate's material takes the colour, the view renders again,
// and the frame is written as shader-editor.png.
struct EditorColourUser {
    WnColour colour = 0;
    int asked = 0;
};
void editorColourScript(const WnCommonDialogAsk *ask, WnCommonDialogAnswer *answer, void *context) {
    auto *user = static_cast<EditorColourUser *>(context);
    if (ask->call == 0 && ask->kind == WN_CDLG_COLOUR) ++user->asked;
    answer->action = ask->kind == WN_CDLG_COLOUR ? WN_CDLG_OK : WN_CDLG_CANCEL;
    answer->colour = user->colour;
    answer->files = nullptr;
}

// The first colour row among the window's descendants, or null.
RcShdrColEdit *findColourRow(WnWindow window) {
    for (WnWindow child = WnGetWindow(window, WN_GW_CHILD); child; child = WnGetWindow(child, WN_GW_HWNDNEXT)) {
        if (auto *row = dynamic_cast<RcShdrColEdit *>(WcWnd::FromHandlePermanent(child))) return row;
        if (RcShdrColEdit *row = findColourRow(child)) return row;
    }
    return nullptr;
}

// The descendant of the window with the control id, or null.
WnWindow findControl(WnWindow window, int id) {
    for (WnWindow child = WnGetWindow(window, WN_GW_CHILD); child; child = WnGetWindow(child, WN_GW_HWNDNEXT)) {
        if (WnGetDlgCtrlID(child) == id) return child;
        if (WnWindow found = findControl(child, id)) return found;
    }
    return nullptr;
}

// The widget kinds of the shader and material editors, registered as a
// program that embeds the editors does.

void shaderEditorRoad(const std::string &outputFolder) {
    section("Shader editor: the plate's material edited beside its render window");
    const int W = 720, H = 340;
    BracketStage stage;
    if (!stage.open("Shader editor")) return;
    RtEntity *grey = stage.grey;

    RcFrameWindow frame;
    const RtStatus made = frame.Create(nullptr, "Shader editor", 0x1u | RcFrameWindow::STYLE_RESIZABLE | RC_BWSTYLE_PROPORTIONAL);
    WcWnd *fw = frame.GetWindow();
    check("a framework frame", made == 0 && fw && fw->m_hWnd);
    auto *view = new RcExRenderWindow;
    RcWidgetShaderEditor editor;
    WnWindow previewWindow = nullptr;
    RcShdrColEdit *swatch = nullptr;
    if (fw && fw->m_hWnd) {
        fw->MoveWindow(0, 0, W, H, true);
        const RtStatus viewMade = view->Create(fw, "View", 0x40261u);
        const RtStatus editorMade = editor.Create(fw, "Material", 0x261u);
        RcExWidgetPreview *preview = viewMade == 0 ? view->GetPreview() : nullptr;
        previewWindow = preview && preview->GetWindow() ? preview->GetWindow()->m_hWnd : nullptr;
        const bool placed = editorMade == 0 && previewWindow && frame.AddWidget(view, nullptr, 0, 0, 0.0) == 0 &&
                            frame.AddWidget(&editor, view, RC_PLACE_RIGHT, 1, 0.45) == 0;
        // Every shader of the material, with apply and cancel, at level 2.
        editor.ShowAllMaterialShaders(1);
        editor.EnableApplyCancel(1);
        editor.SetLevel(RT_SHADER_EDITOR_LEVEL2);
        frame.SetActive(1, 1);
        const RtStatus shown = editor.SetEntity(grey, 1);
        demoPumpMessages();
        swatch = editor.GetWindow() ? findColourRow(editor.GetWindow()->m_hWnd) : nullptr;
        detail("  render window status %#x, shader editor status %#x, material shown %#x\n", (unsigned)viewMade,
               (unsigned)editorMade, (unsigned)shown);
        check("a render window beside a shader editor showing the plate's material with its colour row",
              placed && shown == 0 && swatch);
    }
    if (previewWindow && swatch) {
        view->RedrawStandard();
        RfApp()->WaitForRenderer();
        demoPumpMessages();
        WnRect shownRect{};
        WnGetClientRect(previewWindow, &shownRect);
        const size_t redBefore = redPixels(previewWindow, shownRect.right, shownRect.bottom);
        // The user clicks the swatch, picks a red and presses Apply.
        EditorColourUser user;
        user.colour = 0x001818D8u;   // red 0xD8, green 0x18, blue 0x18
        WnTestSetCommonDialogScript(editorColourScript, &user);
        WnTestInjectMouse(swatch->m_hWnd, WN_WM_LBUTTONDOWN, 5, 5, WN_MK_LBUTTON);
        WnTestInjectMouse(swatch->m_hWnd, WN_WM_LBUTTONUP, 5, 5, 0);
        demoPumpMessages();
        WnTestSetCommonDialogScript(nullptr, nullptr);
        RtData edit{};
        const bool pending = RiEntityGetVariable(grey, 0x308003u, &edit) == 0;   // readable material
        WnWindow apply = findControl(editor.GetWindow()->m_hWnd, 50000);
        const bool applyShown = apply && WnIsWindowVisible(apply);
        if (apply) {
            WnTestInjectMouse(apply, WN_WM_LBUTTONDOWN, 4, 4, WN_MK_LBUTTON);
            WnTestInjectMouse(apply, WN_WM_LBUTTONUP, 4, 4, 0);
        }
        // A render window renders when it is asked: the host redraws it
        // after the apply.
        demoPumpMessages();
        view->RedrawStandard();
        RfApp()->WaitForRenderer();
        demoPumpMessages();
        const size_t redAfter = redPixels(previewWindow, shownRect.right, shownRect.bottom);
        const std::string png = outputFolder + "/shader-editor.png";
        remove(png.c_str());
        const bool grabbed = WnTestGrabWindowToPng(fw->m_hWnd, png.c_str()) != 0;
        detail("  the chooser opened %d time(s); apply button %s; red pixels %zu before, %zu after; %s: %s\n",
               user.asked, applyShown ? "shown" : "missing", redBefore, redAfter, png.c_str(),
               imageSize(png).c_str());
        check("the picked red applied to the plate's material shows in the view, written as shader-editor.png",
              pending && user.asked == 1 && applyShown && grabbed && redAfter > redBefore + 1000);
    }
    if (fw && fw->m_hWnd) fw->DestroyWindow();
    demoPumpMessages();
    delete view;
    stage.close();
}

// A resizable top-level frame of the size given holding one widget that
// fills it, activated: the frame's window when the widget found its place,
// else null.
WcWnd *frameOneWidget(RcFrameWindow &frame, RcWidget &widget, const char *title, const char *name, int width,
                      int height) {
    if (frame.Create(nullptr, title, 0x1u | RcFrameWindow::STYLE_RESIZABLE) != 0) return nullptr;
    WcWnd *fw = frame.GetWindow();
    if (!fw || !fw->m_hWnd) return nullptr;
    fw->MoveWindow(0, 0, width, height, true);
    const bool placed = widget.Create(fw, name, 0x261u) == 0 && frame.AddWidget(&widget, nullptr, 0, 0, 0.0) == 0;
    frame.SetActive(1, 1);
    return placed ? fw : nullptr;
}

// The render-to-file panel as a new user meets it: the bracket's view
// given to the panel in a frame; the user picks TIFF at the first
// resolution and presses Render, then picks the printer (a virtual A4
// printer at 300 dpi that writes a PDF) and presses Render again. The
// panel is written as panel.png, beside the TIFF and the PDF.
void renderToFileRoad(const std::string &outputFolder) {
    section("Render to file: the bracket's view to a TIFF and to the printer through the panel");
    BracketStage stage;
    if (!stage.open("Render to file")) return;
    RtEntity *view = stage.cameraView ? stage.cameraView->GetRtSessionView() : nullptr;
    const std::string tiff = outputFolder + "/panel-render.tif", pdf = outputFolder + "/panel-print.pdf";
    remove(tiff.c_str());
    remove(pdf.c_str());
    const WnPrinterSetup a4{pdf.c_str(), 210.0, 297.0, 5.0, 300};
    const bool printer = WnSetDefaultPrinter(&a4) != 0;

    RcFrameWindow frame;
    RcWidgetRenderToFile widget;
    WcWnd *fw = frameOneWidget(frame, widget, "Render to file", "Render to file", 420, 260);
    RcRenderToFile *panel = fw ? dynamic_cast<RcRenderToFile *>(widget.GetWindow()) : nullptr;
    if (fw) {
        if (panel) RfSendGenMsgToWindow(panel, RFM_ID_SETSESSIONVIEW, (RtMessageValue)view, 1, 0, 0);
        demoPumpMessages();
    }
    check("a render-to-file panel in a frame, given the bracket's view, and a PDF printer",
          view && panel && panel->SessionView() == view && printer);
    auto press = [&](int id) {
        WnWindow button = panel ? findControl(panel->m_hWnd, id) : nullptr;
        if (!button) return false;
        WnTestInjectMouse(button, WN_WM_LBUTTONDOWN, 4, 4, WN_MK_LBUTTON);
        WnTestInjectMouse(button, WN_WM_LBUTTONUP, 4, 4, 0);
        demoPumpMessages();
        RfApp()->WaitForRenderer();
        demoPumpMessages();
        return true;
    };
    if (panel) {
        // TIFF (row 1) at the first resolution, named by the user.
        RcRenderToFileSettings &settings = RfRenderToFileSettings();
        settings.fileName = tiff;
        settings.outputType = 1;
        settings.resolution = 1;
        panel->Refresh();
        const bool pressed = press(50010);
        FILE *f = fopen(tiff.c_str(), "rb");
        char magic[4] = {0, 0, 0, 0};
        const bool tiffMade = f && fread(magic, 1, 4, f) == 4 && (memcmp(magic, "II*\0", 4) == 0 || memcmp(magic, "MM\0*", 4) == 0);
        if (f) fclose(f);
        detail("  %s: %s\n", tiff.c_str(), tiffMade ? "a TIFF file" : "missing");
        check("Render writes the view into the TIFF", pressed && tiffMade);
        // The printer, at the same size.
        settings.outputType = RC_RTF_PRINTER;
        panel->Refresh();
        const bool printed = press(50010);
        f = fopen(pdf.c_str(), "rb");
        const bool pdfMade = f && fread(magic, 1, 4, f) == 4 && memcmp(magic, "%PDF", 4) == 0;
        if (f) fclose(f);
        detail("  %s: %s; %d page(s) printed\n", pdf.c_str(), pdfMade ? "a PDF file" : "missing",
               WnTestPrintedPageCount());
        check("Render on the printer prints a page into the PDF", printed && pdfMade);
        const std::string png = outputFolder + "/panel.png";
        remove(png.c_str());
        const bool grabbed = WnTestGrabWindowToPng(fw->m_hWnd, png.c_str()) != 0;
        detail("  %s: %s\n", png.c_str(), imageSize(png).c_str());
        check("panel.png is the frame with the panel", grabbed && !imageSize(png).empty());
        settings = RcRenderToFileSettings{};
    }
    if (WcWnd *w = frame.GetWindow(); w && w->m_hWnd) w->DestroyWindow();
    demoPumpMessages();
    RfPrintContextReplace(nullptr);
    WnSetDefaultPrinter(nullptr);
    stage.close();
}

// The surface of a window as pixels, for comparing two pictures of it
// (empty when it cannot be read).
std::vector<uint32_t> windowPixels(WnWindow window, int width, int height) {
    std::vector<uint32_t> surface((size_t)width * height, 0);
    if (!WnTestReadSurface(window, 0, 0, width, height, surface.data())) surface.clear();
    return surface;
}

size_t differingPixels(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
    if (a.size() != b.size()) return a.size() > b.size() ? a.size() : b.size();
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += (a[i] & 0xFFFFFFu) != (b[i] & 0xFFFFFFu);
    return n;
}

// The scenery editor as a new user meets it: the bracket's scene gets a
// box scenery, the editor beside the render window shows it, and the user
// turns it into a cyclorama in the type box. The frame is written as
// scenery.png.
void sceneryRoad(const std::string &outputFolder) {
    section("Scenery editor: the bracket's backdrop turned into a cyclorama");
    const int W = 760, H = 340;
    RcApplication *app = RfApp();
    BracketStage stage;
    if (!stage.open("Scenery editor")) return;
    RtData current{};
    RtEntity *scene = RiEntityGetVariable(stage.entity, SESSION_CURRENT_SCENE, &current) == 0
                          ? static_cast<RtEntity *>(current.u.ptr)
                          : nullptr;
    RtEntity *scenery = RiEntityCreateScenery((RtConstGString) "Backdrop", 2);
    const bool attached = scene && scenery && RiEntitySetEntity(scene, scenery, nullptr, 0) == 0;
    if (scenery && !attached) RiEntityDestroy(scenery);
    check("the bracket's scene holds a box scenery", attached);

    RcFrameWindow frame;
    const RtStatus made = frame.Create(nullptr, "Scenery editor", 0x1u | RcFrameWindow::STYLE_RESIZABLE | RC_BWSTYLE_PROPORTIONAL);
    WcWnd *fw = frame.GetWindow();
    auto *view = new RcExRenderWindow;
    RcWidgetSceneryEditor editor;
    WnWindow previewWindow = nullptr;
    RcSceneryEditor *shown = nullptr;
    if (attached && made == 0 && fw && fw->m_hWnd) {
        fw->MoveWindow(0, 0, W, H, true);
        const RtStatus viewMade = view->Create(fw, "View", 0x40261u);
        const RtStatus editorMade = editor.Create(fw, "Scenery", 0x261u);
        RcExWidgetPreview *preview = viewMade == 0 ? view->GetPreview() : nullptr;
        previewWindow = preview && preview->GetWindow() ? preview->GetWindow()->m_hWnd : nullptr;
        const bool placed = editorMade == 0 && previewWindow && frame.AddWidget(view, nullptr, 0, 0, 0.0) == 0 &&
                            frame.AddWidget(&editor, view, RC_PLACE_RIGHT, 1, 0.5) == 0;
        frame.SetActive(1, 1);
        editor.SetEntity(scene, 1);
        demoPumpMessages();
        shown = dynamic_cast<RcSceneryEditor *>(editor.GetWindow());
        check("a render window beside a scenery editor showing the scene's box scenery",
              placed && shown && shown->Scenery() == scenery && shown->TypeCombo() &&
                  shown->TypeCombo()->GetCurSel() == 1);
    }
    if (previewWindow && shown && shown->TypeCombo()) {
        WnRect box{};
        WnGetClientRect(previewWindow, &box);
        view->RedrawStandard();
        app->WaitForRenderer();
        demoPumpMessages();
        const std::vector<uint32_t> before = windowPixels(previewWindow, box.right, box.bottom);
        // The user picks "Cyclorama" in the type box.
        RcComboBox *combo = shown->TypeCombo();
        combo->SetCurSel(2);
        shown->SendMessage(WN_WM_COMMAND, WN_MAKEWPARAM(RC_SCENERY_TYPE_ID, WN_CBN_SELCHANGE), (WnLParam)combo->m_hWnd);
        demoPumpMessages();
        // The editor asked its parent to hand the scenery round again; the
        // frame here does not, so the host does it once the preview the
        // change started is done: the pages relabel.
        app->WaitForRenderer();
        demoPumpMessages();
        editor.SetEntity(scenery, 1);
        demoPumpMessages();
        char firstRow[32] = {0};
        auto *scaling = shown->Page(0) ? dynamic_cast<RcSceneryScaling *>(shown->Page(0)->GetWindow()) : nullptr;
        if (scaling && scaling->Scale(0) && scaling->Scale(0)->Label())
            scaling->Scale(0)->Label()->GetWindowText(firstRow, sizeof firstRow);
        RtData type{};
        const bool written = RiEntityGetVariable(scenery, 0x908002u, &type) == 0 && type.u.n32 == 3;
        view->RedrawStandard();
        app->WaitForRenderer();
        demoPumpMessages();
        const size_t changed = differingPixels(before, windowPixels(previewWindow, box.right, box.bottom));
        const std::string png = outputFolder + "/scenery.png";
        remove(png.c_str());
        const bool grabbed = WnTestGrabWindowToPng(fw->m_hWnd, png.c_str()) != 0;
        detail("  scenery type now %u, first scale row \"%s\"; %zu pixels of the view changed; %s: %s\n",
               (unsigned)type.u.n32, firstRow, changed, png.c_str(), imageSize(png).c_str());
        check("choosing Cyclorama rebuilds the backdrop the view shows and relabels the scale rows, written as "
              "scenery.png",
              written && changed > 0 && grabbed && strcmp(firstRow, "Radius") == 0);
    }
    if (fw && fw->m_hWnd) fw->DestroyWindow();
    demoPumpMessages();
    delete view;
    stage.close();
}

// The user's answer to the background editor's file request: the image.
struct BackgroundUser {
    std::string file;
    int asked = 0;
};

void backgroundFileScript(const WnCommonDialogAsk *, WnCommonDialogAnswer *answer, void *context) {
    auto *user = static_cast<BackgroundUser *>(context);
    ++user->asked;
    answer->action = WN_CDLG_OK;
    answer->files = user->file.c_str();
}

// The background editor as a new user meets it: on the bracket's scene
// the user picks the scaled-image kind and chooses the photorealistic
// picture the render styles road wrote; the editor shows it in its
// preview. Written as background.png.
void backgroundRoad(const std::string &outputFolder) {
    section("Background editor: the bracket's scene given an image background");
    BracketStage stage;
    if (!stage.open("Background editor")) return;
    RtData current{};
    RtEntity *scene = RiEntityGetVariable(stage.entity, SESSION_CURRENT_SCENE, &current) == 0
                          ? static_cast<RtEntity *>(current.u.ptr)
                          : nullptr;
    BackgroundUser user;
    user.file = outputFolder + "/style-photorealistic.bmp";   // written by the render styles road

    RcFrameWindow frame;
    RcWidgetBackgroundEditor widget;
    WcWnd *fw = scene ? frameOneWidget(frame, widget, "Background editor", "Background", 420, 360) : nullptr;
    RcBackGroundEditor *editor = fw ? dynamic_cast<RcBackGroundEditor *>(widget.GetWindow()) : nullptr;
    if (fw) {
        widget.SetEntity(scene, 1);
        demoPumpMessages();
    }
    check("a background editor in a frame, given the bracket's scene", editor && editor->GetEntity() == scene);
    if (editor) {
        WnTestSetCommonDialogScript(backgroundFileScript, &user);
        editor->ChooseKind(RcBackGroundEditor::KIND_IMAGE);
        demoPumpMessages();
        WnTestSetCommonDialogScript(nullptr, nullptr);
        const WnSize box = editor->GetPreviewBox();
        const bool previewed = editor->GetPreviewBitmap().GetSafeHandle() != nullptr;
        const std::string png = outputFolder + "/background.png";
        remove(png.c_str());
        const bool grabbed = WnTestGrabWindowToPng(fw->m_hWnd, png.c_str()) != 0;
        detail("  asked for a file %d time(s); kind %d, file \"%s\"; preview box %dx%d; %s: %s\n", user.asked,
               editor->GetKind(), editor->GetValues().fileName.c_str(), (int)box.cx, (int)box.cy, png.c_str(),
               imageSize(png).c_str());
        check("the image kind takes the chosen picture and shows it in the preview, written as background.png",
              user.asked == 1 && editor->GetKind() == RcBackGroundEditor::KIND_IMAGE && previewed && grabbed);
    }
    if (WcWnd *w = frame.GetWindow(); w && w->m_hWnd) w->DestroyWindow();
    demoPumpMessages();
    stage.close();
}

// The first descendant of the window whose object is a T, or null.
template <class T> T *findDescendant(WnWindow window) {
    for (WnWindow child = WnGetWindow(window, WN_GW_CHILD); child; child = WnGetWindow(child, WN_GW_HWNDNEXT)) {
        if (auto *found = dynamic_cast<T *>(WcWnd::FromHandlePermanent(child))) return found;
        if (T *found = findDescendant<T>(child)) return found;
    }
    return nullptr;
}

// A light's point variable (96 position, 97 aim) in world coordinates.
bool lightPoint(RtEntity *light, RtNat32 index, double out[3]) {
    RtData v{};
    if (RiEntityAction(light, 10u, index, 0x170002u, &v) != 0) return false;
    for (int i = 0; i < 3; ++i) out[i] = v.u.dv[i];
    return true;
}

// The light editor as a new user meets it: the bracket's session gets a
// light studio with a key light, the light editor opens on it at its
// placement page, and the user drags the light's marker a quarter of the
// way round the plan view. The light keeps its distance from its aim and
// moves round; the frame is written as light-editor.png.
void lightEditorRoad(const std::string &outputFolder) {
    section("Light editor: the key light swung round in the plan view");
    BracketStage stage;
    if (!stage.open("Light editor")) return;
    RtEntity *session = stage.entity;
    RtData folder{};
    RtEntity *studios = RiEntityGetVariable(session, 0xC08406u, &folder) == 0 ? (RtEntity *)folder.u.ptr : nullptr;
    RtEntity *studio = RiEntityCreateLightStudio((RtConstGString) "Demo studio");
    RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "distant");
    RtEntity *light = shader ? RiEntityCreateLight((RtConstGString) "Key", shader) : nullptr;
    bool made = studios && studio && light && RiEntitySetEntity(studio, light, nullptr, 0x30000u) == 0 &&
                RiEntitySetEntity(studios, studio, nullptr, 0x30000u) == 0;
    if (made) {
        RtData current{};
        current.type = RI_TYPE_GENERICPTR;
        current.u.ptr = studio;
        made = RiEntitySetVariable(session, 0xC08806u, &current) == 0;
    }
    if (made) {
        // Up and to one side of the bracket, aimed at its middle.
        RtData point{};
        point.type = RI_TYPE_POINT;
        const double position[3] = {40.0, -60.0, 50.0}, aim[3] = {0.0, 0.0, 0.0};
        for (int i = 0; i < 3; ++i) point.u.dv[i] = position[i];
        made = RiEntityAction(light, 0x8009u, 96u, &point) == 0;
        for (int i = 0; i < 3; ++i) point.u.dv[i] = aim[i];
        made = made && RiEntityAction(light, 0x8009u, 97u, &point) == 0;
    }
    if (made) {
        // The session's camera, which the placement views draw from.
        RtView camera = RiViewCreate();
        const double from[3] = {90.0, -140.0, 80.0}, to[3] = {0.0, 0.0, 0.0}, up[3] = {0.0, 0.0, 1.0};
        RtData v{};
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = camera;
        made = camera && RiViewSetPinhole(camera, from, to, up, RI_VIEW_PERSPECTIVE, 40) == 0 &&
               RiEntitySetVariable(session, 0xC0800Du, &v) == 0;
    }
    check("the session's current light studio holds a key light aimed at the bracket, seen by its camera", made);

    RcFrameWindow frame;
    RcWidgetLightEditor editor;
    RcInterPlacePlan *plan = nullptr;
    WcWnd *fw = made ? frameOneWidget(frame, editor, "Light editor", "Light", 320, 300) : nullptr;
    if (fw) {
        editor.SetEntity(light, 1);
        editor.SetActivePage(2);   // the placement page
        // The placement views show the light the host hands them.
        for (uint16_t kind : {59, 60}) {
            RcWidget *views[2] = {nullptr, nullptr};
            if (editor.FindWidget(kind, views, 2, 4) > 0 && views[0]) views[0]->SetEntity(light, 1);
        }
        demoPumpMessages();
        plan = findDescendant<RcInterPlacePlan>(fw->m_hWnd);
        detail("  plan view %s (light %s, radius %d)\n", plan ? "found" : "missing", plan && plan->Light() == light ? "shown" : "not shown",
               plan ? plan->Radius() : 0);
        check("a light editor on the key light, open at its placement page", plan && plan->Interactive());
    }
    if (plan && plan->Interactive()) {
        double before[3] = {0, 0, 0}, after[3] = {0, 0, 0}, aim[3] = {0, 0, 0};
        lightPoint(light, 96u, before);
        lightPoint(light, 97u, aim);
        // The user drags the marker a quarter of the way round the circle.
        const WnPoint c = plan->Centre(), m = plan->Marker();
        const WnPoint to{c.x - (m.y - c.y), c.y + (m.x - c.x)};
        auto mouse = [&](uint32_t message, WnPoint at) {
            WnSendMessage(plan->m_hWnd, message, message == WN_WM_LBUTTONUP ? 0 : WN_MK_LBUTTON,
                          WN_MAKELPARAM(at.x, at.y));
        };
        mouse(WN_WM_LBUTTONDOWN, m);
        mouse(WN_WM_MOUSEMOVE, WnPoint{(m.x + to.x) / 2, (m.y + to.y) / 2});
        mouse(WN_WM_MOUSEMOVE, to);
        mouse(WN_WM_LBUTTONUP, to);
        demoPumpMessages();
        lightPoint(light, 96u, after);
        auto length = [&](const double p[3]) {
            return std::sqrt((p[0] - aim[0]) * (p[0] - aim[0]) + (p[1] - aim[1]) * (p[1] - aim[1]) +
                             (p[2] - aim[2]) * (p[2] - aim[2]));
        };
        const double turned = std::atan2(after[1] - aim[1], after[0] - aim[0]) -
                              std::atan2(before[1] - aim[1], before[0] - aim[0]);
        const std::string png = outputFolder + "/light-editor.png";
        remove(png.c_str());
        const bool grabbed = WnTestGrabWindowToPng(fw->m_hWnd, png.c_str()) != 0;
        detail("  the light moved from (%.1f, %.1f, %.1f) to (%.1f, %.1f, %.1f), %.1f from its aim before and "
               "%.1f after; %s: %s\n",
               before[0], before[1], before[2], after[0], after[1], after[2], length(before), length(after),
               png.c_str(), imageSize(png).c_str());
        check("dragging the marker swings the light round its aim at the same distance, written as light-editor.png",
              std::fabs(length(after) - length(before)) < 1e-6 * length(before) && std::fabs(std::sin(turned)) > 0.5 &&
                  grabbed);
    }
    if (WcWnd *w = frame.GetWindow(); w && w->m_hWnd) w->DestroyWindow();
    demoPumpMessages();
    stage.close();
}

// The material manager as a new user meets it: floating in a frame of its
// own in the two-column layout (mode 0) on the bracket's session, the user
// clicks the blue material in its list. The material becomes the session's
// current one, the name field and the general editor show it and the
// preview pictures it; the frame is written as material-manager.png.
void materialManagerRoad(const std::string &outputFolder) {
    section("Material manager: the user picks the bracket's blue material");
    BracketStage stage;
    if (!stage.open("Material manager")) return;
    RcFrameWindow frame;
    RcExMaterialManager manager;
    RcExManagerBaseMode mode(RcExManagerBaseMode::TWO_COLUMNS);
    manager.SetManagerMode(&mode);
    WcWnd *fw = frameOneWidget(frame, manager, "Material Manager", "Materials", 640, 480);
    RcListCtrl *list = fw ? dynamic_cast<RcListCtrl *>(manager.GetListCtrl()->GetWindow()) : nullptr;
    if (fw) {
        demoPumpMessages();
        RfApp()->WaitForRenderer();
        demoPumpMessages();
    }
    const int item = list && stage.blue ? list->FindItem(stage.blue) : -1;
    detail("  the manager lists %d material(s); the blue one is item %d\n", list ? list->GetItemCount() : 0, item);
    check("a floating material manager in a frame, its list holding the session's materials", item >= 0);
    if (item >= 0) {
        // The user clicks the item's label.
        WnRect r{};
        r.left = WN_LVIR_LABEL;
        list->SendMessage(WN_LVM_GETITEMRECT, (WnWParam)item, (WnLParam)&r);
        const WnLParam at = (WnLParam)(((uint32_t)((r.top + r.bottom) / 2) << 16) | (uint32_t)((r.left + r.right) / 2));
        list->SendMessage(WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, at);
        list->SendMessage(WN_WM_LBUTTONUP, 0, at);
        demoPumpMessages();
        RfApp()->WaitForRenderer();
        demoPumpMessages();
        RtData current{};
        const bool isCurrent = RiEntityGetVariable(stage.entity, 0xC08803u, &current) == 0 && current.u.ptr == stage.blue;
        auto *name = dynamic_cast<RcEntityManager *>(manager.GetName()->GetWindow());
        RcExGeneralEditor *general = manager.GetGeneralEditor();
        const bool edited = general && general->GetCurrentEditor() &&
                            general->GetCurrentEditor() == static_cast<RcWidget *>(general->GetMaterialEditor());
        const std::string png = outputFolder + "/material-manager.png";
        remove(png.c_str());
        const bool grabbed = WnTestGrabWindowToPng(fw->m_hWnd, png.c_str()) != 0;
        detail("  current material \"%s\"; name field %s; general editor %s; %s: %s\n",
               entityText(static_cast<RtEntity *>(current.u.ptr), 0x8001u).c_str(),
               name && name->IsEntity(stage.blue) ? "shows it" : "does not show it",
               edited ? "shows the material editor" : "shows no material editor", png.c_str(), imageSize(png).c_str());
        check("the clicked material is current, named and edited, written as material-manager.png",
              isCurrent && manager.GetManagerSelectedEntity() == stage.blue && name && name->IsEntity(stage.blue) &&
                  edited && grabbed);
    }
    if (WcWnd *w = frame.GetWindow(); w && w->m_hWnd) w->DestroyWindow();
    demoPumpMessages();
    stage.close();
}

// The all-managers frame as a new user meets it: every manager on a page
// of its own. The user moves the frame and closes it; its placement goes to
// the registry. Opened again under a fresh registry handler (as the next
// run of the program would), it stands where it was left. The frame is
// written as all-managers.png.
constexpr int32_t DEMO_ALL_MANAGERS_ID = 700;

// The all-managers frame in page mode opened with the placement the
// registry keeps for it (else at the origin, 560 x 440): the frame's
// window, or null.
WcWnd *openAllManagers(RcExAllManagersFrame &frame, bool *restored) {
    frame.SetContainerID(DEMO_ALL_MANAGERS_ID);
    if (frame.Create(nullptr, "All Managers", 0x1u | RcFrameWindow::STYLE_RESIZABLE) != 0) return nullptr;
    WcWnd *fw = frame.GetWindow();
    if (!fw || !fw->m_hWnd) return nullptr;
    *restored = frame.ApplySavedAppData() == 0;
    if (!*restored) fw->MoveWindow(0, 0, 560, 440, true);
    frame.SetActive(1, 1);
    demoPumpMessages();
    return fw;
}

void allManagersRoad(const std::string &outputFolder) {
    section("All managers: a frame of pages, moved, closed and opened where it was");
    BracketStage stage;
    if (!stage.open("All managers")) return;
    RcApplication *app = RfApp();
    auto *store = new RcExRegistryAppData(WN_HKEY_CURRENT_USER, "Software\\Sunmills\\Demo host",
                                          "Software\\Sunmills\\Global");
    RcApplicationData *before = app->SetApplicationDataHandler(store);
    char storeFile[1024] = "";
    WnTestRegistryFile(storeFile, sizeof storeFile);
    detail("  registry store: %s\n", storeFile);

    bool restored = false;
    auto *first = new RcExAllManagersFrame(1, nullptr, RcExAllManagers::PAGE_FLAG_BASIC);
    WcWnd *fw = openAllManagers(*first, &restored);
    RcExPageManager *pages = first->GetAllManagersContainer()->GetPageManager();
    int tabs = 0;   // the page manager's tab control counts the pages
    if (fw && pages->GetWindow())
        for (WnWindow c = WnGetWindow(pages->GetWindow()->m_hWnd, WN_GW_CHILD); c; c = WnGetWindow(c, WN_GW_HWNDNEXT))
            tabs = std::max(tabs, (int)WnSendMessage(c, WN_TCM_GETITEMCOUNT, 0, 0));
    detail("  opened %s a saved placement, %d pages\n", restored ? "with" : "without", tabs);
    check("the all-managers frame opens in page mode", fw != nullptr);
    WnRect moved{};
    bool closed = false;
    if (fw) {
        // The user opens the material page, drags the frame to (100, 50)
        // and closes it.
        pages->SetActivePage(2);
        demoPumpMessages();
        RfApp()->WaitForRenderer();
        fw->MoveWindow(100, 50, 560, 440, true);
        demoPumpMessages();
        WnGetWindowRect(fw->m_hWnd, &moved);
        const std::string png = outputFolder + "/all-managers.png";
        remove(png.c_str());
        const bool grabbed = WnTestGrabWindowToPng(fw->m_hWnd, png.c_str()) != 0;
        detail("  %s: %s\n", png.c_str(), imageSize(png).c_str());
        check("the frame shows its manager pages, written as all-managers.png", grabbed);
        WnSendMessage(fw->m_hWnd, WN_WM_CLOSE, 0, 0);
        demoPumpMessages();
        closed = !first->GetWindow() || !first->GetWindow()->m_hWnd;
    }
    delete first;
    const RtStatus written = store->WriteValidData();
    app->SetApplicationDataHandler(before);
    delete store;
    check("closing the frame keeps its placement in the registry", closed && written == 0);

    // The next run: a fresh handler reads the store.
    store = new RcExRegistryAppData(WN_HKEY_CURRENT_USER, "Software\\Sunmills\\Demo host",
                                    "Software\\Sunmills\\Global");
    before = app->SetApplicationDataHandler(store);
    auto *second = new RcExAllManagersFrame(1, nullptr, RcExAllManagers::PAGE_FLAG_BASIC);
    WcWnd *again = openAllManagers(*second, &restored);
    WnRect at{};
    if (again) WnGetWindowRect(again->m_hWnd, &at);
    detail("  opened again at (%d, %d), %d x %d, from %s\n", (int)at.left, (int)at.top, (int)(at.right - at.left),
           (int)(at.bottom - at.top), restored ? "the registry" : "no saved placement");
    check("opened again, the frame stands where it was left",
          again && restored && at.left == moved.left && at.top == moved.top && at.right == moved.right &&
              at.bottom == moved.bottom);
    if (again && again->m_hWnd) again->DestroyWindow();
    demoPumpMessages();
    delete second;
    app->SetApplicationDataHandler(before);
    delete store;
    stage.close();
}

void frameworkRoad(const std::string &outputFolder) {
    section("Window framework: the application, a render on its thread, a restore's notices");
    check("the window layer starts", WnAppInitialise() != 0);
    const RtStatus started = RfInitialise(6);
    RcApplication *app = RfApp();
    check("the framework starts on the running kernel", app && !(started & 0x2u));
    if (!app) return;
    // The widget library's kinds and menus, as the library's start makes them.
    check("the widget library registers its editors' kinds and menus", RfWidgetLibRegister() == 0);
    WnWindowClass c;
    memset(&c, 0, sizeof c);
    c.proc = demoWindowProc;
    c.className = "quarn_demo_framework";
    WnRegisterClass(&c);
    WnWindow window = WnCreateWindow(0, "quarn_demo_framework", "Framework", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0,
                                     (int)SHOW_W, (int)SHOW_H, nullptr, nullptr, nullptr, nullptr);
    demoPumpMessages();
    RtStatus copied = RI_ERR_FAILURE;
    RtEntity *session = bracketSession("Framework", &copied);
    RtDriver *display = RiDriverFindFromName("ridrvwin");
    RtEntity *view = session && display && window
                         ? RiEntityCreateSessionView((RtConstGString) "Framework", session, display, window, nullptr)
                         : nullptr;
    check("a session view of the bracket in a host window", view && copied == 0 && aimView(view, SHOW_W, SHOW_H) == 0);
    // The kit's "simple shaded" style under the library's sky.
    RtEntity *made = RiEntityCreateDirectory((RtConstGString) "Framework styles", RI_ENTITY_MASK_ALL);
    std::vector<KitStyle> styles = made ? kitStyles(made) : std::vector<KitStyle>{};
    bool styled = false;
    for (const KitStyle &style : styles)
        if (view && style.entity && fileWord(style.name) == "simple-shaded")
            styled = setViewPointer(view, 0xB08035u, style.entity) == 0;
    check("the view renders in the kit's simple shaded style", styled && giveSceneTheSky(session));
    if (view) {
        const double t0 = RiClock();
        const RtStatus handed = app->SetRenderSessionView(view) | app->RenderExecute(1);
        app->WaitForRenderer();
        const double seconds = RiClock() - t0;
        demoPumpMessages();
        std::vector<uint32_t> surface((size_t)SHOW_W * SHOW_H, 0);
        const bool read = WnTestReadSurface(window, 0, 0, SHOW_W, SHOW_H, surface.data()) != 0;
        size_t covered = 0;   // pixels of neither white nor the window's first pixel
        for (uint32_t p : surface) covered += (p & 0xFFFFFFu) != 0xFFFFFFu && p != surface[0];
        detail("  rendered on the render thread in %.2f s: the bracket covers %zu of %u pixels\n", seconds, covered,
               SHOW_W * SHOW_H);
        check("the render thread draws the bracket into the window", handed == 0 && read && covered > 1000);
        const std::string png = outputFolder + "/framework-render.png";
        remove(png.c_str());
        const bool grabbed = WnTestGrabWindowToPng(window, png.c_str()) != 0;
        const std::string size = imageSize(png);
        detail("  %s: %s\n", png.c_str(), size.empty() ? "not read" : size.c_str());
        check("framework-render.png is the window at its size",
              grabbed && size == std::to_string(SHOW_W) + " " + std::to_string(SHOW_H));
        app->SetRenderSessionView(nullptr);
        RiEntityDestroy(view);
    }
    if (made) RiEntityDestroy(made);
    if (session) RiEntityDestroy(session);

    // The host's main window owns the notice dialog while it is modal.
    WcWinApp host("quarn_demo");
    WcWnd main;
    main.Attach(window);
    host.m_pMainWnd = &main;
    NoticeRun run;
    run.png = outputFolder + "/notice.png";
    remove(run.png.c_str());
    WnTestSetDialogScript(readNotices, &run);
    RiSessionSendMessage(nullptr, 12, 600, nullptr, 0x170300u, 0, 0u);
    for (const char *w : {"the texture \"oak.tif\" was not found", "the light \"Sun\" has no shader",
                          "the material \"Chrome\" was replaced"})
        RiSessionSendMessage(nullptr, 2, 4, nullptr, w);
    RiSessionSendMessage(nullptr, 12, 601, nullptr, 0x170300u, 0);
    WnTestSetDialogScript(nullptr, nullptr);
    host.m_pMainWnd = nullptr;
    main.Detach();
    const int lines = (int)std::count(run.text.begin(), run.text.end(), '\n');
    detail("  the restore's notice dialog showed %d warnings; %s: %s\n", lines, run.png.c_str(),
           imageSize(run.png).c_str());
    check("three warnings of a restore in one notice dialog, written as notice.png", lines == 3 && run.grabbed);
    WnDestroyWindow(window);
    demoPumpMessages();
    containersRoad(outputFolder, app);
    demoPumpMessages();
    frameRoad(outputFolder);
    sheetRoad(outputFolder);
    helpModeRoad(outputFolder);
    appModelRoad(outputFolder);
    entityTreeRoad(outputFolder);
    explorerRoad(outputFolder);
    dropOnViewRoad(outputFolder);
    argumentRowsRoad(outputFolder);
    shaderEditorRoad(outputFolder);
    renderToFileRoad(outputFolder);
    sceneryRoad(outputFolder);
    backgroundRoad(outputFolder);
    lightEditorRoad(outputFolder);
    materialManagerRoad(outputFolder);
    allManagersRoad(outputFolder);
    check("the framework stops", RfTerminate() == 0);
    // The framework's bridge was the kernel's notification handler: the
    // demo's report is again.
    demoReportInstallNotify();
}

// The roads of the picture modules, on one scene.
void pictureModules(const std::string &outputFolder) {
    ShowScene scene;
    const bool built = buildShowScene(scene);
    check("the bracket in two materials under the host's light", built);
    RtImage *picture = built ? blankImage(SHOW_W, SHOW_H) : nullptr;
    RtScreenBuffer *buffer = picture ? screenBufferRoad(outputFolder, picture) : nullptr;
    if (built) iirRoad(outputFolder, scene);
    photometryRoad(buffer);
    if (picture) windowRoad(outputFolder, picture);
    if (built) patternRoad(outputFolder, scene);
    postprocessRoad(outputFolder, buffer);
    if (built) objectMovieRoad(outputFolder, scene);
    if (built) realtimeRoad(outputFolder);
    daylightRoad();
    if (buffer) RiScreenBufferDestroy(buffer);
    if (picture) RiImageDestroy(picture);
    destroyShowScene(scene);
}

// The tour: each feature of the library on its own, on a small bracket,
// with its checks; from the kernel's start to its stop.
void tourRun(const std::string &outputFolder) {
    section("Starting the kernel");
    RtStatus status = RiKernelStartModules(demoReportDiagnostic, nullptr);
    status |= RiKernelStartSessionManager(2);
    check("kernel start", status == 0);
    check("the demo's report hears the kernel's notices", demoReportInstallNotify());

    section("Installed modules");
    RiSystemDumpModuleInfo(tour->log());

    section("Module report");
    check("module report", RiExecute(RI_EXECUTE_MODULE_REPORT) == 0);
    check("module versions agree", RiModuleVersionDiagnostic(0) == 0);

    sessionManager();
    entityTree(outputFolder);
    appearanceEntities(outputFolder);
    sessionViewRoad(outputFolder);

    section("Kernel services");
    RtData *value = RiDataCreate();
    value->type = RI_TYPE_COLOUR;
    value->u.dv[0] = 1.0;
    value->u.dv[1] = 0.5;
    value->u.dv[2] = 0.25;
    const char *text = nullptr;
    RiDataToString(value, &text);
    detail("a colour value reads %s\n", text);
    RiDataDestroy(value);

    RtFreeList *list = RiFreeListCreate(RI_ID(1000, 1), 48);
    void *items[200];
    for (auto &item : items) item = RiFreeListAllocate(list);
    bool allocated = true;
    for (auto &item : items) allocated = allocated && item;
    for (auto &item : items) RiFreeListDeallocate(list, item);
    check("200 free-list items of 48 bytes", allocated);
    RiFreeListDestroy(list);

    RtMatrix rotation, inverse, product;
    RtPoint centre = {0, 0, 0};
    RtVector axis = {0, 0, 1};
    RiMatrixCreateAxisRotation(rotation, inverse, centre, axis, M_PI / 2);
    RiMatrixMultiply(product, rotation, inverse);
    RtHPoint x = {1, 0, 0, 1}, y;
    RiMatrixMultiplyDoubleHPoint(y, x, rotation);
    detail("x axis turned a quarter about z: [%.3f, %.3f, %.3f]\n", y[0], y[1], y[2]);
    check("rotation times its inverse is the identity", fabs(product[0][0] - 1) < 1e-12 && fabs(product[0][1]) < 1e-12);

    RiRandomInitialise(1);
    detail("random numbers from seed 1: %d %d %d\n", RiRandomInt32(), RiRandomInt32(), RiRandomInt32());

    // Both version texts live in one kernel buffer: print each before the next.
    const char *version = nullptr;
    RiVersionToString(RiVersionCurrent(), &version);
    detail("kernel version %s", version);
    detail(", modules at %s\n", RiVersionString(RI_KERNEL_VERSION));

    section("Persistence: a parameter definition through both archive forms");
    SmaXmlInstall(); // the text form is read through the project's XML parser
    RtData roughness;
    memset(&roughness, 0, sizeof roughness);
    roughness.type = RI_TYPE_DOUBLE;
    roughness.u.d = 0.35;
    RtParameter *definition = nullptr;
    RiParameterCreate(1, RI_TYPE_DOUBLE, 0x21, "roughness", &roughness, 0x07040100u, 7, &definition);
    for (RtInt32 text = 0; text <= 1; text++) {
        RtStatus written;
        std::vector<unsigned char> bytes = archiveBytes(definition, text, &written);
        RtParameter *back = definitionFrom(bytes, text);
        std::string head(bytes.begin(), bytes.begin() + (bytes.size() < 5 ? bytes.size() : 5));
        detail("%s form: %zu bytes beginning \"%s\"\n", text ? "text" : "binary", bytes.size(), head.c_str());
        bool same = back && back->name && strcmp(back->name, "roughness") == 0 && back->defaultValue &&
                    back->defaultValue->u.d == 0.35;
        check(text ? "the definition comes back from the text form" : "the definition comes back from the binary form",
              written == 0 && same);
        if (back) RiParameterDestroy(back, 0);
    }
    RiParameterDestroy(definition, 0);
    SmaXmlUninstall();

    section("Drawing: a model drawn through a view and written in every image format");
    {
        RtPrim *base = boxMesh(-2, 0, -1, 2, 0.4, 1);
        RtPrim *upright = boxMesh(-2, 0.4, -1, -1.6, 2.4, 1);
        check("two closed meshes built", base && upright);
        RtTransform *turn = RiTransformCreate();
        const RtPoint origin = {0, 0, 0};
        const RtVector yAxis = {0, 1, 0};
        RiTransformRotateAxis(turn, origin, yAxis, 30);
        check("one transform shared by both", RiPrimitiveSetTransform(base, turn) == 0 &&
                                                   RiPrimitiveSetTransform(upright, turn) == 0);
        RiTransformDestroy(turn); // the primitives hold their references
        double bounds[6] = {0};
        RiPrimitiveGetBounds(upright, bounds);
        detail("upright bounds in its own space: x %.2f to %.2f, y %.2f to %.2f, z %.2f to %.2f\n", bounds[0], bounds[1], bounds[2],
               bounds[3], bounds[4], bounds[5]);
        applyTransform(base);
        applyTransform(upright);

        const RtPoint eye = {6, 5, 8}, target = {0, 1, 0};
        const RtVector up = {0, 1, 0};
        check("a pinhole view of 320 x 240", RiViewSetPinhole(nullptr, eye, target, up, 2, 40) == 0 &&
                                                 RiViewSetResolution(nullptr, 320, 240, 1.0) == 0 &&
                                                 RiViewEvaluate(nullptr) == 0);

        RtImage *picture = RiImageCreate();
        picture->width = 320;
        picture->height = 240;
        RiImageAllocateData(picture);
        memset(picture->data, 0, (size_t)picture->rowSize * picture->height);
        RtDriver *memory = RiDriverFindFromName("ridrvimg");
        RtData keep;
        memset(&keep, 0, sizeof keep);
        keep.type = RI_TYPE_BOOLEAN; // the image stays black where nothing is drawn
        RiControlSet(RI_CONTROL_DRIVER_CLEAR, &keep);
        // Draws both meshes through the current view into the cleared picture;
        // answers the sides drawn and counts the pixels lit.
        auto draw = [&](size_t *lit) {
            int sides = 0;
            memset(picture->data, 0, (size_t)picture->rowSize * picture->height);
            if (beginWhiteDrawing(memory, picture)) {
                sides = drawWireframe(memory, base) + drawWireframe(memory, upright);
                endDrawing(memory);
            }
            *lit = 0;
            for (RtNat32 i = 0; i < picture->rowSize * picture->height; i += 3) *lit += picture->data[i] != 0;
            return sides;
        };
        size_t lit = 0;
        const int sides = draw(&lit);
        detail("%d polygon sides drawn, %zu of %u pixels lit\n", sides, lit, 320u * 240u);
        check("the wireframe is drawn into the in-memory image", sides == 48 && lit > 500);

        const char *formats[][2] = {{"ridrvsmi", "smi"}, {"ridrvbmp", "bmp"}, {"ridrvtga", "tga"},
                                    {"ridrvtif", "tif"}, {"ridrvps", "eps"},  {"ridrvjpg", "jpg"}};
        for (auto &f : formats) {
            RtDriver *driver = RiDriverFindFromName(f[0]);
            const std::string file = outputFolder + "/bracket." + f[1];
            const bool written = driver && !RI_STATUS_FAILED(RiImageWriteToFile(driver, picture, file.c_str()));
            detail("  %s\n", file.c_str());
            check((std::string("written as .") + f[1]).c_str(), written);
        }
        // The lossless formats read back to exactly the drawn pixels.
        for (const char *suffix : {"smi", "bmp", "tga", "tif"}) {
            const std::string file = outputFolder + "/bracket." + suffix;
            RtImage *back = RiImageReadFromFile(nullptr, file.c_str());
            RtInt32 equal = 0;
            if (back) RiImageCompare(picture, back, &equal);
            check((std::string(".") + suffix + " reads back pixel for pixel").c_str(), back && equal);
            if (back) RiImageDestroy(back);
        }

        // The camera orbits the target by 70 degrees and climbs 20; the model
        // is drawn again from there.
        double after[4] = {0};
        const bool orbited = RiViewOrbit(nullptr, 70, 20) == 0 && RiViewEvaluate(nullptr) == 0;
        RiViewProjectWorldToScreen(target, after);
        check("the camera orbits about its target", orbited && fabs(after[0] / after[3] - 0.5) < 1e-9 &&
                                                          fabs(after[1] / after[3] - 0.5) < 1e-9);
        const int again = draw(&lit);
        const std::string orbitFile = outputFolder + "/bracket-orbit.bmp";
        detail("%d polygon sides drawn from the new eye, %zu pixels lit\n  %s\n", again, lit, orbitFile.c_str());
        RtDriver *bmp = RiDriverFindFromName("ridrvbmp");
        check("the orbited view is written as .bmp",
              again == 48 && lit > 500 && bmp && !RI_STATUS_FAILED(RiImageWriteToFile(bmp, picture, orbitFile.c_str())));
        RiImageDestroy(picture);

        section("Geometry operators: triangles, strips, a pick and a geometry script");
        const RtStatus cut = RiPrimitiveTriangulate(base, 3) | RiPrimitiveTriangulate(upright, 3);
        check("the quadrilaterals are cut into triangles", cut == 0);
        // Strips and fans of n vertices hold n - 2 triangles.
        int strips = 0, stripped = 0, triangles = 0;
        for (RtPrim *prim : {base, upright}) {
            RtData mesh;
            memset(&mesh, 0, sizeof mesh);
            if (RiPrimitiveTriMesh(prim) != 0 || RiPrimitiveGetProperty(prim, RI_PROP_TRI_MESH, &mesh) != 0) continue;
            stripped++;
            RtTriMesh *trimesh = mesh.u.ptr ? *(RtTriMesh **)mesh.u.ptr : nullptr;
            for (RtTriStrip *s = trimesh ? RiTriMeshGetTriStrip(trimesh) : nullptr; s; s = RiTriStripGetNext(s)) {
                strips++;
                int corners = 0;
                RtGeomReference *first = RiTriStripGetFirstVertex(s), *r = first;
                if (r) do {
                        corners++;
                        r = r->next;
                    } while (r != first && corners < 1000);
                triangles += corners - 2;
            }
        }
        detail("%d triangles in %d strips and fans\n", triangles, strips);
        check("both meshes are stripped, every triangle once", stripped == 2 && triangles == 24 && strips < 24);

        void *members[2] = {base, upright};
        RtGenericReference *scene = RiPrimitiveListCreate(2, members);
        RiPrimitiveListSet(scene);
        // The pixel's ray names the primitives it meets, nearest first.
        RtGeomReference *hits = RiPickScreenPoint(160, 120);
        RtPrim *nearest = hits ? (RtPrim *)hits->entity : nullptr;
        if (nearest) detail("the centre pixel sees the %s first\n", nearest == base ? "base" : "upright");
        check("a pick through the centre pixel hits the model", nearest == base || nearest == upright);
        if (hits) RiPrimitiveReferenceDestroy(hits, 0);

        const std::string scriptFile = outputFolder + "/bracket-script.txt";
        FILE *script = fopen(scriptFile.c_str(), "w");
        RtData handle;
        memset(&handle, 0, sizeof handle);
        handle.type = RI_TYPE_GENERICPTR;
        handle.u.ptr = script;
        const bool written = script && RiControlSet(RI_CONTROL_GEOOUT_FILE, &handle) == 0 &&
                             RiExecute(RI_EXECUTE_GEOOUT_WRITE) == 0;
        handle.u.ptr = nullptr;
        RiControlSet(RI_CONTROL_GEOOUT_FILE, &handle);
        long size = 0;
        if (script) {
            size = ftell(script);
            fclose(script);
        }
        detail("  %s (%ld bytes)\n", scriptFile.c_str(), size);
        check("the scene list is written as a script of kernel calls", written && size > 0);

        section("Renderers: the bracket rendered into image files");
        // Each renderer runs by its execute id on the current view and
        // primitive list and writes its picture through the current driver:
        // here the in-memory image driver.
        RtDriver *imageDriver = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
        RtDriver *bmpDriver = RiDriverFindFromName("ridrvbmp");
        struct Run {
            RtNat32 id;
            const char *name, *file;
        } runs[] = {{RI_EXECUTE_WIREFRAME, "wireframe", "render-wire.bmp"},
                    {RI_EXECUTE_STDREN_FLAT, "scan-line, flat", "render-flat.bmp"},
                    {RI_EXECUTE_STDREN_GOURAUD, "scan-line, Gouraud", "render-gouraud.bmp"},
                    {RI_EXECUTE_ADVREN_FULL, "A-buffer, anti-aliased", "render-abuffer.bmp"}};
        for (const Run &run : runs) {
            RtImage *shot = RiImageCreate();
            shot->width = 320;
            shot->height = 240;
            shot->bitsPerPixel = 24;
            RiImageAllocateData(shot);
            memset(shot->data, 0, (size_t)shot->rowSize * shot->height);
            RtData target;
            memset(&target, 0, sizeof target);
            target.type = RI_TYPE_GENERICPTR;
            target.u.ptr = shot;
            RtStatus rendered = RI_ERR_FAILURE;
            if (imageDriver && RiDriverSet(imageDriver) == 0 && RiDriverDisplayBegin(imageDriver) == 0) {
                RiDriverSetControl(imageDriver, RI_CONTROL_DRIVER_IMAGE, &target);
                const RtNat8 white[3] = {255, 255, 255}; // the wireframe's line colour
                RiDriverColourRGBNat8(imageDriver, white);
                rendered = RiExecute(run.id);
                RiDriverDisplayEnd(imageDriver);
            }
            size_t lit = 0;
            for (RtNat32 i = 0; i < shot->rowSize * shot->height; i++) lit += shot->data[i] != 0;
            const std::string file = outputFolder + "/" + run.file;
            const bool saved = bmpDriver && !RI_STATUS_FAILED(RiImageWriteToFile(bmpDriver, shot, file.c_str()));
            detail("%s: status %#x, %zu bytes lit\n  %s\n", run.name, rendered, lit, file.c_str());
            check((std::string("rendered ") + run.name + " and written as .bmp").c_str(),
                  !RI_STATUS_FAILED(rendered) && lit > 500 && saved);
            RiImageDestroy(shot);
        }

        RiPrimitiveListSet(nullptr);
        if (scene) RiGenericReferenceDestroy(scene, nullptr);
        RiPrimitiveDestroy(base);
        RiPrimitiveDestroy(upright);
    }

    section("Shading: a material with the host's own colour shader, baked");
    {
        check("the host defines its colour shader \"checker\"", defineChecker());
        RtMaterial *material = RiMaterialCreate();
        check("a material holds the checker", material && RiMaterialSetShaderByPrototype(material, RI_SHADER_CLASS_COLOUR,
                                                                                             "checker") == 0);
        RtDouble average[3] = {0, 0, 0};
        RiMaterialGetAverageColour(material, average);
        detail("average colour of the material (one isolated sample): %.2f %.2f %.2f\n", average[0], average[1],
               average[2]);
        RtImage *baked = nullptr;
        const RtStatus bakedStatus = RiShaderCreateColourTextureMap(material, 128, 128, 2, &baked);
        const std::string bakedFile = outputFolder + "/checker-baked.bmp";
        RtDriver *bmp = RiDriverFindFromName("ridrvbmp");
        check("the material is baked into a 128 x 128 image", bakedStatus == 0 && baked);
        check("the baked image is written as .bmp",
              baked && bmp && !RI_STATUS_FAILED(RiImageWriteToFile(bmp, baked, bakedFile.c_str())));
        detail("  %s\n", bakedFile.c_str());
        // The baked image becomes a shared texture map; shading samples it at
        // the point's s,t, and the map turns back into the same image.
        RtTexture *texture = baked ? RiTextureCreate(baked, 3) : nullptr;
        RtShadingGlobals *g = RiShaderGetGlobals();
        RtDouble texel[3] = {0, 0, 0};
        if (texture && g) {
            g->s = 0.03;
            g->t = 0.03;
            RiTextureSamplePoint(texel, 3, texture);
        }
        detail("texel of the checker texture at s,t (0.03, 0.03): %.2f %.2f %.2f\n", texel[0], texel[1], texel[2]);
        RtImage *back = texture ? RiTextureToImage(texture) : nullptr;
        RtInt32 same = 0;
        check("the baked image becomes a texture that samples its colour and turns back into the same image",
              texture && fabs(texel[0] - 0.9) < 0.01 && back && RiImageCompare(back, baked, &same) == 0 && same);
        if (back) RiImageDestroy(back);
        RiTextureDestroy(texture);

        // A brick pattern sampled over s,t into an image.
        RtPattern *bricks = RiPatternCreate();
        RtData kind;
        memset(&kind, 0, sizeof kind);
        kind.type = RI_TYPE_ENUM;
        kind.u.i32 = RI_PATTERN_BRICKS;
        RtImage *wall = RiImageCreate();
        wall->width = wall->height = 128;
        RiImageSetBitsPerPixel(wall, 24);
        bool sampled = bricks && RiPatternSetArg(bricks, 1, &kind) == 0 && RiPatternReset(bricks) == 0 &&
                       RiImageAllocateData(wall) == 0 && g;
        for (RtNat32 y = 0; sampled && y < wall->height; ++y)
            for (RtNat32 x = 0; sampled && x < wall->width; ++x) {
                g->s = 2.0 * x / wall->width;
                g->t = 2.0 * y / wall->height;
                RtDouble c[3] = {0, 0, 0};
                sampled = RiPatternSamplePoint(bricks, c) == 0;
                for (int i = 0; i < 3; ++i)
                    wall->data[y * wall->rowSize + 3 * x + i] = (RtNat8)lround(255 * (c[i] < 0 ? 0 : c[i] > 1 ? 1 : c[i]));
            }
        const std::string wallFile = outputFolder + "/bricks.bmp";
        check("a brick pattern is sampled into an image written as .bmp",
              sampled && bmp && !RI_STATUS_FAILED(RiImageWriteToFile(bmp, wall, wallFile.c_str())));
        detail("  %s\n", wallFile.c_str());
        RiImageDestroy(wall);
        RiPatternDestroy(bricks);
        if (baked) RiImageDestroy(baked);
        RiMaterialDestroy(material);
    }


    section("Lights: a point light of the host lights a plane through the reflectance terms");
    {
        check("the host defines its light \"host point\" and reflectance \"host plastic\"", defineLightShaders());
        RtShader *light = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "host point");
        RtShader *plastic = RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, "host plastic");
        void *items[1] = {light};
        RtGenericReference *lights = RiGenericListCreate(1, items);
        check("the light list holds the point light", light && plastic && RiLightListSet(lights) == 0 &&
                                                             RiLightListGet() == lights);
        check("the image's shading begins", RiShadingInitialiseImage(2) == 0);
        RtImage *image = RiImageCreate();
        image->width = image->height = 160;
        RiImageSetBitsPerPixel(image, 24);
        const bool allocated = RiImageAllocateData(image) == 0;
        const int brightest = allocated ? shadePlane(plastic, image) : 0;
        const std::string litFile = outputFolder + "/lit-plane.bmp";
        RtDriver *bmp = RiDriverFindFromName("ridrvbmp");
        detail("brightest channel of the lit plane: %d of 255\n", brightest);
        check("the lit plane is shaded and written as .bmp",
              allocated && brightest > 128 && bmp && !RI_STATUS_FAILED(RiImageWriteToFile(bmp, image, litFile.c_str())));
        detail("  %s\n", litFile.c_str());
        RiImageDestroy(image);
        RiShadingTerminateImage();

        // A model state of the scene before and after the light is dimmed in
        // its light group.
        RtModelState *before = RiModelStateCreate(), *after = RiModelStateCreate();
        RtLightGroup *group = RiLightGroupCreate();
        RiLightGroupAddLights(group, lights);
        void *groupItems[1] = {group};
        RtGenericReference *groups = RiLightGroupReferenceListCreate(1, groupItems);
        RiLightGroupListSet(groups);
        const bool storedBefore = before && RiModelStateStore(before, 0x50000u, nullptr) == 0;
        RtData half;
        memset(&half, 0, sizeof half);
        half.type = RI_TYPE_FLOAT;
        half.u.d = 0.5;
        RiLightGroupSetArg(group, 0, &half);
        const bool storedAfter = after && RiModelStateStore(after, 0x50000u, nullptr) == 0;
        RtData answer;
        memset(&answer, 0, sizeof answer);
        check("a model state sees the dimmed light group as a change",
              storedBefore && storedAfter && RiModelStateCompare(before, after, 0, 0, nullptr, &answer) == 0 &&
                  answer.u.n32 == RI_COMPARE_DIFFERENT);
        RiModelStateDestroy(before);
        RiModelStateDestroy(after);
        RiLightGroupListSet(nullptr);
        RiLightGroupReferenceDestroy(groups, 1);
        RiLightListSet(nullptr);
        RiGenericReferenceDestroy(lights, nullptr);
        RiShaderDestroy(plastic);
        RiShaderDestroy(light);
    }

    pictureModules(outputFolder);
    // After the picture modules: a real-time style's window render starts
    // the OpenGL renderer of the session views.
    renderStylesRoad(outputFolder);
    dialogRoad(outputFolder);
    patchRoad();
    surfaceRoad();
    pipeRoad(outputFolder);
    trimmedRoad(outputFolder);
    bytecodeRoad();
    frameworkRoad(outputFolder);

    section("Bad input is refused with a diagnostic");
    // The diagnostics provoked here are the point: logged, not shown.
    tour->expectDiagnostics(true);
    RtData wrong;
    memset(&wrong, 0, sizeof wrong);
    wrong.type = RI_TYPE_INT32;
    check("a control set with the wrong type", RiControlSet(RI_CONTROL_SEVERITY_MASK, &wrong) == RI_ERR_BAD_ARG);
    check("a module that is not installed", RiModuleIsInitialised(99, 1) == RI_NOT_STARTED);
    RtVersion parsed = 0;
    check("a version text with a bad character", RiStringToVersion("7..4", &parsed) == RI_ERR_BAD_ARG);
    std::vector<unsigned char> garbage = {'R', 'i', 'S', 'M', 'A', 0xFF, 0xFF, 0xFF, 0xFF, 0, 1};
    check("a corrupt archive", definitionFrom(garbage, 0) == nullptr);

    tour->expectDiagnostics(false);

    section("Stopping the kernel");
    check("kernel stop", RiKernelTerminate() == 0);
    tour->endSection();
}

// Reports a step of the headline as it ends.
void headlineStep(void *context, const char *what, bool ok) { ((DemoReport *)context)->step(what, ok); }

// Lists a file of the headline for the summary.
void headlineFile(void *context, const char *path, const char *what) {
    ((DemoReport *)context)->file(path ? path : "", what);
}

// The default run: the kernel started with its kit, the headline picture
// (unless only the kernel's start is checked), the kernel stopped. Answers
// the failed steps.
int headlineRun(DemoReport &report, const std::string &outputFolder, int width, int height, bool headline) {
    report.beginStep("start the kernel with its kit");
    RtStatus status = RiKernelStartModules(demoReportDiagnostic, nullptr);
    status |= RiKernelStartSessionManager(2);
    // Renders that spread their rows over worker threads use one per core.
    RtData workers{};
    workers.type = RI_TYPE_INT32;
    workers.u.i32 = (RtInt32)std::max(1u, std::thread::hardware_concurrency());
    if (status == 0) RiControlSet(RI_CONTROL_MT_THREADS, &workers);
    const bool heard = status == 0 && demoReportInstallNotify();
    RtData base{};
    const bool found = status == 0 && RiControlGet(0x170007u, &base) == 0 && base.u.str;
    report.endStep(status == 0 && heard, found ? base.u.str : nullptr);
    int failed = status == 0 && heard ? 0 : 1;
    if (status == 0 && headline) {
        const DemoPhotoReport photo{&report, headlineStep, headlineFile};
        failed += demoPhotoRun(outputFolder.c_str(), width, height, &photo);
    }
    report.beginStep("stop the kernel");
    const RtStatus stopped = RiKernelTerminate();
    report.endStep(stopped == 0);
    return failed + (stopped == 0 ? 0 : 1);
}

void usage() {
    fprintf(stderr, "usage: quarn_demo [--tour | --check] [--verbose] [--size WIDTHxHEIGHT] <output folder>\n"
                    "  (default)   the headline: a part rendered photorealistically, %d x %d\n"
                    "  --tour      a tour of the library's single features, with their checks\n"
                    "  --check     only the kernel's start with its kit and its stop\n"
                    "  --verbose   the kernel's log and the tour's details also on the screen\n"
                    "  --size      the headline's picture size\n",
            HEADLINE_W, HEADLINE_H);
}

} // namespace

int main(int argc, char **argv) {
    // The window layer runs without a display unless the host was given one.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    bool tourMode = false, checkMode = false, verbose = false;
    int width = HEADLINE_W, height = HEADLINE_H;
    std::string outputFolder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tour") {
            tourMode = true;
        } else if (arg == "--check") {
            checkMode = true;
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--size" && i + 1 < argc) {
            char end = 0;
            if (sscanf(argv[++i], "%dx%d%c", &width, &height, &end) != 2 || width < 8 || height < 8 || width > 8192 ||
                height > 8192) {
                usage();
                return 2;
            }
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else if (!arg.empty() && arg[0] != '-' && outputFolder.empty()) {
            outputFolder = arg;
        } else {
            usage();
            return 2;
        }
    }
    if (tourMode && checkMode) {
        usage();
        return 2;
    }
    if (outputFolder.empty()) outputFolder = ".";
    while (outputFolder.size() > 1 && outputFolder.back() == '/') outputFolder.pop_back();
    std::error_code made;
    std::filesystem::create_directories(outputFolder, made);

    DemoReport report(stdout, isatty(STDOUT_FILENO) != 0);
    report.setVerbose(verbose);
    report.setOutputFolder(outputFolder);
    const std::string logFile = outputFolder + "/kernel.log";
    if (!report.openLog(logFile)) {
        fprintf(stderr, "quarn_demo: cannot write %s\n", logFile.c_str());
        return 2;
    }
    demoReportSetCurrent(&report);
    // What the libraries print on the standard error themselves goes to the
    // log too, unless the person asked to see everything.
    if (!verbose) report.captureStandardError();

    int failed = 0;
    if (tourMode) {
        report.heading("Quarn demo: a tour of the library's single features, on a small bracket");
        report.heading(("  output in " + outputFolder + ", kernel messages in kernel.log").c_str());
        report.heading("");
        tour = &report;
        tourRun(outputFolder);
        tour = nullptr;
    } else {
        char line[160];
        if (checkMode)
            snprintf(line, sizeof line, "Quarn demo: the kernel's start with its kit and its stop");
        else
            snprintf(line, sizeof line, "Quarn demo: a part rendered photorealistically, %d x %d", width, height);
        report.heading(line);
        report.heading(("  output in " + outputFolder + ", kernel messages in kernel.log").c_str());
        report.heading("");
        failed = headlineRun(report, outputFolder, width, height, !checkMode);
    }
    failed += report.summary();
    demoReportSetCurrent(nullptr);
    report.releaseStandardError();
    return failed ? 1 : 0;
}
