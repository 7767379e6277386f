/*
 * Declares the whole command line as one CLI11 app with a subcommand for each action, parses the
 * arguments into local variables, and hands them to the function of the command that was given.
 * Control runs in three steps: options are bound to variables, the parse fills them or throws, and
 * a chain of parsed() tests picks the command. Usage errors and help or version requests end
 * before that chain. The command's own return value becomes the exit code, and an exception from a
 * command becomes one line on the error stream and kFailed.
 */
#include "cli.h"

#include "commands.h"
#include "events.h"
#include "export.h"
#include "stop.h"

#include <CLI/CLI.hpp>

#include <ostream>

namespace cli {

// Text goes to the two streams passed in and the outcome comes back as a code, so a caller can run
// a command in its own process and inspect both.
int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    // The fixed name "tavro" keeps the usage text the same however the program was called; without
    // a name CLI11 would take argv[0].
    CLI::App app {"Looks at, checks and rescues the recordings of a Tavro box. Recordings are only read, never "
                  "locked; INDEX.CFG beside one is read when present.\n"
                  "Exit codes: 0 done, 1 damage found by verify or nothing to do, 2 bad usage or a file that can't "
                  "be read or written.",
        "tavro"};
    // Exactly one command must be given. The dispatch at the end relies on this: it tests the
    // other commands in turn and takes clock as what remains.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("tavro ") + TAVRO_VERSION, "show the version and exit");

    // CLI11 keeps references to these variables and fills them during the parse, so they must
    // outlive it. Commands share them (rec serves info, verify and extract) because one run parses
    // a single command.
    std::string rec, dir, in, outPath, readPath;
    std::string from, to, at;
    bool json = false;

    CLI::App* info = app.add_subcommand("info", "Slots, frames, first and last frame, duration, index, gaps");
    // No validator is attached, so the parser just stores the text; whether the path can be opened
    // is left to the command.
    info->add_option("REC", rec, "the recording (any file name)")->required();
    info->add_flag("--json", json, "print one JSON object");

    CLI::App* verify = app.add_subcommand("verify", "Check every slot as the player loads it; exit 1 on damage");
    verify->add_option("REC", rec, "the recording (any file name)")->required();
    verify->add_flag("--json", json, "print the slots that are not frames and the counts as JSON");

    CLI::App* extract = app.add_subcommand("extract", "Write each frame's picture as DIR/<date>_<time>_<k>.jpg");
    extract->add_option("REC", rec, "the recording (any file name)")->required();
    extract->add_option("DIR", dir, "the folder for the pictures (made if missing)")->required();
    // One text for the --from and --to of extract, export and events, so the three describe the
    // accepted forms alike.
    const char* timeHelp = "a slot number, '#N' (the first frame whose header holds N), H:MM or H:MM:SS (time of "
                           "day, on from the recording's first frame), +H:MM:SS (after the first frame), "
                           "'YYYY-MM-DD HH:MM:SS' (or with a T for the space) or 'YYYY/MM/DD HH:MM:SS'";
    // The Option pointers are kept because the string alone can't tell an option left out from one
    // given an empty value; their count() can.
    CLI::Option* fromOption = extract->add_option("--from", from, std::string("first frame: ") + timeHelp);
    CLI::Option* toOption = extract->add_option("--to", to, std::string("last frame, inclusive: ") + timeHelp);

    // The options below bind to this object's members, so it has to stay in place until the parse
    // is done.
    ExportOptions exportOptions;
    CLI::App* exporter = app.add_subcommand(
        "export", "Write the frames as a video: .mkv or .avi keep each picture as recorded (MJPEG), .mp4 is H.264");
    exporter->add_option("REC", exportOptions.rec, "the recording (any file name)")->required();
    exporter->add_option("OUT", exportOptions.out, "the video; its extension picks the format")->required();
    CLI::Option* exportFrom =
        exporter->add_option("--from", exportOptions.from, std::string("first frame: ") + timeHelp);
    CLI::Option* exportTo =
        exporter->add_option("--to", exportOptions.to, std::string("last frame, inclusive: ") + timeHelp);
    exporter->add_flag("--h264", exportOptions.h264, "encode H.264 in any format");
    exporter->add_flag("--keep-gaps", exportOptions.keepGaps, "keep pauses over 2 s as recorded, not one frame long");
    exporter->add_flag("--force", exportOptions.force, "replace an existing OUT");
    exporter->add_flag("--progress", exportOptions.progress, "print 'progress N' lines (0 to 100) and nothing else");
    exporter->add_flag("--quiet", exportOptions.quiet, "print no summary");

