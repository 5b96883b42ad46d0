#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake/MemoryUserDefaults.h"
#include "platform/linux/desktop/portal/PortalKeystrokeSender.h"
#include "platform/linux/desktop/qt/QtMainExecutor.h"
#include "tests/support/Eventually.h"
#include "tests/support/PrivateDbusDaemon.h"

// The sender against a real dbus-daemon, with a stand-in of the desktop's RemoteDesktop portal on it: the
// real portal needs a compositor and a user who answers its consent dialog (the desktop tests in
// scripts/desktop-shortcuts-test.sh run the real one). The stand-in answers with the portal's own request
// and reply shapes: Request objects with a Response signal, session handles, Session.Closed.

namespace {

using platform::Keystroke;
using platform::PortalKeystrokeSender;
using State = PortalKeystrokeSender::State;
using Trouble = PortalKeystrokeSender::Trouble;

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

// The portal's RemoteDesktop as a desktop offers it, scripted by the test.
class StandInPortal final : public QDBusVirtualObject {
 public:
  struct Script {
    std::uint32_t version = 2;
    std::uint32_t deviceTypes = 7;  // keyboard, pointer, touchscreen
    // Start's answer; nothing: the dialog stays open until answerStart().
    std::optional<std::uint32_t> startResponse = 0;
    QString restoreToken = QStringLiteral("token-1");
  };

  StandInPortal(const QString& address, Script script)
      : script_(std::move(script)), bus_(QDBusConnection::connectToBus(address, QStringLiteral("stand-in"))) {
    if (!bus_.registerVirtualObject(kPath, this, QDBusConnection::SubPath) ||
        !bus_.registerService(kService)) {
      ADD_FAILURE() << "the stand-in portal could not take its name: "
                    << bus_.lastError().message().toStdString();
    }
  }
  ~StandInPortal() override {
    bus_.unregisterService(kService);
    bus_.unregisterObject(kPath, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(QStringLiteral("stand-in"));
  }

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    const auto arguments = message.arguments();
    calls.push_back(member);
    if (member == QLatin1String("Get")) {
      const QString name = arguments.value(1).toString();
      const uint value = name == QLatin1String("version") ? script_.version : script_.deviceTypes;
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
    } else if (member == QLatin1String("Register") || member == QLatin1String("Close")) {
      connection.send(message.createReply());
    } else if (member == QLatin1String("NotifyKeyboardKeycode")) {
      keys.push_back({arguments.value(2).toInt(), arguments.value(3).toUInt()});
      connection.send(message.createReply());
    } else if (member == QLatin1String("CreateSession")) {
      session_ = kPath + "/session/" + sender(message) + "/" +
                 qdbus_cast<QVariantMap>(arguments.value(0)).value("session_handle_token").toString();
      answer(message, arguments.value(0), 0, {{"session_handle", session_}});
    } else if (member == QLatin1String("SelectDevices")) {
      selectOptions.push_back(qdbus_cast<QVariantMap>(arguments.value(1)));
      answer(message, arguments.value(1), 0, {});
    } else if (member == QLatin1String("Start")) {
      pendingStart_ = message;
      connection.send(
          message.createReply(QVariant::fromValue(QDBusObjectPath(requestOf(message, arguments.value(2))))));
      if (script_.startResponse) answerStart(*script_.startResponse);
    } else {
      return false;
    }
    return true;
  }

  // Answers the held Start as the user's choice in the dialog would.
  void answerStart(std::uint32_t response) {
    const auto arguments = pendingStart_.arguments();
    QVariantMap results;
    if (response == 0) results = {{"devices", 1u}, {"restore_token", script_.restoreToken}};
    respond(requestOf(pendingStart_, arguments.value(2)), response, results);
  }

  // The desktop ends the session (the user stopped it from the desktop's menu).
  void closeSession() {
    bus_.send(QDBusMessage::createSignal(session_, QStringLiteral("org.freedesktop.portal.Session"),
                                         QStringLiteral("Closed"))
              << QVariantMap());
  }

