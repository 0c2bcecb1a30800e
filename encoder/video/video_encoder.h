// The MPEG-1 / MPEG-2 video encoder: turns pushed pictures into a video elementary stream
// (ISO/IEC 11172-2, ISO/IEC 13818-2).
//
// Calling order: create over the output stream with the configuration (validated at once,
// raising EMPEGVideoEncoderError); set the events and preview settings; BeginEncode;
// EncodePicture for every picture in display order; EndEncode; destroy. Multipass variable bit
// rate (NeedsAnalysisPass) runs BeginAnalysisPass, AnalyzePicture for every picture and
// EndAnalysisPass first. The encoder plans GOPs and batches, analyses each batch (motion search,
// mode decisions, bit weights) and codes it under rate control: in the caller's thread, or with
// AnalyzeThreadCount / UseEncodeThread in pipeline threads, in which case the event hooks (log,
// preview, picture report) are called from those threads, Notify only from the caller's. The
// output is the same either way. The output stream is not owned.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "encoder/framework/base_encoder.h"
#include "encoder/kernels/color_conversion.h"
#include "encoder/framework/kernel_table.h"
#include "encoder/kernels/quality_kernels.h"
#include "encoder/video/batch_order.h"
#include "encoder/video/coding/picture_coder.h"
#include "encoder/video/coding/quantiser_tables.h"
#include "encoder/video/encoder_image.h"
#include "encoder/video/encoder_settings.h"
#include "encoder/video/frame_info.h"
#include "encoder/video/gop_planner.h"
#include "encoder/video/input/inverse_pulldown.h"
#include "encoder/video/input/scene_change_detector.h"
#include "encoder/video/motion_cache.h"
#include "encoder/video/motion/motion_search_buffer_pool.h"
#include "encoder/video/pipeline_threads.h"
#include "encoder/video/preview_list.h"
#include "encoder/video/rate_control/multipass_finisher.h"
#include "encoder/video/rate_control/multipass_stats.h"
#include "encoder/video/rate_control/rate_controller.h"
#include "stream/bit_stream_writer.h"
#include "stream/large_stream.h"

namespace quillset {

class TMPEGVideoEncoder : public TMPEGBaseVideoEncoder {
public:
    // Validates the configuration and fills the kernel table for this processor (which may
    // raise EMPEGError when an outside library cannot be loaded).
    TMPEGVideoEncoder(TLargeStream* output, const TMPEGVideoEncoder_EncodeConfig& config);
    // The same with a given kernel table (tests, and callers that fill tables themselves).
    TMPEGVideoEncoder(TLargeStream* output, const TMPEGVideoEncoder_EncodeConfig& config, const TKernelTable& kernels);
    ~TMPEGVideoEncoder() override;

    void BeginEncode() override;
    void EndEncode() override;
    void GetEncodeConfig(TMPEGVideoEncoder_EncodeConfig& config) override;
    int32_t GetStartedPictureCount() override;
    long double GetPictureRate() override;
    int32_t GetProcessedPictureCount() override;
    bool NeedsAnalysisPass() override;
    int32_t GetAnalysisPassCount() override { return 1; }
    void GetImageFormat(TMPEGVideo_YUVImageFormat& format) override;
    const TColorConversionTable* GetColorConversion() override { return &ColorTable; }
    int32_t GetImagePoolSize() override { return 2 * Settings.GOPLength; }
    void BeginAnalysisPass() override;
    void AnalyzePicture(const TMPEGVideoEncoder_Image& image) override;
    void EndAnalysisPass() override;
    void EncodePicture(const TMPEGVideoEncoder_Image& image) override;

    // Hands over a caller-owned stream for the multipass motion cache; taken only if none is
    // set yet. Without one, a MotionCacheLimit above 0 makes the encoder keep the cache in
    // temporary files of its own.
    void SetMotionCacheStream(TLargeStream* stream);
    // Pictures of the last pass whose motion came from the cache instead of a search.
    int64_t GetMotionCachePictureCount() const { return MotionCachePictures; }

    const TMPEGVideoEncoder_Settings& GetSettings() const { return Settings; }

