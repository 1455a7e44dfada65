// validate.cpp - the check a face record read from outside passes before
// its surface may use it: every walk the module later makes over the record
// (loop list, face-edge rings, partner rings) must end or close as its kind
// requires, with parents and kinds as the walks assume. Chains are followed
// with the tortoise-and-hare test, so a damaged chain is found in a number
// of steps bounded by its length, whatever its shape.
#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "risurf/surfint.h"

namespace {

RtNat32 kindNumber(const void *e) { return e ? ((const RtSfEntity *)e)->kind->number : 0; }

bool isFaceEdgeKind(const void *e) {
    const RtNat32 k = kindNumber(e);
    return k == RI_SF_FACE_EDGE || k == (RI_SF_PRIM | RI_SF_FACE_EDGE);
}

// The loop list of a record: null-ended, primitive-side loops whose parent
// is the record.
const char *checkLoopList(RtSfFace *record) {
    RtFaceLoop *slow = record->loops, *fast = record->loops;
    for (RtFaceLoop *l = record->loops; l; l = l->next) {
        if (kindNumber(l) != (RI_SF_PRIM | RI_SF_LOOP)) return "a loop of the record is of another kind";
        if (l->parent != record) return "a loop's parent is not its record";
        // The hare runs two loops ahead; meeting the tortoise means a cycle.
        for (int i = 0; i < 2 && fast; ++i) {
            if (kindNumber(fast) != (RI_SF_PRIM | RI_SF_LOOP)) return "a loop of the record is of another kind";
            fast = fast->next;
        }
        slow = slow->next;
        if (fast && fast == slow) return "the record's loop list does not end";
    }
    return nullptr;
}

// The face-edge ring of a loop: primitive-side face edges whose parent is
// the loop, closing on the first, the last one before it.
const char *checkEdgeRing(RtFaceLoop *loop) {
    if (!loop->first || !loop->last) return loop->first || loop->last ? "a loop has a first or last face edge alone" : nullptr;
    RtFaceEdge *start = loop->first, *slow = start, *fast = start;
    auto good = [loop](RtFaceEdge *fe) { return kindNumber(fe) == (RI_SF_PRIM | RI_SF_FACE_EDGE) && fe->parent == loop; };
    if (!good(start)) return "a face edge of a loop is of another kind or parent";
    for (;;) {
        for (int i = 0; i < 2; ++i) {
            RtFaceEdge *next = fast->next;
            if (!next) return "a loop's face-edge ring is open";
            if (next == start) return fast == loop->last ? nullptr : "a loop's last face edge is not before its first";
            if (!good(next)) return "a face edge of a loop is of another kind or parent";
            fast = next;
        }
        slow = slow->next;
        if (slow == fast) return "a loop's face-edge ring does not come back to its first";
    }
}

// The partner ring through a face edge: linked face edges of one model edge
// coming back to the face edge. A member of another record still being read
// may not have its partner yet; a member of this record must.
const char *checkPartnerRing(RtSfFace *record, RtFaceEdge *fe) {
    RtFaceEdgeLink *link = fe->link;
    if (!link->next) return link->edge ? "a linked face edge has a model edge but no partner" : nullptr;
    RtSfEdge *edge = link->edge;
    if (edge && kindNumber(edge) != RI_SF_EDGE) return "a model edge is of another kind";
    if (edge && edge->first && !isFaceEdgeKind(edge->first)) return "a model edge's first face edge is of another kind";
    bool sawFirst = !edge || !edge->first;
    RtFaceEdge *slow = fe, *fast = fe;
    for (;;) {
        for (int i = 0; i < 2; ++i) {
            RtFaceEdge *next = fast->link->next;
            if (!next) {
                const auto *owner = fast->parent ? (RtSfFace *)fast->parent->parent : nullptr;
                return owner == record ? "a partner ring is open" : nullptr;
            }
            if (!isFaceEdgeKind(next) || !next->link) return "a partner is not a linked face edge";
            if (next->link->edge != edge) return "partners name different model edges";
            if (edge && next == edge->first) sawFirst = true;
            if (next == fe) return sawFirst ? nullptr : "a model edge's first face edge is not in its partner ring";
            fast = next;
        }
        slow = slow->link->next;
        if (slow == fast) return "a partner ring does not come back to its start";
    }
}

const char *checkRecord(RtSfFace *record) {
    if (kindNumber(record) != (RI_SF_PRIM | RI_SF_FACE)) return "the face record is of another kind";
    if (const char *why = checkLoopList(record)) return why;
    for (RtFaceLoop *l = record->loops; l; l = l->next)
        if (const char *why = checkEdgeRing(l)) return why;
    for (RtFaceLoop *l = record->loops; l; l = l->next) {
        RtFaceEdge *fe = l->first;
        if (!fe) continue;
        do {
            if (fe->link)
                if (const char *why = checkPartnerRing(record, fe)) return why;
            fe = fe->next;
        } while (fe != l->first);
    }
    return nullptr;
}

// Records whose read completed while other entities were still being read:
// they are checked once the outermost read is done, when every entity they
// can reach is filled.
struct Pending {
    int depth = 0;
    std::vector<std::pair<RtPrim *, RtSfFace *>> records;
};
Pending g_pending;

} // namespace

