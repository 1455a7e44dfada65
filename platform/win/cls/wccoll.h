// Collections with the classic interfaces over standard containers.
//
// Arrays (WcPtrArray, WcStringArray, WcDWordArray) are indexed from 0; an
// index outside the array is reported on stderr and never touches memory
// outside it: GetAt answers the empty element, SetAt and RemoveAt do
// nothing, ElementAt and operator[] answer a scratch element. InsertAt
// beyond the end grows the array (new elements empty), as SetAtGrow does.
//
// Lists (WcPtrList, WcObList) and maps (WcMapPtrToPtr, WcMapStringToPtr,
// WcMapWordToPtr) are walked with an opaque WcPosition: null ends a walk.
// GetNext and GetNextAssoc answer the element at the position and move the
// position on first, so the element just answered may be removed during
// the walk. A position that is not one of the collection's live elements
// is reported and treated as the end (null). A map holds one value per key:
// SetAt on a present key replaces its value. Maps walk in no set order.
#ifndef QUARN_PLATFORM_WIN_CLS_WCCOLL_H
#define QUARN_PLATFORM_WIN_CLS_WCCOLL_H

#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "wcobject.h"
#include "wcstring.h"

typedef struct WcPositionTag *WcPosition;

// Reports a collection misuse (an index or position outside it) on stderr.
WC_API void WcCollectionMisuse(const char *collection, const char *what, long long index, long long size);

