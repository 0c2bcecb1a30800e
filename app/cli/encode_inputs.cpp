/*
 * Sorts the encoder's input names into at most one picture input and one sound input. Each is
 * judged by its extension or, failing that, by whether its first bytes spell the YUV4MPEG2
 * signature. A source that cannot be read again is opened during that check, and the open stream
 * is handed on in the result so the peeked bytes are not lost. The file also derives a default
 * output name from the inputs, and writes a demo y4m/wav pair into a per-run temporary folder that
 * is deleted on failure and on destruction.
 */
#include "app/cli/encode_inputs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <unistd.h>

#include "app/cli/command.h"
#include "app/output_safety.h"
#include "config/model/mpeg_config.h"
#include "config/model/mpeg_tables.h"
#include "source/demo_source.h"
#include "source/source_stream.h"
#include "stream/file_stream.h"
#include "stream/temp_file.h"
#include "stream/large_stream.h"

namespace quillset {

namespace {

// Only the text side is lowered, so tail must be given in lower case; "CLIP.Y4M" then matches
// ".y4m".
bool EndsWith(const std::string& text, const std::string& tail) {
    if (text.size() < tail.size())
        return false;
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i])) != tail[i])
            return false;
    return true;
}

// An input: pictures or sound, and the stream opened on it when it can be read only once.
struct TInput {
    bool Pictures = false;
    std::unique_ptr<TLargeStream> Stream;
};

// By the name or, failing that, the first bytes. A source read once is opened here and looked at
// without losing them.
TInput ClassifyInput(const std::string& fileName) {
    TInput input;
    // A known extension decides without touching the file, so no stream is opened for it.
    if (EndsWith(fileName, ".y4m") || EndsWith(fileName, ".wav")) {
        input.Pictures = EndsWith(fileName, ".y4m");
        return input;
    }
    // Nine bytes is the length of "YUV4MPEG2"; a shorter read can never compare equal.
    char head[9] = {};
    size_t got = 0;
    // A re-readable file is peeked through its own ifstream that closes at the end of the block,
    // so nothing stays open.
    if (CanReadSourceAgain(fileName)) {
        std::ifstream in(fileName, std::ios::binary);
        in.read(head, sizeof head);
        got = static_cast<size_t>(in.gcount());
    } else {
        input.Stream = OpenSourceStream(fileName);
        // A negative count from Read is treated as nothing read. The stream is then rewound so its
        // consumer still sees the header.
        got = static_cast<size_t>(std::max(input.Stream->Read(head, sizeof head), 0));
        input.Stream->Seek(0, soFromBeginning);
    }
    // Anything that does not match, an empty file included, counts as sound.
    input.Pictures = std::string(head, got) == "YUV4MPEG2";
    return input;
}

// Standard input and process substitutions ("/dev/fd/63") give no name to put an output next to.
bool NamesAFile(const std::string& name) {
    return !name.empty() && name != "-" && !name.starts_with("/dev/") && !name.starts_with("/proc/");
}

} // namespace

TEncodeInputs SortInputs(const std::vector<std::string>& names) {
    TEncodeInputs inputs;
    for (const std::string& name : names) {
        TInput input = ClassifyInput(name);
        // The slot of the chosen kind is checked before it is written, so a second input of that
        // kind throws instead of replacing the first.
        std::string& file = input.Pictures ? inputs.VideoFile : inputs.AudioFile;
        if (!file.empty())
            throw EUsageError("more than one " + std::string(input.Pictures ? "picture" : "sound") + " input: \"" +
                              file + "\" and \"" + name + "\"");
        file = name;
        if (input.Pictures)
            inputs.VideoStream = std::move(input.Stream);
        else
            inputs.AudioStream = std::move(input.Stream);
    }
    return inputs;
}

std::string DefaultOutputName(const TEncodeInputs& inputs, bool demo) {
    // The picture input is preferred; the sound input supplies the name only when the picture one
    // names no file.
    std::string source = NamesAFile(inputs.VideoFile) ? inputs.VideoFile : inputs.AudioFile;
    if (!NamesAFile(source))
        return demo ? "quillset-demo" : "quillset";
    // Next to the input, with its name.
    const size_t slash = source.find_last_of('/');
    const size_t dot = source.find_last_of('.');
    // The dot must follow the last slash and cannot start the base name: "clip.y4m" gives "clip",
    // while "/a/.hidden" and "dir.x/clip" stay as they are.
    if (dot != std::string::npos && (slash == std::string::npos ? dot > 0 : dot > slash + 1))
        source.erase(dot);
    return source;
}

TDemoFiles::TDemoFiles(const TMPEGConfig& config, int seconds) {
    TDemoFormat format;
    format.Width = config.Video.Width;
    format.Height = config.Video.Height;
    const double rate = GetFrameRateValue(config.Video.FrameRate);
    if (rate <= 0)
        throw Exception("The template has no picture rate for the demo source.");
    // NTSC rates are whole multiples of 1000/1001.
    const double ntsc = rate * 1.001;
    // 29.97 gives ntsc ≈ 29.99997, which is close to 30, and 29.97 is not whole, so the rate
    // becomes 30000/1001. A rate of 25 is whole and becomes 25000/1000.
    if (std::abs(ntsc - std::round(ntsc)) < 0.01 && std::abs(rate - std::round(rate)) > 0.01) {
        format.RateNumerator = static_cast<int32_t>(std::lround(ntsc)) * 1000;
        format.RateDenominator = 1001;
    } else {
        format.RateNumerator = static_cast<int32_t>(std::lround(rate * 1000));
        format.RateDenominator = 1000;
    }
    // Rounded to whole frames: 10 seconds at 29.97 gives 299.7, stored as 300.
    format.Frames = static_cast<int32_t>(std::lround(seconds * rate));
    format.SamplingFrequency = 48000;
    // On any failure the files named so far are unlinked and the error is rethrown; Folder is
    // released by member destruction.
    try {
        Folder = std::make_unique<TRunTempFolder>();
        const std::string folder = Folder->GetPath();
        VideoFile = MakeTempFileName(folder, "quillset-demo", "y4m");
        {
            TLargeFileStream pictures(VideoFile, 0, fmCreate);
            WriteDemoPictures(pictures, format);
        }
        AudioFile = MakeTempFileName(folder, "quillset-demo", "wav");
        TLargeFileStream sound(AudioFile, 0, fmCreate);
        WriteDemoSound(sound, format);
    } catch (...) {
        Remove();
        throw;
    }
}

// The files are unlinked before the folder is released.
TDemoFiles::~TDemoFiles() {
    Remove();
    Folder.reset();
}

void TDemoFiles::Remove() {
    // Names still empty are skipped, so a half-built object removes only what it created. Failures
    // of unlink are ignored.
    for (const std::string* name : {&VideoFile, &AudioFile})
        if (!name->empty())
            ::unlink(name->c_str());
}

} // namespace quillset
