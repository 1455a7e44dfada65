// pager.cpp - the paged byte store of the binary archive form: pager header,
// page records in the direct or the indexed (zlib-compressed) layout, the
// most-recently-used page cache and the lazily built page index.
//
// Everything read from a file is checked before use: the header length, the
// page-size exponent, record lengths, used-byte counts and next-page links
// (which must name the following page or the end, so a hostile file cannot
// make the reader loop).
#include <cstring>
#include <zlib.h>

#include "quarn/risysrandom.h"
#include "rismaio/smaint.h"

namespace {
// Link value of the last page in a chain. Read stops here with endFlag set instead of asking for
// another page.
constexpr RtNat32 END_PAGE = 0xFFFFFFFFu;
constexpr RtNat32 MAX_EXPONENT = 24; // largest page-size exponent accepted from a file
constexpr RtNat32 CACHE_BYTES = 5242880u;
} // namespace

// Drops cached pages without writing them, so dirty pages are lost unless Flush or Reset ran
// first.
RcPager::~RcPager() {
    while (head) {
        RcPagerPage *p = head;
        Unlink(p);
        FreePage(p);
    }
    RiDeallocate(index);
}

void RcPager::Unlink(RcPagerPage *p) {
    if (p->prev) p->prev->nextLink = p->nextLink;
    else head = p->nextLink;
    if (p->nextLink) p->nextLink->prev = p->prev;
    else tail = p->prev;
    p->prev = p->nextLink = nullptr;
    --cacheCount;
    // The page may be freed right after this, and Write must not keep appending through a stale
    // pointer.
    if (writePage == p) writePage = nullptr;
}

void RcPager::PushHead(RcPagerPage *p) {
    p->prev = nullptr;
    p->nextLink = head;
    if (head) head->prev = p;
    head = p;
    if (!tail) tail = p;
    ++cacheCount;
}

// The page must already be unlinked. The data goes first because its pointer lives in the record.
void RcPager::FreePage(RcPagerPage *p) {
    if (!p) return;
    RiDeallocate(p->data);
    RiDeallocate(p);
}

RtStatus RcPager::Setup(RtNat32 flags, RtNat32 e) {
    RtStatus s = 0;
    version = 0x07040300u;
    RtData v;
    memset(&v, 0, sizeof v);
    // A nonzero answer from RiControlGet selects the newer header form, just as a value above
    // 0x07030300 does.
    formatFlag = (RiControlGet(0x950002u, &v) != 0 || v.u.n32 > 0x07030300u) ? 1 : 0;
    // Caps new pages at 1 << 21 = 2097152 bytes, below the exponent of 24 that ReadHeader still
    // accepts.
    if (e > 21) e = 21;
    exponent = (RtNat8)e;
    pageFlags = (RtNat8)flags;
    pageSize = 1u << e;
    if (pageSize < 128) {
        pageSize = 128;
        s |= 0x20000000u;
    }
    indexOn = (flags & 2) ? 1 : 0;
    indexFlagWord = indexOn ? 1 : 0;
    reserved = 0xFFFFFFFFu;
    indexCount = 0;
    if (indexOn && !indexCapacity) s |= IndexReserve(64);
    return s;
}

RtStatus RcPager::IndexReserve(RtNat32 entries) {
    if (entries <= indexCapacity) return 0;
    // Capacity doubles from 64, so asking for 65 entries gives 128. Past 0x7FFFFFFF doubling would
    // wrap to 0 and the loop would not end, so the request itself is taken.
    RtNat32 want = indexCapacity ? indexCapacity : 64;
    while (want < entries) want = want > 0x7FFFFFFFu ? entries : want * 2;
    uint64_t *grown = (uint64_t *)RiReallocate(index, sizeof(uint64_t) * (size_t)want);
    if (!grown) return RI_ERR_NO_MEMORY;
    index = grown;
    indexCapacity = want;
    return 0;
}

