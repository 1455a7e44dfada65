/*
 * rcexfind.h - begin-then-next cursors over the kernel's entity queries:
 * RcExEntityFind searches below a base entity (RiEntityFind), and
 * RcExEntityExpand lists an entity's direct children (RiEntityGetChildren).
 * Each holds the kernel's answer list and hands out one entity per call; a
 * begin always drops the previous answer first. Cursors are not copied.
 *
 * A begin answers the first entity without moving on: the next calls then
 * hand out the whole answer from its first entity, so a walk is a begin
 * followed by next calls until null.
 */
#ifndef QUARN_RCEXFIND_H
#define QUARN_RCEXFIND_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rcexbase.h"

class RC_API RcExEntityFind : public RcExBase {
public:
    explicit RcExEntityFind(RtEntity *base = nullptr) : m_entity(base) {}
    ~RcExEntityFind() override;
    RcExEntityFind(const RcExEntityFind &) = delete;
    RcExEntityFind &operator=(const RcExEntityFind &) = delete;

    RtStatus SetEntity(RtEntity *base);
    // The type is used only without a mask.
    RtEntity *BeginFind(const char *pattern, RtEntityMask mask, uint32_t type, RtEntityFindFunc filter,
                        int32_t depth, uint32_t flags, int32_t maximum);
    RtEntity *GetNextFoundEntity();
    // The number of children matching the mask; 0xFFFFFFFF when the kernel
    // refuses.
    uint32_t NumChildren(RtEntityMask mask);

private:
    RtStatus Reset();

    RtEntity *m_entity = nullptr;
    RtEntityRef *m_list = nullptr;
    RtEntityRef *m_cursor = nullptr;
    int m_first = 0;
};

class RC_API RcExEntityExpand : public RcExBase {
public:
    explicit RcExEntityExpand(RtEntity *parent = nullptr) : m_entity(parent) {}
    ~RcExEntityExpand() override;
    RcExEntityExpand(const RcExEntityExpand &) = delete;
    RcExEntityExpand &operator=(const RcExEntityExpand &) = delete;

    RtStatus SetEntity(RtEntity *parent);
    RtEntity *BeginExpansion(RtEntityMask mask, uint32_t type, uint32_t flags);
    RtEntity *GetNextExpandedEntity();
    uint32_t NumChildren(RtEntityMask mask);

private:
    RtStatus Reset();

    RtEntity *m_entity = nullptr;
    RtEntityRef *m_list = nullptr;
    RtEntityRef *m_cursor = nullptr;
    int m_first = 0;
};

#endif
