// postint.h - the post-process module's private context and the helpers its
// files share: diagnostics, progress reports, controls of other modules and
// the screen-buffer reads the passes use.
#ifndef QUARN_RISHPOST_POSTINT_H
#define QUARN_RISHPOST_POSTINT_H

#include "quarn/rishpost.h"
#include "quarn/riscrbuf.h"
#include "quarn/rishader.h"
#include "quarn/risysthread.h"

namespace post {

constexpr RtModuleId MODULE = RI_MODULE_POSTPROCESS;
constexpr RtModuleId MODULE_SCREEN_BUFFER = 69;
constexpr RtStatus REFUSED = RI_ERR_BAD_ARG;
constexpr RtStatus NO_MEMORY = RI_ERR_NO_MEMORY;
constexpr RtStatus INFORMATION = RI_SEVERITY_INFO;

// Controls of other modules the operations keep and restore.
constexpr RtControlId CONTROL_MT_REGION_KIND = 0x520004u;
constexpr RtControlId CONTROL_MT_ENABLED = 0x520006u;
constexpr RtControlId CONTROL_RAY_FLAGS = 0x890005u;
constexpr RtControlId CONTROL_RAY_THRESHOLD = 0x890002u;
constexpr RtControlId CONTROL_STD_FIELD = 0xC0012u;
constexpr RtNat32 EXECUTE_FULL_RAY_TRACE = 0x890001u;

// The feature-following parameters of the pass in progress.
struct FfaaParams {
    RtInt32 samples, earlyOut;
    RtDouble sensitivity;
    RtInt32 xRadix, yRadix;
    RtBoolean keepSeed, quiet, dumpEachStage;
    RtInt32 feedback;
};

struct RtPostprocessState {
    RtDouble lightScale;
    RtBitfield lightFilter;
    RtNat32 renderExecute, postExecute;
    RtBoolean quiet;
    RtEnum mode;
    RtEnum fieldMode;
    void *fieldBuffer1, *fieldBuffer2, *fieldView1, *fieldView2, *fieldFilter;
    RtShader *matrixShader, *interlaceShader;
    RtGenericReference *list;
    RtFunc interruptCheck;
    RtFunc rayInitialise, rayTerminate, rayShade;
    RtNat32 *interruptWord;
    RtStatus passStatus;
    RtNat32 process;
    RtPostprocessLightMap *lightMap;
    void **globalBi, **globalBo;
    RtEnum outputKind;
    RtShader *currentShader;
    RtScreenBufferWindow window;
    RtNat32 width, height;
    FfaaParams ffaa;
    RtThreadLock *stencilLock, *globalLock;
    RtInt32 threadCopy;
    RtInt32 *stencilBusy;
    RtInt32 stencilBusyWord;
    RtPostprocessState *main;
    RtNat32 passEntry; // the entry the current pass runs (read by the workers of a gather)
};

// The calling thread's context (null before start).
RtPostprocessState *state();

// Diagnostics: an error (status 0x20000012, module 68) or an information
// (status 0x8000000, module 69), with an optional text argument.
void error(RtInt32 number, const char *text = nullptr);
void information(RtInt32 number, const char *text = nullptr);

// Progress: 0x440000 | process << 8 | event.
void progress(RtNat32 process, RtNat32 event, const RtData *value = nullptr);
void progressPercent(RtNat32 process, RtDouble percent);

// Controls of other modules: read (false when unreadable) and write.
bool controlGet(RtControlId id, RtData *out);
RtStatus controlSet(RtControlId id, const RtData &value);
RtData word(RtType type, RtNat32 value);
RtData pointer(void *p);

// Polls the driver's interrupt check; true (and 0x40 in the interrupt word)
// when the user asked to stop.
bool interrupted(RtPostprocessState *s);

// The buffer's width and height controls; false when unreadable.
bool bufferSize(RtScreenBuffer *b, RtNat32 *width, RtNat32 *height);
RtBitfield bufferPlanes(RtScreenBuffer *b);

// Keeps control 0x450064 and sets it to the quiet control; restore() gives
// the kept value back.
struct QuietScope {
    RtData kept{};
    bool have = false;
    void begin(RtBoolean quiet);
    RtStatus restore();
};

// The pass kinds of the list run.
RtStatus convolve(RtPostprocessState *s, RtShader *shader, RtNat32 entry);
// The gather over s->window; with `ownWindows` it opens the buffers' windows
// to the whole buffer for the pass and restores them (a worker of a
// threaded pass leaves that to the main thread).
RtStatus gather(RtPostprocessState *s, RtShader *shader, RtNat32 entry, bool ownWindows = true);

// The camera shaders of "Field".
RtStatus cameraCreate(RtPostprocessState *s);
void cameraRelease(RtPostprocessState *s);

} // namespace post

#endif
