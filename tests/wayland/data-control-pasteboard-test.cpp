// DataControlPasteboard against a real compositor and real peers (wl-copy, wl-paste): run inside a Wayland
// session (tests/wayland/sway_clipboard_session_test.sh runs it in headless sway) with WAYLAND_DISPLAY set.
#include <gtest/gtest.h>
#include <wayland-client.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/linux/desktop/wayland/DataControlPasteboard.h"
#include "platform/linux/desktop/wayland/WaylandConnection.h"
#include "tests/support/Eventually.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace {

using platform::DataControlPasteboard;
using platform::PasteboardItem;
using quorvelle::test::waitUntil;

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

// Runs a wl-clipboard command to its end while this process's event loop serves its selections.
struct CommandRun {
  int exitCode = -1;
  std::string out;
};
CommandRun run(const QString& program, const QStringList& arguments, const std::string& input = {}) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForStarted(10000)) return {};
  if (!input.empty()) process.write(input.data(), static_cast<qint64>(input.size()));
  process.closeWriteChannel();
  QEventLoop loop;
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  if (process.state() != QProcess::NotRunning) loop.exec();
  const QByteArray out = process.readAllStandardOutput();
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          std::string(out.constData(), static_cast<std::size_t>(out.size()))};
}

// Reads the clipboard through the pasteboard, waiting for the answer.
std::optional<std::optional<std::vector<PasteboardItem>>> readItems(DataControlPasteboard& pasteboard) {
  auto result = std::make_shared<std::optional<std::optional<std::vector<PasteboardItem>>>>();
  pasteboard.readItems(
      [result](std::optional<std::vector<PasteboardItem>> items) { *result = std::move(items); });
  EXPECT_TRUE(waitUntil([&] { return result->has_value(); }, "the read's answer"));
  return *result;
}
std::optional<std::optional<std::string>> readText(DataControlPasteboard& pasteboard, bool primary = false) {
  auto result = std::make_shared<std::optional<std::optional<std::string>>>();
  auto completion = [result](std::optional<std::string> text) { *result = std::move(text); };
  if (primary)
    pasteboard.readPrimaryText(completion);
  else
    pasteboard.readString(completion);
  EXPECT_TRUE(waitUntil([&] { return result->has_value(); }, "the read's answer"));
  return *result;
}

const std::string* entry(const std::vector<PasteboardItem>& items, const std::string& type) {
  for (const auto& item : items)
    for (const auto& e : item.entries)
      if (e.type == type) return &e.data;
  return nullptr;
}

struct DataControlPasteboardTest : testing::Test {
  DataControlPasteboardTest() {
    wayland = platform::WaylandConnection::open();
    if (!wayland) return;
    pasteboard = DataControlPasteboard::create(*wayland);
  }
  void SetUp() override {
    ASSERT_TRUE(wayland) << "no Wayland compositor at WAYLAND_DISPLAY";
    ASSERT_TRUE(pasteboard) << "the compositor offers no data-control";
  }
  // Another client's copy (wl-copy stays behind, serving it): waits until the compositor has told us.
  void copyElsewhere(const QStringList& arguments, const std::string& input, bool primary = false) {
    const auto before = primary ? pasteboard->primaryChangeCount() : pasteboard->changeCount();
    ASSERT_EQ(run("wl-copy", arguments, input).exitCode, 0);
    ASSERT_TRUE(waitUntil(
        [&] { return (primary ? pasteboard->primaryChangeCount() : pasteboard->changeCount()) != before; },
        "the compositor announces the copy"));
  }

  std::unique_ptr<platform::WaylandConnection> wayland;
  std::unique_ptr<DataControlPasteboard> pasteboard;
};

