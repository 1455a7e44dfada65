/*
 * ritexture.h - texture maps of the shading module: textures shared per
 * image or file name, the building of their maps (image pyramids and
 * summed-area tables, in bytes or floats), point and filtered sampling with
 * the pyramid and summed-area filters, and bump maps.
 *
 * Texture colours are doubles in 0..1 (byte texels times 1/255);
 * texture coordinates repeat with period 1.
 */
#ifndef QUARN_RITEXTURE_H
#define QUARN_RITEXTURE_H

#include "quarn/riimage.h"
#include "quarn/rishader.h"
#include "quarn/rishadevent.h"

RI_EXTERN_C_BEGIN

/* ---- Textures --------------------------------------------------------------- */

/* The shared texture of an image (channels 1 or 3), built on first use;
 * null for a null image or when no map can be built (diagnostic 537). */
RI_API RtTexture *RiTextureCreate(RtImage *image, RtInt32 channels);
/* The shared texture of an image file, keyed by the given name; null for a
 * null or empty name, or when the file cannot be read (warning 516). */
RI_API RtTexture *RiTextureRead(const char *name, RtInt32 channels);
/* Gives up one reference (unlisting the texture at the last one, or at the
 * first with purging on); always 0. */
RI_API RtStatus RiTextureDestroy(RtTexture *texture);
/* Drops one reference; at the last one frees the map, the adopted pixels
 * (when freeAdopted is set), the names, the image copy and the record. 0. */
RI_API RtStatus RiTextureRelease(RtTexture *texture, RtInt32 freeAdopted);
/* Properties by selector: 0 width, 1 height, 2 block bytes, 3 name,
 * 4 channels, 5 pyramid flag, 6 level count, 7 one, 8 alternative name (or
 * the name). 0x20000012 for another selector or a null argument. */
RI_API RtStatus RiTexturePropertyGet(RtTexture *texture, RtInt32 selector, RtData *value);
/* Selector 0 sets the width, 1 the height (the map is unchanged); any other
 * 0x20000012. */
RI_API RtStatus RiTexturePropertySet(RtTexture *texture, RtInt32 selector, const RtData *value);
/* A new image of the texture's width and height rendered from a summed-area
 * map; null for a pyramid. */
RI_API RtImage *RiTextureToImage(RtTexture *texture);
/* A new image of the given size, one texel per pixel centre. */
RI_API RtImage *RiTextureRenderToImage(RtTexture *texture, RtInt32 width, RtInt32 height);
/* Writes the texel at (s, t) (wrapped into [0, 1)): channels bytes, or
 * channels floats for float maps. 0; 0x20000012 for null arguments. */
RI_API RtStatus RiTextureTexelAt(RtTexture *texture, RtInt32 channels, RtDouble s, RtDouble t, void *pixel);

/* Texture search paths: id 0x50017 (first) or 0x50018 (second). Set copies
 * the text (null unsets it): 0, 0x20000006 when the copy fails (the path is
 * then unset), 0x20000012 for another id. Get answers null for another id. */
RI_API RtStatus RiShadingSetTexturePath(RtControlId id, const char *path);
RI_API const char *RiShadingGetTexturePath(RtControlId id);
/* The purge flag (control 0x50020): non-zero unlists a texture at its first
 * destroy. */
RI_API RtStatus RiTextureSetPurge(RtNat32 purge);
RI_API RtNat32 RiTextureGetPurge(void);

/* The texture list's free list and lock (run by the module's start and
 * terminate): 0 or 0x20000006. */
RI_API RtStatus RiTextureCacheInitialise(void);
RI_API RtStatus RiTextureCacheTerminate(void);

/* ---- Map building ------------------------------------------------------------- */

/* Writes the channels of the texel (x, y) to destination. */
typedef void (*RtTexturePixelReader)(RtShadingState *state, void *destination, const void *pixels, RtInt32 x,
                                     RtInt32 y);

/* A new texture (count 1, unlisted, no name) with a pyramid or summed-area
 * map of the pixels; pixel format 0..2 bytes, 3 floats; the anti-aliasing
 * flag bit 0x1 chooses a summed-area table. Null when refused or out of
 * memory. */
RI_API RtTexture *RiTextureMapBuild(RtInt32 square, RtInt32 adopt, void *pixels, RtEnum format, RtInt32 channels,
                                    RtInt32 width, RtInt32 height, RtInt32 requestedSize,
                                    RtTexturePixelReader reader);
