// Deliberate data races, for the ThreadSanitizer stage to prove that its suppressions hide only
// what happens inside uninstrumented libraries: each race below has our code on both sides and
// must be reported. One variable per race, so that the stage can tell which went unreported.
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <thread>

// Outside an anonymous namespace and read at the end, so that no store is optimised away.
namespace race_probe {

int betweenOurThreads = 0;
int onAQtThread = 0;
int inTheEventLoop = 0;

} // namespace race_probe

using namespace race_probe;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);

    // Two threads of our own.
    std::thread ours([] { betweenOurThreads = 1; });
    betweenOurThreads = 2;
    ours.join();

    // Our code on a thread that Qt started and joins (inside Qt, out of the sanitizer's sight).
    QThread* qtThread = QThread::create([] { onAQtThread = 1; });
    qtThread->start();
    onAQtThread = 2;
    qtThread->wait();
    delete qtThread;

    // Our code called by the event loop (GLib's dispatcher, where Qt uses it) against a thread
    // of ours: GLib's and Qt's frames are on the main thread's stack.
    std::thread writer([] {
        inTheEventLoop = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    QTimer::singleShot(0, &app, [&app] {
        inTheEventLoop = 2;
        app.quit();
    });
    app.exec();
    writer.join();
    return betweenOurThreads + onAQtThread + inTheEventLoop > 0 ? 0 : 1;
}
