/*
 * ricolour.h - colour utilities (module 81, "ricolour").
 *
 * Stateless colour conversions used across the kernel: RGB to and from HLS
 * and HSV, the chromaticity of a black body, bringing colours into range,
 * and the packed shared-exponent colour word (RGBE) in which screen buffers
 * keep high-range colours.
 *
 * Colours are three doubles: RGB (red, green, blue), HLS (hue, lightness,
 * saturation), HSV (hue, saturation, value). Hue is in degrees, [0, 360);
 * a hue of -1 means undefined (an achromatic colour).
 *
 * RGBE word: byte 0 red mantissa, byte 1 green, byte 2 blue (0..255),
 * byte 3 the shared exponent E as a signed byte (no bias). A component is
 * mantissa * 2^(E - 8). Black is 0x80000000 (mantissas 0, E = -128).
 *
 * None of the operations checks its pointers; none allocates.
 */
#ifndef QUARN_RICOLOUR_H
#define QUARN_RICOLOUR_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_COLOUR 81u

/* Black as an RGBE word. */
#define RI_RGBE_BLACK 0x80000000u

/* Callbacks (get only). */
#define RI_CALLBACK_COLOUR_RGB8_TO_RGBE 0x510400u
#define RI_CALLBACK_COLOUR_RGBE_TO_RGB8 0x510401u
#define RI_CALLBACK_COLOUR_RGBE_TO_RGB 0x510402u
#define RI_CALLBACK_COLOUR_RGB_TO_RGBE 0x510403u
#define RI_CALLBACK_COLOUR_HSV_TO_RGB 0x510404u
#define RI_CALLBACK_COLOUR_RGB_TO_HSV 0x510405u
#define RI_CALLBACK_COLOUR_HLS_TO_RGB 0x510406u
#define RI_CALLBACK_COLOUR_RGB_TO_HLS 0x510407u
#define RI_CALLBACK_COLOUR_TEMPERATURE_TO_XYZ 0x510408u
#define RI_CALLBACK_COLOUR_CLIP_NON_NEGATIVE 0x510409u
#define RI_CALLBACK_COLOUR_CLIP 0x51040Au

RI_API RtStatus RiEntryColourUtilities(RtNat32 query, RtData *answer);

/* RGB to HLS: 0. An achromatic colour gives hue -1 and saturation 0. */
RI_API RtStatus RiColourRGBFloatToHLS(const RtDouble rgb[3], RtDouble hls[3]);
/* HLS to RGB: 0, or 0x40000002 for a saturation of 0 with a hue other than
 * -1 (the out colour is still the grey of the lightness). */
RI_API RtStatus RiColourHLSToRGBFloat(const RtDouble hls[3], RtDouble rgb[3]);
/* RGB to HSV: 0, or 2 for an achromatic colour (hue -1, saturation 0). */
RI_API RtStatus RiColourRGBFloatToHSV(const RtDouble rgb[3], RtDouble hsv[3]);
/* HSV to RGB: 0; 0x40000002 for a saturation of 0 with a hue other than -1
 * (out grey) and for a hue outside [0, 360] with a non-zero saturation
 * (out (-1, -1, -1)). */
RI_API RtStatus RiColourHSVToRGBFloat(const RtDouble hsv[3], RtDouble rgb[3]);

/* The chromaticity (x, y, z; summing to 1) of a black body at the
 * temperature in kelvin, written to xyz; answers xyz. A temperature without
 * one (0 K or below, NaN, infinite, or so low that no light is given off) is
 * refused: diagnostic 1877 with status 0x20000012, null answered, xyz left
 * unchanged. */
RI_API RtDouble *RiColourTemperatureToXYZ(RtDouble temperature, RtDouble xyz[3]);

/* Move the colour towards its grey (keeping the mean) until no component is
 * below 0.0001; a mean at most 0.0001 gives black. */
RI_API void RiColourClipNonNegative(RtDouble rgb[3]);
/* Move the colour towards its grey (keeping the mean) until every component
 * lies in [0.0001, 0.9999]; a mean at most 0.0001 gives black, at least
 * 0.9999 white. */
RI_API void RiColourClip(RtDouble rgb[3]);

/* Packing and unpacking of RGBE words: 0. */
RI_API RtStatus RiColourRGBFloatToRGBEInt32(const RtDouble rgb[3], RtNat32 *word);
RI_API RtStatus RiColourRGBEInt32ToRGBFloat(RtNat32 word, RtDouble rgb[3]);
/* Three bytes as mantissas with E = 0 (each decodes to byte / 256). */
RI_API RtStatus RiColourRGBNat8ToRGBEInt32(const RtNat8 bytes[3], RtNat32 *word);
/* E = 0: the mantissas; E > 0: mantissa * 2^E limited to 255; E < 0:
 * mantissa / 2^-E, the remainder dropped. */
RI_API RtStatus RiColourRGBEInt32ToRGBNat8(RtNat32 word, RtNat8 bytes[3]);

RI_EXTERN_C_END

#endif
