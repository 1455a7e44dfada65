/*
 * rcexselect.h - walks over a session's main primitives and a session
 * view's selected primitives (RcExPrimTravTool), and the user's selection in
 * a render view (RcExSelect): by pick, by material or everything, select
 * all, invert, clear, where a click hits the geometry, and the selected
 * primitive's entities made current. Both are built on the stack around a
 * render view; neither owns the kernel's lists.
 */
#ifndef QUARN_RCEXSELECT_H
#define QUARN_RCEXSELECT_H

#include <cstdint>

#include "quarn/rigeom.h"
#include "quarn/rimaterial.h"
#include "quarn/risesman.h"
#include "quarnfw/rcexbase.h"
#include "quarnfw/rcexoptions.h"

class RcExSession;
class RcExRenderView;

class RC_API RcExPrimTravTool : public RcExBase {
public:
    // A null session means the application's current session.
    RcExPrimTravTool(RcExSession *session, RcExRenderView *view) : m_session(session), m_view(view) {}
    RcExPrimTravTool(const RcExPrimTravTool &) = default;
    RcExPrimTravTool &operator=(const RcExPrimTravTool &) = default;
    ~RcExPrimTravTool() override;

    RtEntity *GetRtSession();
    RtGeomReference *BeginMainPrimitives();
    RtPrim *GetNextMainPrimitive();
    RtGeomReference *BeginSelectedPrimitives();
    RtPrim *GetNextSelectedPrimitive();
    // Takes the list (null clears the selection).
    RtStatus SetSelection(RtGeomReference *list);
    // Take the list.
    RtStatus AddPrimitives(RtGeomReference *list);
    RtStatus RemovePrimitives(RtGeomReference *list);
    // x min, x max, y min, y max, z min, z max.
    RtStatus GetBound(double bounds[6]);
    RtStatus GetSelectedBound(double bounds[6]);

private:
    RcExSession *m_session = nullptr;
    RcExRenderView *m_view = nullptr;
    RtGeomReference *m_selList = nullptr;
    RtGeomReference *m_selCursor = nullptr;
    int m_selFirst = 0;
    RtGeomReference *m_mainList = nullptr;
    RtGeomReference *m_mainCursor = nullptr;
    int m_mainFirst = 0;
};

class RC_API RcExSelect : public RcExBase {
public:
    // Null mode: the default mode word 0x60000 and kind pick.
    RcExSelect(RcExSelectionMode *mode, RcExRenderView *view) : m_view(view), m_mode(mode) {}
    ~RcExSelect() override;

    void SelectionClickEvent(int32_t x, int32_t y, int32_t repaint);
    void SelectionAll(int32_t repaint);
    void SelectionInvertAll(int32_t repaint);
    void SelectionClear(int32_t repaint);
    RtStatus SelectionByMaterial(RtEntity *material);
    RtStatus SelectionByMaterial(RtMaterial *material);
    // Any out-argument may be null.
    RtStatus SelectionGetIntersection(int32_t x, int32_t y, RtPrim **prim, double point[3], double normal[3],
                                      double uv[3]);
    RtEntity *GetEntityFromSelection(uint32_t type);
    RtStatus SetCurrentEntitiesFromSelection();

private:
    void PickByMaterial(RtEntity *sessionView, int32_t x, int32_t y);
    void PickAllPrimitiveEntities(RtEntity *sessionView);

    RcExRenderView *m_view = nullptr;
    RcExSelectionMode *m_mode = nullptr;
};

#endif
