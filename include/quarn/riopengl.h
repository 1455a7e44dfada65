/*
 * riopengl.h - the interactive OpenGL renderer (module 111, "riopengl"): its
 * query function, controls, callbacks and execute id, the frame of one
 * render (initialise, render, terminate, image begin and end, view), the
 * per-share-group context records with the GL state cache and the scene
 * passes, the background, tone and annotation interfaces, the keyed caches
 * and the name tables that recognise kernel shaders by prototype name.
 *
 * Everything runs on the thread that owns the current GL context; nothing
 * here locks. Statuses: 2 is the plain refusal (out of order, not initialised, an image
 * already open), 0x100 work done another way that the render road tolerates,
 * 0x102 an id outside a table.
 */
#ifndef QUARN_RIOPENGL_H
#define QUARN_RIOPENGL_H

#include "quarn/ribase.h"
#include "quarn/riimage.h"
#include "quarn/riview.h"

/* Gives the kernel and other modules the numbers, records and functions through which they drive
   the renderer. A frame goes from initialise through render to terminate, with an image opened and
   closed for the drawing. GL names mean something only within one share group, so there is a
   context record per group, and the texture records carry a group number beside the GL name. The
   keyed caches and the scene-pass tables know nothing of what they hold: both are given function
   pointers that do the specific work. */
RI_EXTERN_C_BEGIN

typedef struct RtShader RtShader;
/* Like RtShader above, these stay incomplete types, since the declarations below pass them by
   pointer only. Repeating such a typedef in another header is legal in C11 and C++, but not in
   older C. */
typedef struct RtGenericReference RtGenericReference;
typedef struct RtEnvironment RtEnvironment;
typedef struct RtPrim RtPrim;

/* The module number is also the high half of the module's ids: 111 is 0x6F, so id n is 0x6F0000 +
   n, just as module 116 uses 0x74 and module 24 uses 0x18. */
#define RI_MODULE_OPENGL 111u
/* The value is shared with the first control, the first callback and the first free list. An id
   therefore identifies something only together with the kind of table it is looked up in. */
#define RI_EXECUTE_OPENGL_RENDER 0x6F0001u

/* ---- Controls ------------------------------------------------------------- */
#define RI_CONTROL_OPENGL_GEOMETRY_CACHE 0x6F0001u
#define RI_CONTROL_OPENGL_DRAW_MODE 0x6F0002u
#define RI_CONTROL_OPENGL_FACETING 0x6F0003u
#define RI_CONTROL_OPENGL_LIGHTING 0x6F0004u
#define RI_CONTROL_OPENGL_COLOUR_QUALITY 0x6F0005u
#define RI_CONTROL_OPENGL_TRANSPARENCY 0x6F0006u
#define RI_CONTROL_OPENGL_TEXTURE_QUALITY 0x6F0007u
#define RI_CONTROL_OPENGL_PLACEHOLDER 0x6F0008u
#define RI_CONTROL_OPENGL_LOW_POLYGON_THRESHOLD 0x6F0009u
#define RI_CONTROL_OPENGL_BACKGROUND_COLOUR 0x6F000Au
#define RI_CONTROL_OPENGL_LAYER_TEXTURES 0x6F000Bu
#define RI_CONTROL_OPENGL_TEXTURES 0x6F000Cu
#define RI_CONTROL_OPENGL_NO_PRESENT 0x6F000Du
#define RI_CONTROL_OPENGL_CLEAR 0x6F000Eu
#define RI_CONTROL_OPENGL_MAX_TEXTURE_SIZE 0x6F000Fu
#define RI_CONTROL_OPENGL_BACKGROUND_QUALITY 0x6F0010u
#define RI_CONTROL_OPENGL_TEXTURE_TRANSPARENCY 0x6F0011u
#define RI_CONTROL_OPENGL_PRESERVE_GEOMETRY 0x6F0012u
#define RI_CONTROL_OPENGL_LIGHTING_ACCURACY 0x6F0013u
#define RI_CONTROL_OPENGL_FORCE_ARRAYS 0x6F0014u
#define RI_CONTROL_OPENGL_AUTO_TONE 0x6F0015u
#define RI_CONTROL_OPENGL_EDGE_COLOUR_MODE 0x6F0016u
#define RI_CONTROL_OPENGL_EDGE_COLOUR 0x6F0017u
#define RI_CONTROL_OPENGL_MAX_BACKGROUND_TEXTURE_SIZE 0x6F0018u
#define RI_CONTROL_OPENGL_FREE_EXPANSIONS 0x6F0019u
#define RI_CONTROL_OPENGL_SHADOWS 0x6F001Au
#define RI_CONTROL_OPENGL_SHADOW_DEPTH 0x6F001Bu
#define RI_CONTROL_OPENGL_CAPABILITIES 0x6F001Cu
#define RI_CONTROL_OPENGL_MIPMAPS 0x6F001Du
#define RI_CONTROL_OPENGL_CLAMP_IMAGE_TEXTURES 0x6F001Eu
#define RI_CONTROL_OPENGL_MAX_IMAGE_TEXTURE_SIZE 0x6F001Fu
#define RI_CONTROL_OPENGL_PROGRAMMABLE_SHADING 0x6F0020u
#define RI_CONTROL_OPENGL_MATERIAL_PROGRAMS 0x6F0021u
/* Numbering jumps here from 0x6F0021 to 0x6F0400, so a loop or an array indexed by the low half of
   the id cannot treat the controls as one dense range. */
