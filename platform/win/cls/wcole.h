// Data transfer wrappers over the layer's clipboard and drag-and-drop:
// data sources (blocks cached per format, formats rendered on request,
// placed on the clipboard or dragged), data objects (the clipboard's or a
// drop's data read by format), drop targets with virtual handlers, drop
// sources with the drag's continue and feedback decisions, and the
// rubber-band tracker.
#ifndef QUARN_PLATFORM_WIN_CLS_WCOLE_H
#define QUARN_PLATFORM_WIN_CLS_WCOLE_H

#include <stdint.h>

#include "quarnwin.h"
#include "wcobject.h"

class WcWnd;
class WcOleDropSource;

class WC_API WcOleDataSource : public WcObject {
    WC_DECLARE_DYNAMIC(WcOleDataSource)
public:
    WcOleDataSource();
    ~WcOleDataSource() override;

    // The block belongs to the source from now on.
    void CacheGlobalData(uint32_t format, WnGlobal block);
    // Offers the format; OnRenderData makes it when it is first asked for.
    void DelayRenderData(uint32_t format);
    // Forgets every format.
    void Empty();

    // Puts the formats on the clipboard (owned by a hidden window of the
    // source); from then on the clipboard owns the source, which is deleted
    // when something else takes the clipboard. false when the clipboard
    // cannot be opened (the caller keeps the source then).
    bool SetClipboard();
    // The source that is on the clipboard now, or null.
    static WcOleDataSource *GetClipboardOwner();
    // Renders every delayed format onto the clipboard and leaves it there
    // without the source (which is deleted). Deleting a source that is on
    // the clipboard takes its formats that wait for rendering off it.
    static void FlushClipboard();

    // Drags the formats in the layer's drag loop; answers the effect (none
    // when cancelled). source null: the default decisions.
    uint32_t DoDragDrop(uint32_t allowedEffects = WN_DROPEFFECT_COPY | WN_DROPEFFECT_MOVE | WN_DROPEFFECT_LINK,
                        WcOleDropSource *source = nullptr);

    // Rendering: a new block for the format into *block (which the source
    // then owns). The default asks OnRenderGlobalData, then
    // OnRenderFileData with a stream on a new block.
    virtual bool OnRenderData(uint32_t format, WnGlobal *block);
    virtual bool OnRenderGlobalData(uint32_t format, WnGlobal *block);
    virtual bool OnRenderFileData(uint32_t format, WnStream stream);

    WnDataObject GetDataObject() const { return m_data; }

private:
    static WnGlobal Render(void *context, uint32_t format);
    static WnResult OwnerProc(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam);
    WnDataObject m_data;
    WnWindow m_owner = nullptr;
};

class WC_API WcOleDataObject {
public:
    WcOleDataObject() = default;
    ~WcOleDataObject() { Release(); }
    WcOleDataObject(const WcOleDataObject &) = delete;
    WcOleDataObject &operator=(const WcOleDataObject &) = delete;

    // A drop's (or any) data object; with autoRelease the reference given
    // is released by Release.
    void Attach(WnDataObject data, bool autoRelease = true);
    WnDataObject Detach();
    // The clipboard's data, read at each call (the clipboard is opened and
    // closed around it).
    bool AttachClipboard();
    void Release();

    bool IsDataAvailable(uint32_t format) const;
    // A copy of the format's block that the caller frees, or null.
    WnGlobal GetGlobalData(uint32_t format) const;
    // A stream on a copy of the format's block, at its start, that the
    // caller releases (its block goes with it), or null.
    WnStream GetFileData(uint32_t format) const;
    int GetFormatCount() const;
    uint32_t GetFormat(int index) const;

private:
    WnDataObject m_data = nullptr;
    bool m_autoRelease = false;
    bool m_clipboard = false;
};

class WC_API WcOleDropTarget : public WcObject {
    WC_DECLARE_DYNAMIC(WcOleDropTarget)
public:
    WcOleDropTarget() = default;
    ~WcOleDropTarget() override;

    // Makes the target the window's drop target (one per window).
    bool Register(WcWnd *wnd);
    void Revoke();
    WnWindow GetWindow() const { return m_hWnd; }

    // The handlers get the window's object and client coordinates; the
    // defaults refuse (none, false). OnDropEx answering (uint32_t)-1 lets
    // OnDrop decide.
    virtual uint32_t OnDragEnter(WcWnd *wnd, WcOleDataObject *data, uint32_t keyState, WnPoint point);
    virtual uint32_t OnDragOver(WcWnd *wnd, WcOleDataObject *data, uint32_t keyState, WnPoint point);
    virtual void OnDragLeave(WcWnd *wnd);
    virtual bool OnDrop(WcWnd *wnd, WcOleDataObject *data, uint32_t effect, WnPoint point);
    virtual uint32_t OnDropEx(WcWnd *wnd, WcOleDataObject *data, uint32_t defaultEffect, uint32_t allowedEffects,
                              WnPoint point);

private:
    static WnHResult Enter(void *context, WnWindow window, WnDataObject data, uint32_t keyState, WnPoint point,
                           uint32_t *effect);
    static WnHResult Over(void *context, WnWindow window, uint32_t keyState, WnPoint point, uint32_t *effect);
    static WnHResult Leave(void *context, WnWindow window);
    static WnHResult Drop(void *context, WnWindow window, WnDataObject data, uint32_t keyState, WnPoint point,
                          uint32_t *effect);
    WnWindow m_hWnd = nullptr;
    WcOleDataObject m_data;
    uint32_t m_allowed = 0;
};

class WC_API WcOleDropSource : public WcObject {
    WC_DECLARE_DYNAMIC(WcOleDropSource)
public:
    WcOleDropSource() = default;
    // S_OK to go on, DRAGDROP_S_DROP or DRAGDROP_S_CANCEL: by default Esc
    // or another button cancels, releasing the drag's button drops.
    virtual WnHResult QueryContinueDrag(bool escapePressed, uint32_t keyState);
    // S_OK when it set the cursor; the default answers
    // DRAGDROP_S_USEDEFAULTCURSORS.
    virtual WnHResult GiveFeedback(uint32_t effect);

    uint32_t m_dwButtonDrop = WN_MK_LBUTTON;   // set when the drag starts
    uint32_t m_dwButtonCancel = 0;

private:
    friend class WcOleDataSource;
    static WnHResult Query(void *context, int escapePressed, uint32_t keyState);
    static WnHResult Feedback(void *context, uint32_t effect);
};

// The rubber band: the rectangle from a start point to where the mouse
// goes while the button is down (the layer's mouse tracking, which tests
// script like a drag).
class WC_API WcRectTracker {
public:
    WnRect m_rect{};
    // true when the button was released over a non-empty rectangle; the
    // rectangle is normalised unless allowInvert. Esc answers false.
    bool TrackRubberBand(WcWnd *wnd, WnPoint start, bool allowInvert = true);

private:
    static void Move(void *context, WnPoint point, uint32_t keyState);
};

#endif