// The fields are gathered in memory first because their total length must precede them in the
// file. ReadHeader takes them in the same order, so the two must change together.
RtStatus RcPager::WriteHeader() {
    RcGrowBuffer b(256, 256);
    RtStatus s = 0;
    if (formatFlag) {
        // A zero in the version's place marks the longer form, in which the version and the format
        // flag follow.
        s |= smaPutN32(&b, 0);
        s |= smaPutN32(&b, version);
        s |= smaPutN32(&b, 1);
    } else {
        s |= smaPutN32(&b, version);
    }
    s |= smaPutN8(&b, exponent);
    s |= smaPutN8(&b, pageFlags);
    if (pageFlags & 2) s |= smaPutN32(&b, indexFlagWord);
    s |= smaPutN32(&b, reserved);
    if (s) return s;
    headerLength = b.size;
    RtNat8 word[4];
    smaStoreN32(word, headerLength);
    s |= source->Write(word, 4);
    s |= source->Write(b.data, b.size);
    return s;
}

RtStatus RcPager::ReadHeader() {
    RtNat32 h;
    // Here the length comes from peekedLength. Reading a length word as well would consume header
    // bytes.
    if (source->shortMagic) {
        h = source->peekedLength;
    } else {
        RtNat8 word[4];
        if (source->Read(word, 4)) return 2;
        h = smaLoadN32(word);
    }
    if (h == 0 || h > SMA_MAX_HEADER_BYTES) return smaBadField("pager header length", h);
    RtNat8 *bytes = (RtNat8 *)RiAllocate(h);
    if (!bytes) return RI_ERR_NO_MEMORY;
    if (source->Read(bytes, h)) {
        RiDeallocate(bytes);
        return 2;
    }
    headerLength = h;
    RcGrowBuffer b(0, 0);
    b.Lend(bytes, h);
    RtStatus s = 0;
    RtNat32 first = 0;
    if (smaGetN32(&b, &first)) return 2; // the buffer frees the bytes
    if (first) {
        version = first;
        formatFlag = 0;
    } else {
        if (smaGetN32(&b, &version) || smaGetN32(&b, &formatFlag)) return 2;
        if (formatFlag > 1) return 0x102;
    }
    RtNat8 e, f;
    if (smaGetN8(&b, &e) || smaGetN8(&b, &f)) return 2;
    // Must come before the shift below, since shifting a 32-bit value by 32 or more is undefined.
    if (e > MAX_EXPONENT) return smaBadField("page-size exponent", e);
    exponent = e;
    pageFlags = f;
    pageSize = 1u << e;
    if (pageSize < 128) s |= 0x20000000u;
    indexOn = (f & 2) ? 1 : 0;
    if (indexOn && smaGetN32(&b, &indexFlagWord)) return 2;
    if (smaGetN32(&b, &reserved)) return 2;
    // The header holds no record positions. The index starts empty and PositionRecord fills it as
    // records are reached.
    if (indexOn) {
        s |= IndexReserve(64);
        indexCount = 0;
    }
    return s;
}

// Record positions count from storeBase. Between page operations filePage names the record the
// file stands at, and -1 means unknown, which forces a seek. With seek zero the file must already
// be at offset.
RtStatus RcPager::SetStoreBase(uint64_t offset, RtInt32 seek) {
    storeBase = offset;
    RtStatus s = 0;
    if (seek) s = source->Seek(offset);
    // Both callers leave the file standing at the base.
    filePage = s ? -1 : 0;
    return s;
}