// Another client's clipboard is read whole, whatever its size and bytes, and its text as text.
TEST_F(DataControlPasteboardTest, ReadsAnotherClientsClipboardWhole) {
  struct Case {
    const char* name;
    const char* type;
    std::string bytes;
  };
  const Case cases[] = {
      {"text", "text/plain;charset=utf-8", "hello there, Привет"},
      {"binary with NUL bytes", "application/octet-stream", std::string("\0\x89PNG\r\n\x1a\n\0\0", 11)},
      {"6 MiB of binary, read as the pipe fills", "application/x-large", randomBytes(6u << 20, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    copyElsewhere({"--type", c.type}, c.bytes);
    EXPECT_FALSE(pasteboard->ownsClipboard());
    const auto items = readItems(*pasteboard);
    ASSERT_TRUE(items && *items);
    const std::string* data = entry(**items, c.type);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(*data == c.bytes) << data->size() << " bytes read of " << c.bytes.size();
  }
  copyElsewhere({}, "plain words");
  EXPECT_EQ(readText(*pasteboard), std::optional<std::string>("plain words"));
}

// An owner that never writes its answer costs the deadline: the read gives nothing, nothing waits longer.
TEST_F(DataControlPasteboardTest, AnOwnerThatNeverAnswersGivesNothing) {
  // A second client whose events are never dispatched: it never hears the requests for its data.
  wl_display* silent = wl_display_connect(nullptr);
  ASSERT_NE(silent, nullptr);
  struct Globals {
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
  } globals;
  static const wl_registry_listener listener = {
      .global =
          [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
            auto* g = static_cast<Globals*>(data);
            if (std::string(interface) == wl_seat_interface.name && !g->seat)
              g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            if (std::string(interface) == zwlr_data_control_manager_v1_interface.name)
              g->manager = static_cast<zwlr_data_control_manager_v1*>(
                  wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 2));
          },
      .global_remove = [](void*, wl_registry*, std::uint32_t) {},
  };
  wl_registry* registry = wl_display_get_registry(silent);
  wl_registry_add_listener(registry, &listener, &globals);
  wl_display_roundtrip(silent);
  ASSERT_TRUE(globals.seat && globals.manager);
  auto* device = zwlr_data_control_manager_v1_get_data_device(globals.manager, globals.seat);
  auto* source = zwlr_data_control_manager_v1_create_data_source(globals.manager);
  zwlr_data_control_source_v1_offer(source, "text/plain;charset=utf-8");
  zwlr_data_control_source_v1_offer(source, "application/x-silent");
  const auto before = pasteboard->changeCount();
  zwlr_data_control_device_v1_set_selection(device, source);
  wl_display_flush(silent);
  ASSERT_TRUE(waitUntil([&] { return pasteboard->changeCount() != before; }, "the silent copy is announced"));

  const auto items = readItems(*pasteboard);
  ASSERT_TRUE(items);
  EXPECT_FALSE(*items) << "a clipboard whose owner never answers was taken";
  const auto text = readText(*pasteboard);
  ASSERT_TRUE(text);
  EXPECT_FALSE(*text) << "text taken from an owner that never answers";
  wl_display_disconnect(silent);
}

// What this program writes is served from its memory: to itself at once (it never asks itself through the
// compositor), to other clients as their pipes drain, until another client takes the clipboard.
TEST_F(DataControlPasteboardTest, OwnContentsAreServedUntilAnotherClientCopies) {
  const std::string large = randomBytes(5u << 20, 2);
  const std::vector<PasteboardItem> written{
      PasteboardItem{{{"text/plain", "mine"}, {"application/x-bin", large}}}};
  const auto before = pasteboard->changeCount();
  ASSERT_TRUE(pasteboard->writeItems(written));
  EXPECT_NE(pasteboard->changeCount(), before);
  EXPECT_TRUE(pasteboard->ownsClipboard());
  EXPECT_EQ(readItems(*pasteboard), std::optional(std::optional(written)));

  const CommandRun types = run("wl-paste", {"--list-types"});
  EXPECT_EQ(types.out, "text/plain\napplication/x-bin\n");
  const CommandRun bytes = run("wl-paste", {"--no-newline", "--type", "application/x-bin"});
  EXPECT_EQ(bytes.exitCode, 0);
  EXPECT_TRUE(bytes.out == large) << bytes.out.size() << " bytes served of " << large.size();

  const auto mine = pasteboard->changeCount();
  copyElsewhere({}, "theirs");
  EXPECT_GT(pasteboard->changeCount(), mine);
  EXPECT_FALSE(pasteboard->ownsClipboard());
  EXPECT_EQ(readText(*pasteboard), std::optional<std::string>("theirs"));

  pasteboard->clearContents();
  EXPECT_EQ(readItems(*pasteboard), std::optional(std::optional(std::vector<PasteboardItem>{})));
  EXPECT_TRUE(waitUntil([] { return run("wl-paste", {"--list-types"}).exitCode != 0; },
                        "other clients find the clipboard empty"));

  // A clear followed by a write (a restore) shows other clients no empty clipboard in between: another
  // client (a second connection of this process) sees one change, the write, not two.
  auto otherConnection = platform::WaylandConnection::open();
  ASSERT_TRUE(otherConnection);
  auto observer = DataControlPasteboard::create(*otherConnection);
  ASSERT_TRUE(observer);
  auto observed = [&](const std::string& text) {
    return readText(*observer) == std::optional<std::optional<std::string>>(text);
  };
  ASSERT_TRUE(pasteboard->writeString("before"));
  ASSERT_TRUE(waitUntil([&] { return observed("before"); }, "the other client sees the write"));
  const auto changes = observer->changeCount();
  pasteboard->clearContents();
  ASSERT_TRUE(pasteboard->writeItems(written));
  ASSERT_TRUE(waitUntil([&] { return observed("mine"); }, "the other client sees the restore"));
  EXPECT_EQ(observer->changeCount() - changes, 1)
      << "an empty clipboard was shown between the clear and the write";
}

// The primary selection: this program's own words are served to others but never read back as the user's
// selection; another client's are read.
TEST_F(DataControlPasteboardTest, ThePrimarySelectionIsReadAndWritten) {
  ASSERT_TRUE(pasteboard->hasPrimarySelection());
  ASSERT_TRUE(pasteboard->writePrimarySelection("our words"));
  EXPECT_EQ(run("wl-paste", {"--primary", "--no-newline"}).out, "our words");
  const auto own = readText(*pasteboard, true);
  ASSERT_TRUE(own);
  EXPECT_FALSE(*own) << "this program's own primary selection was read back as the user's";

  copyElsewhere({"--primary"}, "selected elsewhere", true);
  EXPECT_EQ(readText(*pasteboard, true), std::optional<std::string>("selected elsewhere"));
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication application(argc, argv);
  quorvelle::test::setWaitPump([](std::chrono::milliseconds pause) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(pause.count()), &loop, &QEventLoop::quit);
    loop.exec();
  });
  return RUN_ALL_TESTS();
}
