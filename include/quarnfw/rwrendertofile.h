/*
 * rwrendertofile.h - rendering a session view into files: the file render
 * options panel (widget kind 58, RcOptionsFileRender), the render-to-file
 * panel (widget kind 75, RcRenderToFile), the object-movie settings dialog
 * (RcCustomiseQTVR) and the output-file helper both panels write through.
 *
 * An output file is written under a temporary name beside the chosen path
 * and takes the chosen name only once a render has filled it, so that a
 * refused render (busy render control, missing driver) leaves an existing
 * file as it was.
 */
#ifndef QUARN_RWRENDERTOFILE_H
#define QUARN_RWRENDERTOFILE_H

#include <cstdint>
#include <string>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfpropsheet.h"
#include "quarnfw/rftooltip.h"
#include "wcctl.h"
#include "wcdialog.h"

class RcBaseWindow;

enum : uint32_t {
    RC_KIND_FILE_RENDER_OPTIONS = 58,
    RC_KIND_RENDER_TO_FILE = 75,
    RC_TEMPLATE_FILE_RENDER_OPTIONS = 610,
    RC_TEMPLATE_CUSTOMISE_QTVR = 611,
    RC_TEMPLATE_RENDER_TO_FILE = 623,
};

// ------------------------------------------------------------ output file

// A file being rendered: the chosen path, the temporary one written, and
// the open stream (the runtime's FILE *).
struct RcRenderOutput {
    std::string path;
    std::string temporary;
    void *file = nullptr;
};

// Opens the temporary file beside path for writing in update mode. 0, or
// 0x40000002 (nothing open) when it cannot be made.
RC_API RtStatus RfRenderOutputOpen(RcRenderOutput *output, const char *path);
// Ends the output: the stream is closed unless the view's movie output
// (0xB08028) no longer holds it (the movie module took and closed it);
// a movie output still held is cleared. With rendered set and a non-empty
// temporary file, the file replaces the chosen path; otherwise the
// temporary file is removed and the chosen path left untouched. 0 when the
// chosen path was written, else 2.
RC_API RtStatus RfRenderOutputFinish(RcRenderOutput *output, RtEntity *view, int movie, int rendered);

// Runs the view's render through the application's render control and
// waits for it: cancels any render first; 2 (nothing rendered) when the
// control is still busy, else 0.
RC_API RtStatus RfRenderViewAndWait(RtEntity *view);

// ---------------------------------------------------------- number edits

// Told when one of its number edits loses the focus.
class RC_API RcNumberEditOwner {
public:
    virtual ~RcNumberEditOwner();
    virtual void OnNumberEditLeave() = 0;
};

// An edit that swallows typed letters and tells its owner when it loses
// the focus.
class RC_API RcNumberEdit : public WcEdit {
public:
    RC_KERNEL_ALLOCATION
    RcNumberEditOwner *m_owner = nullptr;
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;
};

// ------------------------------------------------- object movie settings

class RC_API RcCustomiseQTVR : public WcDialog, public RcNumberEditOwner {
public:
    RC_KERNEL_ALLOCATION
    RcCustomiseQTVR(WcWnd *parent, WcFont *font);
    ~RcCustomiseQTVR() override;

    // Runs the dialog on the caller's values (pan minimum, maximum,
    // initial, frame count, tilt minimum, maximum, initial, frame count);
    // 1 for OK, 2 for Cancel (and at once when a pointer is null).
    intptr_t DoModal(double *panMin, double *panMax, double *panInitial, int *panFrames, double *tiltMin,
                     double *tiltMax, double *tiltInitial, int *tiltFrames);
    using WcDialog::DoModal;

    bool OnInitDialog() override;
    bool PreTranslateMessage(WnMessage *msg) override;
    void OnOK() override;
    void OnNumberEditLeave() override;
    // Reads all eight edits into the caller's values, correcting (and
    // rewriting) those out of range.
    void Validate();

private:
    RcToolTip m_toolTip;
    WcFont *m_font = nullptr;
    RcNumberEdit m_edits[8];
    double *m_angles[6] = {};
    int *m_counts[2] = {};
};

// Reads the movie module's eight object-movie controls, runs the settings
// dialog on them and, on OK, writes them back in an order each of the
// module's range checks accepts. 0 after OK with every value taken, 2 on
// Cancel (or when the controls cannot be read), 0x40000002 when the
// module refused a value.
RC_API RtStatus RfCustomiseObjectMovie(WcWnd *parent, WcFont *font);

// The movie module's eight object-movie controls (0x500001 to 0x500008)
// as doubles, counts included. 0, or 2 when one cannot be read.
RC_API RtStatus RfObjectMovieRead(double values[8]);
// Writes the eight values back, angles as RtFloat and counts as RtNat32.
// The module checks each value against the others as they stand, so a
// refused value is written again after the rest: 0 once every value was
// taken, 0x40000002 when some value is refused whatever the order.
RC_API RtStatus RfObjectMovieWrite(const double values[8]);