// Puts the file at the start of page record n (direct layout) for reading or writing.
RtStatus RcPager::SeekFile(RtNat32 n, RtInt32 reading) {
    // The 8 extra bytes are the next and used words. With 1024-byte pages a record takes 1032
    // bytes, so record 3 starts 3096 bytes after storeBase.
    uint64_t recordSize = (uint64_t)pageSize + 8;
    if (filePage == (int64_t)n) return 0;
    RtStatus s;
    if (reading && filePage >= 0 && (int64_t)n > filePage) {
        uint64_t skip = ((uint64_t)n - (uint64_t)filePage) * recordSize;
        s = 0;
        while (skip && !s) {
            // The skip can exceed the 32-bit count Read takes: 300 records of 16777224 bytes are
            // 5033167200 bytes, read here as four full chunks and a remainder.
            RtNat32 k = skip > 0x40000000u ? 0x40000000u : (RtNat32)skip;
            s = source->Read(nullptr, k);
            skip -= k;
        }
    } else {
        s = source->Seek(storeBase + (uint64_t)n * recordSize);
    }
    if (s) {
        filePage = -1;
        return s;
    }
    filePage = n;
    return 0;
}

// Indexed layout: puts the file at the second word of record n (reading), or at
// the start of record n (writing, which only ever appends the next record).
RtStatus RcPager::PositionRecord(RtNat32 n, RtInt32 reading) {
    // Longest record accepted. Incompressible data grows a little under zlib, so there is room for
    // 2% and 24 bytes: 65536-byte pages allow 66870.
    uint64_t maxLength = 24 + (uint64_t)pageSize + pageSize / 50;
    // index[k - 1] is the end of record k - 1 relative to storeBase, and so the start of record k.
    // Records of 100 and 80 bytes give entries 100 and 180.
    auto endOf = [&](RtNat32 k) -> uint64_t { return k == 0 ? 0 : index[k - 1]; };
    RtStatus s = 0;
    if (!reading) {
        if (n != indexCount) return RI_ERR_BAD_ARG;
        if (filePage != (int64_t)n) s = source->Seek(storeBase + endOf(n));
        if (s) filePage = -1;
        else filePage = n;
        return s;
    }
    if (n < indexCount) {
        if (filePage == (int64_t)n)
            s = source->Read(nullptr, 4);
        else
            s = source->Seek(storeBase + endOf(n) + 4);
        if (s) filePage = -1;
        else filePage = n;
        return s;
    }
    // Discover records up to n, reading their lengths.
    if (filePage != (int64_t)indexCount) {
        s = source->Seek(storeBase + endOf(indexCount));
        if (s) {
            filePage = -1;
            return s;
        }
        filePage = indexCount;
    }
    // Each pass indexes one record and skips its body unless it is the one wanted. From an empty
    // index, n = 2 reads three length words and skips two bodies.
    for (;;) {
        RtNat8 word[4];
        s = source->Read(word, 4);
        if (s) break;
        RtNat32 length = smaLoadN32(word);
        // Three header words make 12 bytes the minimum. A smaller length would wrap the
        // subtractions here and in GetPage.
        if (length < 12 || length > maxLength) {
            s = smaBadField("page record length", length);
            break;
        }
        s = IndexReserve(indexCount + 1);
        if (s) break;
        index[indexCount] = endOf(indexCount) + length;
        ++indexCount;
        // The file now stands just after the length word, the same place the branch for known
        // records leaves it.
        if (indexCount - 1 == n) {
            filePage = n;
            return 0;
        }
        s = source->Read(nullptr, length - 4);
        if (s) break;
        filePage = indexCount;
    }
    // Only failures get here. Entries already indexed stay, but the file position is no longer
    // known.
    filePage = -1;
    return s;
}

