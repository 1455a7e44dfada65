// Thumbnails of materials, light studios and render styles (48 x 48
// pictures made by rendering small built-in scenes through their own
// session views), and the locator of session views: placing, moving,
// scaling and turning located entities and primitives with the mouse.
#ifndef QUARN_SMSVTHUMB_H
#define QUARN_SMSVTHUMB_H

#include <stdint.h>

#include "quarn/rigeom.h"
#include "quarn/riimage.h"
#include "quarn/rimaterial.h"
#include "quarn/rishaddb.h"
#include "quarn/risesman.h"
#include "quarn/riview.h"

struct SessionViewEntity;

#pragma GCC visibility push(default)

// One thumbnail scene. For the material, studio and render-style scenes the
// geometry is a primitive reference list of the scene's primitives in the
// order made and the entity is the scene entity; for the wrapped-image
// scene the geometry is the plane's primitive entity and the entity the
// plane's material entity.
struct ThumbnailScene {
    void *geometry;
    RtEntity *entity;
    RtEntity *view; // the scene's session-view entity
};

// The thumbnails' area of the session manager's state.
struct ThumbnailState {
    RtEntity *directory;   // "$Thumbnails": every entity of the scenes lies below it
    RtEntity *archive;     // "$Thumbnails" archive entity without a file; its root is the directory
    ThumbnailScene *material;
    ThumbnailScene *wrappedImage;
    ThumbnailScene *studio;
    ThumbnailScene *renderStyle;
    RtNat32 vertexProperty; // 1025: the one vertex property of the polygons and meshes made
    RtShader *transparency; // "none" of the transparency class, put into every material made
    RtNat32 width, height;  // 48 x 48
    RtNat32 onceFlags;      // 0x4: the real-time render-style message has been sent
    // Non-zero between initialise and terminate. The transparency shader
    // needs the shader modules, which may start after the session manager:
    // it is made again when a scene is built without it.
    RtNat32 started;
};

#define RI_THUMBNAIL_ONCE_REALTIME 0x4u

extern "C" {
// Life of the area.
RtStatus RiThumbnailInitialise(ThumbnailState *state);
RtStatus RiThumbnailCreateDefaults(ThumbnailState *state);
RtStatus RiThumbnailReset(ThumbnailState *state);
RtStatus RiThumbnailTerminate(ThumbnailState *state);

// The thumbnail renders: the image slot is the address of the caller's
// image pointer (null or an image it owns); a successful render replaces
// it, a failed one leaves it.
RtStatus RiMaterialThumbnailRender(RtEntity *material, RtNat32 flags, RtImage **slot);
RtStatus RiStudioThumbnailRender(RtEntity *studio, RtImage **slot);
RtStatus RiRenderStyleThumbnailRender(RtEntity *style, RtImage **slot);

// The scenes' geometry (a primitive reference list), built when absent.
void *RiMaterialThumbnailGetGeometry(void);
void *RiStudioThumbnailGetGeometry(void);
void *RiRenderStyleThumbnailGetGeometry(void);

// The scene entity and the kernel view of a scene's session view.
RtStatus RiMaterialThumbnailGetScene(RtEntity **scene, RtView *view);
RtStatus RiStudioThumbnailGetScene(RtEntity **scene, RtView *view);
RtStatus RiRenderStyleThumbnailGetScene(RtEntity **scene, RtView *view);

RtStatus RiThumbnailRenderView(ThumbnailState *state, RtEntity *view, RtImage **slot);
// A primitive entity of a scene under the parent, with a material and a
// texture-space entity of its name; it takes the primitive, material and
// texture space, which are destroyed when no entity is made.
RtEntity *RiThumbnailPrimitiveEntityCreate(RtEntity *parent, const void *name, RtPrim *prim, RtMaterial *material,
                                           RtShader *textureSpace);
RtStatus RiMaterialThumbnailBuild(ThumbnailState *state);
RtStatus RiStudioThumbnailBuild(ThumbnailState *state);
RtStatus RiRenderStyleThumbnailBuild(ThumbnailState *state);

// The locator settings of a session view (its actions 0xB08006 to
// 0xB08008). A point or vector argument of 0 to 8 is a source code; a
// larger value is the address of three doubles, copied (code 9).
RtStatus RiSessionViewLocatorSetMode(SessionViewEntity *record, RtNat32 mode, intptr_t argument);
RtStatus RiSessionViewLocatorSetFirst(SessionViewEntity *record, RtNat32 kind, intptr_t point, intptr_t vector,
                                      RtDouble radius);
RtStatus RiSessionViewLocatorSetSecond(SessionViewEntity *record, intptr_t point, intptr_t vector);
}

// Internal: the thumbnails' area, null while it is not started.
ThumbnailState *smThumbnailArea(void);

#pragma GCC visibility pop

#endif