    // Multipass variable bit rate across machines (video_encoder_statistics.cpp): the finished
    // statistics of the analysis pass, one record per batch in batch order (empty before one),
    // and statistics made elsewhere handed in instead of an analysis pass of this encoder (before
    // BeginEncode; the batches of this encode must be those the records were made of).
    std::vector<TMPEGVideoEncoder_MultipassStats> GetAnalysisStatistics();
    void SetAnalysisStatistics(const std::vector<TMPEGVideoEncoder_MultipassStats>& records);
    // A segment of a longer movie coded on its own from its slice of the movie's statistics: the
    // final pass ends at the bits its batches were planned. Where the batches so far took more
    // (or fewer) bits than planned, the last `batches` batches are coded to their planned rates
    // less that debt, shared out by their planned bits, so that nothing is left for a next batch
    // that this encode does not code. A debt too large for those batches to pay within the rate
    // limits (a segment that ends in a scene coded near the maximum rate, which the final pass
    // codes under its plan) is paid from the batch where that shows on. Set before BeginEncode; 0
    // keeps the debt (a whole movie).
    void SetSettleRateDebt(int32_t batches) { SettleBatches = batches; }
    // A segment of a longer variable-rate stream: the final pass's buffer model starts at
    // `startBits` (0: the usual level of a stream's start), and, with the movie's statistics
    // (SetAnalysisStatistics), its last second of pictures is coded so that the buffer holds at
    // least `endBits` when the picture after the last would be decoded (0: nothing follows), the
    // level the next segment starts from. Set before BeginEncode.
    void SetSegmentVbvLevels(int64_t startBits, int64_t endBits) {
        SegmentVbvStartBits = startBits;
        SegmentVbvEndBits = endBits;
    }

private:
    void BeginPass(bool analysis);
    void EndPass();
    void LogPassNotes();
    void PushPicture(const TMPEGVideoEncoder_Image& image);
    std::unique_ptr<TMPEGVideo_YUVImage> ConvertPicture(const TMPEGVideoEncoder_Image& record);
    void AddPicture(const TMPEGVideoEncoder_Image& record, const TMPEGVideo_YUVImage& image);
    // The picture-input filters: inverse 3:2 pulldown (mode Auto_Inv32Pulldown) and scene change
    // detection (DetectSceneChange), set up per pass and drained at its end.
    void ResetInputFilters();
    void FlushInputFilters();
    void AddCodedPicture(TMPEGVideoEncoder_Image record, const TMPEGVideo_YUVImage& image,
                         const TMPEGVideoEncoder_PictureFlags* flags);
    void SetFieldFlags(TMPEGVideoFrameInfo& info) const;

    // The batch pipeline.
    void HandleBatch(TMPEGVideoFrameInfoList& planned);
    void AnalyzeBatch(TMPEGVideoFrameInfoList& batch);
    void EncodeBatch(TMPEGVideoFrameInfoList& batch);
    TPictureCodingResult EncodeBatchPicture(TMPEGVideoFrameInfo& picture, TMPEGVideoEncoder_PreviewList& previews);

    // The pipeline stages and their threads (video_encoder_pipeline.cpp).
    void StartPipeline();
    // Waits for the threads to hand every batch on, then frees them.
    void FinishPipeline();
    // Frees the threads without waiting for their work (destruction, failed passes).
    void StopPipeline() noexcept;
    void Dispatch(TMPEGVideoFrameInfoList& batch);
    void RunAnalysisStage(TMPEGVideoFrameInfoList& batch);
    void DispatchToEncoding(TMPEGVideoFrameInfoList& batch);
    // The motion cache: records read into a batch's pictures before its analysis, or the
    // pictures' records stored after it (in batch order).
    void LoadCachedMotion(TMPEGVideoFrameInfoList& batch);
    void StoreCachedMotion(TMPEGVideoFrameInfoList& batch);
    void RunEncodingStage(TMPEGVideoFrameInfoList& batch);
    // Notify, from the caller's thread only (the hook belongs to the host's thread).
    void NotifyFromCaller();
    bool IsRealtime() const;
    // Realtime modes: the rate of the stream since the last line, after a batch that started a GOP.
    void LogRealtimeRate(int64_t gopCountBefore);

    // Multipass variable bit rate (video_encoder_multipass.cpp).
    bool IsMultipass() const;
    bool IsMultipassCQ() const;
    void OpenStatistics();
    // The segment a batch is coded with in this pass (analysis settings or the finisher's).
    void ApplyPassSegment(TMPEGVideoFrameInfoList& batch);
    // The final pass of a segment (SetSettleRateDebt): its last batches coded to rates that pay
    // the debt of the batches before them. Runs in coding order, before the batch is coded.
    void SettleRateDebt(TMPEGVideoFrameInfoList& batch);
    // SetSegmentVbvLevels: the buffer the picture `index` of the batch (coded order) must leave,
    // rising over the last second to the end level.
    double SegmentEndReserve(const TMPEGVideoFrameInfoList& batch, int32_t index) const;
    // The change of the batch's first displayed picture against the picture before it.
    void MeasureStartChange(TMPEGVideoFrameInfoList& batch);
    void MeasurePicture(const TMPEGVideoFrameInfo& picture, const TPictureCodingResult& result);
    void RecordBatchStatistics(const TMPEGVideoFrameInfoList& batch, int64_t bits);
    double CodingComplexity(const TMPEGVideoFrameInfo& picture, int64_t bits) const;
    bool ReplansBatchRates() const;
    // The analysis pass of two-pass VBR with the quality tools: batches after the first at the
    // first one's mean scale, so that the bits of every batch are measured at one scale.
    bool HoldsAnalysisScale() const;
    void ReplanBatchRate(TMPEGVideoFrameInfoList& batch);
    void ObserveFinalBatch(const TMPEGVideoFrameInfoList& batch, int64_t bits, double codingComplexity);
    // The final pass of two-pass VBR with the quality tools: every batch after the first at one
    // scale, from its analysis bits at the analysis's held scale and its plan less the debt;
    // batches planned near the maximum rate to their plan less the debt.
    void HoldFinalBatchScale(TMPEGVideoFrameInfoList& batch);
    void FinishAnalysis();
    void AssignReconstruction(TMPEGVideoFrameInfo& picture);
    void WriteRepeatPictures(uint8_t pictureType, int64_t repeatedDisplayNumber);
    void ReportPicture(const TMPEGVideoFrameInfo& picture, const TPictureCodingResult& result);
    void ApplyPendingMatrices();
    void RebuildQuantiserTables();
    void WriteSummary();

