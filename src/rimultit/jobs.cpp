// jobs.cpp - job sources of the multithreading module: the generic source
// made from a getter of six functions and a copy of the caller's data, and
// the two built-in sources: the rows of an image region and the elements of
// a circular generic-reference list.
//
// A source owns its data copy and the datum its create-data function made;
// RiMultiThreadJobSourceDestroy frees both. Job bytes handed out by "next"
// live in the datum until the next call on the source.
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "quarn/rimemman.h"
#include "quarn/rimultit.h"
#include "quarn/risystem.h"
#include "quarn/risysref.h"
#include "quarn/riview.h"
#include "rimultit/mtint.h"

namespace {

constexpr RtNat32 DEFAULT_MIN_ROWS = 4;
constexpr RtControlId VIEW_GET_SUB_IMAGE = 0x9041Bu; // (view or null, out rectangle) -> status
constexpr RtNat32 REGION_BYTES = 4 * sizeof(RtNat32);

using ViewGetSubImage = decltype(&RiViewGetSubImage); // the view module's function, of its own type

// ---- Region source ----------------------------------------------------------------
// Rows run in 64-bit arithmetic so that bounds near 0xFFFFFFFF neither wrap
// the rows per job to 0 nor step the first row back to 0.

struct RegionDatum {
    RtNat32 x0, x1, y0, y1;
    RtNat32 spare;
    int64_t first;      // first row of the next job
    int64_t last;       // its last row
    int64_t rowsPerJob; // the region's height (one job covers it all), or
                        // fewer rows while a dispatch shares it out to workers
    // While shared: the jobs go out band by band. The region is cut into
    // bands of about equal height, each band into up to perBand jobs from
    // its top down; the first job of every band goes out first, then the
    // second of every band, and so on, so that the job above a job went out
    // a whole round of bands earlier (a renderer may take the edge between
    // them from it). A band's jobs get smaller from its top down (the last
    // about a ninth of the first), so that the first jobs out are large
    // ones, few jobs cover the region, and the last jobs out are small ones
    // all over it: the workers finish together. bands is 0 when
    // not shared; bandRows is a band's height (the first extraRows bands
    // one more); slot counts the places in that order passed, given the
    // jobs handed out.
    int64_t bands, perBand, jobs, slot, given;
    int64_t bandRows, extraRows;
    RtMultiThreadRegion job;
};

// Jobs a dispatch with workers wants per worker at least, so that a worker
// that gets slow rows does not hold up the others. Each job's first row
// may be cast twice (when the job above reaches its last row while this one
// casts its first), so more jobs cost more rays: 12 (6 jobs a band, cut
// steeply) gives last jobs out of two to three rows with a quarter fewer
// jobs than 16 cut gently.
constexpr int64_t REGION_JOBS_PER_WORKER = 12;

RtStatus regionReset(void *datum) {
    RegionDatum *d = (RegionDatum *)datum;
    if (!d) return RI_ERR_BAD_ARG;
    d->first = d->y0;
    d->last = (int64_t)d->y0 + d->rowsPerJob - 1;
    d->slot = d->given = 0;
    return RI_OK;
}

// The rows of a band and the jobs it is cut into.
int64_t bandHeight(const RegionDatum *d, int64_t band) { return d->bandRows + (band < d->extraRows ? 1 : 0); }
int64_t bandJobs(const RegionDatum *d, int64_t band) { return std::min(d->perBand, bandHeight(d, band)); }

// The first row of job `round` of the band, counted from the band's top
// (the band's height for the round after its last): every job has a row,
// and the rows beyond one a job are shared out as 1.8 - 1.6 x of the band's
// part x of its jobs (x from 0 to 1).
int64_t bandJobStart(const RegionDatum *d, int64_t band, int64_t round) {
    const int64_t rows = bandHeight(d, band), jobs = bandJobs(d, band);
    return round + (rows - jobs) * round * (9 * jobs - 4 * round) / (5 * jobs * jobs);
}

// Sets first and last to the rows of the next job of a shared region in
// hand-out order (one is left).
void bandJob(RegionDatum *d) {
    for (;;) {
        const int64_t round = d->slot / d->bands, band = d->slot % d->bands;
        d->slot++;
        if (round < bandJobs(d, band)) {
            d->given++;
            const int64_t top = (int64_t)d->y0 + band * d->bandRows + std::min(band, d->extraRows);
            d->first = top + bandJobStart(d, band, round);
            d->last = top + bandJobStart(d, band, round + 1) - 1;
            return;
        }
    }
}

RtStatus regionCreate(const void *data, RtNat32 byteCount, void **datum) {
    *datum = nullptr;
    if (!data || byteCount != REGION_BYTES) return RI_ERR_BAD_ARG;
    RegionDatum *d = (RegionDatum *)RiAllocate(sizeof(RegionDatum));
    if (!d) return RI_ERR_NO_MEMORY;
    memset(d, 0, sizeof *d);
    RtNat32 bounds[4];
    memcpy(bounds, data, sizeof bounds);
    d->x0 = bounds[0];
    d->x1 = bounds[1];
    d->y0 = bounds[2];
    d->y1 = bounds[3];
    d->rowsPerJob = (int64_t)d->y1 - (int64_t)d->y0 + 1;
    regionReset(d);
    *datum = d;
    return RI_OK;
}

RtStatus regionFree(void *datum) {
    RiDeallocate(datum);
    return RI_OK;
}

RtInt32 regionIsEmpty(void *datum) {
    RegionDatum *d = (RegionDatum *)datum;
    if (d && d->bands > 0) return d->given >= d->jobs;
    return !d || d->first > (int64_t)d->y1;
}

RtStatus regionNext(void *datum, void **job, RtNat32 *byteCount) {
    RegionDatum *d = (RegionDatum *)datum;
    if (!d || regionIsEmpty(d)) return RI_NO_HANDLER;
    if (d->bands > 0) bandJob(d);
    int64_t last = d->last < (int64_t)d->y1 ? d->last : (int64_t)d->y1;
    d->job.x0 = d->x0;
    d->job.x1 = d->x1;
    d->job.y0 = (RtNat32)d->first;
    d->job.y1 = (RtNat32)last;
    d->first += d->rowsPerJob;
    d->last += d->rowsPerJob;
    *job = &d->job;
    *byteCount = sizeof d->job;
    return RI_OK;
}

// Whether the region has rows enough for workers: its height, whatever its
// jobs are cut to.
RtInt32 regionHasWork(void *datum) {
    RegionDatum *d = (RegionDatum *)datum;
    if (!d) return 0;
    MtState *s = riMtState();
    RtNat32 minRows = s ? s->minRows : DEFAULT_MIN_ROWS;
    return (int64_t)d->y1 - (int64_t)d->y0 + 1 >= (int64_t)minRows;
}

RtFunc regionGetter(RtControlId id) {
    switch (id) {
    case RI_MT_JOB_CREATE_DATA: return (RtFunc)regionCreate;
    case RI_MT_JOB_FREE_DATA: return (RtFunc)regionFree;
    case RI_MT_JOB_IS_EMPTY: return (RtFunc)regionIsEmpty;
    case RI_MT_JOB_NEXT: return (RtFunc)regionNext;
    case RI_MT_JOB_RESET: return (RtFunc)regionReset;
    case RI_MT_JOB_HAS_WORK: return (RtFunc)regionHasWork;
    default: return nullptr;
    }
}

RtMultiThreadJobSource *regionSource(RtNat32 x0, RtNat32 x1, RtNat32 y0, RtNat32 y1) {
    RtNat32 bounds[4] = {x0, x1, y0, y1};
    return RiMultiThreadJobSourceCreate(regionGetter, bounds, sizeof bounds);
}

// ---- List source ------------------------------------------------------------------
// The data is the list's last node; a null list has no jobs.

struct ListDatum {
    RtGenericReference *last;
    RtInt32 wrapped; // every element has been handed out
    RtGenericReference *cursor;
    void *job; // the element handed out last
};

RtStatus listReset(void *datum) {
    ListDatum *d = (ListDatum *)datum;
    if (!d) return RI_ERR_BAD_ARG;
    d->cursor = d->last ? d->last->next : nullptr;
    d->wrapped = d->last == nullptr;
    return RI_OK;
}

RtStatus listCreate(const void *data, RtNat32 byteCount, void **datum) {
    *datum = nullptr;
    if (!data || byteCount != sizeof(void *)) return RI_ERR_BAD_ARG;
    ListDatum *d = (ListDatum *)RiAllocate(sizeof(ListDatum));
    if (!d) return RI_ERR_NO_MEMORY;
    memset(d, 0, sizeof *d);
    memcpy(&d->last, data, sizeof d->last);
    listReset(d);
    *datum = d;
    return RI_OK;
}

RtStatus listFree(void *datum) {
    RiDeallocate(datum);
    return RI_OK;
}

RtInt32 listIsEmpty(void *datum) {
    ListDatum *d = (ListDatum *)datum;
    return !d || d->wrapped;
}

RtStatus listNext(void *datum, void **job, RtNat32 *byteCount) {
    ListDatum *d = (ListDatum *)datum;
    if (!d || d->wrapped || !d->cursor) return RI_NO_HANDLER;
    d->job = d->cursor->datum;
    d->cursor = d->cursor->next;
    if (d->cursor == d->last->next) d->wrapped = 1;
    *job = &d->job;
    *byteCount = sizeof d->job;
    return RI_OK;
}

RtInt32 listHasWork(void *datum) {
    ListDatum *d = (ListDatum *)datum;
    return d && !d->wrapped && d->cursor != d->last;
}

RtFunc listGetter(RtControlId id) {
    switch (id) {
    case RI_MT_JOB_CREATE_DATA: return (RtFunc)listCreate;
    case RI_MT_JOB_FREE_DATA: return (RtFunc)listFree;
    case RI_MT_JOB_IS_EMPTY: return (RtFunc)listIsEmpty;
    case RI_MT_JOB_NEXT: return (RtFunc)listNext;
    case RI_MT_JOB_RESET: return (RtFunc)listReset;
    case RI_MT_JOB_HAS_WORK: return (RtFunc)listHasWork;
    default: return nullptr;
    }
}

} // namespace

