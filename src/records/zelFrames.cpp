/*
 * Passes a window's key, opening and closing steps to its frames by testing each with
 * dynamic_cast, so a frame without the interface is passed over.
 */
#include "records/zelFrames.h"

#include <QObject>

namespace kest::records {

void TFrameHost::addFrame(QObject *frame)
{
    if (frame)
        m_frames.append(frame);
}

QList<QObject *> TFrameHost::frames() const
{
    QList<QObject *> out;
    // A QPointer becomes null when its frame is destroyed, so dead frames drop out here.
    for (const QPointer<QObject> &f : m_frames)
        if (f)
            out.append(f.data());
    return out;
}

void TFrameHost::keyFrames(int id) const
{
    for (QObject *f : frames())
        if (auto *i = dynamic_cast<IFrameSetUniqueId *>(f))
            i->SetUniqueId(id);
}

void TFrameHost::instanciate(QObject *frame)
{
    if (auto *i = dynamic_cast<IFrameInstanciate *>(frame))
        i->Instanciate();
}

void TFrameHost::closeQuery(bool &CanClose) const
{
    for (QObject *f : frames()) {
        // Tested before each frame, so a CanClose that arrives false asks no frame.
        if (!CanClose)
            return;
        if (auto *i = dynamic_cast<IFrameCloseQuery *>(f))
            i->FrameCloseQuery(CanClose);
    }
}

void TFrameHost::closeFrames() const
{
    for (QObject *f : frames())
        if (auto *i = dynamic_cast<IFrameClose *>(f))
            i->FrameClose();
}

void UpdateHostRow(QWidget *frame, const std::function<void()> &update)
{
    if (IFormSave *save = findParentForm<IFormSave>(frame))
        save->FormSave();
    // If update throws, the host row is not re-read.
    update();
    if (IFormRefresh *refresh = findParentForm<IFormRefresh>(frame))
        refresh->FormRefresh();
}

} // namespace kest::records
