/* Interface-class module: interface shaders (render styles, radiosity,
 * views, environments and the other interface classes). */
#ifndef QUARN_RIITFACE_H
#define QUARN_RIITFACE_H

#include "quarn/rishaddb.h"

RI_EXTERN_C_BEGIN

/* The value of an interface shader's predefined "interface class" argument
 * (0x8C0001 render style, 0x8C0002 radiosity, 0x8C0004 radiosity control,
 * 0x8C0005 remote object, 0x8C0006 view, 0x8C0007 light studio, 0x8C000A
 * environment); 0 for a null shader or one without the argument. */
RI_API RtNat32 RiInterfaceGetClass(RtShader *shader);

RI_EXTERN_C_END

#endif
