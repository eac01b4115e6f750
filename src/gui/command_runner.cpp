#include "command_runner.h"

#include "dialogs.h"
#include "widgets.h"

#include <QCoreApplication>
#include <QThread>
#include <QWidget>

#include <exception>
#include <optional>

namespace velmor::gui {

namespace {

const QString kReady = QStringLiteral("Ready");

// Thrown through a command by its progress sink once the user has asked to stop it. It is
// no std::exception, so that no handler of the core takes it for a failure of its own;
// the command's owners roll back what it had not committed as it unwinds.
struct CommandStopped {};

}  // namespace

CommandRunner::CommandRunner(QWidget& window, Observable<QString>& status_bar_text)
    : window_(window), status_bar_text_(status_bar_text) {}

CommandRunner::~CommandRunner() {
    if (running_) {
        stop();
        wait();
    }
}

void CommandRunner::start(const QString& title, const QString& kept, std::function<void()> work) {
    if (running_) return;
    running_ = true;
    stop_requested_ = false;
    notes_.clear();
    // Busy from the press on, before the command's own first message.
    status_bar_text_.set(QStringLiteral("Starting ") + title);
    worker_ = std::thread([this, title, kept, work = std::move(work)] { run(title, kept, work); });
}

void CommandRunner::wait() {
    while (running_) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

void CommandRunner::on_window_thread(const std::function<void()>& call) {
    if (QThread::currentThread() == window_.thread()) {
        call();
        return;
    }
    // The window thread never waits for a worker while the worker may wait here: it joins
    // a worker only once the worker has told it, by a queued call, that it is done.
    QMetaObject::invokeMethod(&window_, [&call] { call(); }, Qt::BlockingQueuedConnection);
}

Progress CommandRunner::progress() {
    Progress sink;
    sink.status = [this](const std::string& text) {
        if (stop_requested_) throw CommandStopped{};
        const QString shown = to_qt(text);
        on_window_thread([&] { status_bar_text_.set(shown); });
    };
    sink.progress = [this](std::uint64_t, std::uint64_t) {
        if (stop_requested_) throw CommandStopped{};
    };
    sink.warning = [this](const std::string& text) { note(text); };
    return sink;
}

void CommandRunner::run(const QString& title, const QString& kept, const std::function<void()>& work) {
    std::optional<QString> failure;
    try {
        work();
    } catch (const CommandStopped&) {
    } catch (const std::exception& e) {
        failure = to_qt(e.what());
    } catch (...) {
        failure = QStringLiteral("an unexpected error");
    }
    on_window_thread([&] {
        status_bar_text_.set(kReady);
        if (stop_requested_) return;
        if (failure) {
            dialogs().error_box(&window_, title, QStringLiteral("%1 failed:\n\n%2\n\n%3").arg(title, *failure, kept));
        } else if (!notes_.empty()) {
            QString text;
            for (const std::string& note : notes_) text += to_qt(note) + QLatin1Char('\n');
            dialogs().note_box(&window_, title, text.trimmed());
        }
    });
    QMetaObject::invokeMethod(&window_, [this] { finish(); }, Qt::QueuedConnection);
}

void CommandRunner::finish() {
    if (worker_.joinable()) worker_.join();
    running_ = false;
    if (on_finished) on_finished();
}

}  // namespace velmor::gui
