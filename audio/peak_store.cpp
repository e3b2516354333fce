#include "audio/peak_store.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/check.h"

namespace {

// Estimates 1-5 run once more than 2000, 2600, ... 4400 values exist; the final one
// after 5000. The six windows are consecutive runs of 600 values (8.1 s to 29 s).
constexpr uint32_t kFirstEstimateAfter = 2000;
constexpr uint32_t kFinalEstimateAfter =
    kFirstEstimateAfter + (tempo::kEstimateCount - 1) * tempo::kWindowValues;  // 5000
constexpr int kIntermediateEstimates = tempo::kEstimateCount - 1;

// NextBeat looks at three beats, and never fewer than 400 values (2.3 s).
constexpr int kNextBeatMinValues = 400;
constexpr int kNextBeatMaxValues = 3 * tempo::kMaxPeriod;

constexpr int kTailBytes = 128;  // a block this short makes no peaks
constexpr int32_t kPeakLimit = 32767;

}  // namespace

PeakStore::PeakStore() : peaks_(new int16_t[kCapacity]) {
  std::memset(peaks_.get(), 0, kCapacity * sizeof(int16_t));
  SetBlockTime(kDefaultMsPerBlock);
}

void PeakStore::Reset() {
  peakCount_.store(0, std::memory_order_release);
  std::memset(peaks_.get(), 0, kCapacity * sizeof(int16_t));
  decodeDone_.store(false, std::memory_order_release);
  analysisDone_.store(false, std::memory_order_release);
  std::lock_guard<std::mutex> hold(lock_);
  estimates_.fill(0);
  estimateRun_.fill(false);
}

void PeakStore::SetBlockTime(float msPerBlock) {
  TAVREL_CHECK(msPerBlock > 0);
  msPerBlock_ = msPerBlock;
  pointsPerSecond_ = static_cast<int>((1000.0f / msPerBlock) * 2.0f);
  std::lock_guard<std::mutex> hold(lock_);
  onset_.Configure(std::max(pointsPerSecond_, 1));
}

void PeakStore::AddPeaks(const int16_t* values, int count) {
  const uint32_t before = peakCount_.load(std::memory_order_relaxed);
  const uint32_t copied = std::min<uint32_t>(std::max(count, 0), kCapacity - before);
  std::memcpy(peaks_.get() + before, values, copied * sizeof(int16_t));

  // Only the decoder thread marks estimates run, so reading the flags unlocked is safe.
  if (!analysisDone_.load(std::memory_order_acquire)) {
    const int slot = DueEstimate(before);
    if (slot >= 0) RunEstimate(before, slot);
  }
  peakCount_.store(before + copied, std::memory_order_release);
}

int PeakStore::DueEstimate(uint32_t stored) const {
  for (int k = 0; k < kIntermediateEstimates; ++k) {
    if (stored > kFirstEstimateAfter + k * tempo::kWindowValues && !estimateRun_[k]) return k;
  }
  return stored > kFinalEstimateAfter ? tempo::kEstimateCount - 1 : -1;
}

void PeakStore::RunEstimate(uint32_t end, int slot) {
  tempo::OnsetFilter filter;
  {
    std::lock_guard<std::mutex> hold(lock_);
    filter = onset_;
  }
  const int period = estimator_.Estimate(peaks_.get() + end - tempo::kWindowValues, filter);
  const bool final = slot == tempo::kEstimateCount - 1;

  bool post = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    onset_ = filter;
    if (analysisDone_.load(std::memory_order_relaxed)) return;  // a known tempo came meanwhile
    estimateRun_[slot] = true;
    // A silent window finds no period: it keeps the tempo shown so far and records 0,
    // which the consolidation leaves out.
    estimates_[slot] = period > 0 ? tempo::BpmFromPeriod(period) : 0.0f;
    if (period > 0) {
      bpm_.store(estimates_[slot], std::memory_order_release);
      beatPoints_.store(period, std::memory_order_release);
      beatLengthMs_.store(tempo::BeatLengthMsFromPeriod(period), std::memory_order_release);
    }
    if (final) {
      const float settled = tempo::ConsolidateEstimates(estimates_);
      if (settled > 0) bpm_.store(settled, std::memory_order_release);
      analysisDone_.store(true, std::memory_order_release);
      // A track silent through all six windows has no tempo to announce or store.
      post = settled > 0;
    }
  }
  if (post && poster_ != nullptr) poster_->Post(WM_TEMPO_READY, kTempoReadyCode, deckIndex_);
}

