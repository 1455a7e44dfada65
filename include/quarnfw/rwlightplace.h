/*
 * rwlightplace.h - interactive light placement: the plan view (kind 59)
 * and the side view (kind 60).
 *
 * Both views swing one light (shader-table index 93, position argument 96,
 * aim argument 97) about its aim point. The plan view shows the scene's
 * bounding box seen from above the camera and a marker for the light's
 * horizontal direction inside a circle; dragging the marker turns the
 * light about the vertical through the aim point at the same distance. The
 * side view shows the vertical plane through the light and its aim point;
 * dragging along its circle changes the light's elevation. Everything is
 * drawn into a memory bitmap that is then copied to the window in one
 * block transfer.
 *
 * The camera frame: Z the camera's up, Y = normalise(direction x Z) (to the
 * camera's right), X = Y x Z (from the model towards the camera), origin
 * the centre of the model's bounds. Lights of a studio fixed in the world
 * hold world coordinates, converted into the frame for display and back
 * for writing; other lights hold frame coordinates.
 *
 * User-interface thread only.
 */
#ifndef QUARN_RWLIGHTPLACE_H
#define QUARN_RWLIGHTPLACE_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarn/riview.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfcwnd.h"

class RcBaseWindow;
class RcWidget;
class WcStatic;

/* Create functions (widget, parent window, name, 64-bit style, control
 * id): 0 on success; 0x40000002 for a null widget or a window (or its
 * memory device context) that cannot be made, 0x40000006 when the view
 * cannot be allocated. */
RC_API RtStatus RfCreateLightInteractivePlan(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                             uint32_t controlId);
RC_API RtStatus RfCreateLightInteractiveSide(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                             uint32_t controlId);

/* An orthonormal frame: an origin and three rows (X, Y, Z). */
struct RcPlaceFrame {
    double origin[3] = {0.0, 0.0, 0.0};
    double row[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
};

/* The frame of up and a horizontal direction: Z = up, Y =
 * normalise(direction x Z), X = Y x Z, origin the centre. 0x40000002 (the
 * frame left as it was) when direction x Z is shorter than 0.00001. */
RC_API RtStatus RfPlaceFrameBuild(const double up[3], const double direction[3], const double centre[3],
                                  RcPlaceFrame *frame);
/* The camera frame of an evaluated camera: its own up vector and viewing
 * direction (view parameters 18 and 19 of the camera's evaluation, not of
 * whichever view the view module holds current). 0x40000002 for a null
 * camera, one that cannot be evaluated or a degenerate frame. */
RC_API RtStatus RfPlaceFrameFromCamera(RtView camera, const double centre[3], RcPlaceFrame *frame);
/* World point into frame coordinates, and back. */
RC_API void RfPlaceFrameToFrame(const RcPlaceFrame &frame, const double world[3], double out[3]);
RC_API void RfPlaceFrameToWorld(const RcPlaceFrame &frame, const double local[3], double out[3]);

/* Control ids and message numbers of the views. */
enum : uint32_t {
    RC_LIGHTPLACE_CAPTION_ID = 1500,
    RC_LIGHTPLACE_PLAN_PREVIEW = 0x3B0000,
    RC_LIGHTPLACE_SIDE_PREVIEW = 0x3C0000,
};

/* The bounds state of a view. */
enum : int { RC_LIGHTPLACE_BOUNDS_ABSENT = 1, RC_LIGHTPLACE_BOUNDS_UNCHANGED = 2, RC_LIGHTPLACE_BOUNDS_CHANGED = 4 };

class RC_API RcInterPlacePlan : public RcCWnd {
public:
    RC_KERNEL_ALLOCATION
    RcInterPlacePlan();
    // Destroys the caption, the bitmap and the memory device context.
    ~RcInterPlacePlan() override;

    // After the window is made: the memory device context (0x40000002 when
    // it cannot be made) and the caption in the parent window.
    RtStatus Initialise();
    // Draws the whole picture into the memory bitmap and copies it to the
    // window; dragging lets the marker follow the mouse.
    virtual void Redraw(int dragging);

    using RcMsgMap::RFM_SetEntity;
    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    RtStatus RFM_ModifyControl(uint32_t controlId, void *value, int flag) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override;
    RtStatus RFM_SetFont(WcFont *font) override;
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;

