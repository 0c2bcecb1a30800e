/*
 * Sets up the encoder and runs its passes. Construction validates the configuration, takes a
 * kernel table, builds the colour conversion and quality kernels, and picks one of two rate
 * controllers by QualityTools. Each pass runs BeginPass, then pictures, then EndPass. BeginPass
 * resets the pass counters, the syntax and buffer-model state, the bit writer (a counting null
 * writer for analysis, the output stream otherwise), the reference buffers and the motion cache,
 * then starts the pipeline. EndPass drains the filters, planner and pipeline, writes trailing
 * repeats and the sequence end, and logs a summary after a final pass. Counters read across
 * threads sit under CounterLock.
 */
#include "encoder/video/video_encoder.h"

#include <string>

#include "encoder/kernels/kernel_sets.h"
#include "encoder/video/coding/picture_analysis.h"
#include "encoder/video/rate_control/quality_rate_controller.h"
#include "encoder/video/motion/motion_search.h"
#include "encoder/video/syntax/header_writer.h"
#include "encoder/video/syntax/sequence_syntax.h"
#include "stream/exceptions.h"

namespace quillset {

namespace {

// A fresh table filled for the running processor; the one-argument constructor delegates with it.
TKernelTable ProcessorKernelTable() {
    TKernelTable table;
    FillKernelTable(table);
    return table;
}

} // namespace

TMPEGVideoEncoder::TMPEGVideoEncoder(TLargeStream* output, const TMPEGVideoEncoder_EncodeConfig& config)
    : TMPEGVideoEncoder(output, config, ProcessorKernelTable()) {}

// Members initialise in declaration order and Settings precedes Planner, so the planner is built
// from the validated settings; its callback sends every planned batch to HandleBatch.
TMPEGVideoEncoder::TMPEGVideoEncoder(TLargeStream* output, const TMPEGVideoEncoder_EncodeConfig& config,
                                     const TKernelTable& kernels)
    : Output(output), Settings(ValidateVideoEncodeConfig(config)), Kernels(kernels),
      Planner(Settings, [this](TMPEGVideoFrameInfoList& batch) { HandleBatch(batch); }) {
    BuildColorConversionTable(Settings.Config.ColorConversion, ColorTable);
    FillQualityKernels(QualityKernels, ActiveFeatures());
    IntraMatrix = Settings.Config.QuantizeMatrix_Intra;
    NonIntraMatrix = Settings.Config.QuantizeMatrix_NonIntra;
    // QualityTools selects the quality controller, otherwise the type1 one; both share Settings
    // and Kernels.
    if (Settings.Config.QualityTools)
        Controller = std::make_unique<TMPEGVideoEncoder_RateController_Quality>(Settings, Kernels);
    else
        Controller = std::make_unique<TMPEGVideoEncoder_RateController_type1>(Settings, Kernels);
    // The controller starts in its reset state even before the first pass; BeginPass resets it
    // again.
    Controller->Reset();
    MotionCache.SetLimit(Settings.Config.MotionCacheLimit);
}

TMPEGVideoEncoder::~TMPEGVideoEncoder() {
    // The pipeline threads hold batches and use the encoder: they stop first.
    StopPipeline();
    // Pictures still planned hold images of the pool; they go before the pool does.
    Planner.Reset();
}

void TMPEGVideoEncoder::GetEncodeConfig(TMPEGVideoEncoder_EncodeConfig& config) { config = Settings.Config; }

// HandleBatch moves the snapshots under the same lock, possibly from a pipeline thread.
int32_t TMPEGVideoEncoder::GetStartedPictureCount() {
    std::lock_guard lock(CounterLock);
    return static_cast<int32_t>(StartedSnapshot);
}

int32_t TMPEGVideoEncoder::GetProcessedPictureCount() {
    std::lock_guard lock(CounterLock);
    return static_cast<int32_t>(ProcessedSnapshot);
}

long double TMPEGVideoEncoder::GetPictureRate() { return Settings.PictureRate; }

// Luma sizes are the padded ones and chroma sizes divide them: a padded width of 720 with
// ChromaDivisorX 2 gives ChromaWidth 360. PictureWidth and PictureHeight keep the unpadded
// configured size. The format is cleared first so fields not set here hold their defaults.
void TMPEGVideoEncoder::GetImageFormat(TMPEGVideo_YUVImageFormat& format) {
    format = TMPEGVideo_YUVImageFormat{};
    format.ChromaFormat = Settings.Config.YUVFormat;
    format.Width = Settings.PaddedWidth;
    format.Height = Settings.PaddedHeight;
    format.ChromaWidth = Settings.PaddedWidth / Settings.ChromaDivisorX;
    format.ChromaHeight = Settings.PaddedHeight / Settings.ChromaDivisorY;
    format.PictureWidth = Settings.Config.Width;
    format.PictureHeight = Settings.Config.Height;
    format.FieldChroma = Settings.InterlacedCoding;
    format.MPEG2 = Settings.MPEG2;
    format.Option = Settings.Config.ChromaLowPass;
}

void TMPEGVideoEncoder::SetMotionCacheStream(TLargeStream* stream) { MotionCache.SetStream(stream); }

void TMPEGVideoEncoder::BeginEncode() { BeginPass(false); }

void TMPEGVideoEncoder::EndEncode() { EndPass(); }

// The counter only grows, so the logged number counts every analysis pass this encoder has begun.
void TMPEGVideoEncoder::BeginAnalysisPass() {
    ++PassCount;
    Log(FormatText("---- %d pass (number of pass attempted)", PassCount));
    OpenStatistics();
    AnalysisHeldScale = 0.0;
    BeginPass(true);
}

// EndPass codes every remaining batch before the controller's held scale is read, so the value
// covers the whole pass.
void TMPEGVideoEncoder::EndAnalysisPass() {
    EndPass();
    AnalysisHeldScale = Controller->HeldScale();
    FinishAnalysis();
}

// Same work as EncodePicture: whether the picture is analysed or coded follows the mode BeginPass
// set.
void TMPEGVideoEncoder::AnalyzePicture(const TMPEGVideoEncoder_Image& image) {
    PushPicture(image);
    Notify();
}

void TMPEGVideoEncoder::EncodePicture(const TMPEGVideoEncoder_Image& image) {
    PushPicture(image);
    Notify();
}

// Logs only when the motion search class chosen for the speed and interlacing differs from the
// designated one.
void TMPEGVideoEncoder::LogPassNotes() {
    const TMPEGVideoEncoder_EncodeConfig& c = Settings.Config;
    const TMotionSearchClassChoice choice = ChooseMotionSearchClass(c.MotionSearchSpeed, Settings.InterlacedCoding);
    if (choice.Substituted)
        Log(FormatText("Motion search %s is not available yet: %s is used instead.", choice.DesignatedClassName,
                       choice.Class->Name));
}

// Rebuilds the quantiser tables from the current matrices and settings, then tells the controller;
// called at each pass start and whenever pending matrices differ from the current ones.
void TMPEGVideoEncoder::RebuildQuantiserTables() {
    BuildQuantiserTables(Tables, IntraMatrix, NonIntraMatrix, Settings.MPEG2, Settings.Config.DC_prec,
                         Settings.Config.QuantizeModeVal_Intra, Settings.Config.QuantizeModeVal_NonIntra);
    Controller->MatricesChanged();
}

// A pass begun while another is active ends that one first, with its flush and sequence end.
void TMPEGVideoEncoder::BeginPass(bool analysis) {
    if (PassActive)
        EndPass();
    LogPassNotes();
    AnalysisPass = analysis;
    PassActive = true;
    FirstPictureOfPass = true;
    FinalPlan.clear();
    ScaleExponent.Reset();
    CarriedPlanBits = 0.0;
    RateAccumulator = 0;
    PictureCounter = FieldCounter = 0;
    CodedPictures = 0;
    LastCodedDisplayNumber = -1;
    CurrentSearchMode = Settings.Config.MotionSearchSpeed;
    CurrentSearchOption = 2;
    PreviewSelection = {};
    HasPendingMatrices = false;
    // A previous pass may have switched matrices through ApplyPendingMatrices, so each pass starts
    // from the configured ones.
    IntraMatrix = Settings.Config.QuantizeMatrix_Intra;
    NonIntraMatrix = Settings.Config.QuantizeMatrix_NonIntra;
    {
        // The getters and HandleBatch read these under the lock, possibly from other threads.
        std::lock_guard lock(CounterLock);
        InputPictureCount = StartedSnapshot = ProcessedSnapshot = 0;
    }
    Planner.Reset();
    ResetInputFilters();
    Controller->Reset();
    // Runs after Controller->Reset so the reset controller receives MatricesChanged.
    RebuildQuantiserTables();
    PlannedBatchBits.clear();
    PlannedBatchSeconds.clear();
    // A final pass that settles rate debt or aims at an end buffer level loads each batch's
    // planned bits as rate times duration: 4,000,000 bits/s over 0.5 s gives 2,000,000 bits.
    if (!analysis && (SettleBatches > 0 || SegmentVbvEndBits > 0) && StatsFile && IsMultipass())
        for (int64_t i = 0; i < StatsFile->Count(); ++i) {
            const TMPEGVideoEncoder_MultipassStats record = StatsFile->Read(i);
            PlannedBatchBits.push_back(record.TargetRate * record.Duration);
            PlannedBatchSeconds.push_back(record.Duration);
        }

    TMPEGVideoSequenceSyntax sequence = MakeSequenceSyntax(Settings.Config, Settings.VBVBufferSize);
    sequence.ConstrainedParameters = Settings.ConstrainedParameters;
    State.Syntax = TMPEGVideoSyntaxState(sequence);
    State.VBV = TMPEGVideoEncoder_VBVModel(Settings);
    // Each buffer-model error raises the error count by one and logs its text.
    State.VBV.OnError = [this](const std::string& text) {
        SetVBVErrorCount(GetVBVErrorCount() + 1);
        Log(text);
    };
    // The model takes bytes: 1,835,008 bits become 229,376 bytes.
    if (!analysis && SegmentVbvStartBits > 0)
        State.VBV.SetStartBytes(static_cast<double>(SegmentVbvStartBits) / 8);
    // An analysis pass writes no stream: its buffer model has nothing to report.
    State.VBV.Silent = analysis;
    State.Allocation = TMPEGVideoEncoder_BitAllocation(Settings);
    if (analysis)
        Writer = std::make_unique<TLargeNullBitStreamWriter>();
    else
        Writer = std::make_unique<TLargeBitStreamWriter>(Output);

    // Each pass gets fresh reference and scratch images, and the alternation restarts at buffer 0.
    for (auto& buffer : ReferenceBuffers)
        buffer = NewImage();
    ScratchBuffer = NewImage();
    NextReferenceBuffer = 0;
    RateLineBits = RateLineFields = 0;
    // Only multipass encoding reads its pictures more than once.
    MotionCachePictures = 0;
    // Closes any cache left by the previous pass before a multipass one may open a new one.
    MotionCache.EndPass();
    // The quality tools decide among every searched prediction when coding, more than a cache
    // record keeps: their final pass searches again.
    if (IsMultipass() && !Settings.Config.QualityTools)
        MotionCache.BeginPass(analysis, GetTempDirectory(), MotionRecordGeometryOf(Settings));
    // Started last, once every piece of pass state it uses is ready.
    StartPipeline();
}

// A no-op without an active pass, so a second EndPass or EndEncode does nothing.
void TMPEGVideoEncoder::EndPass() {
    if (!PassActive)
        return;
    // The order matters: filters release held pictures to the planner, the planner flushes its
    // last partial batch, and the pipeline codes it before the repeats and sequence end are
    // appended.
    FlushInputFilters();
    Planner.Flush();
    FinishPipeline();
    MotionCache.EndPass();
    // The last coded picture is repeated at the very end, as P-type skipped pictures.
    if (Settings.RepeatCount > 0 && LastCodedDisplayNumber >= 0)
        WriteRepeatPictures(PictureType_P, LastCodedDisplayNumber);
    WriteSequenceEnd(*Writer, State.Syntax, State.Allocation.EndStuffingBits());
    PassActive = false;
    if (!AnalysisPass)
        WriteSummary();
    // Frees any pictures still planned after the pass.
    Planner.Reset();
}

void TMPEGVideoEncoder::WriteSummary() {
    const TMPEGVideoSyntaxState& s = State.Syntax;
    // Skipped pictures count as encoded frames.
    const int64_t pictures = s.PictureCount + s.SkippedPictureCount;
    Log("");
    Log(FormatText("Number of encode frame = %d", static_cast<int>(pictures)));
    // Output fields are two per coded frame, set against the input field count.
    if (Settings.Config.VideoEncodeMode == MPEGVideoEncoder_VideoEncodeMode_Auto_Inv32Pulldown)
        Log(FormatText("Inverse 3:2 pulldown state = %d/%d (Output/Input field count)", static_cast<int>(2 * PictureCounter),
                       static_cast<int>(FieldCounter)));
    // With no finished GOP the average is 0 rather than a division by zero.
    const double averageGOP = s.FinishedGOPCount > 0 ? static_cast<double>(s.FinishedGOPFields) / s.FinishedGOPCount : 0.0;
    Log(FormatText("Length of GOP = Average %.2f field(s), MAX %d field(s)", averageGOP, static_cast<int>(s.MaxGOPFields)));
    // Fields over twice the nominal rate give seconds: 3000 fields at 25 give 60 s.
    const double seconds = static_cast<double>(s.FieldCount) / (2.0 * static_cast<double>(Settings.NominalRate));
    // Bits over seconds in kbps: 300,000,000 bits in 60 s give 5000 kbps; a zero duration gives 0.
    const double rate = seconds > 0 ? static_cast<double>(Writer->GetBitPosition()) / seconds / 1000.0 : 0.0;
    Log(FormatText("Average bitrate of video = %.2f kbps", rate));
    // Integer division, so a size below 1024 bytes logs as 0 KB.
    Log(FormatText("VBV buffer size = %d KB", Settings.VBVBufferSize / 1024));
    Log("");
    Log("Finished encoding video");
    Log("");
    Log(std::string(61, '-'));
}

} // namespace quillset
