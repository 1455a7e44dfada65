/*
 * connectint.h - shared state and services of the connection of surfaces:
 * connection points of face edges and their tests, matching and linking of
 * face edges, partial overlaps, the connect schedules and the consistent
 * orientation of surfaces.
 */
#ifndef QUARN_CONNECTINT_H
#define QUARN_CONNECTINT_H

#include <unordered_map>
#include <vector>

#include "quarn/rixform.h"
#include "risurf/surfint.h"

/* One connection point: a world point of a face edge and its curve parameter. */
struct ConnPoint {
    double x, y, z, t;
};

/* Connection data of one face edge (primitive-side or piece): its ring of
 * connection points from its start to its end, their bounds grown by ten
 * times the tolerance, and their arc length (-1: not sampled). */
struct ConnEdge {
    std::vector<ConnPoint> ring;
    double box[6] = {0, -1, 0, -1, 0, -1};
    double arc = -1.0;
};

/* A face edge, its surface and that surface's transform. */
struct ConnSide {
    RtPrim *prim = nullptr;
    RtFaceEdge *fe = nullptr;
    RtTransform *xf = nullptr;
};

struct ConnCandidate {
    RtPrim *prim;
    RtFaceEdge *fe;
    RtTransform *xf;
    double score, tolerance;
};

/* Per surface taking part: its world bounds while prepared and the bounds it
 * had before, restored at the finish. */
struct ConnPrepared {
    double world[6];
    double original[6];
    bool hadBounds;
};

struct ConnScratch {
    std::unordered_map<RtFaceEdge *, ConnEdge> edges;
    std::unordered_map<RtFaceLoop *, ConnEdge> loops; /* box only */
    std::unordered_map<RtPrim *, ConnPrepared> prims;
    double startTolerance = 0.0;
    bool interrupted = false;
    /* Chain of the face edge being matched. */
    RtFaceEdge *chainFirst = nullptr;
    int chainCount = 0, chainLinked = 0;
    /* Candidate pieces split off outside an overlap by the last commit. */
    RtFaceEdge *splitOff[2] = {nullptr, nullptr};
    /* Orientation result of a check-mode detection: 1 same, 2 reversed. */
    int orientResult = 0;
    std::vector<ConnCandidate> candidates;
    size_t lastTaken = 0;
    bool anyTaken = false;
};

ConnScratch &connScratch();
/* Drops every piece of scratch (after an operation). */
void connScratchClear();

/* ---- Walks ---- */
/* The loops of a surface's face record, in order (until null or the ring closes). */
std::vector<RtFaceLoop *> connLoops(RtPrim *prim);
/* The face edges of a loop as walked (pieces counted singly), at this moment. */
std::vector<RtFaceEdge *> connEdgesOf(RtFaceLoop *loop);
/* The loop a walked face edge belongs to (its primitive-side loop). */
RtFaceLoop *connLoopOf(RtFaceEdge *fe);
bool connAvailable(RtFaceEdge *fe);
bool connBoxesOverlap(const double a[6], const double b[6]);
void connTestInterrupt();

/* ---- Connection points (connect_points.cpp) ---- */
double connTolerance();
RtStatus connSample(RtFaceEdge *fe, RtTransform *xf, ConnEdge &ce);
/* The face edge's data, sampled when not yet; null without a curve. */
ConnEdge *connEnsureSampled(RtFaceEdge *fe, RtTransform *xf, RtStatus &st);
bool connClose(const ConnPoint &p, const ConnPoint &q);
int connTube(const ConnPoint &p, const ConnPoint &a, const ConnPoint &b);
int connEndMatch(const std::vector<ConnPoint> &r1, const std::vector<ConnPoint> &r2);
int connCoincide(const std::vector<ConnPoint> &r1, const std::vector<ConnPoint> &r2, int &kind);
int connProject(const ConnPoint &x, const ConnPoint &a, const ConnPoint &b, double &d2, double &l2);
bool connEvaluate(RtFaceEdge *fe, RtTransform *xf, double t, ConnPoint &p);
void connMeasure(ConnEdge &ce);
/* Splits a face edge with its ring at u; candidate side keeps the ring's two
 * parts. earlier/later: the pieces before and from u. */
RtStatus connSplit(RtFaceEdge *fe, double u, bool candidateSide, RtTransform *xf, RtFaceEdge **earlier,
                   RtFaceEdge **later);

/* ---- Matching (connect_match.cpp) ---- */
RtStatus connPrepareSurface(RtPrim *prim);
/* 0 nothing, 1 partly, 2 fully matched. */
int connCompare(const ConnSide &a, const ConnSide &b, bool commit, RtStatus &st, RtFaceEdge **cont);
RtStatus connPair(RtPrim *s, RtPrim *t);
RtStatus connSelf(RtPrim *s);
RtStatus connBestFirst(RtPrim *s, RtFaceEdge *a, const std::vector<RtPrim *> &after);
RtStatus connRelease(RtPrim *s, bool final);

/* ---- Partial overlaps (connect_partial.cpp) ---- */
RtStatus connPartial(const ConnSide &a, const ConnSide &b, bool commit, bool orientOnly, RtFaceEdge **cont,
                     bool &matched);

/* ---- Frame (connect.cpp) ---- */
RtStatus connPrepareList(const std::vector<RtPrim *> &prims, std::vector<RtPrim *> &prepared);
void connFinish(const std::vector<RtPrim *> &prepared, bool report);
std::vector<RtPrim *> connListPrims(void *list);

#endif