  int count(const QString& member) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), member));
  }

  std::vector<QString> calls;
  std::vector<std::pair<int, std::uint32_t>> keys;  // evdev code, state
  std::vector<QVariantMap> selectOptions;

 private:
  static QString sender(const QDBusMessage& message) { return message.service().mid(1).replace('.', '_'); }
  static QString requestOf(const QDBusMessage& message, const QVariant& options) {
    return kPath + "/request/" + sender(message) + "/" +
           qdbus_cast<QVariantMap>(options).value("handle_token").toString();
  }
  // Replies with the request's handle, then answers through its Response signal, as the portal does.
  void answer(const QDBusMessage& message, const QVariant& options, std::uint32_t response,
              const QVariantMap& results) {
    const QString request = requestOf(message, options);
    bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    respond(request, response, results);
  }
  void respond(const QString& request, std::uint32_t response, const QVariantMap& results) {
    QTimer::singleShot(0, [this, request, response, results] {
      bus_.send(QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                           QStringLiteral("Response"))
                << response << results);
    });
  }

  Script script_;
  QDBusConnection bus_;
  QString session_;
  QDBusMessage pendingStart_;
};

class PortalKeystrokeSenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { daemon = new quorvelle::test::PrivateDbusDaemon(); }
  static void TearDownTestSuite() {
    delete daemon;
    daemon = nullptr;
  }

  QString address() const { return QString::fromStdString(daemon->address()); }

  std::unique_ptr<PortalKeystrokeSender> makeSender(
      std::chrono::milliseconds startTimeout = std::chrono::seconds(20)) {
    PortalKeystrokeSender::Options options;
    options.appId = "com.quorvelle.app";
    options.busAddress = daemon->address();
    options.startTimeout = startTimeout;
    options.pace = std::chrono::milliseconds(1);
    options.troubled = [this](Trouble trouble, Keystroke::Use use) {
      troubles.push_back(trouble);
      troubleUses.push_back(use);
    };
    return std::make_unique<PortalKeystrokeSender>(executor, defaults, options);
  }

  // Sends `keystroke` and counts its `posted` in `posted`.
  void send(PortalKeystrokeSender& sender, const Keystroke& keystroke) {
    sender.send(keystroke, [this] { ++posted; });
  }

  static inline quorvelle::test::PrivateDbusDaemon* daemon = nullptr;
  platform::QtMainExecutor executor;
  platform::fake::MemoryUserDefaults defaults;
  std::vector<Trouble> troubles;
  // The use of the keystroke each trouble dropped first.
  std::vector<Keystroke::Use> troubleUses;
  int posted = 0;
};

const Keystroke kCtrlV{"AB04", Keystroke::control};
const Keystroke kPaste{"AB04", Keystroke::control, Keystroke::Use::paste};
const Keystroke kCopy{"AB03", Keystroke::control, Keystroke::Use::copy};
const Keystroke kCtrlShiftC{"AB03", Keystroke::control | Keystroke::shift};

TEST_F(PortalKeystrokeSenderTest, TheFirstKeystrokeAsksOnceAndQueuedKeysGoOutInOrder) {
  StandInPortal portal(address(), {.startResponse = std::nullopt});
  auto sender = makeSender();
  bool known = false;
  sender->start([&] { known = true; });
  ASSERT_TRUE(quorvelle::test::waitUntil([&] { return known; }, "the portal's offer is known"));
  EXPECT_TRUE(sender->available());
  EXPECT_EQ(portal.count("CreateSession"), 0) << "nothing is asked before a keystroke";

  send(*sender, kCtrlV);
  send(*sender, kCtrlShiftC);
  ASSERT_TRUE(quorvelle::test::waitUntil([&] { return portal.count("Start") == 1; }, "Start is called"));
  EXPECT_EQ(sender->state(), State::starting);
  EXPECT_EQ(posted, 0);
  portal.answerStart(0);
  ASSERT_TRUE(quorvelle::test::waitUntil([&] { return posted == 2; }, "both keystrokes are posted"));
  const std::vector<std::pair<int, std::uint32_t>> typed{{29, 1}, {47, 1}, {47, 0}, {29, 0}, {29, 1},
                                                         {42, 1}, {46, 1}, {46, 0}, {42, 0}, {29, 0}};
  EXPECT_EQ(portal.keys, typed);
  ASSERT_EQ(portal.selectOptions.size(), 1u);
  EXPECT_EQ(portal.selectOptions[0].value("types").toUInt(), 1u) << "the keyboard alone";
  EXPECT_EQ(portal.selectOptions[0].value("persist_mode").toUInt(), 2u);
  EXPECT_FALSE(portal.selectOptions[0].contains("restore_token"));
  EXPECT_EQ(defaults.stringForKey(PortalKeystrokeSender::kRestoreTokenKey), "token-1");

  // The session is kept: the next keystroke goes out with no new session.
  send(*sender, kCtrlV);
  ASSERT_TRUE(quorvelle::test::waitUntil([&] { return posted == 3; }, "the third keystroke is posted"));
  EXPECT_EQ(portal.count("CreateSession"), 1);
  EXPECT_EQ(portal.keys.size(), 14u);
  EXPECT_TRUE(troubles.empty());
  EXPECT_EQ(portal.count("Register"), 1);
  EXPECT_EQ(portal.calls.front(), "Register") << "the id is registered before any other call";
}

