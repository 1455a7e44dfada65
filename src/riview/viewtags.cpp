// Archive interpreters of views and matrices: "View" (tag 96) carries a
// camera as a general view with its resolution, "Matrix" (tag 97) a 4x4
// matrix of doubles, row by row, as the element's content.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "rismaio/smaint.h"

namespace {

// Converts views and 4x4 matrices to and from archive elements. smaNewViewTag builds the
// interpreter for one of the two tags and declares its arguments. On reading, End checks the
// element's attributes, builds the object and hands it to the element; on writing, Write fills an
// attribute table and emits one begin and end pair. A view's attribute numbers 1 to 10 and their
// types are spelled out three times, in smaNewViewTag, in the checks of End and in the value order
// of Write, so a change to one needs the same change in the others.
constexpr RtNat32 TAG_VIEW = 96, TAG_MATRIX = 97;
constexpr RtStatus MISSING_ARGUMENT = 0x40000012u; // writer or value missing

// Clears the whole record before setting the type, so union members that the caller does not
// assign hold zero bytes instead of stack contents.
RtData scalar(RtType type) {
    RtData d;
    std::memset(&d, 0, sizeof d);
    d.type = type;
    return d;
}

struct RcTagIntMatrix : RcTagIntBase {
    RcTagIntMatrix() : RcTagIntBase(TAG_MATRIX, "Matrix", 0) {}
    RtStatus Begin(RtArchiveElement *element) override { return element ? 0 : RI_ERR_BAD_ARG; }
    // The value is a block of 16 doubles owned by the value record. A content
    // of another length yields no value: its readers take 16 doubles.
    RtStatus End(RtArchiveElement *element, RtStatus) override {
        if (!element) return RI_ERR_BAD_ARG;
        RtData *content = element->GetAttribute(0, 0);
        // An element without content is no error: the status is 0 and no object is set.
        if (!content) return 0;
        if (content->type != RI_TYPE_DOUBLE_ARRAY || content->u.arr.count != 16 || !content->u.arr.data) {
            RiDiagnosticBegin(2, 1207, RI_MODULE_VIEW);
            RiDiagnosticNat32(content->u.arr.count);
            RiDiagnosticEnd();
            return 2;
        }
        element->GetAttribute(0, 1); // taken over: the table no longer frees it
        void *block = content->u.arr.data;
        // The block has no other owner since it was taken from the table, so a refusal by
        // SetObject has to free it here.
        RtStatus s = element->SetObject(block);
        if (s) RiDeallocate(block);
        return s;
    }
    RtStatus Write(RcElementHandler *writer, void *value, RcTagAttributes *table) override {
        if (!writer || !value) return MISSING_ARGUMENT;
        if (!table) return RI_ERR_BAD_ARG;
        RtData d = scalar(RI_TYPE_DOUBLE_ARRAY);
        d.u.arr.count = 16;
        d.u.arr.data = value;
        // Statuses are OR-ed rather than tested one by one: EndElement still runs after a failed
        // BeginElement, and a failure of any step shows in the result.
        RtStatus s = table->SetValue(0, &d, 1);
        s |= writer->BeginElement(id, table);
        s |= writer->EndElement((RtInt32)id);
        return s;
    }
};

struct RcTagIntView : RcTagIntBase {
    RcTagIntView() : RcTagIntBase(TAG_VIEW, "View", 0) {}
    RtStatus Begin(RtArchiveElement *element) override { return element ? 0 : RI_ERR_BAD_ARG; }
    RtStatus End(RtArchiveElement *element, RtStatus) override {
        if (!element) return RI_ERR_BAD_ARG;
        // The view exists before the attributes are checked, so each early return below must
        // destroy it.
        RtView view = RiViewCreate();
        if (!view) return RI_ERR_NO_MEMORY;
        // Slot 0 is a filler that makes the index equal the attribute number.
        static const RtType TYPES[11] = {0, RI_TYPE_DOUBLEPOINT, RI_TYPE_DOUBLEPOINT, RI_TYPE_DOUBLEVECTOR,
                                         RI_TYPE_NAT32, RI_TYPE_DOUBLE, RI_TYPE_DOUBLEVECTOR,
                                         RI_TYPE_DOUBLEVECTOR, RI_TYPE_NAT32, RI_TYPE_NAT32, RI_TYPE_DOUBLE};
        RtData *a[11] = {};
        for (RtNat32 i = 1; i <= 10; ++i) {
            a[i] = element->GetAttribute(i, 0);
            // The type is tested before the union is read further down. One missing or differently
            // typed attribute rejects the whole view; nothing is defaulted. Attribute 11 is not
            // looked at, so a pinhole view comes back as a general one.
            if (!a[i] || a[i]->type != TYPES[i]) {
                RiViewDestroy(view);
                return 2;
            }
        }
        RtStatus s = RiViewSetGeneral(view, a[1]->u.dv, a[2]->u.dv, a[3]->u.dv, a[4]->u.n32, a[5]->u.d, a[6]->u.dv,
                                      a[7]->u.dv);
        s |= RiViewSetResolution(view, a[8]->u.n32, a[9]->u.n32, a[10]->u.d);
        // A bad status from the setters is returned, but the view still goes to the element; the
        // view is destroyed here just when the element refuses it.
        RtStatus set = element->SetObject(view);
        if (set) RiViewDestroy(view);
        return s | set;
    }
    RtStatus Write(RcElementHandler *writer, void *value, RcTagAttributes *table) override {
        RtView view = (RtView)value;
        if (!writer || !view) return MISSING_ARGUMENT;
        if (!table) return RI_ERR_BAD_ARG;
        // Evaluation comes before the getters because a view that is not of the general type has
        // to have its general parameters derived.
        RtStatus s = RiViewEvaluate(view);
        RtViewType type = 0;
        s |= RiViewGetType(view, &type, nullptr);
        // view_type is written just for other types, so its absence from an element means a
        // general view.
        if (type != RI_VIEW_GENERAL) {
            RtData d = scalar(RI_TYPE_NAT32);
            d.u.n32 = type;
            s |= table->SetValue(11, &d, 1);
        }
        RtData from = scalar(RI_TYPE_DOUBLEPOINT), to = scalar(RI_TYPE_DOUBLEPOINT), up = scalar(RI_TYPE_DOUBLEVECTOR),
               projection = scalar(RI_TYPE_NAT32), size = scalar(RI_TYPE_DOUBLE), vpn = scalar(RI_TYPE_DOUBLEVECTOR),
               vpr = scalar(RI_TYPE_DOUBLEVECTOR), width = scalar(RI_TYPE_NAT32), height = scalar(RI_TYPE_NAT32),
               ar = scalar(RI_TYPE_DOUBLE);
        RtEnum proj = 0;
        s |= RiViewGetGeneral(view, from.u.dv, to.u.dv, up.u.dv, &proj, &size.u.d, vpn.u.dv, vpr.u.dv);
        projection.u.n32 = proj;
        s |= RiViewGetResolution(view, &width.u.n32, &height.u.n32, &ar.u.d);
        const RtData *values[10] = {&from, &to, &up, &projection, &size, &vpn, &vpr, &width, &height, &ar};
        // Entry i goes to attribute i + 1: from to 1, ar to 10.
        for (RtNat32 i = 0; i < 10; ++i) s |= table->SetValue(i + 1, values[i], 1);
        s |= writer->BeginElement(id, table);
        s |= writer->EndElement((RtInt32)id);
        return s;
    }
    void ReleaseValue(RtArchiveValue *record) override {
        if (!record || !record->value) return;
        RiViewDestroy((RtView)record->value);
        // Cleared so that a second release of the same record finds null and does nothing.
        record->value = nullptr;
    }
};

} // namespace

