#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace kest {

/// A message box whose text understands the label markup: [B]…[/B],
/// [I], [U], [S], [COLOR=RED]…[/COLOR] (names or #rrggbb), [BACKCOLOR=…],
/// [SIZE=n], [FONT=name], [URL=address]text[/URL] and [URL]address[/URL].
class TFZelShowMessage : public QDialog
{
    Q_OBJECT
public:
    explicit TFZelShowMessage(QWidget *owner = nullptr);
    void setText(const QString &markup);
    void retranslate();

    QLabel *Label1;
    QPushButton *BOk;
};

/// Shows a formatted message under the main window's caption.
void ZelShowMessage(const QString &AText);

/// The markup as rich text for a label; text outside tags is escaped, line
/// breaks are kept and tags the markup does not know stay as they are.
QString ZelMarkupToHtml(const QString &markup);

} // namespace kest
