// Program entry of Le Kest.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Zel"));
    QApplication::setApplicationName(QStringLiteral("DiDedi"));
    QApplication::setApplicationDisplayName(QStringLiteral("Le Kest"));

    QMainWindow window;
    window.setObjectName(QStringLiteral("FMain"));
    window.setWindowTitle(QStringLiteral("Le Kest"));
    window.setCentralWidget(new QLabel(QStringLiteral("Le Kest"), &window));
    window.resize(1024, 700);
    window.show();
    return app.exec();
}
