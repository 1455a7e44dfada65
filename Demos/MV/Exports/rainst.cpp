// The host's instances, transforms, colours, transparencies and material
// names of the primitives it holds by handle. A handle is the address of a
// primitive; one that no live host session holds (a primitive of a
// destroyed session, or any other address) is treated as a null handle.
#include <string.h>

#include "../DerivedClasses/rcexmvapp.h"
#include "../DerivedClasses/rcexmvsession.h"
#include "quarn/rimaterial.h"
#include "quarn/rishaddb.h"
#include "quarn/rixform.h"
#include "rahostint.h"

namespace {

constexpr unsigned RA_OK = 0;
constexpr unsigned RA_FAILED = 2;
constexpr RtShaderClass CLASS_TRANSPARENCY = 0x50003u;

void cancelRender() {
    if (RcExMVApp *app = RcExMVApp::GetMVApp()) app->RenderCancel();
}

bool isInstance(RtPrim *prim) { return prim && (prim->flags & RI_PRIM_TYPE_MASK) == RI_PRIM_INSTANCE; }

// The instance's component ring (its last node), or null.
RtGeomReference *componentsOf(RtPrim *instance) {
    RtData value{};
    RtGeomReference *ring = nullptr;
    if (RiPrimitiveGetProperty(instance, RI_PROP_PREFS, &value) == 0 && value.u.ptr)
        memcpy(&ring, value.u.ptr, sizeof ring);
    return ring;
}

RtStatus setComponents(RtPrim *instance, RtGeomReference *ring) {
    RtData value{};
    value.type = RI_TYPE_GENERICPTR;
    value.u.ptr = &ring;
    return RiPrimitiveSetProperty(instance, RI_PROP_PREFS, &value);
}

} // namespace

RcExMVSession *RhPrimitiveSession(RtPrim *prim) {
    RcExMVApp *app = RcExMVApp::GetMVApp();
    if (!prim || !app) return nullptr;
    // Every primitive the host holds is a mesh of a complete list or an
    // instance of an instance list; components and views entries are such
    // primitives too.
    for (RcExSession *s = app->GetSessionHead(); s; s = s->GetNext()) {
        RcExMVSession *session = RcExMVSession::AsMVSession(s);
        if (session && (RhListHolds(session->GetCompletePrimitiveList(), prim) ||
                        RhListHolds(session->GetInstancePrimitiveList(), prim) ||
                        RhListHolds(session->GetViewsPrimitiveList(), prim)))
            return session;
    }
    return nullptr;
}

extern "C" unsigned RaAddInstance(WcString sessionName, RtPrim *&prim, const std::vector<RtPrim *> &prims) {
    RcExMVSession *session = RhFindMVSession(sessionName.GetString());
    if (!session) return RA_FAILED;
    cancelRender();
    if (prim) {
        if (RhPrimitiveSession(prim) == session) session->AppendPrimitive(RcExMVSession::VIEWS_LIST, prim);
        return RA_FAILED;
    }
    if (prims.empty()) return RA_FAILED;
    RtGeomReference *list = nullptr;
    for (RtPrim *member : prims) {
        RtGeomReference *grown = RhPrimitiveSession(member) == session ? RiPrimitiveReferenceAppend(list, member)
                                                                       : list;
        if (grown == list) {
            RiPrimitiveReferenceDestroy(list, 0);
            return RA_FAILED;
        }
        list = grown;
    }
    RtPrim *instance = RiPrimitiveCreateInstance(list);
    RiPrimitiveReferenceDestroy(list, 0);
    if (!instance) return RA_FAILED;
    // The session owns the instance; one it cannot hold is not made.
    if (!session->AppendPrimitive(RcExMVSession::INSTANCE_LIST, instance)) {
        RiPrimitiveDestroy(instance);
        return RA_FAILED;
    }
    prim = instance;
    session->AppendPrimitive(RcExMVSession::VIEWS_LIST, instance);
    return RA_OK;
}

extern "C" unsigned RaAddInstanceComponent(WcString, RtPrim *instance, RtPrim *prim) {
    RcExMVSession *session = RhPrimitiveSession(instance);
    // A component from another session could go with that session; the
    // instance itself as its own component would never end.
    if (!session || !isInstance(instance) || prim == instance || RhPrimitiveSession(prim) != session)
        return RA_FAILED;
    cancelRender();
    RtGeomReference *ring = componentsOf(instance);
    RtGeomReference *grown = RiPrimitiveReferenceAppend(ring, prim);
    if (grown != ring) setComponents(instance, grown);
    return RA_FAILED;
}

