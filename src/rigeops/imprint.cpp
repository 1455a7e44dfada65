// imprint.cpp - imprinting intersection segments into the polygons of a
// prepared primitive. The outline of a polygon and its segments form a
// planar graph in the polygon's projection: edges are split where segments
// end on them or cross them, and the faces of the graph become the pieces of
// the polygon (the first stays the polygon, every further one a new polygon
// right after it). A closed curve inside a polygon cuts out an island whose
// outline becomes a hole of the surrounding piece, joined to its outer
// boundary by a bridge edge. New vertices on an outline edge interpolate the
// edge's end vertices and are shared with every polygon on that edge; the
// edge topology is rebuilt afterwards and the intersection edges flagged.
// With segments-only, each segment becomes a free-standing edge of the
// polygon over two new vertices and nothing is split.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "rigeops/isectint.h"

namespace {

struct Node {
    void *vertex; // null until created
    double p[3];  // world position
    double x, y;  // projection
};

struct GEdge {
    size_t a, b;
    bool isect;
};

double dist3(const double *a, const double *b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Parameter of q along a-b and its distance from the segment's line.
double along(const double *q, const double *a, const double *b, double &distance) {
    double ab[3], aq[3];
    for (int k = 0; k < 3; ++k) {
        ab[k] = b[k] - a[k];
        aq[k] = q[k] - a[k];
    }
    const double l2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    const double t = l2 > 0 ? (aq[0] * ab[0] + aq[1] * ab[1] + aq[2] * ab[2]) / l2 : 0;
    double d2 = 0;
    for (int k = 0; k < 3; ++k) {
        const double e = aq[k] - t * ab[k];
        d2 += e * e;
    }
    distance = std::sqrt(d2);
    return t;
}

struct Graph {
    IsectPrim &prim;
    IsectPoly &poly;
    double tol;
    int u = 0, v = 1; // projection axes
    std::vector<Node> nodes;
    std::vector<GEdge> edges;

    Graph(IsectPrim &p, IsectPoly &q, double t) : prim(p), poly(q), tol(t) {
        const double *n = q.plane;
        const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
        int drop;
        if (ax > ay && az < ax)
            drop = 0;
        else if (ay >= ax && az < ay)
            drop = 1;
        else
            drop = 2;
        u = (drop + 1) % 3;
        v = (drop + 2) % 3;
        // Keep the projection counter-clockwise about the normal.
        if (n[drop] < 0) std::swap(u, v);
    }

    size_t addNode(void *vertex, const double *p) {
        Node nd{vertex, {p[0], p[1], p[2]}, p[u], p[v]};
        nodes.push_back(nd);
        return nodes.size() - 1;
    }

    // The node at a point: an existing node, a vertex this operation made
    // for the primitive, or a new node.
    size_t nodeAt(const double *p) {
        for (size_t i = 0; i < nodes.size(); ++i)
            if (dist3(nodes[i].p, p) <= tol) return i;
        for (void *vx : prim.created)
            if (dist3(isectPos(prim, vx), p) <= tol) return addNode(vx, isectPos(prim, vx));
        return addNode(nullptr, p);
    }

    double cross2(size_t o, size_t a, size_t b) const {
        return (nodes[a].x - nodes[o].x) * (nodes[b].y - nodes[o].y) -
               (nodes[a].y - nodes[o].y) * (nodes[b].x - nodes[o].x);
    }

    // Proper crossing of two edges in the projection: the parameter along
    // the first edge, or a negative value.
    double crossing(const GEdge &e, const GEdge &f) const {
        if (e.a == f.a || e.a == f.b || e.b == f.a || e.b == f.b) return -1;
        const double d1 = cross2(e.a, e.b, f.a), d2 = cross2(e.a, e.b, f.b);
        const double d3 = cross2(f.a, f.b, e.a), d4 = cross2(f.a, f.b, e.b);
        if (!((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0))) return -1;
        if (!((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return -1;
        return d3 / (d3 - d4);
    }
};

// Creates the vertex of a new node: on an outline edge it interpolates the
// edge's ends, inside the polygon it copies the polygon's first vertex.
void *createVertex(IsectPrim &ip, IsectPoly &poly, const double *p, double tol) {
    RtPrim *prim = ip.prim;
    void *vx = RiVertexCreate(prim);
    if (!vx) return nullptr;
    const size_t m = poly.ring.size();
    bool done = false;
    for (size_t i = 0; i < m && !done; ++i) {
        void *a = poly.ring[i], *b = poly.ring[(i + 1) % m];
        double d;
        const double t = along(p, isectPos(ip, a), isectPos(ip, b), d);
        if (d > tol || t <= 0 || t >= 1) continue;
        void *const ends[2] = {a, b};
        const RtFloat weights[2] = {1 - t, t};
        RiVertexInterpolate(prim, RiPrimitiveGetContents(prim), 2, ends, weights, vx);
        done = true;
    }
    if (!done && !poly.ring.empty()) {
        RiVertexAssign(prim, vx, poly.ring[0]);
        if (ip.vNormal >= 0) std::memcpy(static_cast<char *>(vx) + ip.vNormal, poly.plane, 3 * sizeof(double));
    }
    std::memcpy(isectPos(ip, vx), p, 3 * sizeof(double));
    if (ip.vCovert >= 0) isectStorePtr(vx, ip.vCovert, vx);
    // Linked right after the head of the primitive's vertex list.
    if (void *head = isectPrimPtr(prim, RI_PROP_VERTS)) {
        isectStorePtr(vx, ip.vNext, isectLoadPtr(head, ip.vNext));
        isectStorePtr(head, ip.vNext, vx);
    } else {
        isectStorePtr(vx, ip.vNext, vx);
        isectSetPrimPtr(prim, RI_PROP_VERTS, vx);
    }
    ip.created.push_back(vx);
    return vx;
}

// Replaces a polygon's outline by a new ring over the given vertices.
RtStatus setOutline(IsectPrim &ip, void *poly, const std::vector<void *> &verts) {
    RtGeomReference *ring = nullptr;
    for (void *vx : verts) {
        RtGeomReference *r = RiVertexReferenceCreate(vx);
        if (!r) {
            if (ring) RiVertexReferenceDestroy(ip.prim, ring, 0);
            return 0x40000006u;
        }
        ring = ring ? RiVertexReferenceAppend(ring, r) : r;
    }
    auto *old = static_cast<RtGeomReference *>(isectLoadPtr(poly, ip.pVrefs));
    isectStorePtr(poly, ip.pVrefs, ring);
    if (old) RiVertexReferenceDestroy(ip.prim, old, 0);
    return 0;
}

double cycleArea(const Graph &g, const std::vector<size_t> &c) {
    double a = 0;
    for (size_t i = 0; i < c.size(); ++i) {
        const Node &p = g.nodes[c[i]], &q = g.nodes[c[(i + 1) % c.size()]];
        a += p.x * q.y - q.x * p.y;
    }
    return 0.5 * a;
}

bool insideCycle(const Graph &g, const std::vector<size_t> &c, double x, double y) {
    bool in = false;
    for (size_t i = 0, j = c.size() - 1; i < c.size(); j = i++) {
        const Node &a = g.nodes[c[i]], &b = g.nodes[c[j]];
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
}

// Whether a face (counter-clockwise in the projection) lies inside the
// polygon's outline: a point just left of one of its sides, inside the
// face, is tested against the outline by its crossings (a bridge, passed
// twice, counts twice).
bool faceInside(const Graph &g, const std::vector<size_t> &face, const std::vector<size_t> &outline) {
    for (size_t i = 0; i < face.size(); ++i) {
        const Node &a = g.nodes[face[i]], &b = g.nodes[face[(i + 1) % face.size()]];
        const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
        if (!(len > 0)) continue;
        const double e = 1e-4;
        const double x = 0.5 * (a.x + b.x) - e * dy, y = 0.5 * (a.y + b.y) + e * dx;
        if (!insideCycle(g, face, x, y)) continue;
        return insideCycle(g, outline, x, y);
    }
    return true;
}

size_t findRoot(std::vector<size_t> &parent, size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

struct Face {
    std::vector<size_t> cycle;
    double area;
    size_t component;
    std::vector<size_t> holes; // indices of hole cycles
};

// Joins a hole into a face by the shortest bridge that crosses no edge.
bool bridge(Graph &g, std::vector<size_t> &face, const std::vector<size_t> &hole,
            std::vector<std::array<size_t, 2>> &bridges) {
    double best = HUGE_VAL;
    size_t bi = 0, bj = 0;
    for (size_t i = 0; i < face.size(); ++i)
        for (size_t j = 0; j < hole.size(); ++j) {
            const Node &a = g.nodes[face[i]], &b = g.nodes[hole[j]];
            const double d = std::hypot(a.x - b.x, a.y - b.y);
            if (d <= 0 || d >= best) continue;
            const GEdge cand{face[i], hole[j], false};
            bool free = true;
            for (const GEdge &e : g.edges)
                if (g.crossing(cand, e) >= 0) {
                    free = false;
                    break;
                }
            for (const auto &br : bridges)
                if (free && g.crossing(cand, GEdge{br[0], br[1], false}) >= 0) free = false;
            if (!free) continue;
            best = d;
            bi = i;
            bj = j;
        }
    if (best == HUGE_VAL) return false;
    std::vector<size_t> joined(face.begin(), face.begin() + static_cast<std::ptrdiff_t>(bi) + 1);
    for (size_t k = 0; k <= hole.size(); ++k) joined.push_back(hole[(bj + k) % hole.size()]);
    joined.insert(joined.end(), face.begin() + static_cast<std::ptrdiff_t>(bi), face.end());
    bridges.push_back({face[bi], hole[bj]});
    face = std::move(joined);
    return true;
}

// Splits one polygon along its segments. New polygons follow it in the
// polygon ring.
RtStatus splitPolygon(IsectPrim &ip, IsectPoly &poly) {
    Graph g(ip, poly, ip.tol);
    const GeometryOperatorsState *state = geopsState();
    // The outline: one node per distinct vertex; with stitching, vertices
    // at one position (the two sides of a slit) are one node.
    const bool stitch = state && state->stitch;
    std::vector<size_t> ringNodes;
    for (void *vx : poly.ring) {
        size_t k = g.nodes.size();
        for (size_t i = 0; i < g.nodes.size(); ++i)
            if (g.nodes[i].vertex == vx || (stitch && dist3(g.nodes[i].p, isectPos(ip, vx)) <= g.tol)) k = i;
        if (k == g.nodes.size()) k = g.addNode(vx, isectPos(ip, vx));
        ringNodes.push_back(k);
    }
    const size_t outlineNodes = g.nodes.size();
    for (size_t i = 0; i < ringNodes.size(); ++i)
        if (ringNodes[i] != ringNodes[(i + 1) % ringNodes.size()])
            g.edges.push_back({ringNodes[i], ringNodes[(i + 1) % ringNodes.size()], false});
    const size_t outlineEdges = g.edges.size();
    const double minAngle = state ? state->minAngle : 0.5 * 0.017453292519943295;
    // Whether the outline edge between two outline nodes lies inside the body
    // (other polygons run along it too).
    auto innerEdge = [&](size_t x, size_t y) {
        const std::vector<void *> &n = isectNeighbours(ip, g.nodes[x].vertex, true);
        return std::find(n.begin(), n.end(), g.nodes[y].vertex) != n.end();
    };
    // Whether a segment may leave an existing vertex: it must have a length
    // in the projection (warning 540 otherwise) and must not run within the
    // minimum angle of an edge already there. When it runs so along an
    // outline edge, alongEnd names that edge's other end.
    auto leavesVertex = [&](size_t at, size_t to, size_t *alongEnd) {
        if (at >= outlineNodes) return true;
        const double dx = g.nodes[to].x - g.nodes[at].x, dy = g.nodes[to].y - g.nodes[at].y;
        if (std::hypot(dx, dy) < 1e-6) {
            RiDiagnosticBegin(0x20000000u, 540, RI_MODULE_GEOMETRY_OPERATORS);
            RiDiagnosticEnd();
            return false;
        }
        for (size_t i = 0; i < g.edges.size(); ++i) {
            const GEdge &e = g.edges[i];
            if (e.a != at && e.b != at) continue;
            const size_t far = e.a == at ? e.b : e.a;
            const double ex = g.nodes[far].x - g.nodes[at].x, ey = g.nodes[far].y - g.nodes[at].y;
            if (std::fabs(std::atan2(dx * ey - dy * ex, dx * ex + dy * ey)) < minAngle) {
                if (alongEnd && i < outlineEdges && innerEdge(at, far)) *alongEnd = far;
                return false;
            }
        }
        return true;
    };
    // The outline stretches that cuts run along, as node pairs.
    std::vector<std::array<size_t, 2>> alongs;
    // A segment from vertex at to a point within the minimum angle of the
    // outline edge from at to far, an edge inside the body: the cut runs
    // along the edge to the foot of the point on it and from there to the
    // point. Dropping the segment would leave the cut curve open at at,
    // where the polygons around it end their cuts (a vertex snapped onto the
    // other plane is where every polygon around it ends its cut). On the
    // body's border the segment is dropped: the cut ends at the border.
    auto followEdge = [&](size_t at, size_t far, size_t to) {
        double d;
        const double t = along(g.nodes[to].p, g.nodes[at].p, g.nodes[far].p, d);
        if (!(t > 0)) return;
        size_t foot = far;
        if (t < 1) {
            double p[3];
            for (int k = 0; k < 3; ++k) p[k] = g.nodes[at].p[k] + t * (g.nodes[far].p[k] - g.nodes[at].p[k]);
            foot = g.nodeAt(p);
        }
        if (foot == at) return;
        alongs.push_back({at, foot});
        if (foot != to && leavesVertex(foot, to, nullptr)) g.edges.push_back({foot, to, true});
    };
    for (const IsectSeg &s : poly.segs) {
        const size_t a = g.nodeAt(s.a.data()), b = g.nodeAt(s.b.data());
        if (a == b) continue;
        size_t farA = g.nodes.size(), farB = g.nodes.size();
        const bool fromA = leavesVertex(a, b, &farA), fromB = leavesVertex(b, a, &farB);
        if (fromA && fromB)
            g.edges.push_back({a, b, true});
        else if (!fromA && farA < g.nodes.size() && (fromB || farB == a))
            followEdge(a, farA, b);
        else if (!fromB && farB < g.nodes.size() && fromA)
            followEdge(b, farB, a);
    }
    // Segments crossing other edges get a node at the crossing.
    for (size_t i = outlineEdges; i < g.edges.size(); ++i)
        for (size_t j = 0; j < g.edges.size(); ++j) {
            if (i == j) continue;
            const double t = g.crossing(g.edges[i], g.edges[j]);
            if (t <= 0 || t >= 1) continue;
            const Node &na = g.nodes[g.edges[i].a], &nb = g.nodes[g.edges[i].b];
            double p[3];
            for (int k = 0; k < 3; ++k) p[k] = na.p[k] + t * (nb.p[k] - na.p[k]);
            g.nodeAt(p);
        }
    // Every edge is split at the nodes lying on it.
    std::vector<GEdge> split;
    for (const GEdge &e : g.edges) {
        std::vector<std::pair<double, size_t>> on;
        for (size_t k = 0; k < g.nodes.size(); ++k) {
            if (k == e.a || k == e.b) continue;
            double d;
            const double t = along(g.nodes[k].p, g.nodes[e.a].p, g.nodes[e.b].p, d);
            if (d <= g.tol && t > 0 && t < 1) on.push_back({t, k});
        }
        std::sort(on.begin(), on.end());
        size_t prev = e.a;
        for (const auto &o : on) {
            split.push_back({prev, o.second, e.isect});
            prev = o.second;
        }
        split.push_back({prev, e.b, e.isect});
    }
    // One edge per node pair; an outline edge stays an outline edge.
    std::vector<GEdge> unique;
    for (const GEdge &e : split) {
        if (e.a == e.b) continue;
        auto it = std::find_if(unique.begin(), unique.end(), [&](const GEdge &f) {
            return (f.a == e.a && f.b == e.b) || (f.a == e.b && f.b == e.a);
        });
        if (it == unique.end())
            unique.push_back(e);
        else
            it->isect = it->isect && e.isect;
    }
    g.edges = unique;
    const size_t nn = g.nodes.size();
    // Half-edges sorted by angle around each node.
    std::vector<std::vector<size_t>> around(nn); // outgoing targets
    for (const GEdge &e : g.edges) {
        around[e.a].push_back(e.b);
        around[e.b].push_back(e.a);
    }
    for (size_t k = 0; k < nn; ++k)
        std::sort(around[k].begin(), around[k].end(), [&](size_t a, size_t b) {
            return std::atan2(g.nodes[a].y - g.nodes[k].y, g.nodes[a].x - g.nodes[k].x) <
                   std::atan2(g.nodes[b].y - g.nodes[k].y, g.nodes[b].x - g.nodes[k].x);
        });
    std::vector<size_t> parent(nn);
    std::iota(parent.begin(), parent.end(), size_t{0});
    for (const GEdge &e : g.edges) parent[findRoot(parent, e.a)] = findRoot(parent, e.b);
    const size_t mainComponent = findRoot(parent, ringNodes[0]);

    // Faces lie to the left of their half-edges.
    std::vector<std::vector<bool>> used(nn);
    for (size_t k = 0; k < nn; ++k) used[k].assign(around[k].size(), false);
    std::vector<Face> faces, holes;
    for (size_t k = 0; k < nn; ++k)
        for (size_t h = 0; h < around[k].size(); ++h) {
            if (used[k][h]) continue;
            std::vector<size_t> cycle;
            size_t from = k, idx = h;
            for (size_t guard = 0; guard < 4 * g.edges.size() + 4 && !used[from][idx]; ++guard) {
                used[from][idx] = true;
                cycle.push_back(from);
                const size_t to = around[from][idx];
                const auto &list = around[to];
                const size_t back = static_cast<size_t>(std::find(list.begin(), list.end(), from) - list.begin());
                idx = (back + list.size() - 1) % list.size();
                from = to;
            }
            const double area = cycleArea(g, cycle);
            Face f{std::move(cycle), area, findRoot(parent, k), {}};
            if (area > g.tol * g.tol)
                faces.push_back(std::move(f));
            else if (f.component != mainComponent)
                holes.push_back(std::move(f));
        }
    // Only faces inside the polygon are pieces of it: the inside of a hole
    // joined to the outline by a bridge is bounded by the graph too.
    faces.erase(std::remove_if(faces.begin(), faces.end(),
                               [&](const Face &f) { return !faceInside(g, f.cycle, ringNodes); }),
                faces.end());
    if (faces.empty()) return 0x40000002u;
    // Each island's outline is a hole of the smallest face around it.
    for (size_t hIdx = 0; hIdx < holes.size(); ++hIdx) {
        const Face &h = holes[hIdx];
        size_t best = faces.size();
        for (size_t f = 0; f < faces.size(); ++f) {
            if (faces[f].component == h.component) continue;
            const Node &q = g.nodes[h.cycle[0]];
            if (!insideCycle(g, faces[f].cycle, q.x, q.y)) continue;
            if (best == faces.size() || faces[f].area < faces[best].area) best = f;
        }
        if (best < faces.size()) faces[best].holes.push_back(hIdx);
    }
    // The piece holding the first outline vertex stays the polygon.
    std::stable_sort(faces.begin(), faces.end(), [&](const Face &a, const Face &b) {
        const bool ha = std::find(a.cycle.begin(), a.cycle.end(), ringNodes[0]) != a.cycle.end();
        const bool hb = std::find(b.cycle.begin(), b.cycle.end(), ringNodes[0]) != b.cycle.end();
        return ha && !hb;
    });
    std::vector<std::array<size_t, 2>> bridges;
    std::vector<bool> withHoles(faces.size(), false);
    for (size_t f = 0; f < faces.size(); ++f)
        for (size_t hIdx : faces[f].holes)
            if (bridge(g, faces[f].cycle, holes[hIdx].cycle, bridges)) withHoles[f] = true;
    // Vertices of the new nodes.
    for (Node &nd : g.nodes)
        if (!nd.vertex) {
            nd.vertex = createVertex(ip, poly, nd.p, g.tol);
            if (!nd.vertex) return 0x40000006u;
        }
    // The outlines follow the polygon's own orientation.
    double ringArea = 0;
    {
        std::vector<size_t> r = ringNodes;
        ringArea = cycleArea(g, r);
    }
    const bool reverse = ringArea < 0;
    void *after = poly.poly;
    RtStatus st = 0;
    for (size_t f = 0; f < faces.size() && !st; ++f) {
        std::vector<void *> verts;
        for (size_t k : faces[f].cycle) verts.push_back(g.nodes[k].vertex);
        if (reverse) std::reverse(verts.begin(), verts.end());
        void *target = poly.poly;
        if (f > 0) {
            target = RiPolygonCopy(ip.prim, poly.poly);
            if (!target) {
                RiDiagnosticBegin(0x40000000u, 102, RI_MODULE_GEOMETRY_OPERATORS);
                RiDiagnosticEnd();
                return 0x40000006u;
            }
            // Linked right after the polygon before it.
            void *next = isectLoadPtr(after, ip.pNext);
            isectStorePtr(target, ip.pNext, next);
            isectStorePtr(after, ip.pNext, target);
            if (ip.pPrev >= 0) {
                isectStorePtr(target, ip.pPrev, after);
                isectStorePtr(next, ip.pPrev, target);
            }
            after = target;
        }
        st |= setOutline(ip, target, verts);
        if (ip.pFlags >= 0) {
            RtNat32 flags = 0;
            std::memcpy(&flags, static_cast<char *>(target) + ip.pFlags, sizeof flags);
            flags = withHoles[f] ? (flags | 2u) : (flags & ~2u);
            std::memcpy(static_cast<char *>(target) + ip.pFlags, &flags, sizeof flags);
        }
        RiPolygonResetProperty(ip.prim, target, RI_POLY_AREA);
        if (withHoles[f]) ip.holes = true;
    }
    for (const GEdge &e : g.edges)
        if (e.isect) ip.isectEdges.push_back({g.nodes[e.a].vertex, g.nodes[e.b].vertex});
    for (const auto &al : alongs) {
        std::array<IsectPoint, 2> stretch;
        for (int k = 0; k < 3; ++k) {
            stretch[0][static_cast<size_t>(k)] = g.nodes[al[0]].p[k];
            stretch[1][static_cast<size_t>(k)] = g.nodes[al[1]].p[k];
        }
        ip.alongEdges.push_back(stretch);
    }
    for (const auto &br : bridges) ip.bridgeEdges.push_back({g.nodes[br[0]].vertex, g.nodes[br[1]].vertex});
    return st;
}

bool samePair(const std::array<void *, 2> &p, void *a, void *b) {
    return (p[0] == a && p[1] == b) || (p[0] == b && p[1] == a);
}

template <class F> void eachPolygon(IsectPrim &ip, F &&f) {
    void *first = isectPrimPtr(ip.prim, RI_PROP_POLYS), *poly = first;
    if (!first) return;
    do {
        void *next = isectLoadPtr(poly, ip.pNext);
        f(poly);
        poly = next;
    } while (poly && poly != first);
}

// Inserts the vertices this operation made into every outline edge they lie
// on, so that polygons sharing a split edge share its new vertices.
RtStatus shareNewVertices(IsectPrim &ip) {
    RtStatus st = 0;
    eachPolygon(ip, [&](void *poly) {
        auto *ring = static_cast<RtGeomReference *>(isectLoadPtr(poly, ip.pVrefs));
        if (!ring) return;
        std::vector<void *> verts;
        RtGeomReference *n = ring->next;
        do {
            verts.push_back(n->entity);
            n = n->next;
        } while (n && n != ring->next);
        std::vector<void *> out;
        bool changed = false;
        for (size_t i = 0; i < verts.size(); ++i) {
            void *a = verts[i], *b = verts[(i + 1) % verts.size()];
            out.push_back(a);
            if (!a || !b) continue;
            std::vector<std::pair<double, void *>> on;
            for (void *c : ip.created) {
                if (c == a || c == b) continue;
                double d;
                const double t = along(isectPos(ip, c), isectPos(ip, a), isectPos(ip, b), d);
                if (d <= ip.tol && t > 0 && t < 1) on.push_back({t, c});
            }
            std::sort(on.begin(), on.end());
            for (const auto &o : on) out.push_back(o.second);
            changed |= !on.empty();
        }
        if (changed) {
            st |= setOutline(ip, poly, out);
            RiPolygonResetProperty(ip.prim, poly, RI_POLY_AREA);
        }
    });
    return st;
}

RtNat32 loadNat(const void *block, RtInt32 o) {
    RtNat32 v = 0;
    std::memcpy(&v, static_cast<const char *>(block) + o, sizeof v);
    return v;
}
void storeNat(void *block, RtInt32 o, RtNat32 v) { std::memcpy(static_cast<char *>(block) + o, &v, sizeof v); }

// Segments-only: each segment becomes an edge of its polygon over two new
// vertices, linked after the head of the primitive's edge list.
RtStatus addFreeEdges(IsectPrim &ip) {
    void *head = isectPrimPtr(ip.prim, RI_PROP_EDGES);
    for (IsectPoly &poly : ip.polys)
        for (const IsectSeg &s : poly.segs) {
            void *va = createVertex(ip, poly, s.a.data(), -1);
            void *vb = createVertex(ip, poly, s.b.data(), -1);
            void *e = va && vb ? RiEdgeCreate(ip.prim) : nullptr;
            RtGeomReference *ra = va ? RiVertexReferenceCreate(va) : nullptr;
            RtGeomReference *rb = vb ? RiVertexReferenceCreate(vb) : nullptr;
            if (!e || !ra || !rb) {
                if (ra) RiVertexReferenceDestroy(ip.prim, ra, 0);
                if (rb) RiVertexReferenceDestroy(ip.prim, rb, 0);
                if (e) RiEdgeDestroy(ip.prim, e);
                RiDiagnosticBegin(0x40000000u, 102, RI_MODULE_GEOMETRY_OPERATORS);
                RiDiagnosticEnd();
                return 0x40000006u;
            }
            if (ip.eFlags >= 0) storeNat(e, ip.eFlags, 0x8000220u);
            if (ip.ePolys >= 0) {
                isectStorePtr(e, ip.ePolys, poly.poly);
                isectStorePtr(e, ip.ePolys + static_cast<RtInt32>(sizeof(void *)), poly.poly);
            }
            if (ip.eEdges >= 0) {
                isectStorePtr(e, ip.eEdges, e);
                isectStorePtr(e, ip.eEdges + static_cast<RtInt32>(sizeof(void *)), e);
            }
            // The edge names the node of its start vertex, followed by its end.
            RiVertexReferenceAppend(ra, rb);
            if (ip.eVrefs >= 0) isectStorePtr(e, ip.eVrefs, ra);
            if (head) {
                isectStorePtr(e, ip.eNext, isectLoadPtr(head, ip.eNext));
                isectStorePtr(head, ip.eNext, e);
            } else {
                isectStorePtr(e, ip.eNext, e);
                isectSetPrimPtr(ip.prim, RI_PROP_EDGES, e);
                head = e;
            }
        }
    return 0;
}

} // namespace

RtStatus isectImprintPrimitive(IsectPrim &ip) {
    const GeometryOperatorsState *s = geopsState();
    RtPrim *prim = ip.prim;
    // The edges name nodes of the outlines about to be replaced.
    RiEdgeDestroy(prim, nullptr);
    prim->flags &= ~0x80u;
    RtStatus st = 0;
    const bool segmentsOnly = s && s->segmentsOnly;
    if (!segmentsOnly) {
        for (IsectPoly &poly : ip.polys)
            if (!poly.segs.empty() && poly.valid) st |= splitPolygon(ip, poly);
        st |= shareNewVertices(ip);
    }
    if (st & 0x40000000u) return st;
    RiPrimitiveResetProperty(prim, RI_PROP_EDGES);
    if (segmentsOnly) return addFreeEdges(ip);
    if (ip.eFlags < 0 || ip.eVrefs < 0) return st;
    isectEachEdge(ip, [&](void *e) {
        auto *node = static_cast<RtGeomReference *>(isectLoadPtr(e, ip.eVrefs));
        if (!node || !node->next) return;
        void *a = node->entity, *b = node->next->entity;
        RtNat32 flags = loadNat(e, ip.eFlags);
        for (const auto &pair : ip.isectEdges)
            if (samePair(pair, a, b)) flags |= ISECT_EDGE_INTERSECTION | ISECT_EDGE_CREATED;
        for (const auto &pair : ip.bridgeEdges)
            if (samePair(pair, a, b)) flags |= ISECT_EDGE_CREATED;
        // Outline edges that cuts run along an odd number of times.
        int runs = 0;
        for (const auto &stretch : ip.alongEdges) {
            double da, db;
            const double ta = along(isectPos(ip, a), stretch[0].data(), stretch[1].data(), da);
            const double tb = along(isectPos(ip, b), stretch[0].data(), stretch[1].data(), db);
            const double slack = 1e-9;
            if (da <= ip.tol && db <= ip.tol && ta >= -slack && ta <= 1 + slack && tb >= -slack && tb <= 1 + slack)
                ++runs;
        }
        if (runs % 2) flags |= ISECT_EDGE_INTERSECTION;
        storeNat(e, ip.eFlags, flags);
    });
    return st;
}