namespace wc {

template <class T>
class ArrayOf : public WcObject {
public:
    int GetSize() const { return (int)m_data.size(); }
    int GetCount() const { return (int)m_data.size(); }
    int GetUpperBound() const { return (int)m_data.size() - 1; }
    bool IsEmpty() const { return m_data.empty(); }
    // newSize < 0 is reported and ignored; growBy is a hint the standard
    // container does not need.
    void SetSize(int newSize, int growBy = -1) {
        (void)growBy;
        if (newSize < 0) {
            WcCollectionMisuse(name(), "SetSize", newSize, GetSize());
            return;
        }
        m_data.resize((size_t)newSize);
    }
    T GetAt(int index) const { return inside(index, "GetAt") ? m_data[(size_t)index] : T(); }
    void SetAt(int index, const T &value) {
        if (inside(index, "SetAt")) m_data[(size_t)index] = value;
    }
    void SetAtGrow(int index, const T &value) {
        if (index < 0) {
            WcCollectionMisuse(name(), "SetAtGrow", index, GetSize());
            return;
        }
        if ((size_t)index >= m_data.size()) m_data.resize((size_t)index + 1);
        m_data[(size_t)index] = value;
    }
    T &ElementAt(int index) {
        if (inside(index, "ElementAt")) return m_data[(size_t)index];
        m_scratch = T();
        return m_scratch;
    }
    T &operator[](int index) { return ElementAt(index); }
    T operator[](int index) const { return GetAt(index); }
    int Add(const T &value) {
        m_data.push_back(value);
        return (int)m_data.size() - 1;
    }
    void InsertAt(int index, const T &value, int count = 1) {
        if (index < 0 || count < 0) {
            WcCollectionMisuse(name(), "InsertAt", index, GetSize());
            return;
        }
        if ((size_t)index > m_data.size()) m_data.resize((size_t)index);
        m_data.insert(m_data.begin() + index, (size_t)count, value);
    }
    // count is cut to the elements there are.
    void RemoveAt(int index, int count = 1) {
        if (!inside(index, "RemoveAt") || count < 0) return;
        size_t end = (size_t)index + (size_t)count;
        if (end > m_data.size()) end = m_data.size();
        m_data.erase(m_data.begin() + index, m_data.begin() + (std::ptrdiff_t)end);
    }
    void RemoveAll() { m_data.clear(); }
    void FreeExtra() { m_data.shrink_to_fit(); }
    T *GetData() { return m_data.empty() ? nullptr : m_data.data(); }

protected:
    virtual const char *name() const = 0;
    bool inside(int index, const char *what) const {
        if (index >= 0 && (size_t)index < m_data.size()) return true;
        WcCollectionMisuse(name(), what, index, GetSize());
        return false;
    }
    std::vector<T> m_data;
    T m_scratch{};
};

template <class T>
class ListOf : public WcObject {
    using Iter = typename std::list<T>::iterator;

public:
    int GetCount() const { return (int)m_list.size(); }
    int GetSize() const { return (int)m_list.size(); }
    bool IsEmpty() const { return m_list.empty(); }
    // The empty element on an empty list.
    T GetHead() const { return m_list.empty() ? missing("GetHead") : m_list.front(); }
    T GetTail() const { return m_list.empty() ? missing("GetTail") : m_list.back(); }
    WcPosition AddHead(const T &value) { return track(m_list.insert(m_list.begin(), value)); }
    WcPosition AddTail(const T &value) { return track(m_list.insert(m_list.end(), value)); }
    T RemoveHead() {
        if (m_list.empty()) return missing("RemoveHead");
        return take(m_list.begin());
    }
    T RemoveTail() {
        if (m_list.empty()) return missing("RemoveTail");
        return take(std::prev(m_list.end()));
    }
    void RemoveAll() {
        m_list.clear();
        m_nodes.clear();
    }
    WcPosition GetHeadPosition() const { return m_list.empty() ? nullptr : pos(m_list.begin()); }
    WcPosition GetTailPosition() const { return m_list.empty() ? nullptr : pos(std::prev(m_list.end())); }
    // The element at position, which moves to the next (null after the tail).
    T &GetNext(WcPosition &position) {
        Iter it;
        if (!find(position, "GetNext", it)) {
            position = nullptr;
            return scratch();
        }
        Iter next = std::next(it);
        position = next == m_list.end() ? nullptr : pos(next);
        return *it;
    }
    T &GetPrev(WcPosition &position) {
        Iter it;
        if (!find(position, "GetPrev", it)) {
            position = nullptr;
            return scratch();
        }
        position = it == m_list.begin() ? nullptr : pos(std::prev(it));
        return *it;
    }
    T &GetAt(WcPosition position) {
        Iter it;
        return find(position, "GetAt", it) ? *it : scratch();
    }
    void SetAt(WcPosition position, const T &value) {
        Iter it;
        if (find(position, "SetAt", it)) *it = value;
    }
    // Null position: at the head (InsertBefore) or the tail (InsertAfter).
    WcPosition InsertBefore(WcPosition position, const T &value) {
        if (!position) return AddHead(value);
        Iter it;
        if (!find(position, "InsertBefore", it)) return nullptr;
        return track(m_list.insert(it, value));
    }
    WcPosition InsertAfter(WcPosition position, const T &value) {
        if (!position) return AddTail(value);
        Iter it;
        if (!find(position, "InsertAfter", it)) return nullptr;
        return track(m_list.insert(std::next(it), value));
    }
    void RemoveAt(WcPosition position) {
        Iter it;
        if (find(position, "RemoveAt", it)) take(it);
    }
    // The first element equal to value after startAfter (null: from the head).
    WcPosition Find(const T &value, WcPosition startAfter = nullptr) const {
        auto it = m_list.begin();
        if (startAfter) {
            auto found = m_nodes.find(startAfter);
            if (found == m_nodes.end()) {
                WcCollectionMisuse(name(), "Find", -1, GetCount());
                return nullptr;
            }
            it = std::next(Iter(found->second));
        }
        for (; it != m_list.end(); ++it)
            if (*it == value) return pos(it);
        return nullptr;
    }
    // The position of the index-th element, null outside the list.
    WcPosition FindIndex(int index) const {
        if (index < 0 || index >= GetCount()) return nullptr;
        auto it = m_list.begin();
        std::advance(it, index);
        return pos(it);
    }

protected:
    virtual const char *name() const = 0;

private:
    static WcPosition pos(typename std::list<T>::const_iterator it) {
        return reinterpret_cast<WcPosition>(const_cast<T *>(&*it));
    }
    WcPosition track(Iter it) {
        m_nodes[pos(it)] = it;
        return pos(it);
    }
    T take(Iter it) {
        T value = *it;
        m_nodes.erase(pos(it));
        m_list.erase(it);
        return value;
    }
    bool find(WcPosition position, const char *what, Iter &it) {
        auto found = position ? m_nodes.find(position) : m_nodes.end();
        if (found == m_nodes.end()) {
            WcCollectionMisuse(name(), what, -1, GetCount());
            return false;
        }
        it = found->second;
        return true;
    }
    T missing(const char *what) const {
        WcCollectionMisuse(name(), what, 0, 0);
        return T();
    }
    T &scratch() {
        m_scratch = T();
        return m_scratch;
    }
    std::list<T> m_list;
    std::unordered_map<WcPosition, Iter> m_nodes;   // the live elements
    T m_scratch{};
};

// Key is the key as stored; the interface's keys convert to it.
template <class Key, class Value>
class MapOf : public WcObject {
    using Map = std::unordered_map<Key, Value>;

public:
    int GetCount() const { return (int)m_map.size(); }
    int GetSize() const { return (int)m_map.size(); }
    bool IsEmpty() const { return m_map.empty(); }
    void RemoveAll() {
        m_map.clear();
        m_live.clear();
    }
    WcPosition GetStartPosition() const { return m_map.empty() ? nullptr : pos(m_map.begin()); }

protected:
    virtual const char *name() const = 0;
    bool lookup(const Key &key, Value &value) const {
        auto it = m_map.find(key);
        if (it == m_map.end()) return false;
        value = it->second;
        return true;
    }
    Value &slot(const Key &key) {
        auto result = m_map.emplace(key, Value());
        if (result.second) m_live.insert(pos(result.first));
        return result.first->second;
    }
    bool remove(const Key &key) {
        auto it = m_map.find(key);
        if (it == m_map.end()) return false;
        m_live.erase(pos(it));
        m_map.erase(it);
        return true;
    }
    // The entry at position, which moves on; false (position null) for a
    // position that is no live entry.
    bool next(WcPosition &position, Key &key, Value &value) const {
        if (!position || !m_live.count(position)) {
            WcCollectionMisuse(name(), "GetNextAssoc", -1, GetCount());
            position = nullptr;
            return false;
        }
        auto *entry = reinterpret_cast<const typename Map::value_type *>(position);
        auto it = m_map.find(entry->first);
        key = it->first;
        value = it->second;
        ++it;
        position = it == m_map.end() ? nullptr : pos(it);
        return true;
    }

private:
    static WcPosition pos(typename Map::const_iterator it) {
        return reinterpret_cast<WcPosition>(const_cast<typename Map::value_type *>(&*it));
    }
    Map m_map;
    std::unordered_set<WcPosition> m_live;   // the entries' addresses
};

}   // namespace wc