// Answers a new interpreter, or null for another tag or when an argument cannot be declared.
extern "C" RcTagIntBase *smaNewViewTag(RtNat32 tagId) {
    RcTagIntBase *t = nullptr;
    RtStatus s = 0;
    if (tagId == TAG_MATRIX) {
        t = new RcTagIntMatrix;
        if (!t || !t->table) {
            delete t;
            return nullptr;
        }
        s |= t->AddArg(0, nullptr, RI_TYPE_DOUBLE_ARRAY);
    } else if (tagId == TAG_VIEW) {
        t = new RcTagIntView;
        if (!t || !t->table) {
            delete t;
            return nullptr;
        }
        static const char *const NAMES[11] = {nullptr, "from", "to", "up", "projection", "screen_size", "vpn",
                                              "vpr", "width", "height", "ar"};
        static const RtType TYPES[11] = {0, RI_TYPE_DOUBLEPOINT, RI_TYPE_DOUBLEPOINT, RI_TYPE_DOUBLEVECTOR,
                                         RI_TYPE_NAT32, RI_TYPE_DOUBLE, RI_TYPE_DOUBLEVECTOR,
                                         RI_TYPE_DOUBLEVECTOR, RI_TYPE_NAT32, RI_TYPE_NAT32, RI_TYPE_DOUBLE};
        for (RtNat32 i = 1; i <= 10; ++i) s |= t->AddArg(i, NAMES[i], TYPES[i]);
        s |= t->AddArg(11, "view_type", RI_TYPE_NAT32);
    } else {
        return nullptr;
    }
    if (s) {
        delete t;
        return nullptr;
    }
    return t;
}