#define RI_CONTROL_OPENGL_VIEWPORT_X 0x6F0400u
#define RI_CONTROL_OPENGL_VIEWPORT_Y 0x6F0401u
#define RI_CONTROL_OPENGL_EDGE_HIDE_FLAGS 0x6F0402u
#define RI_CONTROL_OPENGL_EDGE_SHOW_FLAGS 0x6F0403u

/* ---- Callbacks (get answers the function; the seven hooks can be set) ----- */
#define RI_CALLBACK_OPENGL_INITIALISE 0x6F0001u
#define RI_CALLBACK_OPENGL_TERMINATE 0x6F0002u
#define RI_CALLBACK_OPENGL_RENDER 0x6F0003u
/* Hooks are set one at a time. A replacement for image begin must therefore still work with
   whatever image-end function is installed, and the other way round. */
#define RI_CALLBACK_OPENGL_IMAGE_BEGIN 0x6F0004u          /* hook */
#define RI_CALLBACK_OPENGL_IMAGE_END 0x6F0005u            /* hook */
#define RI_CALLBACK_OPENGL_VIEW_SET 0x6F0006u
#define RI_CALLBACK_OPENGL_BACKGROUND_SET 0x6F0007u
#define RI_CALLBACK_OPENGL_LIGHT_LIST_SET 0x6F0008u
#define RI_CALLBACK_OPENGL_PRIMITIVE_LIST_RENDER 0x6F0009u /* hook */
#define RI_CALLBACK_OPENGL_PRIMITIVE_LIST_INVALIDATE 0x6F000Au
#define RI_CALLBACK_OPENGL_LIGHT_SET 0x6F000Bu
#define RI_CALLBACK_OPENGL_PRIMITIVE_RENDER 0x6F000Cu
#define RI_CALLBACK_OPENGL_PRIMITIVE_INVALIDATE 0x6F000Du
#define RI_CALLBACK_OPENGL_SHADER_INVALIDATE 0x6F000Eu
/* The ids are not contiguous: 0x6F000F and 0x6F0010 are skipped here, 0x6F0016 to 0x6F001C before
   the scene hooks, and 0x6F002D before the texture bake. A table over the range needs to allow for
   empty slots. */
#define RI_CALLBACK_OPENGL_TONE_LIST_SET 0x6F0011u
#define RI_CALLBACK_OPENGL_TONE_LIST_INVALIDATE 0x6F0012u
#define RI_CALLBACK_OPENGL_POLYGON_OFFSET_ENABLE 0x6F0013u
#define RI_CALLBACK_OPENGL_POLYGON_OFFSET_DISABLE 0x6F0014u
#define RI_CALLBACK_OPENGL_VIEW_GET 0x6F0015u
/* This hook and the next two belong together: the count says how many passes there are, while
   begin and end are told which pass by number. Replacing the count alone makes the other two
   receive numbers they were not written for. */
