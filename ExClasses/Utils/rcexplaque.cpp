// The archive plaque: the materials of an entity tree rendered one by one
// through an off-screen session view into a grid of thumbnails with their
// names, written as one JPEG file.
#include "quarnfw/rcexplaque.h"

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "quarn/ridriver.h"
#include "quarn/ridrvsmi.h"
#include "quarn/rigeom.h"
#include "quarn/riimage.h"
#include "quarn/riitface.h"
#include "quarn/rishaddb.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarnfw/rcexview.h"
#include "quarnfw/rfmodule.h"
#include "quarnwin.h"
#include "wcgdi.h"

namespace {

// Entity kinds and variables.
constexpr RtNat32 KIND_DIRECTORY = 1;
constexpr RtNat32 KIND_MATERIAL = 3;
constexpr RtNat32 KIND_DECAL = 15;
constexpr RtNat32 VARIABLE_RESOLVE_STEP = 4u;
constexpr RtNat32 VARIABLE_NAME = 0x8001u;

// The session: its main primitive list and the action that links an entity
// to every primitive of a list.
constexpr RtNat32 SESSION_MAIN_LIST = 0xC0000Au;
constexpr RtNat32 SESSION_LINK_PRIMITIVES = 0xC08008u;
constexpr RtNat32 LINK_MAIN_LIST = 0x4u;
// The argument record of SESSION_LINK_PRIMITIVES.
struct LinkPrimitives {
    RtNat32 type;
    RtEntity *entity;
    RtNat32 flags;
};

// Session views.
constexpr RtNat32 VIEW_UPDATE = 0xB08001u;
constexpr RtNat32 VIEW_UPDATE_STANDARD = 1u;
constexpr RtNat32 VIEW_FLAGS = 0xB0800Bu;
constexpr RtNat32 VIEW_FLAGS_ADD = 0x40000000u;
constexpr RtNat32 VIEW_FLAG_OFF_SCREEN = 0x2000u;
constexpr RtNat32 VIEW_CAMERA = 0xB0800Du;
constexpr RtNat32 VIEW_WIDTH = 0xB08015u;
constexpr RtNat32 VIEW_HEIGHT = 0xB08016u;
constexpr RtNat32 VIEW_CURRENT_RENDER_STYLE = 0xB08411u;

// The geometry module's expansion control, and the value the thumbnails
// render with.
constexpr RtControlId GEOMETRY_EXPANSION = 0x20009u;
constexpr RtNat32 PLAQUE_EXPANSION = 0x1800u;

constexpr RtNat32 FULL_RAY_TRACER = 0x890001u;

// Layout: strips of text are 20 rows high; cells are 4 pixels apart.
constexpr RtNat32 STRIP_HEIGHT = 20;
constexpr RtNat32 GAP = 4;
// Larger plaques are refused (the kernel's images stop at 1 GiB anyway).
constexpr uint64_t PLAQUE_SIDE_LIMIT = 65535;

// The material name that marks the primitives that show the materials.
constexpr const char *SUBSTITUTE_NAME = "REPLACEME";

constexpr WnColour WHITE = WN_RGB(255, 255, 255);
constexpr WnColour BLACK = WN_RGB(0, 0, 0);

RtData typed(RtType type) {
    RtData d{};
    d.type = type;
    return d;
}

RtData nat(RtType type, RtNat32 n) {
    RtData d = typed(type);
    d.u.n32 = n;
    return d;
}

RtData pointer(void *p) {
    RtData d = typed(RI_TYPE_GENERICPTR);
    d.u.ptr = p;
    return d;
}

// The entity's name; false when it cannot be read.
bool entityName(RtEntity *entity, std::string &name) {
    RtData value{};
    if (!entity || RiEntityGetVariable(entity, VARIABLE_NAME, &value) != RI_OK || !value.u.str) return false;
    name = (const char *)value.u.str;
    RiGStringDestroy(value.u.str);
    return true;
}

bool isNamed(RtEntity *entity, const char *expected) {
    std::string name;
    return entityName(entity, name) && name == expected;
}

// ---- Collecting the materials ------------------------------------------------------------

struct Collection {
    std::vector<RtEntity *> materials; // in the order they were found
    std::unordered_set<RtEntity *> known;
    uint32_t total;
    int32_t perLevel;
};

// Depth first through the children of the entity, each level in the
// kernel's order of the children.
void collect(RtEntity *entity, Collection &c) {
    RtEntityRef *children = nullptr;
    if (RiEntityGetChildren(entity, RI_ENTITY_MASK_ENTITIES, 0, &children) == -1) return;
    int32_t counted = 0;
    for (RtEntityRef *n = children; n; n = n->next) {
        const RtNat32 type = RiEntityGetType(n->entity, nullptr);
        if (type == KIND_DIRECTORY) {
            collect(n->entity, c);
        } else if (type == KIND_MATERIAL) {
            if (c.materials.size() < c.total && c.known.insert(n->entity).second) c.materials.push_back(n->entity);
            ++counted;
        }
        if (counted >= c.perLevel || c.materials.size() >= c.total) break;
    }
    RiEntityRefDestroy(children);
}

// ---- Images --------------------------------------------------------------------------------

// A white 24-bit image of the size; null when it cannot be had.
RtImage *whiteImage(RtNat32 width, RtNat32 height) {
    RtImage *image = RiImageCreate();
    if (!image) return nullptr;
    image->width = width;
    image->height = height;
    if (RiImageAllocateData(image) != RI_OK || !image->data) {
        RiImageDestroy(image);
        return nullptr;
    }
    memset(image->data, 0xFF, (size_t)image->rowSize * height);
    return image;
}

// Copies the source's pixels into the plaque with their top left corner at
// (x, y), at most width x height of them, clipped to the plaque.
void place(RtImage *plaque, const RtImage *source, RtNat32 x, RtNat32 y, RtNat32 width, RtNat32 height) {
    if (!plaque || !source || !source->data || !plaque->data) return;
    if (source->bitsPerPixel != 24 && source->bitsPerPixel != 32) return;
    if (x >= plaque->width || y >= plaque->height) return;
    const RtNat32 bytes = source->bitsPerPixel / 8;
    RtNat32 w = source->width < width ? source->width : width;
    RtNat32 h = source->height < height ? source->height : height;
    if (w > plaque->width - x) w = plaque->width - x;
    if (h > plaque->height - y) h = plaque->height - y;
    if ((uint64_t)source->rowSize < (uint64_t)source->width * bytes) return;
    for (RtNat32 row = 0; row < h; ++row) {
        const RtNat8 *from = source->data + (size_t)row * source->rowSize;
        RtNat8 *to = plaque->data + (size_t)(y + row) * plaque->rowSize + (size_t)x * 3;
        if (bytes == 3) {
            memcpy(to, from, (size_t)w * 3);
        } else {
            for (RtNat32 i = 0; i < w; ++i) memcpy(to + (size_t)i * 3, from + (size_t)i * bytes, 3);
        }
    }
}

// A width x 20 strip of black text on white, drawn in a memory context like
// `like` (null: the screen's) with an 8-point Verdana of the weight and read
// back pixel by pixel; null when a context, bitmap or image cannot be had.
RtImage *textStrip(WnDc like, RtNat32 width, const std::string &text, int32_t x, int32_t y, int32_t weight) {
    WnDc dc = WnCreateCompatibleDC(like);
    if (!dc) return nullptr;
    WnBitmap bitmap = WnCreateCompatibleBitmap(dc, (int32_t)width, (int32_t)STRIP_HEIGHT);
    if (!bitmap) {
        WnDeleteDC(dc);
        return nullptr;
    }
    WnObject keptBitmap = WnSelectObject(dc, (WnObject)bitmap);
    // 8 points (80 tenths) in the context's pixels, as a character height.
    int dpi = WnGetDeviceCaps(dc, WN_LOGPIXELSY);
    if (dpi <= 0) dpi = 96;
    WnLogFont description{};
    description.height = -((dpi * 80 + 360) / 720);
    description.weight = weight;
    strncpy(description.faceName, "Verdana", WN_LF_FACESIZE - 1);
    WnFont font = WnCreateFontIndirect(&description);
    WnObject keptFont = font ? WnSelectObject(dc, (WnObject)font) : nullptr;
    WnBrush brush = WnCreateSolidBrush(WHITE);
    WnObject keptBrush = brush ? WnSelectObject(dc, (WnObject)brush) : nullptr;
    WnSetBkColor(dc, WHITE);
    WnSetTextColor(dc, BLACK);
    WnFloodFill(dc, 0, 0, WHITE);
    WnTextOut(dc, x, y, text.c_str(), (int)text.size());

    RtImage *strip = whiteImage(width, STRIP_HEIGHT);
    if (strip) {
        for (RtNat32 row = 0; row < STRIP_HEIGHT; ++row) {
            RtNat8 *p = strip->data + (size_t)row * strip->rowSize;
            for (RtNat32 column = 0; column < width; ++column, p += 3) {
                const WnColour c = WnGetPixel(dc, (int32_t)column, (int32_t)row);
                if (c == WN_CLR_INVALID) continue;
                p[0] = (RtNat8)(c & 0xFF);
                p[1] = (RtNat8)((c >> 8) & 0xFF);
                p[2] = (RtNat8)((c >> 16) & 0xFF);
            }
        }
    }

    if (keptBrush) WnSelectObject(dc, keptBrush);
    if (keptFont) WnSelectObject(dc, keptFont);
    WnSelectObject(dc, keptBitmap);
    if (brush) WnDeleteObject((WnObject)brush);
    if (font) WnDeleteObject((WnObject)font);
    WnDeleteObject((WnObject)bitmap);
    WnDeleteDC(dc);
    return strip;
}

// ---- The off-screen view -------------------------------------------------------------------

struct OffScreen {
    RtImage *target = nullptr;
    RtEntity *view = nullptr;
    RtEntity *style = nullptr;
};

// A session view of the current session that renders into `target` through
// the in-memory image driver, with a copy of the camera and a photorealistic
// render style; false (nothing kept) when the view cannot be made.
bool makeOffScreen(OffScreen &o, RtView camera, RtNat32 width, RtNat32 height, RtNat32 oversampling,
                   RtNat32 renderer) {
    RtDriver *driver = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
    RtView copy = camera ? RiViewCopy(camera) : nullptr;
    if (!driver || !copy) {
        if (copy) RiViewDestroy(copy);
        return false;
    }
    // The session view owns the camera it is made with.
    o.view = RiEntityCreateSessionView(nullptr, RiSessionGet(), driver, o.target, copy);
    if (!o.view) {
        RiViewDestroy(copy);
        return false;
    }
    RtData v = nat(RI_TYPE_BITFIELD, VIEW_FLAGS_ADD | VIEW_FLAG_OFF_SCREEN);
    RiEntitySetVariable(o.view, VIEW_FLAGS, &v);
    v = nat(RI_TYPE_NAT32, width);
    RiEntitySetVariable(o.view, VIEW_WIDTH, &v);
    v = nat(RI_TYPE_NAT32, height);
    RiEntitySetVariable(o.view, VIEW_HEIGHT, &v);

    if (auto *shader = (RtShader *)RiInterfaceCreate(RI_INTERFACE_RENDER_STYLE, "photorealistic")) {
        RtData a = nat(RI_TYPE_NAT32, oversampling);
        RiShaderSetArg(shader, "oversampling level", &a);
        a = nat(RI_TYPE_BOOLEAN, 1);
        RiShaderSetArg(shader, "anti aliasing", &a);
        RiShaderSetArg(shader, "anti alias edges", &a);
        if (renderer == FULL_RAY_TRACER) RiShaderSetArg(shader, "anti alias shadows", &a);
        a = nat(RI_TYPE_ENUM, 1);
        RiShaderSetArg(shader, "texture quality", &a);
        // The entity owns the shader once it is made.
        o.style = RiEntityCreateRenderStyle((RtConstGString) "", shader);
        if (o.style) {
            RtData s = pointer(o.style);
            RiEntitySetVariable(o.view, VIEW_CURRENT_RENDER_STYLE, &s);
        } else {
            RiShaderDestroy(shader);
        }
    }
    return true;
}

void dropOffScreen(OffScreen &o) {
    if (o.view) RiEntityDestroy(o.view);
    if (o.style) RiEntityDestroy(o.style);
    o.view = o.style = nullptr;
}

// ---- One cell ----------------------------------------------------------------------------------

// A primitive whose material a cell changed, with the one it had.
struct Relink {
    RtPrim *prim;
    RtEntity *previous;
};

// The primitive gets its material back (none: the link is removed).
void relink(const Relink &r) {
    const RtNat32 type = r.previous && RiEntityIsType(r.previous, KIND_DECAL) ? KIND_DECAL : KIND_MATERIAL;
    RiPrimitiveSetEntity(r.prim, type, r.previous);
}

// Every primitive of the main list, first to last (the ring is held by its
// last node).
std::vector<RtPrim *> mainPrimitives(void *ring) {
    std::vector<RtPrim *> prims;
    auto *last = (RtGeomReference *)ring;
    if (!last) return prims;
    RtGeomReference *n = last->next;
    do {
        if (n->entity) prims.push_back((RtPrim *)n->entity);
        if (n == last) break;
        n = n->next;
    } while (n);
    return prims;
}

// Shows the copy on the session's primitives and renders the off-screen
// view. Every primitive whose material changed is entered in `changed`,
// also when a later step fails. False when a step failed.
bool showAndRender(RtEntity *copy, RtEntity *view, std::vector<Relink> &changed) {
    RtEntity *session = RiSessionGet();
    RtData list{};
    if (!session || RiEntityGetVariable(session, SESSION_MAIN_LIST, &list) != RI_OK) return false;
    const std::vector<RtPrim *> prims = mainPrimitives(list.u.ptr);
    for (RtPrim *prim : prims) {
        RtEntity *previous = RiPrimitiveGetEntity(prim, KIND_MATERIAL);
        if (!previous || !isNamed(previous, SUBSTITUTE_NAME)) continue;
        changed.push_back({prim, previous});
        if (RI_STATUS_FAILED(RiPrimitiveSetEntity(prim, KIND_MATERIAL, copy))) return false;
    }
    if (changed.empty()) {
        // No stand-in material: every primitive of the main list shows the
        // copy, and each gets its own material back afterwards.
        for (RtPrim *prim : prims) changed.push_back({prim, RiPrimitiveGetEntity(prim, KIND_MATERIAL)});
        LinkPrimitives link{KIND_MATERIAL, copy, LINK_MAIN_LIST};
        if (RI_STATUS_FAILED(RiEntityAction(session, SESSION_LINK_PRIMITIVES, &link))) return false;
    }
    return !RI_STATUS_FAILED(RiEntityAction(view, VIEW_UPDATE, VIEW_UPDATE_STANDARD));
}

// Renders the material into the thumbnail image and places it with its
// label in the cell; the cell stays white (false) when a step fails. The
// session's primitives have their own materials again afterwards.
bool drawCell(RtImage *plaque, OffScreen &o, RtEntity *material, RtNat32 x, RtNat32 y, RtNat32 width,
              RtNat32 height, WnDc like) {
    std::string name;
    if (!entityName(material, name)) return false;
    RtEntity *copy = RiEntityCopy(material, nullptr);
    if (!copy) return false;
    std::vector<Relink> changed;
    const bool shown = showAndRender(copy, o.view, changed);
    for (const Relink &r : changed) relink(r);
    RiEntityDestroy(copy);
    if (!shown) return false;
    RtImage *label = textStrip(like, width, name, 3, 0, WN_FW_NORMAL);
    place(plaque, o.target, x, y, width, height);
    if (label) {
        place(plaque, label, x, y + height, width, STRIP_HEIGHT);
        RiImageDestroy(label);
    }
    return true;
}

// ---- Kernel state kept across the operation ---------------------------------------------------

// The current driver and the geometry expansion control, put back when the
// plaque is done.
class KeptKernelState {
public:
    KeptKernelState()
        : m_driver(RiDriverGet()), m_expansionRead(RiControlGet(GEOMETRY_EXPANSION, &m_expansion) == RI_OK) {}
    ~KeptKernelState() {
        if (m_expansionRead) RiControlSet(GEOMETRY_EXPANSION, &m_expansion);
        if (m_driver && RiDriverGet() != m_driver) RiDriverSet(m_driver);
    }
    KeptKernelState(const KeptKernelState &) = delete;
    KeptKernelState &operator=(const KeptKernelState &) = delete;

private:
    RtDriver *m_driver;
    RtData m_expansion{};
    bool m_expansionRead;
};

// Writes the plaque through the JPEG driver; the driver's file control is
// cleared again and a failed write leaves no file behind.
void writePlaque(RtImage *plaque, const char *fileName, RtNat32 quality) {
    RtDriver *jpeg = RiDriverFindFromName("ridrvjpg");
    if (!jpeg) return;
    RtData q = nat(RI_TYPE_NAT32, quality);
    RiDriverSetControl(jpeg, RI_CONTROL_JPEG_QUALITY, &q);
    RiImageWriteToFile(jpeg, plaque, fileName);
}

} // namespace

