/*
 * rftooltip.h - what every framework window carries besides its own
 * drawing: a tool-tip control of its own (RcToolTip) and a picture painted
 * as its background (RcBackground).
 *
 * RcToolTip: the tools are the window's child controls, each with a text;
 * the control is the window layer's tool-tip control ("tooltips_class32").
 *
 * RcBackground: a 24-bit uncompressed BMP file, held whole in memory (its
 * information header followed by the pixel rows) and painted unscaled:
 * picture pixel (x, y) lands on client pixel (x, y), only inside the
 * window's client size at the time the background was made and inside
 * the picture. Anything else (other depths, compression, a header or
 * pixel rows the file does not hold) is refused and leaves the background
 * without picture, which paints nothing.
 */
#ifndef QUARN_RFTOOLTIP_H
#define QUARN_RFTOOLTIP_H

#include "quarn/ribase.h"
#include "quarnfw/rfbase.h"
#include "quarnwin.h"

class WcWnd;

class RC_API RcToolTip {
public:
    RC_KERNEL_ALLOCATION

    /* No control; active 1. */
    RcToolTip();
    /* Destroys the control's window and deletes the control. */
    ~RcToolTip();
    RcToolTip(const RcToolTip &) = delete;
    RcToolTip &operator=(const RcToolTip &) = delete;

    /* Makes a new tool-tip control (style TTS_ALWAYSTIP) on parent, after
     * destroying any control held, and activates it. 0; 0x40000002 for a
     * null parent or when the control's window cannot be made (no control
     * then); 0x40000006 when the control object cannot be allocated. */
    RtStatus ToolTipCreate(WcWnd *parent);
    /* Adds the window as a tool (tool id: the window) with text. 0, or
     * 0x40000002 without control, for a null window or when the control
     * refuses the tool. */
    RtStatus ToolTipAddTool(WcWnd *window, const char *text);
    /* Changes the text of the window's tool. 0, or 0x40000002 without
     * control, without control window or for a null window. */
    RtStatus ToolTipUpdateText(WcWnd *window, const char *text);
    /* Activates (on non-zero) or deactivates the control when there is one
     * and keeps on. 0. */
    RtStatus ToolTipActivate(int on);
    /* Destroys the control's window and deletes the control. 0. */
    RtStatus ToolTipReset();

    /* The control (null when there is none). */
    WcWnd *ToolTipGetWindow() const { return control; }
    /* The last value given to ToolTipActivate (1 at first). */
    int ToolTipIsActive() const { return active; }

private:
    WcWnd *control = nullptr;
    int active = 1;
};

class RC_API RcBackground {
public:
    RC_KERNEL_ALLOCATION

    /* A background of the window (its client size fixed now as the area
     * size; a null window gives an area of 0 by 0), without picture. */
    explicit RcBackground(WnWindow window);
    ~RcBackground();
    RcBackground(const RcBackground &) = delete;
    RcBackground &operator=(const RcBackground &) = delete;

    /* Frees any picture, then reads the BMP file. 0 with a picture held;
     * 0x40000002 (no picture) for a null name, a file that cannot be read,
     * that is not a BMP file with a 40-byte or longer information header,
     * one plane, 24 bits per pixel and no compression, whose size is 0 or
     * beyond 32767 pixels either way, or whose pixel rows (each 3 x width
     * bytes rounded up to a multiple of 4) are not all in the file after
     * the pixel offset; 0x40000006 (no picture) when memory runs out. Rows
     * beyond the picture's height are not read. */
    RtStatus Load(const char *file);
    /* Paints the picture over the window's update rectangle, clipped to
     * the area size and the picture, on a device context of the window
     * that it releases (a null window: the background's own). Nothing
     * without picture or window. */
    void Paint(WnWindow window) const;

    /* 1 when a picture is held. */
    int IsLoaded() const { return loaded; }
    int Width() const { return width; }
    int Height() const { return height; }
    int AreaWidth() const { return areaWidth; }
    int AreaHeight() const { return areaHeight; }
    /* The 40-byte information header followed by the pixel rows, bottom
     * row first for a positive height (null without picture). */
    const void *Picture() const { return picture; }

private:
    void FreePicture();

    WnWindow window;
    unsigned char *picture = nullptr;
    int loaded = 0;
    int width = 0, height = 0;
    int areaWidth = 0, areaHeight = 0;
};

/* Makes a background of the window and loads the file into it; out
 * receives it (null when memory runs out). Answers the load's status (a
 * file that cannot be loaded leaves a background without picture), or
 * 0x40000006 when no background could be made, 0x40000002 for a null
 * out. */
RC_API RtStatus RfBackgroundCreate(RcBackground **out, WnWindow window, const char *file);
/* Frees the background and its picture; the holder becomes null. */
RC_API void RfBackgroundDestroy(RcBackground **holder);
/* Paints the held background on the window (nothing for a null holder or
 * background). */
RC_API void RfBackgroundPaint(RcBackground **holder, WnWindow window);

#endif
