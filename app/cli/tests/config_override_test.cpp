/*
 * Tests ApplyConfigSetting, which reads one "PATH=VALUE" text and writes that setting into a
 * TMPEGConfig. It also tests ConfigSettingNames and AllowedSettingValues, which feed the
 * suggestions and listings. The tests cover the accepted spellings of paths and values, the report
 * on read-only settings and the wording of each refusal. A refused assignment must leave the
 * configuration as it was.
 */
#include "app/cli/config_override.h"

#include <gtest/gtest.h>

#include "config/model/mpeg_config.h"

namespace quillset {
namespace {

TEST(ConfigOverride, SetsPropertiesByPathAndValue) {
    TMPEGConfig config;
    // Each call sets one field; spaces around the path and around the value are dropped, as the
    // second call shows.
    ApplyConfigSetting(config, "Video.CBR_BitRate=6000000");
    ApplyConfigSetting(config, " Video.RateControlMode = MPEGVideoEncoder_RateControlMode_CQ ");
    // A single-quoted value loses its quotes and reads a doubled quote as one, so 'It''s mine'
    // gives It's mine; the next call shows that an unquoted value may hold spaces.
    ApplyConfigSetting(config, "Text='It''s mine'");
    ApplyConfigSetting(config, "WizardCaption=Plain words");
    // Paths match whatever their case.
    ApplyConfigSetting(config, "audio.samplingfrequency=48000");
    ApplyConfigSetting(config, "Video.Width=352");
    // An enumeration takes its full constant name or the short form without the type's prefix, in
    // any case.
    ApplyConfigSetting(config, "Video.MotionSearchSpeed=slow");
    // A boolean accepts "yes" here, although the refusal message names only True and False.
    ApplyConfigSetting(config, "Video.UseFloatDCT=yes");
    ApplyConfigSetting(config, "Video.VBR_Quality_B=12.5");
    EXPECT_EQ(config.Video.CBR_BitRate, 6000000);
    EXPECT_EQ(config.Video.RateControlMode, MPEGVideoEncoder_RateControlMode_CQ);
    EXPECT_EQ(config.Text, "It's mine");
    EXPECT_EQ(config.WizardCaption, "Plain words");
    EXPECT_EQ(config.Audio.SamplingFrequency, 48000);
    EXPECT_EQ(config.Video.Width, 352);
    EXPECT_EQ(config.Video.MotionSearchSpeed, MPEGVideoEncoder_MotionSearchSpeed_Slow);
    EXPECT_TRUE(config.Video.UseFloatDCT);
    EXPECT_EQ(config.Video.VBR_Quality_B, 12.5);
}

TEST(ConfigOverride, TellsWhenTheTemplateMarksASettingReadOnly) {
    TMPEGConfig config;
    config.Video.FrameRate_ReadOnly = true;
    // A read-only mark is reported, not enforced: the value still changes, and Path comes back in
    // its canonical case.
    const TAppliedSetting fixed = ApplyConfigSetting(config, "video.framerate=3");
    EXPECT_EQ(fixed.Path, "Video.FrameRate");
    EXPECT_TRUE(fixed.MarkedReadOnly);
    EXPECT_EQ(config.Video.FrameRate, 3) << "changed as asked";
    // A setting whose read-only flag is unset reports false.
    EXPECT_FALSE(ApplyConfigSetting(config, "Video.Width=480").MarkedReadOnly);
}

// Mistakes get the names that come near and the values a setting takes.
TEST(ConfigOverride, RefusesWhatTheConfigurationDoesNotTake) {
    struct Case {
        const char* assignment;
        const char* message;
    };
    // Unknown names get suggestions even from another section (Video.BitRate gives Audio.BitRate)
    // or under an unknown section (Nowhere.Width gives Video.Width). A name near nothing points to
    // the listing command instead. "VBR" is refused although several short forms begin with it, so
    // a short form must be given whole.
    const Case cases[] = {
        {"Video.Widht=1", "Unknown setting \"Video.Widht\". Did you mean \"Video.Width\"?"},
        {"Video.BitRate=1", "Unknown setting \"Video.BitRate\". Did you mean \"Audio.BitRate\""},
        {"Nowhere.Width=1", "Unknown setting \"Nowhere.Width\". Did you mean \"Video.Width\""},
        {"Video.NoSuchThing=1", "Unknown setting \"Video.NoSuchThing\". \"quillset templates --show NAME\" lists"},
        {"Video.Width=wide", "The value \"wide\" cannot be set for Video.Width: it takes a whole number."},
        {"Video.RateControlMode=VBR",
         "The value \"VBR\" cannot be set for Video.RateControlMode: it takes CBR, VBR_2PASS, VBR_Manual, VBR_Auto, "
         "CQ, Realtime_CBR or Realtime_CQ (short for MPEGVideoEncoder_RateControlMode_CBR and so on). Did you mean"},
        {"Video.UseFloatDCT=maybe", "it takes True or False."},
        {"Video.VBR_Quality_B=high", "it takes a number."},
        {"Video.Width", "needs PATH=VALUE"},
        {"=5", "needs PATH=VALUE"},
        {"Video.Width=", "needs a value"},
        {"Video Width=5", "is not a setting name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.assignment);
        // Each case gets a fresh configuration and remembers its default width, so the check after
        // the call shows that a refused text changed nothing.
        TMPEGConfig config;
        const int32_t width = config.Video.Width;
        try {
            ApplyConfigSetting(config, c.assignment);
            // Reaching this line means the text was taken; every case here must throw
            // ESettingError.
            ADD_FAILURE() << "accepted";
        } catch (const ESettingError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        EXPECT_EQ(config.Video.Width, width);
    }
}

TEST(ConfigOverride, ListsSettingsAndTheirValues) {
    const std::vector<std::string> names = ConfigSettingNames();
    for (const char* name : {"Text", "OutputStreamType", "Video.Width", "Video.RateControlMode", "Audio.BitRate",
                             "System.StreamType"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    // The "_ReadOnly" flags that go with settings are not settings themselves and stay out of the
    // list.
    EXPECT_EQ(std::find(names.begin(), names.end(), "Video.Width_ReadOnly"), names.end());
    // An enumeration lists its short forms, here in this exact order.
    EXPECT_EQ(AllowedSettingValues("OutputStreamType"),
              (std::vector<std::string>{"VideoOnly", "AudioOnly", "VideoAudio", "System_VideoOnly", "System_AudioOnly",
                                        "System_VideoAudio"}));
    EXPECT_EQ(AllowedSettingValues("Video.UseFloatDCT"), (std::vector<std::string>{"True", "False"}));
    // A numeric setting has no list of values, so the result is empty.
    EXPECT_TRUE(AllowedSettingValues("Video.Width").empty());
}

} // namespace
} // namespace quillset
