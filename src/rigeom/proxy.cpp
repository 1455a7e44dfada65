// proxy.cpp - deferred geometry proxies: procedural primitives of the class
// "SMD:PROCEDURAL_PROXY" that stand for primitives kept in an archive. The
// proxy's data holds the archive position of the stored object until the
// first expansion reads it; copies of a proxy share the data, counted.
//
// The archive module is reached only through its callbacks; without it a
// proxy holds only the primitives it was created for or was given.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "rigeom/expandint.h"
#include "rigeom/procint.h"

namespace {

constexpr RtControlId FL_PROXY_DATA = 0x20012u;
constexpr const char *PROXY_NAME = "SMD:PROCEDURAL_PROXY";
constexpr RtNat32 TYPE_PRIM = 0x20001u;
constexpr RtNat32 EXPANDS_FURTHER = 0x10000000u;

// Archive callbacks used here.
constexpr RtControlId ARC_OBJECT_WRITE = 0x960432u, ARC_SET_FLAGS = 0x96042Du, ARC_RELEASE_REFERENCE = 0x96043Bu,
                      ARC_RESOLVE = 0x960445u, ARC_GET_REFERENCE = 0x960446u, ARC_IS_TEXT = 0x960447u,
                      ARC_CAPABILITIES = 0x960448u, ARC_RETAIN = 0x960449u, ARC_GET_HANDLE = 0x96044Au,
                      ARC_RELEASE_HANDLE = 0x96044Bu, ARC_DISCARD = 0x96044Cu;

// Each pointer has the type of the archive function its id answers.
typedef decltype(&RiSMAObjectWrite) ObjectWrite;
typedef decltype(&RiSMAElementSetFlags) SetFlags;
typedef decltype(&RiSMASourceRelease) ReleaseReference;
typedef decltype(&RiSMAAddressDestroy) ReleaseHandle;
typedef decltype(&RiSMASourceReadAt) Resolve;
typedef decltype(&RiSMAValueRelease) Discard;
typedef decltype(&RiSMAElementGetSource) GetReference;
typedef decltype(&RiSMASourceIsText) IsText;
typedef decltype(&RiSMASourceGetCapabilities) Capabilities;
typedef decltype(&RiSMASourceRetain) Retain;
typedef decltype(&RiSMASourceGetAddress) GetHandle;

struct ProxyData {
    RcDataSourceAddress *handle; // archive position still to be read (null once read)
    RcDataSource *reference;     // the archive's reference to the stored object
    RtGeomReference *list; // the real primitives (owned); null until resolved
    RtNat32 updatePending; // 1 until the first expansion after resolving
    RtInt32 count;         // proxies sharing the data
};

struct ProxyState {
    RtFreeList *data = nullptr;
    RtProceduralClass *cls = nullptr;
};
ProxyState g_proxy;

template <class T> T callback(RtControlId id) { return (T)RiCallBackGet(id); }

ProxyData *newData() {
    if (!g_proxy.data) return nullptr;
    auto *d = (ProxyData *)RiFreeListAllocate(g_proxy.data);
    if (!d) return nullptr;
    *d = ProxyData{nullptr, nullptr, nullptr, 1, 0};
    return d;
}

// Reads the stored object when it is still to be read, then records the
// real primitives as the proxy's expansion once.
RtStatus resolve(RtPrim *proxy, ProxyData *d) {
    if (!proxy || !d) return 0;
    if (!d->list && d->reference && d->handle) {
        RtArchivePair pair{-1, nullptr};
        if (auto f = callback<Resolve>(ARC_RESOLVE)) f(d->reference, d->handle, &pair);
        if (pair.value) {
            if (((RtNat32)pair.type & 0xFFFFFFu) == TYPE_PRIM) {
                d->list = geomRefCreate(pair.value);
                if (!d->list) RiPrimitiveDestroy((RtPrim *)pair.value);
            } else if (auto f = callback<Discard>(ARC_DISCARD)) {
                RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
                f(&v);
            }
        }
        if (auto f = callback<ReleaseHandle>(ARC_RELEASE_HANDLE)) f(d->handle);
        d->handle = nullptr;
    }
    RtStatus st = 0;
    if (d->list && d->updatePending) {
        RtGeomReference *r = d->list;
        do {
            r = r->next;
            auto *p = (RtPrim *)r->entity;
            if (!p) continue;
            st = RiPrimitiveExpandUpdate(proxy, p, 0);
            if (!RI_STATUS_FAILED(st)) st = RiPrimitiveExpandUpdateProcedural(proxy, p, proxy, 0);
        } while (!RI_STATUS_FAILED(st) && r != d->list);
        d->updatePending = 0;
    }
    return st;
}

// ---- Class callbacks ----
// Each has the type of its class slot (RtProcDataFunc, RtProcExpandFunc,
// ...): the class data arrives as void * and is a ProxyData.
RtStatus attach(RtPrim *, void *data) {
    auto *d = (ProxyData *)data;
    if (d) ++d->count;
    return 0;
}

// The last release frees the real primitives, the archive position and
// reference, and the data. (Without the archive module there is no position
// or reference to give back, but the data and primitives are still freed.)
RtStatus releaseData(RtPrim *proxy, void *data) {
    auto *d = (ProxyData *)data;
    if (!proxy || !d) return 0;
    if (--d->count > 0) return 0;
    RiPrimitiveReferenceDestroy(d->list, 1);
    d->list = nullptr;
    if (d->handle)
        if (auto f = callback<ReleaseHandle>(ARC_RELEASE_HANDLE)) f(d->handle);
    if (d->reference)
        if (auto f = callback<ReleaseReference>(ARC_RELEASE_REFERENCE)) f(d->reference);
    if (g_proxy.data) RiFreeListDeallocate(g_proxy.data, d);
    return 0;
}

RtGeomReference *expand(RtPrim *proxy, void *data, RtContents *, RtNat32) {
    auto *d = (ProxyData *)data;
    if (!proxy || !d) return nullptr;
    resolve(proxy, d);
    return d->list ? RiPrimitiveReferenceCopy(d->list, 0) : nullptr;
}

RtStatus bounds(RtPrim *proxy, void *data) {
    auto *d = (ProxyData *)data;
    if (!proxy || !d || !d->list || !d->list->next->entity) return 0;
    RtData b{};
    RtStatus st = RiPrimitiveGetProperty((RtPrim *)d->list->next->entity, RI_PROP_BOUNDS, &b);
    if (RI_STATUS_FAILED(st) || !b.u.ptr) return st;
    double six[6];
    std::memcpy(six, b.u.ptr, sizeof six);
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = six;
    return RiPrimitiveSetProperty(proxy, RI_PROP_BOUNDS, &v);
}

void *copyData(RtPrim *proxy, void *data) {
    auto *d = (ProxyData *)data;
    if (!proxy || !d) return nullptr;
    ++d->count;
    return d;
}

RtStatus print(RtPrim *, void *) { return 0; }

// Deferred reading: the data keeps the archive's reference to the stored
// object and a position from which to read it at the first expansion.
RtStatus beginReading(void *object, void *, void **out) {
    if (!out) return 0;
    ProxyData *d = newData();
    *out = d;
    if (!d) return 0;
    d->count = 1;
    auto *element = (RtArchiveElement *)object;
    auto getReference = callback<GetReference>(ARC_GET_REFERENCE);
    d->reference = getReference ? getReference(element) : nullptr;
    if (!d->reference) return 0;
    auto isText = callback<IsText>(ARC_IS_TEXT);
    auto capabilities = callback<Capabilities>(ARC_CAPABILITIES);
    if (isText && capabilities && isText(d->reference) == 0 && (capabilities(d->reference) & 2u)) {
        if (auto retain = callback<Retain>(ARC_RETAIN)) retain(d->reference);
        auto getHandle = callback<GetHandle>(ARC_GET_HANDLE);
        d->handle = getHandle ? getHandle(d->reference) : nullptr;
        if (!d->handle) return 0;
        auto setFlags = callback<SetFlags>(ARC_SET_FLAGS);
        return setFlags ? setFlags(element, 2) : 0;
    }
    d->reference = nullptr; // not kept: nothing to read later
    return 0;
}

// A read sub-object (an archive value: type word and object): a primitive
// joins the list; anything else is refused with 2. So is a primitive whose
// stored flags refuse destruction: the list destroys its primitives when the
// proxy goes, and one that refuses would stay behind with everything it
// holds; refused, the read releases it.
RtStatus takeObject(RtPrim *, void *data, void *value) {
    auto *d = (ProxyData *)data;
    const auto *object = (const RtArchiveValue *)value;
    if (!object) return 0;
    if (((RtNat32)object->type & 0xFFFFFFu) != TYPE_PRIM) return 2;
    if (!d || !object->value || (((const RtPrim *)object->value)->flags & RI_PRIM_NO_DESTROY)) return 2;
    return grpAppend(&d->list, object->value) ? 0 : RI_ERR_NO_MEMORY;
}

RtStatus writeObjects(RtPrim *proxy, void *data, void *stream) {
    RtGeomReference *list = expand(proxy, data, nullptr, 0);
    auto write = callback<ObjectWrite>(ARC_OBJECT_WRITE);
    RtStatus st = 0;
    if (write)
        grpEachRef(list, [&](RtGeomReference *r) {
            if (r->entity) st |= write(TYPE_PRIM, (RcElementHandler *)stream, 0, 0, r->entity);
        });
    else if (list)
        st = 2;
    geomRefRingDestroy(list);
    return st;
}

ProxyData *dataOf(RtPrim *prim) {
    if (!prim || !g_proxy.cls || geomProcClass(prim) != g_proxy.cls) return nullptr;
    return (ProxyData *)geomProcData(prim);
}

} // namespace

