// libFuzzer target: the whole way in. The input becomes an INDEX.CFG and a
// recording in a folder; the real main window opens it through "Load File",
// starts a clip, steps through every frame and back, and stops the clip.
// Input: one flag byte (bit 0: an index file is written), then the index's
// 64 bytes when it is, then the recording's bytes.

#include "app/form1.h"
#include "core/files.h"
#include "core/format.h"
#include "core/work_paths.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "player/timeline.h"
#include "recording/player_state.h"

#include <QCoreApplication>
#include <QEvent>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

std::string folder;
std::unique_ptr<app::TForm1> form;

// What an event loop would have done by now: queued calls delivered, and
// what was handed to deleteLater deleted.
void DeliverPosted()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void Write(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static platform::TApplication app(*argc, *argv);
    char pattern[] = "/tmp/tavro-open-fuzz-XXXXXX";
    folder = ::mkdtemp(pattern);
    std::atexit([] { std::filesystem::remove_all(folder); });  // a run leaves no folder behind
    std::filesystem::create_directory(folder + "/card");
    core::InitWorkPaths(folder);
    // Boxes would wait for a click; the dialog always picks the fuzzed recording.
    platform::SetMessageBoxHandler([](const platform::MessageBoxCall&) {});
    const QString recording = QString::fromStdString(folder + "/card/rec.bin");
    platform::SetOpenDialogHandler([recording](QWidget*, const QString&) { return std::optional<QString>(recording); });
    form = std::make_unique<app::TForm1>();
    // At exit the window goes before the application, and the timeline's
    // last worker, which hands its channel to deleteLater as it ends, before
    // it too: a worker that outlived the application leaked that channel.
    std::atexit([] {
        form.reset();
        player::Timeline::LetWorkersEnd(std::chrono::seconds(10));
    });
    // The open path is fuzzed here; a scan of every input would only spawn threads.
    form->SetScan(player::ScanMode::Off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool indexed = data[0] & 1;
    std::size_t at = 1;
    const std::string index = folder + "/card/INDEX.CFG";
    std::filesystem::remove(index);
    if (indexed) {
        const std::size_t length = std::min<std::size_t>(64, size - at);
        Write(index, data + at, length);
        at += length;
    }
    Write(folder + "/card/rec.bin", data + at, size - at);

    using recording::State;
    form->BitBtn1Click();
    if (State.LoadState == recording::LoadStateValue::Loaded) {
        form->BitBtn7Click();
        for (std::uint32_t n = 0; n <= recording::Total(); ++n)
            form->BitBtn5Click();
        form->BitBtn4Click();
        if (State.ClipRecording)
            form->BitBtn7Click();
        // A clip is whole slots, however odd the recording.
        if (std::filesystem::exists(core::Paths().ClipPath) &&
            std::filesystem::file_size(core::Paths().ClipPath) % core::kSlotSize != 0)
            __builtin_trap();
    }
    DeliverPosted();
    return 0;
}
