/*
 * Converts a small bracket markup into the HTML subset that a Qt label displays, and shows it in a
 * modal box with one button. ZelShowMessage is the way in: it picks a caption, then either passes
 * the text to Dialogs when that is scripted or builds a TFZelShowMessage, whose setText runs the
 * conversion and sizes the label. Plain text is escaped on the way, so only recognised bracket
 * tags become HTML.
 */
#include "zelShowMessageUnit.h"

#include "l10n/LanguageManager.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTextDocument>
#include <QVBoxLayout>

namespace kest {

namespace {

// Takes the first main window that has a title, visible or not, and falls back to the
// application's display name, so the box also gets a caption before a main window exists.
QString mainWindowCaption()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow *>(w) && !w->windowTitle().isEmpty())
            return w->windowTitle();
    return QApplication::applicationDisplayName();
}

// Returns the colour in the form #rrggbb, or an empty string for an unknown name, which makes
// ZelMarkupToHtml leave the tag as text. Since the result is rebuilt from the parsed colour, the
// user's own text never reaches the style attribute.
QString colourValue(const QString &name)
{
    const QColor c = QColor::fromString(name.trimmed().toLower());
    return c.isValid() ? c.name() : QString();
}

QString attributeValue(const QString &v)
{
    return v.toHtmlEscaped().replace(u'"', QStringLiteral("&quot;"));
}

} // namespace

QString ZelMarkupToHtml(const QString &markup)
{
    // Captures the slash, the name and the value after the equals sign. The value ends at the
    // first closing bracket, so it cannot contain one.
    static const QRegularExpression tag(QStringLiteral("\\[(/?)([A-Za-z]+)(?:=([^\\]]*))?\\]"));
    static const QRegularExpression bareUrl(QStringLiteral("\\[URL\\](.*?)\\[/URL\\]"),
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::DotMatchesEverythingOption);
    // [URL]address[/URL] first: its text is also its address.
    QString text = markup;
    // The rewritten form carries its address as a value, so the loop below needs only one kind of
    // URL tag.
    text.replace(bareUrl, QStringLiteral("[URL=\\1]\\1[/URL]"));

    QString out;
    qsizetype pos = 0;
    QStringList open; // closing HTML of each open tag, by markup tag name
    QStringList openNames;
    // Escaping comes before the line breaks, or the inserted breaks would be escaped too. The pair
    // CR LF is replaced first so that it gives one break and not two.
    auto emitText = [&out](const QString &plain) {
        QString t = plain.toHtmlEscaped();
        t.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
        t.replace(u'\n', QStringLiteral("<br>"));
        t.replace(u'\r', QStringLiteral("<br>"));
        out += t;
    };
    QRegularExpressionMatchIterator it = tag.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        emitText(text.mid(pos, m.capturedStart() - pos));
        pos = m.capturedEnd();
        const bool closing = !m.captured(1).isEmpty();
        const QString name = m.captured(2).toUpper();
        const QString value = m.captured(3);
        QString html, close;
        if (name == u"B") {
            html = QStringLiteral("<b>");
            close = QStringLiteral("</b>");
        } else if (name == u"I") {
            html = QStringLiteral("<i>");
            close = QStringLiteral("</i>");
        } else if (name == u"U") {
            html = QStringLiteral("<u>");
            close = QStringLiteral("</u>");
        } else if (name == u"S") {
            html = QStringLiteral("<s>");
            close = QStringLiteral("</s>");
        } else if (name == u"COLOR" && (closing || !colourValue(value).isEmpty())) {
            html = QStringLiteral("<span style=\"color:%1\">").arg(colourValue(value));
            close = QStringLiteral("</span>");
        } else if (name == u"BACKCOLOR" && (closing || !colourValue(value).isEmpty())) {
            html = QStringLiteral("<span style=\"background-color:%1\">").arg(colourValue(value));
            close = QStringLiteral("</span>");
        } else if (name == u"SIZE" && (closing || value.toInt() > 0)) {
            html = QStringLiteral("<span style=\"font-size:%1pt\">").arg(value.toInt());
            close = QStringLiteral("</span>");
        } else if (name == u"FONT" && (closing || !value.isEmpty())) {
            html = QStringLiteral("<span style=\"font-family:'%1'\">").arg(attributeValue(value).remove(u'\''));
            close = QStringLiteral("</span>");
        } else if (name == u"URL" && (closing || !value.isEmpty())) {
            html = QStringLiteral("<a href=\"%1\">").arg(attributeValue(value.trimmed()));
            close = QStringLiteral("</a>");
        } else {
            emitText(m.captured(0));
            continue;
        }
        if (!closing) {
            out += html;
            open.append(close);
            openNames.append(name);
            continue;
        }
        // A closing tag closes its opening one (and any left open inside it).
        const qsizetype at = openNames.lastIndexOf(name);
        // A closing tag with nothing to close is shown as ordinary text.
        if (at < 0) {
            emitText(m.captured(0));
            continue;
        }
        while (openNames.size() > at) {
            out += open.takeLast();
            openNames.removeLast();
        }
    }
    // Adds the text after the last tag, or the whole text when there is no tag; tags still open
    // are then closed in reverse order.
    emitText(text.mid(pos));
    while (!open.isEmpty())
        out += open.takeLast();
    return out;
}

TFZelShowMessage::TFZelShowMessage(QWidget *owner)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("FZelShowMessage"));
    auto *layout = new QVBoxLayout(this);
    // The dialog keeps to its layout's size hint, so the user cannot resize it and it follows the
    // label when setText changes the width.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setTextFormat(Qt::RichText);
    Label1->setOpenExternalLinks(true);
    Label1->setTextInteractionFlags(Qt::TextBrowserInteraction);
    Label1->setMaximumWidth(640);
    Label1->setWordWrap(true);
    BOk = new QPushButton(this);
    BOk->setObjectName(QStringLiteral("BOk"));
    BOk->setDefault(true);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(BOk);
    row->addStretch(1);
    layout->addWidget(Label1, 1);
    layout->addLayout(row);
    connect(BOk, &QPushButton::clicked, this, &QDialog::accept);
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

void TFZelShowMessage::setText(const QString &markup)
{
    const QString html = ZelMarkupToHtml(markup);
    Label1->setText(html);
    // The box follows its text: one line as long as it fits, wrapped beyond.
    QTextDocument doc;
    doc.setDefaultFont(Label1->font());
    doc.setHtml(html);
    Label1->setMinimumWidth(qBound(240, int(doc.idealWidth()) + 12, 640));
}

void TFZelShowMessage::retranslate()
{
    BOk->setText(FormText(QStringLiteral("TFZelShowMessage"), QStringLiteral("BOk"), QStringLiteral("Caption"),
                          QStringLiteral("Ok")));
}

void ZelShowMessage(const QString &AText)
{
    const QString caption = mainWindowCaption();
    // In scripted mode the text is passed on with its markup unconverted, and no box is opened
    // that would wait for a click.
    if (ui::Dialogs::isScripted()) {
        ui::Dialogs::message(AText, ui::Dialogs::Icon::Information, caption);
        return;
    }
    TFZelShowMessage dlg;
    dlg.setWindowTitle(caption);
    dlg.setText(AText);
    // The size has to be settled before the move, because centring subtracts half the width and
    // height.
    dlg.adjustSize();
    if (QScreen *screen = QGuiApplication::primaryScreen())
        dlg.move(screen->availableGeometry().center() - QPoint(dlg.width() / 2, dlg.height() / 2));
    dlg.exec();
}

} // namespace kest
