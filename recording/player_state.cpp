/*
 * Defines the single shared state; a reset closes its files before the assignment forgets their
 * handles.
 */
#include "recording/player_state.h"

#include "recording/loader.h"

using namespace core;

namespace recording {

PlayerState State;

void ResetPlayerState()
{
    for (core::FileHandle h : {State.ClipHandle, State.RecordingHandle, State.IndexHandle})
        core::FileClose(h);
    State = PlayerState {};
    ClearFrameBuffer();
}

}  // namespace recording
