// Revealing a download: the file manager's D-Bus interface on a private bus
// of ours (a real dbus-daemon, with a file manager of ours on it), and the
// xdg-open fallback when no file manager answers.
#include "desktop/environment/reveal.h"

#include <gio/gio.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/process/process.h"
#include "tests/support/sandbox.h"

namespace lumora::desktop::environment {
namespace {

namespace fs = std::filesystem;

// Serves as the type description for GDBus. Calls whose arguments do not match "as" and "s" are
// refused before our handler sees them, so the handler can unpack without checking.
constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

// A session bus of our own: dbus-daemon with a minimal configuration.
struct PrivateBus {
  // Declared first and so destroyed last: the daemon's configuration and socket live in this
  // folder and must stay until it has ended.
  lumora::testing::Sandbox sandbox;
  process::Child daemon;
  std::string address;

  PrivateBus() {
    const fs::path config = sandbox.write_file(
        "bus.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:path=" + sandbox.path("bus").native() + "</listen>"
        "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
        "</policy></busconfig>\n");
    process::SpawnOptions options;
    // With --nofork the daemon remains our direct child, so it can be killed and waited for. The 1
    // is standard output, which is where the address is read from.
    options.argv = {"dbus-daemon", "--config-file=" + config.native(), "--nofork", "--print-address=1"};
    auto child = process::spawn(options);
    // A constructor has no result to return and gtest's ASSERT macros cannot be used in one, so a
    // failed start is thrown.
    if (!child.ok()) throw std::runtime_error(child.error());
    daemon = std::move(child.value());
    // Reading stops at the newline or when the output ends. It blocks until the daemon has printed
    // its address, so tests need no sleep before they connect.
    char c = 0;
    while (::read(daemon.stdout_fd.get(), &c, 1) == 1 && c != '\n') address += c;
  }
  ~PrivateBus() {
    // The kill must come first, since the daemon does not end by itself and the wait would block.
    process::kill_group(daemon);
    process::wait(daemon);
  }
};

// org.freedesktop.FileManager1 on that bus, recording each call.
struct FakeFileManager {
  struct Call {
    std::string method;
    std::vector<std::string> uris;
    std::string startup_id;
  };
  // Guards calls and ready, which the serving thread writes and the test's thread reads.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Call> calls;
  bool ready = false;
  // A context of its own lets the incoming calls be handled on our thread while the test's thread
  // is busy inside reveal_in_file_manager.
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;

