#include "recording/player_state.h"

PlayerState State;
std::array<std::uint8_t, kFrameBufferSize> FrameBuffer {};

void ResetPlayerState()
{
    for (platform::FileHandle h : {State.ClipHandle, State.RecordingHandle, State.IndexHandle})
        platform::FileClose(h);
    State = PlayerState {};
    FrameBuffer.fill(0);
}
