// The normalising volume: the target reached, the ceiling kept, the builder's integer steps,
// silence and the user's own volume; and its use on a track's audio effect.
#include "source/loudness/loudness_gain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "source/loudness/loudness_scan.h"

namespace quillset {
namespace {

double Decibels(double factor) {
    return 20.0 * std::log10(factor);
}

TEST(LoudnessGain, ReachesTheTargetUnderTheCeilingInTheBuildersSteps) {
    const struct {
        const char* Name;
        TLoudnessMeasure Measure;
        TLoudnessTarget Target;
        double UserVolume;
        double ExpectedDecibels; // of the result over the user's volume
    } cases[] = {
        {"a loud track down to -23", {-14.0, -0.5}, {-23.0, -1.0}, 1.0, -9.0},
        {"a quiet track up to -23", {-31.0, -12.0}, {-23.0, -1.0}, 1.0, 8.0},
        {"up to -16, the ceiling binds", {-20.0, -3.0}, {-16.0, -1.0}, 1.0, 2.0},
        {"up to -24 with a lower ceiling", {-30.0, -4.0}, {-24.0, -2.0}, 1.0, 2.0},
        {"a peak already over the ceiling", {-23.0, 0.5}, {-23.0, -1.0}, 1.0, -1.5},
        {"on top of the user's volume", {-29.0, -15.0}, {-23.0, -1.0}, 0.5, 6.0},
        {"the user's raise counts for the ceiling", {-23.0, -6.0}, {-23.0, -1.0}, 2.0, 5.0 - Decibels(2.0)},
        {"a raise past +18 dB is limited", {-50.0, -30.0}, {-23.0, -1.0}, 1.0, Decibels(32767.0 / 4096.0)},
        {"silence keeps the user's volume", {-INFINITY, -INFINITY}, {-23.0, -1.0}, 1.25, 0.0},
        {"no sound but a peak keeps it too", {-INFINITY, -60.0}, {-16.0, -1.0}, 1.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const double volume = LoudnessNormalizedVolume(c.Measure, c.Target, c.UserVolume);
        EXPECT_NEAR(Decibels(volume / c.UserVolume), c.ExpectedDecibels, 0.01);
        if (std::isfinite(c.Measure.IntegratedLoudness)) {
            // The builder's gain round(v x 4096) is the volume exactly.
            EXPECT_EQ(volume * 4096.0, std::round(volume * 4096.0));
            EXPECT_LE(c.Measure.TruePeak + Decibels(volume), c.Target.TruePeakCeiling);
        } else {
            EXPECT_EQ(volume, c.UserVolume);
        }
    }
}

TEST(LoudnessGain, RefusesTargetsOutOfRange) {
    const TLoudnessMeasure measure{-20.0, -3.0};
    for (const TLoudnessTarget target : {TLoudnessTarget{5.0, -1.0}, TLoudnessTarget{-80.0, -1.0},
                                         TLoudnessTarget{-23.0, 1.0}, TLoudnessTarget{NAN, -1.0},
                                         TLoudnessTarget{-23.0, NAN}}) {
        EXPECT_FALSE(IsValidLoudnessTarget(target));
        EXPECT_THROW(LoudnessNormalizedVolume(measure, target, 1.0), std::invalid_argument);
    }
    EXPECT_TRUE(IsValidLoudnessTarget({-16.0, 0.0}));
    try {
        LoudnessNormalizedVolume(measure, {-80.0, -1.0}, 1.0);
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Loudness target -80.0 LUFS with a true-peak ceiling of -1.0 dBTP is out of range "
                                   "(target -60 to 0 LUFS, ceiling -20 to 0 dBTP).");
    }
}

TEST(LoudnessGain, TheJobSettingSetsTheTracksVolume) {
    TMPEGEncodeJob_LoudnessNormalization setting;
    const TLoudnessMeasure loud{-17.0, -2.0};
    TMPEGEncodeJob_Source_Audio_Effect effect;
    effect.EnableFadeIn = true; // not in force while the effect is off
    effect.FadeOutTime = 900;
    effect.EnableFadeOut = true;

    // Off: nothing changes.
    TMPEGEncodeJob_Source_Audio_Effect untouched;
    untouched.Assign(effect);
    ApplyLoudnessNormalization(setting, loud, untouched);
    EXPECT_TRUE(untouched.Equals(effect));

    setting.Enabled = true;
    ApplyLoudnessNormalization(setting, loud, effect);
    EXPECT_TRUE(effect.Enabled);
    EXPECT_TRUE(effect.EnableVolume);
    EXPECT_FALSE(effect.EnableFadeIn);
    EXPECT_FALSE(effect.EnableFadeOut);
    EXPECT_NEAR(Decibels(effect.Volume), -6.0, 0.01);

    // A volume the user set (with the fades in force) is kept as a factor, fades as they were.
    TMPEGEncodeJob_Source_Audio_Effect user;
    user.Enabled = user.EnableVolume = user.EnableFadeIn = true;
    user.Volume = 0.5;
    setting.TargetLoudness = -20.0;
    ApplyLoudnessNormalization(setting, loud, user);
    EXPECT_TRUE(user.EnableFadeIn);
    EXPECT_NEAR(Decibels(user.Volume), Decibels(0.5) - 3.0, 0.01);

    // A silent track keeps its effect as it was.
    TMPEGEncodeJob_Source_Audio_Effect silent;
    ApplyLoudnessNormalization(setting, {-INFINITY, -INFINITY}, silent);
    EXPECT_TRUE(silent.Equals(TMPEGEncodeJob_Source_Audio_Effect()));
}

} // namespace
} // namespace quillset