// Returns a cached page, a fresh one when create is set, or one loaded from the file, and null on
// failure. It may evict and free the tail page, so page pointers from earlier calls may no longer
// be valid.
RcPagerPage *RcPager::GetPage(RtNat32 n, RtInt32 create) {
    for (RcPagerPage *p = head; p; p = p->nextLink)
        if (p->number == n) {
            if (p != head) {
                Unlink(p);
                PushHead(p);
            }
            return p;
        }
    // 65536-byte pages give a limit of 80 + 1 = 81. The added one still allows a page when
    // pageSize exceeds the whole budget.
    if (cacheCount >= CACHE_BYTES / pageSize + 1 && tail) {
        RcPagerPage *victim = tail;
        if (FlushPage(victim)) return nullptr;
    }
    RcPagerPage *p = (RcPagerPage *)RiAllocate(sizeof(RcPagerPage));
    if (!p) return nullptr;
    memset(p, 0, sizeof *p);
    p->data = (RtNat8 *)RiAllocate(pageSize);
    if (!p->data) {
        RiDeallocate(p);
        return nullptr;
    }
    p->number = n;
    p->next = END_PAGE;
    if (create) {
        // The whole page is later written, including bytes past used, so the buffer must be filled
        // now.
        if (indexOn) {
            memset(p->data, 0, pageSize);
        } else {
            for (RtNat32 i = 0; i + 4 <= pageSize; i += 4) {
                RtInt32 r = RiRandomInt32();
                memcpy(p->data + i, &r, 4);
            }
        }
        PushHead(p);
        return p;
    }
    // Both calls leave the file at the next and used words, because PositionRecord has already
    // passed the length word.
    RtStatus s = indexOn ? PositionRecord(n, 1) : SeekFile(n, 1);
    RtNat8 words[8];
    if (!s) s = source->Read(words, 8);
    if (!s) {
        p->next = smaLoadN32(words);
        p->used = smaLoadN32(words + 4);
        // Read copies up to used bytes out of data, so a larger count would run past the buffer.
        if (p->used > pageSize) s = smaBadField("page used bytes", p->used);
        else if (p->next != END_PAGE && p->next != n + 1) s = smaBadField("next page", p->next);
    }
    if (!s && !indexOn) {
        s = source->Read(p->data, pageSize);
    } else if (!s) {
        // Packed size is the record length less its 12-byte head. Index entries 100 and 180 give
        // 180 - 100 - 12 = 68 for page 1.
        uint64_t length = index[n] - (n ? index[n - 1] : 0) - 12;
        RtNat8 *packed = (RtNat8 *)RiAllocate(length ? (size_t)length : 1);
        if (!packed) {
            s = RI_ERR_NO_MEMORY;
        } else {
            s = source->Read(packed, (RtNat32)length);
            if (!s) {
                // The data may expand to less than a page, and the rest then reads as zeros.
                memset(p->data, 0, pageSize);
                uLongf out = pageSize;
                if (uncompress(p->data, &out, packed, (uLong)length) != Z_OK) {
                    s = smaBadData("page expansion");
                    filePage = -1;
                }
            }
            RiDeallocate(packed);
        }
    }
    if (s) {
        filePage = -1;
        FreePage(p);
        return nullptr;
    }
    // The whole record has been consumed, so loading the following page needs no seek.
    filePage = (int64_t)n + 1;
    PushHead(p);
    return p;
}

// Writes the page if dirty, then unlinks and frees it, so the pointer is dead after success. On
// failure the page stays cached and dirty.
RtStatus RcPager::FlushPage(RcPagerPage *page) {
    RtStatus s = 0;
    if (page->dirty) {
        s = indexOn ? PositionRecord(page->number, 0) : SeekFile(page->number, 0);
        if (s) return s;
        RtNat8 words[12];
        if (indexOn) {
            uLongf packedLength = 12 + (uLongf)(pageSize * 1.02);
            RtNat8 *packed = (RtNat8 *)RiAllocate(packedLength);
            if (!packed) return 2;
            if (compress(packed, &packedLength, page->data, pageSize) != Z_OK) {
                RiDeallocate(packed);
                return 2;
            }
            RtNat32 length = (RtNat32)packedLength + 12;
            // Reserved before writing, so that a record already in the file cannot lack room for
            // its index entry.
            s = IndexReserve(page->number + 1);
            if (s) {
                RiDeallocate(packed);
                return s;
            }
            smaStoreN32(words, length);
            smaStoreN32(words + 4, page->next);
            smaStoreN32(words + 8, page->used);
            s |= source->Write(words, 12);
            if (!s) s |= source->Write(packed, (RtNat32)packedLength);
            RiDeallocate(packed);
            if (!s) {
                index[page->number] = (page->number ? index[page->number - 1] : 0) + length;
                indexCount = page->number + 1;
            }
        } else {
            smaStoreN32(words, page->next);
            smaStoreN32(words + 4, page->used);
            s |= source->Write(words, 8);
            if (!s) s |= source->Write(page->data, pageSize);
        }
        if (s) {
            filePage = -1;
            return s;
        }
        filePage = (int64_t)page->number + 1;
        page->dirty = 0;
    }
    Unlink(page);
    FreePage(page);
    return s;
}

