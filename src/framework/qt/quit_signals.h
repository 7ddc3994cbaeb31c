// The system's request to end the program (SIGTERM, SIGINT, SIGHUP) as an
// event of Qt's loop: the handler only writes a byte into a pipe, and a
// socket notifier on the loop reads it and calls back, where the program may
// do anything (close the port, remove files, end its dialogs).
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace fw::qt {

class QuitSignals : public QObject {
public:
    // Installs the handlers; `onSignal` runs on the loop once per signal
    // with its number. One object at a time; the handlers go with it.
    explicit QuitSignals(std::function<void(int signal)> onSignal);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    bool Installed() const { return m_Notifier != nullptr; }

private:
    void Drain();

    std::function<void(int)> m_OnSignal;
    QSocketNotifier* m_Notifier = nullptr;
};

} // namespace fw::qt
