// tone.cpp - the tone list of the real-time renderer: it cannot post-process
// its picture, so it keeps the kernel's tone list and primitive drawing
// applies the tone to the colours it sends; here the list is set, a change
// of a tone shader is noted, and the list is prepared before use.
#include "quarn/rigeom.h"
#include "quarn/rishaddb.h"
#include "quarn/risysref.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "riopengl/glstate.h"

using namespace glren;

extern "C" {

RtStatus RiOpenGLToneListSet(RtGenericReference *list) {
    if (State *s = state()) s->toneList = list;
    return RiToneListSet(list);
}

RtStatus RiOpenGLToneListInvalidate(RtShader *, RtBitfield flags) {
    State *s = state();
    if (s && (flags & 0x1u)) s->toneValid = 0;
    return 0;
}

RtStatus RiOpenGLToneListPrepare(RtGenericReference *list, RtView view, RtGenericReference *primitives) {
    State *s = state();
    if (!list) return 0;
    if (s && s->autoTone) {
        RtView savedView = RiViewGet();
        RtGenericReference *savedList = RiPrimitiveListGet();
        RiViewSet(view);
        RiPrimitiveListSet(primitives);
        RiToneListAutoSetup(list);
        RiViewSet(savedView);
        RiPrimitiveListSet(savedList);
    }
    RtGenericReference *node = list;
    do {
        if (node->datum) RiShaderExecuteEntry(static_cast<RtShader *>(node->datum), 4, nullptr);
        node = node->next;
    } while (node && node != list);
    return 0;
}

} // extern "C"
