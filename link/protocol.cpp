/*
 * Maps control ids and button codes to fixed names through two independent switches. Both return
 * string literals, which live as long as the program and must not be freed, and both return null
 * for a value they do not list, so a caller has to test the result before using it as text.
 */
#include "link/protocol.h"

namespace surface {

// The names repeat the constants' own spelling. BROWSE, MODEL, CROSSFADER, XFADER_CURVE and
// CUE_MIX have no _A or _B ending, so code that derives a side from the name must allow for names
// without one.
const char* ControlName(int32_t id) {
  switch (id) {
    case JOG_A: return "JOG_A";
    case BROWSE: return "BROWSE";
    case SAMPLE_SELECT_A: return "SAMPLE_SELECT_A";
    case BUTTON_A: return "BUTTON_A";
    case JOG_TOUCH_A: return "JOG_TOUCH_A";
    case MODEL: return "MODEL";
    case GAIN_A: return "GAIN_A";
    case EQ_HIGH_A: return "EQ_HIGH_A";
    case EQ_MID_A: return "EQ_MID_A";
    case EQ_LOW_A: return "EQ_LOW_A";
    case SAMPLE_VOLUME_A: return "SAMPLE_VOLUME_A";
    case PITCH_A: return "PITCH_A";
    case CROSSFADER: return "CROSSFADER";
    case CHANNEL_A: return "CHANNEL_A";
    case FX_KNOB1_A: return "FX_KNOB1_A";
    case FX_KNOB2_A: return "FX_KNOB2_A";
    case JOG_B: return "JOG_B";
    case SAMPLE_SELECT_B: return "SAMPLE_SELECT_B";
    case BUTTON_B: return "BUTTON_B";
    case JOG_TOUCH_B: return "JOG_TOUCH_B";
    case XFADER_CURVE: return "XFADER_CURVE";
    case GAIN_B: return "GAIN_B";
    case EQ_HIGH_B: return "EQ_HIGH_B";
    case EQ_MID_B: return "EQ_MID_B";
    case EQ_LOW_B: return "EQ_LOW_B";
    case SAMPLE_VOLUME_B: return "SAMPLE_VOLUME_B";
    case PITCH_B: return "PITCH_B";
    case CUE_MIX: return "CUE_MIX";
    case CHANNEL_B: return "CHANNEL_B";
    case FX_KNOB1_B: return "FX_KNOB1_B";
    case FX_KNOB2_B: return "FX_KNOB2_B";
    default: return nullptr;
  }
}

// These names carry no side, so the name alone cannot tell which half a button belongs to. Many
// match LampName's spelling, such as "cue", "sync" and "loop-in", but not all: "pitch-range" is
// one button here, while the lamps have a name for each range.
const char* ButtonName(int32_t code) {
  switch (code) {
    case kButtonLoopHalve: return "loop-halve";
    case kButtonHotCue1: return "hot-cue-1";
    case kButtonEffectSelect: return "effect-select";
    case kButtonKeyLock: return "key-lock";
    case kButtonBendUp: return "bend-up";
    case kButtonCuePlay: return "cue-play";
    case kButtonCue: return "cue";
    case kButtonPower: return "power";
    case kButtonJogMode: return "jog-mode";
    case kButtonBrowserOpen: return "browser-open";
    case kButtonLoopDouble: return "loop-double";
    case kButtonAutoLoop8: return "auto-loop-8";
    case kButtonAutoLoop4: return "auto-loop-4";
    case kButtonAutoLoop2: return "auto-loop-2";
    case kButtonLoopOut: return "loop-out";
    case kButtonLoopIn: return "loop-in";
    case kButtonHotCueDelete: return "hot-cue-delete";
    case kButtonHotCue3: return "hot-cue-3";
    case kButtonHotCue2: return "hot-cue-2";
    case kButtonAutoPlay: return "auto-play";
    case kButtonReloop: return "reloop";
    case kButtonSync: return "sync";
    case kButtonEffectOn: return "effect-on";
    case kButtonSamplePlay: return "sample-play";
    case kButtonBrowserBack: return "browser-back";
    case kButtonSampleRecord: return "sample-record";
    case kButtonPitchOn: return "pitch-on";
    case kButtonPitchRange: return "pitch-range";
    case kButtonLoad: return "load";
    case kButtonReverse: return "reverse";
    case kButtonBendDown: return "bend-down";
    case kButtonListSwitch: return "list-switch";
    // Shortened to "play", the same word LampName gives for kLampPlay.
    case kButtonPlayPause: return "play";
    case kButtonWaveformScreen: return "waveform-screen";
    case kButtonDeckScreen: return "deck-screen";
    // The two release codes keep separate names, so they remain distinguishable in text.
    case kButtonBendRelease: return "bend-release";
    case kButtonBendRelease2: return "bend-release-2";
    default: return nullptr;
  }
}

}  // namespace surface
