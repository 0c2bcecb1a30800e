/*
 * Runs "quillset encode". It parses the arguments by hand, sorts the inputs into a picture source
 * and a sound source, loads a built-in template or a .mcf file, and applies each --set to it. With
 * --demo it writes generated pictures and sound to temporary files in the template's format and
 * encodes those instead. A TEncodeRun then encodes, reporting progress to a TProgressDisplay on
 * the error stream unless --quiet is given. Meanwhile a guard turns the first Ctrl-C into a
 * request to finish the streams. Usage faults print the usage text and return ExitUsage, other
 * exceptions leave the function, and a stopped run returns 130.
 */
#include "app/encode_command.h"

#include <charconv>
#include <cmath>
#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <unistd.h>

#include "app/command_line.h"
#include "app/config_override.h"
#include "app/encode_run.h"
#include "app/output_planning.h"
#include "app/progress_display.h"
#include "app/templates_command.h"
#include "config/model/config_file.h"
#include "config/model/config_list.h"
#include "config/model/mpeg_tables.h"
#include "source/demo_source.h"
#include "source/source_stream.h"
#include "source/wave_audio_source.h"
#include "stream/file_stream.h"
#include "stream/temp_file.h"

namespace quillset {

namespace {

// Returned when the user stopped the encode. It is the shell's usual status for a process ended by
// SIGINT (128 + 2).
constexpr int kExitStopped = 130;

struct TEncodeArguments {
    std::string TemplateName;
    std::vector<std::string> Settings;
    std::string OutputName;
    std::string LogFileName;
    std::string VideoFile;
    std::string AudioFile;
    std::shared_ptr<TLargeStream> VideoStream; // set for sources read once
    std::unique_ptr<TLargeStream> AudioStream;
    bool WaveFile = false;
    bool Quiet = false;
    bool DVDVideo = false;
    bool Demo = false;
    int DemoSeconds = 10;
    // -1 until --threads is given; ParseThreads allows only 0 to 2.
    int Threads = -1;
    bool MotionCache = true;
};

// A type of its own, so RunEncodeCommand catches only faults in the arguments and prints the usage
// with them. Other Exceptions pass on.
class EUsage : public Exception {
public:
    using Exception::Exception;
};

// Lowers only the text's characters, so tail must be in lower case. "Clip.Y4M" ends with ".y4m",
// but no text ends with ".Y4M".
bool EndsWith(const std::string& text, const std::string& tail) {
    if (text.size() < tail.size())
        return false;
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i])) != tail[i])
            return false;
    return true;
}

// One input of the command line: pictures or sound, and the stream opened on it when it can be
// read only once (a pipe, a process substitution, standard input).
struct TInput {
    std::string FileName;
    bool Pictures = false;
    std::unique_ptr<TLargeStream> Stream;
};

// Whether an input is pictures or sound, by its name or, failing that, its first bytes. A source
// read once is opened here and looked at without losing them.
TInput ClassifyInput(const std::string& fileName) {
    TInput input;
    input.FileName = fileName;
    if (EndsWith(fileName, ".y4m") || EndsWith(fileName, ".wav")) {
        input.Pictures = EndsWith(fileName, ".y4m");
        return input;
    }
    // Nine bytes, the length of "YUV4MPEG2". A shorter or different start counts as sound.
    char head[9] = {};
    size_t got = 0;
    if (CanReadSourceAgain(fileName)) {
        std::ifstream in(fileName, std::ios::binary);
        in.read(head, sizeof head);
        got = static_cast<size_t>(in.gcount());
    } else {
        // A source that can be read only once is opened here and kept in the input. Its position
        // goes back to 0 so the encoder later reads the bytes looked at.
        input.Stream = OpenSourceStream(fileName);
        // A negative count from a failed read is taken as 0 bytes.
        got = static_cast<size_t>(std::max(input.Stream->Read(head, sizeof head), 0));
        input.Stream->Seek(0, soFromBeginning);
    }
    input.Pictures = std::string(head, got) == "YUV4MPEG2";
    return input;
}

int ParseDemoSeconds(const std::string& text) {
    int seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || seconds < 1 || seconds > 3600)
        throw EUsage("--demo=SECONDS takes a whole number of seconds from 1 to 3600");
    return seconds;
}

