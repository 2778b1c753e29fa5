/*
 * Builds and feeds the start-up window: a fixed-size splash whose child widgets sit at set
 * positions over a white-to-colour gradient. The constructor creates the children, then calls
 * FormCreate, which empties their texts and sets the program's name. After that, callers push
 * messages with UpdateInfo or NewInfo, positions with SetProgress and a picture with
 * LoadLogoResource. The class itself stores just the last message; the rest lives in the widgets.
 */
#include "core/zelInfo.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <stdexcept>

// The logo lives in a resource file of the static library: it must be registered
// by hand, once.
static void initInfoResources()
{
    // The macro declares a function, so it has to be used outside any namespace or the program
    // does not link. The static runs it on the first call alone.
    static const bool done = [] {
        Q_INIT_RESOURCE(zelInfo);
        return true;
    }();
    (void)done;
}

namespace kest::core {

TFInfo *FInfo = nullptr;

// Bits 24 to 31 are ignored. For example 0x9BE97E gives red 0x7E = 126, green 0xE9 = 233 and blue
// 0x9B = 155, the default end colour of TGradient.
QColor ColorFromValue(quint32 value)
{
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

TGradient::TGradient(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("GBackground"));
}

void TGradient::setEndColor(const QColor &color)
{
    m_endColor = color;
    update();
}

void TGradient::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Built anew at each paint from the current height, so the end colour stays at the bottom edge
    // after a resize.
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, Qt::white);
    g.setColorAt(1, m_endColor);
    p.fillRect(rect(), g);
}

TFInfo::TFInfo(QWidget *owner)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("FInfo"));
    setWindowTitle(QStringLiteral("Information"));
    setFixedSize(612, 428);
    QFont tahoma(QStringLiteral("Tahoma"));
    setFont(tahoma);

    // Created first: later siblings are stacked above it, so the gradient does not cover them.
    GBackground = new TGradient(this);
    GBackground->setGeometry(0, 0, 612, 428);

    ILogo = new QLabel(this);
    ILogo->setObjectName(QStringLiteral("ILogo"));
    ILogo->setGeometry(16, 16, 220, 120);

    LProgName = new QLabel(this);
    LProgName->setObjectName(QStringLiteral("LProgName"));
    LProgName->setGeometry(300, 16, 296, 50);
    LProgName->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont arial(QStringLiteral("Arial"), 28, QFont::Bold);
    LProgName->setFont(arial);

    LVersion = new QLabel(this);
    LVersion->setObjectName(QStringLiteral("LVersion"));
    LVersion->setGeometry(300, 70, 296, 30);
    LVersion->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont versionFont(QStringLiteral("Tahoma"), 16);
    LVersion->setFont(versionFont);

    m = new QPlainTextEdit(this);
    m->setObjectName(QStringLiteral("m"));
    m->setGeometry(300, 110, 296, 250);
    m->setReadOnly(true);
    m->setFrameShape(QFrame::NoFrame);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m->setStyleSheet(QStringLiteral("background: transparent;"));

    LDbName = new QLabel(this);
    LDbName->setObjectName(QStringLiteral("LDbName"));
    LDbName->setGeometry(16, 150, 270, 30);
    LDbName->setAlignment(Qt::AlignCenter);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(16, 190, 270, 24);
    QFont bold = tahoma;
    bold.setBold(true);
    Label1->setFont(bold);
    // Hidden, like pb below, until a caller shows it; this class updates both but never shows
    // them.
    Label1->hide();

    pb = new QProgressBar(this);
    pb->setObjectName(QStringLiteral("pb"));
    pb->setGeometry(16, 330, 270, 18);
    pb->setTextVisible(false);
    pb->hide();

    LCopyright = new QLabel(this);
    LCopyright->setObjectName(QStringLiteral("LCopyright"));
    LCopyright->setGeometry(16, 356, 580, 60);
    LCopyright->setWordWrap(true);
    LCopyright->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    FormCreate();
}

void TFInfo::FormCreate()
{
    LastInfo.clear();
    Label1->clear();
    LDbName->clear();
    LVersion->clear();
    LCopyright->clear();
    LProgName->setText(QApplication::applicationDisplayName());
    m->clear();
}

void TFInfo::NewInfo(const QString &s)
{
    UpdateInfo(s);
}

void TFInfo::UpdateInfo(const QString &s)
{
    LastInfo = s;
    m->appendPlainText(s);
    Label1->setText(s);
    // Comes last because a handler run here may call UpdateInfo again; LastInfo then holds the
    // nested message on return.
    QApplication::processEvents();
}

void TFInfo::SetProgress(int APosition)
{
    pb->setValue(APosition);
    // Paints at once without processing events, so no other handlers run here, unlike in
    // UpdateInfo.
    pb->repaint();
}

void TFInfo::LoadLogoResource(const QString &resname)
{
    initInfoResources();
    const QString path = QStringLiteral(":/png/") + resname;
    QPixmap picture;
    // The logo is replaced only after a successful load, so a failure leaves the earlier picture
    // in place.
    if (!QFile::exists(path) || !picture.load(path, "PNG"))
        throw std::runtime_error("Resource " + resname.toStdString() + " not found");
    ILogo->setPixmap(picture);
}

} // namespace kest::core