#define RI_CALLBACK_OPENGL_SCENE_NUM_PASSES 0x6F001Du      /* hook */
#define RI_CALLBACK_OPENGL_SCENE_BEGIN_PASS 0x6F001Eu      /* hook */
#define RI_CALLBACK_OPENGL_SCENE_END_PASS 0x6F001Fu        /* hook */
#define RI_CALLBACK_OPENGL_SHADOW_MAP_CREATE 0x6F0020u
#define RI_CALLBACK_OPENGL_LIGHT_LIST_SHADOW_MAP_CREATE 0x6F0021u
#define RI_CALLBACK_OPENGL_SHADOW_MAP_IS_AVAILABLE 0x6F0022u
#define RI_CALLBACK_OPENGL_SHADOW_MAP_IS_VALID 0x6F0023u
#define RI_CALLBACK_OPENGL_MATERIAL_INVALIDATE 0x6F0024u
#define RI_CALLBACK_OPENGL_TONE_LIST_PREPARE 0x6F0025u
#define RI_CALLBACK_OPENGL_LIGHT_GROUP_INVALIDATE 0x6F0026u
#define RI_CALLBACK_OPENGL_LIGHT_GROUP_REFERENCE_INVALIDATE 0x6F0027u
#define RI_CALLBACK_OPENGL_SET_ANNOTATION 0x6F0028u
#define RI_CALLBACK_OPENGL_REMOVE_ANNOTATION 0x6F0029u
#define RI_CALLBACK_OPENGL_PROC_REN_CONTEXT_QUERY 0x6F002Au
#define RI_CALLBACK_OPENGL_PROC_REN_CONTEXT_SET 0x6F002Bu
#define RI_CALLBACK_OPENGL_MATERIAL_INVALIDATE_BITS 0x6F002Cu
#define RI_CALLBACK_OPENGL_TEXTURE_BAKE 0x6F002Eu          /* hook */
#define RI_CALLBACK_OPENGL_INVALIDATE_OBJECT 0x6F002Fu

/* Free lists of the module. */
#define RI_FREELIST_OPENGL_PRIM_PROPS 0x6F0001u
#define RI_FREELIST_OPENGL_MATERIAL 0x6F0002u
#define RI_FREELIST_OPENGL_CACHE_NODE 0x6F0003u

/* Background kinds (RiOpenGLBackgroundKindFromName). */
enum {
    /* Zero is a real kind, so a zero answer from RiOpenGLBackgroundKindFromName means a plain
       background and must not be tested as a failure. The absence of a background has its own
       value, 9. */
    RI_OPENGL_BACKGROUND_PLAIN = 0,
    RI_OPENGL_BACKGROUND_GRADUATED = 1,
    RI_OPENGL_BACKGROUND_CLOUDS = 2,
    RI_OPENGL_BACKGROUND_MIXED = 3,
    RI_OPENGL_BACKGROUND_TWO_PLANES = 4,
    RI_OPENGL_BACKGROUND_ENVIRONMENT = 5,
    RI_OPENGL_BACKGROUND_RAY_CUBE = 6,
    RI_OPENGL_BACKGROUND_IMAGE = 7,
    RI_OPENGL_BACKGROUND_SCALED_IMAGE = 8,
    RI_OPENGL_BACKGROUND_NONE = 9,
    RI_OPENGL_BACKGROUND_OTHER = 10
};

/* Capability bits of a context record. */
#define RI_OPENGL_CAP_COMBINE 0x1u   /* multitexture and texture combine */
/* The values are separate bits to be tested with &: a record with texture combine and depth
   textures but no register combiners holds 0x1 | 0x4 = 0x5. */
#define RI_OPENGL_CAP_COMBINERS 0x2u /* ... and register combiners with a stencil buffer */
#define RI_OPENGL_CAP_DEPTH 0x4u     /* depth textures with shadow comparison */

