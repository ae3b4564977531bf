// The smallest Qt Widgets program a user would compare the launcher's start with: one
// 800 x 600 window with a label, idle in the event loop.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(800, 600);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Minimal Qt window")));
    window.show();
    return app.exec();
}
