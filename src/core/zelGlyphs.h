#pragma once

// The shared image lists of every window and frame: ilLarge (24 × 24) and
// ilGeneral (the same images at 16 × 16). Other windows use images by index.

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSize>

namespace kest::core {

/// A list of images of one size; an image is known by its position.
class ImageList
{
public:
    explicit ImageList(QSize size = QSize(16, 16)) : m_size(size) {}

    QSize size() const { return m_size; }
    int width() const { return m_size.width(); }
    int height() const { return m_size.height(); }
    int count() const { return int(m_images.size()); }
    void add(const QPixmap &image) { m_images.append(image); }
    void clear() { m_images.clear(); }
    /// The image at index; a null pixmap when there is none.
    QPixmap pixmap(int index) const;
    QIcon icon(int index) const;
    /// Takes over the images and size of other.
    void assign(const ImageList &other);
    /// Scales every image to size, keeping their order.
    void resize(QSize size);

private:
    QSize m_size;
    QList<QPixmap> m_images;
};

class TDMGlyphs : public QObject
{
    Q_OBJECT
public:
    /// Number of images in both lists.
    static constexpr int ImageCount = 134;

    explicit TDMGlyphs(QObject *owner = nullptr);
    ~TDMGlyphs() override;

    ImageList ilLarge{QSize(24, 24)};
    ImageList ilGeneral{QSize(16, 16)};

    /// Makes ilGeneral a copy of ilLarge at 16 × 16.
    void DataModuleCreate();

private:
    void fillLarge();
};

extern TDMGlyphs *DMGlyphs;

} // namespace kest::core