/* ---- Context record: what one share group's GL offers --------------------- */
typedef struct RtOpenGLContext {
    /* Kept beside the extension flags because RI_OPENGL_CAP_COMBINERS depends on a stencil buffer
       as well as on the combiner extension. */
    RtNat32 stencilBits;
    RtInt32 maxViewport[2];
    RtInt32 modelViewDepth;
    RtInt32 lightCount;
    RtInt32 maxTextureSize;
    const char *version;
    RtBitfield capabilities;
    RtInt32 borderClamp, textureAdd, separateSpecular;
    RtInt32 secondaryColour;
    /* Extension entry points are stored per record, not once per process, because on some
       platforms, Windows among them, the address can differ between contexts. RtFunc is a generic
       type, so a slot must be cast to the function's exact type, calling convention included,
       before the call. */
    RtFunc secondaryColourProcs[5];
    RtInt32 cubeMap;
    RtInt32 texture3D;
    RtFunc texture3DProcs[2];
    RtInt32 shadowCompare, depthTexture, shadowAmbient, textureCombine;
    RtInt32 multitexture;
    RtInt32 textureUnits;
    RtFunc multitextureProcs[10]; /* [0] glActiveTextureARB, [1] glClientActiveTextureARB, [3] glMultiTexCoord2dARB, ... */
    RtInt32 registerCombiners;
    RtFunc combinerProcs[11];
    RtInt32 floatTextures, floatBuffers;
    RtInt32 cg;
    /* An untyped pointer keeps Cg's own types, and so its headers, out of everything that includes
       this one. */
    void *cgContext;
    RtFunc cgProcs[30];
    RtInt32 glsl;
    /* Slots here and in the other procedure arrays are told apart by index alone. Changing the
       order in the code that fills them without changing the code that calls them would call the
       wrong GL function with no compiler warning. */
    RtFunc glslProcs[23];
} RtOpenGLContext;

/* ---- Scene passes ---------------------------------------------------------- */
typedef RtStatus (*RtOpenGLPassFunction)(void *context);
/* The set-up function is the one that answers a pointer; the begin, end and tear-down functions
   take one as their context. */
typedef void *(*RtOpenGLPassSetUp)(void *argument);
typedef RtStatus (*RtOpenGLPassTearDown)(void *context);

typedef struct RtOpenGLScenePass {
    RtOpenGLPassFunction begin;
    RtOpenGLPassFunction end;
} RtOpenGLScenePass;

typedef struct RtOpenGLScenePasses {
    RtNat32 kind;
    RtNat32 count;
    RtOpenGLScenePass *passes;
    /* There is one context for the whole table, so what one pass leaves in it is visible to the
       passes after it. */
    void *context;
    RtOpenGLPassSetUp setUp;
    RtOpenGLPassTearDown tearDown;
} RtOpenGLScenePasses;

/* ---- The global environment map as a GL texture ----------------------------- */
typedef struct RtOpenGLEnvironmentTexture {
    /* A GL texture name, valid only in the share group below. Name 5 in group 1 and name 5 in
       group 2 are two different textures. */
    RtNat32 texture;
    RtNat32 kind;       /* 1 cube map, 2 sphere map */
    RtInt32 group;
    RtEnvironment *environment;
    /* Held apart from the texture name, so a record can still own a GL texture whose picture no
       longer matches the environment. */
    RtInt32 valid;
} RtOpenGLEnvironmentTexture;

/* ---- Keyed cache ------------------------------------------------------------ */
typedef RtInt32 (*RtOpenGLCacheCompare)(const void *key, const void *entry); /* 0: the entry belongs to key */
/* The release function is handed the entry and not the key or the cache, so an entry must itself
   carry all that is needed to free it, such as a GL name and its group. */
typedef RtStatus (*RtOpenGLCacheRelease)(void *entry);

/* A node does not store the key. The entry must contain whatever the compare function needs to
   recognise it, as RtOpenGLBackgroundTexture does with its shader. */
typedef struct RtOpenGLCacheNode {
    void *entry;
    struct RtOpenGLCacheNode *next;
} RtOpenGLCacheNode;

typedef struct RtOpenGLCache {
    RtOpenGLCacheCompare compare;
    RtOpenGLCacheRelease release;
    /* Points at an entry, not at a node, and owns nothing. Once that entry is released the pointer
       must be dropped too, or a later lookup would compare against freed memory. */
    void *lastHit;
    /* The list is singly linked and has no order or index, so a lookup that misses has to walk all
       of it, and unlinking a node needs the node before it. */
    RtOpenGLCacheNode *head;
} RtOpenGLCache;