    WnResult OnPlaceSize(WnWParam wParam, WnLParam lParam);
    WnResult OnPlacePaint(WnWParam wParam, WnLParam lParam);
    WnResult OnPlaceButtonDown(WnWParam wParam, WnLParam lParam);
    WnResult OnPlaceButtonUp(WnWParam wParam, WnLParam lParam);
    WnResult OnPlaceMouseMove(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

    RtEntity *Light() const { return m_light; }
    RcWidget *Preview() const { return m_preview; }
    WcStatic *Caption() const { return m_caption; }
    WnDc MemoryDC() const { return m_memDC; }
    int Interactive() const { return m_interactive; }
    int Dragging() const { return m_dragging; }
    int BoundsState() const { return m_boundsState; }
    double BoxScale() const { return m_boxScale; }
    int Fixed() const { return m_fixed; }
    const RcPlaceFrame &Frame() const { return m_frame; }
    WnPoint Centre() const { return WnPoint{m_cx, m_cy}; }
    int Radius() const { return m_radius; }
    WnPoint Marker() const { return m_marker; }
    const double *Position() const { return m_position; }
    const double *Aim() const { return m_aim; }

protected:
    // Steps of the drawing and the write-back that the side view replaces.
    virtual void drawBox();
    virtual void drawLight(int dragging);
    virtual void drawBackground(int full);
    virtual RtStatus writeBack(int final);
    virtual int captionText() const { return 8531; }
    virtual void fitIntoParent();
    virtual void onButtonDown(WnPoint point);
    virtual void onButtonUp(WnPoint point);
    virtual void onMouseMove(WnPoint point);
    // After the camera frame: the frame the light's coordinates live in.
    virtual RtStatus prepareLightFrame() { return 0; }
    virtual const RcPlaceFrame &lightFrame() const { return m_frame; }

    // The camera (the preview widget's, else the session's), or null.
    RtView findCamera() const;
    // The bounds, their state and the studio's fixed bit; the camera frame.
    void readScene(RtView camera);
    void computeCircle();
    RtNat32 readShaderIndex() const;
    // Reads arguments 96 and 97 into position and aim (converted into the
    // frame when fixed); false when either cannot be read.
    bool readLight(const RcPlaceFrame &frame);
    // Writes a new position (frame coordinates) and the aim, converting
    // with the frame when fixed, then tells the parent.
    RtStatus writeLight(const RcPlaceFrame &frame, const double position[3], int final);
    void blit();
    void showWithCaption(int show);
    // The box's faces seen along the viewing direction (frame axes) drawn
    // with the projection onto screen axes a (across) and b (down, sign).
    void drawFaces(const RcPlaceFrame &frame, const double view[3], int across, int down, double downSign,
                   int shaded);

    RtEntity *m_light = nullptr;
    RcWidget *m_preview = nullptr;
    RtView m_camera = nullptr;
    RcPlaceFrame m_frame;
    int m_fixed = 0;
    double m_bounds[6] = {-1, 1, -1, 1, -1, 1};
    int m_boundsState = RC_LIGHTPLACE_BOUNDS_ABSENT;
    double m_boxScale = 1.0;
    double m_position[3] = {0, 0, 0};
    double m_aim[3] = {0, 0, 0};
    RtNat32 m_shaderIndex = 0;
    WnRect m_client{0, 0, 0, 0};
    int m_cx = 0, m_cy = 0, m_radius = 0;
    WnRect m_square{0, 0, 0, 0};
    WnPoint m_mouse{0, 0}, m_press{0, 0}, m_marker{0, 0};
    // The marker stands where the light itself put it (not the mouse): a
    // write from it writes the light's own position, not a pixel's.
    int m_markerFromLight = 0;
    int m_dragging = 0, m_moved = 0, m_interactive = 0;
    int m_selfChange = 0;
    int m_initialised = 0;
    WnDc m_memDC = nullptr;
    WnBitmap m_bitmap = nullptr;
    WnObject m_oldBitmap = nullptr;
    double m_radiusFactor = 0.9;
    WcStatic *m_caption = nullptr;
    uint32_t m_previewControl = RC_LIGHTPLACE_PLAN_PREVIEW;
};

class RC_API RcInterPlaceSide : public RcInterPlacePlan {
public:
    RC_KERNEL_ALLOCATION
    RcInterPlaceSide();
    ~RcInterPlaceSide() override;

    using RcMsgMap::RFM_SetEntity;
    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;

    const RcPlaceFrame &SideFrame() const { return m_side; }
    int Flipped() const { return m_flipped; }
    const double *Horizontal() const { return m_horizontal; }

protected:
    void drawBox() override;
    void drawLight(int dragging) override;
    void drawBackground(int full) override;
    RtStatus writeBack(int final) override;
    int captionText() const override { return 8532; }
    void fitIntoParent() override;
    void onButtonDown(WnPoint point) override;
    void onButtonUp(WnPoint point) override;
    void onMouseMove(WnPoint point) override;
    RtStatus prepareLightFrame() override;
    const RcPlaceFrame &lightFrame() const override { return m_side; }

    RcPlaceFrame m_side;
    double m_lastAim[3] = {0.0, 1.0, 0.0};
    double m_horizontal[3] = {1.0, 0.0, 0.0};
    int m_flipped = 0;
};

#endif