void PeakStore::SetKnownTempo(float bpm) {
  std::lock_guard<std::mutex> hold(lock_);
  bpm_.store(bpm, std::memory_order_release);
  // The beat grid follows the known tempo, not the track analysed before it.
  if (bpm > 0 && std::isfinite(bpm)) {
    const double points = tempo::kValuesPerMinute / bpm;
    beatPoints_.store(static_cast<int>(std::clamp(std::lround(points), 1L, static_cast<long>(tempo::kMaxPeriod))),
                      std::memory_order_release);
    beatLengthMs_.store(static_cast<int32_t>(std::lround(60000.0 / bpm)), std::memory_order_release);
  }
  analysisDone_.store(true, std::memory_order_release);
}

std::array<float, tempo::kEstimateCount> PeakStore::estimates() const {
  std::lock_guard<std::mutex> hold(lock_);
  return estimates_;
}

int PeakStore::estimatesRun() const {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<int>(std::count(estimateRun_.begin(), estimateRun_.end(), true));
}

int32_t PeakStore::NextBeat(int32_t ms) const {
  const float index = static_cast<float>(ms) / msPerBlock_ * 2.0f;
  const int64_t start = index <= 0 ? 0 : std::min<int64_t>(static_cast<int64_t>(index), kCapacity);
  const int period = std::min(beatPoints(), tempo::kMaxPeriod);
  const int length = std::max(kNextBeatMinValues, 3 * period);

  tempo::OnsetFilter filter;
  {
    std::lock_guard<std::mutex> hold(lock_);
    filter = onset_;
  }
  const uint32_t stored = peakCount();
  std::array<int32_t, kNextBeatMaxValues> onset;
  for (int i = 0; i < length; ++i) {
    const int64_t at = start + i;
    onset[i] = filter.Step(at < stored ? peaks_[at] : 0);
  }

  int best = 0;
  if (period >= 1) {
    int64_t bestScore = -1;
    for (int i = 0; i < period; ++i) {
      const int64_t score = int64_t{onset[i]} + onset[i + period] + onset[i + 2 * period];
      if (score > bestScore) {
        bestScore = score;
        best = i;
      }
    }
  }
  return static_cast<int32_t>(static_cast<float>(best + start) * msPerBlock_ * 0.5f);
}

bool MakeBlockPeaks(const uint8_t* pcm, uint32_t bytes, int blockAlign, int16_t out[2]) {
  if (bytes <= static_cast<uint32_t>(kTailBytes) || blockAlign < 2) return false;
  const uint32_t frames = bytes / blockAlign;
  const uint32_t half = frames / 2;
  for (int k = 0; k < 2; ++k) {
    // The second half starts on a frame boundary even when the frame count is odd.
    const uint8_t* frame = pcm + static_cast<size_t>(k) * half * blockAlign;
    int32_t sum = 0;
    for (uint32_t f = 0; f < half; ++f, frame += blockAlign) {
      const int16_t first = static_cast<int16_t>(frame[0] | (frame[1] << 8));
      sum += first < 0 ? -first : first;
    }
    const int32_t mean2 = static_cast<int32_t>(int64_t{sum} * 2 / frames);
    out[k] = static_cast<int16_t>(std::min(mean2 * 3 / 2, kPeakLimit));
  }
  return true;
}
