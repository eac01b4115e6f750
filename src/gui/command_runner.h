// How the window runs its long commands: each on a worker thread of its own, one at a
// time. The worker hands every change of the window to the window's thread and waits for
// it to be done; the user can ask a running command to stop, which it does at its next
// progress report, rolling back what it has not committed.
#pragma once

#include "observable.h"
#include "progress.h"

#include <QString>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class QWidget;

namespace velmor::gui {

class CommandRunner {
public:
    // `window` parents the boxes that report how a command ended; `status_bar_text`
    // shows its progress, and its "Ready" ends the busy state.
    CommandRunner(QWidget& window, Observable<QString>& status_bar_text);
    // Stops a command that still runs and waits for its thread.
    ~CommandRunner();

    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    // --- On the window thread ---

    // Makes the window busy at once ("Starting " and the title), then runs `work` on a new
    // worker thread. `title` names the command in the boxes that report its failure and
    // what it passed over; `kept` tells what a failure leaves in the database. Does nothing
    // while a command runs: the busy window lets no second command start.
    void start(const QString& title, const QString& kept, std::function<void()> work);
    // A command's worker thread exists (from its start until it has ended).
    bool running() const noexcept { return running_; }
    // Asks the running command to stop at its next progress report.
    void stop() noexcept { stop_requested_ = true; }
    bool stopping() const noexcept { return stop_requested_; }
    // Runs the event loop until no command runs.
    void wait();
    // Runs on the window thread once a command has ended and its thread is joined.
    std::function<void()> on_finished;

    // --- On the worker thread ---

    // The progress sink of the running command: status texts go to the status bar; a stop
    // request ends the command at its next report.
    Progress progress();
    // A note shown in a box when the command has ended (what it passed over).
    void note(std::string text) { notes_.push_back(std::move(text)); }
    // Runs `call` on the window thread, the worker waiting until it is done.
    void on_window_thread(const std::function<void()>& call);

private:
    // The worker: runs `work`, reports a failure, shows the notes, ends with "Ready".
    void run(const QString& title, const QString& kept, const std::function<void()>& work);
    // Back on the window thread once the worker has finished: joins it.
    void finish();

    QWidget& window_;
    Observable<QString>& status_bar_text_;
    // `running_` belongs to the window thread; `notes_` to the worker while it runs.
    std::thread worker_;
    bool running_ = false;
    std::atomic<bool> stop_requested_{false};
    std::vector<std::string> notes_;
};

}  // namespace velmor::gui
