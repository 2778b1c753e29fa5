#pragma once

// The small interfaces through which a record window and its tab frames talk
// without knowing each other's classes, and the steps a host window runs over
// its frames. A frame implements only the interfaces it needs; the host asks
// each frame at run time (a type test) and calls only what it implements.
//
// An interface pointer owns nothing: the frames are owned by their window and
// the window by the application. A host keeps no pointer beyond one call.

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace kest::records {

/// A frame that takes the record's key. It stores the key and writes it into the
/// key parameter of its queries; it opens and reads nothing.
class IFrameSetUniqueId
{
public:
    static constexpr const char *Iid = "{733EC1D4-B8F3-49F0-8E38-4E50DA59E55B}";
    virtual ~IFrameSetUniqueId() = default;
    virtual void SetUniqueId(int id) = 0;
};

/// A frame opened late: sets its key into its queries again, opens them and does its
/// set-up. May be called any number of times.
class IFrameInstanciate
{
public:
    static constexpr const char *Iid = "{DFF23B9F-136A-46C3-9E99-0C68816A3167}";
    virtual ~IFrameInstanciate() = default;
    virtual void Instanciate() = 0;
};

/// A frame asked before its window closes. With pending edits it asks its own
/// question (Yes posts, No cancels, Cancel sets CanClose to false); it never sets
/// CanClose to true.
class IFrameCloseQuery
{
public:
    static constexpr const char *Iid = "{3EF44267-F648-47F5-B1FF-FF13298AB877}";
    virtual ~IFrameCloseQuery() = default;
    virtual void FrameCloseQuery(bool &CanClose) = 0;
};

/// A frame told once that its window closes: it stores its presentation state.
class IFrameClose
{
public:
    static constexpr const char *Iid = "{4DF7D8A1-0C2F-4699-875D-35439DE1E483}";
    virtual ~IFrameClose() = default;
    virtual void FrameClose() = 0;
};

/// A host window that posts its main row when that row has pending edits.
class IFormSave
{
public:
    static constexpr const char *Iid = "{08E04F38-7EAC-4674-B204-F9BDA73C3A3E}";
    virtual ~IFormSave() = default;
    virtual void FormSave() = 0;
};

/// A host window that re-reads its current main row from the database.
class IFormRefresh
{
public:
    static constexpr const char *Iid = "{C952E174-3296-4B45-A0E8-0531385159D0}";
    virtual ~IFormRefresh() = default;
    virtual void FormRefresh() = 0;
};

/// The frames a host window owns, in the order they were created, and the steps the
/// host runs over them. A frame that two places of the window hold is owned twice and
/// so driven twice. Frames nested inside a frame belong to that frame, not here.
class TFrameHost
{
public:
    /// Adds a frame (any object; it takes part in the interfaces it implements).
    void addFrame(QObject *frame);
    /// The owned frames still alive, in creation order.
    QList<QObject *> frames() const;

    /// Keys every frame that implements IFrameSetUniqueId, in creation order.
    void keyFrames(int id) const;
    /// Instantiates one frame when it implements IFrameInstanciate.
    static void instanciate(QObject *frame);
    /// Asks the frames in creation order while CanClose stays true; the first Cancel
    /// stops the walk, the remaining frames are not asked. Exceptions of a frame
    /// propagate (the window then stays open).
    void closeQuery(bool &CanClose) const;
    /// Tells every frame that implements IFrameClose that the window closes.
    void closeFrames() const;

private:
    QList<QPointer<QObject>> m_frames;
};

/// The first window above frame (its parents, nearest first) that implements I; nullptr
/// when none does.
template <class I>
I *findParentForm(QWidget *frame);

/// How a frame changes its host's main row on the server: it has the host post its
/// pending edits first (IFormSave), runs update, then has the host re-read its row
/// (IFormRefresh). A frame on a window that implements neither simply runs update.
void UpdateHostRow(QWidget *frame, const std::function<void()> &update);

} // namespace kest::records

template <class I>
I *kest::records::findParentForm(QWidget *frame)
{
    for (QWidget *w = frame ? frame->parentWidget() : nullptr; w; w = w->parentWidget())
        if (I *i = dynamic_cast<I *>(w))
            return i;
    return nullptr;
}
