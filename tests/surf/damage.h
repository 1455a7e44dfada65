// damage.h - damaged topologies for the read tests: each case patches one
// field of a written surface pair's topology (and puts it back afterwards,
// so the originals can still be destroyed).
#ifndef QUARN_TEST_SURF_DAMAGE_H
#define QUARN_TEST_SURF_DAMAGE_H

#include <functional>
#include <vector>

#include "quarn/risurf.h"

namespace surftest {

// The pair: outer1 (4 face edges) and a hole loop on the first surface,
// outer2 on the second; outer1's second face edge partners outer2's last,
// outer1's first is linked to itself.
struct Pair {
    RtFaceLoop *outer1, *hole, *outer2;
};

struct Damage {
    const char *name;
    // Patches the pair; answers the restoring step.
    std::function<std::function<void()>(const Pair &)> apply;
};

template <class T> std::function<void()> patch(T *field, T value) {
    T old = *field;
    *field = value;
    return [field, old] { *field = old; };
}

inline std::vector<Damage> damages() {
    return {
        {"face-edge ring cycles short of its first",
         [](const Pair &p) { return patch(&p.outer1->first->next->next->next, p.outer1->first->next); }},
        {"face-edge ring open", [](const Pair &p) { return patch(&p.outer1->last->next, (RtFaceEdge *)nullptr); }},
        {"loop list cycles", [](const Pair &p) { return patch(&p.outer1->next, p.hole); }},
        {"face edge with another loop as parent",
         [](const Pair &p) { return patch(&p.outer1->first->next->next->parent, p.hole); }},
        {"loop parent is another record",
         [](const Pair &p) { return patch(&p.hole->parent, p.outer2->parent); }},
        {"partner ring does not come back",
         [](const Pair &p) { return patch(&p.outer2->last->link->next, p.outer2->last); }},
        {"partner ring open", [](const Pair &p) { return patch(&p.outer2->last->link->next, (RtFaceEdge *)nullptr); }},
        {"partners name different model edges",
         [](const Pair &p) { return patch(&p.outer1->first->link->next, p.outer1->first->next); }},
    };
}

} // namespace surftest

#endif