int ParseThreads(const std::string& text) {
    int threads = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), threads);
    if (error != std::errc() || end != text.data() + text.size() || threads < 0 || threads > 2)
        throw EUsage("--threads takes 0 (no threads), 1 or 2 (analysis workers)");
    return threads;
}

TEncodeArguments ParseArguments(const std::vector<std::string>& args) {
    TEncodeArguments parsed;
    std::vector<std::string> inputs;
    // Returns the argument after option i and moves i onto it, so the loop skips the value. An
    // option at the end of the list is a usage fault.
    auto value = [&](size_t& i) -> const std::string& {
        if (i + 1 >= args.size())
            throw EUsage(args[i] + " needs a value");
        return args[++i];
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-t" || a == "--template")
            parsed.TemplateName = value(i);
        else if (a == "--set")
            parsed.Settings.push_back(value(i));
        else if (a == "-o" || a == "--output")
            parsed.OutputName = value(i);
        else if (a == "--log")
            parsed.LogFileName = value(i);
        else if (a == "--wave")
            parsed.WaveFile = true;
        else if (a == "-q" || a == "--quiet")
            parsed.Quiet = true;
        else if (a == "--threads")
            parsed.Threads = ParseThreads(value(i));
        else if (a == "--dvd-video")
            parsed.DVDVideo = true;
        else if (a == "--no-motion-cache")
            parsed.MotionCache = false;
        else if (a == "--demo")
            parsed.Demo = true;
        else if (a.starts_with("--demo=")) {
            parsed.Demo = true;
            parsed.DemoSeconds = ParseDemoSeconds(a.substr(7));
        }
        else if (a.size() > 1 && a[0] == '-')
            throw EUsage("unknown option \"" + a + "\"");
        else
            inputs.push_back(a);
    }
    // Inputs may come in any order. Each goes to the picture or sound slot by its kind, and a
    // second input of the same kind is refused.
    for (const std::string& name : inputs) {
        TInput input = ClassifyInput(name);
        std::string& file = input.Pictures ? parsed.VideoFile : parsed.AudioFile;
        if (!file.empty())
            throw EUsage("more than one picture or sound input: \"" + name + "\"");
        file = name;
        if (input.Pictures)
            parsed.VideoStream = std::move(input.Stream);
        else
            parsed.AudioStream = std::move(input.Stream);
    }
    // The template is required; --demo excludes inputs; without --demo at least one input is
    // needed.
    if (parsed.TemplateName.empty())
        throw EUsage("choose a template with -t (see \"quillset templates\")");
    if (parsed.Demo && !(parsed.VideoFile.empty() && parsed.AudioFile.empty()))
        throw EUsage("--demo encodes the built-in demo source: give no inputs with it");
    if (!parsed.Demo && parsed.VideoFile.empty() && parsed.AudioFile.empty())
        throw EUsage("give a picture source (.y4m) and/or a sound source (.wav), or --demo");
    return parsed;
}

// A built-in template by name, or a configuration file (".mcf") by path.
void LoadTemplate(const std::string& name, TMPEGConfig& config) {
    // A name ending in ".mcf" is read as a file only when it can be read. Otherwise it is looked
    // up as a template name, so a missing file gets the unknown-template message.
    if (EndsWith(name, ".mcf") && access(name.c_str(), R_OK) == 0) {
        LoadMPEGConfigFromFile(name, config);
        return;
    }
    TMPEGConfigList list;
    LoadOfferedTemplates(list);
    const int index = FindTemplate(list, name);
    // FindTemplate gives a negative index when no template fits.
    if (index < 0)
        throw Exception("Unknown template \"" + name + "\" (\"quillset templates\" lists them).");
    config.Assign(list[index].MPEGConfig);
}

std::string DefaultOutputName(const TEncodeArguments& args) {
    // The picture input names the output unless there is none or it is standard input ("-"). For
    // example, "-" with "/rec/talk.wav" gives "/rec/talk".
    std::string source = args.VideoFile.empty() || args.VideoFile == "-" ? args.AudioFile : args.VideoFile;
    if (source.empty())
        return args.Demo ? "quillset-demo" : "quillset";
    // Next to the input, with its name.
    const size_t slash = source.find_last_of('/');
    const size_t dot = source.find_last_of('.');
    // Only a dot in the last path part, and not as its first character, starts an extension.
    // "/a.b/clip.y4m" gives "/a.b/clip", while "/a.b/clip" and "/a/.hidden" stay as they are.
    if (dot != std::string::npos && (slash == std::string::npos ? dot > 0 : dot > slash + 1))
        source.erase(dot);
    return source;
}