// What SelectDevices asks for, by the portal's version and the token stored from the last run.
TEST_F(PortalKeystrokeSenderTest, TheRestoreTokenOfTheLastStartIsOfferedWhereTheVersionTakesIt) {
  struct Case {
    const char* name;
    std::uint32_t version;
    bool persists;
  };
  for (const Case& c : {Case{"version2", 2, true}, Case{"version1", 1, false}}) {
    SCOPED_TRACE(c.name);
    defaults.set(PortalKeystrokeSender::kRestoreTokenKey, "from-the-last-run");
    posted = 0;
    StandInPortal portal(address(), {.version = c.version, .restoreToken = "token-2"});
    auto sender = makeSender();
    send(*sender, kCtrlV);
    ASSERT_TRUE(quorvelle::test::waitUntil([&] { return posted == 1; }, "the keystroke is posted"));
    EXPECT_EQ(portal.keys.size(), 4u);
    ASSERT_EQ(portal.selectOptions.size(), 1u);
    EXPECT_EQ(portal.selectOptions[0].contains("persist_mode"), c.persists);
    EXPECT_EQ(portal.selectOptions[0].value("restore_token").toString(),
              c.persists ? QStringLiteral("from-the-last-run") : QString());
    EXPECT_EQ(defaults.stringForKey(PortalKeystrokeSender::kRestoreTokenKey), "token-2");
  }
}

// The user dismisses the dialog (1) or the desktop ends the request (2): the queued keystrokes are dropped,
// the program is told once, and later keystrokes are dropped at once without a new dialog.
TEST_F(PortalKeystrokeSenderTest, ARefusalIsRememberedAndToldOnce) {
  for (const std::uint32_t response : {1u, 2u}) {
    SCOPED_TRACE(response);
    troubles.clear();
    troubleUses.clear();
    posted = 0;
    StandInPortal portal(address(), {.startResponse = response});
    auto sender = makeSender();
    send(*sender, kCopy);
    send(*sender, kPaste);
    ASSERT_TRUE(quorvelle::test::waitUntil([&] { return posted == 2; }, "the keystrokes are dropped"));
    // Told with what the first keystroke dropped was for, whatever came after it.
    EXPECT_EQ(troubleUses, std::vector<Keystroke::Use>{Keystroke::Use::copy});
    EXPECT_EQ(sender->state(), State::refused);
    EXPECT_FALSE(sender->available());
    send(*sender, kCtrlV);
    EXPECT_EQ(posted, 3) << "dropped at once";
    EXPECT_EQ(portal.count("Start"), 1);
    EXPECT_TRUE(portal.keys.empty());
    EXPECT_EQ(troubles, std::vector<Trouble>{Trouble::refused});
    EXPECT_EQ(sender->trouble(), Trouble::refused);
  }
}

// No portal on the bus, or one that offers no keyboard: nothing is typed, and the program is told once.
TEST_F(PortalKeystrokeSenderTest, WithoutAKeyboardThroughThePortalKeystrokesAreDropped) {
  struct Case {
    const char* name;
    std::optional<StandInPortal::Script> portal;
  };
  for (const Case& c :
       {Case{"noPortal", std::nullopt}, Case{"pointerOnly", StandInPortal::Script{.deviceTypes = 2}},
        Case{"noRemoteDesktop", StandInPortal::Script{.version = 0}}}) {
    SCOPED_TRACE(c.name);
    troubles.clear();
    troubleUses.clear();
    posted = 0;
    std::optional<StandInPortal> portal;
    if (c.portal) portal.emplace(address(), *c.portal);
    auto sender = makeSender();
    bool known = false;
    sender->start([&] { known = true; });
    ASSERT_TRUE(quorvelle::test::waitUntil([&] { return known; }, "the portal's offer is known"));
    EXPECT_EQ(sender->state(), State::unavailable);
    send(*sender, kPaste);
    send(*sender, kCtrlV);
    EXPECT_EQ(posted, 2);
    EXPECT_EQ(troubles, std::vector<Trouble>{Trouble::unavailable});
    EXPECT_EQ(troubleUses, std::vector<Keystroke::Use>{Keystroke::Use::paste});
    if (portal) {
      EXPECT_EQ(portal->count("CreateSession"), 0);
    }
  }
}

