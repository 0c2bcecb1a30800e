// The notes of an encode run: what the run changes on its own so that the sources fit the
// template (picture rate, picture shape, sampling frequency, channels, the sound's length).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillset {

class TMPEGConfig;
class TWaveAudioSource;
struct TY4MHeader;

// Picture rate conversion (pictures dropped or shown twice, or a source without a rate) and a
// picture shape the template does not code (a 16:9 source in a 4:3 template and the reverse).
std::vector<std::string> PictureNotes(const TY4MHeader& header, const TMPEGConfig& config);

// Resampling and channel mapping of the sound.
std::vector<std::string> SoundNotes(const TWaveAudioSource& audio, const TMPEGConfig& config);

// The sound against the pictures, in output sample times: soundTimes of sound (-1: it goes on
// past the pictures) for pictureTimes of pictures. Empty when they end within a picture of each
// other.
std::string SoundLengthNote(int64_t soundTimes, int64_t pictureTimes, int32_t frequency, double frameRate);

} // namespace quillset
