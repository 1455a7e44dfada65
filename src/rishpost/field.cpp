// field.cpp - "Field": one picture made from two images (two fields of an
// interlaced frame, or two views of one scene). Each image is rendered (or
// given), post-processed, filtered by the camera filter shader and the
// camera combining shader writes the result into the output buffer. The
// camera shaders "matrix" and "interlace" come from outside; "none" stands
// in for each one that is missing.
//
// Every path out of the operation gives back the module context (controls
// and post-process list), the render target, the current view and the
// screen-buffer quiet control as they were.
#include <cstdint>

#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "quarn/risystem.h"
#include "rishpost/postint.h"

namespace post {

namespace {

// Default 3 x 3 weights for the half-height mode. They add up to 92, so they are not normalised
// here.
constexpr double MATRIX[9] = {1, 9.5, 1, 13, 43, 13, 1, 9.5, 1};

// Falls back to "none" both when the prototype is missing and when creating the shader fails, so
// null means that even "none" could not be made.
RtShader *createOr(const char *name) {
    if (RiShaderPrototypeExists(RI_SHADER_CLASS_POSTPROCESS, name)) {
        if (RtShader *s = RiShaderCreate(RI_SHADER_CLASS_POSTPROCESS, name)) return s;
    }
    return RiShaderCreate(RI_SHADER_CLASS_POSTPROCESS, "none");
}

// Runs the "Full" list run with a one-entry list holding the shader on the
// buffer made the target.
RtStatus runOne(RtPostprocessState *s, RtShader *shader, RtScreenBuffer *target) {
    // The list is a temporary wrapper round a shader the caller keeps. Destroying it with 0 leaves
    // the shader alive, which matters because the filter is run on two images in turn. s->list is
    // left null, and the caller's list comes back in FieldRun::finish.
    RtGenericReference *list = RiShaderReferenceCreate(shader);
    if (!list) return NO_MEMORY;
    s->list = list;
    RtStatus st = RiScreenBufferSet(target);
    if (!RI_STATUS_FAILED(st)) st |= RiExecute(RI_EXECUTE_POSTPROCESS_FULL);
    s->list = nullptr;
    RiShaderReferenceDestroy(list, 0);
    return st;
}

// Returns a buffer the caller must destroy, or null; a buffer whose plane could not be allocated
// is destroyed here.
RtScreenBuffer *newColourBuffer() {
    RtScreenBuffer *b = RiScreenBufferCreate();
    if (b && RI_STATUS_FAILED(RiScreenBufferAllocateData(b, RI_SCREEN_BUFFER_PLANE_COLOUR))) {
        RiScreenBufferDestroy(b);
        return nullptr;
    }
    return b;
}

RtStatus sizeBuffer(RtScreenBuffer *b, RtNat32 width, RtNat32 height) {
    const RtNat32 size[2] = {width, height};
    RtData v = pointer((void *)size);
    return RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_SIZE, &v);
}

bool sameWindow(const RtScreenBufferWindow &a, const RtScreenBufferWindow &b) {
    return a.x0 == b.x0 && a.x1 == b.x1 && a.y0 == b.y0 && a.y1 == b.y1;
}

// Everything the operation makes and keeps, released on every way out.
struct FieldRun {
    RtPostprocessState *s;
    // Copy of the whole module state, which finish writes back in one assignment.
    RtPostprocessState kept{};
    QuietScope quiet;
    RtScreenBuffer *previousTarget = nullptr;
    RtView previousView = nullptr;
    RtView working[2] = {nullptr, nullptr};
    RtShader *temporaryMatrix = nullptr;
    // Holds only buffers created by the operation, so buffers supplied by the caller are not
    // destroyed in finish.
    RtScreenBuffer *made[3] = {nullptr, nullptr, nullptr};
    // Set once there is something to restore. Before that, kept is still empty and writing it back
    // would wipe the module state.
    bool begun = false;

    RtStatus finish(RtStatus st) {
        if (!begun) return st;
        *s = kept;
        // Target and view are put back before the views and buffers below are destroyed, so
        // neither is left pointing at a destroyed object.
        RiScreenBufferSet(previousTarget);
        if (previousView) RiViewSet(previousView);
        for (RtView &v : working)
            if (v) RiViewDestroy(v), v = nullptr;
        if (temporaryMatrix) RiShaderDestroy(temporaryMatrix);
        for (RtScreenBuffer *b : made)
            if (b) RiScreenBufferDestroy(b);
        quiet.restore();
        progress(6, 9);
        return st;
    }
};

// Renders one field into the target. Without a view the current one is used. In alternate mode the
// field control selects which field is rendered, and its old value returns even when the render
// fails.
RtStatus renderOne(RtPostprocessState *s, RtScreenBuffer *target, RtView view, RtNat32 fieldValue, bool alternate) {
    RtStatus st = RiScreenBufferSet(target);
    if (view) st |= RiViewSet(view);
    if (RI_STATUS_FAILED(st)) return st;
    RtData keptField{};
    const bool haveField = alternate && controlGet(CONTROL_STD_FIELD, &keptField);
    if (alternate) controlSet(CONTROL_STD_FIELD, word(RI_TYPE_ENUM, fieldValue));
    st |= RiExecute(s->renderExecute);
    if (haveField) controlSet(CONTROL_STD_FIELD, keptField);
    return st;
}

} // namespace

