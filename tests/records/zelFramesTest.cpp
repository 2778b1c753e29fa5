#include "records/zelFrames.h"

#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace kest::records;

namespace {

// A frame taking part in every frame interface; each call is written to the log.
// closeAnswer is what its close question answers: 'y' leaves CanClose, 'c' cancels.
class FullFrame : public QWidget, public IFrameSetUniqueId, public IFrameInstanciate, public IFrameCloseQuery, public IFrameClose
{
public:
    FullFrame(const QString &name, QStringList &log, char closeAnswer = 'y')
        : m_name(name), m_log(log), m_answer(closeAnswer)
    {
    }
    void SetUniqueId(int id) override { m_log << m_name + QStringLiteral(".key ") + QString::number(id); }
    void Instanciate() override { m_log << m_name + QStringLiteral(".open"); }
    void FrameCloseQuery(bool &CanClose) override
    {
        m_log << m_name + QStringLiteral(".ask");
        if (m_answer == 'c')
            CanClose = false;
    }
    void FrameClose() override { m_log << m_name + QStringLiteral(".close"); }

private:
    QString m_name;
    QStringList &m_log;
    char m_answer;
};

// A frame that is asked before closing but not told when the window closes.
class AskedFrame : public QWidget, public IFrameSetUniqueId, public IFrameCloseQuery
{
public:
    AskedFrame(QStringList &log) : m_log(log) {}
    void SetUniqueId(int id) override { m_log << QStringLiteral("asked.key ") + QString::number(id); }
    void FrameCloseQuery(bool &) override { m_log << QStringLiteral("asked.ask"); }

private:
    QStringList &m_log;
};

class HostWindow : public QWidget, public IFormSave, public IFormRefresh
{
public:
    explicit HostWindow(QStringList &log) : m_log(log) {}
    void FormSave() override { m_log << QStringLiteral("save"); }
    void FormRefresh() override { m_log << QStringLiteral("refresh"); }

private:
    QStringList &m_log;
};

} // namespace

TEST(FrameHost, DrivesOnlyTheInterfacesEachFrameImplements)
{
    QStringList log;
    auto a = std::make_unique<FullFrame>(QStringLiteral("a"), log);
    auto asked = std::make_unique<AskedFrame>(log);
    auto plain = std::make_unique<QWidget>();
    TFrameHost host;
    host.addFrame(a.get());
    host.addFrame(asked.get());
    host.addFrame(plain.get());
    host.addFrame(a.get()); // placed twice: driven twice

    host.keyFrames(0);
    host.keyFrames(42); // after the first post of a new record
    TFrameHost::instanciate(a.get());
    TFrameHost::instanciate(asked.get()); // no such interface: nothing
    bool canClose = true;
    host.closeQuery(canClose);
    EXPECT_TRUE(canClose);
    host.closeFrames();
    EXPECT_EQ(log, (QStringList{"a.key 0", "asked.key 0", "a.key 0", "a.key 42", "asked.key 42", "a.key 42", "a.open",
                                "a.ask", "asked.ask", "a.ask", "a.close", "a.close"}));

    // A frame destroyed with its tab is no longer driven.
    log.clear();
    a.reset();
    host.keyFrames(7);
    EXPECT_EQ(log, QStringList{"asked.key 7"});
}

TEST(FrameHost, TheFirstCancelStopsTheCloseQuestions)
{
    QStringList log;
    FullFrame first(QStringLiteral("first"), log, 'c');
    FullFrame second(QStringLiteral("second"), log);
    TFrameHost host;
    host.addFrame(&first);
    host.addFrame(&second);
    bool canClose = true;
    host.closeQuery(canClose);
    EXPECT_FALSE(canClose);
    EXPECT_EQ(log, QStringList{"first.ask"});

    // A frame never makes CanClose true again.
    log.clear();
    canClose = false;
    host.closeQuery(canClose);
    EXPECT_TRUE(log.isEmpty());
}

TEST(FrameHost, AFrameChangingTheHostRowSavesFirstAndRefreshesAfter)
{
    QStringList log;
    HostWindow window(log);
    auto *inner = new QWidget(&window);
    auto *frame = new QWidget(inner); // nested: the window is found above its parents
    UpdateHostRow(frame, [&log] { log << QStringLiteral("update"); });
    EXPECT_EQ(log, (QStringList{"save", "update", "refresh"}));
    EXPECT_EQ(findParentForm<IFormSave>(frame), &window);

    log.clear();
    QWidget alone;
    auto *lonely = new QWidget(&alone);
    UpdateHostRow(lonely, [&log] { log << QStringLiteral("update"); });
    EXPECT_EQ(log, QStringList{"update"});
    EXPECT_EQ(findParentForm<IFormRefresh>(lonely), nullptr);
}