    TLargeStream* Output;
    TMPEGVideoEncoder_Settings Settings;
    TKernelTable Kernels;
    TQualityKernels QualityKernels; // the quality tools' kernels for this processor
    TColorConversionTable ColorTable;
    TQuantiserTables Tables;
    TQuantMatrix IntraMatrix{};
    TQuantMatrix NonIntraMatrix{};
    bool HasPendingMatrices = false;
    TQuantMatrix PendingIntraMatrix{};
    TQuantMatrix PendingNonIntraMatrix{};

    std::unique_ptr<TMPEGVideoEncoder_RateController> Controller;
    TMotionSearchBufferPool SearchBufferPool;
    std::unique_ptr<TMPEGVideoEncoder_InversePulldown_32Pulldown> Pulldown;
    std::unique_ptr<TMPEGVideoEncoder_DetectSceneChange> SceneDetector;
    TMPEGVideoEncoder_GOPPlanner Planner;
    TMPEGVideoEncoder_StreamState State;
    std::unique_ptr<TLargeBitStreamWriter> Writer;
    TMPEGVideoEncoder_MotionCache MotionCache;
    int64_t MotionCachePictures = 0;

    // Pass state.
    bool PassActive = false;
    bool AnalysisPass = false;
    int32_t PassCount = 0;
    bool FirstPictureOfPass = true;
    long double RateAccumulator = 0;
    int64_t PictureCounter = 0;
    int64_t FieldCounter = 0;
    uint8_t CurrentSearchMode = 0;
    uint8_t CurrentSearchOption = 2;
    int64_t CodedPictures = 0;
    int64_t LastCodedDisplayNumber = -1;
    TPreviewSelection PreviewSelection;
    std::unique_ptr<TMPEGVideo_YUVImage> ReferenceBuffers[2];
    std::unique_ptr<TMPEGVideo_YUVImage> ScratchBuffer;
    int32_t NextReferenceBuffer = 0;

    // Multipass statistics; the measures of the batch being coded in an analysis pass.
    std::unique_ptr<TMPEGVideoEncoder_MultipassStatsFile> StatsFile;
    bool AnalysisConsumed = false;
    int32_t SettleBatches = 0;
    std::vector<double> PlannedBatchBits; // final pass with SettleBatches: each batch's planned bits
    std::vector<double> PlannedBatchSeconds; // ...and its duration
    int64_t SegmentVbvStartBits = 0;
    int64_t SegmentVbvEndBits = 0;
    int64_t FinalPassStartBits = 0;       // the stream's position at the final pass's first batch
    std::vector<int64_t> MeasuredBits;   // coded order
    std::vector<uint8_t> MeasuredTypes;
    double MeasuredDistortionSum = 0.0;
    double MeasuredDistortionMax = 0.0;
    double MeasuredActivity = 0.0;
    double MeasuredCodingComplexity = 0.0; // quality tools: bits x mean quantiser scale
    // Two-pass with the quality tools, final pass: the plan as the analysis left it, and the fit of
    // how the batches' bits follow their scales, by which each batch's rate is planned again.
    std::vector<TMPEGVideoEncoder_MultipassStats> FinalPlan;
    TScaleExponentFit ScaleExponent;
    double CarriedPlanBits = 0.0; // the plan's bits the batches replanned so far left to later ones
    double AnalysisHeldScale = 0.0; // the scale the analysis held its batches at (0: none)
    int64_t FinalStartBits = 0;     // the stream's position at the final pass's first batch
    int64_t RateLineBits = 0;   // realtime modes: stream position and fields at the last rate line
    int64_t RateLineFields = 0;

    // Guarded by CounterLock.
    std::mutex CounterLock;
    int64_t InputPictureCount = 0;
    int64_t StartedSnapshot = 0;
    int64_t ProcessedSnapshot = 0;

    // The pipeline threads of the current pass (none without the multi-thread settings).
    std::thread::id CallerThread;
    std::unique_ptr<TMPEGVideoEncoder_EncodePipelineThread> EncodeThread;
    std::unique_ptr<TMPEGVideoEncoder_AnalyzePipelineThread> AnalyzeThread;
    // With the encoding thread: codes the lower part of each picture coded in parts.
    std::unique_ptr<TPicturePartWorker> PartWorker;
};

} // namespace quillset
