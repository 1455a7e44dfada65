/*
 * rcexregistry.h - the application-data handler that keeps the framework's
 * window layouts in the registry from one run of the host to the next: the
 * main window's placement and, per container window, its placement and the
 * text form of its split history, under an application key and a global
 * key (both relative to a top key the host chooses).
 *
 * Registry tree, with A the application key name and G the global one:
 *   A\Main Window                          "x" "y" "width" "height" "minx"
 *                                          "miny" "maxx" "maxy" "showcmd"
 *                                          (numbers)
 *   A\Containers\<id>                      "Container Split" (text)
 *   A\Containers\<id>\Container Window Placement   the nine numbers
 *   G                                      made by the global write pass
 *
 * A host installs one with RcApplication::SetApplicationDataHandler; the
 * top key is the host's and is never closed here. User-interface thread
 * only.
 */
#ifndef QUARN_RCEXREGISTRY_H
#define QUARN_RCEXREGISTRY_H

#include <cstdint>

#include "quarn/ribase.h"
#include "quarnfw/rfappdata.h"
#include "quarnfw/rfvalues.h"
#include "quarnwin.h"

/* The data of one remembered container: its application-data id, flags
 * (bit 0: the history is valid and owned here; bit 1: the placement is
 * valid), its split history and its window placement. */
class RC_API RcAppDataContainerDataChunk {
public:
    RC_KERNEL_ALLOCATION
    RcAppDataContainerDataChunk() = default;   // id 0, no flags, empty placement
    // A copy owns a copy of an owned history, so that each chunk frees its own.
    RcAppDataContainerDataChunk(const RcAppDataContainerDataChunk &other);
    RcAppDataContainerDataChunk &operator=(const RcAppDataContainerDataChunk &other);
    ~RcAppDataContainerDataChunk();

    int IsHistoryValid() const { return (flags & 1) != 0; }
    void SetHistoryValid() { flags |= 1; }
    int IsWinPlacementValid() const { return (flags & 2) != 0; }
    void SetWinPlacementValid() { flags |= 2; }
    // With bit 0 set: frees the history and forgets it; otherwise nothing.
    void DeleteHistory();

    uint32_t containerId = 0;
    int32_t flags = 0;
    RcContainerHistory *history = nullptr;
    RcWindowPlacement placement;
};

class RC_API RcExRegistryAppData : public RcApplicationData {
public:
    RC_KERNEL_ALLOCATION
    RcExRegistryAppData(WnHKey topKey, RcString appKeyName, RcString globalKeyName);
    // The cached histories are owned by the handler: it is not copied.
    RcExRegistryAppData(const RcExRegistryAppData &) = delete;
    RcExRegistryAppData &operator=(const RcExRegistryAppData &) = delete;
    ~RcExRegistryAppData() override;

    const char *GetAppKeyName() override;
    const char *GetGlobalKeyName() override;
    // Delete the key (subKey, index, name) under the application (global)
    // key with everything below it; always 0.
    RtStatus DeleteData(const char *subKey, int32_t index, const char *name) override;
    RtStatus DeleteGlobalData(const char *subKey, int32_t index, const char *name) override;
    // Opens (creating) the application key, or the global one, for a write
    // pass; 0x40000002 when it cannot. EndWriteData closes it; 0.
    RtStatus BeginWriteData(int global) override;
    RtStatus EndWriteData(int global) override;
    // Creates the key (subKey, index) and stores nothing; 0x40000002.
    RtStatus WriteGenericData(const RtData *data, const char *subKey, int32_t index, const char *name,
                              int global) override;
    // The nine placement numbers under the key (subKey, index, name); the
    // OR of the write statuses, 0x40000002 when the key cannot be made.
    RtStatus WriteWindowData(const RcWindowPlacement *placement, const char *subKey, int32_t index,
                             const char *name) override;
    // Reads the nine numbers, storing them until the first that fails; the
    // OR of the read statuses (0 only when all nine were read).
    RtStatus ReadWindowData(RcWindowPlacement *placement, const char *subKey, int32_t index,
                            const char *name) override;
    // The history's text form as the text value name under (subKey, index).
    RtStatus WriteContainerHistory(RcContainerHistory *history, const char *subKey, int32_t index,
                                   const char *name) override;
    // The history rebuilt from that text (the caller owns it), or null.
    RcContainerHistory *ReadContainerHistory(const char *subKey, int32_t index, const char *name) override;

    virtual WnHKey GetTopHKey();

    // The key path: the application (global) key name, then "\" subKey when
    // subKey is given, "\" index when it is 0 or more, "\" name when given.
    RcString GetKeyFromInput(const char *subKey, int index, const char *name, int global);
    // The key at path under parent, created for writing (create non-zero)
    // or opened for reading; null on failure.
    WnHKey CreateAndOpenKey(WnHKey parent, RcString path, int create);
    // A 32-bit integer as a number value, a text as a text value; 2 for any
    // other type or a failed write, else 0.
    RtStatus SetValue(WnHKey key, RcString name, const RtData *value);
    // A number value as a 32-bit integer, a text value as a text (valid
    // until the next read); 2 for a missing value or another type, else 0.
    RtStatus GetValue(WnHKey key, RcString name, RtData *out);
    // Closes the key; 0.
    RtStatus CloseKey(WnHKey key);
    // Deletes parent\subKey with every key below it; a registry error code
    // (0 on success, 1010 for a null or empty subKey).
    int32_t RegDeleteKeyRecursive(WnHKey parent, const char *subKey);

private:
    WnHKey m_topKey = nullptr;
    WnHKey m_writeKey = nullptr;
    RcString m_appKeyName;
    RcString m_globalKeyName;
};

#endif