RtStatus geomProxyStart() {
    g_proxy = ProxyState{};
    g_proxy.data = RiFreeListCreate(FL_PROXY_DATA, sizeof(ProxyData));
    g_proxy.cls = RiProceduralClassCreate();
    if (!g_proxy.data || !g_proxy.cls) return RI_ERR_NO_MEMORY;
    RtStatus st = RiProceduralClassSetName(g_proxy.cls, PROXY_NAME);
    const struct {
        RtNat32 slot;
        RtFunc f;
    } slots[] = {{RI_PROC_ATTACH, (RtFunc)attach},         {RI_PROC_RELEASE, (RtFunc)releaseData},
                 {RI_PROC_EXPAND, (RtFunc)expand},         {RI_PROC_BOUNDS, (RtFunc)bounds},
                 {RI_PROC_COPY, (RtFunc)copyData},         {RI_PROC_PRINT, (RtFunc)print},
                 {RI_PROC_BEGIN_READ, (RtFunc)beginReading}, {RI_PROC_TAKE_OBJECT, (RtFunc)takeObject},
                 {RI_PROC_WRITE_OBJECTS, (RtFunc)writeObjects}};
    for (auto &s : slots) RiProceduralClassSetCallBack(g_proxy.cls, s.slot, s.f);
    return st ? RI_ERR_NO_MEMORY : 0;
}

