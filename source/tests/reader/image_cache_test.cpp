// The picture cache: most recently used first, held items never reused, scratch items never
// found, and clearing while pictures are held.
#include <gtest/gtest.h>

#include "source/reader/image_cache.h"

namespace quillset {
namespace {

// Looks key up, marks it loaded and lets it go; true when it was already loaded.
bool Touch(TImageCache& cache, int64_t key) {
    TImageCacheRef item = cache.Lookup(key);
    const bool hit = !item->NeedsLoad;
    item->NeedsLoad = false;
    return hit;
}

TEST(ImageCacheTest, KeepsTheMostRecentlyUsedPictures) {
    TImageCache cache(3);
    for (int64_t key : {1, 2, 3})
        EXPECT_FALSE(Touch(cache, key));
    EXPECT_TRUE(Touch(cache, 1)); // 1 is now the most recent; 2 the least
    EXPECT_FALSE(Touch(cache, 4));
    EXPECT_FALSE(Touch(cache, 2));
    EXPECT_TRUE(Touch(cache, 1));
    EXPECT_TRUE(Touch(cache, 4));
    EXPECT_EQ(cache.GetItemCount(), 3);
    EXPECT_EQ(TImageCache(0).GetCapacity(), 1);
}

TEST(ImageCacheTest, HeldPicturesAreNeverReusedAndTheCacheShrinksBackWhenTheyGo) {
    TImageCache cache(2);
    {
        TImageCacheRef a = cache.Lookup(1), b = cache.Lookup(2);
        a->NeedsLoad = b->NeedsLoad = false;
        TImageCacheRef c = cache.Lookup(3); // every item held: one more
        EXPECT_TRUE(c->NeedsLoad);
        EXPECT_EQ(cache.GetItemCount(), 3);
        EXPECT_FALSE(a->NeedsLoad);
        EXPECT_EQ(a->Key, 1);
        // The same picture twice is the same item.
        TImageCacheRef again = cache.Lookup(1);
        EXPECT_EQ(&*again, &*a);
        EXPECT_EQ(a->UseCount, 2);
    }
    Touch(cache, 4);
    EXPECT_EQ(cache.GetItemCount(), 2);
}

TEST(ImageCacheTest, ScratchItemsAreNeverFoundByKey) {
    TImageCache cache(4);
    TImageCacheRef scratch = cache.GetScratch();
    scratch->NeedsLoad = false;
    EXPECT_TRUE(scratch->Private);
    TImageCacheRef item = cache.Lookup(scratch->Key);
    EXPECT_NE(&*item, &*scratch);
    EXPECT_TRUE(item->NeedsLoad);
}

TEST(ImageCacheTest, ClearForgetsPicturesButLeavesHeldOnesToTheirHolders) {
    TImageCache cache(2);
    Touch(cache, 1);
    TImageCacheRef held = cache.Lookup(2);
    held->Bitmap.SetSize(2, 2);
    held->NeedsLoad = false;
    cache.Clear();
    EXPECT_EQ(cache.GetItemCount(), 1);
    EXPECT_EQ(held->Bitmap.Width(), 2); // still the holder's
    EXPECT_FALSE(Touch(cache, 1));
    EXPECT_FALSE(Touch(cache, 2)); // not found again: a new load
    held.Reset();
    EXPECT_EQ(cache.GetItemCount(), 2);
}

} // namespace
} // namespace quillset