void surfClearFaceLoop(RtPrim *prim) {
    if (!prim || RiContentsFindOffset(prim->contents, RI_SURF_PROP_FACE_LOOP) < 0) return;
    RtData d{};
    if (RiPrimitiveGetProperty(prim, RI_SURF_PROP_FACE_LOOP, &d) != 0 || !d.u.ptr) return;
    void *none = nullptr;
    std::memcpy(d.u.ptr, &none, sizeof none);
}

int surfReadDepth() { return g_pending.depth; }

namespace {

// The curves of a refused graph are its only parts held outside the entity
// pools: each is destroyed once, the graph walked with a visited set so that
// no damaged chain can hold the walk.
// Partners and model edges lead into other records; without acrossLinks the
// walk stays inside the records given.
void releaseCurves(const std::vector<std::pair<RtPrim *, RtSfFace *>> &records, bool acrossLinks = true) {
    std::set<void *> seen, curves;
    std::vector<void *> work;
    auto push = [&](void *e) {
        if (e && seen.insert(e).second) work.push_back(e);
    };
    for (auto &[prim, record] : records) push(record);
    while (!work.empty()) {
        void *e = work.back();
        work.pop_back();
        switch (kindNumber(e)) {
        case RI_SF_PRIM | RI_SF_FACE: push(((RtSfFace *)e)->loops); break;
        case RI_SF_PRIM | RI_SF_LOOP: case RI_SF_LOOP: {
            auto *l = (RtFaceLoop *)e;
            push(l->next);
            push(l->first);
            push(l->last);
            if (acrossLinks) push(l->parent);
            break;
        }
        case RI_SF_PRIM | RI_SF_FACE_EDGE: case RI_SF_FACE_EDGE: {
            auto *fe = (RtFaceEdge *)e;
            push(fe->next);
            if (acrossLinks) push(fe->parent);
            if (fe->link && acrossLinks) {
                push(fe->link->next);
                push(fe->link->edge);
            }
            if (fe->curve && curves.insert(fe->curve).second && fe->curve->methods && fe->curve->methods->destroy)
                fe->curve->methods->destroy(fe->curve);
            fe->curve = nullptr;
            break;
        }
        case RI_SF_EDGE: push(((RtSfEdge *)e)->first); break;
        default: break;
        }
    }
}

} // namespace

void surfReadEnter() { ++g_pending.depth; }

bool surfReadLeave() {
    if (g_pending.depth > 0) --g_pending.depth;
    if (g_pending.depth > 0) return true;
    std::vector<std::pair<RtPrim *, RtSfFace *>> records;
    records.swap(g_pending.records);
    bool sound = true;
    for (auto &[prim, record] : records)
        if (!surfRecordIsSound(record)) {
            sound = false;
            break;
        }
    // The records of one read share partner rings: a damaged one refuses
    // them all, and no surface read keeps a record.
    if (!sound) {
        for (auto &[prim, record] : records) surfClearFaceLoop(prim);
        releaseCurves(records);
    }
    return sound;
}

void surfReadDefer(RtPrim *prim, RtSfFace *record) {
    if (record) g_pending.records.emplace_back(prim, record);
}

bool surfReadForget(RtPrim *prim) {
    auto &r = g_pending.records;
    auto held = std::find_if(r.begin(), r.end(), [prim](const auto &entry) { return entry.first == prim; });
    if (held == r.end()) return false;
    RtSfFace *record = held->second;
    r.erase(std::remove_if(r.begin(), r.end(), [prim](const auto &entry) { return entry.first == prim; }), r.end());
    // The record has not been checked yet: a damaged one cannot be walked
    // by the release. It is refused as a damaged read is: every other
    // pending primitive holding it lets it go, and only its curves are
    // released, by the bounded walk.
    if (surfRecordIsSound(record)) return false;
    std::vector<std::pair<RtPrim *, RtSfFace *>> refused{{prim, record}};
    for (auto &entry : r)
        if (entry.second == record) surfClearFaceLoop(entry.first);
    r.erase(std::remove_if(r.begin(), r.end(), [record](const auto &entry) { return entry.second == record; }),
            r.end());
    releaseCurves(refused);
    return true;
}

void surfRecordDrop(RtSfFace *record) {
    if (record) releaseCurves({{nullptr, record}}, false);
}

void surfReadReset() {
    g_pending.depth = 0;
    g_pending.records.clear();
}

bool surfRecordIsSound(RtSfFace *record) {
    if (!record) return true;
    const char *why = checkRecord(record);
    if (!why) return true;
    RiDiagnosticBegin(RI_SEVERITY_ERROR, 470, SURF_MODULE);
    RiDiagnosticString("damaged surface topology read:");
    RiDiagnosticString(why);
    RiDiagnosticEnd();
    return false;
}