// The dialog stays open: the keystrokes are dropped after the bounded wait, and the session, once the
// user accepts, serves the next ones.
TEST_F(PortalKeystrokeSenderTest, KeystrokesWaitForTheDialogABoundedTime) {
  StandInPortal portal(address(), {.startResponse = std::nullopt});
  auto sender = makeSender(std::chrono::milliseconds(300));
  send(*sender, kCtrlV);
  ASSERT_TRUE(quorvelle::test::waitUntil([&] { return posted == 1; }, "the keystroke is dropped in time"));
  EXPECT_TRUE(portal.keys.empty());
  EXPECT_EQ(sender->state(), State::starting);
  EXPECT_TRUE(troubles.empty()) << "a dialog still open is no refusal";
  portal.answerStart(0);
  ASSERT_TRUE(
      quorvelle::test::waitUntil([&] { return sender->state() == State::started; }, "the session starts"));
  send(*sender, kCtrlV);
  ASSERT_TRUE(quorvelle::test::waitUntil([&] { return posted == 2; }, "the next keystroke is posted"));
  EXPECT_EQ(portal.keys.size(), 4u);
}

// The desktop closes the session: the next keystroke makes a new one, offering the token it was given.
TEST_F(PortalKeystrokeSenderTest, AClosedSessionIsMadeAgainWithTheNextKeystroke) {
  StandInPortal portal(address(), {});
  auto sender = makeSender();
  send(*sender, kCtrlV);
  ASSERT_TRUE(quorvelle::test::waitUntil([&] { return posted == 1; }, "the keystroke is posted"));
  portal.closeSession();
  ASSERT_TRUE(
      quorvelle::test::waitUntil([&] { return sender->state() == State::available; }, "the session is gone"));
  send(*sender, kCtrlV);
  ASSERT_TRUE(quorvelle::test::waitUntil([&] { return posted == 2; }, "the next keystroke is posted"));
  EXPECT_EQ(portal.count("CreateSession"), 2);
  ASSERT_EQ(portal.selectOptions.size(), 2u);
  EXPECT_EQ(portal.selectOptions[1].value("restore_token").toString(), QStringLiteral("token-1"));
  EXPECT_EQ(portal.keys.size(), 8u);
}

// The portal ends while its dialog is open (it crashed, or the session's bus restarted it): what waits is
// dropped as soon as the portal cannot answer, and a keystroke after the portal is back asks it anew.
TEST_F(PortalKeystrokeSenderTest, APortalThatLeavesWhileStartingIsAskedAnewWhenItIsBack) {
  auto portal =
      std::make_unique<StandInPortal>(address(), StandInPortal::Script{.startResponse = std::nullopt});
  auto sender = makeSender();
  send(*sender, kCtrlV);
  ASSERT_TRUE(quorvelle::test::waitUntil([&] { return portal->count("Start") == 1; }, "Start is called"));
  portal.reset();
  ASSERT_TRUE(quorvelle::test::waitUntil([&] { return posted == 1; }, "the keystroke is dropped"));
  EXPECT_EQ(troubles, std::vector<Trouble>{Trouble::unavailable});
  EXPECT_EQ(sender->state(), State::available);
  StandInPortal next(address(), {});
  send(*sender, kCtrlV);
  ASSERT_TRUE(quorvelle::test::waitUntil([&] { return posted == 2; }, "the next keystroke is posted"));
  EXPECT_EQ(next.keys.size(), 4u);
}

TEST_F(PortalKeystrokeSenderTest, AKeyWithNoEvdevCodeIsDroppedAndTheRestGoOut) {
  StandInPortal portal(address(), {});
  auto sender = makeSender();
  send(*sender, {"NOSUCHKEY", Keystroke::control});
  send(*sender, {"AB04", 0});
  ASSERT_TRUE(quorvelle::test::waitUntil([&] { return posted == 2; }, "both are posted"));
  const std::vector<std::pair<int, std::uint32_t>> typed{{47, 1}, {47, 0}};
  EXPECT_EQ(portal.keys, typed);
}

TEST(PortalKeystrokeSenderKeycodes, XkbKeyNamesGiveEvdevCodes) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"AB03", 46},       {"AB04", 47},  {"AE01", 2},
      {"INS", 110},       {"LCTL", 29},  {"LFSH", 42},
      {"LALT", 56},       {"LWIN", 125}, {"NOSUCHKEY", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(PortalKeystrokeSender::evdevKeycode(name), code) << name;
}

}  // namespace
