// An undisturbed show: the desktop's screen saver is held off from Start to Escape (and to the
// window's end), asked over a real D-Bus of the test's own; the mouse pointer hides while it rests.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <memory>

#include "app/main_window.h"
#include "app_test_support.h"
#include "tests/support/skip.h"

namespace {

// Waits up to five seconds for a condition, handling events meanwhile.
bool WaitFor(const std::function<bool()>& condition) {
  // The condition is tested before the clock, so one that already holds returns at once. A timeout
  // only gives false and fails nothing by itself; callers wrap the call in an assertion. Pumping
  // is essential, because timers and D-Bus replies are delivered through the event loop.
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > 5000) return false;
    PumpEvents(10);
  }
  return true;
}

class PointerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.show();
    QApplication::setActiveWindow(&form);
    PumpEvents();
    DropNumberedPictures(form, folder, 2);
  }
  // An interval of 0 keeps ticks from changing the picture while the pointer is watched. The
  // assertion ends only this helper when it fails, not the test that called it.
  void Start() {
    form.ComboBox1->setEditText(QStringLiteral("0"));
    QTest::mouseClick(form.btnStart, Qt::LeftButton);
    PumpEvents();
    ASSERT_TRUE(form.InShowMode());
  }
  // Asks for both the window's own flag and the cursor in effect, so the two cannot drift apart
  // unnoticed.
  bool Blank() const { return form.PointerHidden() && form.cursor().shape() == Qt::BlankCursor; }
  TForm1 form;
  PictureFolder folder;
};

// Checks the default alone; the tests below shorten the delay to keep their waits brief.
TEST_F(PointerTest, HidesAfterTwoSecondsWithoutMovement) { EXPECT_EQ(form.PointerHideDelayMs, 2000); }

TEST_F(PointerTest, HidesWhileTheMouseRestsAndComesBackWhenItMoves) {
  // Set before Start, so that the first rest is already measured with it.
  form.PointerHideDelayMs = 150;
  Start();
  EXPECT_FALSE(Blank()) << "hidden at once";
  ASSERT_TRUE(WaitFor([&] { return Blank(); })) << "the pointer stayed";
  QTest::mouseMove(&form, QPoint(200, 200));
  // Far shorter than the 150 ms delay, or the pointer could be hidden again before the check.
  PumpEvents(5);
  EXPECT_FALSE(Blank());
  EXPECT_NE(form.cursor().shape(), Qt::BlankCursor);
  // Movement over the picture counts as well.
  QTest::keyClick(&form, Qt::Key_Right);
  ASSERT_TRUE(WaitFor([&] { return Blank(); }));
  QTest::mouseMove(form.Image1, QPoint(2, 2));
  PumpEvents(5);
  EXPECT_FALSE(Blank());
  ASSERT_TRUE(WaitFor([&] { return Blank(); })) << "hidden again after the next rest";
}

TEST_F(PointerTest, IsNormalInListMode) {
  form.PointerHideDelayMs = 100;
  Start();
  ASSERT_TRUE(WaitFor([&] { return Blank(); }));
  QTest::keyClick(&form, Qt::Key_Escape);
  PumpEvents();
  ASSERT_FALSE(form.InShowMode());
  EXPECT_FALSE(Blank());
  // Four times the delay: a countdown left over from the show would have run out by now and hidden
  // the pointer.
  PumpEvents(400);
  EXPECT_FALSE(Blank()) << "hidden in list mode";
  EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
}

// The desktop's screen saver service, on a bus of the test's own: it answers Inhibit with a cookie
// and records the calls it gets.
class ScreenSaverService : public QDBusVirtualObject {
 public:
  // One entry for each call, written as the member with its arguments, such as "UnInhibit(41)".
  // Tests check the order as well as the content.
  QStringList calls;
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // Returning false tells Qt that the message was not handled here, so calls on other interfaces
    // are not recorded.
    if (message.interface() != QStringLiteral("org.freedesktop.ScreenSaver")) return false;
    QStringList args;
    for (const QVariant& arg : message.arguments()) args << arg.toString();
    calls << message.member() + "(" + args.join(", ") + ")";
    if (message.member() == QStringLiteral("Inhibit")) {
      // The cookie goes out as an unsigned 32-bit value. The first Inhibit gets 41 and the next
      // one 42.
      connection.send(message.createReply(QVariant::fromValue<uint>(nextCookie_++)));
    } else {
      // Other calls get an empty reply, so the caller is not left waiting.
      connection.send(message.createReply());
    }
    return true;
  }

 private:
  // Not 0, so an UnInhibit that carries 41 shows that the cookie really came from the reply.
  uint nextCookie_ = 41;
};

