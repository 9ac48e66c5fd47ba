#include "radio/push_to_talk.h"

std::string PttStateText(const PushToTalk& ptt, PttMethod method)
{
    if (method == PttMethod::Vox)
        return "PTT by the radio's VOX";
    std::string text = ptt.keyed ? "PTT on (" : "PTT off (";
    text += PttMethodName(method);
    text += ')';
    if (!ptt.lastError.empty())
        text += ": " + ptt.lastError;
    return text;
}

bool KeyForTransmit(PushToTalk& ptt, RigControl& rig, double nowSeconds)
{
    if (ptt.phase == PttPhase::Keyed || ptt.phase == PttPhase::LeadIn)
        return true;
    if (!SetRigPtt(rig, true)) {
        ptt.lastError = rig.lastError;
        ptt.phase = PttPhase::Released;
        return false;
    }
    ptt.lastError.clear();
    ptt.keyed = true;
    // From TailOut the radio never dropped: no new lead needed, and the
    // transmission (and its limit) goes on from the first keying.
    if (ptt.phase == PttPhase::TailOut) {
        ptt.phase = PttPhase::Keyed;
        return true;
    }
    ptt.keyedSinceSeconds = nowSeconds;
    ptt.phase = PttPhase::LeadIn;
    ptt.phaseEndsSeconds = nowSeconds + ptt.timing.leadSeconds;
    return true;
}

void AudioStopped(PushToTalk& ptt, double nowSeconds)
{
    if (ptt.phase == PttPhase::Released || ptt.phase == PttPhase::TailOut)
        return;
    ptt.phase = PttPhase::TailOut;
    ptt.phaseEndsSeconds = nowSeconds + ptt.timing.latencySeconds + ptt.timing.tailSeconds;
}

PttEvent PollPushToTalk(PushToTalk& ptt, RigControl& rig, double nowSeconds)
{
    switch (ptt.phase) {
    case PttPhase::Released:
        if (ptt.keyed)  // a release the radio did not take: tell it again
            ReleaseNow(ptt, rig);
        return PttEvent::None;
    case PttPhase::LeadIn:
        if (nowSeconds < ptt.phaseEndsSeconds)
            return PttEvent::None;
        ptt.phase = PttPhase::Keyed;
        return PttEvent::AudioMayStart;
    case PttPhase::Keyed:
        if (ptt.timing.limitSeconds > 0 && nowSeconds - ptt.keyedSinceSeconds >= ptt.timing.limitSeconds)
            return PttEvent::LimitReached;
        return PttEvent::None;
    case PttPhase::TailOut:
        if (nowSeconds < ptt.phaseEndsSeconds)
            return PttEvent::None;
        ReleaseNow(ptt, rig);
        return PttEvent::Released;
    }
    return PttEvent::None;
}

void ReleaseNow(PushToTalk& ptt, RigControl& rig)
{
    ptt.phase = PttPhase::Released;
    if (!ptt.keyed)
        return;
    // A radio that did not take the release is told again at the next
    // chance: keyed stays set while the command fails.
    if (SetRigPtt(rig, false)) {
        ptt.keyed = false;
        ptt.lastError.clear();
    } else {
        ptt.lastError = rig.lastError;
    }
}
