// A small cache of decoded pictures keyed by picture number, most recently used first. Callers
// hold items locked while they use them; only unlocked items are reused for other pictures.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "config/job/bitmap.h"

namespace quillset {

class TImageCache;

struct TImageCacheItem {
    TBitmap Bitmap;
    // True until the picture of Key has been read into Bitmap.
    bool NeedsLoad = true;
    int64_t Key = 0;
    // An anonymous scratch picture, never found by key.
    bool Private = false;
    int32_t UseCount = 0;
};

// A locked item that unlocks itself when it goes.
class TImageCacheRef {
public:
    TImageCacheRef() = default;
    TImageCacheRef(TImageCache& cache, TImageCacheItem& item) : Cache(&cache), Item(&item) {}
    TImageCacheRef(TImageCacheRef&& other) noexcept : Cache(other.Cache), Item(other.Item) {
        other.Cache = nullptr;
        other.Item = nullptr;
    }
    TImageCacheRef& operator=(TImageCacheRef&& other) noexcept;
    ~TImageCacheRef() { Reset(); }

    explicit operator bool() const { return Item != nullptr; }
    TImageCacheItem* operator->() const { return Item; }
    TImageCacheItem& operator*() const { return *Item; }
    // The item's picture when it is loaded, else nullptr.
    const TBitmap* Loaded() const { return Item != nullptr && !Item->NeedsLoad ? &Item->Bitmap : nullptr; }
    void Reset();

private:
    TImageCache* Cache = nullptr;
    TImageCacheItem* Item = nullptr;
};

class TImageCache {
public:
    // capacity: items kept (at least 1). More are made while every item is locked.
    explicit TImageCache(int32_t capacity);
    TImageCache(const TImageCache&) = delete;
    TImageCache& operator=(const TImageCache&) = delete;

    // The item of key, locked and moved to the front; a new or reused one has NeedsLoad set.
    TImageCacheRef Lookup(int64_t key);
    // A locked private item (its picture is whatever it held before).
    TImageCacheRef GetScratch();
    void Unlock(TImageCacheItem& item);
    // Forgets every picture. Items still locked stay with their holders and are reused once
    // unlocked.
    void Clear();

    int32_t GetCapacity() const { return Capacity; }
    int32_t GetItemCount();

private:
    TImageCacheRef Take(int64_t key, bool isPrivate);

    int32_t Capacity;
    std::mutex Lock;
    std::list<std::unique_ptr<TImageCacheItem>> Items; // most recently used first
};

} // namespace quillset