/* A background shader's GL texture in one share group. */
typedef struct RtOpenGLBackgroundTexture {
    RtShader *shader; /* the key */
    RtNat32 texture;
    RtNat32 imageWidth, imageHeight;
    RtDouble aspect;
    /* Needed to delete the texture: the release function may run while a context of another group
       is current. */
    RtInt32 group;
} RtOpenGLBackgroundTexture;

/* The data pointer comes without a size, so it cannot be copied; what it points to must stay alive
   for as long as the function is registered. */
typedef void (*RtOpenGLAnnotationFunction)(void *data);

/* ---- Module ----------------------------------------------------------------- */
RI_API RtStatus RiEntryOpenGL(RtNat32 query, RtData *answer);
RI_API RtStatus RiOpenGLStart(void);
/* Ends the module, whereas RiOpenGLTerminate ends a single render. */
RI_API RtStatus RiOpenGLModuleTerminate(void);
RI_API RtStatus RiOpenGLUpdate(void);
RI_API RtStatus RiOpenGLExecute(RtNat32 executeId);
RI_API RtStatus RiOpenGLControlSet(RtControlId id, const RtData *value);
RI_API RtStatus RiOpenGLControlGet(RtControlId id, RtData *value);
/* One function serves both directions, and set chooses whether *function is read or written. As
   RtFunc hides the real signature, the compiler cannot check a hook, and calling one through the
   wrong type is undefined behaviour. */
RI_API RtStatus RiOpenGLCallBack(RtInt32 set, RtControlId id, RtFunc *function);

/* ---- Render road -------------------------------------------------------------- */
RI_API RtStatus RiOpenGLInitialise(void);
RI_API RtStatus RiOpenGLRender(void);
RI_API RtStatus RiOpenGLTerminate(void);
/* Image begin and image end must alternate. An image that is already open is refused here with
   status 2, while the device's own image begin answers 18 in that case. */
RI_API RtStatus RiOpenGLImageBegin(void);
RI_API RtStatus RiOpenGLImageEnd(void);
/* Has the same shape as RiOpenGLImageBegin, so a function installed as the image-begin hook can
   call it for the standard work and add its own. */
RI_API RtStatus RiOpenGLDefaultImageBegin(void);
RI_API RtStatus RiOpenGLDefaultImageEnd(void);
RI_API RtStatus RiOpenGLViewSet(RtView view);
RI_API RtView RiOpenGLViewGet(void);
RI_API RtStatus RiOpenGLShaderInvalidate(RtShader *shader, RtBitfield bits);
/* The void pointer has lost its type, and kind is what restores it. A kind that does not fit the
   object would have its memory read as another structure. */
RI_API RtStatus RiOpenGLInvalidateObject(void *object, RtNat32 kind, RtBitfield bits);
RI_API RtStatus RiOpenGLPolygonOffsetEnable(RtNat32 mode, RtNat32 direction);
/* The direction matters only when switching on; switching off needs the same mode that was given
   to RiOpenGLPolygonOffsetEnable. */
RI_API RtStatus RiOpenGLPolygonOffsetDisable(RtNat32 mode);
RI_API RtStatus RiOpenGLSetDrawBuffer(RtNat32 buffer);
/* Together with the setter this lets a caller save the draw buffer, change it for a while and put
   it back. */
RI_API RtNat32 RiOpenGLGetDrawBuffer(void);
RI_API RtStatus RiOpenGLPrimitiveListRender(RtGenericReference *list);
RI_API RtStatus RiOpenGLPrimitiveListInvalidate(RtGenericReference *list, RtBitfield bits);
RI_API RtStatus RiOpenGLPrimitiveInvalidate(RtPrim *primitive, RtBitfield bits);
RI_API RtNat32 RiOpenGLTextureExtent(RtNat32 n);

/* ---- Context records, state cache, scene passes, environment texture --------- */
RI_API RtStatus RiOpenGLContextSelect(void);
/* The record comes back through slot because the return value is taken by the status. */
RI_API RtStatus RiOpenGLContextCreate(RtOpenGLContext **slot);
/* GL answers queries only for the context current on the calling thread, so a context of the
   record's share group must be current first; otherwise the record would describe the wrong GL, or
   none. */