    CLI::App* salvage = app.add_subcommand("salvage", "Gather the slots found in a damaged recording or card image");
    salvage->add_option("IN", in, "a damaged recording or a raw card image")->required();
    salvage->add_option("OUT", outPath, "the new recording; must not exist")->required();

    CLI::App* clock = app.add_subcommand("clock", "Write timesync.bin, from which the device sets its clock");
    // DIR is not marked required because --read does without it; the check after the parse covers
    // the case where both are missing.
    CLI::Option* dirOption = clock->add_option("DIR", dir, "the card's folder to write timesync.bin to");
    CLI::Option* atOption =
        clock->add_option("--at", at, "the time to write, YYYY-MM-DDTHH:MM (default: the local time now)");
    CLI::Option* readOption = clock->add_option("--read", readPath, "print the time a clock file holds instead");
    // Reading a clock file and writing one are separate jobs, so --read together with DIR or --at
    // is a usage error.
    readOption->excludes(dirOption)->excludes(atOption);

    EventsOptions eventsOptions;
    CLI::App* events = app.add_subcommand("events",
        "Find what moved: one line per event (exit 1 when none). The scan is kept in $XDG_CACHE_HOME/tavro "
        "(or ~/.cache/tavro), so other settings decide again at once");
    // Unlike in the other commands REC is not required, since --clear-cache can be used alone. The
    // parser therefore accepts events without a REC, and Events has to deal with that.
    events->add_option("REC", eventsOptions.rec, "the recording (any file name)");
    CLI::Option* eventsFrom = events->add_option("--from", eventsOptions.from, std::string("first frame: ") + timeHelp);
    CLI::Option* eventsTo =
        events->add_option("--to", eventsOptions.to, std::string("last frame, inclusive: ") + timeHelp);
    events->add_option("--sensitivity", eventsOptions.sensitivity,
        "low, normal or high: the smallest region that counts, 1 %, 0.3 % or 0.1 % of the picture (default normal)");
    events->add_option(
        "--min-area", eventsOptions.minArea, "the smallest region that counts, in pixels (replaces the sensitivity's)");
    events->add_option("--exclude", eventsOptions.exclude,
        "X,Y,W,H: a rectangle of the picture's pixels that never counts, cut at the picture's edge (repeatable; scans "
        "again once for each set)");
    events->add_option("--within", eventsOptions.within,
        "X,Y,W,H: only what happened in this rectangle of the picture's pixels, decided again from the scan's "
        "records; each event says whether the area stayed changed");
    events->add_flag("--no-saved-regions", eventsOptions.noSavedRegions,
        "leave out the areas ignored in the player for this recording (kept in $XDG_STATE_HOME/tavro/regions)");
    events->add_option("--before", eventsOptions.before, "seconds of padding before each event (default 1.5)");
    events->add_option("--after", eventsOptions.after, "seconds of padding after each event (default 2)");
    events->add_option("--min-seconds", eventsOptions.minSeconds,
        "seconds a region must stay above the threshold to start an event, at least 2 frames (default 1)");
    CLI::Option* eventsJson = events->add_flag("--json", eventsOptions.json, "print one JSON object");
    events->add_flag("--csv", eventsOptions.csv, "print the events as CSV with a header row")->excludes(eventsJson);
    events->add_option("--sheet", eventsOptions.sheet,
        "FILE.jpg or FILE.png: one picture of the events, a tile each (its peak frame, the region outlined, its time "
        "and length) under a title row");
    // Kept so that --as can demand it: "--as mp4" without --export fails in the parse.
    CLI::Option* exportDir = events->add_option("--export", eventsOptions.exportDir,
        "DIR: write each event as its own file, NAME-YYYYMMDD-HHMMSS.EXT (NAME-YYYYMMDD-HHMMSS-LABEL.EXT when "
        "labelled); existing files are kept and skipped");
    events
        ->add_option("--as", eventsOptions.as,
            "mkv (pictures as recorded, default), mp4 (H.264) or rec (the slots, byte for byte)")
        ->needs(exportDir);
    events->add_flag("--rescan", eventsOptions.rescan, "scan again, ignoring the cache");
    events->add_flag("--progress", eventsOptions.progress, "print 'progress N' lines (0 to 100) while scanning");
    events->add_flag("--quiet", eventsOptions.quiet, "no progress bar and no summary line");
    events->add_flag("--clear-cache", eventsOptions.clearCache, "empty the scan cache folder (REC optional)");
    // Kept so that --only can exclude it: choosing events by label makes no sense when the
    // detector that gives labels is skipped.
    CLI::Option* noLabels = events->add_flag("--no-labels", eventsOptions.noLabels,
        "skip the detector: no label (person, vehicle, animal, other) per event");
    events
        ->add_option("--only", eventsOptions.only,
            "LABELS: keep only events with these labels, comma-separated: person, vehicle, animal, other")
        ->excludes(noLabels);

