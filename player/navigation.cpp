/*
 * Works out which frame a step, a seek or a go-to asks for and hands it to the loader.
 * State.CurrentFrame is the shared 64-bit position: steps and seeks set it before the load, a jump
 * only after its frame was shown. State.NavigationBusy, raised around a step's load, makes
 * SeekToTrackBar return early. Typed text passes through GoToText, then ParseGoToValue, before it
 * becomes a jump.
 */
#include "player/navigation.h"

#include "recording/boxes.h"
#include "recording/loader.h"
#include "recording/player_state.h"

using namespace core;
using namespace platform;
using namespace recording;

namespace player {

namespace {

// The loader takes the low 32 bits of the 64-bit position.
std::uint32_t Low32(std::int64_t frame)
{
    return static_cast<std::uint32_t>(frame);
}

}  // namespace

bool LoadGuard(const FrameView& view)
{
    switch (State.LoadState) {
    case LoadStateValue::Loaded:
        return true;
    case LoadStateValue::NotLoaded:
        ShowErrorBox(view, Text::PleaseLoadFile);
        return false;
    // Every state but the two above ends here, so a handler goes on only when a recording is
    // loaded.
    default:
        ShowErrorBox(view, Text::FileError);
        return false;
    }
}

LoadFrameResult LoadFrameAsStep(const FrameView& view, std::uint32_t n)
{
    State.NavigationBusy = 1;
    const LoadFrameResult result = LoadFrame(view, n);
    State.NavigationBusy = 0;
    return result;
}

void StepForward(const FrameView& view)
{
    if (!LoadGuard(view))
        return;
    ++State.CurrentFrame;
    LoadFrameAsStep(view, Low32(State.CurrentFrame));
}

void StepBack(const FrameView& view)
{
    // At frame 0 there is nothing before; -1 would reach the loader as 4294967295.
    if (!LoadGuard(view) || State.CurrentFrame <= 0)
        return;
    --State.CurrentFrame;
    LoadFrameAsStep(view, Low32(State.CurrentFrame));
}

// A bar position stands for two frames: position 150 loads frame 300.
void SeekToTrackBar(const FrameView& view)
{
    if (!LoadGuard(view) || State.NavigationBusy)
        return;
    // Computed in 32 bits, then widened with its sign.
    State.CurrentFrame = static_cast<std::int32_t>(static_cast<std::uint32_t>(view.TrackBar1->Position()) * 2u);
    LoadFrame(view, Low32(State.CurrentFrame));
}

namespace {

// A frame within the recording becomes the current frame once shown.
// Moving the bar first runs the seek nested: frame 2 * (n / 2) loads before n.
void JumpTo(const FrameView& view, std::uint32_t n)
{
    if (n >= Total())
        return;
    // Set after the load because a nested seek writes the position too: for n = 301 it leaves 300,
    // and this puts 301 back.
    if (LoadFrame(view, n) == LoadFrameResult::Shown)
        State.CurrentFrame = n;
}

}  // namespace

void GoToTypedFrame(const FrameView& view)
{
    if (!LoadGuard(view))
        return;
    const std::optional<std::int32_t> value = ParseGoToValue(GoToText(view.MaskEdit1->displayText()));
    // The box's own 0 (its text at start) asks for nothing.
    if (!value || *value <= 0)
        return;
    JumpTo(view, static_cast<std::uint32_t>(*value));
}

void GoToFrame(const FrameView& view, std::uint32_t n)
{
    if (LoadGuard(view))
        JumpTo(view, n);
}

// "____300" becomes "300" and then four blanks and "300". Text longer than seven characters is not
// cut.
QString GoToText(const QString& shown)
{
    qsizetype first = 0;
    while (first < shown.size() && shown[first] == u'_')
        ++first;
    QString text = shown.mid(first);
    text.replace(u'_', u' ');
    return text.rightJustified(7, u' ');
}

std::optional<std::int32_t> ParseGoToValue(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    // Empty or all blank is no number, which keeps it apart from a typed 0.
    if (i == text.size())
        return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        // Signs and blanks after the first digit are refused too, so a result is never negative.
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
        value = value * 10 + (text[i].unicode() - u'0');
        // Checked after each digit, so the 64-bit value can't overflow however long the text is:
        // 2147483647 passes, 2147483648 doesn't.
        if (value > INT32_MAX)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace player