// ------------------------------------------------------ file render options

class RC_API RcOptionsFileRender : public RcDialog, public RcNumberEditOwner {
public:
    RC_KERNEL_ALLOCATION
    RcOptionsFileRender();
    ~RcOptionsFileRender() override;

    bool OnInitDialog() override;
    bool OnCommand(WnWParam wParam, WnLParam lParam) override;
    void OnOK() override;
    void OnCancel() override;
    void OnNumberEditLeave() override;

    RtStatus RFM_SetSessionView(RtEntity *view, int flag) override;
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;
    // Style bit 7 (automatic resizing) is followed.
    RtStatus RFM_ModifyStyle(uint64_t removeMask, uint64_t addMask) override;

    void Refresh();
    void CommitSize();
    RtStatus Browse();
    RtStatus RenderToFile();
    RtStatus Layout();
    WnResult OnSizeMessage2(WnWParam wParam, WnLParam lParam);

    RtEntity *SessionView() const { return m_view; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

    WC_DECLARE_MESSAGE_MAP()

private:
    RcNumberEdit m_widthEdit;
    RcNumberEdit m_heightEdit;
    RtEntity *m_view = nullptr;
    int m_autoResize = 1;
    int m_width = 500;
    int m_height = 500;
};

RC_API RtStatus RfCreateFileRenderOptions(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                          uint32_t controlId);

// --------------------------------------------------------- render to file

// The panel's output-type rows: 0 Targa, 1 TIFF, 2 JPEG, 3 BMP, 4 "epx",
// 5 PostScript, 6 own image format, 7 HDR, 8 EXR, 9 panoramic movie, 10
// object movie, 11 printer; 12 none.
enum : int { RC_RTF_ROW_COUNT = 12, RC_RTF_NONE = 12, RC_RTF_PANORAMIC = 9, RC_RTF_OBJECT = 10, RC_RTF_PRINTER = 11 };

// The settings every render-to-file panel shares for the library's life.
struct RcRenderToFileSettings {
    std::string fileName;
    int outputType = RC_RTF_NONE;
    int resolution = 1;
    int quality = 3;
    int customWidth = 768;
    int customHeight = 576;
};
RC_API RcRenderToFileSettings &RfRenderToFileSettings();

// Fills the availability of the rows (movies and the own image format
// allowed or not); the number of rows available.
RC_API int RfRenderToFileAvailability(int movies, int ownFormat);
// The availability of a row after the last fill: a driver, the movie
// marker 1, or null.
RC_API void *RfRenderToFileRowAvailability(int row);
RC_API int RfRenderToFileListPosition(int row);
RC_API int RfRenderToFileRowAt(int position);
RC_API const char *RfRenderToFileExtension(int row);
// The path with its trailing extension oldExt (when it ends so) replaced
// by newExt; unchanged when either is missing or the path does not end so.
RC_API std::string RfReplaceTrailingExtension(const std::string &path, const char *oldExt, const char *newExt);

// The refusal box (message 8625, task-modal, no owner).
RC_API void RfRenderToFileRefusal();
// The printer-page output size: the stored print context's image
// rectangle; 0x40000002 when there is no usable context.
RC_API RtStatus RfRenderToFilePrinterPageSize(int *width, int *height);
// Prints the copy of a session view on the stored print context's printer
// at the shared settings' size and quality: 0 once a page was printed, 2
// when the command ended without printing, 0x40000002 for a missing print
// context or printer driver.
RC_API RtStatus RfRenderToFilePrint(RtEntity *copy);

class RC_API RcRenderToFile : public RcDialog {
public:
    RC_KERNEL_ALLOCATION
    RcRenderToFile();
    ~RcRenderToFile() override;

    bool OnInitDialog() override;
    bool OnCommand(WnWParam wParam, WnLParam lParam) override;
    void OnOK() override;
    void OnCancel() override;

    RtStatus RFM_SetSessionView(RtEntity *view, int flag) override;
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;
    RtStatus RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) override;
    RtStatus RFM_ModifyStyle(uint64_t removeMask, uint64_t addMask) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;

    void FillTypeList();
    void Refresh();
    void SelectType();
    RtStatus Browse();
    RtStatus CustomSize();
    RtStatus Render();
    RtStatus RenderFile(RtEntity *copy);
    RtStatus Layout(int inSize);
    WnResult OnSizeMessage2(WnWParam wParam, WnLParam lParam);

    RtEntity *SessionView() const { return m_view; }
    int MoviesExposed() const { return m_movies; }
    int RenderingDisabled() const { return m_disabled; }

    WC_DECLARE_MESSAGE_MAP()

private:
    int m_movies = 0;
    int m_inLayout = 0;
    RtEntity *m_view = nullptr;
    int m_updating = 0;
    int m_disabled = 0;
    int m_autoResize = 1;
};

RC_API RtStatus RfCreateRenderToFile(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                     uint32_t controlId);

#endif
