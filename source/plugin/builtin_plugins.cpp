/*
 * Registers the reader plug-ins with a plug-in list. The sequence and AVI classes, and then Y4M
 * and WAVE, are registered on every call. Each of the three movie readers is registered only when
 * its opener in the process-wide TMovieReaderOpeners is set, and its description sends every open
 * through OpenThrough. EnsureBuiltInReaderPlugins runs the registration once per process on the
 * global list, so the openers have to be set before its first call.
 */
#include "source/plugin/builtin_plugins.h"

#include <mutex>

#include "source/avi/avi_plugin.h"
#include "source/plugin/decoder_hooks.h"
#include "source/plugin/plugin_list.h"
#include "source/plugin/stream_reader_plugins.h"
#include "source/seq/seq_plugin.h"

namespace quillset {

const char* const SDShowPluginDescription =
    "Access to movie file with DirectShow engine.\rVidmaro can access most movie files which can be played by "
    "Windows Media Player.";
const char* const SVFWAVIPluginDescription =
    "Access to AVI file with conventional Video For Windows API.\rThis does not support new AVI2 (Open DML)format.";

namespace {

// The registered plug-ins call the readers that were set when they open a file.
template <TVFReaderOpener TMovieReaderOpeners::*Slot>
std::unique_ptr<TVFReaderFile> OpenThrough(const TVFS_FileAccessIdentifier& identifier) {
    // The opener is read again at every open, not taken at registration, so a slot cleared after
    // registration yields nullptr. Each pointer-to-member Slot gets its own instantiation, one per
    // plug-in description.
    const TVFReaderOpener open = GetMovieReaderOpeners().*Slot;
    return open != nullptr ? open(identifier) : nullptr;
}

// The opening function of each description is the OpenThrough instantiation for its own slot in
// TMovieReaderOpeners.
constexpr TVFReaderPluginDesc kMPEGPlugin{
    "MPEGDEC", "MPEG Decoder File Reader",
    "MPEG file (*.mpg;*.mpeg;*.m1v;*.m2v;*.mp2;*.mpa)|*.mpg;*.mpeg;*.m1v;*.m2v;*.mp2;*.mpa",
    VF_STREAM_VIDEO | VF_STREAM_AUDIO, &OpenThrough<&TMovieReaderOpeners::MPEG>};
constexpr TVFReaderPluginDesc kMoviePlugin{"DSHOW", "DirectShow Multimedia File Reader",
                                           "Movie file(*.avi;*.asf)|*.avi;*.asf", VF_STREAM_VIDEO | VF_STREAM_AUDIO,
                                           &OpenThrough<&TMovieReaderOpeners::Movie>};
constexpr TVFReaderPluginDesc kCompatibleAVIPlugin{"VFWAVI", "AVI VFW compatibility Reader", "AVI file(*.avi)|*.avi",
                                                   VF_STREAM_VIDEO | VF_STREAM_AUDIO,
                                                   &OpenThrough<&TMovieReaderOpeners::CompatibleAVI>};

} // namespace

void RegisterBuiltInReaderPlugins(TVFPluginList& list) {
    const TMovieReaderOpeners& openers = GetMovieReaderOpeners();
    // These calls run in the registration order the header lists. SEQ is the only class passed
    // true.
    list.RegisterPluginClass(SequencePluginClass(), true);
    list.RegisterPluginClass(AVIPluginClass(), false);
    if (openers.MPEG != nullptr) {
        // Only the MPEG class gets an order GUID, a priority and AcceptsForeignFileSystems. The
        // two other movie classes keep what MakeClass gives them.
        TVF_PluginClass mpeg = TVFReaderPlugin<kMPEGPlugin>::MakeClass(0);
        mpeg.OrderGUID = MakeGUID("{14520E29-A215-4F6D-84FB-6A34EEB3907F}");
        mpeg.OrderPriority = 100;
        mpeg.AcceptsForeignFileSystems = true;
        list.RegisterPluginClass(mpeg, false);
    }
    // An unset opener leaves its plug-in out of the list entirely.
    if (openers.Movie != nullptr)
        list.RegisterPluginClass(TVFReaderPlugin<kMoviePlugin>::MakeClass(-1, SDShowPluginDescription), false);
    if (openers.CompatibleAVI != nullptr)
        list.RegisterPluginClass(TVFReaderPlugin<kCompatibleAVIPlugin>::MakeClass(-2, SVFWAVIPluginDescription),
                                 false);
    list.RegisterPluginClass(Y4MPluginClass(), false);
    list.RegisterPluginClass(WavePluginClass(), false);
}

void EnsureBuiltInReaderPlugins() {
    // With std::call_once, concurrent first callers wait until registration finishes, and later
    // calls do nothing. An exception thrown by the registration leaves the flag unset, so the next
    // call tries again.
    static std::once_flag once;
    std::call_once(once, [] { RegisterBuiltInReaderPlugins(VFPluginList()); });
}

} // namespace quillset
