#pragma once
// Stopping the tool on SIGINT, SIGTERM, SIGHUP or SIGPIPE without leaving a
// half-written file, even while a read hangs on a stalled file system.

#include <functional>
#include <iosfwd>
#include <string>

namespace cli {

// After a stop signal, how long the work gets to end by itself before the
// tool ends without it.
inline constexpr int kStopGraceMs = 500;

// Runs `work` on a thread of its own while this thread waits for a stop
// signal. On one, the read loops give up, the file `PartFile` names is
// deleted at once, and the tool ends within kStopGraceMs: a read that a
// stalled file system never returns can't be interrupted, even by SIGKILL,
// so the process may stay until the file system answers, but its file is
// gone and its exit code says it was stopped. Returns `work`'s exit code.
int RunStoppable(const std::function<int()>& work, std::ostream& err);

// The file a stop deletes: a result being written, until it has its final
// name. Set it as soon as the file exists; Commit runs the step that gives
// the result its name, so that a stop deletes the file either before that
// step or not at all.
class PartFile {
public:
    PartFile() = default;
    ~PartFile();  // deletes the file unless committed
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    void Set(const std::string& path);
    const std::string& path() const { return path_; }
    // Runs `rename` unless a stop came first; false, with the file left to
    // the stop, when it did. After a true `rename` the file is no part any more.
    bool Commit(const std::function<bool()>& rename);
    // Deletes it now (a failure that keeps nothing).
    void Remove();
    // Keeps it where it is: the result is whole but could not be named.
    void Keep();

private:
    std::string path_;
};

}  // namespace cli