    std::string helpTopic;
    CLI::App* help = app.add_subcommand("help", "Show this help, or a command's: tavro help COMMAND");
    help->add_option("COMMAND", helpTopic, "the command whose options to show");

    try {
        app.parse(argc, argv);
        // "One of these two" is checked by hand here, inside the try, so that it ends like other
        // usage errors. For example "tavro clock --at 2024-05-06T07:08" has neither DIR nor --read
        // and returns 2.
        if (clock->parsed() && !readOption->count() && !dirOption->count())
            throw CLI::RequiredError("clock needs DIR, or --read FILE");
    } catch (const CLI::CallForVersion& e) {
        // CallForVersion is itself a ParseError, so this handler must stay first; the next one
        // would print the help instead of the version.
        out << e.what() << '\n';
        return kDone;
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help by throwing too, with exit code 0. app.help() then describes the
        // command given, so "tavro export --help" shows the options of export.
        if (e.get_exit_code() == 0) {
            out << app.help();
            return kDone;
        }
        err << "tavro: " << e.what() << " (see tavro --help)\n";
        // CLI11's own error codes, such as 106 for a missing argument, are replaced by the tool's
        // single code for bad usage.
        return kFailed;
    }

    // Turns "not given" into nullopt: without --from the command gets no value, with "--from 90"
    // it gets the text "90", still to be interpreted.
    const auto optional = [](const CLI::Option* option, const std::string& value) {
        return option->count() ? std::optional<std::string>(value) : std::nullopt;
    };
    if (help->parsed()) {
        // Not app.help(): that shows the help of the command given, here `help` itself.
        if (helpTopic.empty()) {
            out << app.get_formatter()->make_help(&app, "tavro", CLI::AppFormatMode::Normal);
            return kDone;
        }
        // With a filter, get_subcommands searches the declared commands; without one it would
        // return those parsed, here just help. So "tavro help verify" finds verify although it was
        // not run.
        const auto commands = app.get_subcommands([&](const CLI::App* c) { return c->get_name() == helpTopic; });
        if (commands.empty()) {
            err << "tavro: no command " << helpTopic << " (see tavro --help)\n";
            return kFailed;
        }
        out << commands.front()->help("tavro");
        return kDone;
    }
    try {
        if (info->parsed())
            return Info(rec, json, out, err);
        if (verify->parsed())
            return Verify(rec, json, out, err);
        // The commands that write end on a stop signal without leaving a half file.
        if (extract->parsed()) {
            // The work refers to this function's variables by reference, so they must stay alive
            // for as long as it runs.
            return RunStoppable(
                [&] { return Extract(rec, dir, optional(fromOption, from), optional(toOption, to), out, err); }, err);
        }
        if (exporter->parsed()) {
            // After this an empty optional means that no bound was given, which lets Export tell a
            // whole recording from a range. The events branch does the same.
            if (!exportFrom->count())
                exportOptions.from.reset();
            if (!exportTo->count())
                exportOptions.to.reset();
            return RunStoppable([&] { return Export(exportOptions, out, err); }, err);
        }
        if (events->parsed()) {
            if (!eventsFrom->count())
                eventsOptions.from.reset();
            if (!eventsTo->count())
                eventsOptions.to.reset();
            return RunStoppable([&] { return Events(eventsOptions, out, err); }, err);
        }
        if (salvage->parsed())
            return RunStoppable([&] { return Salvage(in, outPath, out, err); }, err);
        // Only clock can be left here, as the other commands have returned. Its --read option
        // decides between reading and writing.
        if (readOption->count())
            return ClockRead(readPath, out, err);
        // The check after the parse guarantees that DIR was given. Without --at the time is passed
        // as nullopt, which the option's help describes as the local time now.
        return ClockWrite(dir, optional(atOption, at), out, err);
    } catch (const std::exception& e) {
        // Running out of memory, say: still one line and a failure code.
        err << "tavro: " << e.what() << '\n';
        return kFailed;
    }
}

}  // namespace cli
