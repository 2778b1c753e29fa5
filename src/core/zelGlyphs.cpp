#include "core/zelGlyphs.h"

#include <QColor>
#include <QFont>
#include <QPainter>

namespace kest::core {

TDMGlyphs *DMGlyphs = nullptr;

QPixmap ImageList::pixmap(int index) const
{
    return index >= 0 && index < m_images.size() ? m_images.at(index) : QPixmap();
}

QIcon ImageList::icon(int index) const
{
    const QPixmap image = pixmap(index);
    return image.isNull() ? QIcon() : QIcon(image);
}

void ImageList::assign(const ImageList &other)
{
    m_size = other.m_size;
    m_images = other.m_images;
}

void ImageList::resize(QSize size)
{
    m_size = size;
    for (QPixmap &image : m_images)
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

TDMGlyphs::TDMGlyphs(QObject *owner)
    : QObject(owner)
{
    setObjectName(QStringLiteral("DMGlyphs"));
    fillLarge();
    DataModuleCreate();
}

TDMGlyphs::~TDMGlyphs()
{
    if (DMGlyphs == this)
        DMGlyphs = nullptr;
}

void TDMGlyphs::DataModuleCreate()
{
    // Whatever the small list held is replaced, so both lists always match.
    ilGeneral.assign(ilLarge);
    ilGeneral.resize(QSize(16, 16));
}

void TDMGlyphs::fillLarge()
{
    // Until the artwork exists every image is a distinct drawn marker: a disc whose
    // colour follows the index, with the index written on it.
    ilLarge.clear();
    for (int i = 0; i < ImageCount; ++i) {
        QPixmap image(ilLarge.size());
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromHsv((i * 37) % 360, 160, 200));
        painter.drawEllipse(image.rect().adjusted(1, 1, -1, -1));
        QFont font = painter.font();
        font.setPixelSize(9);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(image.rect(), Qt::AlignCenter, QString::number(i));
        painter.end();
        ilLarge.add(image);
    }
}

} // namespace kest::core
