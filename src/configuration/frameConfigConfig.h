#pragma once

// The general settings page of the configuration window: the statement options
// and messages, the French social contributions and a few other settings of the
// configuration row, edited in place. The window posts, cancels and asks for the
// row itself, so the page has no part of the page protocol.

#include <QWidget>

namespace kest::ui {
class VerticalGrid;
}

namespace kest::configuration {

class TfrmConfigConfig : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmConfigConfig(QWidget *parent = nullptr);

    kest::ui::VerticalGrid *vgConfig = nullptr;

    void retranslate();
};

} // namespace kest::configuration
