// topology.h - the mesh topology of a polygon or mesh primitive: one face
// per polygon with its ring of edge uses, and the edges shared between
// faces. The triangulation builds it while it makes triangles; the
// orientation operations build it over the polygons as they stand.
//
// Use: geopsTopologyBuild(prim, &topo) registers every polygon of prim as a
// face (the primitive's contents are extended by polygon "next" and
// "plane"; edges the primitive held are dropped), then walk topo->faces and
// the edges; geopsTopologyDestroy(topo) frees it and has the primitive's
// edges rebuilt when they were dropped.
#ifndef QUARN_RIGEOPS_TOPOLOGY_H
#define QUARN_RIGEOPS_TOPOLOGY_H

#include "quarn/rigeops.h"

struct RtMeshFace;
struct RtMeshEdge;

// One use of an edge by a face, in the polygon's vertex order.
struct RtMeshEdgeUse {
    RtMeshEdge *edge;
    RtMeshEdgeUse *next; // circular
};

// Face flag bits.
constexpr RtNat32 MESH_FACE_SOURCE = 0xFFFFFFu;      // source polygon number
constexpr RtNat32 MESH_FACE_MADE = 0x1000000u;       // made by triangulation or refinement
constexpr RtNat32 MESH_FACE_UNSHARED = 0x4000000u;   // an edge could not be shared
constexpr RtNat32 MESH_FACE_VISITED = 0x8000000u;    // orientation marks
constexpr RtNat32 MESH_FACE_REVERSE = 0x10000000u;

struct RtMeshFace {
    RtNat32 flags;
    void *polygon;
    RtMeshEdgeUse *uses; // first use: the edge from the polygon's first vertex
    RtMeshFace *next;    // circular ring of faces
};

// The first face runs the edge from v0 to v1, the second face from v1 to v0.
struct RtMeshEdge {
    void *v0, *v1;
    RtMeshFace *f0, *f1;
    RtDouble length; // between the vertices' "world" positions
    RtMeshEdge *next; // circular ring, newest last
    RtNat32 serial;   // creation order (lookup picks the oldest match)
    RtNat32 stacked;  // on the edge stack
    RtMeshEdge *sameEnds; // next edge joining the same two vertices (lookup chain)
};

struct MeshEdgeIndex; // fast lookup of edges by their two vertices

struct RtMeshTopology {
    RtPrim *prim;
    void *outputTail;    // ring of produced polygons (through "next"), its last
    RtNat32 outputCount; // triangles produced: the count refinement uses
    RtMeshEdge *edges;   // last edge of the ring (the newest)
    RtMeshFace *faces;   // last face of the ring
    RtInt32 polysOffset, vrefsOffset, nextOffset, planeOffset, worldOffset, prevOffset;
    RtMeshEdge **stack;  // edge stack: room for 15, grown by 15
    RtInt32 top;         // -1 empty
    RtInt32 capacity;
    RtNat32 serial;
    MeshEdgeIndex *index;
};

// Prepares prim for a new topology (contents extended by polygon "next" and
// "plane"; held edges dropped and noted for rebuilding) and creates an
// empty topology; null when out of memory.
RtMeshTopology *geopsTopologyCreate(RtPrim *prim);
// A topology of prim with every polygon registered as a face, numbered in
// list order. 0, 0x40000012 for a null or non-polygonal primitive,
// 0x40000006 when out of memory.
RtStatus geopsTopologyBuild(RtPrim *prim, RtMeshTopology **out);
// Registers poly as a face with the given flag word (appended to the face
// ring); 0x40000006 when out of memory.
RtStatus geopsTopologyAddFace(RtMeshTopology *t, void *poly, RtNat32 flags, RtMeshFace **out);
// Frees a face's edge uses and clears it from its edges.
void geopsTopologyRemoveFace(RtMeshTopology *t, RtMeshFace *face);
// The oldest edge joining a and b in either direction, or null.
RtMeshEdge *geopsTopologyFindEdge(RtMeshTopology *t, void *a, void *b);
// Frees the topology; rebuilds the primitive's edges when they were dropped.
void geopsTopologyDestroy(RtMeshTopology *t);
// The world position of a vertex.
void geopsVertexWorld(const RtMeshTopology *t, const void *vertex, RtDouble out[3]);

#endif