class DesktopScreenSaverTest : public PointerTest {
 protected:
  // The window is set up last, after the private bus and the service on it exist, and it gets that
  // bus before any show starts. The session bus of the machine running the tests is thus not
  // asked.
  void SetUp() override {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) PELVADO_SKIP("dbus-daemon (Debian package dbus-daemon) is not installed");
    // Without forking the daemon stays a direct child, which TearDown can terminate. It prints its
    // address on standard output, where it is read below.
    bus_.start(daemon,
               {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    ASSERT_TRUE(bus_.waitForStarted(5000));
    ASSERT_TRUE(WaitFor([&] { return bus_.canReadLine(); })) << "the bus said no address";
    const QString address = QString::fromUtf8(bus_.readLine()).trimmed();
    // Two named connections make the service and the program separate peers, so the calls really
    // cross the bus.
    desktop_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(address, QStringLiteral("test-desktop")));
    program_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(address, QStringLiteral("test-program")));
    ASSERT_TRUE(desktop_->isConnected());
    ASSERT_TRUE(program_->isConnected());
    // The object is registered before the service name, so a caller that finds the name also finds
    // the object.
    ASSERT_TRUE(desktop_->registerVirtualObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &service));
    ASSERT_TRUE(desktop_->registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    PointerTest::SetUp();
    form.ScreenSaver().SetBus(*program_);
  }
  // Also runs when SetUp skipped or failed, hence the pointers may be empty and the daemon may not
  // be running. The connections are closed before the daemon they lead to is ended.
  void TearDown() override {
    desktop_.reset();
    program_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("test-desktop"));
    QDBusConnection::disconnectFromBus(QStringLiteral("test-program"));
    if (bus_.state() != QProcess::NotRunning) {
      bus_.terminate();
      bus_.waitForFinished(5000);
    }
  }
  bool HeldByDesktop() { return form.ScreenSaver().HeldBy() == TScreenSaverInhibitor::Way::DesktopService; }

  // Declared before the connections and so destroyed after them, as desktop_ is given only its
  // address.
  ScreenSaverService service;

 private:
  QProcess bus_;
  std::unique_ptr<QDBusConnection> desktop_;
  std::unique_ptr<QDBusConnection> program_;
};

TEST_F(DesktopScreenSaverTest, IsHeldOffFromStartToEscape) {
  EXPECT_FALSE(form.ScreenSaver().Held());
  Start();
  // Held() is checked right after Start, whereas being held by the desktop is waited for, since
  // that depends on the service's answer.
  EXPECT_TRUE(form.ScreenSaver().Held());
  ASSERT_TRUE(WaitFor([&] { return HeldByDesktop(); }));
  EXPECT_EQ(service.calls, QStringList{"Inhibit(Pelvado, スライドショー)"});
  // Pausing, stepping and zooming keep it held.
  QTest::keyClick(&form, Qt::Key_Right);
  QTest::keyClick(&form, Qt::Key_Up);
  PumpEvents(50);
  // Right and Up must cause no further call; a second Inhibit would need a second release.
  EXPECT_EQ(service.calls.size(), 1);
  QTest::keyClick(&form, Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([&] { return service.calls.size() == 2; }));
  EXPECT_EQ(service.calls[1], "UnInhibit(41)");
  EXPECT_FALSE(form.ScreenSaver().Held());
  // The next show holds it again.
  Start();
  ASSERT_TRUE(WaitFor([&] { return service.calls.size() == 3; }));
  EXPECT_EQ(service.calls[2], "Inhibit(Pelvado, スライドショー)");
}

TEST_F(DesktopScreenSaverTest, IsReleasedWhenTheWindowEnds) {
  Start();
  ASSERT_TRUE(WaitFor([&] { return HeldByDesktop(); }));
  // Closes the window in the middle of a show, without Escape. The cookie has to be given back on
  // this way out as well.
  form.close();
  ASSERT_TRUE(WaitFor([&] { return service.calls.size() == 2; }));
  EXPECT_EQ(service.calls[1], "UnInhibit(41)");
}

// The cookie is known only from the reply, so the release cannot be sent at the moment of Escape.
// It has to follow once the reply arrives, which happens while WaitFor pumps events, and the hold
// must not be taken up then.
TEST_F(DesktopScreenSaverTest, AnEscapeBeforeTheDesktopAnswersStillGivesItBack) {
  Start();
  QTest::keyClick(&form, Qt::Key_Escape);  // the answer to Inhibit has not been handled yet
  ASSERT_TRUE(WaitFor([&] { return service.calls.size() == 2; }));
  EXPECT_EQ(service.calls, (QStringList{"Inhibit(Pelvado, スライドショー)", "UnInhibit(41)"}));
  EXPECT_FALSE(HeldByDesktop());
}

}  // namespace
