/*
 * rianiso.h - anisotropic reflection terms of the photometric shader library:
 * a diffuse and a specular term over a brushed or grooved surface modelled as
 * parallel unit cylinders above a flat floor, and the coefficient table the
 * specular term integrates its lobe with. Reflectance shaders reach the terms
 * through the library's callback ids (0x4C0444 to 0x4C0446) or by name.
 */
#ifndef QUARN_RIANISO_H
#define QUARN_RIANISO_H

#include "quarn/ribase.h"
#include "quarn/risysparam.h"

RI_EXTERN_C_BEGIN

/* Number of Chebyshev coefficients of a table. */
#define RI_ANISOTROPIC_TERMS 10

/* Reflectance class ids of the two terms. */
#define RI_REFLECTANCE_ANISOTROPIC_DIFFUSE 9u
#define RI_REFLECTANCE_ANISOTROPIC_SPECULAR 10u

/* Chebyshev coefficients c0..c9 of F(u), the integral of cos^(n+1) from
 * -pi/2 to u, in t = 2u/pi; depends only on the exponent n. */
typedef struct RtAnisotropicTable {
    RtDouble c[RI_ANISOTROPIC_TERMS];
    RtInt32 count; /* RI_ANISOTROPIC_TERMS */
} RtAnisotropicTable;

/* The data the two reflectance classes see while a term is evaluated. The
 * class's copy method makes an owned deep copy of every pointed-to part. */
typedef struct RtAnisotropicTermData {
    RtAnisotropicTable *table;
    RtDouble *result;  /* receives the term's colour (3 doubles) */
    RtDouble *scratch; /* 3 doubles, not written by the evaluation */
    RtDouble exponent;
    RtDouble *groove;  /* groove direction T, 3 doubles */
    RtDouble spacing;  /* d, distance between cylinder axes */
    RtDouble height;   /* h, height of the axes above the floor */
} RtAnisotropicTermData;

/* A new table for exponent n, owned by the caller (free with RiDeallocate);
 * null when memory is exhausted. */
RI_API RtAnisotropicTable *RiAnisotropicTermUniforms(RtDouble exponent);

/* The diffuse and specular reflection of all current light samples of the
 * point being shaded, written to out. h is clamped to 0..0.99 and d to at
 * least 0.01; the caller's groove vector is read, never written. The table
 * must have been made for the same exponent. Answer 0x20000012 for a null
 * argument, RI_NOT_STARTED when the classes are not registered. */
RI_API RtStatus RiAnisotropicDiffuseTerm(const RtAnisotropicTable *table, RtDouble out[3], RtDouble exponent,
                                         const RtDouble groove[3], RtDouble spacing, RtDouble height);
RI_API RtStatus RiAnisotropicSpecularTerm(const RtAnisotropicTable *table, RtDouble out[3], RtDouble exponent,
                                          const RtDouble groove[3], RtDouble spacing, RtDouble height);

/* Register the two reflectance classes with the shading core (module start;
 * 0 without a running shading core, the classes then stay unregistered;
 * 0x40000006 when a class cannot be made) and remove them (terminate). */
RI_API RtStatus RiAnisotropicClassesCreate(void);
RI_API RtStatus RiAnisotropicClassesDestroy(void);

/* The two compiled shaders of the library, called by the kernel's catalogue
 * of built-in shaders; each answers the status of the prototype commit. */
RI_API RtStatus RiShaderDefineReflectanceTranslucency(void);
RI_API RtStatus RiShaderDefineColourTurbulent(void);

/* Unnamed private float slots 3 and 4 (kind 0x100, flags 0, no default,
 * version 0) for compiled shaders; *out is the definition or null. */
RI_API RtStatus RiShaderPrivateFloat3Create(RtParameter **out);
RI_API RtStatus RiShaderPrivateFloat4Create(RtParameter **out);

RI_EXTERN_C_END

#endif