RI_API RtTexture *RiTextureMapBuildSquare(RtInt32 adopt, void *pixels, RtEnum format, RtInt32 channels,
                                          RtInt32 width, RtInt32 height, RtInt32 requestedSize,
                                          RtTexturePixelReader reader);
/* The default readers: the next texel from the build's read cursor. */
RI_API void RiTexturePixelReadGrey(RtShadingState *state, void *destination, const void *pixels, RtInt32 x,
                                   RtInt32 y);
RI_API void RiTexturePixelReadRGB(RtShadingState *state, void *destination, const void *pixels, RtInt32 x,
                                  RtInt32 y);
RI_API void RiTexturePixelReadGreyFloat(RtShadingState *state, void *destination, const void *pixels, RtInt32 x,
                                        RtInt32 y);
RI_API void RiTexturePixelReadRGBFloat(RtShadingState *state, void *destination, const void *pixels, RtInt32 x,
                                       RtInt32 y);
/* Lays out and fills the reduced levels of a texture whose full-resolution
 * level is in place: 0, or 0x20000012 for a texture that cannot hold them. */
RI_API RtStatus RiTexturePyramidBuild(RtTexture *texture);
/* One level from the next larger one: each target texel the mean of a 2 x 2
 * block (the odd-size rule repeats one row or column). */
RI_API void RiTexturePyramidReduce(const RtNat8 *source, RtInt32 sourceWidth, RtInt32 sourceHeight, RtNat8 *target,
                                   RtInt32 targetWidth, RtInt32 targetHeight, RtInt32 channels);
RI_API void RiTexturePyramidReduceFloat(const RtSingle *source, RtInt32 sourceWidth, RtInt32 sourceHeight,
                                        RtSingle *target, RtInt32 targetWidth, RtInt32 targetHeight,
                                        RtInt32 channels);

/* ---- Sampling ----------------------------------------------------------------- */

/* colour: one or three doubles (channels 1 or 3), at the current globals'
 * s and t. 0; 0x20000012 with the average colour for a detached map. */
RI_API RtStatus RiTextureSamplePoint(RtDouble *colour, RtInt32 channels, RtTexture *texture);
RI_API RtStatus RiTextureSampleArea(RtDouble *colour, RtInt32 channels, RtTexture *texture);
/* Fills the texture filter slots of the anti-aliasing state from the
 * anti-aliasing flags; 0 (nothing to fill without a state). */
RI_API RtStatus RiTextureFiltersInstall(void);

/* A texture filter: (shading state, colour, channels wanted, texture). */
typedef RtStatus (*RtTextureFilter)(RtShadingState *state, RtDouble *colour, RtInt32 channels, RtTexture *texture);
RI_API RtStatus RiTexturePyramidPoint(RtShadingState *state, RtDouble *colour, RtInt32 channels, RtTexture *texture);
RI_API RtStatus RiTexturePyramidFilter(RtShadingState *state, RtDouble *colour, RtInt32 channels,
                                       RtTexture *texture);
RI_API RtStatus RiTexturePyramidFilterDecomposed(RtShadingState *state, RtDouble *colour, RtInt32 channels,
                                                 RtTexture *texture);
RI_API RtStatus RiTextureTablePoint(RtShadingState *state, RtDouble *colour, RtInt32 channels, RtTexture *texture);
RI_API RtStatus RiTextureTableFilter(RtShadingState *state, RtDouble *colour, RtInt32 channels, RtTexture *texture);
RI_API RtStatus RiTextureTableFilterDecomposed(RtShadingState *state, RtDouble *colour, RtInt32 channels,
                                               RtTexture *texture);

/* The footprint on screen, in pixels, of the s extent a and the t extent b
 * (already scaled by the filter factor) of a map of the given size. */
RI_API void RiTextureFootprint(RtDouble a, RtDouble b, RtDouble *sSize, RtDouble *tSize, RtDouble mapSize);
/* Samples level (bilinearly), or levels level and level + 1 blended by
 * blend when level is below the full-resolution level. */
RI_API RtStatus RiTexturePyramidLevelsSample(RtInt32 channels, RtTexture *texture, RtDouble s, RtDouble t,
                                             RtInt32 level, RtDouble blend, RtDouble *colour);