extern "C" unsigned RaDeleteInstanceComponent(WcString, RtPrim *instance, RtPrim *prim) {
    if (!RhPrimitiveSession(instance) || !isInstance(instance)) return RA_FAILED;
    cancelRender();
    RtGeomReference *last = componentsOf(instance);
    if (!last) return RA_OK;
    RtGeomReference *before = last;
    do {
        RtGeomReference *node = before->next;
        if (node->entity == prim) {
            RtGeomReference *rest = node == before ? nullptr : before;
            if (rest) before->next = node->next;
            if (node == last) last = rest;
            node->next = node;
            RiPrimitiveReferenceDestroy(node, 0);
            setComponents(instance, last);
            return RA_OK;
        }
        before = node;
    } while (before != last);
    return RA_OK;
}

extern "C" unsigned RaSetTransform(WcString, RtPrim *prim, double ax, double ay, double az, double tx, double ty,
                                   double tz) {
    if (!RhPrimitiveSession(prim)) return RA_FAILED;
    cancelRender();
    RtTransform *transform = RiPrimitiveGetTransform(prim);
    const bool made = !transform;
    if (made) {
        transform = RiTransformCreate();
        if (!transform) return RA_FAILED;
    } else {
        RiTransformReset(transform);
    }
    const RtPoint origin = {0.0, 0.0, 0.0};
    const RtVector axes[3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    const double angles[3] = {ax, ay, az};
    // Each step follows the ones before it: Rx, then Ry, then Rz, then T.
    for (int i = 0; i < 3; ++i) RiTransformRotateAxis(transform, origin, axes[i], angles[i]);
    const RtVector offset = {tx, ty, tz};
    RiTransformTranslate(transform, offset);
    if (made) {
        // The primitive takes its own reference.
        RiPrimitiveSetTransform(prim, transform);
        RiTransformDestroy(transform);
    }
    return RA_OK;
}

extern "C" unsigned RaSetBaseColourShader(WcString sessionName, RtPrim *prim, unsigned long colour,
                                          double transparency) {
    RcExMVSession *session = RhFindMVSession(sessionName.GetString());
    if (!session) return RA_FAILED;
    cancelRender();
    if (!RhPrimitiveSession(prim)) return RA_FAILED;
    const std::string wanted = RhBaseColourName(colour, transparency);
    const std::string current = RhPrimitiveMaterialName(prim);
    // A material the host or the user chose by name is left alone.
    if (current == wanted || current.compare(0, 2, "BC") != 0) return RA_FAILED;
    RhLinkBaseColourMaterial(session, prim, colour, transparency);
    return RA_OK;
}

extern "C" unsigned RaSetColour(WcString sessionName, RtPrim *prim, unsigned long colour) {
    if (!RhFindMVSession(sessionName.GetString())) return RA_FAILED;
    cancelRender();
    RtMaterial *material = RhPrimitiveSession(prim) ? RiPrimitiveGetMaterial(prim) : nullptr;
    if (!material) return RA_FAILED;
    RtDouble rgb[3];
    RhColourComponents(colour, rgb);
    RiMaterialSetColour(material, rgb);
    return RA_OK;
}

extern "C" unsigned RaSetTransparency(WcString sessionName, RtPrim *prim, double transparency) {
    if (!RhFindMVSession(sessionName.GetString())) return RA_FAILED;
    cancelRender();
    RtMaterial *material = RhPrimitiveSession(prim) ? RiPrimitiveGetMaterial(prim) : nullptr;
    if (!material) return RA_FAILED;
    RtShader *shader = nullptr;
    if (transparency > 0.0) {
        shader = RiShaderCreate(CLASS_TRANSPARENCY, "plain");
        if (shader) {
            const double f = RhTransmittedFraction(transparency);
            RtData value{};
            value.type = RI_TYPE_COLOUR;
            value.u.dv[0] = value.u.dv[1] = value.u.dv[2] = f;
            RiShaderSetArg(shader, "colour", &value);
        }
    } else {
        shader = RiShaderCreate(CLASS_TRANSPARENCY, "none");
    }
    if (!shader) return RA_FAILED;
    RiMaterialSetShader(material, shader);
    RiShaderDestroy(shader);
    return RA_OK;
}

extern "C" WcString RaGetMaterialName(WcString sessionName, RtPrim *prim) {
    std::string name;
    if (RhFindMVSession(sessionName.GetString()) && RhPrimitiveSession(prim)) name = RhPrimitiveMaterialName(prim);
    return WcString(name.c_str());
}
