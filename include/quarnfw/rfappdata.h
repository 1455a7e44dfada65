/*
 * rfappdata.h - the application data handler: window layouts remembered
 * between runs (the main window's placement; each container's placement
 * and split history by container key; one global value). The handler keeps
 * them in memory and decides what is valid and must be written; where they
 * are stored is a derived class's choice through the virtual read, write
 * and delete operations, whose defaults store nothing (answering 2).
 */
#ifndef QUARN_RFAPPDATA_H
#define QUARN_RFAPPDATA_H

#include <cstdint>

#include "quarn/ribase.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfhistory.h"

class RC_API RcApplicationData {
public:
    RC_KERNEL_ALLOCATION
    RcApplicationData();
    RcApplicationData(const RcApplicationData &) = delete;
    RcApplicationData &operator=(const RcApplicationData &) = delete;
    virtual ~RcApplicationData();

    virtual const char *GetAppKeyName();
    virtual const char *GetGlobalKeyName();
    virtual RtStatus DeleteData(const char *key, int32_t index, const char *subKey);
    virtual RtStatus DeleteGlobalData(const char *key, int32_t index, const char *subKey);
    virtual RtStatus BeginWriteData(int global);
    virtual RtStatus EndWriteData(int global);
    virtual RtStatus WriteGenericData(const RtData *value, const char *key, int32_t index, const char *subKey, int global);
    virtual RtStatus ReadGenericData(RtData *value, const char *key, int32_t index, const char *subKey, int global);
    virtual RtStatus WriteWindowData(const RcWindowPlacement *placement, const char *key, int32_t index,
                                     const char *subKey);
    virtual RtStatus ReadWindowData(RcWindowPlacement *placement, const char *key, int32_t index, const char *subKey);
    virtual RtStatus WriteContainerHistory(RcContainerHistory *history, const char *key, int32_t index,
                                           const char *subKey);
    virtual RcContainerHistory *ReadContainerHistory(const char *key, int32_t index, const char *subKey);

    const char *GetSubKeyString(int index) const;   // "x" ... "showcmd"; null above 9
    int IsGlobalDataValid(int index) const;
    RtStatus SetGlobalDataValid(int index, int value);
    RtStatus DeleteGlobalDataKey(int index);
    int IsDataValid(int index) const;
    RtStatus SetDataValid(int index, int value);
    RtStatus DeleteDataKey(int index);
    RtStatus GetMainWindowPlacement(RcWindowPlacement *placement);
    RtStatus SetMainWindowPlacement(const RcWindowPlacement *placement);
    RtStatus AddContainerWindowPlacement(const RcWindowPlacement *placement, uint32_t key);
    RtStatus GetContainerWindowPlacement(RcWindowPlacement *placement, uint32_t key);
    // The handler owns the history from then on (a history held for the key
    // before is deleted).
    RtStatus AddContainerHistory(RcContainerHistory *history, uint32_t key);
    // The key's history, still the handler's; null when there is none.
    RcContainerHistory *GetContainerHistory(uint32_t key);
    RtStatus WriteValidData();
    RtStatus WriteValidGlobalData();

    RtData &GlobalValue() { return m_globalValue; }

    static constexpr int kMaxContainers = 99;

private:
    struct Record {
        uint32_t key = 0;
        uint32_t flags = 0;   // 1: a history is held, 2: a placement is held
        RcContainerHistory *history = nullptr;
        RcWindowPlacement placement;
    };
    Record *recordFor(uint32_t key, bool make, RtStatus *full);

    int m_globalValid = 0;
    RtData m_globalValue{};
    int m_dataValid[4] = {};
    Record m_records[100];
    int m_count = 0;
    RcWindowPlacement m_main;
};

#endif
