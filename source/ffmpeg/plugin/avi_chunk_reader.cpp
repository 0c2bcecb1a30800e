// Pictures of compressed AVI video by frame number: the chunks from the key frame at or before the
// frame through TAVIChunkDecoder, reading on without a restart while frames are asked for in order.
#include <algorithm>
#include <cstring>
#include <utility>

#include "source/ffmpeg/picture_decoders.h"
#include "source/ffmpeg/plugin/ffmpeg_readers.h"

namespace quillset {

namespace {

// Key frames a picture to show for an undecodable one is looked for before it.
constexpr int64_t kStandInSteps = 25;

// A picture the decoder gave, with the number of its chunk (-1: none).
struct THeldPicture {
    std::vector<uint8_t> Pixels;
    int64_t Frame = -1;
};

class TAVIChunkReader : public TVideoChunkDecoder {
public:
    TAVIChunkReader(std::unique_ptr<TAVIChunkDecoder> decoder, TVideoChunkSource& source)
        : Decoder(std::move(decoder)), Source(source), Pitch(Decoder->GetWidth() * 3) {
        const size_t bytes = static_cast<size_t>(Pitch) * static_cast<size_t>(Decoder->GetHeight());
        Held.Pixels.resize(bytes);
        Ahead.Pixels.resize(bytes);
    }

    // The picture a frame shows is its chunk's; a dropped frame (an empty chunk) and a chunk the
    // decoder passes over (damage) show the picture before them, also when that lies before the
    // frame's key frame.
    bool DecodeFrame(int64_t frame, uint8_t* bgr, int32_t pitch) override {
        if (frame < 0 || frame >= Source.GetFrameCount() || std::abs(int64_t{pitch}) < Pitch)
            return false;
        bool jump = frame != LastAsked + 1;
        LastAsked = frame;
        bool found = false;
        try {
            for (int64_t target = frame, steps = 0; !found && target >= 0 && steps < kStandInSteps; ++steps) {
                found = Advance(target, jump);
                target = Source.FindKeyFrame(target) - 1;
                jump = true;
            }
        } catch (const Exception&) {
            Next = -1; // the decoder's state is unknown: the next frame restarts
            throw;
        }
        if (!found)
            return false;
        for (int32_t row = 0; row < Decoder->GetHeight(); ++row)
            std::memcpy(bgr + int64_t{row} * pitch, Held.Pixels.data() + int64_t{row} * Pitch,
                        static_cast<size_t>(Pitch));
        return true;
    }

private:
    void Restart(int64_t key) {
        Decoder->Reset();
        Start = Next = key;
        Sent = -1;
        Drained = false;
        Held.Frame = Ahead.Frame = -1;
    }

    // Takes the pictures the decoder has ready, up to the first one after frame.
    void Collect(int64_t frame) {
        if (Ahead.Frame >= 0 && Ahead.Frame <= frame) {
            std::swap(Held, Ahead);
            Ahead.Frame = -1;
        }
        int64_t tag = -1;
        while (Ahead.Frame < 0 && Held.Frame != frame && Decoder->Receive(Ahead.Pixels.data(), Pitch, tag)) {
            Ahead.Frame = tag;
            if (tag <= frame) {
                std::swap(Held, Ahead);
                Ahead.Frame = -1;
            }
        }
    }

    // Makes Held the picture frame shows; false when there is none.
    bool Advance(int64_t frame, bool jump) {
        const int64_t key = Source.FindKeyFrame(frame);
        if (key < 0)
            return false;
        // Reading on is right while the frame is still ahead and no key frame lies between.
        const bool inStep = Next >= 0 && Start <= frame && Held.Frame <= frame && key <= Next &&
                            !(Drained && Next <= frame);
        if (!inStep)
            Restart(key);
        for (;;) {
            Collect(frame);
            if (Held.Frame == frame)
                return true;
            const bool allSent = Next > frame;
            // A later picture came, or every chunk up to the frame that was sent came out.
            if (allSent && (Ahead.Frame > frame || (Sent <= Held.Frame && Held.Frame >= 0)))
                return Held.Frame >= 0;
            if (!allSent || (!jump && Next < Source.GetFrameCount() && !Drained)) {
                if (!SendNext())
                    return false;
            } else if (!Drained) {
                // After a jump the frames behind this one are not wanted: the stream ends here, so
                // that the decoder gives what it holds without waiting for more chunks.
                Decoder->Drain();
                Drained = true;
            } else {
                return Held.Frame >= 0; // the chunks sent since gave nothing (damage)
            }
        }
    }

    bool SendNext() {
        bool keyFrame = false;
        if (!Source.ReadChunk(Next, Chunk, keyFrame)) {
            Next = -1;
            return false;
        }
        if (!Chunk.empty()) {
            Decoder->Send(Chunk.data(), Chunk.size(), Next);
            Sent = Next;
        }
        ++Next;
        return true;
    }

    std::unique_ptr<TAVIChunkDecoder> Decoder;
    TVideoChunkSource& Source;
    int32_t Pitch;
    THeldPicture Held;  // the picture of the frame asked for last (or of the frame before)
    THeldPicture Ahead; // a picture the decoder gave beyond it
    std::vector<uint8_t> Chunk;
    int64_t Start = -1; // the chunk decoding started at
    int64_t Next = -1;  // the next chunk to send, -1: restart
    int64_t Sent = -1; // the last chunk sent since the restart
    bool Drained = false;
    int64_t LastAsked = -1;
};

} // namespace

std::unique_ptr<TVideoChunkDecoder> MakeAVIChunkDecoder(const TVideoChunkFormat& format, TVideoChunkSource& source) {
    std::unique_ptr<TAVIChunkDecoder> decoder;
    try {
        decoder = std::make_unique<TAVIChunkDecoder>(format.FormatBlock.data(), format.FormatBlock.size(), 0);
    } catch (const EMovieError&) {
        return nullptr; // the AVI reader says which compression it cannot decode
    }
    if (decoder->GetReorders())
        return nullptr;
    return std::make_unique<TAVIChunkReader>(std::move(decoder), source);
}

} // namespace quillset