extern "C" {

RtMultiThreadJobSource *RiMultiThreadJobSourceCreate(RtJobSourceGetter getter, const void *data,
                                                     RtNat32 byteCount) {
    if (!getter) {
        riMtNullArgument("RiMultiThreadJobSourceCreate", "function getter");
        return nullptr;
    }
    if (!data && byteCount > 0) {
        riMtNullArgument("RiMultiThreadJobSourceCreate", "data");
        return nullptr;
    }
    RtMultiThreadJobSource *source = (RtMultiThreadJobSource *)RiAllocate(sizeof(RtMultiThreadJobSource));
    if (!source) return nullptr;
    memset(source, 0, sizeof *source);
    if (byteCount > 0) {
        source->data = RiAllocate(byteCount);
        if (!source->data) {
            RiDeallocate(source);
            return nullptr;
        }
        memcpy(source->data, data, byteCount);
        source->byteCount = byteCount;
    }
    source->createData = (RtJobSourceCreateData)getter(RI_MT_JOB_CREATE_DATA);
    source->freeData = (RtJobSourceFreeData)getter(RI_MT_JOB_FREE_DATA);
    source->isEmpty = (RtJobSourceIsEmpty)getter(RI_MT_JOB_IS_EMPTY);
    source->next = (RtJobSourceNext)getter(RI_MT_JOB_NEXT);
    source->reset = (RtJobSourceReset)getter(RI_MT_JOB_RESET);
    source->hasWork = (RtJobSourceHasWork)getter(RI_MT_JOB_HAS_WORK);
    if (source->createData) {
        void *datum = nullptr;
        if (source->createData(source->data, source->byteCount, &datum) != RI_OK) {
            if (source->freeData) source->freeData(datum);
            RiDeallocate(source->data);
            RiDeallocate(source);
            return nullptr;
        }
        source->datum = datum;
    }
    return source;
}

RtStatus RiMultiThreadJobSourceDestroy(RtMultiThreadJobSource *source) {
    if (!source) return RI_OK;
    MtState *s = riMtState();
    if (s && s->origin && s->origin->source == source) s->origin->source = nullptr;
    if (s && s->source == source) s->source = nullptr;
    if (source->freeData) source->freeData(source->datum);
    RiDeallocate(source->data);
    RiDeallocate(source);
    return RI_OK;
}

void riMtRegionShare(RtMultiThreadJobSource *source, RtNat32 workers) {
    if (!source || source->next != regionNext || !source->datum) return;
    RegionDatum *d = (RegionDatum *)source->datum;
    const int64_t height = (int64_t)d->y1 - (int64_t)d->y0 + 1;
    int64_t rows = height;
    if (workers > 0) {
        rows = height / (REGION_JOBS_PER_WORKER * workers);
        if (rows < 1) rows = 1;
    }
    if (rows < 1) rows = 1;
    d->rowsPerJob = rows;
    d->bands = d->perBand = d->jobs = d->bandRows = d->extraRows = 0;
    if (workers > 0) {
        // Two bands per worker (fewer when there are fewer rows), each cut
        // into the jobs per worker shared by the two.
        d->bands = std::min<int64_t>(height, 2 * (int64_t)workers);
        if (d->bands < 1) d->bands = 1;
        d->perBand = std::max<int64_t>(1, REGION_JOBS_PER_WORKER / 2);
        d->bandRows = height / d->bands;
        d->extraRows = height % d->bands;
        d->jobs = 0;
        for (int64_t b = 0; b < d->bands; ++b) d->jobs += bandJobs(d, b);
    }
    regionReset(d);
}

RtMultiThreadJobSource *RiMultiThreadRegionJobsCreate(RtNat32 x0, RtNat32 x1, RtNat32 y0, RtNat32 y1) {
    return regionSource(x0, x1, y0, y1);
}

RtMultiThreadJobSource *RiMultiThreadRegionJobsCreateAlt(RtNat32 x0, RtNat32 x1, RtNat32 y0, RtNat32 y1) {
    return regionSource(x0, x1, y0, y1);
}

RtMultiThreadJobSource *RiMultiThreadListJobsCreate(void *list) {
    return RiMultiThreadJobSourceCreate(listGetter, &list, sizeof list);
}

RtInt32 RiMultiThreadJobSourceHasWork(RtMultiThreadJobSource *source) {
    if (!source || !source->hasWork) return 0;
    return source->hasWork(source->datum) ? 1 : 0;
}

RtInt32 RiMultiThreadJobSourceIsEmpty(RtMultiThreadJobSource *source) {
    if (!source || !source->isEmpty) return 1;
    return source->isEmpty(source->datum) ? 1 : 0;
}

RtStatus RiMultiThreadJobSourceNext(void **job, RtNat32 *byteCount, RtMultiThreadJobSource *source) {
    if (!job || !byteCount) return riMtNullArgument("RiMultiThreadJobSourceNext", "place for the job");
    *job = nullptr;
    *byteCount = 0;
    if (!source || !source->next) return RI_NO_HANDLER;
    void *bytes = nullptr;
    RtNat32 count = 0;
    RtStatus status = source->next(source->datum, &bytes, &count);
    if (status == RI_OK) {
        *job = bytes;
        *byteCount = count;
    }
    return status;
}

RtStatus RiMultiThreadJobSourceReset(RtMultiThreadJobSource *source) {
    if (!source || !source->reset) return RI_OK;
    return source->reset(source->datum);
}

RtStatus RiMultiThreadJobSourceGetData(RtMultiThreadJobSource *source, void *destination) {
    if (!destination) return riMtNullArgument("RiMultiThreadJobSourceGetData", "destination");
    if (!source) {
        MtState *s = riMtState();
        if (s) source = s->origin ? s->origin->source : s->source;
    }
    if (source) {
        if (source->byteCount > 0) memcpy(destination, source->data, source->byteCount);
        return RI_OK;
    }
    // No source: the current view's sub-image.
    RtInt32 rectangle[4] = {0, 0, 0, 0};
    ViewGetSubImage get = (ViewGetSubImage)RiCallBackGet(VIEW_GET_SUB_IMAGE);
    RtStatus status = get ? get(nullptr, rectangle) : RI_NO_HANDLER;
    memcpy(destination, rectangle, sizeof rectangle);
    return status;
}

} // extern "C"
