#include "recording/player_state.h"

using namespace core;

namespace recording {

PlayerState State;
std::array<std::uint8_t, kFrameBufferSize> FrameBuffer {};

void ResetPlayerState()
{
    for (core::FileHandle h : {State.ClipHandle, State.RecordingHandle, State.IndexHandle})
        core::FileClose(h);
    State = PlayerState {};
    FrameBuffer.fill(0);
}

}  // namespace recording