// The built-in demo source in temporary files, in the template's picture size and rate; removed
// again when the encode ends.
class TDemoFiles {
public:
    // The picture size and rate come from the template after its --set changes, so the demo
    // matches the encode; the sound is at 48 kHz.
    TDemoFiles(const TMPEGConfig& config, int seconds) {
        TDemoFormat format;
        format.Width = config.Video.Width;
        format.Height = config.Video.Height;
        const double rate = GetFrameRateValue(config.Video.FrameRate);
        if (rate <= 0)
            throw Exception("The template has no picture rate for the demo source.");
        // NTSC rates are whole multiples of 1000/1001.
        const double ntsc = rate * 1.001;
        // For 29.97, 29.97 × 1.001 ≈ 30.00 is whole while 29.97 is not, so the rate is 30000/1001.
        // For 25, 25.025 is not whole, so the rate is 25000/1000.
        if (std::abs(ntsc - std::round(ntsc)) < 0.01 && std::abs(rate - std::round(rate)) > 0.01) {
            format.RateNumerator = static_cast<int32_t>(std::lround(ntsc)) * 1000;
            format.RateDenominator = 1001;
        } else {
            format.RateNumerator = static_cast<int32_t>(std::lround(rate * 1000));
            format.RateDenominator = 1000;
        }
        // The frame count is the rounded product; 10 s at 29.97 give lround(299.7) = 300.
        format.Frames = static_cast<int32_t>(std::lround(seconds * rate));
        format.SamplingFrequency = 48000;
        try {
            const std::string folder = GetSystemTempFolder();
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
    ~TDemoFiles() { Remove(); }
    TDemoFiles(const TDemoFiles&) = delete;
    TDemoFiles& operator=(const TDemoFiles&) = delete;

    std::string VideoFile;
    std::string AudioFile;

private:
    // A name is set only once a temporary name was made, so an empty one is skipped.
    void Remove() {
        for (const std::string* name : {&VideoFile, &AudioFile})
            if (!name->empty())
                ::unlink(name->c_str());
    }
};

extern "C" void StopOnInterrupt(int) {
    TEncodeRun::RequestAbort();
    // Only write is called, as the handler may run in the middle of any call. sizeof text - 1
    // leaves out the terminating NUL, and (void)! discards write's result.
    static const char text[] = "\nStopping: the streams are being finished (press Ctrl-C again to stop at once)\n";
    (void)!write(STDERR_FILENO, text, sizeof text - 1);
}

// Ctrl-C once finishes the streams; the handler resets itself, so a second Ctrl-C ends at once.
class TInterruptGuard {
public:
    TInterruptGuard() {
        // A stop requested in an earlier run is cleared before the handler goes in, so this run
        // does not stop at once.
        TEncodeRun::ClearAbort();
        struct sigaction action{};
        action.sa_handler = StopOnInterrupt;
        // SA_RESETHAND restores the default action after the first Ctrl-C, so a second one ends
        // the process. SA_RESTART resumes system calls the signal interrupted.
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &Previous);
    }
    // Puts back the earlier handler when the scope ends, whether the encode returns or throws.
    ~TInterruptGuard() { sigaction(SIGINT, &Previous, nullptr); }

private:
    struct sigaction Previous{};
};

void PrintSummary(const TEncodeSummary& summary, std::ostream& out) {
    for (const std::string& note : summary.Notes)
        out << "Note: " << note << "\n";
    for (const auto& file : summary.Files) {
        // The file's average rate in kbit/s, bytes × 8 / seconds / 1000. For example, 1,500,000
        // bytes over 10 s give 1200, and a length of 0 gives 0.
        const double rate = summary.Seconds > 0 ? static_cast<double>(file.Size) * 8 / summary.Seconds / 1000 : 0;
        out << FormatText("%s  %lld bytes  %.0f kbit/s\n", file.FileName.c_str(), static_cast<long long>(file.Size),
                          rate);
    }
    out << FormatText("%lld frames, %s", static_cast<long long>(summary.Frames),
                      FormatDuration(summary.Seconds).c_str());
    if (summary.VBVErrors > 0)
        out << FormatText(", %d VBV errors", summary.VBVErrors);
    out << (summary.Aborted ? ", stopped by the user\n" : "\n");
}

} // namespace