// Reads on from the head page, so SeekPage must come first. A null buffer skips bytes. When data
// runs out it returns 2, with the bytes before that already copied.
RtStatus RcPager::Read(void *buffer, RtNat32 count) {
    RcPagerPage *p = head;
    if (!p) return 2;
    RtNat8 *out = (RtNat8 *)buffer;
    while (count) {
        RtNat32 avail = p->used > p->readPosition ? p->used - p->readPosition : 0;
        RtNat32 k = count < avail ? count : avail;
        if (k) {
            if (out) {
                memcpy(out, p->data + p->readPosition, k);
                out += k;
            }
            p->readPosition += k;
            count -= k;
        }
        if (!count) break;
        if (p->next == END_PAGE) {
            endFlag = 1;
            return 2;
        }
        // The loaded page becomes the head, which is where the next Read call resumes.
        p = GetPage(p->next, 0);
        if (!p) return 2;
        p->readPosition = 0;
    }
    return 0;
}

// Appends from page 0 on, flushing pages as they fill. With 1024-byte pages, 2500 bytes fill pages
// 0 and 1 and leave 452 in page 2.
RtStatus RcPager::Write(const void *bytes, RtNat32 count) {
    if (!writePage) {
        writePage = GetPage(0, 1);
        if (!writePage) return RI_ERR_NO_MEMORY;
    }
    const RtNat8 *in = (const RtNat8 *)bytes;
    while (count) {
        RcPagerPage *p = writePage;
        RtNat32 room = pageSize - p->used;
        RtNat32 k = count < room ? count : room;
        if (k) {
            if (in) {
                memcpy(p->data + p->used, in, k);
                in += k;
            }
            p->used += k;
            p->dirty = 1;
            count -= k;
        }
        // A page filled exactly stays cached with END_PAGE as its link, since it may be the last.
        // The next Write finds no room and links it on.
        if (!count) break;
        RtNat32 number = p->number;
        // Set before the flush because the link is part of the record. The number was copied
        // because FlushPage frees the page.
        p->next = number + 1;
        if (FlushPage(p)) return 2;
        writePage = GetPage(number + 1, 1);
        if (!writePage) return RI_ERR_NO_MEMORY;
    }
    return 0;
}

RtStatus RcPager::SeekPage(RtNat32 n) {
    RcPagerPage *p = GetPage(n, 0);
    if (!p) {
        endFlag = 1;
        return 2;
    }
    p->readPosition = 0;
    endFlag = 0;
    return 0;
}

// Empties the cache, which also clears writePage, so a later Write starts again at page 0.
RtStatus RcPager::Flush() {
    RtStatus s = 0;
    // The cache is ordered most recent first; writing pages go in page order.
    while (tail) {
        RtStatus r = FlushPage(tail);
        if (r) {
            // A page that cannot be written is dropped so that the loop ends.
            RcPagerPage *p = tail;
            if (p) {
                Unlink(p);
                FreePage(p);
            }
        }
        s |= r;
    }
    return s;
}

RtStatus RcPager::Reset() {
    // Must run before the index is freed, since writing indexed pages needs the earlier record
    // ends.
    RtStatus s = Flush();
    RiDeallocate(index);
    index = nullptr;
    indexCapacity = indexCount = 0;
    filePage = -1;
    endFlag = 0;
    writePage = nullptr;
    return s;
}
