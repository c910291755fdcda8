// The reference for bench_startup: a plain Qt Widgets window of the program's
// size, reporting when it is first on screen the way the program does.

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace {

class MappedProbe : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose) {
            if (auto* window = qobject_cast<QWindow*>(watched); window && window->isExposed()) {
                std::fputs("startup-probe: window mapped\n", stdout);
                std::fflush(stdout);
                qApp->removeEventFilter(this);
            }
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    MappedProbe probe;
    app.installEventFilter(&probe);
    QWidget window;
    window.resize(414, 800);
    window.show();
    return app.exec();
}