std::string EncodeUsageText() {
    return "  quillset encode -t TEMPLATE [options] [PICTURES.y4m | -] [SOUND.wav]\n"
           "      encode with a built-in template (or a .mcf configuration file)\n"
           "      -o NAME           output name (default: the first input's, next to it); extensions are added\n"
           "      --set PATH=VALUE  change a setting, e.g. --set Video.CBR_BitRate=6000000\n"
           "      --dvd-video       write an MPEG-2 program stream in the DVD-Video form (navigation packs),\n"
           "                        as DVD authoring tools such as dvdauthor read it (DVD templates)\n"
           "      --demo[=SECONDS]  encode the built-in demo source (test picture and tone, 10 s unless given)\n"
           "      --threads N       video encoder threads: 0 none, 1 or 2 analysis workers (default: 2 when\n"
           "                        the machine has more than one processor); the output is the same\n"
           "      --no-motion-cache two-pass VBR: search motion again in the final pass instead of keeping\n"
           "                        the analysis pass's in a temporary file (same output, slower)\n"
           "      --wave            also write the sound as a WAVE file\n"
           "      --log FILE        write the encoders' log\n"
           "      --quiet           no progress display\n";
}

int RunEncodeCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    TEncodeArguments parsed;
    // Only usage faults are caught here; an unknown template or a bad --set throws on to the
    // caller.
    try {
        parsed = ParseArguments(args);
    } catch (const EUsage& error) {
        err << "quillset encode: " << error.what() << "\n\nUsage:\n" << EncodeUsageText();
        return ExitUsage;
    }
    TMPEGConfig config;
    LoadTemplate(parsed.TemplateName, config);
    // Settings are applied in the order given, after the template is loaded.
    for (const std::string& setting : parsed.Settings)
        ApplyConfigSetting(config, setting);

    std::optional<TDemoFiles> demo;
    // The demo is made after the --set changes, so it takes the changed size and rate. Its files
    // then fill the input names.
    if (parsed.Demo) {
        demo.emplace(config, parsed.DemoSeconds);
        parsed.VideoFile = demo->VideoFile;
        parsed.AudioFile = demo->AudioFile;
    }
    std::unique_ptr<TWaveAudioSource> audio;
    // A read-once sound source takes over the stream opened while classifying, while a file is
    // opened by name.
    if (parsed.AudioStream)
        audio = std::make_unique<TWaveAudioSource>(parsed.AudioFile, std::move(parsed.AudioStream));
    else if (!parsed.AudioFile.empty())
        audio = std::make_unique<TWaveAudioSource>(parsed.AudioFile);
    TVideoInput video{parsed.VideoFile, parsed.VideoStream};

    TEncodeRunOptions options;
    options.OutputName = parsed.OutputName.empty() ? DefaultOutputName(parsed) : parsed.OutputName;
    options.WaveFile = parsed.WaveFile;
    options.LogFileName = parsed.LogFileName;
    options.DVDVideo = parsed.DVDVideo;
    options.Threads = parsed.Threads;
    options.MotionCache = parsed.MotionCache;
    TEncodeRun run(config, options);
    // The second argument is whether standard error is a terminal, which chooses the display's
    // form.
    TProgressDisplay display(err, isatty(STDERR_FILENO) != 0);
    if (!parsed.Quiet)
        run.OnProgress = [&display](const TEncodeProgress& progress) { display.Update(progress); };

    TEncodeSummary summary;
    {
        // The guard covers only the run, so a Ctrl-C while the summary prints acts as it did
        // before.
        TInterruptGuard guard;
        try {
            // With no picture input the run gets nullptr; audio.get() is null when there is no
            // sound.
            summary = run.Run(parsed.VideoFile.empty() ? nullptr : &video, audio.get());
        } catch (...) {
            // Finish is called on both paths, here before the exception goes on.
            display.Finish();
            throw;
        }
    }
    display.Finish();
    if (!parsed.Quiet)
        PrintSummary(summary, out);
    // Returns 130 when the user stopped the encode, otherwise success. The summary is printed in
    // both cases unless --quiet is given.
    return summary.Aborted ? kExitStopped : ExitSuccess;
}

} // namespace quillset