// Creates both camera shaders or neither: if one fails, cameraRelease destroys the other.
RtStatus cameraCreate(RtPostprocessState *s) {
    s->matrixShader = createOr("matrix");
    s->interlaceShader = createOr("interlace");
    if (!s->matrixShader || !s->interlaceShader) {
        cameraRelease(s);
        return NO_MEMORY;
    }
    return 0;
}

// Accepts a half-filled pair and clears the pointers, so calling it twice does no harm.
void cameraRelease(RtPostprocessState *s) {
    if (s->matrixShader) RiShaderDestroy(s->matrixShader);
    if (s->interlaceShader) RiShaderDestroy(s->interlaceShader);
    s->matrixShader = s->interlaceShader = nullptr;
}

} // namespace post

using namespace post;

// Checks that both inputs match, renders and post-processes them, filters each one and combines
// them. Refusals in the size checks return directly because nothing has been changed by then; once
// run.begun is set, every return goes through run.finish.
extern "C" RtStatus RiPostprocessField(void) {
    RtPostprocessState *s = state();
    if (!s) return RI_NOT_STARTED;
    const bool half = s->fieldMode == RI_POSTPROCESS_FIELD_HALF_HEIGHT;
    const bool alternate = s->fieldMode == RI_POSTPROCESS_FIELD_ALTERNATE;
    const bool render = s->renderExecute != RI_EXECUTE_POSTPROCESS_NONE;
    auto *buffer1 = static_cast<RtScreenBuffer *>(s->fieldBuffer1);
    auto *buffer2 = static_cast<RtScreenBuffer *>(s->fieldBuffer2);
    auto view1 = static_cast<RtView>(s->fieldView1), view2 = static_cast<RtView>(s->fieldView2);

    // 1. Sizes.
    RtNat32 width = 0, height = 0;
    RtDouble aspect = 1;
    RtInt32 sub[4] = {0, 0, 0, 0};
    // Without rendering the given buffers are the source, so their sizes and windows must agree.
    // With rendering the comparison is made on the two views instead.
    if (!render) {
        RtNat32 w2 = 0, h2 = 0;
        RtScreenBufferWindow a{}, b{};
        if (!bufferSize(buffer1, &width, &height) || !bufferSize(buffer2, &w2, &h2)) return REFUSED;
        RtStatus st = RiScreenBufferGetSubImage(buffer1, &a) | RiScreenBufferGetSubImage(buffer2, &b);
        if (RI_STATUS_FAILED(st)) return st;
        if (width != w2 || height != h2 || !sameWindow(a, b)) return REFUSED;
    } else {
        RtNat32 w2 = 0, h2 = 0;
        RtDouble aspect2 = 1;
        RtInt32 sub2[4] = {0, 0, 0, 0};
        RtStatus st = RiViewGetResolution(view1, &width, &height, &aspect);
        st |= RiViewGetResolution(view2, &w2, &h2, &aspect2);
        st |= RiViewGetSubImage(view1, sub);
        st |= RiViewGetSubImage(view2, sub2);
        if (RI_STATUS_FAILED(st)) return st;
        if (width != w2 || height != h2) return REFUSED;
        for (int k = 0; k < 4; ++k)
            if (sub[k] != sub2[k]) return REFUSED;
    }
    // Half height rounds up: 481 rows give fields of 241 and an output of 482, while 480 gives 240
    // and 480. Given buffers are already fields, so their height is kept and the output is twice
    // as high.
    const RtNat32 fieldHeight = half && render ? (height + 1) / 2 : height;
    const RtNat32 outputHeight = half ? (render ? 2 * fieldHeight : 2 * height) : height;

    FieldRun run{s};
    // 2. Working views of the half-height mode.
    if (half) {
        RtView given[2] = {view1, view2};
        for (int k = 0; k < 2; ++k) {
            // The caller's views are copied, since resolution and sub-image are changed below; a
            // missing view is replaced by a new one.
            run.working[k] = given[k] ? RiViewCopy(given[k]) : RiViewCreate();
            // run.begun is still false, so finish would release nothing and the views made so far
            // are destroyed here.
            if (!run.working[k]) {
                for (RtView &v : run.working)
                    if (v) RiViewDestroy(v), v = nullptr;
                return NO_MEMORY;
            }
            if (render) {
                // The field has half the rows over the same picture, so the aspect is halved along
                // with the height.
                RiViewSetResolution(run.working[k], width, fieldHeight, aspect * 0.5);
                // Only the last two values are halved, by integer division: 101 becomes 50.
                const RtInt32 halved[4] = {sub[0], sub[1], sub[2] / 2, sub[3] / 2};
                RiViewSetSubImage(run.working[k], halved);
            }
        }
    }

    // 3. Progress, the context and the quiet control.
    progress(6, 3);
    run.begun = true;
    run.kept = *s;
    run.quiet.begin(s->quiet);
    run.previousTarget = RiScreenBufferGet();
    run.previousView = RiViewGet();

    // 4. The buffers.
    RtScreenBuffer *a = buffer1, *b = buffer2, *output = run.previousTarget;
    // A buffer is created only where the caller gave none, and is recorded in made so that finish
    // destroys it.
    if (!a) a = run.made[0] = newColourBuffer();
    if (!b) b = run.made[1] = newColourBuffer();
    if (!output) output = run.made[2] = newColourBuffer();
    if (!a || !b || !output) return run.finish(NO_MEMORY);
    // The output is resized even when it is the caller's current target.
    RtStatus st = sizeBuffer(output, width, outputHeight);
    if (RI_STATUS_FAILED(st)) return run.finish(st);

    // 5. Render.
    RtView fieldViews[2] = {half ? run.working[0] : view1, half ? run.working[1] : view2};
    if (render) {
        // Buffers take the field size only when they are about to be rendered into; given images
        // keep theirs.
        st |= sizeBuffer(a, width, fieldHeight);
        st |= sizeBuffer(b, width, fieldHeight);
        // The second image is rendered only if the first succeeded.
        if (!RI_STATUS_FAILED(st)) st |= renderOne(s, a, fieldViews[0], 0xC0001u, alternate);
        if (!RI_STATUS_FAILED(st)) st |= renderOne(s, b, fieldViews[1], 0xC0002u, alternate);
        if (run.previousView) RiViewSet(run.previousView);
        if (RI_STATUS_FAILED(st)) return run.finish(st);
    }

    // 6. Post-process each image.
    if (run.kept.list && s->postExecute != RI_EXECUTE_POSTPROCESS_NONE) {
        RtScreenBuffer *images[2] = {a, b};
        for (int k = 0; k < 2 && !RI_STATUS_FAILED(st); ++k) {
            st |= RiScreenBufferSet(images[k]);
            // Each image is processed under the view it was rendered with.
            if (fieldViews[k]) st |= RiViewSet(fieldViews[k]);
            if (!RI_STATUS_FAILED(st)) st |= RiExecute(s->postExecute);
        }
        if (run.previousView) RiViewSet(run.previousView);
        if (RI_STATUS_FAILED(st)) return run.finish(st);
    }

    // 7. Filter. The statuses of this and the combining pass go into the
    // answer: a failed camera pass is not reported as success.
    RtStatus passes = 0;
    // fieldFilter has three meanings: the no-filter marker skips the step, null selects the
    // default matrix shader, and other values are the caller's own shader.
    if (s->fieldFilter != RI_POSTPROCESS_FIELD_NO_FILTER) {
        RtShader *filter = static_cast<RtShader *>(s->fieldFilter);
        if (!filter) {
            filter = s->matrixShader;
            if (half && RiShaderPrototypeExists(RI_SHADER_CLASS_POSTPROCESS, "matrix")) {
                // A separate shader takes the half-height weights, so the arguments of the lasting
                // s->matrixShader stay untouched. If it cannot be created, that shader is used as
                // it is.
                run.temporaryMatrix = RiShaderCreate(RI_SHADER_CLASS_POSTPROCESS, "matrix");
                if (run.temporaryMatrix) {
                    RtData rows{}, columns{}, matrix = pointer((void *)MATRIX);
                    rows.type = columns.type = RI_TYPE_INT32;
                    rows.u.i32 = columns.u.i32 = 3;
                    RiShaderSetArg(run.temporaryMatrix, "rows", &rows);
                    RiShaderSetArg(run.temporaryMatrix, "columns", &columns);
                    RiShaderSetArg(run.temporaryMatrix, "matrix", &matrix);
                    filter = run.temporaryMatrix;
                }
            }
        }
        if (filter) {
            // The filter works with each image as its target. Both runs are made even if the first
            // fails, and the statuses are joined.
            passes |= runOne(s, filter, a);
            passes |= runOne(s, filter, b);
        }
    }

    // 8. Combine.
    if (s->interlaceShader) {
        // The images are handed over as buffer pointers; the output becomes the target in runOne.
        RtData one = pointer(a), two = pointer(b), halfRes{};
        halfRes.type = RI_TYPE_BOOLEAN;
        halfRes.u.n32 = half ? 1 : 0;
        RiShaderSetArg(s->interlaceShader, "buffer1", &one);
        RiShaderSetArg(s->interlaceShader, "buffer2", &two);
        RiShaderSetArg(s->interlaceShader, "half resolution", &halfRes);
        passes |= runOne(s, s->interlaceShader, output);
    }

    // 9. Display and restore.
    const RtStatus restored = run.quiet.restore();
    // Displayed before finish, which destroys the output if it was created here.
    if (!RI_STATUS_FAILED(restored)) RiScreenBufferDisplay(output);
    return run.finish(restored | passes);
}
