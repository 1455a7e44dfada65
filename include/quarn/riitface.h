/* Interface-class module: interface shaders (render styles, radiosity,
 * views, environments and the other interface classes), the run of a render
 * style, and the interface attached to a primitive. */
#ifndef QUARN_RIITFACE_H
#define QUARN_RIITFACE_H

#include "quarn/rigeom.h"
#include "quarn/rishaddb.h"
#include "quarn/risysparam.h"

RI_EXTERN_C_BEGIN

/* An interface shader (type id 63): an RtShader of shader class 0x8C0001. */
typedef RtShader RtInterface;

/* Interface classes (the "interface class" argument). */
#define RI_INTERFACE_RENDER_STYLE 0x8C0001u
#define RI_INTERFACE_RADIOSITY_REFINEMENT 0x8C0002u
#define RI_INTERFACE_RADIOSITY_CONTROL 0x8C0004u
#define RI_INTERFACE_REMOTE_OBJECT 0x8C0005u
#define RI_INTERFACE_VIEW 0x8C0006u
#define RI_INTERFACE_LIGHT_STUDIO 0x8C0007u
#define RI_INTERFACE_ENVIRONMENT 0x8C000Au

/* Render-style capabilities (the "capabilities" bits of a render style). */
typedef RtBitfield RenderStyleCapabilities;
#define RI_STYLE_REAL_TIME 0x1u          /* drawn by the real-time renderer (tested with mask 0x3) */
#define RI_STYLE_REAL_TIME_2 0x2u        /* tested together with 0x1 */
#define RI_STYLE_PHOTO_FULL 0x4u         /* photorealistic with anti-aliasing and the full ray tracer */
#define RI_STYLE_PHOTO 0x8u              /* photorealistic */
#define RI_STYLE_VECTOR 0x10u            /* line drawing */
#define RI_STYLE_SIMPLE_SHADED 0x20u     /* simple shaded */
#define RI_STYLE_INCREMENTAL 0x40u       /* incremental image re-rendering */

/* The primitive property "interface": one RtInterface pointer per primitive,
 * held without a reference on the shader. */
#define RI_PROP_INTERFACE 331u

/* Callback ids of the module (RiCallBackGet). */
#define RI_CALLBACK_RENDER_STYLE_EXECUTE 0x8C0400u
#define RI_CALLBACK_INTERFACE_GET_CLASS 0x8C0401u
#define RI_CALLBACK_INTERFACE_CREATE 0x8C0402u
#define RI_CALLBACK_INTERFACE_GET_CAPABILITIES 0x8C0403u
#define RI_CALLBACK_RENDER_STYLE_SET_STATUS 0x8C0404u

RI_API RtStatus RiEntryInterfaces(RtNat32 query, RtData *answer);

/* A new interface shader of the named prototype, or null: for a class
 * outside 0x8C0000..0x8C000A (diagnostic 1311), an unknown prototype, or
 * while the shader database is absent. The class does not choose the
 * prototype: every interface prototype lives under shader class 0x8C0001.
 * The caller owns the shader. */
RI_API void *RiInterfaceCreate(RtNat32 interfaceClass, const char *prototypeName);

/* The value of an interface shader's predefined "interface class" argument;
 * 0 for a null shader, a failed read or one without the argument. */
RI_API RtNat32 RiInterfaceGetClass(RtShader *shader);

/* Resets the shader (its update entry recomputes the bits) and reads its
 * "capabilities": 0x20000012 for a null argument (nothing written); else the
 * OR of the reset's and the read's statuses, with 0 written whenever the
 * bits cannot be read. */
RI_API RtStatus RiInterfaceGetCapabilities(RtShader *shader, RtBitfield *capabilities);

/* RiInterfaceGetCapabilities of a render style; 0x20000012 with the output
 * untouched for a null argument or a shader of another interface class. */
RI_API RtStatus RiRenderStyleGetCapabilities(RtShader *style, RtBitfield *capabilities);

/* Runs a render style: reset and prerender, the execute entry only when
 * both answered 0, the postrender always; answers the OR with the renderer
 * status the execute entry handed over (0x20000012 for a null style). */
RI_API RtStatus RiRenderStyleExecute(RtShader *style);

/* The style RiRenderStyleExecute is running, or null. */
RI_API RtShader *RiRenderStyleGetCurrent(void);

/* Records a renderer's status for the running style; answers it. */
RI_API RtStatus RiRenderStyleSetStatus(RtStatus status);

/* Attaches an interface shader to a primitive (moving the primitive to a
 * contents with property 331 when needed); 0, or 18 when either is null.
 * No reference is taken and a replaced pointer is not released. */
RI_API RtStatus RiPrimitiveSetInterface(RtPrim *primitive, RtShader *shader);

/* The primitive's interface shader, or null. */
RI_API RtShader *RiPrimitiveGetInterface(RtPrim *primitive);

/* Builders of the two predefined interface arguments that every render
 * style defines: "interface class" (kind 5, Nat32, id 19) and "capabilities"
 * (kind 5, Bitfield, id 20), both default 0 and version 7.0.3. They answer
 * the parameter-create status and store the new parameter in *out. */
RI_API RtStatus RiShaderParamCreateInterfaceClass(RtParameter **out);
RI_API RtStatus RiShaderParamCreateCapabilities(RtParameter **out);

/* The predefined "interface class" parameter of interface shaders. Not part
 * of any build yet: the address reads null, and the session manager then
 * makes the parameter itself. */
RI_API RtStatus RiInterfaceClassParameterCreate(RtParameter **out) QUARN_OPTIONAL;

RI_EXTERN_C_END

#endif
