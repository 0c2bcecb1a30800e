/*
 * Builds the plain-language notes an encode run reports when the sources do not match the
 * template: picture rate conversion, a picture shape the template does not code, resampling,
 * channel mapping, and how long the sound runs against the pictures. Each function compares a
 * source property with the matching template setting and adds text only for the cases that differ.
 * PictureNotes and SoundNotes return a list that may be empty. SoundLengthNote returns an empty
 * string when the two ends are close enough to say nothing.
 */
#include "app/encode_notes.h"

#include <cmath>

#include "app/output_planning.h"
#include "config/model/mpeg_config.h"
#include "config/model/mpeg_tables.h"
#include "source/wave_audio_source.h"
#include "source/y4m_reader.h"

namespace quillset {

namespace {

// A source within 10 ppm of the coded rate is taken picture for picture.
constexpr double kSameRate = 10e-6;

std::string Rate(double rate) {
    std::string text = FormatText("%.3f", rate);
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text + " frames/s";
}

// The picture's width over its height as the template shows it.
double CodedShape(const TMPEGConfig& config) {
    // Height is clamped to at least 1 so a zero height cannot divide by zero. Code 1 gives the
    // stored width over height. MPEG-1 treats codes 3 and 6 as 16:9. MPEG-2 maps 3 to 16:9 and 4
    // to 2.21. Every other code falls back to 4:3.
    const double square = static_cast<double>(config.Video.Width) / std::max(config.Video.Height, 1);
    const int32_t code = config.Video.AspectRatio;
    if (config.Video.StreamType == MPEGVideoEncoder_StreamType_MPEG1)
        return code == 3 || code == 6 ? 16.0 / 9 : code == 1 ? square : 4.0 / 3;
    return code == 3 ? 16.0 / 9 : code == 4 ? 2.21 : code == 1 ? square : 4.0 / 3;
}

// Picks whichever of 16:9 and 4:3 is nearer in ratio, by comparing log distances. For 1.5 the
// distances are about 0.170 to 16:9 and 0.118 to 4:3, so it counts as 4:3. The dividing line is
// their geometric mean, about 1.54.
bool Wide(double shape) {
    return std::abs(std::log(shape / (16.0 / 9))) < std::abs(std::log(shape / (4.0 / 3)));
}

std::string Seconds(double seconds) {
    return FormatText("%.2f s", seconds);
}

} // namespace

// The rate note comes first, then the shape note, so the list holds zero, one or two entries.
std::vector<std::string> PictureNotes(const TY4MHeader& header, const TMPEGConfig& config) {
    std::vector<std::string> notes;
    const double coded = GetFrameRateValue(config.Video.FrameRate);
    const double source = header.FrameRate();
    // A rate of zero or less means the Y4M header gave none. The pictures are then coded at the
    // template rate and no conversion ratio is reported.
    if (source <= 0) {
        notes.push_back("The pictures do not give their rate: they are taken at the template's " + Rate(coded) + ".");
    } else if (std::abs(source / coded - 1) > kSameRate) {
        const bool drop = source > coded;
        // One picture in source/|source−coded| is dropped or repeated. 29.97 into 25 gives
        // 29.97/4.97 ≈ 6, and 23.976 into 29.97 gives 4. A very slow source, such as 5 into 25,
        // rounds to 0, which the max below lifts to 1.
        const auto every = static_cast<long>(std::lround(source / std::abs(source - coded)));
        notes.push_back(FormatText("The pictures come at %s; the template codes %s: about 1 picture in %ld is %s.",
                                   Rate(source).c_str(), Rate(coded).c_str(), std::max(every, 1L),
                                   drop ? "dropped" : "shown twice"));
    }
    // The shape is the display shape, stored size times the sample aspect ratio. A header with no
    // ratio (either term zero) gives no shape note.
    if (header.AspectNumerator > 0 && header.AspectDenominator > 0) {
        const double shape = static_cast<double>(header.Width) * header.AspectNumerator /
                             (static_cast<double>(header.Height) * header.AspectDenominator);
        const double target = CodedShape(config);
        // Only a change of class between wide and 4:3 is reported. A 1.85:1 source in a 16:9
        // template gives no note.
        if (Wide(shape) != Wide(target))
            notes.push_back(FormatText("The pictures are %.2f:1 (%s); the template codes %s pictures: they are shown "
                                       "%s. Letterbox or crop them first, or choose a %s template.",
                                       shape, Wide(shape) ? "wide, 16:9" : "4:3", Wide(target) ? "16:9" : "4:3",
                                       Wide(shape) ? "squeezed" : "stretched", Wide(shape) ? "16:9" : "4:3"));
    }
    return notes;
}

std::vector<std::string> SoundNotes(const TWaveAudioSource& audio, const TMPEGConfig& config) {
    std::vector<std::string> notes;
    // Any difference in sampling frequency is reported, whichever way it goes.
    if (audio.GetSamplingFrequency() != config.Audio.SamplingFrequency)
        notes.push_back(FormatText("The sound is resampled from %d Hz to %d Hz.", audio.GetSamplingFrequency(),
                                   config.Audio.SamplingFrequency));
    const int32_t channels = ChannelsOfMode(config.Audio.ChannelMode);
    // Only the mono-to-stereo and stereo-to-mono cases are noted. Other channel counts, or
    // matching counts, add nothing.
    if (audio.GetChannels() == 1 && channels == 2)
        notes.push_back("The sound is mono: it is put on both channels.");
    else if (audio.GetChannels() == 2 && channels == 1)
        notes.push_back("The template codes mono sound: the two channels are mixed.");
    return notes;
}

std::string SoundLengthNote(int64_t soundTimes, int64_t pictureTimes, int32_t frequency, double frameRate) {
    // Sample times per picture, for example 48000/25 = 1920. This is the tolerance below which the
    // two ends count as equal.
    const double picture = frequency / frameRate;
    const double pictures = static_cast<double>(pictureTimes) / frequency;
    // A negative soundTimes means the sound outlasts the pictures. The length of that surplus is
    // unknown, so only the pictures' duration is quoted.
    if (soundTimes < 0)
        return "The sound goes on after the last picture (" + FormatDuration(pictures) + "): the rest is left out.";
    // A positive difference means the sound is shorter. At 48000 Hz and 25 frames/s, pictures of
    // 480000 and sound of 470400 give 9600 > 1920, so the note reads "0.20 s of silence end it".
    const double difference = static_cast<double>(pictureTimes - soundTimes);
    if (std::abs(difference) <= picture)
        return std::string();
    const double sound = static_cast<double>(soundTimes) / frequency;
    if (difference > 0)
        return "The sound (" + Seconds(sound) + ") is shorter than the pictures (" + Seconds(pictures) + "): " +
               Seconds(difference / frequency) + " of silence end it.";
    return "The sound (" + Seconds(sound) + ") is longer than the pictures (" + Seconds(pictures) + "): its last " +
           Seconds(-difference / frequency) + " are left out.";
}

} // namespace quillset