class WC_API WcPtrArray : public wc::ArrayOf<void *> {
    WC_DECLARE_DYNAMIC(WcPtrArray)
protected:
    const char *name() const override { return "WcPtrArray"; }
};

class WC_API WcDWordArray : public wc::ArrayOf<uint32_t> {
    WC_DECLARE_DYNAMIC(WcDWordArray)
protected:
    const char *name() const override { return "WcDWordArray"; }
};

class WC_API WcStringArray : public wc::ArrayOf<WcString> {
    WC_DECLARE_DYNAMIC(WcStringArray)
public:
    int Add(const char *text) { return wc::ArrayOf<WcString>::Add(WcString(text)); }
    int Add(const WcString &text) { return wc::ArrayOf<WcString>::Add(text); }
protected:
    const char *name() const override { return "WcStringArray"; }
};

class WC_API WcPtrList : public wc::ListOf<void *> {
    WC_DECLARE_DYNAMIC(WcPtrList)
protected:
    const char *name() const override { return "WcPtrList"; }
};

// A list of objects it does not own.
class WC_API WcObList : public wc::ListOf<WcObject *> {
    WC_DECLARE_DYNAMIC(WcObList)
protected:
    const char *name() const override { return "WcObList"; }
};

class WC_API WcMapPtrToPtr : public wc::MapOf<void *, void *> {
    WC_DECLARE_DYNAMIC(WcMapPtrToPtr)
public:
    bool Lookup(void *key, void *&value) const { return lookup(key, value); }
    void SetAt(void *key, void *value) { slot(key) = value; }
    void *&operator[](void *key) { return slot(key); }
    bool RemoveKey(void *key) { return remove(key); }
    void GetNextAssoc(WcPosition &position, void *&key, void *&value) const { next(position, key, value); }
protected:
    const char *name() const override { return "WcMapPtrToPtr"; }
};

class WC_API WcMapWordToPtr : public wc::MapOf<uint16_t, void *> {
    WC_DECLARE_DYNAMIC(WcMapWordToPtr)
public:
    bool Lookup(uint16_t key, void *&value) const { return lookup(key, value); }
    void SetAt(uint16_t key, void *value) { slot(key) = value; }
    void *&operator[](uint16_t key) { return slot(key); }
    bool RemoveKey(uint16_t key) { return remove(key); }
    void GetNextAssoc(WcPosition &position, uint16_t &key, void *&value) const { next(position, key, value); }
protected:
    const char *name() const override { return "WcMapWordToPtr"; }
};

// Keys are compared with their case (a null key is the empty one).
class WC_API WcMapStringToPtr : public wc::MapOf<std::string, void *> {
    WC_DECLARE_DYNAMIC(WcMapStringToPtr)
public:
    bool Lookup(const char *key, void *&value) const { return lookup(key ? key : "", value); }
    void SetAt(const char *key, void *value) { slot(key ? key : "") = value; }
    void *&operator[](const char *key) { return slot(key ? key : ""); }
    bool RemoveKey(const char *key) { return remove(key ? key : ""); }
    void GetNextAssoc(WcPosition &position, WcString &key, void *&value) const {
        std::string k;
        key.Empty();
        if (next(position, k, value)) key = k.c_str();
    }
protected:
    const char *name() const override { return "WcMapStringToPtr"; }
};

#endif
