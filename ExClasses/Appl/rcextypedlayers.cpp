// The window-system, framework and concrete layers of the typed entity
// wrappers: they add nothing to the kernel-only layer.
#include "quarnfw/rcextyped.h"

#define RC_EX_TYPED_LAYER_DESTRUCTORS(Kind)                                                       \
    RcExMFC##Kind::~RcExMFC##Kind() = default;                                                    \
    RcExGUIFW##Kind::~RcExGUIFW##Kind() = default;                                                \
    RcEx##Kind::~RcEx##Kind() = default;

RC_EX_TYPED_LAYER_DESTRUCTORS(Decal)
RC_EX_TYPED_LAYER_DESTRUCTORS(TextureSpace)
RC_EX_TYPED_LAYER_DESTRUCTORS(Scheme)
RC_EX_TYPED_LAYER_DESTRUCTORS(Light)
RC_EX_TYPED_LAYER_DESTRUCTORS(Material)
RC_EX_TYPED_LAYER_DESTRUCTORS(RadiosityRef)
RC_EX_TYPED_LAYER_DESTRUCTORS(Primitive)