/* Bilinear value of the first channel of a level (texel (i, j) at
 * s = i / width, t = j / height, wrapping at the edges). */
RI_API RtDouble RiTextureLevelBilinear(RtInt32 width, RtInt32 height, RtDouble s, RtDouble t, RtInt32 channels,
                                       const RtNat8 *texels);
RI_API RtDouble RiTextureLevelBilinearFloat(RtInt32 width, RtInt32 height, RtDouble s, RtDouble t,
                                            RtInt32 channels, const RtSingle *texels);
/* The same for the three channels of a three-channel level. */
RI_API void RiTextureLevelBilinearRGB(RtDouble *colour, RtInt32 width, RtInt32 height, RtDouble s, RtDouble t,
                                      const RtNat8 *texels);
RI_API void RiTextureLevelBilinearRGBFloat(RtDouble *colour, RtInt32 width, RtInt32 height, RtDouble s, RtDouble t,
                                           const RtSingle *texels);

/* ---- Summed-area rectangle integrals --------------------------------------------- */

/* (texture, rectangle {s0, s1, t0, t1} within [0, 1], threshold in texels,
 * sum out (1 or 3 doubles, written), area in and out (added to)). */
typedef RtStatus (*RtTextureRectIntegral)(RtTexture *texture, const RtDouble *rectangle, RtInt32 threshold,
                                          RtDouble *sum, RtDouble *area);
RI_API RtStatus RiTextureTableRect(RtTexture *texture, const RtDouble *rectangle, RtInt32 threshold, RtDouble *sum,
                                   RtDouble *area);
RI_API RtStatus RiTextureTableRectWide(RtTexture *texture, const RtDouble *rectangle, RtInt32 threshold,
                                       RtDouble *sum, RtDouble *area);
RI_API RtStatus RiTextureTableRectFloat(RtTexture *texture, const RtDouble *rectangle, RtInt32 threshold,
                                        RtDouble *sum, RtDouble *area);
RI_API RtStatus RiTextureTableRectRGB(RtTexture *texture, const RtDouble *rectangle, RtInt32 threshold,
                                      RtDouble *sum, RtDouble *area);
RI_API RtStatus RiTextureTableRectRGBWide(RtTexture *texture, const RtDouble *rectangle, RtInt32 threshold,
                                          RtDouble *sum, RtDouble *area);
RI_API RtStatus RiTextureTableRectRGBFloat(RtTexture *texture, const RtDouble *rectangle, RtInt32 threshold,
                                           RtDouble *sum, RtDouble *area);

/* ---- Bump maps ------------------------------------------------------------------ */

/* A bump map of an image of three bytes a pixel (the image is left as it
 * is); null when refused (diagnostic 578 with 0x20000012) or when it cannot
 * be built (diagnostic 578 with 0x20000006). */
RI_API RtTexture *RiBumpCreate(RtImage *image);
/* The same, staggering rows (mode 1) or columns (mode 2) of tiles by scale
 * times the width (height). */
RI_API RtTexture *RiBumpTileCreate(RtImage *image, RtInt32 mode, RtDouble scale);
/* The shared bump map of a file (per name, mode and scale); null with
 * warning 530 when the file cannot be read. */
RI_API RtTexture *RiBumpRead(const char *name);
RI_API RtTexture *RiBumpTileRead(const char *name, RtInt32 mode, RtDouble scale);
/* Gives up one reference; 0. */
RI_API RtStatus RiBumpDestroy(RtTexture *bump);
/* The normal of the current globals tilted by the map's slopes times
 * amount, normalised; 0 (normal untouched for a null map). */
RI_API RtStatus RiBumpSamplePoint(RtDouble *normal, RtDouble amount, RtTexture *bump);
RI_API RtStatus RiBumpSampleArea(RtDouble *normal, RtDouble amount, RtTexture *bump);
/* Replaces the image's pixels by slope texels and builds their map; null
 * when refused or when it fails. */
RI_API RtTexture *RiBumpMapBuild(RtImage *image);
/* Prepares the image for tiling (mode 1 rows, 2 columns) and builds it. */
RI_API RtTexture *RiBumpTilePrepare(RtImage *image, RtInt32 mode, RtDouble scale);

RI_EXTERN_C_END

#endif