  explicit FakeFileManager(const std::string& address) {
    // The address is copied into the thread, because the constructor's reference may be gone while
    // the thread still uses it.
    thread = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex);
    // Returning earlier would let a test call before the name is on the bus, and the fallback
    // would run instead. The predicate covers a notification that arrives before the wait begins.
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return ready; });
  }
  ~FakeFileManager() {
    // Through the loop's own context: a quit before the loop runs would be lost.
    g_main_context_invoke(
        context,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
    // Only after the join is the thread done with the loop and its context, so releasing them has
    // to wait until then.
    thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  // Static because GLib calls it as a plain C function. The object arrives as the user data given
  // at registration.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* fm = static_cast<FakeFileManager*>(self);
    Call call{method, {}, {}};
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // The "as" part gives a newly allocated iterator that we must free. The "&s" part only borrows
    // from parameters, which is why both kinds of strings are copied into the Call.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    for (const gchar* uri; g_variant_iter_loop(uris, "&s", &uri);) call.uris.emplace_back(uri);
    g_variant_iter_free(uris);
    call.startup_id = startup;
    {
      // The call is stored before the reply is sent, so a caller that has its reply can already
      // find it in the list.
      std::lock_guard lock(fm->mutex);
      fm->calls.push_back(call);
    }
    // Null stands for an empty result. A reply is needed in any case, or the caller would wait
    // until its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void serve(const std::string& address) {
    // Must come before the object is registered: GDBus delivers method calls to the context that
    // is the thread's default at that moment.
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable{&FakeFileManager::on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so whoever sees the name on the bus
    // also finds the object behind it.
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    {
      std::lock_guard lock(mutex);
      ready = true;
    }
    changed.notify_all();
    // Blocks here, handling calls, until the destructor quits the loop. The clean-up below
    // therefore runs on this same thread.
    g_main_loop_run(loop);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context);
  }

  // Returns a copy made under the lock, so the test can look through it while the other thread
  // goes on.
  std::vector<Call> taken() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

bool have_dbus_daemon() { return process::find_in_path("dbus-daemon", "/usr/bin:/bin").has_value(); }

// Builds the expected address with GLib, which needs an absolute path. The returned text is
// allocated and must be freed with g_free after copying.
std::string uri_of(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text(uri);
  g_free(uri);
  return text;
}

// Stands in for starting a program: it records the command line and reports success. The function
// holds a pointer to this object, which must outlive it.
struct Launches {
  std::vector<std::vector<std::string>> argvs;
  std::function<Status(const std::vector<std::string>&)> fn() {
    return [this](const std::vector<std::string>& argv) -> Status {
      argvs.push_back(argv);
      return {};
    };
  }
};

// A file is shown selected in its folder, while a folder is opened itself, so the two use
// different methods of the interface.
TEST(Reveal, FileManagerShowsItemsAndFolders) {
  if (!have_dbus_daemon()) GTEST_SKIP() << "dbus-daemon is not installed";
  PrivateBus bus;
  FakeFileManager manager(bus.address);
  // The space and the # have to be escaped as %20 and %23. An unescaped # would cut the address
  // off at that point.
  const fs::path file = bus.sandbox.write_file("Downloads/install-tl unx #1.tar.gz", "x");
  const fs::path folder = bus.sandbox.make_dir("Downloads/folder");
  Launches launches;
  RevealOptions options{bus.address, launches.fn(), "/usr/bin:/bin"};

  ASSERT_TRUE(reveal_in_file_manager(file, options).ok());
  ASSERT_TRUE(reveal_in_file_manager(folder, options).ok());
  ASSERT_TRUE(reveal_in_file_manager(bus.sandbox.path("Downloads/not yet"), options).ok());
  const auto calls = manager.taken();
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].method, "ShowItems");
  EXPECT_EQ(calls[0].uris, std::vector<std::string>{uri_of(file)});
  EXPECT_NE(calls[0].uris[0].find("install-tl%20unx%20%231.tar.gz"), std::string::npos);
  EXPECT_EQ(calls[0].startup_id, "");
  EXPECT_EQ(calls[1].method, "ShowFolders");
  EXPECT_EQ(calls[1].uris, std::vector<std::string>{uri_of(folder)});
  EXPECT_EQ(calls[2].method, "ShowItems");  // a path that does not exist yet is still revealed
  // With the file manager answering, the fallback must not start anything as well.
  EXPECT_TRUE(launches.argvs.empty());
}

TEST(Reveal, WithoutAFileManagerTheFolderOpens) {
  if (!have_dbus_daemon()) GTEST_SKIP() << "dbus-daemon is not installed";
  PrivateBus bus;  // nobody owns the file manager's name
  const fs::path opener_dir = bus.sandbox.make_dir("bin");
  std::ofstream(opener_dir / "xdg-open") << "#!/bin/sh\n";
  // A file written through a stream is not executable, and the opener is looked up as a program.
  // It is never really run, since Launches only records.
  fs::permissions(opener_dir / "xdg-open", static_cast<fs::perms>(0755));
  const fs::path file = bus.sandbox.write_file("Downloads/MacTeX.pkg", "x");
  Launches launches;
  ASSERT_TRUE(reveal_in_file_manager(file, {bus.address, launches.fn(), opener_dir.native()}).ok());
  ASSERT_TRUE(reveal_in_file_manager(file.parent_path(), {bus.address, launches.fn(), opener_dir.native()}).ok());
  // The two command lines are the same on purpose: for the file its parent folder is opened, for
  // the folder the folder itself.
  EXPECT_EQ(launches.argvs, (std::vector<std::vector<std::string>>{
                                {(opener_dir / "xdg-open").native(), file.parent_path().native()},
                                {(opener_dir / "xdg-open").native(), file.parent_path().native()},
                            }));

  // No bus and no opener: the reason.
  Status none = reveal_in_file_manager(file, {"unix:path=" + bus.sandbox.path("no-bus").native(), launches.fn(), ""});
  // Nothing listens at that address and the search path for the opener is empty, so both ways
  // fail. The error may only be read once the status is known to be a failure.
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().starts_with(kCannotOpenFileManager)) << none.error();
}

}  // namespace
}  // namespace lumora::desktop::environment