RtStatus RcExArchiveUtils::GenerateDigitalPlaque(RtEntity *entity, uint32_t thumbnailWidth, uint32_t thumbnailHeight,
                                                 uint32_t columns, int32_t perLevelMaximum, uint32_t totalMaximum,
                                                 RcExRenderView *renderView, const char *fileName, uint32_t quality,
                                                 uint32_t oversampling, uint32_t renderer, WcDC *dc) {
    RcResourceGuard guard;
    if (!entity || !fileName || !*fileName || !thumbnailWidth || !thumbnailHeight) return 0;

    Collection found{{}, {}, totalMaximum, perLevelMaximum};
    collect(entity, found);
    const uint64_t count = found.materials.size();
    if (!count) return 0;

    const uint64_t across = columns < 1 ? 1 : columns < count ? columns : count;
    const uint64_t down = (count + across - 1) / across;
    const uint64_t plaqueWidth = across * (thumbnailWidth + (uint64_t)GAP) + GAP;
    const uint64_t plaqueHeight = down * (thumbnailHeight + (uint64_t)STRIP_HEIGHT) + STRIP_HEIGHT;
    if (plaqueWidth > PLAQUE_SIDE_LIMIT || plaqueHeight > PLAQUE_SIDE_LIMIT) return 0;

    KeptKernelState kept;
    RtImage *plaque = whiteImage((RtNat32)plaqueWidth, (RtNat32)plaqueHeight);
    if (!plaque) return 0;
    WnDc like = dc ? dc->GetSafeHdc() : nullptr;

    // The title: the name of what the entity stands for.
    RtEntity *titled = entity;
    RtData resolved{};
    if (RiEntityGetVariable(entity, VARIABLE_RESOLVE_STEP, &resolved) == RI_OK && resolved.u.ptr)
        titled = (RtEntity *)resolved.u.ptr;
    std::string title;
    entityName(titled, title);
    if (RtImage *strip = textStrip(like, (RtNat32)plaqueWidth, title, 3, 1, WN_FW_BOLD)) {
        place(plaque, strip, 0, 0, (RtNat32)plaqueWidth, STRIP_HEIGHT);
        RiImageDestroy(strip);
    }

    // The thumbnails, with the camera of the render view.
    RtView camera = nullptr;
    if (RtEntity *shown = renderView ? renderView->GetRtSessionView() : nullptr) {
        RtData v{};
        if (RiEntityGetVariable(shown, VIEW_CAMERA, &v) == RI_OK) camera = (RtView)v.u.ptr;
    }
    OffScreen o;
    o.target = camera ? whiteImage(thumbnailWidth, thumbnailHeight) : nullptr;
    if (o.target && makeOffScreen(o, camera, thumbnailWidth, thumbnailHeight, oversampling, renderer)) {
        RtData expansion = nat(RI_TYPE_BITFIELD, PLAQUE_EXPANSION);
        RiControlSet(GEOMETRY_EXPANSION, &expansion);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t column = i % across, row = i / across;
            const RtNat32 x = (RtNat32)((thumbnailWidth + GAP) * column + GAP);
            const RtNat32 y = (RtNat32)(STRIP_HEIGHT + row * (thumbnailHeight + STRIP_HEIGHT));
            drawCell(plaque, o, found.materials[i], x, y, thumbnailWidth, thumbnailHeight, like);
        }
    }
    dropOffScreen(o);
    if (o.target) RiImageDestroy(o.target);

    writePlaque(plaque, fileName, quality);
    RiImageDestroy(plaque);
    return 0;
}
