/*
 * Builds test jobs and byte strings. FillEveryProperty walks an object's published properties
 * through its class information, giving each a value derived from a seed and its position, and
 * recurses into sub-objects and into one new item of each collection. FillUnpublished then fills
 * thumbnails and identifiers. MakeFullJob uses both to build a job of two tracks, and ProjectBytes
 * and ProjectText give its binary and text project streams.
 */
#include "config/job/tests/job_test_util.h"

#include "config/job/encode_job_file.h"
#include "config/persist/text_to_binary.h"
#include "config/tests/stream_bytes.h"
#include "stream/memory_stream.h"

namespace quillset::testing {

namespace {

// Dispatches on the dynamic type; objects other than bitmaps and identifiers are left as they are.
void FillUnpublished(TPersistent& object, int seed) {
    if (auto* bitmap = dynamic_cast<TBitmap*>(&object)) {
        // With seed 2 the bitmap is 7 by 3; each pixel byte is derived from the seed and the
        // pixel's position.
        bitmap->SetSize(5 + seed % 3, 3); // odd widths: the rows of the stored form are padded
        for (int32_t y = 0; y < bitmap->Height(); ++y)
            for (int32_t x = 0; x < bitmap->Pitch(); ++x)
                bitmap->Row(y)[x] = static_cast<uint8_t>(seed * 31 + y * 7 + x);
    } else if (auto* identifier = dynamic_cast<TVFS_FileAccessIdentifier*>(&object)) {
        for (size_t i = 0; i < identifier->FileSystemGUID.Bytes.size(); ++i)
            identifier->FileSystemGUID.Bytes[i] = static_cast<uint8_t>(seed + 17 * i + 1);
        // With seed 2 this is 42 bytes of value 2, the first of which is then set to 0.
        identifier->InternalData.assign(static_cast<size_t>(40 + seed), static_cast<uint8_t>(seed));
        identifier->InternalData.front() = 0; // a zero byte inside the block
    }
}

} // namespace

void FillEveryProperty(TPersistent& object, int seed) {
    int index = 0;
    object.GetClassInfo().ForEachProperty([&](const TPropertyInfo& p) {
        // Kept small, so that -70000 × value still fits a 32-bit property.
        const int value = static_cast<int>((int64_t{seed} * 101 + ++index) % 30000);
        switch (p.Kind) {
        case TPropertyKind::Integer:
            p.SetOrdinal(object, p.DefaultOrdinal + (index % 2 == 0 ? value : -70000 * value));
            break;
        case TPropertyKind::Int64:
            p.SetOrdinal(object, p.DefaultOrdinal + (int64_t{1} << 40) * value);
            break;
        case TPropertyKind::Boolean:
            // Booleans are flipped from their default.
            p.SetOrdinal(object, p.DefaultOrdinal == 0 ? 1 : 0);
            break;
        case TPropertyKind::Enumeration:
            // Steps the default forward by 1 to 3 names, wrapping around: with default 0, four
            // names and value 102, 102 % 3 = 0 gives 1.
            p.SetOrdinal(object, (p.DefaultOrdinal + 1 + value % 3) % static_cast<int64_t>(p.EnumType->Names.size()));
            break;
        case TPropertyKind::Float:
            // Values a double holds exactly, and 0 where the default is not 0.
            p.SetFloat(object, p.DefaultFloat != 0.0 && value % 2 == 0 ? 0.0 : p.DefaultFloat - value * 0.375);
            break;
        case TPropertyKind::String:
            // A long string (past the 255 bytes of a short one) now and then.
            p.SetString(object, std::string(p.Name) + " \xC3\xA9 '" + std::to_string(value) + "'" +
                                    std::string(index % 5 == 0 ? 300 : 0, 'L'));
            break;
        case TPropertyKind::Object:
            // Sub-objects are filled with the property's value as their seed, so each gets
            // different values.
            FillEveryProperty(p.GetObject(object), value);
            break;
        case TPropertyKind::Collection:
            // One new item is added to each collection and filled, so the job's track list gets
            // its first track here.
            FillEveryProperty(static_cast<TCollection&>(p.GetObject(object)).AddItem(), value);
            break;
        }
    });
    // Unpublished state is filled after the published properties.
    FillUnpublished(object, seed);
}

void MakeFullJob(TMPEGEncodeJob& job) {
    job.ResetDefaults();
    FillEveryProperty(job, 1);
    // The second track uses seed 2, and its identifier is then set to a native path containing a
    // space.
    FillEveryProperty(job.SourceList.Add(), 2);
    job.SourceList[1].SourceFileAccessIdentifier.SetNativePath("/media/clips/second track.avi");
}

std::string ProjectBytes(const TMPEGEncodeJob& job) {
    TLargeMemoryStream stream;
    SaveMPEGEncodeJobToStream(stream, job);
    return BytesOf(stream);
}

std::string ProjectText(const std::string& projectBytes) {
    auto input = StreamOf(projectBytes);
    TLargeMemoryStream text;
    // Converts the whole project stream, header included, into its text form.
    ObjectBinaryToText(*input, text);
    return BytesOf(text);
}

} // namespace quillset::testing