RI_API RtStatus RiOpenGLContextDetect(RtOpenGLContext *context);
RI_API RtStatus RiOpenGLContextDestroy(RtOpenGLContext *context);
RI_API RtOpenGLContext *RiOpenGLContextCurrent(void);
RI_API RtStatus RiOpenGLStateCacheReset(void *cache);
/* These setters stand in for glEnable and glDisable so that the state cache can stay in step with
   GL. A switch changed directly leaves the cache holding an old value, and a later setter call may
   then be wrongly taken as redundant. */
RI_API void RiOpenGLSetLighting(RtInt32 on);
RI_API void RiOpenGLSetDepthTest(RtInt32 on);
RI_API void RiOpenGLSetBlend(RtInt32 on);
RI_API void RiOpenGLSetPolygonStipple(RtInt32 on);
RI_API void RiOpenGLSetAlphaTest(RtInt32 on);
RI_API void RiOpenGLSetColourMaterial(RtInt32 on);
/* Takes a number, not a switch. GL accepts specular exponents from 0 to 128 and raises
   GL_INVALID_VALUE outside that range. */
RI_API void RiOpenGLSetShininess(RtDouble value);
/* In GL the 2-D texture switch belongs to the active texture unit, so the unit has to be selected
   before this is called. */
RI_API void RiOpenGLSetTexture2D(RtInt32 on);
RI_API RtStatus RiOpenGLInvalidateState(RtBitfield bits);
RI_API RtNat32 RiOpenGLSceneGetNumPasses(void);
RI_API RtStatus RiOpenGLSceneBeginPass(RtNat32 pass);
RI_API RtStatus RiOpenGLSceneEndPass(RtNat32 pass);
/* The three default functions match the scene functions above in shape, so a hook can fall back on
   them for passes it does not handle itself. */
RI_API RtNat32 RiOpenGLSceneDefaultGetNumPasses(void);
RI_API RtStatus RiOpenGLSceneDefaultBeginPass(RtNat32 pass);
RI_API RtStatus RiOpenGLSceneDefaultEndPass(RtNat32 pass);
RI_API RtOpenGLScenePasses *RiOpenGLScenePassesCreate(RtNat32 kind, RtOpenGLPassSetUp setUp,
                                                       RtOpenGLPassTearDown tearDown);
/* Creating a table takes no pass count; its passes are given here one at a time, each with its
   begin and end function. */
RI_API RtStatus RiOpenGLScenePassesSet(RtOpenGLScenePasses *table, RtNat32 pass, RtOpenGLPassFunction begin,
                                       RtOpenGLPassFunction end);
RI_API RtStatus RiOpenGLScenePassesDestroy(RtOpenGLScenePasses *table);
RI_API RtOpenGLEnvironmentTexture *RiOpenGLEnvironmentTextureGet(void);
RI_API RtStatus RiOpenGLEnvironmentTextureInvalidate(RtEnvironment *environment);
RI_API RtStatus RiOpenGLEnvironmentTextureInit(RtOpenGLEnvironmentTexture *record);
RI_API RtStatus RiOpenGLEnvironmentTextureRelease(RtOpenGLEnvironmentTexture *record);
/* The four image functions take a non-const image and answer nothing, so they work in place and
   cannot report a failure. */
RI_API void RiOpenGLImageTranspose(RtImage *image);
RI_API void RiOpenGLImageAntiTranspose(RtImage *image);
RI_API void RiOpenGLImageFlipVertical(RtImage *image);
RI_API void RiOpenGLImageFlipHorizontal(RtImage *image);

/* ---- Shadow technique of the frame ------------------------------------------------ */
RI_API RtNat32 RiOpenGLShadowTechniqueOf(RtNat32 depthSetting);
RI_API RtNat32 RiOpenGLShadowTechniqueCurrent(void);
RI_API RtInt32 RiOpenGLShadowTechniqueEnabled(void);

/* ---- Tone list -------------------------------------------------------------------- */
RI_API RtStatus RiOpenGLToneListSet(RtGenericReference *list);
RI_API RtStatus RiOpenGLToneListInvalidate(RtShader *shader, RtBitfield flags);
RI_API RtStatus RiOpenGLToneListPrepare(RtGenericReference *list, RtView view, RtGenericReference *primitives);

