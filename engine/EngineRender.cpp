// The engine's per-sample loop: events due at a sample, pitch-bend and gain
// smoothing, the LFO, the voices, the master filter, the insert effects and the output clip.
//
// The block is rendered in runs that end where the next event is due. Within a
// run the master values are computed first, one per sample, and then each voice
// renders the whole run against them: every sample gets exactly the values and
// the additions, in voice order, that a sample-by-sample loop would give, but
// the voice loop stays tight.

#include "KInstrument.h"

#include "Conversions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr float smoothingStep = 0.01f;

} // namespace

void KInstrument::render(float* const* outputs, int channelCount, int frames)
{
    for (int c = 0; c < channelCount; ++c)
        std::memset(outputs[c], 0, sizeof(float) * (size_t) std::max(frames, 0));
    if (stopping || frames < 1 || channelCount < 2)
        return;
    applyPostedSettings();
    if (fastReleaseRequested.load(std::memory_order_relaxed) && fastReleaseRequested.exchange(false, std::memory_order_acquire))
        releaseAllVoices(false, true);

    for (int n = 0; n < frames;)
    {
        processEvents(n, n == frames - 1);

        // The run ends where the next event is due; the last sample of the
        // block dispatches whatever is left.
        int end = frames;
        if (eventIndex < (int32_t) eventsInProgress.size())
            end = (int) std::min<int64_t>((int64_t) eventsInProgress[(size_t) eventIndex].time, frames - 1);
        end = std::clamp(end, n + 1, n + runLength);

        if (poolStreams)
            renderRun<true>(outputs, channelCount, n, end - n);
        else
            renderRun<false>(outputs, channelCount, n, end - n);
        n = end;
    }
    renderedSamples += frames;
    // What the block changed itself (controllers, an LFO on the pan) is what
    // every other thread sees from now on.
    if (mailbox.storeChanges(mirrored, record))
        mirrored = record;
}

template <bool Streaming>
void KInstrument::renderRun(float* const* outputs, int channelCount, int start, int count)
{
    // Master values, one per sample of the run.
    for (int k = 0; k < count; ++k)
    {
        pitchMoving = true;
        if (pitchRatioNow == pitchRatioTarget)
            pitchMoving = false;
        else if (std::fabs(pitchRatioNow - pitchRatioTarget) < smoothingStep)
            pitchRatioNow = pitchRatioTarget;
        else
            pitchRatioNow += pitchRatioNow < pitchRatioTarget ? smoothingStep : -smoothingStep;

        if (std::fabs(gainNow - gainGoal) < smoothingStep)
            gainNow = gainGoal;
        else
            gainNow += gainNow < gainGoal ? smoothingStep : -smoothingStep;

        lfoOutput = lfo.step();
        if (record.lfoTarget == LfoTarget::expression)
        {
            gainNow = std::fabs(lfoOutput * record.lfoDepth * 0.5f + 0.5f);
        }
        else if (record.lfoTarget == LfoTarget::pan)
        {
            const float p = lfoOutput * record.lfoDepth;
            record.pan = p;
            panGains(p, panLeft, panRight);
        }

        runMaster[(size_t) k] = { pitchRatioNow, lfoOutput, pitchMoving };
        runGain[(size_t) k] = gainNow;
        runPanLeft[(size_t) k] = panLeft;
        runPanRight[(size_t) k] = panRight;
    }

    float* mainLeft = outputs[0] + start;
    float* mainRight = outputs[1] + start;
    // Voices render steadily up to the first sample whose bend moves.
    int firstBendMoving = 0;
    while (firstBendMoving < count && ! runMaster[(size_t) firstBendMoving].bendMoving)
        ++firstBendMoving;

    for (auto& owned : voices)
    {
        KVoice& voice = *owned;
        if (! voice.isActive())
            continue; // only a sounding voice can become active within a run

        RunMix mix;
        mix.master = runMaster.data();
        mix.gain = runGain.data();
        mix.panLeft = runPanLeft.data();
        mix.panRight = runPanRight.data();
        mix.mainLeft = mainLeft;
        mix.mainRight = mainRight;
        mix.firstBendMoving = firstBendMoving;
        // The voice's bus, looked up again only when it moves on to another zone.
        const Zone* busZone = nullptr;
        auto followBus = [&]
        {
            if (voice.zone() == busZone)
                return;
            busZone = voice.zone();
            const Group* group = busZone->group();
            const int bus = group != nullptr ? 2 * group->record.outputBus : 0;
            const bool routed = bus > 0 && bus + 1 < channelCount;
            mix.busLeft = routed ? outputs[bus] + start : nullptr;
            mix.busRight = routed ? outputs[bus + 1] + start : nullptr;
        };

        for (int k = 0; k < count;)
        {
            followBus();

            k = voice.template renderSteady<Streaming>(mix, k, count);
            if (k >= count)
                break;

            // One sample the exact general way: seams, edges, stops, glides.
            float l = 0.0f, r = 0.0f;
            const bool sounding = voice.template render<Streaming>(l, r, runMaster[(size_t) k]);
            if (sounding)
            {
                const float ml = l * runGain[(size_t) k] * runPanLeft[(size_t) k];
                const float mr = r * runGain[(size_t) k] * runPanRight[(size_t) k];
                mainLeft[k] += ml;
                mainRight[k] += mr;
                followBus(); // a stolen voice may have started its queued note
                if (mix.busLeft != nullptr)
                {
                    mix.busLeft[k] += ml;
                    mix.busRight[k] += mr;
                }
            }
            else if (! voice.isActive())
            {
                break;
            }
            ++k;
        }
    }

    // Main pair: master filter and insert effects; then every channel: the output clip.
    if (record.filterType > 0)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            FilterChannel& f = filter[ch];
            const float b0 = f.coefficients[0], b1 = f.coefficients[1], b2 = f.coefficients[2];
            const float a1 = f.coefficients[3], a2 = f.coefficients[4];
            float* samples = outputs[ch] + start;
            for (int k = 0; k < count; ++k)
            {
                const float x = samples[k];
                const float y = b0 * x + b1 * f.x1 + b2 * f.x2 - a1 * f.y1 - a2 * f.y2;
                f.x2 = f.x1;
                f.x1 = x;
                f.y2 = f.y1;
                f.y1 = y;
                samples[k] = y;
            }
        }
    }

    if (effects.anyOn())
    {
        float* left = outputs[0] + start;
        float* right = outputs[1] + start;
        for (int k = 0; k < count; ++k)
            effects.processSample(left[k], right[k]);
    }

    if (record.outputClip != 0)
        for (int c = 0; c < channelCount; ++c)
        {
            float* samples = outputs[c] + start;
            for (int k = 0; k < count; ++k)
                samples[k] = std::clamp(samples[k], -1.0f, 1.0f);
        }
}