bool geomProxyIsClass(const RtProceduralClass *cls) { return cls && cls == g_proxy.cls; }

void geomProxyEnd() {
    RtProceduralClass *cls = g_proxy.cls;
    g_proxy.cls = nullptr;
    if (cls) RiProceduralClassDestroy(cls);
    if (g_proxy.data) RiFreeListDestroy(g_proxy.data);
    g_proxy = ProxyState{};
}

RtPrim *geomProxyCreate(RtPrim *prim) {
    ProxyData *d = newData();
    if (!d) return nullptr;
    RtPrim *proxy = RiPrimitiveCreateProcedural(g_proxy.cls, d);
    if (!proxy) {
        RiFreeListDeallocate(g_proxy.data, d);
        return nullptr;
    }
    proxy->flags |= EXPANDS_FURTHER;
    d->list = geomRefCreate(prim);
    if (!d->list) {
        RiPrimitiveDestroy(proxy); // the last release frees the data
        return nullptr;
    }
    return proxy;
}

bool geomProxyIs(RtPrim *prim) {
    RtProceduralClass *c = geomProcClass(prim);
    return c && c->name && std::strcmp(c->name, PROXY_NAME) == 0;
}

RtGeomReference *geomProxyResolve(RtPrim *prim) {
    ProxyData *d = dataOf(prim);
    if (!d) return nullptr;
    resolve(prim, d);
    return d->list;
}

RtGeomReference *geomProxyDetach(RtPrim *prim) {
    ProxyData *d = dataOf(prim);
    if (!d) return nullptr;
    resolve(prim, d);
    RtGeomReference *list = d->list;
    d->list = nullptr;
    return list;
}
