/*
 * rftextimage.h - the text-and-image widget (widget kind 20): a label made
 * of a text and a bitmap, side by side or one above the other, or only one
 * of them, on an optional solid background colour. Two child statics show
 * the text and the bitmap; they are made when the first text or bitmap is
 * given, so a widget that never gets one paints only its background.
 *
 * The statics' own backgrounds are transparent (their colour requests are
 * answered with the null brush), so the widget's background shows around
 * and behind the text.
 */
#ifndef QUARN_RFTEXTIMAGE_H
#define QUARN_RFTEXTIMAGE_H

#include <cstdint>

#include "quarnfw/rfbase.h"
#include "quarnfw/rfcwnd.h"
#include "quarnwincls.h"

class RcBaseWindow;

/* Layout bits (control 0x140000). */
enum : unsigned {
    RC_TAI_STACKED = 0x01,      // one above the other; else side by side
    RC_TAI_IMAGE_FIRST = 0x02,  // the image left or on top; else the text
    RC_TAI_BITMAP_SIZE = 0x04,  // a static holding a bitmap takes its size, centred in its cell
    RC_TAI_IMAGE_ONLY = 0x08,
    RC_TAI_TEXT_ONLY = 0x10,    // wins over RC_TAI_IMAGE_ONLY
    RC_TAI_CENTRED_TEXT = 0x20,
    RC_TAI_DEFAULT_LAYOUT = 0x25
};

/* Control id of both statics. */
enum : uint32_t { RC_TAI_STATIC_ID = 1000 };

// A static of the widget. Its colour request is first offered to the
// host's callback handler (ProcessWindowsMessage with the colour type, the
// device context and the window); a non-zero answer is the brush, otherwise
// the widget answers as usual.
class RC_API RcTAIStatic : public WcStatic {
public:
    RcTAIStatic();
    ~RcTAIStatic() override;
    bool OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) override;
};

class RC_API RcTextAndImage : public RcCWnd {
public:
    RC_KERNEL_ALLOCATION
    RcTextAndImage();
    // Destroys and deletes the statics.
    ~RcTextAndImage() override;

    // Makes and creates the two statics, once (the first time they are
    // made they are laid out at once). 0x40000006 when one cannot be
    // allocated, 0x40000002 when one cannot be created (both are then
    // deleted); 0 otherwise.
    RtStatus Initialise();
    // Lays the statics out by the layout bits (nothing before they
    // exist). 0.
    RtStatus UpdateControls();

    int IsInitialised() const { return m_initialised; }
    RcTAIStatic *TextStatic() const { return m_text; }
    RcTAIStatic *ImageStatic() const { return m_image; }
    unsigned Layout() const { return m_layout; }
    int HasBackground() const { return m_backgroundSet; }
    // The background colour as painted (0x00BBGGRR); 0 without one.
    WnColour BackgroundColour() const;
    // The part of the top-level window that a new text repaints, in its
    // client coordinates: the text static's rectangle (empty without it).
    WnRect TextRepaintRect() const;

    RtStatus RFM_ModifyControl(uint32_t controlId, void *value, int flag) override;
    RtStatus RFM_SetFont(WcFont *font) override;

    WnResult OnTaiSize(WnWParam wParam, WnLParam lParam);
    WnResult OnTaiPaint(WnWParam wParam, WnLParam lParam);
    WnResult OnTaiControlColour(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

private:
    // Sets the text and repaints what lay behind the old one.
    void SetTextAndRepaint(const char *text);

    int m_initialised = 0;
    RcTAIStatic *m_text = nullptr;
    RcTAIStatic *m_image = nullptr;
    int32_t m_marginX = 0, m_marginY = 0;
    unsigned m_layout = RC_TAI_DEFAULT_LAYOUT;
    double m_background[3] = {0, 0, 0};
    int m_backgroundSet = 0;
};

/* The create function of kind 20: the widget's window becomes a new
 * text-and-image child of parent; the statics are not made yet.
 * 0x40000002 for no widget or a window that cannot be made, 0x40000006
 * without memory, else 0. */
RC_API RtStatus RfCreateTextAndImage(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                     uint32_t controlId);

#endif
