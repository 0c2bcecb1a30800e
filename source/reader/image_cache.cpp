/*
 * Keeps decoded pictures in a list ordered by last use and guarded by Lock. Take finds or reuses
 * an item, moves it to the front and counts a holder. TImageCacheRef gives the item back through
 * Unlock when it is reset, reassigned or destroyed.
 */
#include "source/reader/image_cache.h"

#include <algorithm>
#include <cassert>

namespace quillset {

TImageCacheRef& TImageCacheRef::operator=(TImageCacheRef&& other) noexcept {
    if (this != &other) {
        // The old item is unlocked before the other's is taken over; the self-check keeps it from
        // unlocking the item it would keep.
        Reset();
        Cache = other.Cache;
        Item = other.Item;
        other.Cache = nullptr;
        other.Item = nullptr;
    }
    return *this;
}

void TImageCacheRef::Reset() {
    if (Item != nullptr)
        Cache->Unlock(*Item);
    Cache = nullptr;
    Item = nullptr;
}

TImageCache::TImageCache(int32_t capacity) : Capacity(std::max(capacity, 1)) {}

TImageCacheRef TImageCache::Lookup(int64_t key) { return Take(key, false); }

TImageCacheRef TImageCache::GetScratch() { return Take(0, true); }

TImageCacheRef TImageCache::Take(int64_t key, bool isPrivate) {
    std::lock_guard guard(Lock);
    auto found = Items.end();
    if (!isPrivate)
        found = std::find_if(Items.begin(), Items.end(),
                             [key](const auto& item) { return !item->Private && item->Key == key; });
    if (found == Items.end()) {
        // Below capacity a new item is made; at capacity the search goes from the back for an item
        // nobody holds.
        if (static_cast<int32_t>(Items.size()) >= Capacity) {
            // The least recently used item nobody holds.
            for (auto it = Items.end(); it != Items.begin();) {
                --it;
                if ((*it)->UseCount == 0) {
                    found = it;
                    break;
                }
            }
        }
        // When every item is held a new one is added, so the list may grow past Capacity.
        if (found == Items.end())
            found = Items.insert(Items.end(), std::make_unique<TImageCacheItem>());
        TImageCacheItem& item = **found;
        item.Key = key;
        item.Private = isPrivate;
        item.NeedsLoad = true;
    }
    // Items are held by pointer in list nodes, so splice keeps the addresses held by refs valid.
    Items.splice(Items.begin(), Items, found);
    TImageCacheItem& item = *Items.front();
    ++item.UseCount;
    // Items made while all were held go again once they are free.
    for (auto it = Items.end(); static_cast<int32_t>(Items.size()) > Capacity && it != Items.begin();) {
        --it;
        if ((*it)->UseCount == 0)
            it = Items.erase(it);
    }
    return TImageCacheRef(*this, item);
}

void TImageCache::Unlock(TImageCacheItem& item) {
    std::lock_guard guard(Lock);
    assert(item.UseCount > 0);
    --item.UseCount;
}

void TImageCache::Clear() {
    std::lock_guard guard(Lock);
    for (auto it = Items.begin(); it != Items.end();) {
        if ((*it)->UseCount == 0) {
            it = Items.erase(it);
        } else {
            // Held: never found by its key again.
            (*it)->Private = true;
            ++it;
        }
    }
}

int32_t TImageCache::GetItemCount() {
    std::lock_guard guard(Lock);
    return static_cast<int32_t>(Items.size());
}

} // namespace quillset
