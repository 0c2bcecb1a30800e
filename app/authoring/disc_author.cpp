/*
 * Turns the encoded streams into a disc by running the authoring tools and moving their results
 * into place. MakeDiscLayout groups the streams into titles with their chapter seconds, and
 * AuthoringOverhead estimates what the disc adds beyond its streams. AuthorDisc hands the work to
 * AuthorDVD or AuthorCD. Each of those has its tool write into a ".part" location through RunStep,
 * then swaps each result over the old one with PutInPlace, removing the ".part" folder whether the
 * step succeeded or failed.
 */
#include "app/authoring/disc_author.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/authoring/chapters.h"
#include "app/authoring/tool_runner.h"
#include "stream/atomic_file.h"

namespace quillset {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kSector = 2048;
constexpr int64_t kCDPayload = 2324; // a Video-CD stream sector (Mode 2 Form 2)

// Rounds up to whole sectors: 2049 bytes take 2 sectors of 2048.
int64_t Sectors(int64_t bytes, int64_t sector = kSector) { return (bytes + sector - 1) / sector; }

std::string Absolute(const std::string& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    // When the path cannot be made absolute, it is returned as given. The tools run in another
    // working folder, so relative paths would not resolve there.
    return error ? path : absolute.lexically_normal().string();
}

// The last lines of a tool's output, for a message.
std::string LastLines(const std::string& output, size_t count) {
    size_t end = output.size();
    // Trailing line breaks are skipped first, so an output ending in "\n" does not count an empty
    // last line. "a\nb\nc\n" with a count of 2 gives "b\nc".
    while (end > 0 && output[end - 1] == '\n')
        --end;
    size_t start = end;
    for (size_t lines = 0; start > 0 && lines < count; ) {
        --start;
        // At the count-th line break from the end, the start moves just past it. Running out of
        // text before that returns everything.
        if (output[start] == '\n' && ++lines == count) {
            ++start;
            break;
        }
    }
    return output.substr(start, end - start);
}

std::string CommandLineText(const std::vector<std::string>& arguments) {
    std::string text = "$";
    for (const std::string& argument : arguments) {
        // The text only goes to the log. Arguments holding a space, quote, backslash or dollar
        // sign are wrapped in double quotes.
        const bool quoted = argument.find_first_of(" \"'\\$") != std::string::npos;
        text.append(quoted ? " \"" : " ").append(argument).append(quoted ? "\"" : "");
    }
    return text;
}

// Runs one tool; a failure raises with the step's name and the tool's last lines.
void RunStep(const char* step, const std::vector<std::string>& arguments, const std::string& workFolder,
             const TAuthoringEvents& events) {
    if (events.Log)
        events.Log(CommandLineText(arguments));
    const TToolResult result = RunTool(arguments, workFolder);
    // A count of 100000 lines logs nearly the whole output, less its trailing line breaks.
    if (events.Log && !result.Output.empty())
        events.Log(LastLines(result.Output, 100000));
    if (result.Succeeded())
        return;
    // The reason is chosen in this order: the tool did not start, a signal ended it, or else its
    // exit status.
    std::string why = !result.Started       ? std::string("could not be run")
                      : result.Signal != 0  ? FormatText("was ended by signal %d", result.Signal)
                                            : FormatText("ended with exit status %d", result.ExitStatus);
    std::string message = FormatText("%s failed: %s %s.", step, arguments.front().c_str(), why.c_str());
    // Only the last six lines of the output go into the raised message.
    const std::string tail = LastLines(result.Output, 6);
    if (!tail.empty())
        message += "\r\r" + tail;
    throw EDiscAuthoringError(message);
}

void RemoveAll(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Moves the finished result over the old one: the old one goes only once the new one is there.
void PutInPlace(const fs::path& finished, const fs::path& final) {
    std::error_code missing;
    fs::path old = final;
    old += ".old";
    // A stale ".old" left from an earlier run is cleared, so the rename below can use that name.
    RemoveAll(old);
    // symlink_status makes a dangling link at final count as present, so it is moved aside as
    // well.
    const bool hadOld = fs::exists(fs::symlink_status(final, missing));
    std::error_code error;
    if (hadOld)
        fs::rename(final, old, error);
    if (!error)
        fs::rename(finished, final, error);
    // A failure of either rename ends up here. If the old result had been moved aside, it is
    // renamed back before raising.
    if (error) {
        if (hadOld)
            fs::rename(old, final, error);
        throw EDiscAuthoringError("\"" + final.string() + "\" could not be replaced: " + error.message() + ".");
    }
    RemoveAll(old);
}

void MakeFolder(const fs::path& folder) {
    // Removing the folder first means a leftover from an interrupted run starts out empty.
    RemoveAll(folder);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw EDiscAuthoringError("The folder \"" + folder.string() + "\" could not be made: " + error.message() + ".");
}

TAuthoredDisc AuthorDVD(const TDiscLayout& layout, const std::string& base, bool image,
                        const TAuthoringEvents& events) {
    TAuthoredDisc disc;
    const fs::path folder = base + ".dvd";
    fs::path part = folder;
    part += ".part";
    MakeFolder(part);
    // The kept project writes the disc's own folder; the run writes beside it until it succeeded.
    SaveFileAtomically(base + ".dvd.xml", DVDAuthorProject(layout, Absolute(folder.string())));
    const std::string runProject = (part / "dvdauthor.xml").string();
    // The run's project points dvdauthor at "disc" inside the ".part" folder, and PutInPlace below
    // moves that to "<base>.dvd".
    SaveFileAtomically(runProject, DVDAuthorProject(layout, Absolute((part / "disc").string())));
    if (events.Status)
        events.Status("Authoring DVD...");
    try {
        RunStep("Authoring the DVD", {"dvdauthor", "-x", runProject}, part.string(), events);
    } catch (...) {
        RemoveAll(part);
        throw;
    }
    try {
        PutInPlace(part / "disc", folder);
    } catch (...) {
        RemoveAll(part);
        throw;
    }
    RemoveAll(part);
    disc.Folder = folder.string();
    disc.Files.push_back(base + ".dvd.xml");
    // Without an image, the DVD folder and the kept project are the whole result. The new folder
    // is already in place before the image is made, so a failure making the image leaves it there.
    if (!image)
        return disc;

    if (events.Status)
        events.Status("Making the disc image...");
    const std::string iso = base + ".iso";
    const std::string isoPart = iso + ".part";
    std::vector<std::string> arguments;
    // genisoimage writes the UDF bridge DVD players read; xorriso writes ISO 9660 with the
    // folder as it is.
    if (!FindTool("genisoimage").empty())
        arguments = {"genisoimage", "-dvd-video", "-V", layout.VolumeLabel, "-o", isoPart, folder.string()};
    else
        arguments = {"xorriso", "-as", "mkisofs", "-V", layout.VolumeLabel, "-o", isoPart, folder.string()};
    try {
        // An empty working folder leaves the tool in the current folder, where isoPart and the
        // folder path are used as given.
        RunStep("Making the DVD image", arguments, {}, events);
    } catch (...) {
        RemoveAll(isoPart);
        throw;
    }
    PutInPlace(isoPart, iso);
    disc.Files.push_back(iso);
    return disc;
}

TAuthoredDisc AuthorCD(const TDiscLayout& layout, const std::string& base, const TAuthoringEvents& events) {
    TAuthoredDisc disc;
    // vcdxbuild runs inside the ".part" folder with bare .cue and .bin names, so its files land
    // there. The project path is made absolute so it can be found from that folder.
    const std::string name = fs::path(base).filename().string();
    fs::path part = base + ".vcd.part";
    MakeFolder(part);
    const std::string project = base + ".vcd.xml";
    SaveFileAtomically(project, VCDImagerProject(layout));
    if (events.Status)
        events.Status(FormatText("Authoring %s...", DiscKindName(layout.Kind)));
    try {
        RunStep(layout.Kind == TDiscKind::VideoCD ? "Authoring the Video-CD" : "Authoring the Super Video-CD",
                {"vcdxbuild", "--cue-file=" + name + ".cue", "--bin-file=" + name + ".bin", Absolute(project)},
                part.string(), events);
        // The two files are swapped one at a time, so a failure on the .cue leaves the new .bin
        // already in place.
        PutInPlace(part / (name + ".bin"), base + ".bin");
        PutInPlace(part / (name + ".cue"), base + ".cue");
    } catch (...) {
        RemoveAll(part);
        throw;
    }
    RemoveAll(part);
    disc.Files = {base + ".bin", base + ".cue", project};
    return disc;
}

} // namespace

std::vector<std::string> MissingAuthoringTools(TDiscKind kind, bool image) {
    std::vector<std::string> missing;
    if (kind == TDiscKind::DVD && FindTool("dvdauthor").empty())
        missing.push_back("dvdauthor");
    if ((kind == TDiscKind::VideoCD || kind == TDiscKind::SuperVideoCD) && FindTool("vcdxbuild").empty())
        missing.push_back("vcdxbuild");
    // Either image tool will do. When both are absent, the missing one is reported as "xorriso".
    if (kind == TDiscKind::DVD && image && FindTool("xorriso").empty() && FindTool("genisoimage").empty())
        missing.push_back("xorriso");
    return missing;
}

TDiscLayout MakeDiscLayout(TDiscKind kind, const TDiscSource& source, bool titlePerTrack) {
    TDiscLayout layout;
    layout.Kind = kind;
    // FilePerTrack expects one stream per track, otherwise one stream for the whole job. A source
    // with no tracks is refused too.
    const size_t expected = source.FilePerTrack ? source.Tracks.size() : 1;
    if (source.StreamFiles.size() != expected || source.Tracks.empty())
        throw EDiscAuthoringError(FormatText("The disc needs %zu program stream(s), one per %s, and the encode wrote %zu.",
                                             expected, source.FilePerTrack ? "track" : "job", source.StreamFiles.size()));
    // A single file holding several tracks cannot be split into titles.
    if (titlePerTrack && !source.FilePerTrack && source.Tracks.size() > 1)
        throw EDiscAuthoringError("A title per track needs a program stream per track.");
    // Video-CD and Super Video-CD always get a title per stream, and so does DVD with
    // titlePerTrack.
    const bool perStream = titlePerTrack || kind != TDiscKind::DVD;
    for (size_t i = 0; i < source.StreamFiles.size(); ++i) {
        TDiscStream stream;
        stream.FileName = Absolute(source.StreamFiles[i]);
        int64_t first = 0;
        int64_t count = -1;
        if (source.FilePerTrack) {
            first = source.Tracks[i].FirstFrame;
            count = source.Tracks[i].FrameCount;
        } else {
            const TMovieTrack& last = source.Tracks.back();
            // A single file spans the movie from frame 0 to the end of the last listed track. Its
            // length is unknown (-1) when that track's length is unknown.
            count = last.FrameCount < 0 ? -1 : last.FirstFrame + last.FrameCount;
        }
        stream.Chapters = ChapterSecondsWithin(source.ChapterFrames, first, count, source.FrameRate);
        // An unknown length or frame rate leaves Seconds at 0, and AuthoringOverhead then counts
        // that stream's time as nothing.
        stream.Seconds = count >= 0 && source.FrameRate > 0 ? static_cast<double>(count) / source.FrameRate : 0;
        // Without a title per stream, the first stream opens the single title and each later
        // stream joins it. Captions come from the tracks only when there is a file per track.
        if (perStream || layout.Titles.empty())
            layout.Titles.push_back({source.FilePerTrack ? source.Tracks[i].Caption : std::string(), {}});
        layout.Titles.back().Streams.push_back(std::move(stream));
    }
    // 25 or 50 frames a second, within 0.01, means PAL, and any other rate is NTSC. Widescreen and
    // VolumeLabel are not set here.
    layout.PAL = std::fabs(source.FrameRate - 25.0) < 0.01 || std::fabs(source.FrameRate - 50.0) < 0.01;
    return layout;
}

int64_t AuthoringOverhead(const TDiscLayout& layout) {
    double seconds = 0;
    size_t chapters = 0;
    size_t streams = 0;
    for (const TDiscTitle& title : layout.Titles) {
        chapters += title.ChapterCount();
        streams += title.Streams.size();
        for (const TDiscStream& stream : title.Streams)
            seconds += stream.Seconds;
    }
    if (layout.Kind == TDiscKind::DVD) {
        // The title set's IFO: its tables, a program chain per title, a cell per chapter, an address
        // per VOBU (at least two a second with the GOPs of our templates), a time map entry per
        // second; the video manager's IFO; each with its backup. The file system: the volume and
        // UDF descriptors, the directories, and the alignment of each file.
        const auto vobus = static_cast<int64_t>(std::ceil(seconds * 2.5)) + 16;
        const int64_t titleSetIFO = Sectors(16 * kSector + static_cast<int64_t>(layout.Titles.size()) * 2 * kSector +
                                            static_cast<int64_t>(chapters) * 64 + vobus * 8 +
                                            static_cast<int64_t>(std::ceil(seconds)) * 8);
        const int64_t managerIFO = Sectors(8 * kSector + static_cast<int64_t>(layout.Titles.size()) * 64);
        const int64_t fileSystem = 640; // 460 measured with genisoimage's UDF bridge, 190 with xorriso
        return (2 * (titleSetIFO + managerIFO) + fileSystem) * kSector;
    }
    if (layout.Kind == TDiscKind::VideoCD || layout.Kind == TDiscKind::SuperVideoCD) {
        // The ISO 9660 track with the Video-CD's files (INFO, ENTRIES, PSD, LOT, SEARCH for Super
        // Video-CD), its two-second gap, and per sequence track its gaps and front and rear margins.
        const int64_t isoTrack = 300 + 150 + static_cast<int64_t>(chapters) / 20;
        const int64_t perTrack = 150 + 30 + 45;
        return (isoTrack + static_cast<int64_t>(streams) * perTrack) * kCDPayload;
    }
    return 0;
}

std::vector<std::string> AuthoredDiscOutputs(TDiscKind kind, const std::string& outputBase, bool image) {
    if (kind == TDiscKind::DVD) {
        // These are the names AuthorDVD and AuthorCD put in place. TDiscKind::None gives an empty
        // list.
        std::vector<std::string> outputs = {outputBase + ".dvd", outputBase + ".dvd.xml"};
        if (image)
            outputs.push_back(outputBase + ".iso");
        return outputs;
    }
    if (kind == TDiscKind::VideoCD || kind == TDiscKind::SuperVideoCD)
        return {outputBase + ".bin", outputBase + ".cue", outputBase + ".vcd.xml"};
    return {};
}

TAuthoredDisc AuthorDisc(const TDiscLayout& layout, const std::string& outputBase, bool image,
                         const TAuthoringEvents& events) {
    if (layout.Kind == TDiscKind::DVD)
        return AuthorDVD(layout, outputBase, image, events);
    if (layout.Kind == TDiscKind::VideoCD || layout.Kind == TDiscKind::SuperVideoCD)
        return AuthorCD(layout, outputBase, events);
    // TDiscKind::None runs no tool and returns an empty result.
    return {};
}

} // namespace quillset