/* ---- Backgrounds -------------------------------------------------------------------- */
RI_API RtStatus RiOpenGLBackgroundSet(RtShader *background);
RI_API RtStatus RiOpenGLBackgroundInvalidate(RtShader *background, RtBitfield flags);
/* Matches RtOpenGLCacheRelease, hence the untyped argument; it must be an
   RtOpenGLBackgroundTexture and not the shader that serves as its key. */
RI_API RtStatus RiOpenGLBackgroundCacheRelease(void *entry);

/* ---- Name tables, caches, GL object deletion, annotations --------------------------- */
RI_API RtInt32 RiOpenGLLightKindFromName(const char *name);
RI_API RtInt32 RiOpenGLReflectanceKindFromName(const char *name);
RI_API RtInt32 RiOpenGLBackgroundKindFromName(const char *name);
RI_API RtInt32 RiOpenGLTextureSpaceKindFromName(const char *name);
RI_API RtInt32 RiOpenGLShaderHasArgument(RtShader *shader, const char *name);
/* The limit is a parameter because the controls keep separate maximum sizes for textures,
   backgrounds and image textures. */
RI_API RtNat32 RiOpenGLTextureSizeFit(RtNat32 n, RtNat32 limit);
RI_API RtStatus RiOpenGLDisplayListDelete(RtNat32 list, RtInt32 group);
/* The group is required because GL deletes names in the current share group: deleting texture 5
   with the wrong group current would destroy that group's own texture 5. The device's
   RiOpenGLDeviceBegin and RiOpenGLDeviceEnd switch groups for this purpose. */
RI_API RtStatus RiOpenGLTextureDelete(RtNat32 texture, RtInt32 group);
RI_API RtOpenGLCache *RiOpenGLCacheCreate(RtOpenGLCacheCompare compare, RtOpenGLCacheRelease release);
RI_API void *RiOpenGLCacheFind(RtOpenGLCache *cache, const void *key);
RI_API RtStatus RiOpenGLCacheAdd(RtOpenGLCache *cache, const void *key, void *entry);
RI_API RtStatus RiOpenGLCacheRemove(RtOpenGLCache *cache, const void *key);
RI_API RtStatus RiOpenGLCacheClear(RtOpenGLCache *cache);
/* The cache pointer is passed by value, so the caller's copy is not cleared and must not be used
   afterwards. To empty a cache and go on using it, call RiOpenGLCacheClear. */
RI_API RtStatus RiOpenGLCacheDestroy(RtOpenGLCache *cache);
/* Fits RtOpenGLCacheCompare, where 0 means a match, as with strcmp; a function answering 1 for
   equal would turn every lookup round. */
RI_API RtInt32 RiOpenGLCacheKeyCompare(const void *key, const void *entry);
RI_API RtStatus RiOpenGLSetAnnotationFunction(RtOpenGLAnnotationFunction function, void *data);
/* Takes the data as well as the function, so one function registered with two data pointers can be
   removed for one of them. */
RI_API RtStatus RiOpenGLRemoveAnnotationFunction(RtOpenGLAnnotationFunction function, void *data);
RI_API RtStatus RiOpenGLAnnotationClear(void);

/* ---- Render styles ------------------------------------------------------------------- */
RI_API RtStatus RiShaderDefineRenderStyleRealTimeVector(void);
RI_API RtStatus RiShaderDefineRenderStyleRealTimeShaded(void);
/* Takes no arguments, so what it renders comes from the state set beforehand, not from the caller. */
RI_API RtStatus RiOpenGLRenderStyleExecute(void);

/* ---- Shaders of the GPU programs ------------------------------------------------------ */
RI_API RtStatus RiShaderDefineColourGlWrappedImage(void);
RI_API RtStatus RiShaderDefineOpenGLSMDNoise(void);
RI_API RtStatus RiShaderDefineOpenGLSMDSimpleNoise(void);
RI_API RtStatus RiShaderDefineOpenGLSMDPerlinNoise(void);

RI_EXTERN_C_END

#endif
